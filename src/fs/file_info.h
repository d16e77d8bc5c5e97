// One directory entry as file::list_file_info gives it: name, modification
// time, size and mode, with symbolic links marked by the bits 0xA000.
// A codable only so that a vector can hold it; it is never encoded.
#ifndef ULVEX_FS_FILE_INFO_H
#define ULVEX_FS_FILE_INFO_H

#include "base/codable.h"
#include "base/ulvex_types.h"

class file_info : public codable {
public:
    // Room of the name, its terminating zero included.
    static constexpr int name_size = 255;

    // Leaves the fields unset.
    file_info();
    file_info(const file_info &other);
    file_info &operator=(const file_info &other);

    // codable slots, in order (hash_code and operator== are the base's)
    codable *clone() const override;
    ~file_info() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    int is_directory() const { return (mode & 0xF000u) == 0x4000u; }
    zulong is_link() const { return mode & 0xA000u; }

    char name[name_size];     // local code set, zero-terminated
    zlong modification_time;  // seconds since the epoch
    zlong size;               // bytes
    zulong mode;              // st_mode with the link marker
};

#endif
