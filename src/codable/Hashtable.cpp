#include "codable/Hashtable.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "codable/vector.h"
#include "text/ustring.h"
#include "text/traced.h"

const char *const Hashtable::cod_name = "com.corvex.zq.cmObjects.Hashtable";

namespace {

const int own_level = quiet_own_level;

// Buckets times load factor in single precision, truncated; saturates
// instead of overflowing for huge load factors.
zlong threshold_for(zlong buckets, float load_factor) {
    float t = (float)buckets * load_factor;
    if (!(t < 2147483520.0f)) return INT_MAX;
    if (t < 0.0f) return 0;
    return (zlong)t;
}

// NaN fails both tests, so it counts as invalid too.
int valid_load_factor(float f) { return (double)f > 0.0; }

// A key whose equality is its text alone: a plain ustring (a derived class
// may compare otherwise).
const ustring *text_key(const codable *k) {
    return typeid(*k) == typeid(ustring) ? static_cast<const ustring *>(k) : nullptr;
}

uint64_t text_digest(const ustring &s) {
    uint64_t h = 14695981039346656037ull;
    const zunit *p = s.data();
    for (zulong i = 0; i < s.length(); ++i) h = (h ^ p[i]) * 1099511628211ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

// Addresses, open addressing: sized once for all that will go in.
class pointer_set {
public:
    explicit pointer_set(size_t most) {
        size_t n = 16;
        while (n < 2 * most) n <<= 1;
        slots.assign(n, nullptr);
        mask = n - 1;
    }
    int count(const void *p) const {
        for (size_t i = home(p); slots[i] != nullptr; i = (i + 1) & mask)
            if (slots[i] == p) return 1;
        return 0;
    }
    void insert(const void *p) {
        size_t i = home(p);
        for (; slots[i] != nullptr; i = (i + 1) & mask)
            if (slots[i] == p) return;
        slots[i] = p;
    }

private:
    size_t home(const void *p) const {
        uint64_t h = (uint64_t)(uintptr_t)p * 0x9E3779B97F4A7C15ull;
        return (size_t)(h >> 32) & mask;
    }
    std::vector<const void *> slots;
    size_t mask;
};

}  // namespace

// The refused-duplicate check of a decoding without walking the chains: the
// table's own hash has few distinct values for typical keys, so a chain can
// hold thousands of keys of one hash. Text keys are found by a digest of
// their text; any other key, or a text key whose hash some other kind of key
// also has (its operator== may accept anything), takes the ordinary put.
// The pairs go in exactly where put would put them.
class Hashtable::decoded_keys {
public:
    explicit decoded_keys(int pairs) {
        size_t n = 16;
        while (n < 2 * (size_t)pairs) n <<= 1;
        slots.assign(n, slot{0, nullptr});
        mask = n - 1;
    }

    int put(Hashtable &t, codable *k, codable *v) {
        const ustring *text = text_key(k);
        zlong hash = k->hash_code();
        if (text == nullptr || other_hashes.count(hash)) {
            if (!t.put(k, v)) return 0;
            if (text != nullptr) {
                add(text_digest(*text), t.last_entry);
            } else {
                other_hashes.insert(hash);
            }
            return 1;
        }
        uint64_t digest = text_digest(*text);
        size_t i = (size_t)digest & mask;
        for (; slots[i].entry != nullptr; i = (i + 1) & mask) {
            HashtableEntry *e = slots[i].entry;
            if (slots[i].digest == digest && e->hash == hash && (*e->key == *k)) {
                t.last_entry = e;
                return 0;
            }
        }
        slots[i] = slot{digest, t.insert_new(hash, k, v)};
        return 1;
    }

private:
    struct slot {
        uint64_t digest;
        HashtableEntry *entry;
    };

    // Never more than half full: one slot for each pair that arrived.
    void add(uint64_t digest, HashtableEntry *e) {
        size_t i = (size_t)digest & mask;
        while (slots[i].entry != nullptr) i = (i + 1) & mask;
        slots[i] = slot{digest, e};
    }

    std::vector<slot> slots;
    size_t mask = 0;
    std::unordered_set<zlong> other_hashes;
};

Hashtable::Hashtable()
    : last_entry(nullptr), count(0), table(nullptr), threshold(0), length(0), initial_capacity(0),
      loadFactor(0.0f) {
    TRACED("Hashtable::Hashtable", own_level);
    init(default_capacity, default_load_factor);
}

Hashtable::Hashtable(int capacity)
    : last_entry(nullptr), count(0), table(nullptr), threshold(0), length(0), initial_capacity(0),
      loadFactor(0.0f) {
    TRACED("Hashtable::Hashtable", own_level);
    init(capacity, default_load_factor);
}

Hashtable::Hashtable(int capacity, float load_factor)
    : last_entry(nullptr), count(0), table(nullptr), threshold(0), length(0), initial_capacity(0),
      loadFactor(0.0f) {
    TRACED("Hashtable::Hashtable", own_level);
    init(capacity, load_factor);
}

Hashtable::Hashtable(const Hashtable &other)
    : codable(other), last_entry(nullptr), count(0), table(nullptr), threshold(0), length(0),
      initial_capacity(0), loadFactor(0.0f) {
    TRACED("Hashtable::Hashtable", own_level);
    copy_from(other);
}

Hashtable &Hashtable::operator=(const Hashtable &other) {
    TRACED("Hashtable::operator=", own_level);
    if (this == &other) return *this;
    clear();
    delete[] table;
    table = nullptr;
    copy_from(other);
    return *this;
}

// Rebuilds every chain in the same order; this table holds no entries and
// no bucket array.
void Hashtable::copy_from(const Hashtable &other) {
    TRACED("Hashtable::copy_from", own_level);
    length = other.length;
    loadFactor = other.loadFactor;
    threshold = other.threshold;
    initial_capacity = other.initial_capacity;
    count = 0;
    last_entry = nullptr;
    table = new HashtableEntry *[length]();
    for (zlong i = 0; i < length; ++i) {
        HashtableEntry **tail = &table[i];
        for (const HashtableEntry *src = other.table[i]; src != nullptr; src = src->next) {
            codable *k = src->key->clone();
            codable *v = src->value->clone();
            if (k == nullptr || v == nullptr) {
                // A class that cannot clone: leave the pair out rather than
                // hold a null key or value.
                TLOG(2, "cannot copy a pair of class '%s'",
                     src->key->codable_name() ? src->key->codable_name() : "?");
                delete k;
                delete v;
                continue;
            }
            HashtableEntry *e = new HashtableEntry(src->hash, k, v, nullptr);
            e->slot_offset = src->slot_offset;
            e->slot_size = src->slot_size;
            e->slot_spare = src->slot_spare;
            *tail = e;
            tail = &e->next;
            ++count;
        }
    }
}

codable *Hashtable::clone() const {
    TRACED("Hashtable::clone", own_level);
    return new Hashtable(*this);
}

Hashtable::~Hashtable() {
    TRACED("Hashtable::~Hashtable", own_level);
    clear();
    delete[] table;
}

const char *Hashtable::codable_name() const { return cod_name; }

codable *Hashtable::build() { return new Hashtable(); }

extern "C" ULVEX_EXPORT codable *make_Hashtable() { return Hashtable::build(); }

void Hashtable::set_buckets(int capacity, float load_factor) {
    loadFactor = load_factor;
    delete[] table;
    table = new HashtableEntry *[capacity]();
    threshold = threshold_for(capacity, load_factor);
    length = capacity;
    count = 0;
    last_entry = nullptr;
}

void Hashtable::init(int capacity, float load_factor) {
    TRACED("Hashtable::init", own_level);
    if (capacity < 1) {
        TLOG(2, "invalid capacity %d, using %d", capacity, (int)default_capacity);
        capacity = default_capacity;
    }
    if (!valid_load_factor(load_factor)) {
        TLOG(2, "invalid load factor %f, using %f", (double)load_factor, (double)default_load_factor);
        load_factor = default_load_factor;
    }
    set_buckets(capacity, load_factor);
    initial_capacity = capacity;
}

HashtableEntry *Hashtable::find_entry(const codable &key, zlong hash, HashtableEntry **prev) const {
    HashtableEntry *before = nullptr;
    for (HashtableEntry *e = table[bucket_of(hash)]; e != nullptr; before = e, e = e->next) {
        // Stored hashes first: operator== only on a real candidate.
        if (e->hash == hash && (*e->key == key)) {
            if (prev != nullptr) *prev = before;
            return e;
        }
    }
    return nullptr;
}

int Hashtable::put(codable *key, codable *value) {
    TRACED("Hashtable::put", own_level);
    if (key == nullptr || value == nullptr) {
        TLOG(2, "null key or value refused");
        TRETURN(0);
    }
    zlong hash = key->hash_code();
    TLOG(5, "check if the key is already in the table");
    for (HashtableEntry *e = table[bucket_of(hash)]; e != nullptr; e = e->next) {
        TLOG(5, "check key and hash value");
        if (e->hash == hash && (*e->key == *key)) {
            last_entry = e;
            TLOG(4, "Error: the key is already present");
            TRETURN(0);
        }
    }
    insert_new(hash, key, value);
    TRETURN(1);
}

HashtableEntry *Hashtable::insert_new(zlong hash, codable *key, codable *value) {
    TRACED("Hashtable::insert_new", own_level);
    // Grows as often as a put of the pair would; when the table cannot grow
    // any more the pair goes into a longer chain.
    while (count >= threshold) {
        TLOG(4, "start reashing count=%d, thresold=%d", (int)count, (int)threshold);
        if (!rehash()) break;
    }
    HashtableEntry *e = new HashtableEntry(hash, key, value, table[bucket_of(hash)]);
    table[bucket_of(hash)] = e;
    ++count;
    last_entry = e;
    return e;
}

int Hashtable::put(const codable &key, const codable &value) {
    TRACED("Hashtable::put", own_level);
    codable *k = key.clone();
    codable *v = value.clone();
    int r = put(k, v);
    if (!r) {
        delete k;
        delete v;
    }
    TRETURN(r);
}

int Hashtable::update(codable *key, codable *value) {
    TRACED("Hashtable::update", own_level);
    remove(key);
    int r = Hashtable::put(key, value);
    TRETURN(r);
}

int Hashtable::update(const codable &key, const codable &value) {
    TRACED("Hashtable::update", own_level);
    int r = update(key.clone(), value.clone());
    TRETURN(r);
}

int Hashtable::rehash() {
    TRACED("Hashtable::rehash", own_level);
    if (length > (INT_MAX - 1) / 2) {
        TLOG(3, "table cannot grow beyond %d buckets", (int)length);
        return 0;
    }
    zlong new_length = length * 2 + 1;
    HashtableEntry **grown = new HashtableEntry *[new_length]();
    threshold = threshold_for(new_length, loadFactor);
    for (zlong i = length - 1; i >= 0; --i) {
        HashtableEntry *e = table[i];
        while (e != nullptr) {
            HashtableEntry *next = e->next;
            zulong b = (zulong)e->hash % (zulong)new_length;
            e->next = grown[b];
            grown[b] = e;
            e = next;
        }
    }
    delete[] table;
    table = grown;
    length = new_length;
    return 1;
}

codable *Hashtable::get(const codable &key) const {
    TRACED("Hashtable::get", own_level);
    HashtableEntry *e = find_entry(key, key.hash_code(), nullptr);
    return e != nullptr ? e->value : nullptr;
}

codable *Hashtable::get(codable *key) {
    TRACED("Hashtable::get", own_level);
    if (key == nullptr) return nullptr;
    HashtableEntry *e = find_entry(*key, key->hash_code(), nullptr);
    return e != nullptr ? e->value->clone() : nullptr;
}

int Hashtable::contains(codable *key) {
    TRACED("Hashtable::contains", own_level);
    if (key == nullptr) return 0;
    HashtableEntry *e = find_entry(*key, key->hash_code(), nullptr);
    if (e == nullptr) {
        TRETURN(0);
    }
    last_entry = e;
    TRETURN(1);
}

int Hashtable::remove(codable *key) {
    TRACED("Hashtable::remove", own_level);
    if (key == nullptr) return 1;
    HashtableEntry *prev = nullptr;
    zlong hash = key->hash_code();
    HashtableEntry *e = find_entry(*key, hash, &prev);
    if (e != nullptr) {
        if (prev != nullptr) {
            prev->next = e->next;
        } else {
            table[bucket_of(hash)] = e->next;
        }
        --count;
        if (last_entry == e) last_entry = nullptr;
        delete e->value;
        delete e->key;
        delete e;
    }
    TRETURN(1);
}

void Hashtable::clear() {
    TRACED("Hashtable::clear", own_level);
    for (zlong i = 0; i < length; ++i) {
        HashtableEntry *e = table[i];
        while (e != nullptr) {
            HashtableEntry *next = e->next;
            delete e->key;
            delete e->value;
            delete e;
            e = next;
        }
        table[i] = nullptr;
    }
    count = 0;
    last_entry = nullptr;
}

void Hashtable::encode_object(encoder &e) const {
    TRACED("Hashtable::encode_object", own_level);
    e.encode_integer_field(0, count);
    e.encode_integer_field(1, initial_capacity);
    e.encode_float_field(2, loadFactor);
    Keyslist pairs(table, length);
    e.encode_iterator(3, pairs);
}

codable *Hashtable::decode_object(decoder &d, zlong) {
    TRACED("Hashtable::decode_object", own_level);
    const zlong record_start = d.get_bytes_read();
    int ignored = 0;
    int capacity = initial_capacity;
    float load_factor = loadFactor;
    d.decode_integer_field(0, ignored);
    d.decode_integer_field(1, capacity);
    d.decode_float_field(2, load_factor);
    if (capacity < 1 || !valid_load_factor(load_factor)) {
        TLOG(2, "decoding error: capacity %d, load factor %f", capacity, (double)load_factor);
        d.flag_error();
        if (capacity < 1) capacity = default_capacity;
        if (!valid_load_factor(load_factor)) load_factor = default_load_factor;
    }

    const zlong references_before = d.references_read();
    const zlong first_id = d.object_count();
    iterator *it = nullptr;
    d.decode_iterator(3, &it);
    std::vector<codable *> arrived;
    if (it != nullptr) {
        while (it->hasMoreElements()) arrived.push_back(it->nextElement());
        delete it;
    }

    // A table that is decoded again must not lose its old pairs to a leak.
    clear();
    // The record's capacity is kept for writing. The buckets allocated are
    // bounded by the bytes that the record brought (four buckets per byte)
    // or by the pairs that arrived, whichever is larger: an honest capacity
    // decodes as written, while a few bytes cannot ask for a huge array.
    // The table grows as the pairs are put.
    zlong buckets = capacity;
    zlong bound = arrived.size() > (size_t)(INT_MAX / 4) ? INT_MAX : 4 * (zlong)arrived.size();
    zlong record_bytes = d.get_bytes_read() - record_start;
    if (record_bytes > 0 && record_bytes <= INT_MAX / 4 && bound < 4 * record_bytes) bound = 4 * record_bytes;
    if (bound < default_capacity) bound = default_capacity;
    if (buckets > bound) {
        TLOG(3, "capacity %d reduced to %d buckets", capacity, (int)bound);
        buckets = bound;
    }
    // So is the growth that putting the pairs makes: a load factor so small
    // that they would need more buckets (a tiny one asks for billions) is
    // refused, and the table is read with the default one.
    zlong grown = buckets;
    zlong room = threshold_for(grown, load_factor);
    while (room < (zlong)arrived.size() && grown <= bound && grown <= (INT_MAX - 1) / 2) {
        grown = grown * 2 + 1;
        room = threshold_for(grown, load_factor);
    }
    if (grown > bound) {
        TLOG(2, "decoding error: load factor %g needs more than %d buckets", (double)load_factor, (int)bound);
        d.flag_error();
        load_factor = default_load_factor;
    }
    set_buckets(buckets, load_factor);
    initial_capacity = capacity;
    if (d.get_error() == 0 && d.references_read() == references_before &&
        take_text_pairs(d, arrived.data(), arrived.size(), first_id))
        return this;

    // Back-references can make one object appear in several places of the
    // collection: the table takes an object at most once and never frees one
    // that it keeps, that another pair carried, or that it freed already.
    // `taken` holds all three kinds.
    std::vector<HashtableEntry *> carriers;
    carriers.reserve((size_t)arrived.size());
    for (size_t i = 0; i < arrived.size(); ++i) {
        HashtableEntry *e = dynamic_cast<HashtableEntry *>(arrived[i]);
        if (e != nullptr) carriers.push_back(e);
    }
    // This table, the carriers, two objects per pair and the foreign objects.
    pointer_set taken(1 + 3 * (size_t)arrived.size());
    taken.insert(this);
    for (const HashtableEntry *c : carriers) taken.insert(c);
    decoded_keys seen((int)carriers.size());
    auto usable = [&](const codable *o) { return o != nullptr && !taken.count(o); };
    auto dispose = [&](codable *o) {
        if (!usable(o)) return;
        taken.insert(o);
        d.forget(o);
        delete o;
    };
    for (HashtableEntry *e : carriers) {
        codable *k = e->key;
        codable *v = e->value;
        e->key = nullptr;
        e->value = nullptr;
        if (k != v && usable(k) && usable(v)) {
            if (seen.put(*this, k, v)) {
                taken.insert(k);
                taken.insert(v);
                continue;
            }
        } else {
            TLOG(2, "decoding error: unusable pair in the table");
        }
        // Refused (a duplicate key) or malformed: nobody else holds these.
        dispose(k);
        dispose(v);
    }
    for (size_t i = 0; i < arrived.size(); ++i) {
        if (dynamic_cast<HashtableEntry *>(arrived[i]) == nullptr) {
            TLOG(2, "decoding error: foreign object in the table");
            dispose(arrived[i]);
        }
    }
    // The carriers only brought their pair; one may have arrived twice.
    std::sort(carriers.begin(), carriers.end());
    carriers.erase(std::unique(carriers.begin(), carriers.end()), carriers.end());
    for (const codable *c : carriers) {
        d.forget(c);
        delete c;
    }
    return this;
}

int Hashtable::lay_out_chains(const zlong *hashes, size_t n, zlong start_length, float load_factor,
                              zlong most_buckets, std::vector<int> &head, std::vector<int> &next, zlong &length_out,
                              zlong &threshold_out) {
    if (n > (size_t)INT_MAX || start_length < 1) return 0;
    zlong len = start_length;
    zlong limit = threshold_for(len, load_factor);
    zlong filled = 0;
    head.assign((size_t)len, -1);
    next.assign(n, -1);
    std::vector<int> grown;
    for (size_t j = 0; j < n; ++j) {
        // rehash() on indices: the buckets from the last, each chain from
        // its head, every pair put first in its new bucket.
        while (filled >= limit) {
            if (len > (INT_MAX - 1) / 2) break;
            zlong grown_len = len * 2 + 1;
            if (grown_len > most_buckets) return 0;
            grown.assign((size_t)grown_len, -1);
            limit = threshold_for(grown_len, load_factor);
            for (zlong b = len - 1; b >= 0; --b) {
                for (int x = head[(size_t)b]; x >= 0;) {
                    int after = next[(size_t)x];
                    size_t nb = (size_t)((zulong)hashes[(size_t)x] % (zulong)grown_len);
                    next[(size_t)x] = grown[nb];
                    grown[nb] = x;
                    x = after;
                }
            }
            head.swap(grown);
            len = grown_len;
        }
        size_t b = (size_t)((zulong)hashes[j] % (zulong)len);
        next[j] = head[b];
        head[b] = (int)j;
        ++filled;
    }
    length_out = len;
    threshold_out = limit;
    return 1;
}

// With no back-reference among the records, every carrier, key and value is
// a distinct new object. The carriers become the table's entries, and the
// chains are laid out by replaying, on indices, the puts and growths that
// put would make in arrival order: the same buckets, the same order.
int Hashtable::take_text_pairs(decoder &d, codable *const *arrived, size_t n, zlong first_id) {
    TRACED("Hashtable::take_text_pairs", own_level);
    if (n > (size_t)(INT_MAX / 4)) return 0;
    for (size_t i = 0; i < n; ++i) {
        const codable *o = arrived[i];
        if (o == nullptr || typeid(*o) != typeid(HashtableEntry)) return 0;
        const HashtableEntry *e = static_cast<const HashtableEntry *>(o);
        if (e->key == nullptr || e->value == nullptr || text_key(e->key) == nullptr) return 0;
    }

    // The keys taken, found again by a digest of their text.
    struct slot {
        uint64_t digest;
        int index;  // into kept; -1: free
    };
    size_t slot_count = 16;
    while (slot_count < 2 * n) slot_count <<= 1;
    const size_t mask = slot_count - 1;
    std::vector<slot> slots(slot_count, slot{0, -1});
    std::vector<HashtableEntry *> kept;
    std::vector<zlong> hashes;
    kept.reserve(n);
    hashes.reserve(n);
    std::vector<unsigned char> refused(n, 0);
    HashtableEntry *last = nullptr;
    for (size_t i = 0; i < n; ++i) {
        HashtableEntry *e = static_cast<HashtableEntry *>(arrived[i]);
        const ustring &k = *static_cast<const ustring *>(e->key);
        const zlong hash = k.hash_code();
        const uint64_t digest = text_digest(k);
        size_t at = (size_t)digest & mask;
        int same = -1;
        for (; slots[at].index >= 0; at = (at + 1) & mask) {
            if (slots[at].digest != digest) continue;
            const ustring &other = *static_cast<const ustring *>(kept[(size_t)slots[at].index]->key);
            if (other.length() == k.length() &&
                std::memcmp(other.data(), k.data(), k.length() * sizeof(zunit)) == 0) {
                same = slots[at].index;
                break;
            }
        }
        if (same >= 0) {
            // Refused as put refuses an equal key; nobody else holds these.
            last = kept[(size_t)same];
            refused[i] = 1;
            continue;
        }
        slots[at] = slot{digest, (int)kept.size()};
        kept.push_back(e);
        hashes.push_back(hash);
        last = e;
    }

    // The chains, as indices into kept. Growth follows the load factor; one
    // that would make many more buckets than pairs is left to the general
    // way.
    const size_t m = kept.size();
    std::vector<int> head;
    std::vector<int> next;
    zlong len = 0;
    zlong limit = 0;
    if (!lay_out_chains(hashes.data(), m, length, loadFactor, 8 * (zlong)m + 2 * length + 64, head, next, len,
                        limit))
        return 0;
    const zlong filled = (zlong)m;

    // Nothing can fail from here on.
    HashtableEntry **buckets = new HashtableEntry *[(size_t)len]();
    for (zlong b = 0; b < len; ++b) {
        HashtableEntry **tail = &buckets[b];
        for (int x = head[(size_t)b]; x >= 0; x = next[(size_t)x]) {
            HashtableEntry *e = kept[(size_t)x];
            e->hash = hashes[(size_t)x];
            e->owns_pair = 0;
            *tail = e;
            tail = &e->next;
        }
        *tail = nullptr;
    }
    delete[] table;
    table = buckets;
    length = len;
    threshold = limit;
    count = filled;
    last_entry = last;

    // The carriers are the table's now, or freed below: a later reference
    // to one is an error, as to any object that its reader took over. They
    // were registered in arrival order among the objects of the record.
    size_t next_carrier = 0;
    const zlong end_id = d.object_count();
    for (zlong id = first_id; id < end_id && next_carrier < n; ++id) {
        if (d.find(id) == arrived[next_carrier]) {
            d.forget_id(id);
            ++next_carrier;
        }
    }
    for (; next_carrier < n; ++next_carrier) d.forget(arrived[next_carrier]);
    for (size_t i = 0; i < n; ++i) {
        if (!refused[i]) continue;
        HashtableEntry *e = static_cast<HashtableEntry *>(arrived[i]);
        codable *k = e->key;
        codable *v = e->value;
        e->key = nullptr;
        e->value = nullptr;
        d.forget(k);
        delete k;
        d.forget(v);
        delete v;
        delete e;
    }
    return 1;
}

void Hashtable::import(importer &) {}

void Hashtable::export_(exporter &) {}

zlong Hashtable::codable_version() const { return 1; }

int Hashtable::for_each(int (*visit)(const codable &key, const codable &value, void *context),
                        void *context) const {
    int calls = 0;
    Keyslist entries(table, (int)length);
    while (entries.hasMoreElements()) {
        const HashtableEntry *e = static_cast<const HashtableEntry *>(entries.nextElement());
        if (e == nullptr) break;
        ++calls;
        if (visit(*e->key, *e->value, context) == 0) break;
    }
    return calls;
}
