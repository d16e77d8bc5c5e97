// Zip archive writer over any output channel. Members are written in one
// pass, never seeking back: a local header, the data (stored or raw
// deflated), a data descriptor with the CRC-32 and sizes; finish() adds the
// central directory and the end record. Every number is little-endian.
#ifndef ULVEX_ZIP_ZIPPING_CHANNEL_H
#define ULVEX_ZIP_ZIPPING_CHANNEL_H

#include <cstdint>

#include "codable/vector.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "zip/compressing_channel.h"

class CRC32;
class zip_entry;

class ULVEX_EXPORT zipping_channel : public compressing_channel {
public:
    // Record signatures and sizes of the archive format (zip/zip_format.h,
    // which stays out of the installed headers).
    static const zulong LOCSIG = 0x04034b50;
    static const zulong EXTSIG = 0x08074b50;
    static const zulong CENSIG = 0x02014b50;
    static const zulong ENDSIG = 0x06054b50;
    static const int LOCHDR = 30;
    static const int EXTHDR = 16;
    static const int CENHDR = 46;
    static const int ENDHDR = 22;
    static const int STORED = 0;
    static const int DEFLATED = 8;

    // Codes of get_error() const.
    enum {
        err_memory = 2,    // an allocation failed
        err_state = 3,     // wrong state or value
        err_size = 4,      // sizes or CRC-32 inconsistent, or the inner channel failed
        err_too_big = 5,   // the archive passed the largest signed 32-bit offset
        err_no_file = 6    // a path to add is missing or unreadable
    };

    explicit zipping_channel(output_channel *out);
    // Closes the open member and closes (never deletes) the inner channel.
    // The end record is written only by finish().
    ~zipping_channel() override;

    // Member data; without an open member it only records error 3.
    int write(unsigned char *buf, int n) override;
    // The same as finish(); the inner channel stays open.
    void close() override;

    // Borrowed: c must live until finish(). At most 65535 bytes.
    int set_comment(char *c);
    // The method of entries that have none: 0 stored (the default), 8
    // deflated. A stored member needs its size on the entry before
    // put_next_entry (else err_size) and exactly that many bytes; a deflated
    // one takes data of any length. The archive stops at 2 GB (err_too_big).
    int set_method(int m);
    int set_level(int l);
    zip_entry *get_current_entry() { return current; }

    // Starts a member; the writer owns e from here on, also when it refuses
    // it. Null continues with the member that add() prepared.
    int put_next_entry(zip_entry *e);
    // 1 on success or when no member is open.
    int close_entry();
    // Central directory and end record; 1 once they are written without error.
    int finish();

    // The writer's own code (0, 2 to 6). The virtual get_error() inherited
    // from the channels reports the channel stack below.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    int get_error() const { return error; }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

    // Adds a file or a directory as a new member named `name`, or after the
    // path when name is null; its time and size are those of the path. The
    // member stays open until the next member or finish().
    int add(zq_pathname path, int deflate, const char *name);
    int add(zq_pathname path, int deflate, const char *name, int size_from_file);

protected:
    void writeLOC(zip_entry *e);
    void writeEXT(zip_entry *e);
    void writeCEN(zip_entry *e);
    void writeEND(zulong offset, zlong length);
    void writeShort(int v);
    void writeInt(zlong v);
    void writeAscii(char *s);
    void writeBytes(unsigned char *b, int n);

private:
    // Fails with `code` unless an error is already recorded; returns 0.
    int fail(int code);
    // Checks that the inner channel took everything and that the archive
    // still fits its offsets; returns 0 after recording the error.
    int check_output();
    // Fills what put_next_entry must know and checks the entry; 0 on refusal.
    int prepare_entry(zip_entry *e);

    zip_entry *current;
    CRC32 *crc;
    int64_t written;     // bytes given to the inner channel
    int64_t data_start;  // where the open member's data begins
    int64_t member_in;   // bytes given to write() for the open member
    char *comment;
    int method;
    vector entries;
    int error;
    int finished;
    // The open member comes from add(): its time, size and kind are the
    // path's, never those of a file named like the member.
    int from_path;
    int path_is_dir;
};

// The 32-bit DOS date and time; years before 1980 give 1980-01-01 00:00:00.
zulong dostime(int year, int month, int day, int hour, int minute, int second);
// Local time of *t (the current time when *t is -1, which then becomes it),
// rounded up to an even second.
zulong unix2dostime(zlong *t);

#endif
