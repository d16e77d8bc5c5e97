// Sequential zip archive reader over any input channel (a file or a network
// stream): it never seeks and never reads the central directory. Once
// get_next_entry() has placed it on a member, read() delivers the member's
// bytes, checking sizes and CRC-32 at its end. get_bytes_read() at a member
// boundary is the offset of the next local header: the download checkpoint.
#ifndef ULVEX_ZIP_UNZIPPING_CHANNEL_H
#define ULVEX_ZIP_UNZIPPING_CHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "zip/decompressing_channel.h"
#include "zip/zip_entry.h"

class CRC32;
class pushback_input_channel;

class ULVEX_EXPORT unzipping_channel : public decompressing_channel {
public:
    // The reader's own codes; get_error() gives the source's error otherwise.
    enum {
        err_setup = 1,    // no source, or the inflater could not be set up
        err_memory = 2,   // an allocation failed
        err_corrupt = 14  // corrupt, truncated or refused archive
    };

    // Takes over `in` (unless it is inhibited) below a pushback channel.
    // The source is read in blocks of up to 64 KiB: a lent source may have
    // been read past the archive's end when the reader goes.
    explicit unzipping_channel(input_channel *in);
    // Closes an open member, drains the central directory and end record,
    // then closes and deletes the source unless it is inhibited.
    ~unzipping_channel() override;

    // Up to n bytes of the open member; -1 at its end, with no member open,
    // or on an error.
    int read(unsigned char *buf, int n) override;
    // Closes the source (unless inhibited); the open member stays open.
    void close() override;
    int get_error() override;

    // The next member's header, owned by the reader and valid until the
    // next call; null at the end of the members (no error) or on failure.
    // Its name is freed once the member's data has been read to its end (or
    // the member closed): copy the name before reading the data.
    zip_entry *get_next_entry();
    // The same for a member that holds no data bytes; the entry comes back
    // with a null name, the member being closed already.
    zip_entry *get_next_directory_entry();
    // Skips the rest of the open member and its data descriptor.
    void close_entry();

    // The next member into `target`; 1 when it was written whole. 0 with
    // get_error() 0 only when there is no member left: a member that was
    // refused (a symbolic link at the target, a parent that is no directory)
    // or could not be written leaves error 14 unless another one shows.
    int extract_file(const zq_pathname &target);
    // The next member into the path that its name gives, relative to the
    // current directory. Absolute names, drive letters, ".." components,
    // their backslash forms, names holding NUL and names that leave no file
    // name (".") are refused (error 14), as is a member whose directories
    // are reached through a symbolic link or a file.
    int extract_file();
    // The rest of the open member into `target`; a symbolic link there is
    // not followed, and a target that could not be written whole is removed.
    int copy_file(const zq_pathname &target);

    zlong get_bytes_read() const { return (zlong)bytes_read; }
    void set_bytes_read(zlong v) { bytes_read = v; }
    void set_entry(zip_entry *e);
    zip_entry *get_entry() { return entry.is_valid() ? &entry : nullptr; }
    zlong get_current_crc() const { return entry.get_crc(); }
    void set_remaining(zlong v) { remaining = v; }

    // Little-endian unsigned values at b + off.
    static zulong get16(const unsigned char *b, int off);
    static zulong get32(const unsigned char *b, int off);

protected:
    // len bytes from the pushback channel, counted; 0 when the source ends
    // first (error 14) or fails.
    int read_fully(unsigned char *buf, int len);
    int readLOC();
    int readEXT();
    // Checks of a deflated member's end; pushes the unused input back.
    int read_end();
    // Checks of a stored member's end; closes the member.
    void stored_end();
    int skipTAIL();
    int skipCEN(int n);
    int skipEND(int n);

private:
    // copy_file; with `walk` the target is a member name whose directories
    // are walked from the current directory without following links.
    int copy_to(const zq_pathname &target, int walk);
    unzipping_channel(const unzipping_channel &) = delete;
    unzipping_channel &operator=(const unzipping_channel &) = delete;

    // Sets err_corrupt (unless an error is kept already); returns 0.
    int corrupt();
    // Sets err_corrupt for a member that extract_file() did not write,
    // unless an error is shown already.
    void refused();
    // Counts bytes taken from the archive; 0 past the 2 GB limit.
    int count(int64_t n);
    // Reads and drops len bytes through the header buffer.
    int skip_fully(zulong len);
    // Reads a field of len bytes into a new array (len + 1 bytes, the last
    // one 0) that grows only as the bytes arrive.
    unsigned char *read_field(zulong len);
    // The member name may become a path under the current directory.
    int name_is_safe(const char *path_text) const;
    // The directory that `names` lead to from the current directory (made
    // when missing), kept open for the members that follow in it; -1 when
    // the walk fails. The reader closes it.
    int parent_directory(const std::vector<std::string> &names);
    void forget_directory();

    pushback_input_channel *pushback;  // == inner
    zip_entry entry;
    CRC32 *crc;
    zlong remaining;
    unsigned char *header_buffer;
    int header_buffer_size;
    int error;
    int64_t bytes_read;
    // Byte length of the open member's name in its header and the length
    // its data must have when it is stored.
    zulong name_length;
    zlong stored_size;
    // The cached parent directory of extract_file(): its descriptor, the
    // names it was walked by, and the current directory it was walked from.
    int dir_fd;
    std::vector<std::string> dir_names;
    uint64_t dir_cwd_dev;
    uint64_t dir_cwd_ino;
};

#endif
