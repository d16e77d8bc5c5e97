// Package blocks for the file kind, written with the library's own zip
// writer, and file objects made by the plug-in's factory (opened through
// the library loader like any plug-in) from their wire fields. Free of the
// test framework, so that the benchmarks use it too.
#ifndef ULVEX_TESTS_ACTIONS_FILE_KIND_BLOCKS_H
#define ULVEX_TESTS_ACTIONS_FILE_KIND_BLOCKS_H

#include "fs/file_handle.h"  // before <fcntl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "actions/cm_object.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "config/library_loader.h"
#include "fs/file_output_channel.h"
#include "package/cm_package.h"
#include "text/ustring.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"

namespace file_kind_test {

// The plug-in's entry points, through the loader.
struct kind_api {
    void (*set_root)(const char *) = nullptr;
    void (*set_copies_dir)(const char *) = nullptr;
    void (*set_sync)(const char *) = nullptr;
    int (*sync)() = nullptr;
    codable *(*make)() = nullptr;
    void (*release_copies)(const char *, const char *) = nullptr;
};

inline const kind_api &api() {
    static kind_api a;
    static bool done = false;
    if (!done) {
        done = true;
#ifdef ULVEX_FILE_KIND_LIB
        library_loader::instance()->add_library(ustring(ULVEX_FILE_KIND_LIB), 0);
#endif
        library_loader *l = library_loader::instance();
        a.set_root = reinterpret_cast<void (*)(const char *)>(l->get_api(ustring("file_kind_set_root")));
        a.set_copies_dir = reinterpret_cast<void (*)(const char *)>(l->get_api(ustring("file_kind_set_copies_dir")));
        a.set_sync = reinterpret_cast<void (*)(const char *)>(l->get_api(ustring("file_kind_set_sync")));
        a.sync = reinterpret_cast<int (*)()>(l->get_api(ustring("file_kind_sync")));
        a.make = reinterpret_cast<codable *(*)()>(l->get_api(ustring("make_CmFile")));
        a.release_copies =
            reinterpret_cast<void (*)(const char *, const char *)>(l->get_api(ustring("file_kind_release_copies")));
    }
    return a;
}

// What `write` puts through an encoder into memory.
template <class Write>
std::vector<unsigned char> encode_with(Write write) {
    array_output_channel out(16);
    {
        encode_channel channel(&out);
        encoder e(&channel);
        write(e);
        e.flush();
    }
    return std::vector<unsigned char>(out.get_buffer(), out.get_buffer() + out.get_index());
}

// The wire fields of the kind (see plugins/file_kind/file_object.h), set
// through a record: the tests know the kind only as a cm_object.
struct file_spec {
    std::string path;
    int kind = 0;  // 0 file, 1 directory
    int mode = 0644;
    std::string data;
    int shared = 0;
    int ref_count = 0;
};

inline zlong crc_of(const std::string &s) {
    return (zlong)crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(s.data()), (uInt)s.size());
}

// The wire fields of a file object of the record, under `path`: the
// codable's field 0, the object's 100 to 102, the kind's 200 to 207.
inline std::vector<unsigned char> object_wire(const file_spec &f, const ustring &path) {
    return encode_with([&](encoder &e) {
        e.encode_integer_field(0, 1);
        e.encode_object_field(100, nullptr);
        e.encode_integer_field(101, f.ref_count);
        e.encode_boolean_field(102, f.shared);
        e.encode_string_field(200, path);
        e.encode_integer_field(201, f.kind);
        e.encode_integer_field(202, f.mode);
        e.encode_integer_field(203, f.kind == 0 ? (int)f.data.size() : -1);
        e.encode_long_field(204, f.kind == 0 ? crc_of(f.data) : -1);
        e.encode_integer_field(205, 0);
        e.encode_string_field(206, ustring(""));
        e.encode_integer_field(207, 0);
    });
}

// A file object made by the plug-in's factory and decoded from `wire`.
inline cm_object *object_of_wire(std::vector<unsigned char> wire) {
    codable *c = api().make();
    cm_object *o = dynamic_cast<cm_object *>(c);
    if (o == nullptr) {
        delete c;
        return nullptr;
    }
    decode_channel channel(new array_input_channel(wire.data(), (int)wire.size()), nullptr);
    decoder d(&channel);
    o->decode_object(d, 1);
    return o;
}

// A file object made by the plug-in's factory and filled from its record.
inline cm_object *make_object(const file_spec &f) { return object_of_wire(object_wire(f, ustring(f.path.c_str()))); }

// A package block: "SoftwarePackage" with the encoded package, then one
// member per file with data, in order.
inline bool write_block(const std::string &path, const cm_package *pkg,
                        const std::vector<std::pair<std::string, std::string>> &members, int deflate = 1) {
    file_output_channel out(zq_pathname(path.c_str()), 0);
    if (out.get_error() != 0) return false;
    zipping_channel zip(&out);
    zip.set_method(8);
    std::vector<unsigned char> first = encode_with([&](encoder &e) { e.encode_object(pkg); });
    if (!zip.put_next_entry(new zip_entry("SoftwarePackage"))) return false;
    if (!first.empty() && zip.write(first.data(), (int)first.size()) != (int)first.size()) return false;
    for (const auto &m : members) {
        if (m.first.empty()) continue;  // no member can carry an empty name
        zip_entry *e = new zip_entry(m.first.c_str());
        if (!deflate) {
            // A stored member names its size and CRC-32 up front.
            e->set_method(0);
            e->set_size((zlong)m.second.size());
            e->set_csize((zlong)m.second.size());
            e->set_crc(crc_of(m.second));
        }
        if (!zip.put_next_entry(e)) return false;
        std::string d = m.second;
        if (!d.empty() && zip.write(reinterpret_cast<unsigned char *>(&d[0]), (int)d.size()) != (int)d.size())
            return false;
    }
    bool ok = zip.finish() && zip.get_error() == 0;
    out.close();
    return ok;
}

inline int mode_of(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

}  // namespace file_kind_test

#endif
