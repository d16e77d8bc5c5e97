// Writes object graphs in the tagged big-endian wire format.
#ifndef ULVEX_CODABLE_ENCODER_H
#define ULVEX_CODABLE_ENCODER_H

#include <unordered_map>

#include "base/ulvex_types.h"

class codable;
class encode_channel;
class iterator;
class ustring;
class zq_pathname;

// Objects already written by one encoder, by address, with the id of their
// record. Ids count the new-object records of the stream from 0.
class ULVEX_EXPORT encoded_objects {
public:
    encoded_objects();
    // Gives obj the next id and returns it.
    zlong register_object(const codable *obj);
    // The id of the object at that address, or -1.
    zlong find(const codable *obj) const;
    zlong current_id() const { return next_id - 1; }
    void remove_all();

private:
    // The first objects of a stream are few: they are searched in place, and
    // only the later ones go into the map.
    static constexpr zlong inline_objects = 8;
    const codable *first[inline_objects];
    std::unordered_map<const codable *, zlong> ids;
    zlong next_id;
};

class ULVEX_EXPORT encoder {
public:
    // Wire tags of the field kinds.
    enum {
        tag_boolean = 0,
        tag_byte = 2,
        tag_short = 3,
        tag_integer = 4,
        tag_long = 5,
        tag_float = 6,
        tag_string = 8,
        tag_object = 9,
        tag_byte_array = 12,
        tag_collection = 21
    };
    // Kind bytes of an object record.
    enum { record_null = 0, record_new = 1, record_reference = 2 };

    explicit encoder(encode_channel *channel);
    encoder();
    ~encoder();

    encoder &flush();
    // One object record: null, a back-reference, or the object with its fields.
    encoder &encode_object(const codable *obj);

    encoder &encode_boolean_field(int id, int value);
    encoder &encode_byte_field(int id, unsigned char value);
    encoder &encode_byte_array_field(int id, unsigned char *data, int length);
    encoder &encode_short_field(int id, short value);
    encoder &encode_integer_field(int id, int value);
    encoder &encode_long_field(int id, zlong value);
    encoder &encode_float_field(int id, float value);
    encoder &encode_string_field(int id, const ustring &value);
    // The lines of the file that the path names.
    encoder &encode_string_field(int id, const zq_pathname &file);
    encoder &encode_object_field(int id, const codable *obj);
    // One record per element, then the null record.
    encoder &encode_iterator(int id, iterator &it);

    zlong find(const codable *obj) const;
    zlong register_object(const codable *obj);
    int get_error() const { return error; }

private:
    encoder(const encoder &) = delete;
    encoder &operator=(const encoder &) = delete;
    void field_header(int id, int tag);

    encode_channel *channel;   // borrowed
    encoded_objects *written;  // owned
    zlong error;
};

#endif
