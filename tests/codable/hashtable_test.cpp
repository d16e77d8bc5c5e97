// The chained hash table of codable pairs, its enumeration and its wire form.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codable/Hashtable.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "factories/factory_table.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

int g_live = 0;  // live key objects

// A key with a chosen hash code; equal by number.
struct key : codable {
    // h is separate from n so that a test can send keys to a chosen bucket, or give equal numbers
    // different hashes.
    key(int n, zlong h) : n(n), h(h) { ++g_live; }
    explicit key(int n) : key(n, n) {}
    key(const key &o) : codable(o), n(o.n), h(o.h) { ++g_live; }
    ~key() override { --g_live; }
    zlong hash_code() const override { return h; }
    codable *clone() const override { return new key(*this); }
    // Only n counts here, so two keys can be equal and still hash differently. An object of
    // another type makes the cast null and is unequal.
    int operator==(const codable &o) const override {
        const key *p = dynamic_cast<const key *>(&o);
        return p != nullptr && p->n == n;
    }
    // These tests never write or read a table of key objects, so the name and the two transfer
    // methods can stay empty.
    const char *codable_name() const override { return nullptr; }
    void import(importer &) override {}
    void export_(exporter &) override {}
    int n;
    zlong h;
};

int n_of(const codable *c) { return static_cast<const key *>(c)->n; }

// Shows the protected state.
struct table_probe : Hashtable {
    table_probe() {}
    table_probe(int c, float f) : Hashtable(c, f) {}
    // A decoded object is a plain Hashtable, whose protected state cannot be reached through a
    // cast to the probe, so it is deep-copied into one. The caller still owns the original and
    // must pass a non-null Hashtable.
    explicit table_probe(const codable *decoded) : Hashtable(*dynamic_cast<const Hashtable *>(decoded)) {}
    using Hashtable::operator=;
    HashtableEntry *last() const { return last_entry; }
    int entries() const { return count; }
    int initial() const { return initial_capacity; }
};

// "n:v" per entry in Keyslist order.
std::string walk(const Hashtable &t) {
    std::string s;
    Keyslist ks(t.get_table(), t.get_length());
    while (HashtableEntry *e = static_cast<HashtableEntry *>(ks.nextElement())) {
        if (!s.empty()) s += ' ';
        s += std::to_string(n_of(e->key)) + ":" + std::to_string(n_of(e->value));
    }
    return s;
}

class HashtableTest : public ::testing::Test {
protected:
    void SetUp() override { g_live = 0; }
    // Runs after the test body has destroyed its local tables and keys, so what is still counted
    // here was leaked.
    void TearDown() override { EXPECT_EQ(0, g_live) << "keys leaked or deleted twice"; }
};

TEST_F(HashtableTest, GrowsBy2nPlus1AtTheLoadFactor) {
    Hashtable t;
    EXPECT_EQ(21, t.get_length());
    EXPECT_EQ(15, t.get_threshold());
    EXPECT_FLOAT_EQ(0.75f, t.get_loadFactor());
    // The threshold is length times load factor, cut to an integer: 21 * 0.75 = 15.75 gives 15.
    // Fifteen pairs fit, the sixteenth grows the table to 2 * 21 + 1 = 43 with threshold 32, and
    // the thirty-third to 87 with threshold 65.
    struct {
        int pairs, length, threshold;
    } steps[] = {{15, 21, 15}, {16, 43, 32}, {32, 43, 32}, {33, 87, 65}};
    int added = 0;
    for (const auto &s : steps) {
        for (; added < s.pairs; ++added) ASSERT_EQ(1, t.put(new key(added), new key(-added)));
        EXPECT_EQ(s.length, t.get_length()) << s.pairs << " pairs";
        EXPECT_EQ(s.threshold, t.get_threshold()) << s.pairs << " pairs";
    }
    for (int i = 0; i < added; ++i) {
        key k(i);
        ASSERT_NE(nullptr, t.get(k)) << i;
        EXPECT_EQ(-i, n_of(t.get(k)));
    }
}

TEST_F(HashtableTest, BucketIsTheUnsignedHashModuloTheLength) {
    Hashtable t;
    // As a signed number -1 % 21 is -1, an index outside the array. Read as unsigned, 4294967295 =
    // 21 * 204522252 + 3 goes to bucket 3.
    t.put(new key(1, -1), new key(0));
    t.put(new key(2, INT_MIN), new key(0));
    ASSERT_NE(nullptr, t.get_table()[3]);  // 0xFFFFFFFF % 21
    EXPECT_EQ(1, n_of(t.get_table()[3]->key));
    ASSERT_NE(nullptr, t.get_table()[2]);  // 0x80000000 % 21
    EXPECT_EQ(2, n_of(t.get_table()[2]->key));
}

TEST_F(HashtableTest, DuplicateKeysAreRefused) {
    table_probe t;
    key *k1 = new key(5), *v1 = new key(50);
    // With pointers, put takes ownership of key and value when it returns 1. When it returns 0
    // both still belong to the caller, as k2 and v2 show below.
    ASSERT_EQ(1, t.put(k1, v1));
    HashtableEntry *first = t.last();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(k1, first->key);

    key *k2 = new key(5), *v2 = new key(51);
    EXPECT_EQ(0, t.put(k2, v2));
    EXPECT_EQ(first, t.last());  // points at the entry already holding the key
    EXPECT_EQ(v1, t.get(key(5)));
    delete k2;  // still the caller's
    delete v2;

    EXPECT_EQ(0, t.put(key(5), key(52)));  // refused clones are not left behind
    EXPECT_EQ(2, g_live);
    EXPECT_EQ(1, t.entries());

    key *orphan = new key(0);
    EXPECT_EQ(0, t.put(nullptr, orphan));  // refused: the value stays ours
    delete orphan;
}

TEST_F(HashtableTest, CollidingKeysChainAndStayDistinct) {
    Hashtable t;
    for (int i = 0; i < 4; ++i) t.put(new key(i, 7), new key(10 + i));
    // All four hashes are 7, so the pairs share one bucket, and each put places its entry at the
    // head of the chain.
    EXPECT_EQ("3:13 2:12 1:11 0:10", walk(t));  // newest first in its bucket
    key probe(2, 7);
    EXPECT_EQ(12, n_of(t.get(probe)));
    // operator== would match this with key 2, but hash 8 leads to bucket 8 of 21, which is empty,
    // so the chain in bucket 7 is not searched.
    key other_hash(2, 8);  // equal number, different hash: not a match
    EXPECT_EQ(nullptr, t.get(other_hash));
}

TEST_F(HashtableTest, UpdateRemoveAndClear) {
    table_probe t;
    t.put(new key(1), new key(10));
    t.put(new key(2), new key(20));
    EXPECT_EQ(4, g_live);

    EXPECT_EQ(1, t.update(new key(1), new key(11)));  // the old pair is deleted
    EXPECT_EQ(4, g_live);
    EXPECT_EQ(11, n_of(t.get(key(1))));
    // Given references, update stores clones. The temporaries end with the statement, and the two
    // clones raise the count from 4 to 6.
    EXPECT_EQ(1, t.update(key(3), key(30)));  // absent: just added
    EXPECT_EQ(6, g_live);

    key absent(9);
    // remove returns 1 even when the key is not in the table; the unchanged count of 3 tells that
    // nothing was taken out.
    EXPECT_EQ(1, t.remove(&absent));
    EXPECT_EQ(3, t.entries());
    key two(2);
    EXPECT_EQ(1, t.contains(&two));
    // contains leaves last_entry on the entry it found, as put does for a duplicate.
    EXPECT_EQ(2, n_of(t.last()->key));
    EXPECT_EQ(1, t.remove(&two));
    EXPECT_EQ(0, t.contains(&two));
    EXPECT_EQ(nullptr, t.get(two));
    EXPECT_EQ(6, g_live);  // absent and two (ours) + 2 pairs

    t.clear();
    EXPECT_EQ(1, t.isEmpty());
    EXPECT_EQ(21, t.get_length());
    EXPECT_EQ(2, g_live);
}

TEST_F(HashtableTest, LookupsByReferenceBorrowAndByPointerClone) {
    Hashtable t;
    t.put(new key(1), new key(10));
    key k(1);
    EXPECT_EQ(t.get(k), t.get(k));
    // The pointer overload returns a new clone on each call, which the caller must delete, while
    // the reference overload returns the table's own value, which the caller must not delete.
    codable *a = t.get(&k);
    codable *b = t.get(&k);
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b);
    EXPECT_NE(t.get(k), a);
    EXPECT_EQ(10, n_of(a));
    delete a;
    delete b;
    key missing(2);
    EXPECT_EQ(nullptr, t.get(&missing));
}

TEST_F(HashtableTest, KeyslistOrder) {
    Hashtable empty;
    Keyslist none(empty.get_table(), empty.get_length());
    EXPECT_EQ(0, none.hasMoreElements());
    EXPECT_EQ(nullptr, none.nextElement());

    Hashtable t;
    t.put(new key(3), new key(30));
    t.put(new key(17), new key(170));
    t.put(new key(38), new key(380));  // bucket 17 as well, newer
    // Buckets are walked from the highest index down and each chain from its newest entry: 38 % 21
    // = 17 puts 38 ahead of 17, and bucket 3 comes last.
    EXPECT_EQ("38:380 17:170 3:30", walk(t));
    Keyslist ks(t.get_table(), t.get_length());
    EXPECT_EQ(1, ks.hasMoreElements());
    EXPECT_EQ(1, ks.hasMoreElements());  // asking twice does not skip
    Keyslist copy = ks;
    EXPECT_EQ(38, n_of(static_cast<HashtableEntry *>(ks.nextElement())->key));
    EXPECT_EQ(38, n_of(static_cast<HashtableEntry *>(copy.nextElement())->key));
}

TEST_F(HashtableTest, CopiesAreDeepWithTheSameLayout) {
    table_probe t(5, 0.5f);
    // i % 3 spreads nine keys over buckets 0, 1 and 2, three in each, so the reads of bucket 0
    // below find an entry. The thresholds 2 and 5 make the table grow from 5 to 11 and then 23
    // buckets.
    for (int i = 0; i < 9; ++i) t.put(new key(i, i % 3), new key(100 + i));
    t.get_table()[0]->slot_offset = 77;
    const std::string layout = walk(t);
    {
        Hashtable copy(t);
        EXPECT_EQ(layout, walk(copy));
        EXPECT_EQ(t.get_length(), copy.get_length());
        EXPECT_EQ(t.get_threshold(), copy.get_threshold());
        EXPECT_NE(t.get_table()[0]->key, copy.get_table()[0]->key);
        EXPECT_EQ(77, copy.get_table()[0]->slot_offset);
        EXPECT_EQ(36, g_live);
    }
    EXPECT_EQ(18, g_live);  // the copy deleted its clones only

    Hashtable &self = t;
    // Self-assignment has to leave the pairs in place; an assignment that freed the old entries
    // before copying would have nothing left to copy.
    t = self;
    EXPECT_EQ(layout, walk(t));

    table_probe target;
    target.put(new key(50), new key(51));
    target = t;
    EXPECT_EQ(layout, walk(target));
    EXPECT_EQ(5, target.initial());
    // 18 objects in t and 18 clones in target; the pair 50 and 51 that target held before is gone.
    EXPECT_EQ(36, g_live);

    codable *c = t.clone();
    EXPECT_EQ(layout, walk(*static_cast<Hashtable *>(c)));
    delete c;
    EXPECT_EQ(36, g_live);
}

TEST_F(HashtableTest, InvalidSizesFallBackToTheDefaults) {
    // A capacity of 0 or less becomes 21, and a load factor that is zero, negative or NaN becomes
    // 0.75, so 5 buckets get int(3.75) = 3. A product too large for an int, as with 1e30, is
    // capped at INT_MAX.
    struct {
        int capacity;
        float load;
        int length, threshold;
    } cases[] = {{0, 0.75f, 21, 15}, {-4, 0.75f, 21, 15}, {5, 0.0f, 5, 3},
                 {5, -1.0f, 5, 3},   {5, NAN, 5, 3},      {1, 1e30f, 1, INT_MAX}};
    for (const auto &c : cases) {
        Hashtable t(c.capacity, c.load);
        EXPECT_EQ(c.length, t.get_length()) << c.capacity << " " << c.load;
        EXPECT_EQ(c.threshold, t.get_threshold()) << c.capacity << " " << c.load;
        t.put(new key(1), new key(2));
        EXPECT_EQ(1, n_of(t.get_table()[1 % t.get_length()]->key));
    }
}

TEST(HashtableFactory, BuildsByName) {
    ASSERT_NE(nullptr, factory_table::find("make_Hashtable"));
    ASSERT_NE(nullptr, factory_table::find("make_HashtableEntry"));
    codable *t = make_Hashtable();
    EXPECT_STREQ("com.corvex.zq.cmObjects.Hashtable", t->codable_name());
    EXPECT_EQ(21, static_cast<Hashtable *>(t)->get_length());
    codable *e = make_HashtableEntry();
    EXPECT_STREQ("com.corvex.zq.cmObjects.HashtableEntry", e->codable_name());
    EXPECT_EQ(nullptr, e->clone());
    EXPECT_EQ(nullptr, static_cast<HashtableEntry *>(e)->next);
    delete e;
    delete t;
}

// --- wire form -------------------------------------------------------------

// Record headers: kind 1, the UTF form of the class name, version 1.
bytes table_head() { return from_hex("01 00 21") + bytes_of("com.corvex.zq.cmObjects.Hashtable") + from_hex("00 00 00 01"); }
// The two bytes after the kind are the length of the name: 0x26 = 38 characters here, 0x21 = 33
// for the table.
bytes entry_head() { return from_hex("01 00 26") + bytes_of("com.corvex.zq.cmObjects.HashtableEntry") + from_hex("00 00 00 01"); }
// The value goes out high byte first: int_field(1, 21) gives 00 01 04 00 00 00 15. The id must fit
// in one byte, as the first is fixed at 0.
bytes int_field(int id, int v) {
    bytes b = {0, static_cast<unsigned char>(id), 4};
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>((unsigned)v >> s));
    return b;
}
bytes entry_record(const char *k, const char *v) { return entry_head() + ustring_record(k) + ustring_record(v) + from_hex("FF FF"); }
// The fields of a table record up to the collection header.
bytes table_fields(int count, int capacity, const char *load_hex) {
    // load_hex holds the four bytes of the float. The result ends where the entries begin, so the
    // caller appends the entry records, a 00 that ends the collection and the FF FF that ends the
    // record.
    return int_field(0, count) + int_field(1, capacity) + from_hex("00 02 06") + from_hex(load_hex) + from_hex("00 03 15");
}

ustring text_of(const Hashtable &t, const char *k) {
    // The value is only borrowed from the table, so a copy is returned; a missing key gives a text
    // that no test stores, and the comparison fails instead of a null being read.
    codable *v = t.get(ustring(k));
    return v != nullptr ? *static_cast<ustring *>(v) : ustring("<none>");
}

TEST(HashtableWire, EmptyTableGoldenBytes) {
    Hashtable t;
    // count 0, initial capacity 21, load factor 0.75 (3F 40 00 00), empty collection.
    bytes golden = table_head() + from_hex("00 00 04 00 00 00 00") + from_hex("00 01 04 00 00 00 15") +
                   from_hex("00 02 06 3F 40 00 00") + from_hex("00 03 15 00") + from_hex("FF FF");
    bytes written = encoded(&t);
    EXPECT_EQ(show_hex(golden), show_hex(written));

    int error = -1;
    codable *back = decoded(written, &error);
    ASSERT_EQ(0, error);
    Hashtable *bt = dynamic_cast<Hashtable *>(back);
    ASSERT_NE(nullptr, bt);
    EXPECT_EQ(1, bt->isEmpty());
    EXPECT_EQ(written, encoded(bt));
    delete back;
}

TEST(HashtableWire, OneEntryGoldenBytes) {
    Hashtable t;
    ASSERT_EQ(1, t.put(new ustring("a"), new ustring("b")));
    bytes golden = table_head() + from_hex("00 00 04 00 00 00 01") + from_hex("00 01 04 00 00 00 15") +
                   from_hex("00 02 06 3F 40 00 00") + from_hex("00 03 15") +
                   entry_head() + ustring_record("a") + ustring_record("b") + from_hex("FF FF") +  // the entry
                   from_hex("00") + from_hex("FF FF");
    bytes written = encoded(&t);
    EXPECT_EQ(show_hex(golden), show_hex(written));

    int error = -1;
    codable *back = decoded(written, &error);
    ASSERT_EQ(0, error);
    Hashtable *bt = static_cast<Hashtable *>(back);
    EXPECT_EQ(0, text_of(*bt, "a").compare(ustring("b")));
    EXPECT_EQ(written, encoded(bt));
    delete back;
}

TEST(HashtableWire, RoundTripIsByteIdentical) {
    // Keys in distinct buckets, so that re-putting them in enumeration order
    // rebuilds the same layout.
    Hashtable t;
    std::vector<bool> used(21, false);
    int taken = 0;
    for (int i = 0; taken < 6 && i < 200; ++i) {
        std::string k = "key" + std::to_string(i);
        ustring uk(k.c_str());
        // Same arithmetic as the table uses, so at most one key lands in each of the 21 buckets;
        // six pairs stay below the threshold of 15 and cause no growth.
        zulong b = (zulong)uk.hash_code() % 21u;
        if (used[b]) continue;
        used[b] = true;
        ++taken;
        ASSERT_EQ(1, t.put(uk, ustring(("value of " + k).c_str())));
    }
    ASSERT_EQ(6, taken);
    bytes first = encoded(&t);
    codable *back = decoded(first);
    ASSERT_NE(nullptr, back);
    bytes second = encoded(back);
    EXPECT_EQ(show_hex(first), show_hex(second));
    delete back;
}

TEST(HashtableWire, ReadingStartsFromTheInitialCapacityAndIgnoresTheCount) {
    // Capacity 5, load factor 0.5: threshold 2, so the third pair grows it to 11.
    bytes data = table_head() + table_fields(99, 5, "3F 00 00 00") + entry_record("a", "1") +
                 entry_record("b", "2") + entry_record("c", "3") + from_hex("00 FF FF");
    int error = -1;
    codable *back = decoded(data, &error);
    ASSERT_EQ(0, error);
    table_probe copy(back);
    table_probe *t = &copy;
    EXPECT_EQ(3, t->entries());
    EXPECT_EQ(11, t->get_length());
    EXPECT_EQ(5, t->initial());
    EXPECT_FLOAT_EQ(0.5f, t->get_loadFactor());
    EXPECT_EQ(0, text_of(*t, "c").compare(ustring("3")));
    bytes again = encoded(t);
    // Each int field takes 7 bytes, so the 14 after the header are count and capacity: the real
    // count 3 instead of 99, and the initial 5 instead of the grown 11.
    EXPECT_EQ(show_hex(int_field(0, 3) + int_field(1, 5)),
              show_hex(bytes(again.begin() + table_head().size(), again.begin() + table_head().size() + 14)));
    delete back;
}

TEST(HashtableWire, MissingFieldsKeepTheDefaults) {
    bytes data = table_head() + from_hex("00 03 15") + entry_record("a", "1") + from_hex("00 FF FF");
    int error = -1;
    codable *back = decoded(data, &error);
    ASSERT_EQ(0, error);
    Hashtable *t = static_cast<Hashtable *>(back);
    EXPECT_EQ(21, t->get_length());
    EXPECT_FLOAT_EQ(0.75f, t->get_loadFactor());
    EXPECT_EQ(0, text_of(*t, "a").compare(ustring("1")));
    delete back;
}

TEST(HashtableWire, DuplicatesInTheStreamAreDroppedAndFreed) {
    bytes data = table_head() + table_fields(2, 21, "3F 40 00 00") + entry_record("a", "first") +
                 entry_record("a", "second") + from_hex("00 FF FF");
    int error = -1;
    codable *back = decoded(data, &error);  // the sanitizer build checks that nothing leaks
    ASSERT_EQ(0, error);
    table_probe copy(back);
    table_probe *t = &copy;
    EXPECT_EQ(1, t->entries());
    EXPECT_EQ(0, text_of(*t, "a").compare(ustring("first")));
    delete back;
}

TEST(HashtableWire, BadSizesInTheStreamAreADecodingError) {
    struct {
        int capacity;
        const char *load;
    } cases[] = {{0, "3F 40 00 00"},
                 {-7, "3F 00 00 00"},
                 {5, "BF 80 00 00"},   // -1.0
                 {5, "7F C0 00 00"},   // NaN
                 {5, "00 00 00 01"},   // the smallest positive: a pair would need billions of buckets
                 {5, "33 D6 BF 95"}};  // 1e-7
    // The constructor would swap a zero, negative or NaN size for its default, but a record with
    // one is refused as a whole. Tiny positive load factors are refused too: at 1e-7 the threshold
    // reaches 1 only at about ten million buckets.
    for (const auto &c : cases) {
        bytes data = table_head() + table_fields(2, c.capacity, c.load) + entry_record("k", "v") +
                     entry_record("l", "w") + from_hex("00 FF FF");
        int error = -1;
        codable *back = decoded(data, &error);
        EXPECT_EQ(nullptr, back) << c.capacity << " " << c.load;
        EXPECT_EQ(decoder::decoding_error, error) << c.capacity << " " << c.load;
        // Null when the expectations hold; it matters only when EXPECT_EQ has failed and let the
        // loop go on.
        delete back;
    }
}

TEST(HashtableWire, HonestCapacitiesDecodeAsWritten) {
    const struct {
        int capacity;
        int pairs;
    } cases[] = {{101, 5}, {500, 3}, {60, 0}};
    for (const auto &c : cases) {
        const int capacity = c.capacity;
        SCOPED_TRACE(capacity);
        Hashtable t(capacity);
        for (int i = 0; i < c.pairs; ++i) {
            std::string k = "key" + std::to_string(i);
            ASSERT_EQ(1, t.put(ustring(k.c_str()), ustring(("value " + k).c_str())));
        }
        bytes first = encoded(&t);
        codable *back = decoded(first);
        ASSERT_NE(nullptr, back);
        table_probe copy(back);
        EXPECT_EQ(capacity, copy.get_length());
        EXPECT_EQ(capacity, copy.initial());
        EXPECT_TRUE(first == encoded(back));  // the same order again
        delete back;
    }
}

TEST(HashtableWire, HugeCapacityInTheStreamIsBoundedByTheData) {
    // INT_MAX bucket pointers would take gigabytes for a single pair, so the decoded length must
    // stay within four times the record's bytes. The capacity as written is still kept as the
    // initial one.
    bytes data = table_head() + table_fields(1, INT_MAX, "3F 40 00 00") + entry_record("k", "v") + from_hex("00 FF FF");
    int error = -1;
    codable *back = decoded(data, &error);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, error);
    table_probe copy(back);
    EXPECT_GE(copy.get_length(), 21);
    EXPECT_LE(copy.get_length(), 4 * (int)data.size());
    EXPECT_EQ(INT_MAX, copy.initial());
    EXPECT_EQ(0, text_of(copy, "k").compare(ustring("v")));
    delete back;
}

TEST(HashtableWire, SharedObjectsAreOwnedOnce) {
    // ids: table 0, entry 1, "a" 2, "b" 3, entry 4, then the second entry
    // names "a" again by back-reference and brings "c" (id 5); a third entry
    // is the first entry itself.
    bytes data = table_head() + table_fields(3, 21, "3F 40 00 00") + entry_record("a", "b") +
                 entry_head() + from_hex("02 00 00 00 02") + ustring_record("c") + from_hex("FF FF") +
                 from_hex("02 00 00 00 01") + from_hex("00 FF FF");
    int error = -1;
    codable *back = decoded(data, &error);
    ASSERT_EQ(0, error);
    table_probe copy(back);
    table_probe *t = &copy;
    // The second entry brings the key "a" again and is refused, and the third is the first entry
    // once more, so one pair of three remains.
    EXPECT_EQ(1, t->entries());
    EXPECT_EQ(0, text_of(*t, "a").compare(ustring("b")));
    delete back;  // the sanitizer build checks: no double free, no leak
}

TEST(HashtableWire, CutShortStreamIsAnErrorWithoutLeaks) {
    bytes full = table_head() + table_fields(1, 21, "3F 40 00 00") + entry_record("a", "b") + from_hex("00 FF FF");
    for (size_t cut = 1; cut < full.size(); ++cut) {
        // Set to the success value here, so a decoder that reported nothing for a cut record would
        // fail the check.
        int error = 0;
        codable *back = decoded(bytes(full.begin(), full.begin() + cut), &error);
        EXPECT_EQ(decoder::decoding_error, error) << cut;
        delete back;  // null: the failed record was freed with what it held
    }
}

}  // namespace

// A large table read back is the same table, and its record is read in time
// linear in its size (a quadratic pass would make this test crawl).
TEST(HashtableWire, LargeTableRoundTrip) {
    const int n = 100000;
    auto key_of = [](int i) { return "pkg-" + std::to_string(i) + "^1.0." + std::to_string(i % 7); };
    auto value_of = [](int i) { return "v" + std::to_string(i); };
    Hashtable t;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(1, t.put(ustring(key_of(i).c_str()), ustring(value_of(i).c_str())));
    auto same_table = [&](const codable *c) {
        table_probe probe(c);
        EXPECT_EQ(n, probe.entries());
        for (int i = 0; i < n; ++i) {
            if (text_of(probe, key_of(i).c_str()).compare(ustring(value_of(i).c_str())) != 0) {
                // Stops at the first wrong pair instead of reporting up to 100000. The return
                // leaves just the lambda, and the test goes on to free its tables.
                ADD_FAILURE() << "entry " << i;
                return;
            }
        }
    };
    bytes first = encoded(&t);
    int error = -1;
    codable *back = decoded(first, &error);
    ASSERT_EQ(0, error);
    ASSERT_NE(nullptr, back);
    same_table(back);
    // Re-encoding writes the same records; a chain may list them in another
    // order, since the pairs are put again in the order they arrive.
    bytes second = encoded(back);
    EXPECT_EQ(first.size(), second.size());
    codable *again = decoded(second, &error);
    ASSERT_EQ(0, error);
    same_table(again);
    delete again;
    delete back;
}

// Keys of one text hash, some arriving twice: the decoded table is the one
// that puts in arrival order build, chain order and refusals alike.
TEST(HashtableWire, DecodingPutsAsPutWouldWithManyEqualHashes) {
    std::vector<std::pair<std::string, std::string>> arriving;
    // 7919 and 2000 have no common factor, so the first 2000 rounds give each key once in
    // scattered order and the last 1000 repeat earlier ones. key-0000 comes at i = 0 with v0 and
    // again at 2000, where it is refused.
    for (int i = 0; i < 3000; ++i) {
        char k[16];
        // "key-%04d" texts have only a few distinct hashes.
        snprintf(k, sizeof k, "key-%04d", (i * 7919) % 2000);
        arriving.emplace_back(k, "v" + std::to_string(i));
    }
    bytes data = table_head() + table_fields(3000, 21, "3F 40 00 00");
    Hashtable expected;
    for (const auto &p : arriving) {
        data = data + entry_record(p.first.c_str(), p.second.c_str());
        expected.put(ustring(p.first.c_str()), ustring(p.second.c_str()));
    }
    data = data + from_hex("00 FF FF");
    int error = -1;
    codable *back = decoded(data, &error);
    ASSERT_EQ(0, error);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(2000, table_probe(back).entries());
    // Entries are written in walk order, so equal bytes also mean the same order within each
    // chain.
    EXPECT_EQ(show_hex(encoded(&expected)), show_hex(encoded(back)));
    // The first of two equal keys stays.
    EXPECT_EQ(0, text_of(*static_cast<Hashtable *>(back), "key-0000").compare(ustring("v0")));
    delete back;
}

namespace {

std::string float_hex(float f) {
    uint32_t u;
    // Copies the bits without a pointer cast; the shifts then give the high byte first on each
    // host: 0.75 becomes 3F 40 00 00.
    std::memcpy(&u, &f, sizeof u);
    char s[16];
    snprintf(s, sizeof s, "%02X %02X %02X %02X", u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
    return s;
}

}  // namespace

// Whatever the record's capacity and load factor, the decoded table has the
// buckets, chains and refusals of the puts in arrival order; a load factor
// that grows the table far beyond its pairs takes the general way there.
TEST(HashtableWire, DecodedLayoutIsThatOfPutsForEachSizeAndLoadFactor) {
    const struct {
        int capacity;
        float load;
    } cases[] = {{21, 0.75f}, {1, 0.75f}, {7, 0.3f}, {1, 4.0f}, {101, 1.0f}, {5, 0.05f}};
    // Each table gets 400 distinct keys and 200 repeats. With load factor 0.05 the array doubles
    // its way from 5 up to 12287 buckets, since 6143 * 0.05 allows just 307 pairs; with 4.0 it
    // stops at 127, whose threshold is 508.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " " << c.load);
        bytes data = table_head() + table_fields(600, c.capacity, float_hex(c.load).c_str());
        Hashtable expected(c.capacity, c.load);
        for (int i = 0; i < 600; ++i) {
            char k[16], v[16];
            snprintf(k, sizeof k, "k%d", (i * 7919) % 400);
            snprintf(v, sizeof v, "v%d", i);
            data = data + entry_record(k, v);
            expected.put(ustring(k), ustring(v));
        }
        data = data + from_hex("00 FF FF");
        int error = -1;
        codable *back = decoded(data, &error);
        ASSERT_EQ(0, error);
        ASSERT_NE(nullptr, back);
        const Hashtable *t = static_cast<Hashtable *>(back);
        EXPECT_EQ(400, table_probe(back).entries());
        EXPECT_EQ(expected.get_length(), t->get_length());
        EXPECT_EQ(expected.get_threshold(), t->get_threshold());
        EXPECT_EQ(show_hex(encoded(&expected)), show_hex(encoded(back)));
        delete back;  // the sanitizer build checks that nothing leaks
    }
}

// The carriers of the pairs, and a refused key, are gone once the table is
// read: a later record that refers back to one is a decoding error.
TEST(HashtableWire, LaterReferencesToCarriersOrRefusedKeysAreErrors) {
    // ids: table 0, entry 1, "a" 2, "b" 3, entry 4, "a" 5 (refused), "c" 6.
    bytes table = table_head() + table_fields(2, 21, "3F 40 00 00") + entry_record("a", "b") +
                  entry_record("a", "c") + from_hex("00 FF FF");
    // 1 and 4 are the entry records, 5 is the refused second "a" and 6 the value that came with
    // it. Ids 2 and 3 live on in the table and are not tried.
    for (int id : {1, 4, 5, 6}) {
        SCOPED_TRACE(id);
        bytes data = table + from_hex("02 00 00 00") + bytes{static_cast<unsigned char>(id)};
        decode_channel channel(new array_input_channel(&data[0], static_cast<int>(data.size())), nullptr);
        // One decoder reads both records, because the back-reference in the second counts objects
        // from the first.
        decoder d(&channel);
        codable *t = nullptr;
        codable *later = nullptr;
        d.decode_object(t);
        // The table itself has to decode without error, so that the error after the second call
        // comes from the back-reference.
        ASSERT_EQ(0, d.get_error());
        d.decode_object(later);
        EXPECT_EQ(decoder::decoding_error, d.get_error());
        EXPECT_EQ(nullptr, later);
        EXPECT_EQ(0, text_of(*static_cast<Hashtable *>(t), "a").compare(ustring("b")));
        delete t;
    }
}
