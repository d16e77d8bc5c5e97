// Lists the members of a zip file from its central directory, without
// reading the members: the end record is searched at the end of the file,
// and the directory it points to gives one zip_entry per member.
#ifndef ULVEX_ZIP_ZIP_FILE_H
#define ULVEX_ZIP_ZIP_FILE_H

#include <cstdint>

#include "codable/vector.h"
#include "fs/file_handle.h"
#include "base/ulvex_types.h"

class ULVEX_EXPORT zip_file : public file_handle {
public:
    zip_file();
    // Opens the archive read-only; a missing file is not created.
    explicit zip_file(const char *name);
    ~zip_file() override;

    // 1 when an end record was found and its directory read.
    int readCEN();
    // Tests the candidate end record whose signature ends at p.
    int checkEND(unsigned char *p, zulong &count, zulong &cen_size, zulong &cen_offset);
    int readEntries(zulong count, zulong cen_size, zulong cen_offset);
    // A new owning vector of clones of the entries; the caller deletes it.
    vector *getCEN();
    int set_comment(char *c, zulong len);
    const char *get_comment() const { return comment; }

    // The end record that readCEN accepted (all 0 until it succeeds): where
    // it starts, its disk fields and totals, and the bytes of its directory
    // that the records read as entries took.
    struct end_record {
        int64_t offset = 0;
        zulong disk = 0, cen_disk = 0, disk_count = 0, count = 0;
        zulong cen_size = 0, cen_offset = 0, cen_used = 0;
    };
    const end_record &get_end_record() const { return end; }

    static zulong get16(const unsigned char *b);
    static zulong get32(const unsigned char *b);

private:
    zip_file(const zip_file &) = delete;
    zip_file &operator=(const zip_file &) = delete;

    char *comment;
    vector entries;
    // The block that readCEN searches: its first byte's offset in the file,
    // its end, and the file's length.
    int64_t scan_offset;
    const unsigned char *scan_start;
    const unsigned char *scan_end;
    int64_t file_length;
    end_record end;
    zulong cen_used;  // by the last readEntries
};

#endif
