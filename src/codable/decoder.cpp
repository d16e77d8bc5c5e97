#include "codable/decoder.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "base/codable.h"
#include "base/owned_buffer.h"
#include "codable/decode_channel.h"
#include "codable/encoder.h"
#include "codable/vector.h"
#include "codable/vector_iterator.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = quiet_own_level;

// A factory name built from a class name of the stream is used only when it
// is "make_" and an identifier: the stream never names an arbitrary symbol.
int is_factory_name(const ustring &name) {
    static const char prefix[] = "make_";
    const zulong prefix_len = sizeof prefix - 1;
    if (name.length() <= prefix_len) return 0;
    for (zulong i = 0; i < name.length(); ++i) {
        zunit c = name[i];
        if (i < prefix_len) {
            if (c != static_cast<zunit>(prefix[i])) return 0;
            continue;
        }
        int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return 0;
    }
    return 1;
}

codable_factory find_factory(const ustring &factory_name) {
    return decoder_factory_lookup(factory_name);
}

const size_t k_max_factories = 64;

inline uint64_t word_at(const void *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The next n bytes of a plain channel, taken, or null (then nothing was taken).
inline const unsigned char *take_plain(decode_channel *c, int n) {
    const unsigned char *limit = nullptr;
    const unsigned char *p = c->held_bytes(limit);
    if (limit - p >= n) {
        c->skip_held(n);
        return p;
    }
    if (const unsigned char *held = c->take_held(n)) return held;
    int available = 0;
    p = c->in_place(available);
    if (p == nullptr || available < n) return nullptr;
    c->take(n);
    return p;
}

// A class name is some tens of bytes: words compared in place, the last
// ones overlapping those before, cost less than the call of memcmp. Up to
// 32 bytes take four words and no loop.
inline uint64_t word_diff(const char *a, const unsigned char *b, size_t i) {
    return word_at(a + i) ^ word_at(b + i);
}

inline int same_bytes(const char *a, const unsigned char *b, size_t n) {
    if (n < 8) return std::memcmp(a, b, n) == 0;
    uint64_t diff = word_diff(a, b, 0) | word_diff(a, b, n - 8);
    if (n <= 16) return diff == 0;
    diff |= word_diff(a, b, 8) | word_diff(a, b, n - 16);
    for (size_t i = 16; i + 16 < n && diff == 0; i += 8) diff |= word_diff(a, b, i);
    return diff == 0;
}

inline int be32_at(const unsigned char *b) { return (int)(int32_t)get_be32(b); }

// A plain channel's window is held for the whole of a record.
class window_hold {
public:
    explicit window_hold(decode_channel *c) : c(c) {
        if (c != nullptr) c->hold_window();
    }
    ~window_hold() {
        if (c != nullptr) c->release_window();
    }
    window_hold(const window_hold &) = delete;
    window_hold &operator=(const window_hold &) = delete;

private:
    decode_channel *c;
};

// Byte arrays grow as their bytes arrive: a forged length costs no memory.
const int k_array_chunk = 4096;

}  // namespace

read_objects::read_objects() {}

codable *read_objects::find(zlong id) const {
    if (id < 0 || id >= count()) return nullptr;
    codable *o = objects[static_cast<size_t>(id)];
    if (o != nullptr && !forgotten.empty()) {
        auto it = forgotten.find(o);
        if (it != forgotten.end() && id < it->second) return nullptr;
    }
    return o;
}

void read_objects::remove_all() {
    objects.clear();
    forgotten.clear();
}

void read_objects::forget(const codable *obj) {
    if (obj == nullptr) return;
    forgotten[obj] = count();
}

void read_objects::truncate(zlong n) {
    if (n < 0 || n >= count()) return;
    objects.resize(static_cast<size_t>(n));
    // Ids from n on are given again: only those below stay dead.
    for (auto &f : forgotten)
        if (f.second > n) f.second = n;
}

decoder::decoder(decode_channel *in)
    : channel(in), plain(in != nullptr && typeid(*in) == typeid(decode_channel)), error(0), variables(nullptr),
      depth(0), references(0) {}

decoder::decoder() : decoder(nullptr) {}

zlong decoder::get_bytes_read() const { return channel != nullptr ? channel->get_bytes_read() : 0; }

decoder::~decoder() {}

void decoder::fail() { error = decoding_error; }

// Latches a short read of the channel as the decoder's error.
inline int decoder::check_channel() {
    const decode_channel *c = channel;
    if (c->get_error() != 0) {
        fail();
        return 0;
    }
    return 1;
}

// Reads the next field id; 1 (and the tag consumed) when it is `id`, else
// the two bytes are given back and 0 is returned.
inline int decoder::field_present(int id) {
    if (error != 0) return 0;
    if (channel == nullptr) {
        fail();
        return 0;
    }
    if (plain) {
        int available = 3;
        const unsigned char *p = channel->peek_held(3);
        if (p == nullptr) p = channel->in_place(available);
        if (p != nullptr && available >= 3) {
            short got = (short)(int16_t)(uint16_t)((p[0] << 8) | p[1]);
            if (got != id) {
                channel->count_given_back(2);
                return 0;
            }
            channel->take(3);
            return 1;
        }
    }
    short got = channel->read_short();
    if (!check_channel()) return 0;
    if (got != id) {
        unsigned u = static_cast<unsigned short>(got);
        channel->unread(static_cast<int>(u & 0xFFu));
        channel->unread(static_cast<int>(u >> 8));
        return 0;
    }
    if (channel->read_byte() < 0) {
        fail();
        return 0;
    }
    return 1;
}

decoder &decoder::decode_object(codable *&target) {
    TRACED("decoder::decode_object", own_level);
    if (error != 0) return *this;
    if (channel == nullptr) {
        fail();
        return *this;
    }
    if (depth >= max_depth) {
        TLOG(3, "objects nested deeper than %d", max_depth);
        TLOG(3, "decoding error");
        fail();
        return *this;
    }
    window_hold hold(plain ? channel : nullptr);
    // A new record of a class read before, its head (kind, class name and
    // version) in place whole: all but the version taken at once.
    codable_factory make = nullptr;
    const unsigned char *version_at = nullptr;
    const unsigned char *at = plain ? channel->peek_held(1) : nullptr;
    if (at != nullptr && *at == encoder::record_new) make = known_head_in_place(version_at);
    int kind = encoder::record_new;
    if (make == nullptr) {
        at = plain ? take_plain(channel, 1) : nullptr;
        kind = at != nullptr ? *at : channel->read_byte();
        if (kind < 0) kind = 255;
    }

    if (kind == encoder::record_null) {
        target = nullptr;
        return *this;
    }

    if (kind == encoder::record_reference) {
        ++references;
        zlong id = channel->read_integer();
        if (!check_channel()) return *this;
        codable *obj = objects.find(id);
        if (obj == nullptr) {
            TLOG(2, "back-reference to object %d, %d objects read", (int)id, (int)objects.count());
            target = nullptr;
            fail();
            return *this;
        }
        target = obj;
        return *this;
    }

    if (kind == encoder::record_new) {
        if (make == nullptr && plain) make = known_in_place();
        if (make == nullptr) {
            ustring &name = scratch;
            if (!(plain && channel->read_ascii_in_place(name)) && !channel->read_string(name)) {
                TLOG(2, "the class name cannot be read");
                fail();
                return *this;
            }
            TLOG(4, "Decoding Object with name %s", name.mbcs_str());
            size_t known = 0;
            while (known < factories.size() &&
                   !(factories[known].name.length() == name.length() &&
                     std::memcmp(factories[known].name.data(), name.data(), name.length() * sizeof(zunit)) == 0))
                ++known;
            if (known < factories.size()) {
                make = factories[known].make;
            } else {
                ustring factory(name);
                builder_name(factory);
                make = is_factory_name(factory) ? find_factory(factory) : nullptr;
                // A stream naming ever new classes gets no unbounded cache.
                if (make != nullptr && factories.size() < k_max_factories) {
                    std::string ascii;
                    for (zulong i = 0; i < name.length() && name[i] < 0x80; ++i) ascii += (char)name[i];
                    if (ascii.size() != name.length()) ascii.clear();
                    factories.push_back(known_class{name, ascii, make});
                }
            }
        }
        codable *obj = make != nullptr ? make() : nullptr;
        if (obj == nullptr) {
            TLOG(2, "** DID NOT FIND OBJECT IN LIST ** ABORTING!");
            fail();
            return *this;
        }
        // The target holds the object from now on, as its holder would after
        // a complete read; it is registered before its fields, so that a cycle
        // back to it is a reference.
        codable *saved = target;
        zlong first_id = objects.count();
        target = obj;
        objects.register_object(obj);
        if (version_at != nullptr)
            channel->skip_held(4);
        else
            version_at = plain ? take_plain(channel, 4) : nullptr;
        zlong version = version_at != nullptr ? be32_at(version_at) : channel->read_integer();
        if (check_channel()) {
            ++depth;
            obj->decode_object(*this, version);
            --depth;
            if (error == 0) {
                // The end mark, not compared.
                if (!(plain && take_plain(channel, 2) != nullptr)) channel->read_short();
                check_channel();
            }
        }
        if (error != 0 && depth == 0) {
            // The outermost record failed: it goes to nobody. Freeing it frees
            // what it holds, as for a graph read whole.
            objects.truncate(first_id);
            target = saved;
            delete obj;
        }
        return *this;
    }

    TLOG(3, "** INVALID codable::RC %d**", kind);
    TLOG(3, "decoding error");
    fail();
    return *this;
}

decoder &decoder::decode_boolean_field(int id, int &value) {
    if (!field_present(id)) return *this;
    int b = channel->read_byte();
    if (b < 0) {
        fail();
        return *this;
    }
    value = b;
    return *this;
}

decoder &decoder::decode_byte_field(int id, unsigned char &value) {
    if (!field_present(id)) return *this;
    int b = channel->read_byte();
    if (b < 0) {
        fail();
        return *this;
    }
    value = static_cast<unsigned char>(b);
    return *this;
}

decoder &decoder::decode_byte_array_field(int id, unsigned char *&data, int &length) {
    if (!field_present(id)) return *this;
    int n = channel->read_integer();
    if (!check_channel()) return *this;
    if (n < 0) {
        fail();
        return *this;
    }
    int cap = n < 1 ? 1 : (n < k_array_chunk ? n : k_array_chunk);
    std::unique_ptr<unsigned char[]> buf = base::try_buffer<unsigned char>((size_t)cap);
    if (buf == nullptr) {
        fail();
        return *this;
    }
    buf[0] = 0;
    int done = 0;
    while (done < n) {
        if (done == cap) {
            // Room grows only with bytes that have arrived.
            int next = cap > n / 2 ? n : cap * 2;
            std::unique_ptr<unsigned char[]> bigger = base::try_buffer<unsigned char>((size_t)next);
            if (bigger == nullptr) {
                fail();
                return *this;
            }
            std::memcpy(bigger.get(), buf.get(), static_cast<size_t>(done));
            buf = std::move(bigger);
            cap = next;
        }
        int want = cap - done;
        if (channel->read_bytes(buf.get() + done, want) != 1) {
            fail();
            return *this;
        }
        done += want;
    }
    data = buf.release();
    length = n;
    return *this;
}

decoder &decoder::decode_short_field(int id, short &value) {
    if (!field_present(id)) return *this;
    short v = channel->read_short();
    if (check_channel()) value = v;
    return *this;
}

// decode_integer_field where the field does not lie in place whole.
decoder &decoder::read_integer_field(int id, int &value) {
    if (!field_present(id)) return *this;
    const unsigned char *at = plain ? take_plain(channel, 4) : nullptr;
    int v = at != nullptr ? be32_at(at) : channel->read_integer();
    if (check_channel()) value = v;
    return *this;
}

decoder &decoder::decode_long_field(int id, zlong &value) {
    if (!field_present(id)) return *this;
    zlong v = channel->read_long();
    if (check_channel()) value = v;
    return *this;
}

decoder &decoder::decode_float_field(int id, float &value) {
    if (!field_present(id)) return *this;
    float v = channel->read_float();
    if (check_channel()) value = v;
    return *this;
}

// decode_string_field where the field does not lie in place whole, or the
// text is not ASCII or has variables to substitute.
decoder &decoder::read_string_field(int id, ustring &value) {
    if (!field_present(id)) return *this;
    // Nothing can fail once the whole string lies in place.
    if (plain && variables == nullptr && channel->read_ascii_in_place(value)) return *this;
    ustring &text = scratch;
    if (!channel->read_string(text) || !check_channel()) {
        fail();
        return *this;
    }
    if (variables != nullptr) decoder_substitute(*variables, text);
    value.assign(text);
    return *this;
}

decoder &decoder::decode_string_field(int id, char *buf, int size) {
    if (!field_present(id)) return *this;
    if (channel->read_string(buf, size) == nullptr) fail();
    return *this;
}

decoder &decoder::decode_string_field(int id, zq_pathname &file) {
    if (!field_present(id)) return *this;
    channel->read_bulk_string(file);
    check_channel();
    return *this;
}

decoder &decoder::decode_object_field(int id, codable *&target) {
    if (!field_present(id)) return *this;
    return decode_object(target);
}

decoder &decoder::decode_iterator(int id, iterator **target) {
    std::vector<int> own;
    return decode_iterator(id, target, own);
}

decoder &decoder::decode_iterator(int id, iterator **target, std::vector<int> &own) {
    TRACED("decoder::decode_iterator", own_level);
    own.clear();
    if (!field_present(id)) return *this;
    window_hold hold(plain ? channel : nullptr);
    zlong first_id = objects.count();
    vector *elements = new vector(0);
    // The ids of the elements made here: on failure nobody else holds them.
    std::vector<zlong> fresh;
    codable *obj = nullptr;
    ++depth;
    for (;;) {
        zlong next_id = objects.count();
        obj = nullptr;
        decode_object(obj);
        if (obj != nullptr && objects.find(next_id) == obj) fresh.push_back(next_id);
        if (error != 0 || obj == nullptr) break;
        elements->push_back(obj);
        own.push_back(!fresh.empty() && fresh.back() == next_id);
    }
    --depth;
    if (error != 0 || target == nullptr) {
        // Also the element whose record failed, which its target still holds.
        for (zlong fid : fresh) delete objects.find(fid);
        if (depth == 0) objects.truncate(first_id);
        delete elements;
        own.clear();
        return *this;
    }
    *target = new vector_iterator(elements, 1);
    return *this;
}

// A class name of the cache whose bytes lie in place is taken without being
// read into a string.
inline codable_factory decoder::known_in_place() {
    const unsigned char *limit = nullptr;
    const unsigned char *at = channel->held_bytes(limit);
    if (limit - at >= 2) {
        size_t n = ((size_t)at[0] << 8) | at[1];
        if (n == 0 || n == 65535) return nullptr;
        if ((size_t)(limit - at) - 2 >= n) return known_class_at(at, n);
    }
    return known_after_refresh();
}

// The cached factory of a new record whose kind, class name and version
// lie in place, its kind and name taken and version_at set to its version;
// else null and nothing taken.
inline codable_factory decoder::known_head_in_place(const unsigned char *&version_at) {
    const unsigned char *limit = nullptr;
    const unsigned char *at = channel->held_bytes(limit);
    if (limit - at < 3) return nullptr;
    size_t n = ((size_t)at[1] << 8) | at[2];
    if (n == 0 || n == 65535 || (size_t)(limit - at) - 3 < n + 4) return nullptr;
    const known_class *k = cached_class(at + 3, n);
    if (k == nullptr) return nullptr;
    if (trace::passes(4, own_level)) trace_known(*k);
    channel->skip_held((int)(3 + n));
    version_at = at + 3 + n;
    return k->make;
}

// known_in_place where the held bytes do not hold the name whole: refreshed,
// or from the inner channel's window.
codable_factory decoder::known_after_refresh() {
    int available = 0;
    const unsigned char *p = channel->peek_held(2);
    if (p == nullptr) {
        p = channel->in_place(available);
        if (p == nullptr || available < 2) return nullptr;
    }
    size_t n = ((size_t)p[0] << 8) | p[1];
    // 65535 opens a longer length.
    if (n == 0 || n == 65535) return nullptr;
    if (available == 0) {
        p = channel->peek_held((int)(2 + n));
        if (p == nullptr) return nullptr;
        available = (int)(2 + n);
    }
    if ((size_t)available - 2 < n) return nullptr;
    return known_class_at(p, n);
}

// The cached factory of the class name of n bytes whose length is at p.
inline codable_factory decoder::known_class_at(const unsigned char *p, size_t n) {
    const known_class *k = cached_class(p + 2, n);
    if (k == nullptr) return nullptr;
    if (trace::passes(4, own_level)) trace_known(*k);
    channel->take((int)(2 + n));
    return k->make;
}

// The cache entry of the class whose name is the n bytes at p, or null.
inline const decoder::known_class *decoder::cached_class(const unsigned char *p, size_t n) const {
    for (const known_class &k : factories)
        if (k.ascii.size() == n && same_bytes(k.ascii.data(), p, n)) return &k;
    return nullptr;
}

void decoder::trace_known(const known_class &k) {
    TRACE_FOR((trace_site{"decoder::decode_object", own_level}));
    TLOG(4, "Decoding Object with name %s", k.ascii.c_str());
}

codable *decoder::find(zlong id) const { return objects.find(id); }

zlong decoder::register_object(const codable *obj) { return objects.register_object(obj); }
