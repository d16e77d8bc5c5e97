// Writes object graphs in the tagged big-endian wire format.
#ifndef ULVEX_CODABLE_ENCODER_H
#define ULVEX_CODABLE_ENCODER_H

#include <cstring>
#include <vector>

#include "base/big_endian.h"
#include "base/ulvex_types.h"
#include "codable/encode_channel.h"
#include "text/ustring.h"

class codable;
class iterator;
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
    // The first objects of a stream are few: they are searched in place.
    // The later ones (two for each file of a package) are kept by id, with an
    // open-addressed table of their ids by address: a few bytes an object
    // rather than a map node each.
    static constexpr zlong inline_objects = 8;
    const codable *first[inline_objects];
    std::vector<const codable *> later;  // by id - inline_objects
    std::vector<zlong> slots;             // ids, -1 when free; a power of two
    zlong next_id;

    // The slot that holds obj's id, or the free one where it would go.
    size_t slot_of(const codable *obj) const;
    void grow();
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

    // The fields below are written in place, inline, when the channel is a
    // plain encode_channel with room for the whole field; else through the
    // channel's primitives. The bytes are the same either way.
    encoder &encode_boolean_field(int id, int value) {
        if (unsigned char *p = field_in_place(id, tag_boolean, 1)) {
            p[0] = static_cast<unsigned char>(value);
            return *this;
        }
        return write_boolean_field(id, value);
    }
    encoder &encode_byte_field(int id, unsigned char value) {
        if (unsigned char *p = field_in_place(id, tag_byte, 1)) {
            p[0] = value;
            return *this;
        }
        return write_byte_field(id, value);
    }
    encoder &encode_byte_array_field(int id, unsigned char *data, int length);
    encoder &encode_short_field(int id, short value) {
        if (unsigned char *p = field_in_place(id, tag_short, 2)) {
            put_be16(p, static_cast<unsigned short>(value));
            return *this;
        }
        return write_short_field(id, value);
    }
    encoder &encode_integer_field(int id, int value) {
        if (unsigned char *p = field_in_place(id, tag_integer, 4)) {
            put_be32(p, static_cast<zulong>(value));
            return *this;
        }
        return write_integer_field(id, value);
    }
    // 8 bytes: the 64-bit two's complement of the 32-bit value.
    encoder &encode_long_field(int id, zlong value) {
        if (unsigned char *p = field_in_place(id, tag_long, 8)) {
            std::memset(p, value < 0 ? 0xFF : 0x00, 4);
            put_be32(p + 4, static_cast<zulong>(value));
            return *this;
        }
        return write_long_field(id, value);
    }
    encoder &encode_float_field(int id, float value);
    encoder &encode_string_field(int id, const ustring &value) {
        zulong n = value.length();
        if (n <= ustring::short_utf_units) {
            if (unsigned char *p = room_for(5 + 3 * static_cast<int>(n))) {
                put_header(p, id, tag_string);
                channel->took(3 + static_cast<int>(value.write_short_utf(p + 3)));
                return *this;
            }
        }
        return write_string_field(id, value);
    }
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
    // Where the next n bytes go in place, or null (see the fields above).
    unsigned char *room_for(int n) { return plain ? channel->room_for(n) : nullptr; }
    static void put_header(unsigned char *p, int id, int tag) {
        put_be16(p, static_cast<unsigned short>(id));
        p[2] = static_cast<unsigned char>(tag);
    }
    // The header of a field of n value bytes written and counted in place;
    // where its value goes, or null with nothing written.
    unsigned char *field_in_place(int id, int tag, int n) {
        unsigned char *p = room_for(3 + n);
        if (p == nullptr) return nullptr;
        put_header(p, id, tag);
        channel->took(3 + n);
        return p + 3;
    }
    // The fields through the channel's primitives.
    encoder &write_boolean_field(int id, int value);
    encoder &write_byte_field(int id, unsigned char value);
    encoder &write_short_field(int id, short value);
    encoder &write_integer_field(int id, int value);
    encoder &write_long_field(int id, zlong value);
    encoder &write_string_field(int id, const ustring &value);

    encode_channel *channel;  // borrowed
    // The channel is a plain encode_channel: its bytes may be written in
    // place (a derived channel sees every write through its own functions).
    int plain;
    encoded_objects written;
    zlong error;
};

#endif
