/*
 * Copies listing records by value, name array and numbers alike, and fills the remaining codable
 * slots with stubs: encoding, import and export move no data, and decoding hands back the object
 * itself.
 */
#include "fs/file_info.h"

#include <cstring>
#include <new>

file_info::file_info() : codable() {}

file_info::file_info(const file_info &other)
    : codable(other),
      modification_time(other.modification_time),
      size(other.size),
      mode(other.mode) {
    std::memcpy(name, other.name, sizeof name);
}

file_info &file_info::operator=(const file_info &other) {
    if (this != &other) {
        codable::operator=(other);
        std::memcpy(name, other.name, sizeof name);
        modification_time = other.modification_time;
        size = other.size;
        mode = other.mode;
    }
    return *this;
}

// Yields null instead of throwing when memory runs out, so a caller tests the result, as
// list_file_info does before push_back.
codable *file_info::clone() const { return new (std::nothrow) file_info(*this); }

file_info::~file_info() {}

// The record travels by no name and has no factory.
const char *file_info::codable_name() const { return nullptr; }

codable *file_info::decode_object(decoder &, zlong) { return this; }

void file_info::encode_object(encoder &) const {}

void file_info::import(importer &) {}

void file_info::export_(exporter &) {}

zlong file_info::codable_version() const { return 1; }
