// Map of codable keys to codable values with separate chaining. The table
// owns every key and value it accepts and refuses a key it already holds.
#ifndef ULVEX_CODABLE_HASHTABLE_H
#define ULVEX_CODABLE_HASHTABLE_H

#include <cstddef>
#include <vector>

#include "base/codable.h"

class HashtableEntry;

class ULVEX_EXPORT Hashtable : public codable {
public:
    static const char *const cod_name;
    static constexpr zlong default_capacity = 21;
    static constexpr float default_load_factor = 0.75f;

    Hashtable();
    explicit Hashtable(int capacity);
    Hashtable(int capacity, float load_factor);
    // Deep copy with the same bucket layout; keys and values are clones.
    Hashtable(const Hashtable &other);
    Hashtable &operator=(const Hashtable &other);

    // codable slots, in order
    codable *clone() const override;
    ~Hashtable() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;
    // Removes any pair with an equal key, then puts; the result of put.
    virtual int update(codable *key, codable *value);
    // Deletes the pair of an equal key; 1 whether or not there was one.
    virtual int remove(codable *key);

    static codable *build();

    // Sets up an empty bucket array; only for a table without entries.
    // A capacity below 1 or a load factor not above 0 falls back to the defaults.
    void init(int capacity, float load_factor);

    // 1: the table now owns both. 0: an equal key is present (or an argument
    // is null); the caller keeps both.
    int put(codable *key, codable *value);
    // Puts clones; refused clones are deleted.
    int put(const codable &key, const codable &value);
    // The virtual update with clones of both.
    int update(const codable &key, const codable &value);

    // The stored value (still the table's), or null.
    codable *get(const codable &key) const;
    // A clone of the stored value for the caller to delete, or null.
    codable *get(codable *key);
    int contains(codable *key);
    int isEmpty() const { return count == 0; }
    // Calls visit(key, value, context) for each pair in key enumeration order
    // (Keyslist's) until it returns 0; the pairs stay the table's, and the
    // table must not change meanwhile. The number of calls.
    int for_each(int (*visit)(const codable &key, const codable &value, void *context), void *context) const;
    // Deletes every pair; the bucket count and load factor stay.
    void clear();

    int get_length() const { return length; }
    HashtableEntry **get_table() const { return table; }
    int get_threshold() const { return threshold; }
    void set_threshold(int t) { threshold = t; }
    float get_loadFactor() const { return loadFactor; }
    void set_loadFactor(float f) { loadFactor = f; }
    // Does not reallocate: keep 1 <= n <= the real bucket count.
    void set_length(int n) { length = n; }

protected:
    // Grows the bucket array to 2n+1; 0 when it cannot grow.
    int rehash();
    // The first entry whose key matches, or null; prev gets its predecessor.
    HashtableEntry *find_entry(const codable &key, zlong hash, HashtableEntry **prev) const;
    zulong bucket_of(zlong hash) const { return (zulong)hash % (zulong)length; }
    // The part of put after the check for an equal key: grows the table as
    // put would and puts the pair first in its chain.
    HashtableEntry *insert_new(zlong hash, codable *key, codable *value);
    // The chains that insert_new makes of n pairs of these hashes put in
    // this order into an empty table of start_length buckets, replayed on
    // indices with every growth: head[b] is the first pair of bucket b and
    // next[i] the one after pair i (-1 ends a chain); length_out and
    // threshold_out are the table's after the last put. 0 when that would
    // take more than most_buckets buckets.
    static int lay_out_chains(const zlong *hashes, size_t n, zlong start_length, float load_factor,
                              zlong most_buckets, std::vector<int> &head, std::vector<int> &next,
                              zlong &length_out, zlong &threshold_out);

    // Entry reached by the latest put (new or refusing) or successful
    // contains; derived tables read it right after those calls.
    HashtableEntry *last_entry;
    zlong count;
    HashtableEntry **table;
    zlong threshold;
    zlong length;
    zlong initial_capacity;  // what goes on the wire, not the current length
    float loadFactor;

private:
    class decoded_keys;
    // Decoding of a run of fresh carriers with plain text keys; 0 (nothing
    // changed) when the run is not one.
    int take_text_pairs(decoder &d, codable *const *arrived, size_t n, zlong first_id);
    void copy_from(const Hashtable &other);
    void set_buckets(int capacity, float load_factor);
};

extern "C" ULVEX_EXPORT codable *make_Hashtable();

#endif
