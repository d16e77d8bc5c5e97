/*
 * Checks that catalogue keys, catalogue entries and report entries turn into the expected bytes
 * and come back equal. encode() and decode() carry a record to bytes and back through its factory,
 * and round_trip() joins them and checks the type. wire_entry spells out the entry's fields by
 * hand, with entry_like() building the real entry from the same values, so the two encodings can
 * be compared. The channel helpers write equal records through a plain and a derived channel and
 * compare bytes, blocks and counts. Objects that come out of decoding belong to the test, which
 * deletes them.
 */
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/cm_report_entry.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "codable/array_output_channel.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "factories/factory_table.h"
#include "store/dbstatus.h"
#include "support/test_support.h"
#include "text/ustring.h"

namespace {

using ulvex_test::bytes;

// Built from iterators, so the 0 bytes inside an encoding stay in the string and count in
// comparisons and searches.
std::string encode(const codable &c) {
    bytes b = ulvex_test::encoded(&c);
    return std::string(b.begin(), b.end());
}

// The object that the bytes hold, made through its factory; the caller's.
codable *decode(const std::string &text) { return ulvex_test::decoded_cleanly(bytes(text.begin(), text.end())); }

// The result is the caller's to delete. An object of another type is deleted here and gives
// nullptr, so callers assert on the pointer before they use it.
template <class T>
T *round_trip(const T &c) {
    codable *back = decode(encode(c));
    T *t = dynamic_cast<T *>(back);
    if (t == nullptr) delete back;
    return t;
}

// Six characters hold the five letters and the closing 0. The returned string copies them before
// buf goes away.
std::string letters(zlong word) {
    char buf[6];
    return dbstatus_to_str(word, buf);
}

// Writes a catalogue entry record field by field as the table of the wire
// form gives them, so the real record can be compared with it byte by byte.
class wire_entry : public codable {
public:
    // Each value equals its field number, so two swapped fields would change the bytes.
    int ints[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    int bools[4] = {1, 0, 1, 0};
    const char *profile = "/p/profile";
    const char *backup = "/b/backup";
    zlong times[2] = {1700000000, 1700000100};
    // Must equal what set_last_cm_status() works out from the first two ints, and has to change
    // along with them.
    int last_cm = 0 | 1;  // cm_status | current_cm_status
    // The entry composes this word itself, so the test fills it in from get_dbstatus() before
    // encoding.
    zlong word = 0;
    // Zero leaves out fields 25 to 27, which makes a shorter record for testing what absent fields
    // do.
    int with_types = 1;

    codable *clone() const override { return new wire_entry(*this); }
    // Borrows the real entry's name, so decoding these bytes makes a cm_catalog_entry and not a
    // wire_entry.
    const char *codable_name() const override { return cm_catalog_entry::cod_name; }
    void encode_object(encoder &e) const override {
        for (int i = 0; i <= 8; ++i) e.encode_integer_field(i, ints[i]);
        for (int i = 0; i < 4; ++i) e.encode_boolean_field(9 + i, bools[i]);
        e.encode_string_field(13, ustring(profile));
        e.encode_string_field(14, ustring(backup));
        e.encode_string_field(15, ustring("done"));
        e.encode_string_field(16, ustring("/fp"));
        e.encode_long_field(17, times[0]);
        e.encode_long_field(18, times[1]);
        e.encode_string_field(19, ustring("dist-1"));
        // Field 21 goes before field 20. The bytes are compared in sequence, so sorting these
        // lines by number would break the match.
        e.encode_integer_field(21, 77);
        e.encode_integer_field(20, 66);
        e.encode_string_field(22, ustring("msg"));
        e.encode_integer_field(23, last_cm);
        e.encode_long_field(24, word);
        if (with_types) {
            e.encode_integer_field(25, 9);
            e.encode_integer_field(26, 10);
            e.encode_string_field(27, ustring("dep > 1"));
        }
    }
    void import(importer &) override {}
    void export_(exporter &) override {}
};

// Sets each field to the value wire_entry writes. The literals, such as "done", 77 and 66, appear
// in both places and must be changed together. The word is not copied, as the entry composes its
// own.
cm_catalog_entry entry_like(const wire_entry &w) {
    cm_catalog_entry e;
    e.set_cm_status(w.ints[0]);
    e.set_current_cm_status(w.ints[1]);
    e.set_last_action(w.ints[2]);
    e.set_mode(w.ints[3]);
    e.set_operation_requested(w.ints[4]);
    e.set_operation_progress(w.ints[5]);
    e.set_internal_package(w.ints[6]);
    e.set_current_result(w.ints[7]);
    e.set_operation_result(w.ints[8]);
    // Takes no argument but ORs the two states set above, so it has to come after both: 0 | 1
    // gives 1.
    e.set_last_cm_status();
    e.set_backup_package(w.bools[0]);
    e.set_backup_available(w.bools[1]);
    e.set_committed(w.bools[2]);
    e.set_inverse_action(w.bools[3]);
    e.set_profile_name(zq_pathname(w.profile));
    e.set_backup_name(zq_pathname(w.backup));
    e.set_action_completed(ustring("done"));
    e.set_installed_filepack_path(ustring("/fp"));
    e.set_installed_filepack_time(w.times[0]);
    e.set_filepack_activation_time(w.times[1]);
    e.set_distribution_id(ustring("dist-1"));
    e.set_operation_type(77);
    e.set_operation_mode(66);
    e.set_message(ustring("msg"));
    e.set_package_type(9);
    e.set_versioning_type(10);
    e.set_dependency(ustring("dep > 1"));
    return e;
}

struct status_case {
    int cm_status;
    int current;
    int last_action;
    int current_result;
    zulong stored;
    zulong composed;     // get_dbstatus()
    zulong written;      // field 24
    const char *text;    // of the written word
};

// The composed word comes from the states, the last action and the result. The written word adds
// only the top four bits of the stored one: 0xFFFFFFFF keeps 0xF0000000, and with 0x04020000 that
// makes 0xF4020000. In the last row 3 | 0x10004 is 0x10007, which names no state, so only the
// action and the error bit remain.
TEST(CatalogEntry, ComposesTheDbStatus) {
    const status_case cases[] = {
        {2, 2, action::install, result::success, 0, 0x04020000, 0x04020000, "IC---"},
        {2, 2, action::install, result::success, 0x40000000, 0x04020000, 0x44020000, "IC-D-"},
        {2, 2, action::install, result::success, 0xC0000000, 0x04020000, 0xC4020000, "IC-H-"},
        {1, 2, action::install, result::success, 0, 0x04020001, 0x04020001, "IC--C"},
        {3, 4, action::install, result::success, 0, 0x04010401, 0x04010401, "IPU-C"},
        {1, 0x10001, action::install, result::success, 0, 0x04010002, 0x04010002, "IP--E"},
        {0x10000, 0x10000, action::install, result::success, 0, 0x04000002, 0x04000002, "I---E"},
        {5, 5, action::install, result::success_reboot_after, 0, 0x05020401, 0x05020401, "ICUBC"},
        {0, 0, action::remove, result::success_retry, 0, 0x08000001, 0x08000001, "R---C"},
        // Bits 24 to 27 set by a host are not kept; 28 to 31 are.
        {2, 2, action::install, result::success, 0xFFFFFFFF, 0x04020000, 0xF4020000, "IC-H-"},
        // The OR of two states can name no state: only the error bit stays.
        {3, 0x10004, action::install, result::success, 0, 0x04000002, 0x04000002, "I---E"},
    };
    for (const auto &c : cases) {
        cm_catalog_entry e;
        e.set_cm_status(c.cm_status);
        e.set_current_cm_status(c.current);
        e.set_last_action(c.last_action);
        e.set_current_result(c.current_result);
        e.set_db_status((zlong)c.stored);
        // get_dbstatus() composes afresh and ignores the stored word, whereas get_db_status()
        // returns the stored one. The near-equal names are easy to mix up.
        EXPECT_EQ(c.composed, (zulong)e.get_dbstatus()) << std::hex << c.cm_status << " " << c.current;
        cm_catalog_entry *back = round_trip(e);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(c.written, (zulong)back->get_db_status()) << std::hex << c.stored;
        EXPECT_EQ(c.text, letters(back->get_db_status()));
        // Composing again after the trip gives the same word, so the fields it is made from came
        // through as well.
        EXPECT_EQ(c.composed, (zulong)back->get_dbstatus());
        delete back;
    }
}

TEST(CatalogEntry, WireFormIsTheTableOrder) {
    wire_entry w;
    cm_catalog_entry e = entry_like(w);
    // Has to follow entry_like() and precede encode(w), because the hand-written record cannot
    // compose field 24 by itself.
    w.word = e.get_dbstatus();
    EXPECT_EQ(encode(w), encode(e));
}

TEST(CatalogEntry, ReadsBackEveryFieldButTheStoredWord) {
    wire_entry w;
    cm_catalog_entry e = entry_like(w);
    // Of this word only bit 31 lies in the top four bits. The 28 bits below it are replaced by the
    // composed word when the entry is written.
    e.set_db_status((zlong)0x8FFFFFFF);
    cm_catalog_entry *back = round_trip(e);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0x80000000u | (zulong)e.get_dbstatus(), (zulong)back->get_db_status());
    // The stored word is the one field the trip changes. Giving it its first value again lets the
    // two entries be compared as a whole.
    back->set_db_status(e.get_db_status());
    EXPECT_TRUE(*back == e);
    EXPECT_FALSE(*back != e);
    EXPECT_EQ(0, back->get_error());
    delete back;
}

TEST(CatalogEntry, MissingFieldsKeepTheirValuesAndPathsAreNormalised) {
    wire_entry w;
    w.with_types = 0;
    w.profile = "C:\\pkgs\\p1\\";
    codable *c = decode(encode(w));
    cm_catalog_entry *e = dynamic_cast<cm_catalog_entry *>(c);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0u, e->get_package_type());
    EXPECT_EQ(0u, e->get_versioning_type());
    EXPECT_TRUE(e->get_dependency().empty());
    EXPECT_EQ(zq_pathname("C:\\pkgs\\p1\\").to_string(), e->get_profile_name().to_string());
    EXPECT_EQ(ustring("C:/pkgs/p1"), e->get_profile_name().to_string());
    EXPECT_EQ(ustring("msg"), e->get_message());
    // c and e are the same object, so one delete is enough.
    delete c;
}

// A channel of a derived class: the encoder writes every field through its
// primitives, the generic path.
class derived_channel : public encode_channel {
public:
    using encode_channel::encode_channel;
};

// Every write the channel below the buffer gets, as its own block.
class block_log : public output_channel {
public:
    // Keeps the borders between writes, not just the bytes, so a buffer emptied at another moment
    // shows up as a difference.
    std::vector<bytes> blocks;
    int write(int c) override {
        blocks.push_back(bytes(1, (unsigned char)c));
        return 0;
    }
    // Copies the bytes, since buf belongs to the caller, and returns n to say that all were taken.
    int write(unsigned char *buf, int n) override {
        blocks.push_back(bytes(buf, buf + n));
        return n;
    }
    void flush() override {}
    void close() override {}
    int get_error() override { return 0; }
};

// The key and entry records behind `lead` bytes, through a buffered channel
// of class C: the blocks its inner channel got and the channel's count.
template <class C>
std::pair<std::vector<bytes>, zlong> records_in_blocks(const codable &k, const codable &v, int lead) {
    // Declared outside the block so that it outlives the channel that writes to it, and is read
    // only once that channel is gone.
    block_log log;
    zlong counted;
    {
        C channel(&log);
        // The leading bytes shift the records inside the buffer, which moves the field that meets
        // its edge. Their values wrap after 255, which does no harm as both channels get the same
        // ones.
        for (int i = 0; i < lead; ++i) channel.write_byte((unsigned char)i);
        encoder e(&channel);
        e.encode_object(&k).encode_object(&v).flush();
        counted = channel.get_bytes_write();
    }
    return {log.blocks, counted};
}

// The same into memory, behind what the vector holds.
template <class C>
bytes records_in_memory(const codable &k, const codable &v, std::vector<unsigned char> out) {
    // The vector came in by value, so the channel fills a copy and the caller can pass the same
    // start content again.
    C channel(out);
    encoder e(&channel);
    e.encode_object(&k).encode_object(&v).flush();
    EXPECT_EQ(0, channel.get_error());
    return bytes(out.begin(), out.end());
}

// The encoder writes fields in place when a plain channel has room: the same
// bytes, the same count and the same blocks below as through the primitives,
// for every kind of field, in memory and wherever a buffer's edge falls.
TEST(CatalogEntry, FieldsInPlaceAreTheBytesOfThePrimitives) {
    // Only 11 of the 12 units are used, so the closing 0 is left out while the one at index 2
    // stays in the text. The pairs 0x7F, 0x80 and 0x7FF, 0x800 lie on both sides of the points
    // where UTF-8 needs one more byte.
    const unsigned short mixed[] = {'a', 0xE9, 0, 'b', 0x7F, 0x80, 0x7FF, 0x800, 0x20AC, 0xFFFF, 'z', 0};
    ustring non_ascii(mixed, 11);  // with a 0 unit inside
    auto text = [](size_t n, char c) { return ustring(std::string(n, c).c_str()); };
    // A single wide unit in the middle of plain letters makes the byte length differ from the unit
    // count, and a writer that has started on plain ASCII must cope with it halfway.
    ustring long_mixed = text(300, 'q');
    long_mixed[150] = 0x20AC;
    struct entry_case {
        const char *name;
        ustring text;        // every text field
        const char *path;    // both paths
        int number;          // every integer and boolean field
        zlong time;
    };
    const std::vector<entry_case> cases = {
        {"empty", ustring(), "", 0, 0},
        {"ascii", ustring("installed"), "/var/spool/corvex/work/PP00000123", 14, 1700000000},
        {"negative", ustring("x"), "/p", -7, -5},
        {"non-ascii", non_ascii, "/p/\xc3\xa9t\xc3\xa9", 2, 7},
        {"84 units", text(84, 'a'), "/a", 0x7FFFFFFF, 0x7FFFFFFF},
        {"85 units", text(85, 'b'), "/b", INT_MIN, INT_MIN},
        {"300 units", long_mixed, "/c", 3, 3},
        {"21845 units", text(21845, 'c'), "/d", 1, 1},
        {"21846 units", text(21846, 'd'), "/e", 1, 1},
        {"70000 units", text(70000, 'e'), "/f", 1, 1},
    };
    for (const entry_case &c : cases) {
        // Names the case in each failure message, as the checks below are the same for all cases.
        SCOPED_TRACE(c.name);
        cm_catalog_key k(c.text, ustring("1.0"));
        cm_catalog_entry v;
        v.set_cm_status(c.number);
        v.set_current_cm_status(c.number);
        v.set_last_action(c.number);
        v.set_mode(c.number);
        v.set_operation_requested(c.number);
        v.set_operation_progress(c.number);
        v.set_internal_package(c.number);
        v.set_current_result(c.number);
        v.set_operation_result(c.number);
        v.set_backup_package(c.number);
        // The one flag set the other way round, so a true and a false boolean occur in every case,
        // whatever the number is.
        v.set_backup_available(!c.number);
        v.set_committed(c.number);
        v.set_inverse_action(c.number);
        v.set_profile_name(zq_pathname(c.path));
        v.set_backup_name(zq_pathname(c.path));
        v.set_action_completed(c.text);
        v.set_installed_filepack_path(c.text);
        v.set_installed_filepack_time(c.time);
        v.set_filepack_activation_time(c.time);
        v.set_distribution_id(c.text);
        v.set_message(c.text);
        v.set_operation_mode(c.number);
        v.set_operation_type(c.number);
        // The record keeps only the top four bits of this: 1700000000 is 0x6553F100, so 0x60000000
        // goes into the written word.
        v.set_db_status(c.time);
        v.set_package_type((unsigned)c.number);
        v.set_versioning_type((unsigned)c.number);
        v.set_dependency(c.text);

        // The derived channel takes the generic path, and its bytes are the reference for the
        // plain channel. An ASSERT is used because the later comparisons make no sense once these
        // differ.
        bytes expected = records_in_memory<derived_channel>(k, v, {});
        ASSERT_EQ(expected, records_in_memory<encode_channel>(k, v, {}));
        for (size_t reserved : {(size_t)200, expected.size() - 20, expected.size() + 20}) {
            std::vector<unsigned char> held = {'x', 'y'};
            held.reserve(reserved);  // a reused vector's capacity
            EXPECT_EQ(records_in_memory<derived_channel>(k, v, held), records_in_memory<encode_channel>(k, v, held))
                << reserved;
        }
        // Every position of the records against the 8192-byte buffer's edge;
        // records longer than the buffer meet its edges anyway.
        int size = (int)expected.size();
        std::vector<int> leads = {0, 1, 2, 3, 5, 7, 11, 4000, 8191, 8192, 8193};
        // With records of 200 bytes the leads run from 7990, where the records end two bytes
        // before the edge, to 8192, where they start right on it. Every byte between meets the
        // edge once.
        if (size < 8192)
            for (int lead = 8192 - size - 2; lead <= 8192; ++lead) leads.push_back(lead);
        for (int lead : leads) {
            auto generic = records_in_blocks<derived_channel>(k, v, lead);
            auto in_place = records_in_blocks<encode_channel>(k, v, lead);
            ASSERT_EQ(generic.first, in_place.first) << lead;
            ASSERT_EQ(generic.second, in_place.second) << lead;
            // Equal counts could still both be wrong, so the total is also checked against the
            // bytes actually put in.
            ASSERT_EQ((zlong)(lead + size), in_place.second);
        }
    }
}

// The discovered mark is the single bit 0x40000000 of the stored word: 0x12345678 becomes
// 0x52345678 and returns to the old value when the mark is cleared, with the other bits untouched.
TEST(CatalogEntry, StoredMarksAndVisibility) {
    cm_catalog_entry e;
    e.set_db_status(0x12345678);
    e.set_discovered(1);
    EXPECT_EQ(0x52345678, e.get_db_status());
    EXPECT_EQ(1, e.is_discovered());
    e.set_discovered(0);
    EXPECT_EQ(0x12345678, e.get_db_status());
    EXPECT_EQ(0, e.is_discovered());

    // Only 0x80000000 hides an entry. A hidden entry, a backup package and an internal package are
    // each invisible, while the discovered bit alone changes neither answer. The results are 0 or
    // 1, so an internal value of 5 still gives 1.
    const struct {
        zulong stored;
        int backup;
        int internal;
        int hidden;
        int invisible;
    } cases[] = {{0, 0, 0, 0, 0}, {0x80000000, 0, 0, 1, 1}, {0x40000000, 0, 0, 0, 0},
                 {0, 1, 0, 0, 1}, {0, 0, 5, 0, 1}};
    for (const auto &c : cases) {
        cm_catalog_entry x;
        x.set_db_status((zlong)c.stored);
        x.set_backup_package(c.backup);
        x.set_internal_package(c.internal);
        EXPECT_EQ(c.hidden, x.is_hidden());
        EXPECT_EQ(c.invisible, x.invisible());
    }
}

TEST(CatalogEntry, CopiesAndHelpers) {
    cm_catalog_entry e = entry_like(wire_entry());
    cm_catalog_entry copy;
    copy = e;
    EXPECT_TRUE(copy == e);
    codable *c = e.clone();
    cm_catalog_entry *cl = dynamic_cast<cm_catalog_entry *>(c);
    ASSERT_NE(nullptr, cl);
    EXPECT_TRUE(*cl == e);
    // The clone must be independent: changing its backup name makes it differ from e, so == has to
    // look at that field too.
    cl->set_backup_name(zq_pathname("/other"));
    EXPECT_TRUE(*cl != e);
    delete c;

    // 0x10002 | 4 is 0x10006. Setting the states does not refresh the combined value;
    // set_last_cm_status() has to be called after them.
    e.set_cm_status(0x10002);
    e.set_current_cm_status(4);
    e.set_last_cm_status();
    EXPECT_EQ(0x10006, e.get_last_cm_status());

    // The clock is read before and after the update, so the test holds even when a second passes
    // in between.
    zlong before = (zlong)std::time(nullptr);
    e.update_installed_filepack_time();
    EXPECT_GE(e.get_installed_filepack_time(), before);
    EXPECT_LE(e.get_installed_filepack_time(), (zlong)std::time(nullptr));
}

TEST(CatalogKey, HashAndEquality) {
    // Both keys join to a^b^c, so their hashes agree, yet name and version are compared apart and
    // the keys differ. An empty key still has the separator and hashes like "^".
    cm_catalog_key k1(ustring("a^b"), ustring("c"));
    cm_catalog_key k2(ustring("a"), ustring("b^c"));
    EXPECT_EQ(k1.hash_code(), k2.hash_code());
    EXPECT_EQ(ustring("a^b^c").hash_code(), k1.hash_code());
    EXPECT_FALSE(k1 == k2);
    EXPECT_EQ(ustring("^").hash_code(), cm_catalog_key().hash_code());

    cm_catalog_key same(ustring("a^b"), ustring("c"));
    EXPECT_TRUE(k1 == same);
    // The cast selects the comparison with any codable. A ustring with the very same joined text
    // is not a key, so the next line expects 0.
    EXPECT_EQ(1, k1 == static_cast<const codable &>(same));
    EXPECT_EQ(0, k1 == static_cast<const codable &>(ustring("a^b^c")));
    cm_catalog_key upper(ustring("A^b"), ustring("c"));
    EXPECT_FALSE(k1 == upper) << "names compare with case";
    // Units after a 0 unit count; so does a longer text with the same start.
    const unsigned short zero_a[] = {'n', 0, 'a'}, zero_b[] = {'n', 0, 'b'};
    // The length is given as 3, so the text goes on past the 0 unit. A comparison that stopped
    // there would see "n" twice and call the keys equal.
    EXPECT_FALSE(cm_catalog_key(ustring(zero_a, 3), ustring("1")) == cm_catalog_key(ustring(zero_b, 3), ustring("1")));
    EXPECT_TRUE(cm_catalog_key(ustring(zero_a, 3), ustring("1")) == cm_catalog_key(ustring(zero_a, 3), ustring("1")));
    EXPECT_FALSE(cm_catalog_key(ustring("n"), ustring("1")) == cm_catalog_key(ustring("n"), ustring("1.0")));
    // A key of a derived class compares as the key it is.
    struct derived_key : cm_catalog_key {
        using cm_catalog_key::cm_catalog_key;
    } derived(ustring("a^b"), ustring("c"));
    EXPECT_EQ(1, k1 == static_cast<const codable &>(derived));
    EXPECT_EQ(0, k2 == static_cast<const codable &>(derived));

    cm_catalog_key *back = round_trip(k1);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(*back == k1);
    EXPECT_EQ(0, back->get_error());
    delete back;
}

TEST(CatalogRecords, WireFormsOfKeyAndReportEntry) {
    cm_catalog_key k(ustring("n"), ustring("v"));
    cm_report_entry r;
    r.set_distribution_id(ustring("d"));
    // All the bytes used in the two numbers differ, so a wrong byte order or a swap of the two
    // fields would be seen.
    r.set_operation_mode(0x0102);
    r.set_operation_type(0x0304);
    r.set_message(ustring("m"));
    std::string kb = encode(k);
    std::string rb = encode(r);
    // Fields as the record writes them: id (2 bytes), kind, value.
    std::string key_fields = std::string("\0\0\x08\0\x01n\0\x01\x08\0\x01v", 12);
    // Text fields are an id, kind 8, a two-byte length and the characters; integers are an id,
    // kind 4 and four bytes, high byte first. Field 2 comes before field 1. The length 26 must be
    // given because the literal holds 0 bytes, and "d" stands apart so that it is not read as part
    // of the hex escape before it.
    std::string report_fields =
        std::string("\0\0\x08\0\x01" "d" "\0\x02\x04\0\0\x03\x04" "\0\x01\x04\0\0\x01\x02"
                    "\0\x03\x08\0\x01m", 26);
    // Searches instead of comparing the whole, so the check covers the run of fields and not what
    // the encoding puts around it.
    EXPECT_NE(std::string::npos, kb.find(key_fields));
    EXPECT_NE(std::string::npos, rb.find(report_fields));

    cm_report_entry *back = round_trip(r);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(*back == r);
    back->set_operation_type(1);
    EXPECT_TRUE(*back != r);
    cm_report_entry assigned;
    assigned = r;
    EXPECT_TRUE(assigned == r);
    delete back;
}

// Decoding depends on these names, so changing a factory name or a class name here means that
// records already written under the old one no longer match.
TEST(CatalogRecords, FactoriesAreFoundByName) {
    const struct {
        const char *factory;
        const char *class_name;
    } cases[] = {{"make_cm_catalog_entry", "com.corvex.zq.cmObjects.cm_catalog_entry"},
                 {"make_cm_catalog_key", "com.corvex.zq.cmObjects.cm_catalog_key"},
                 {"make_cm_report_entry", "com.corvex.zq.cmObjects.cm_report_entry"}};
    for (const auto &c : cases) {
        codable_factory f = factory_table::find(c.factory);
        ASSERT_NE(nullptr, f) << c.factory;
        // Each call makes a new object that the caller must delete.
        codable *o = f();
        ASSERT_NE(nullptr, o);
        EXPECT_STREQ(c.class_name, o->codable_name());
        EXPECT_EQ(1, o->codable_version());
        delete o;
    }
}

}  // namespace
