// One member of a zip archive: name, DOS time, sizes, CRC-32, method, flags,
// extra data and the offset of its local header. -1 in a numeric field means
// "not known yet"; an entry without a name is invalid.
#ifndef ULVEX_ZIP_ZIP_ENTRY_H
#define ULVEX_ZIP_ZIP_ENTRY_H

#include "base/codable.h"
#include "base/ulvex_types.h"

class ustring;
class zq_pathname;

class ULVEX_EXPORT zip_entry : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.zip_entry"
    // Longest name the archive headers can hold.
    static const zulong max_name_len = 65535;

    zip_entry();
    // A missing or over-long text gives an invalid entry; otherwise the name
    // is the text in path normal form.
    explicit zip_entry(const char *n);
    explicit zip_entry(const ustring &n);
    explicit zip_entry(const zq_pathname &p);
    zip_entry(const zip_entry &o);
    // As the copy, except that a nameless source leaves this name in place.
    zip_entry &operator=(const zip_entry &o);

    // codable slots, in order
    codable *clone() const override;
    ~zip_entry() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    // The checking setters give 1 when the value was taken, 0 when refused.
    char *get_name() const { return name; }
    char *to_string() const { return name; }
    void set_name(char *n);  // takes n over (null allowed)
    short get_name_len() const;
    zlong get_time() const { return time; }
    void set_time(zlong t) { time = t; }
    zlong get_crc() const { return crc; }
    void set_crc(zlong c) { crc = c; }
    zlong get_size() const { return size; }
    int set_size(zlong s);
    zlong get_compressed_size() const { return csize; }
    zlong get_csize() const { return csize; }
    int set_csize(zlong s);
    void set_compressed_size(int s) { csize = s; }
    int get_method() const { return method; }
    int set_method(int m);
    int get_flag() const { return flag; }
    void set_flag(int f) { flag = f; }
    int get_version() const { return version_needed; }
    void set_version(int v) { version_needed = v; }
    zlong get_offset() const { return offset; }
    int set_offset(zlong o);
    short get_extra_len() const { return extra_len; }
    int set_extra_len(short l);
    unsigned char *get_extra() const { return extra; }
    int set_extra(unsigned char *e);  // takes e over; its length is extra_len
    char *get_comment() const { return comment; }
    short get_comment_len() const;
    int set_comment(char *c);  // only null is taken

    int isDirectory() const;
    int is_valid() const { return name != nullptr; }
    void invalidate();

    // Back to "nothing known": every numeric field -1, no extra data, no
    // comment. Name, flag and version stay.
    void init();

private:
    // The central directory reader keeps header values as they were read.
    friend class zip_file;

    void set_from_text(const char *text);
    void copy_from(const zip_entry &o);
    void free_buffers();

    char *name;
    zlong time;
    zlong crc;
    zlong size;
    int method;
    unsigned char *extra;
    char *comment;
    int flag;
    int version_needed;
    zlong csize;
    zlong offset;
    short extra_len;
};

extern "C" ULVEX_EXPORT codable *make_zip_entry();

#endif
