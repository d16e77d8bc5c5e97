#include "store/Persistent_Hashtable.h"

#include "fs/file_handle.h"  // before <fcntl.h>, see there
#include "base/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <typeinfo>
#include <unistd.h>

#include "base/big_endian.h"
#include "base/input_channel.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/decode_channel.h"
#include "codable/memory_window.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "config/base_configuration.h"
#include "fs/semaphore.h"
#include "store/cm_catalog_key.h"
#include "text/ustring.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
// Read-ahead of a load: one read per block instead of one per byte.
const int load_block = 1024 * 1024;
const int min_block = 64;
const int max_block = 1024 * 1024;
const zulong max_file_offset = 0xFFFFFFFFu;
// A compaction writes in blocks of this size.
const size_t rewrite_block = 1024 * 1024;
// It holds the live slots in memory up to this size, else reads them one by
// one.
const zulong max_image = 128u * 1024 * 1024;

// Sequential reader of the file from a given offset through a read-ahead
// buffer. It tracks the logical offset itself and positions the handle
// before every block, since a duplicate handle may share the file offset.
// The decode channel reads no further than its records, so after a record
// offset() is exactly where the next one begins.
class slot_reader final : public input_channel, public memory_window {
public:
    slot_reader(file_handle &h, zulong start, int block)
        : h(h), buffer(nullptr), capacity(0), count(0), pos(0), base(start), failed(0) {
        if (block < min_block) block = min_block;
        if (block > max_block) block = max_block;
        buffer = new (std::nothrow) unsigned char[block];
        if (buffer == nullptr) {
            block = min_block;
            buffer = new (std::nothrow) unsigned char[block];
        }
        if (buffer != nullptr) {
            capacity = block;
        } else {
            failed = 1;
        }
        inhibit(1);  // the decode channels above never delete it
    }

    ~slot_reader() override { delete[] buffer; }

    // Up to n bytes into out: fewer only at the end of the file; -1 when a
    // read failed.
    int fetch(unsigned char *out, int n) {
        int done = 0;
        while (done < n) {
            int r = read(out + done, n - done);
            if (r < 1) break;
            done += r;
        }
        return failed ? -1 : done;
    }

    int read() override {
        unsigned char b = 0;
        return read(&b, 1) == 1 ? (int)b : -1;
    }

    int read(unsigned char *out, int n) override {
        if (n < 1 || out == nullptr) return 0;
        if (pos == count && fill() <= 0) return -1;
        int m = count - pos < n ? count - pos : n;
        for (int i = 0; i < m; ++i) out[i] = buffer[pos + i];
        pos += m;
        return m;
    }

    zlong ignore(zlong n) override {
        unsigned char b;
        zlong i = 0;
        while (i < n && read(&b, 1) == 1) ++i;
        return i;
    }

    void close() override {}

    int get_error() override { return failed ? (h.get_error() ? h.get_error() : 4) : 0; }

    // The buffered bytes not yet delivered.
    const unsigned char *window(int &available) override {
        available = count - pos;
        return available > 0 ? buffer + pos : nullptr;
    }
    void take(int n) override { pos += n; }

    zulong offset() const { return base + (zulong)pos; }
    int has_failed() const { return failed; }

private:
    // 1 with bytes in the buffer, 0 at the end of the file, -1 on failure.
    int fill() {
        if (failed) return -1;
        base += (zulong)count;
        count = 0;
        pos = 0;
        if (!h.move_from_start(base) || !h.read((char *)buffer, (zulong)capacity)) {
            failed = 1;
            return -1;
        }
        count = h.get_bytes_read();
        return count > 0 ? 1 : 0;
    }

    file_handle &h;
    unsigned char *buffer;
    int capacity;
    int count;  // valid bytes in the buffer
    int pos;    // next byte to deliver
    zulong base;  // file offset of buffer[0]
    int failed;
};

// 1 with key and value set (both the caller's); 0 when either record does
// not decode, is the null record or is the other one: nothing is left to
// the caller.
int decode_records(slot_reader &in, decoder &d, codable *&key, codable *&value) {
    key = nullptr;
    value = nullptr;
    // Each slot stands alone: no reference back into another one.
    d.forget_all();
    d.decode_object(key);
    if (d.get_error() == 0) d.decode_object(value);
    // A value record that refers back to the key would be owned twice.
    if (d.get_error() != 0 || in.has_failed() || key == nullptr || value == nullptr ||
        key == value) {
        // A failed outermost record was freed by the decoder already.
        if (key != value) delete value;
        delete key;
        key = nullptr;
        value = nullptr;
        return 0;
    }
    return 1;
}

const uint64_t fnv_offset = 14695981039346656037ull;
const uint64_t fnv_prime = 1099511628211ull;

uint64_t add_text(uint64_t h, const ustring &s) {
    const zunit *p = s.data();
    for (zulong i = 0; i < s.length(); ++i) {
        h ^= p[i];
        h *= fnv_prime;
    }
    return h;
}

// Equal keys give equal values: the text that a key's equality compares,
// else its hash code.
uint64_t key_text_hash(const codable &key) {
    uint64_t h = fnv_offset;
    const cm_catalog_key *k = typeid(key) == typeid(cm_catalog_key) ? static_cast<const cm_catalog_key *>(&key)
                                                                     : dynamic_cast<const cm_catalog_key *>(&key);
    if (k != nullptr) {
        h = add_text(h, k->get_name());
        h = (h ^ '^') * fnv_prime;
        h = add_text(h, k->get_version());
    } else if (const ustring *t = dynamic_cast<const ustring *>(&key)) {
        h = add_text(h, *t);
    } else {
        h = (h ^ (zulong)key.hash_code()) * fnv_prime;
    }
    // The index's buckets take the low bits: mix the high ones in.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

// Appends the whole slot of key and value with the given commit marker to
// out; size gets the byte count of the two records. 0 when they cannot be
// encoded, out then as it was.
int encode_slot(const codable &key, const codable &value, unsigned marker,
                std::vector<unsigned char> &out, zulong &size) {
    const size_t start = out.size();
    unsigned char h[Persistent_Hashtable::slot_header_size];
    put_be16(h, marker);
    put_be32(h + 2, 0);
    put_be16(h + 6, Persistent_Hashtable::slot_busy);
    int encoded;
    {
        encode_channel channel(out);
        channel.write(h, Persistent_Hashtable::slot_header_size);
        encoder e(&channel);
        e.encode_object(&key);
        e.encode_object(&value);
        e.flush();
        size = (zulong)channel.get_bytes_write() - Persistent_Hashtable::slot_header_size;
        encoded = e.get_error() == 0 && channel.get_error() == 0;
    }
    if (!encoded || out.size() - start != size + Persistent_Hashtable::slot_header_size) {
        out.resize(start);
        return 0;
    }
    put_be32(&out[start + 2], size);
    return 1;
}

// A slot to copy: where it lies in the file and where it goes in the image.
struct slot_visit {
    zulong offset;
    zulong at;
    zulong size;
};

// Sorts by offset (distinct) with a radix sort of 16-bit digits; 0 when the
// room for it cannot be had.
int sort_by_offset(std::vector<slot_visit> &v) {
    zulong most = 0;
    for (const slot_visit &s : v) most = std::max(most, s.offset);
    std::vector<slot_visit> other;
    std::vector<size_t> counts;
    try {
        other.resize(v.size());
        counts.resize(65537);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (int shift = 0; shift < 32 && (shift == 0 || (most >> shift) != 0); shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const slot_visit &s : v) ++counts[((s.offset >> shift) & 0xFFFFu) + 1];
        for (size_t d = 1; d < counts.size(); ++d) counts[d] += counts[d - 1];
        for (const slot_visit &s : v) other[counts[(s.offset >> shift) & 0xFFFFu]++] = s;
        v.swap(other);
    }
    return 1;
}

}  // namespace

void Persistent_Hashtable::ensure_index() const {
    if (!lookup_valid || lookup_count != count || lookup_table != table) {
        size_t n = 64;
        while (n < 2 * (size_t)count + 2) n *= 2;
        lookup.assign(n, lookup_slot{0, nullptr, nullptr});
        lookup_used = 0;
        for (zlong i = 0; i < length; ++i)
            for (HashtableEntry *e = table[i]; e != nullptr; e = e->next)
                index_add(key_text_hash(*e->key), e);
        lookup_valid = 1;
        lookup_count = count;
        lookup_table = table;
    }
}

HashtableEntry *Persistent_Hashtable::find_indexed(const codable &key) const {
    // The key's own hash code is not needed (it may cost a string of its own).
    return find_indexed(key, key_text_hash(key));
}

HashtableEntry *Persistent_Hashtable::find_indexed(const codable &key, uint64_t digest) const {
    ensure_index();
    size_t mask = lookup.size() - 1;
    for (size_t i = (size_t)digest & mask; lookup[i].entry != nullptr; i = (i + 1) & mask) {
        const lookup_slot &s = lookup[i];
        if (s.digest == digest && *s.key == key) return s.entry;
    }
    return nullptr;
}

void Persistent_Hashtable::index_add(uint64_t digest, HashtableEntry *e) const {
    if (2 * (size_t)(lookup_used + 1) > lookup.size()) {
        std::vector<lookup_slot> old(lookup.size() * 2, lookup_slot{0, nullptr, nullptr});
        old.swap(lookup);
        lookup_used = 0;
        for (const lookup_slot &s : old)
            if (s.entry != nullptr) index_add(s.digest, s.entry);
    }
    size_t mask = lookup.size() - 1;
    size_t i = (size_t)digest & mask;
    while (lookup[i].entry != nullptr) i = (i + 1) & mask;
    lookup[i] = lookup_slot{digest, e, e->key};
    ++lookup_used;
}

void Persistent_Hashtable::index_erase(uint64_t digest, const HashtableEntry *e) const {
    if (lookup.empty()) return;
    size_t mask = lookup.size() - 1;
    size_t i = (size_t)digest & mask;
    while (lookup[i].entry != nullptr && lookup[i].entry != e) i = (i + 1) & mask;
    if (lookup[i].entry == nullptr) return;
    // Moves back the later slots of the probe run that the hole would cut off.
    for (size_t j = (i + 1) & mask; lookup[j].entry != nullptr; j = (j + 1) & mask) {
        size_t home = (size_t)lookup[j].digest & mask;
        // j's slot stays when its home lies cyclically in (i, j].
        int stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        lookup[i] = lookup[j];
        i = j;
    }
    lookup[i] = lookup_slot{0, nullptr, nullptr};
    --lookup_used;
}

HashtableEntry *Persistent_Hashtable::insert_entry(codable *key, codable *value) {
    return insert_entry(key, value, key_text_hash(*key));
}

HashtableEntry *Persistent_Hashtable::insert_entry(codable *key, codable *value, uint64_t digest) {
    // Hashtable::put without its walk of the chain for an equal key, which
    // the index answered already: the same bucket, at the head of its chain.
    ensure_index();
    HashtableEntry *e = insert_new(key->hash_code(), key, value);
    index_add(digest, e);
    lookup_count = count;
    lookup_table = table;
    return e;
}

void Persistent_Hashtable::remove_entry(HashtableEntry *e) {
    index_erase(key_text_hash(*e->key), e);
    HashtableEntry **link = &table[bucket_of(e->hash)];
    while (*link != nullptr && *link != e) link = &(*link)->next;
    if (*link == e) *link = e->next;
    --count;
    if (last_entry == e) last_entry = nullptr;
    lookup_count = count;
    delete e->value;
    delete e->key;
    delete e;
}

int Persistent_Hashtable::contains(codable *key) {
    if (key == nullptr) return 0;
    HashtableEntry *e = find_indexed(*key);
    if (e == nullptr) return 0;
    last_entry = e;
    return 1;
}

codable *Persistent_Hashtable::get(const codable &key) const {
    HashtableEntry *e = find_indexed(key);
    return e != nullptr ? e->value : nullptr;
}

codable *Persistent_Hashtable::get(codable *key) {
    if (key == nullptr) return nullptr;
    HashtableEntry *e = find_indexed(*key);
    return e != nullptr ? e->value->clone() : nullptr;
}

void Persistent_Hashtable::set_defaults() {
    header_offset = 0;
    commit_offset = 0;
    error = err_none;
    file_state = state_normal;
    copy_offset = 0;
    free_size = 0;
    lock = nullptr;
    max_free_size = default_max_free_size;
    torn_tail = 0;
    lookup_used = 0;
    lookup_valid = 0;
    lookup_count = 0;
    lookup_table = nullptr;
}

void Persistent_Hashtable::take_error(short code) {
    // A failure always leaves a code, even one that the handle did not give.
    error = (hash_file_error)(code != 0 ? (int)code : (int)file_handle::err_writing);
}

Persistent_Hashtable::Persistent_Hashtable(zq_pathname path, int lock_flag) : Hashtable() {
    TRACED("Persistent_Hashtable::Persistent_Hashtable", own_level);
    set_defaults();
    file_name = path;
    int read_only = 0;
    if (lock_flag) {
        TLOG(4, "locked catalog");
        lock = new (std::nothrow) semaphore(path.to_string(), 0, base_configuration().get_work_directory());
        int waited = lock != nullptr ? lock->wait2(-1) : 2;
        if (waited != 0) {
            // Another process may be changing the file: look, never touch.
            TLOG(2, "the lock of '%s' was not taken (%d): the table is read only",
                 path.mbcs_str() ? path.mbcs_str() : "", waited);
            delete lock;
            lock = nullptr;
            read_only = 1;
        }
    } else {
        TLOG(4, "catalog not locked");
    }

    zlong length = -1;
    if (handle.open(path)) length = handle.filelength();
    if (length < 0) {
        TLOG(2, "cannot open '%s'", path.mbcs_str() ? path.mbcs_str() : "");
        error = err_cannot_open;
        return;
    }
    // A first header write cut short leaves fewer bytes than a header, and
    // no slot behind them: such a file is made afresh, not refused for good.
    int fresh = length < header_size;
    if (fresh) {
        if (length > 0)
            TLOG(4, "the table file is shorter than its header (%d bytes): %s", (int)length,
                 read_only ? "read as empty" : "created afresh");
        // A fresh header is on the disk before any slot behind it: slots
        // under a lost header would not open.
        if (!read_only && write_file_header(state_normal, 0)) sync_data();
    } else if (!handle.move_from_start(0)) {
        take_error(handle.get_error());
    } else {
        check_file_header();
    }
    if (error != err_none) return;
    commit_offset = header_offset + header_size;
    if (fresh) {
        if (read_only) error = err_not_locked;
        return;
    }

    // A header that names a copy region which cannot be there leaves the
    // file as it is: resuming from it would throw slots away.
    if (file_state != state_normal && !copy_region_plausible((zulong)length)) {
        TLOG(4, "error reading header, the file is corrupted");
        error = err_corrupted;
        return;
    }
    if (file_state == state_second_phase && copy_offset >= (zulong)length) {
        // The compaction cut the copy region off but its final header is
        // missing: the compacted slots are complete, load them as they are.
        // They were synced before the cut, so they reach the end exactly.
        TLOG(4, "compaction was finished but for its header");
        file_state = state_normal;
        load_table();
        if (error == err_none && commit_offset != (zulong)length) {
            TLOG(4, "error reading header, the file is corrupted");
            error = err_corrupted;
        }
        if (error == err_none && !read_only) {
            sync_data();
            write_file_header(state_normal, 0);
        }
    } else if (file_state == state_normal) {
        load_table();
        torn_tail = commit_offset < (zulong)length;
    } else if (file_state == state_first_phase) {
        load_table();
        // The slots before the copy region are committed and end exactly
        // where it begins.
        if (error == err_none && commit_offset != copy_offset) {
            TLOG(4, "error reading header, the file is corrupted");
            error = err_corrupted;
        }
        if (!read_only) defragment(state_first_phase, copy_offset);
    } else if (read_only) {
        // Second phase under way elsewhere: the copy region is complete.
        commit_offset = copy_offset + header_size;
        file_state = state_normal;
        load_table();
    } else {
        defragment(state_second_phase, copy_offset);
    }
    if (read_only && error == err_none) error = err_not_locked;
}

Persistent_Hashtable::Persistent_Hashtable(const file_handle &h, zulong offset)
    : Hashtable(), handle(h) {
    TRACED("Persistent_Hashtable::Persistent_Hashtable", own_level);
    set_defaults();
    error = (hash_file_error)handle.get_error();
    if (error == err_none) {
        if (handle.move_from_start(offset)) {
            header_offset = offset;
        } else {
            take_error(handle.get_error());
        }
    }
    write_file_header(state_normal, 0);
    commit_offset = header_offset + header_size;
    if (error == err_none) load_table();
}

Persistent_Hashtable::Persistent_Hashtable() : Hashtable() {
    TRACED("Persistent_Hashtable::Persistent_Hashtable", own_level);
    set_defaults();
}

Persistent_Hashtable::~Persistent_Hashtable() {
    TRACED("Persistent_Hashtable::~Persistent_Hashtable", own_level);
    delete lock;
    lock = nullptr;
    handle.close();
    free_entries();
}

int Persistent_Hashtable::check_file_header() {
    TRACED("Persistent_Hashtable::check_file_header", own_level);
    unsigned char h[header_size];
    if (!handle.read((char *)h, header_size)) {
        take_error(handle.get_error());
        TRETURN(0);
    }
    int ok = handle.get_bytes_read() == header_size && h[0] == 'P' && h[1] == 'H' && h[2] == 'T';
    unsigned state = ok ? get_be16(h + 3) : 0;
    zulong offset = ok ? get_be32(h + 5) : 0;
    if (ok) ok = state == state_normal || state == state_first_phase || state == state_second_phase;
    // A compaction's copy region lies behind this table's own header and
    // behind slots of its own: a compaction starts only when dead slots
    // lie there.
    if (ok && state != state_normal) ok = offset > header_offset + header_size;
    if (!ok) {
        TLOG(4, "error reading header, the file is corrupted");
        error = err_corrupted;
        TRETURN(0);
    }
    copy_offset = offset;
    file_state = (unsigned short)state;
    TRETURN(1);
}

int Persistent_Hashtable::copy_region_plausible(zulong length) {
    // The first phase copies to the end of the file, and it writes the
    // copy's own header at the offset before anything else: its region
    // begins with that header, or with as much of it as reached the end of
    // the file before a crash. A second-phase region at or past the end was
    // cut off already; one before the end begins with the whole header.
    const unsigned char copy_header[header_size] = {'P', 'H', 'T', 0xAA, 0xAA, 0, 0, 0, 0};
    zulong n = header_size;
    if (file_state == state_first_phase) {
        if (copy_offset > length) return 0;
        if (length - copy_offset < n) n = length - copy_offset;
    } else {
        if (copy_offset >= length) return 1;
        if (length - copy_offset < n) return 0;
    }
    if (n == 0) return 1;
    unsigned char h[header_size];
    if (!handle.move_from_start(copy_offset) || !handle.read((char *)h, n) || (zulong)handle.get_bytes_read() != n) {
        take_error(handle.get_error());
        return 0;
    }
    return std::memcmp(h, copy_header, (size_t)n) == 0;
}

int Persistent_Hashtable::write_file_header(unsigned short state, zulong offset) {
    return write_header_at(header_offset, state, offset);
}

int Persistent_Hashtable::write_header_at(zulong at, unsigned short state, zulong offset) {
    TRACED("Persistent_Hashtable::write_file_header", own_level);
    if (error != err_none) {
        TRETURN(0);
    }
    unsigned char h[header_size] = {'P', 'H', 'T'};
    put_be16(h + 3, state);
    put_be32(h + 5, offset);
    if (!handle.move_from_start(at) || !handle.write((const char *)h, header_size)) {
        take_error(handle.get_error());
        TRETURN(0);
    }
    TRETURN(1);
}

int Persistent_Hashtable::load_table() {
    TRACED("Persistent_Hashtable::load_table", own_level);
    if (error != err_none) {
        TRETURN(0);
    }
    int stopping = file_state == state_first_phase;
    zulong stop = copy_offset;
    slot_reader in(handle, commit_offset, load_block);
    // One channel stack for all the slots. A record ends with its end mark
    // read, so nothing stays pushed back in the channel between slots.
    decode_channel channel(&in, nullptr);
    decoder d(&channel);
    int result = 1;
    for (;;) {
        zulong start = in.offset();
        unsigned char h[slot_header_size];
        int n = in.fetch(h, 2);
        if (n < 0) {
            take_error((short)in.get_error());
            result = 0;
            break;
        }
        if (n < 2 || get_be16(h) == marker_writing || (stopping && start == stop)) {
            TLOG(4, "end of file reached");
            break;
        }
        if (stopping && start > stop) {
            // The copy region does not begin on a slot boundary.
            TLOG(4, "hash file is corrupted");
            error = err_corrupted;
            result = 0;
            break;
        }
        n = in.fetch(h + 2, slot_header_size - 2);
        if (n < 0) {
            take_error((short)in.get_error());
            result = 0;
            break;
        }
        unsigned status = n == slot_header_size - 2 ? get_be16(h + 6) : 0;
        if (status != slot_busy && status != slot_empty) {
            TLOG(4, "hash file is corrupted");
            error = err_corrupted;
            result = 0;
            break;
        }
        codable *key = nullptr;
        codable *value = nullptr;
        if (!decode_records(in, d, key, value)) {
            if (in.has_failed()) {
                take_error((short)in.get_error());
            } else {
                TLOG(4, "hash file is corrupted");
                error = err_corrupted;
            }
            result = 0;
            break;
        }
        zulong size = in.offset() - start - slot_header_size;
        if (status == slot_empty) {
            TLOG(4, "slot empty");
            if (HashtableEntry *old = find_indexed(*key)) remove_entry(old);
            free_size += size;
            delete key;
            delete value;
        } else {
            TLOG(4, "slot busy");
            uint64_t digest = key_text_hash(*key);
            HashtableEntry *e = find_indexed(*key, digest);
            if (e == nullptr) {
                e = insert_entry(key, value, digest);
            } else {
                last_entry = e;
                free_size += (zulong)e->slot_size;
                delete e->value;
                e->value = value;
                delete key;
            }
            e->slot_offset = (zlong)start;
            e->slot_size = (zlong)size;
        }
        commit_offset = in.offset();
    }
    if (error == err_none && !handle.move_from_start(commit_offset)) take_error(handle.get_error());
    TRETURN(result);
}

int Persistent_Hashtable::write_slot(const codable &key, const codable &value, zulong &size) {
    TRACED("Persistent_Hashtable::write_slot", own_level);
    if (error != err_none) {
        TRETURN(0);
    }
    // The slot is made whole in memory and written at once, marked as being
    // written until commit() marks it committed.
    slot_bytes.clear();
    if (!encode_slot(key, value, marker_writing, slot_bytes, size)) {
        // Nothing reached the file: the table stays as it was.
        TLOG(2, "the slot cannot be encoded");
        TRETURN(0);
    }
    if ((uint64_t)commit_offset + slot_header_size + size > max_file_offset) {
        TLOG(2, "the table file cannot grow beyond 4 GiB");
        TRETURN(0);
    }
    if (!write_at(commit_offset, slot_bytes.data(), (zulong)slot_bytes.size())) {
        TLOG(4, "Error writing header");
        TRETURN(0);
    }
    TRETURN(1);
}

// One positioned write per piece: a slot costs its bytes, a sync and then
// its commit marker, in that order.
int Persistent_Hashtable::write_at(zulong offset, const unsigned char *bytes, zulong n) {
    if (handle.get_error() != 0) {
        take_error(handle.get_error());
        return 0;
    }
    zulong done = 0;
    while (done < n) {
        ssize_t w = sys::pwrite(handle.get_handle(), bytes + done, (size_t)(n - done), (off_t)(offset + done));
        if (w <= 0) {
            TRACED("Persistent_Hashtable::write_at", own_level);
            TLOG(2, "cannot write the table file at %u, errno=%d", (unsigned)(offset + done), w < 0 ? errno : 0);
            error = file_handle::err_writing;
            return 0;
        }
        done += (zulong)w;
    }
    return 1;
}

int Persistent_Hashtable::commit(zulong slot_end) {
    TRACED("Persistent_Hashtable::commit", own_level);
    if (error != err_none) {
        TRETURN(0);
    }
    // The slot's bytes reach the disk before its marker can: written
    // unsynced, the two may land in either order, and a marker that
    // landed first would show a torn slot as committed after a power cut.
    if (!sync_data()) {
        TRETURN(0);
    }
    unsigned char m[2];
    put_be16(m, marker_committed);
    if (!write_at(commit_offset, m, 2)) {
        TRETURN(0);
    }
    // The slot counts from here on. Every read and write positions the
    // file first, so the offset is not moved back.
    commit_offset = slot_end;
    TRETURN(1);
}

int Persistent_Hashtable::sync_data() {
    if (error != err_none) return 0;
    if (sys::fdatasync(handle.get_handle()) == -1) {
        TRACED("Persistent_Hashtable::sync_data", own_level);
        TLOG(2, "cannot sync the table file, errno=%d", errno);
        error = file_handle::err_writing;
        return 0;
    }
    return 1;
}

int Persistent_Hashtable::cut_file(zulong offset) {
    TRACED("Persistent_Hashtable::cut_file", own_level);
    if (!sync_data()) return 0;
    if (!handle.chsize(offset)) {
        take_error(handle.get_error());
        TRETURN(0);
    }
    torn_tail = 0;
    TRETURN(1);
}

int Persistent_Hashtable::append_slot(const codable &key, const codable &value, zulong &size) {
    if (error != err_none) return 0;
    // Bytes of a slot that a crash left half written must not survive
    // behind a shorter slot written over them.
    if (torn_tail && !cut_file(commit_offset)) return 0;
    if (!write_slot(key, value, size)) return 0;
    return commit(commit_offset + slot_header_size + size);
}

int Persistent_Hashtable::put(codable *key, codable *value) {
    TRACED("Persistent_Hashtable::put", own_level);
    if (error != err_none || key == nullptr || value == nullptr) {
        if (error == err_none) TLOG(2, "null key or value refused");
        TRETURN(0);
    }
    if (contains(key)) {
        TLOG(4, "Error: the key is already present");
        TRETURN(0);
    }
    zulong start = commit_offset;
    zulong size = 0;
    if (!append_slot(*key, *value, size)) {
        TRETURN(0);
    }
    insert_entry(key, value);
    last_entry->slot_offset = (zlong)start;
    last_entry->slot_size = (zlong)size;
    TRETURN(1);
}

int Persistent_Hashtable::update(codable *key, codable *value) {
    TRACED("Persistent_Hashtable::update", own_level);
    if (error != err_none || key == nullptr || value == nullptr) {
        if (error == err_none) TLOG(2, "null key or value refused");
        if (key != value) delete value;
        delete key;
        TRETURN(0);
    }
    if (!contains(key)) {
        int r = put(key, value);
        if (!r) {
            if (key != value) delete value;
            delete key;
        }
        TRETURN(r);
    }
    HashtableEntry *e = last_entry;
    codable *written = key;
    if (key == e->key || key == value) written = nullptr;  // the entry's own, or the value itself
    int r = replace_value(e, *key, value);
    delete written;
    TRETURN(r);
}

int Persistent_Hashtable::replace_value(HashtableEntry *e, const codable &key, codable *value) {
    zulong start = commit_offset;
    zulong size = 0;
    if (!append_slot(key, *value, size)) {
        // The entry keeps its committed value.
        if (value != e->value) delete value;
        return 0;
    }
    free_size += (zulong)e->slot_size;
    e->slot_offset = (zlong)start;
    e->slot_size = (zlong)size;
    if (value != e->value) {
        delete e->value;
        e->value = value;
    }
    check_free_size();
    return 1;
}

int Persistent_Hashtable::update(const codable &key, const codable &value) {
    TRACED("Persistent_Hashtable::update", own_level);
    // A stored key is used as it is: only the new value is copied.
    HashtableEntry *e = error == err_none ? find_indexed(key) : nullptr;
    if (e == nullptr) {
        int r = update(key.clone(), value.clone());
        TRETURN(r);
    }
    codable *copy = value.clone();
    if (copy == nullptr) {
        TRETURN(0);
    }
    int r = replace_value(e, *e->key, copy);
    TRETURN(r);
}

int Persistent_Hashtable::remove(codable *key) {
    TRACED("Persistent_Hashtable::remove", own_level);
    if (error != err_none || key == nullptr) {
        if (error == err_none) TLOG(2, "null key refused");
        TRETURN(0);
    }
    if (!contains(key)) {
        TRETURN(1);
    }
    HashtableEntry *e = last_entry;
    unsigned char s[2];
    put_be16(s, slot_empty);
    if (!handle.move_from_start((zulong)e->slot_offset + 6) || !handle.write((const char *)s, 2)) {
        take_error(handle.get_error());
        TRETURN(0);
    }
    free_size += (zulong)e->slot_size;
    remove_entry(e);
    check_free_size();
    TRETURN(1);
}

void Persistent_Hashtable::check_free_size() {
    if (free_size <= max_free_size) return;
    // A compaction rewrites the live slots: waiting until the dead bytes
    // outweigh them too keeps its cost constant per change, amortised.
    zulong used = commit_offset - (header_offset + header_size);
    zulong live = used > free_size ? used - free_size : 0;
    if (free_size <= live) return;
    TRACED("Persistent_Hashtable::check_free_size", own_level);
    TLOG(4, "%u dead bytes: compacting", (unsigned)free_size);
    defragment(state_first_phase, commit_offset);
    free_size = 0;
}

int Persistent_Hashtable::close() {
    TRACED("Persistent_Hashtable::close", own_level);
    if (error != err_none) {
        TRETURN(0);
    }
    int r = handle.close();
    TRETURN(r);
}

int Persistent_Hashtable::read_records(zulong offset, zulong size_hint, codable *&key,
                                       codable *&value) {
    int block = size_hint > (zulong)max_block ? max_block : (int)size_hint;
    slot_reader in(handle, offset, block);
    decode_channel channel(&in, nullptr);
    decoder d(&channel);
    if (decode_records(in, d, key, value)) return 1;
    if (in.has_failed()) {
        take_error((short)in.get_error());
    } else {
        TRACED("Persistent_Hashtable::read_records", own_level);
        TLOG(4, "hash file is corrupted");
        error = err_corrupted;
    }
    return 0;
}

Persistent_Hashtable &Persistent_Hashtable::operator=(Persistent_Hashtable &other) {
    TRACED("Persistent_Hashtable::operator=", own_level);
    if (error != err_none || this == &other) return *this;
    clear();
    drop_index();
    init(default_capacity, default_load_factor);
    if (handle.get_handle() == -1) {
        header_offset = other.get_commit_offset();
        handle = other.handle;
        if (handle.get_error() != 0) take_error(handle.get_error());
        write_file_header(state_normal, 0);
        commit_offset = header_offset + header_size;
    } else if (handle.move_from_start(header_offset + header_size)) {
        commit_offset = header_offset + header_size;
    } else {
        error = err_positioning;
    }
    // The slots are those that put() would leave, committed, but written in
    // blocks: a rewrite needs no commit per slot, since the file's header
    // (the compaction's phase) says which region counts after a crash.
    if (error == err_none && torn_tail) cut_file(commit_offset);
    std::vector<unsigned char> block;
    const size_t block_size = 1024 * 1024;
    auto flush = [&]() {
        if (block.empty() || error != err_none) return;
        if (!handle.move_from_start(commit_offset) ||
            !handle.write((const char *)block.data(), (zulong)block.size())) {
            take_error(handle.get_error());
        } else {
            commit_offset += (zulong)block.size();
        }
        block.clear();
    };
    Keyslist entries(other.get_table(), other.get_length());
    while (error == err_none) {
        HashtableEntry *e = static_cast<HashtableEntry *>(entries.nextElement());
        if (e == nullptr) break;
        codable *key = nullptr;
        codable *value = nullptr;
        if (!read_records((zulong)e->slot_offset + slot_header_size, (zulong)e->slot_size, key,
                          value))
            break;
        zulong size = 0;
        zulong start = commit_offset + (zulong)block.size();
        if (find_indexed(*key) != nullptr || !encode_slot(*key, *value, marker_committed, block, size) ||
            (uint64_t)start + slot_header_size + size > max_file_offset) {
            delete key;
            delete value;
            error = err_corrupted;  // two slots of one key, or a slot that cannot be written
            break;
        }
        HashtableEntry *added = insert_entry(key, value);
        added->slot_offset = (zlong)start;
        added->slot_size = (zlong)size;
        if (block.size() >= block_size) flush();
    }
    flush();
    return *this;
}

std::vector<Persistent_Hashtable::live_slot> Persistent_Hashtable::live_slots_in_order() const {
    // Keyslist's order: the buckets from the last, each chain from its head.
    // The keys' hash codes take few distinct values, so the entries lie in
    // a few hundred long chains, each a walk of dependent loads: several
    // chains are walked side by side, so that their misses overlap, and
    // then joined in bucket order.
    const int lanes = 16;
    std::vector<live_slot> order;
    order.reserve((size_t)count);
    std::vector<live_slot> lane[lanes];
    HashtableEntry *at[lanes];
    zlong b = length - 1;
    while (b >= 0) {
        int used = 0;
        for (; b >= 0 && used < lanes; --b)
            if (table[b] != nullptr) at[used++] = table[b];
        for (int busy = used; busy > 0;) {
            busy = 0;
            for (int i = 0; i < used; ++i) {
                HashtableEntry *e = at[i];
                if (e == nullptr) continue;
                lane[i].push_back(live_slot{e, e->hash, (zulong)e->slot_offset, (zulong)e->slot_size});
                at[i] = e->next;
                busy += at[i] != nullptr;
            }
        }
        for (int i = 0; i < used; ++i) {
            order.insert(order.end(), lane[i].begin(), lane[i].end());
            lane[i].clear();
        }
    }
    return order;
}

void Persistent_Hashtable::lay_out(const std::vector<live_slot> &order, chain_layout &chains) {
    // A table loaded from the file starts with the default buckets.
    std::vector<zlong> hashes;
    hashes.reserve(order.size());
    for (const live_slot &s : order) hashes.push_back(s.hash);
    lay_out_chains(hashes.data(), hashes.size(), default_capacity, default_load_factor, INT32_MAX, chains.head,
                   chains.next, chains.length, chains.threshold);
}

std::vector<Persistent_Hashtable::live_slot> Persistent_Hashtable::in_bucket_order(
    const std::vector<live_slot> &order, const chain_layout &chains) {
    std::vector<live_slot> walk;
    walk.reserve(order.size());
    for (zlong b = chains.length - 1; b >= 0; --b)
        for (int x = chains.head[(size_t)b]; x >= 0; x = chains.next[(size_t)x]) walk.push_back(order[(size_t)x]);
    return walk;
}

void Persistent_Hashtable::take_chains(const std::vector<live_slot> &order, const chain_layout &chains) {
    const int index_kept = lookup_valid && lookup_count == count && lookup_table == table;
    HashtableEntry **buckets = new HashtableEntry *[(size_t)chains.length]();
    for (zlong b = 0; b < chains.length; ++b) {
        HashtableEntry **tail = &buckets[b];
        for (int x = chains.head[(size_t)b]; x >= 0; x = chains.next[(size_t)x]) {
            const live_slot &s = order[(size_t)x];
            s.entry->slot_offset = (zlong)s.offset;
            *tail = s.entry;
            tail = &s.entry->next;
        }
        *tail = nullptr;
    }
    delete[] table;
    table = buckets;
    length = chains.length;
    threshold = chains.threshold;
    loadFactor = default_load_factor;
    initial_capacity = default_capacity;
    count = (zlong)order.size();
    last_entry = nullptr;
    // The index holds the same entries under the same keys.
    if (index_kept) {
        lookup_table = table;
        lookup_count = count;
    } else {
        drop_index();
    }
}

int64_t Persistent_Hashtable::read_upto(zulong offset, unsigned char *bytes, zulong n) {
    zulong done = 0;
    while (done < n) {
        ssize_t r = sys::pread(handle.get_handle(), bytes + done, (size_t)(n - done), (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            TRACED("Persistent_Hashtable::read_upto", own_level);
            TLOG(2, "cannot read the table file at %u, errno=%d", (unsigned)(offset + done), errno);
            error = file_handle::err_reading;
            return -1;
        }
        if (r == 0) break;
        done += (zulong)r;
    }
    return (int64_t)done;
}

int Persistent_Hashtable::read_at(zulong offset, unsigned char *bytes, zulong n) {
    int64_t got = read_upto(offset, bytes, n);
    if (got < 0) return 0;
    if ((uint64_t)got != n) {
        // The file is shorter than its slots say.
        error = err_corrupted;
        return 0;
    }
    return 1;
}

int Persistent_Hashtable::slot_intact(const unsigned char *h, zulong size) {
    if (get_be16(h) == marker_committed && get_be32(h + 2) == size && get_be16(h + 6) == slot_busy) return 1;
    TRACED("Persistent_Hashtable::slot_intact", own_level);
    TLOG(4, "hash file is corrupted");
    error = err_corrupted;
    return 0;
}

int Persistent_Hashtable::gather_slots(const std::vector<live_slot> &order, std::unique_ptr<unsigned char[]> &image,
                                       zulong &size) {
    TRACED("Persistent_Hashtable::gather_slots", own_level);
    image.reset();
    size = 0;
    // Each slot's place in the file and in the image, to visit the slots in
    // the order of the file.
    std::vector<slot_visit> by_offset;
    std::vector<unsigned char> chunk;
    uint64_t total = 0;
    try {
        by_offset.reserve(order.size());
        for (const live_slot &s : order) {
            by_offset.push_back(slot_visit{s.offset, (zulong)total, s.size});
            total += slot_header_size + (uint64_t)s.size;
            if (total > max_image) TRETURN(0);
        }
        chunk.resize(rewrite_block);
    } catch (const std::bad_alloc &) {
        TRETURN(0);
    }
    image.reset(new (std::nothrow) unsigned char[total > 0 ? (size_t)total : 1]);
    if (image == nullptr) TRETURN(0);
    if (!sort_by_offset(by_offset)) {
        image.reset();
        TRETURN(0);
    }
    // A block of the file at a time, from the next slot needed: the dead
    // slots between live ones are mostly read along with them.
    zulong chunk_start = 0;
    zulong chunk_length = 0;
    for (const slot_visit &v : by_offset) {
        zulong offset = v.offset;
        zulong n = slot_header_size + v.size;
        unsigned char *to = &image[v.at];
        const unsigned char *from = to;
        if (n > (zulong)chunk.size()) {
            if (!read_at(offset, to, n)) TRETURN(0);
        } else {
            if (offset < chunk_start || offset - chunk_start + n > chunk_length) {
                int64_t got = read_upto(offset, chunk.data(), (zulong)chunk.size());
                if (got < 0) TRETURN(0);
                chunk_start = offset;
                chunk_length = (zulong)got;
                if (chunk_length < n) {
                    error = err_corrupted;
                    TRETURN(0);
                }
            }
            from = &chunk[offset - chunk_start];
        }
        // Checked where it was read: the image is written only once.
        if (!slot_intact(from, v.size)) {
            image.reset();
            TRETURN(0);
        }
        if (from != to) std::memcpy(to, from, n);
    }
    size = (zulong)total;
    TRETURN(1);
}

int Persistent_Hashtable::copy_slots(std::vector<live_slot> &order, zulong start, zulong &end,
                                     const unsigned char *image, zulong image_size, zulong image_base) {
    TRACED("Persistent_Hashtable::copy_slots", own_level);
    // A slot is copied as it lies: its records are the ones committed, and
    // its header is that of a committed busy slot of its size already.
    std::vector<unsigned char> block;
    block.reserve(rewrite_block + 4096);
    zulong at = start;  // where block goes
    auto flush = [&]() {
        if (block.empty()) return 1;
        if (!write_at(at, block.data(), (zulong)block.size())) return 0;
        at += (zulong)block.size();
        block.clear();
        return 1;
    };
    for (live_slot &s : order) {
        zulong n = slot_header_size + s.size;
        zulong pos = at + (zulong)block.size();
        if ((uint64_t)pos + n > max_file_offset) {
            error = err_corrupted;  // a slot that cannot be written
            TRETURN(0);
        }
        size_t old = block.size();
        zulong offset = s.offset;
        if (image != nullptr && offset >= image_base && offset - image_base <= image_size &&
            n <= image_size - (offset - image_base)) {
            const unsigned char *from = image + (offset - image_base);
            block.insert(block.end(), from, from + n);
        } else {
            block.resize(old + n);
            if (!read_at(offset, &block[old], n)) TRETURN(0);
        }
        if (!slot_intact(&block[old], s.size)) TRETURN(0);
        s.offset = pos;
        if (block.size() >= rewrite_block && !flush()) TRETURN(0);
    }
    if (!flush()) TRETURN(0);
    end = at;
    TRETURN(1);
}

void Persistent_Hashtable::free_entries() {
    // The entries of a loaded table lie in memory in the order of their
    // slots: freeing them backwards lets the allocator merge each block with
    // its neighbours at once, where the bucket order would scatter the frees
    // over the whole heap.
    std::vector<HashtableEntry *> all;
    all.reserve((size_t)count);
    for (zlong i = 0; i < length; ++i) {
        for (HashtableEntry *e = table[i]; e != nullptr; e = e->next) all.push_back(e);
        table[i] = nullptr;
    }
    std::sort(all.begin(), all.end(), std::greater<HashtableEntry *>());
    for (HashtableEntry *e : all) {
        codable *key = e->key;
        codable *value = e->value;
        delete e;
        if (value != key) delete value;
        delete key;
    }
    count = 0;
    last_entry = nullptr;
    drop_index();
}

int Persistent_Hashtable::defragment(unsigned short phase, zulong offset) {
    TRACED("Persistent_Hashtable::defragment", own_level);
    if (error != err_none) {
        TRETURN(0);
    }
    // The live slots in memory, when they fit: gathered once from the file
    // for the copy region, they are the source of the second phase too
    // (resumed after a crash, that phase reads them from the file).
    std::unique_ptr<unsigned char[]> image;
    zulong image_size = 0;
    // Once the copy region is written: its slots in the order written and
    // the table that loading it builds, which the entries are linked into
    // unless the second phase gets as far as its own table.
    std::vector<live_slot> copied;
    chain_layout copy_chains;
    int copy_pending = 0;
    if (phase == state_first_phase) {
        TLOG(4, "defragment first phase");
        // The copy region begins where the committed slots end; whatever
        // lies there (a torn slot, an earlier copy cut short) goes first.
        offset = commit_offset;
        if ((zulong)handle.filelength() > offset) cut_file(offset);
        torn_tail = 0;
        sync_data();
        write_file_header(state_first_phase, offset);
        // The header is on the disk before the copy region: a copy behind a
        // header still normal would read as slots that do not decode.
        sync_data();
        // The copy region: a table header of its own, then the live slots
        // in bucket order.
        write_header_at(offset, state_normal, 0);
        // So is the copy's own header before any slot behind it: a first
        // phase is told by that header, and the slots may still be lost.
        sync_data();
        if (error == err_none) copied = live_slots_in_order();
        zulong end = 0;
        if (error == err_none && gather_slots(copied, image, image_size)) {
            // The region is the image: written as it is, and the source of
            // the second phase.
            zulong start = offset + header_size;
            int written = (uint64_t)start + image_size <= max_file_offset;
            if (!written) error = err_corrupted;  // a slot that cannot be written
            for (zulong done = 0; written && done < image_size; done += (zulong)rewrite_block) {
                zulong n = std::min((zulong)rewrite_block, image_size - done);
                written = write_at(start + done, image.get() + done, n);
            }
            if (written) {
                zulong at = start;
                for (live_slot &s : copied) {
                    s.offset = at;
                    at += slot_header_size + s.size;
                }
                copy_pending = 1;
            }
        } else if (error == err_none && copy_slots(copied, offset + header_size, end, nullptr, 0, 0)) {
            copy_pending = 1;
        }
        if (copy_pending) lay_out(copied, copy_chains);
        if (!copy_pending && error == err_none) error = file_handle::err_writing;
        if (error == err_none) {
            // The copy region must be on the disk before the header points to it.
            sync_data();
            write_file_header(state_second_phase, offset);
            phase = state_second_phase;
        }
    } else if (phase == state_second_phase && error == err_none) {
        // Resumed after a crash: the table is the copy region's.
        commit_offset = offset + header_size;
        load_table();
    }
    if (phase == state_second_phase && error == err_none) {
        TLOG(4, "defragment second phase");
        // The copies go back behind the table's header, in the bucket
        // order of the table they make up; the table is then held as one
        // loaded from the compacted file.
        std::vector<live_slot> order = copy_pending ? in_bucket_order(copied, copy_chains) : live_slots_in_order();
        zulong end = 0;
        if (copy_slots(order, header_offset + header_size, end, image.get(), image_size,
                       offset + header_size)) {
            commit_offset = end;
            chain_layout chains;
            lay_out(order, chains);
            take_chains(order, chains);
            copy_pending = 0;
        } else if (error == err_none) {
            error = file_handle::err_writing;
        }
        // The normal header is on the disk before the next slot is written
        // behind the cut: an uncommitted slot there would not end where a
        // header of the second phase says the compacted slots end.
        if (error == err_none && cut_file(commit_offset) && sync_data() &&
            write_file_header(state_normal, 0))
            sync_data();
        if (error == err_none) {
            file_state = state_normal;
            free_size = 0;
        }
    }
    if (copy_pending) take_chains(copied, copy_chains);
    int r = error == err_none;
    TRETURN(r);
}
