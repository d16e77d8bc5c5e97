/*
 * Writes a graph of codable objects to an encode_channel, giving an object its full record once
 * and a reference by id wherever it turns up again. For a new object encode_object writes the
 * head, then calls the object's own encode_object with this encoder, whose field methods may lead
 * back to encode_object for nested objects. encoded_objects holds the ids, which must follow the
 * order in which the decoder counts new records. Bytes go straight into the channel's buffer where
 * that is allowed and has room, else through the channel's virtual functions.
 */
#include "codable/encoder.h"

#include <cstdint>
#include <typeinfo>

#include "base/codable.h"
#include "codable/encode_channel.h"
#include "codable/iterator.h"
#include "text/traced.h"

namespace {

const int own_level = quiet_own_level;

}  // namespace

encoded_objects::encoded_objects() : first(), next_id(0) {}

// Ids below inline_objects index first; above that, id - inline_objects is the index in later, and
// slots maps an address to its latest id.
zlong encoded_objects::register_object(const codable *obj) {
    zlong id = next_id++;
    if (id >= 0 && id < inline_objects) {
        first[id] = obj;
        return id;
    }
    // Half full at most, so that a probe ends soon on a free slot.
    if ((later.size() + 1) * 2 > slots.size()) grow();
    later.push_back(obj);
    // A second registration of the same address replaces the first.
    slots[slot_of(obj)] = id;
    return id;
}

// Linear probing: gives the slot that holds obj, or the free one where it belongs. slots must not
// be empty and its size must be a power of two, because size - 1 is the mask.
size_t encoded_objects::slot_of(const codable *obj) const {
    const size_t mask = slots.size() - 1;
    size_t h = (size_t)(((uint64_t)(uintptr_t)obj >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask;
    while (slots[h] != -1 && later[(size_t)(slots[h] - inline_objects)] != obj) h = (h + 1) & mask;
    return h;
}

void encoded_objects::grow() {
    // 64 slots serve 32 later objects; the next one needs 66, so the table doubles to 128.
    // Positions depend on the mask, so the objects are placed anew.
    slots.assign(slots.empty() ? 64 : slots.size() * 2, -1);
    // The latest id of each address, as the table had it.
    for (size_t i = 0; i < later.size(); ++i) slots[slot_of(later[i])] = (zlong)i + inline_objects;
}

zlong encoded_objects::find(const codable *obj) const {
    // The latest registration counts.
    if (!slots.empty()) {
        // Ids in slots are higher than those in first, so a hit here is the latest.
        zlong id = slots[slot_of(obj)];
        if (id != -1) return id;
    }
    zlong n = next_id < inline_objects ? next_id : inline_objects;
    for (zlong i = n - 1; i >= 0; --i)
        if (first[i] == obj) return i;
    return -1;
}

void encoded_objects::remove_all() {
    later.clear();
    slots.clear();
    // first keeps its old pointers, but find looks only below next_id and cannot reach them.
    next_id = 0;
}

// A derived channel may override the write functions, which bytes put directly in the buffer would
// bypass, so plain demands the exact class. The null test comes first because typeid on a
// dereferenced null pointer throws.
encoder::encoder(encode_channel *out)
    : channel(out), plain(out != nullptr && typeid(*out) == typeid(encode_channel)), error(0) {}

encoder::encoder() : encoder(nullptr) {}

encoder::~encoder() {}

encoder &encoder::flush() {
    if (channel != nullptr) channel->flush();
    return *this;
}

// Callers test channel for null beforehand, as the fallback dereferences it.
void encoder::field_header(int id, int tag) {
    if (field_in_place(id, tag, 0) != nullptr) return;
    channel->write_short(static_cast<short>(id));
    channel->write_byte(static_cast<unsigned char>(tag));
}

encoder &encoder::encode_object(const codable *obj) {
    TRACED("encoder::encode_object", own_level);
    if (channel == nullptr) return *this;
    if (obj == nullptr) {
        channel->write_byte(record_null);
        return *this;
    }
    // Null and reference records take no id; only a new record does.
    zlong id = written.find(obj);
    if (id >= 0) {
        channel->write_byte(record_reference);
        channel->write_integer(id);
        return *this;
    }
    const char *name = obj->codable_name();
    TLOG(4, "Encoding Object with codable name: %s", name ? name : "");
    // The record's kind and its class name in place when the name needs no
    // conversion.
    int n = plain ? encode_channel::plain_name_length(name) : -1;
    // The name "a.B" has n = 3 and takes six bytes: the kind, 00 03, then its three characters.
    unsigned char *p = n >= 0 ? channel->room_for(3 + n) : nullptr;
    if (p != nullptr) {
        p[0] = record_new;
        put_be16(p + 1, (unsigned)n);
        std::memcpy(p + 3, name, (size_t)n);
        channel->took(3 + n);
    } else {
        channel->write_byte(record_new);
        channel->write_string(name);
    }
    // Registered before the fields, so that a cycle back to obj is a reference.
    written.register_object(obj);
    zlong version = obj->codable_version();
    if ((p = room_for(4)) != nullptr) {
        put_be32(p, (zulong)version);
        channel->took(4);
    } else {
        channel->write_integer(version);
    }
    obj->encode_object(*this);
    // The pointer is asked for again because the fields may have emptied the buffer or moved the
    // vector's storage. The marker stands where a field id would, so -1 cannot serve as one.
    if ((p = room_for(2)) != nullptr) {
        put_be16(p, 0xFFFFu);
        channel->took(2);
    } else {
        channel->write_short(-1);
    }
    return *this;
}

encoder &encoder::write_boolean_field(int id, int value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_boolean);
    channel->write_byte(static_cast<unsigned char>(value));
    return *this;
}

encoder &encoder::write_byte_field(int id, unsigned char value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_byte);
    channel->write_byte(value);
    return *this;
}

encoder &encoder::encode_byte_array_field(int id, unsigned char *data, int length) {
    if (channel == nullptr) return *this;
    // Null data with length 5 is written as an empty array, so the length never promises bytes
    // that do not follow.
    if (data == nullptr || length < 0) length = 0;
    field_header(id, tag_byte_array);
    channel->write_integer(length);
    if (length > 0) channel->write_bytes(data, length);
    return *this;
}

encoder &encoder::write_short_field(int id, short value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_short);
    channel->write_short(value);
    return *this;
}

encoder &encoder::write_integer_field(int id, int value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_integer);
    channel->write_integer(value);
    return *this;
}

encoder &encoder::write_long_field(int id, zlong value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_long);
    channel->write_long(value);
    return *this;
}

encoder &encoder::encode_float_field(int id, float value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_float);
    channel->write_float(value);
    return *this;
}

encoder &encoder::write_string_field(int id, const ustring &value) {
    if (channel == nullptr) return *this;
    field_header(id, tag_string);
    channel->write_string(value);
    return *this;
}

// The tag is the same as for an ordinary string, so it does not tell the reader which form
// follows.
encoder &encoder::encode_string_field(int id, const zq_pathname &file) {
    if (channel == nullptr) return *this;
    field_header(id, tag_string);
    channel->write_bulk_string(file);
    return *this;
}

// A null obj still gets its header, followed by a null record.
encoder &encoder::encode_object_field(int id, const codable *obj) {
    if (channel == nullptr) return *this;
    field_header(id, tag_object);
    return encode_object(obj);
}

encoder &encoder::encode_iterator(int id, iterator &it) {
    TRACED("encoder::encode_iterator", own_level);
    if (channel == nullptr) return *this;
    field_header(id, tag_collection);
    // A null element would end the collection for the reader; the elements
    // after it would then be read as the owner's next fields. Stop there.
    while (it.hasMoreElements()) {
        codable *element = it.nextElement();
        if (element == nullptr) break;
        encode_object(element);
    }
    // An empty iterator gives just the header and this byte.
    channel->write_byte(record_null);
    return *this;
}

zlong encoder::find(const codable *obj) const { return written.find(obj); }

// Uses up an id without writing a record: a later encode_object of obj writes a reference, so the
// reader must register its counterpart at the same point.
zlong encoder::register_object(const codable *obj) { return written.register_object(obj); }
