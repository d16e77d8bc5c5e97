// Reads object graphs written by the encoder.
#ifndef ULVEX_CODABLE_DECODER_H
#define ULVEX_CODABLE_DECODER_H

#include <string>
#include <unordered_map>
#include <vector>

#include "base/big_endian.h"
#include "base/codable.h"
#include "base/ulvex_types.h"
#include "codable/decode_channel.h"
#include "text/ustring.h"

class codable;
class iterator;
class variable_list;
class zq_pathname;

// What the decoder needs from the folders above codable/, as constant
// pointers defined there: the factory of a "make_" name (the library's own
// table first, then the plug-in libraries; factories/factory_table.cpp) and
// the substitution of variables in a text (config/variable_list.cpp).
extern ULVEX_EXPORT codable_factory (*const decoder_factory_lookup)(const ustring &factory_name);
extern ULVEX_EXPORT int (*const decoder_substitute)(const variable_list &list, ustring &text);

// Objects read so far by one decoder, in id order: an id is an index.
class ULVEX_EXPORT read_objects {
public:
    read_objects();
    // Appends obj and returns its id.
    zlong register_object(const codable *obj) {
        objects.push_back(const_cast<codable *>(obj));
        return count() - 1;
    }
    // The object of that id, or null when no record had it.
    codable *find(zlong id) const;
    zlong current_id() const { return count() - 1; }
    zlong count() const { return static_cast<zlong>(objects.size()); }
    void remove_all();
    // Keeps the first n objects only (the others were freed).
    void truncate(zlong n);
    // Drops every entry of obj, which its reader freed: a later reference to it is an error.
    void forget(const codable *obj);
    // Drops the entry of that id alone.
    void forget_id(zlong id) {
        if (id >= 0 && id < count()) objects[static_cast<size_t>(id)] = nullptr;
    }

private:
    std::vector<codable *> objects;  // borrowed: the table never deletes them
    // Forgotten objects, each with the count of ids when it was forgotten:
    // its ids below that are dead. A forget costs no scan, and an address
    // that a new object takes again is alive under its new id.
    std::unordered_map<const codable *, zlong> forgotten;
};

class ULVEX_EXPORT decoder {
public:
    // Error after a record or field that cannot be decoded; it stays set.
    enum { decoding_error = 2 };
    // Objects nested deeper than this are refused.
    static const int max_depth = 256;

    explicit decoder(decode_channel *channel);
    decoder();
    virtual ~decoder();

    // One object record: target becomes the new object (the caller's), an
    // object read before, or null. A new object is stored in target before its
    // fields are read, so a failed inner record is held, like a whole one, by
    // the object being read around it; a failed outermost record is freed and
    // target keeps its old value.
    decoder &decode_object(codable *&target);

    decoder &decode_boolean_field(int id, int &value);
    decoder &decode_byte_field(int id, unsigned char &value);
    // A new array of max(n, 1) bytes (array delete), its first byte 0.
    decoder &decode_byte_array_field(int id, unsigned char *&data, int &length);
    decoder &decode_short_field(int id, short &value);
    // Inline where tag and value lie in place whole: one test for both.
    decoder &decode_integer_field(int id, int &value) {
        if (plain && error == 0) {
            const unsigned char *limit = nullptr;
            const unsigned char *p = channel->held_bytes(limit);
            if (limit - p >= 7) {
                if (tag_id(p) != id) {
                    channel->count_given_back(2);
                    return *this;
                }
                channel->skip_held(7);
                // A short read of the channel is latched, as check_channel does.
                if (static_cast<const decode_channel *>(channel)->get_error() != 0)
                    error = decoding_error;
                else
                    value = (int)(int32_t)get_be32(p + 3);
                return *this;
            }
        }
        return read_integer_field(id, value);
    }
    decoder &decode_long_field(int id, zlong &value);
    decoder &decode_float_field(int id, float &value);
    // With variables substituted when a variable list is set. Inline where
    // tag, length and text lie in place whole and the text is ASCII.
    decoder &decode_string_field(int id, ustring &value) {
        if (plain && error == 0 && variables == nullptr) {
            const unsigned char *limit = nullptr;
            const unsigned char *p = channel->held_bytes(limit);
            if (limit - p >= 5) {
                if (tag_id(p) != id) {
                    channel->count_given_back(2);
                    return *this;
                }
                int n = decode_channel::ascii_string_at(p + 3, limit, value);
                if (n != 0) {
                    channel->skip_held(3 + n);
                    return *this;
                }
            }
        }
        return read_string_field(id, value);
    }
    // The raw modified UTF-8 bytes, 0-terminated, of a string shorter than size.
    decoder &decode_string_field(int id, char *buf, int size);
    // Writes the lines into the file that the path names.
    decoder &decode_string_field(int id, zq_pathname &file);
    decoder &decode_object_field(int id, codable *&target);
    // A new iterator that owns its vector (not the objects); unchanged on error.
    decoder &decode_iterator(int id, iterator **target);
    // The same; own gets a flag per element, in order: 1 for a new record
    // made as that element (the reader's to keep or free), 0 for an object
    // read before, which another holder may own.
    decoder &decode_iterator(int id, iterator **target, std::vector<int> &own);

    int get_error() const { return error; }
    void set_variable_list(variable_list *list) { variables = list; }
    variable_list *get_variable_list() const { return variables; }

    codable *find(zlong id) const;
    // Records read so far: the id that the next new record gets.
    zlong object_count() const { return objects.count(); }
    zlong register_object(const codable *obj);
    // For a reader that freed an object read from this stream (a refused duplicate).
    void forget(const codable *obj) { objects.forget(obj); }
    // The same for the object of a known id (find(id) gave it), at no cost.
    void forget_id(zlong id) { objects.forget_id(id); }
    // Back-reference records read so far. While a reader's records add none,
    // each object they brought is a new one that only its record holds.
    zlong references_read() const { return references; }
    // For a reader whose record holds values it cannot accept.
    void flag_error() { fail(); }
    // Bytes taken from the channel so far: what a record brought, for a
    // reader that sizes an allocation by it.
    zlong get_bytes_read() const;
    // For a reader of independent records in a row (one channel stack for
    // all): a record read after this cannot refer back to an earlier one.
    void forget_all() { objects.remove_all(); }

private:
    decoder(const decoder &) = delete;
    decoder &operator=(const decoder &) = delete;
    int field_present(int id);
    // The field id of a tag, as read_short gives it.
    static short tag_id(const unsigned char *b) { return (short)(int16_t)get_be16(b); }
    // The generic reading of the two fields above.
    decoder &read_integer_field(int id, int &value);
    decoder &read_string_field(int id, ustring &value);
    codable_factory known_head_in_place(const unsigned char *&version_at);
    codable_factory known_in_place();
    codable_factory known_after_refresh();
    codable_factory known_class_at(const unsigned char *p, size_t n);
    int check_channel();
    void fail();

    decode_channel *channel;  // borrowed
    // The channel is a plain decode_channel: its bytes may be taken in
    // place (a derived channel sees every read through its own functions).
    int plain;
    read_objects objects;
    // Factories by class name as read from this stream: each distinct name
    // is resolved once.
    struct known_class {
        ustring name;
        std::string ascii;  // its bytes on the wire when all are ASCII, else empty
        codable_factory make;
    };
    std::vector<known_class> factories;
    const known_class *cached_class(const unsigned char *p, size_t n) const;
    void trace_known(const known_class &k);
    // Reused for each class name and string field read.
    ustring scratch;
    zlong error;
    variable_list *variables;  // borrowed
    int depth;
    zlong references;
};

#endif
