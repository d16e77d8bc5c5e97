// A Hashtable of codable keys and values whose every change is also
// appended, and committed, as a slot of its own file, so that the table
// survives the process (the package catalogue and every step journal are
// one). Lookups use the in-memory table only.
//
// File, all numbers big-endian: a 9-byte header ("PHT", a 16-bit state,
// the 32-bit offset of a compaction's copy region), then slots back to
// back: a 16-bit commit marker (0xFFFF while written, 0xCCCC committed), a
// 32-bit size of the two records, a 16-bit status (0xBBBB busy, 0xEEEE
// empty), then the key and the value as object records. The later busy slot
// of a key wins. When dead bytes pass a threshold the file is compacted in
// two phases that a crash can interrupt anywhere; the next opening resumes.
#ifndef ULVEX_STORE_PERSISTENT_HASHTABLE_H
#define ULVEX_STORE_PERSISTENT_HASHTABLE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "codable/Hashtable.h"
#include "fs/file_handle.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"

class HashtableEntry;
class semaphore;

// 0, or the first failure of a table (see Persistent_Hashtable).
typedef unsigned short hash_file_error;

class ULVEX_EXPORT Persistent_Hashtable : public Hashtable {
public:
    // Values of hash_file_error besides the file_handle codes taken over.
    enum {
        err_none = 0,
        err_positioning = 1,
        err_corrupted = 2,
        err_cannot_open = 15,
        // The table's lock could not be taken: loaded for lookups only.
        err_not_locked = 16
    };
    enum : unsigned short {
        state_normal = 0xAAAA,
        state_first_phase = 0xBBBB,
        state_second_phase = 0xCCCC,
        marker_writing = 0xFFFF,
        marker_committed = 0xCCCC,
        slot_busy = 0xBBBB,
        slot_empty = 0xEEEE
    };
    static const int header_size = 9;
    static const int slot_header_size = 8;
    static const zulong default_max_free_size = 10000;

    // Opens or creates the table file at path and loads it; a non-zero lock
    // takes the table's inter-process lock first (waiting up to an hour).
    // When that lock cannot be had, the table is loaded for lookups and
    // refuses every change (err_not_locked). The lock file lives in the
    // configured working directory: a non-zero lock reads (and, when
    // missing, creates) the configuration, see base_configuration.h.
    Persistent_Hashtable(zq_pathname path, int lock);
    // A table inside an open file (a duplicate of handle) with its header at
    // offset; a fresh header is written there and the slots behind it loaded.
    Persistent_Hashtable(const file_handle &handle, zulong offset);
    // No file: only to be the target of an assignment.
    Persistent_Hashtable();

    // Releases the lock, closes the file, then frees keys and values.
    ~Persistent_Hashtable() override;
    // Stores value under key, adding the entry or superseding it; takes
    // both in every case. 0 when the change could not be committed (the
    // table then keeps its former value).
    int update(codable *key, codable *value) override;
    // Removes the entry of an equal key and marks its slot empty; key stays
    // the caller's. 1 also when no such key is stored.
    int remove(codable *key) override;

    // Rebuilds this table from the entries of other as stored in the file,
    // writing each as a new committed slot.
    Persistent_Hashtable &operator=(Persistent_Hashtable &other);

    // Adds a new entry and its slot: 1 and the table owns both; 0 (an equal
    // key present, a null argument, an error) and the caller keeps both.
    int put(codable *key, codable *value);
    // The virtual update with clones of both (of the value only when the
    // key is stored already).
    int update(const codable &key, const codable &value);

    // Lookups through the table's own index (see `lookup`); the same
    // results as the Hashtable's.
    int contains(codable *key);
    codable *get(const codable &key) const;
    codable *get(codable *key);

    // Closes the file; the lock stays held and lookups keep working.
    int close();

    hash_file_error get_error() const { return error; }
    void set_error(hash_file_error e) { error = e; }
    zq_pathname get_file_name() const { return file_name; }
    zulong get_commit_offset() const { return commit_offset; }
    file_handle &get_handle() { return handle; }
    zulong get_max_free_size() const { return max_free_size; }
    void set_max_free_size(zulong n) { max_free_size = n; }
    // Dead key and value bytes counted since opening or the last compaction.
    zulong get_free_size() const { return free_size; }

private:
    Persistent_Hashtable(const Persistent_Hashtable &) = delete;

    void set_defaults();
    // Loads the slots from commit_offset on (the end of the header).
    int load_table();
    int check_file_header();
    // Whether the header's compaction offset can name a copy region of a
    // file of `length` bytes.
    int copy_region_plausible(zulong length);
    int write_file_header(unsigned short state, zulong offset);
    // A table header at `at`.
    int write_header_at(zulong at, unsigned short state, zulong offset);
    // Writes an uncommitted slot of key and value at commit_offset; size
    // gets the byte count of the two records.
    int write_slot(const codable &key, const codable &value, zulong &size);
    // Commits the slot at commit_offset that ends at slot_end.
    int commit(zulong slot_end);
    // All n bytes at offset, without moving the handle's position.
    int write_at(zulong offset, const unsigned char *bytes, zulong n);
    // write_slot then commit, after cutting a torn tail left by a crash.
    int append_slot(const codable &key, const codable &value, zulong &size);
    // Supersedes the value of e by value, written with key (equal to e's);
    // takes value in every case.
    int replace_value(HashtableEntry *e, const codable &key, codable *value);
    int defragment(unsigned short phase, zulong offset);
    // A live slot as a compaction moves it: the entry, its key's hash, where
    // the slot lies and the byte count of its records.
    struct live_slot {
        HashtableEntry *entry;
        zlong hash;
        zulong offset;
        zulong size;
    };
    // The chains of a table as indices into a vector of live slots (see
    // Hashtable::lay_out_chains).
    struct chain_layout {
        std::vector<int> head;
        std::vector<int> next;
        zlong length = 0;
        zlong threshold = 0;
    };
    // The entries in bucket order, the order a compaction writes them in.
    std::vector<live_slot> live_slots_in_order() const;
    // The chains that loading the slots of `order` in that order builds.
    static void lay_out(const std::vector<live_slot> &order, chain_layout &chains);
    // The slots of `order` in the bucket order of the table of chains.
    static std::vector<live_slot> in_bucket_order(const std::vector<live_slot> &order,
                                                  const chain_layout &chains);
    // Makes the entries of `order` the table of chains, each at its slot's
    // offset, as loading them from the file would hold them. The entries
    // stay what they are (and so does the lookup index): only their links
    // and offsets and the bucket array change.
    void take_chains(const std::vector<live_slot> &order, const chain_layout &chains);
    // Writes the committed slots of `order` back to back from start, in
    // large blocks; end gets where they end, and each slot of order its
    // new offset (some may have it after a failure too). Each slot is
    // copied byte for byte from where it lies now: from image (the file's
    // bytes from image_base on) when that holds it, else read from the file.
    int copy_slots(std::vector<live_slot> &order, zulong start, zulong &end, const unsigned char *image,
                   zulong image_size, zulong image_base);
    // The slots of `order` back to back into image (size bytes), read in
    // the order of the file through large reads. 0 with no error when the
    // image would be too large to hold (image then null).
    int gather_slots(const std::vector<live_slot> &order, std::unique_ptr<unsigned char[]> &image,
                     zulong &size);
    // 1 when the slot header at h is that of a committed busy slot of
    // records of this size.
    int slot_intact(const unsigned char *h, zulong size);
    // All n bytes at offset, without moving the handle's position.
    int read_at(zulong offset, unsigned char *bytes, zulong n);
    // Up to n bytes at offset, fewer only at the end of the file; -1 when a
    // read failed.
    int64_t read_upto(zulong offset, unsigned char *bytes, zulong n);
    // Frees every entry with its key and value, in the reverse order of
    // their allocation as far as the addresses tell it.
    void free_entries();
    // Removes whatever lies behind offset (synced first).
    int cut_file(zulong offset);
    // Forces the written data to the disk before a step that depends on it.
    int sync_data();
    // Decodes the key and value records at offset (a slot's data); 1 and
    // both set, else error set and neither.
    int read_records(zulong offset, zulong size_hint, codable *&key, codable *&value);
    // Compacts when the dead bytes passed the threshold and the live data.
    void check_free_size();
    void take_error(short code);
    // Builds the index again when the entries changed around it.
    void ensure_index() const;
    // The entry of an equal key, or null, found through the index.
    HashtableEntry *find_indexed(const codable &key) const;
    // The same with the key's digest in the index given.
    HashtableEntry *find_indexed(const codable &key, uint64_t digest) const;
    // Adds a pair known to be new, where and as Hashtable::put would.
    HashtableEntry *insert_entry(codable *key, codable *value);
    HashtableEntry *insert_entry(codable *key, codable *value, uint64_t digest);
    // Unlinks and frees the entry with its key and value.
    void remove_entry(HashtableEntry *e);
    void index_add(uint64_t digest, HashtableEntry *e) const;
    void index_erase(uint64_t digest, const HashtableEntry *e) const;
    // Forgets the index; the next lookup builds it again.
    void drop_index() { lookup_valid = 0; }

    file_handle handle;
    zulong header_offset;
    zulong commit_offset;
    hash_file_error error;
    zq_pathname file_name;
    unsigned short file_state;
    zulong copy_offset;
    zulong free_size;
    semaphore *lock;
    zulong max_free_size;
    // Bytes behind the last committed slot that a crash left: cut before
    // the next slot is written.
    int torn_tail;
    // The slot being written, kept to be reused by the next one.
    std::vector<unsigned char> slot_bytes;
    // The store's own lookup index: the entries by a strong hash of the
    // key's text. The keys' hash codes (which the bucket order and so the
    // encoding follow) take few distinct values for typical keys, so the
    // chains are long. The index is built again when the entries changed
    // around it (count or bucket array not those it was built for).
    // Open addressing with linear probing; a null entry is a free slot.
    // The slot also holds the entry's key (which stays the entry's while it
    // is in the table): the key is compared while the entry is still being
    // fetched from memory.
    struct lookup_slot {
        uint64_t digest;
        HashtableEntry *entry;
        const codable *key;
    };
    mutable std::vector<lookup_slot> lookup;  // a power of two long, at most half full
    mutable zlong lookup_used;
    mutable int lookup_valid;
    mutable zlong lookup_count;
    mutable HashtableEntry **lookup_table;
};

#endif
