/*
 * Checks how pair and setup_string turn text into parts and back, and how a pair travels in binary
 * form. The pair tests parse texts, compare and copy pairs, then encode one, hold the bytes
 * against a hand-written form and decode them again through decode_channel and decoder. The
 * setup_string tests run a table of get, set and delete edits over "KEY=value;" texts and then the
 * named entries. The tests keep no state between them, and ustring results go through text_of so
 * that they compare as std::string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "factories/factory_table.h"
#include "codable/pair.h"
#include "codable/setup_string.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

// Makes a std::string of the result, so that EXPECT_EQ compares characters and not pointers.
std::string text_of(const ustring &s) { return s.mbcs_str(); }

}  // namespace

TEST(Pair, ParsingText) {
    struct row {
        // The first '=' splits the text, and a later one belongs to the value: "a==b" gives "a"
        // and "=b".
        const char *text;
        const char *x;
        const char *y;
        // Built from the stored parts, not from the source text, so " key = value " comes back as
        // "key=value". The separator is written when x is not empty: "k=" keeps it, while "=v"
        // comes back as plain "v".
        const char *to_string;
    } rows[] = {
        {" key = value ", "key", "value", "key=value"},
        {" a = b c ", "a", "b c", "a=b c"},
        {"a==b", "a", "=b", "a==b"},
        {"novalue", "", "novalue", "novalue"},
        {" abc ", "", " abc ", " abc "},  // without '=' nothing is stripped
        {"=v", "", "v", "v"},
        {"k=", "k", "", "k="},
        {"\tk\t=v", "\tk\t", "v", "\tk\t=v"},  // only blanks are stripped
        {"", "", "", ""},
    };
    for (const row &r : rows) {
        pair p{ustring(r.text)};
        EXPECT_EQ(text_of(p.get_x()), r.x) << "'" << r.text << "'";
        EXPECT_EQ(text_of(p.get_y()), r.y) << "'" << r.text << "'";
        EXPECT_EQ(text_of(p.to_string()), r.to_string) << "'" << r.text << "'";
    }
    // Parsing one of the pair's own parts.
    pair own(ustring("x"), ustring("n = v"));
    // Source and target are the same object, so set_from must be done with its argument before it
    // replaces either part.
    own.set_from(own.get_y());
    EXPECT_EQ(text_of(own.get_x()), "n");
    EXPECT_EQ(text_of(own.get_y()), "v");
    pair own_plain(ustring("x"), ustring("plain"));
    // Without '=' the whole text becomes y and the earlier x is emptied, so "x" must not survive
    // here.
    own_plain.set_from(own_plain.get_y());
    EXPECT_EQ(text_of(own_plain.get_x()), "");
    EXPECT_EQ(text_of(own_plain.get_y()), "plain");
}

TEST(Pair, EqualityAndCopies) {
    pair upper(ustring("A"), ustring("1")), lower(ustring("a"), ustring("1"));
    EXPECT_FALSE(upper == static_cast<const codable &>(lower));
    EXPECT_TRUE(upper != lower);
    EXPECT_FALSE(upper.equal_x(ustring("a")));
    EXPECT_TRUE(upper.equal_x(ustring("A")));
    EXPECT_TRUE(upper.equal_y(ustring("1")));
    // Parts are compared exactly and a trailing blank makes a difference; blanks are stripped in
    // parsing, not in comparing.
    EXPECT_FALSE(upper.equal_y(ustring("1 ")));

    // With a text: 1 on difference, 0 on equality.
    pair kv(ustring("k"), ustring("v")), kw(ustring("k"), ustring("w"));
    EXPECT_EQ(kv == "k=v", 0);
    // The blanks around both parts do not count here, unlike in equal_y above.
    EXPECT_EQ(kv == " k = v ", 0);
    EXPECT_EQ(kw == "k=v", 1);
    // A null text counts as different, not as an empty pair. The cast gives nullptr the type that
    // selects the text overload.
    EXPECT_EQ(kv == static_cast<const char *>(nullptr), 1);

    // Another class is never equal, even with the same text form.
    ustring text("k=v");
    EXPECT_FALSE(kv == static_cast<const codable &>(text));

    pair copy(kv);
    EXPECT_FALSE(copy != kv);
    pair assigned;
    assigned = kw;
    EXPECT_FALSE(assigned != kw);
    // A second name for the same object. An assignment that cleared its target before reading the
    // source would lose "k=w".
    const pair &alias = assigned;
    assigned = alias;  // to itself
    EXPECT_EQ(text_of(assigned.to_string()), "k=w");
    assigned.set_x(ustring("n"));
    assigned.set_y(ustring("m"));
    EXPECT_EQ(text_of(assigned.to_string()), "n=m");

    // The clone is a heap object that belongs to the caller, hence the delete below. The ASSERT
    // stops the test before a null result would be dereferenced.
    codable *c = kv.clone();
    ASSERT_NE(c, nullptr);
    // The call goes through the base, so the clone's own virtual operator== decides. A clone that
    // had lost its pair part would fail here.
    EXPECT_TRUE(*c == static_cast<const codable &>(kv));
    EXPECT_STREQ(c->codable_name(), "com.corvex.zq.cmObjects.Pair");
    EXPECT_EQ(c->codable_version(), 1);
    // Equal pairs at different addresses therefore differ in their hash codes, so the hash cannot
    // stand in for equality.
    EXPECT_EQ(c->hash_code(), (zlong)(uintptr_t)c);  // the base's: its address
    delete c;
    EXPECT_EQ(pair::separator, '=');
}

TEST(Pair, CodableFormGoldenBytesAndRoundTrip) {
    pair p(ustring("k"), ustring("v"));
    const std::string name = "com.corvex.zq.cmObjects.Pair";
    bytes want = {0x01, 0x00, 0x1C};  // new object, class name of 28 bytes
    want.insert(want.end(), name.begin(), name.end());
    // A field is a two-byte id, a type byte and the value, high byte first: 00 64 is 100, 08 marks
    // a string and 00 01 is its length. The end mark stands where the next id would be.
    const unsigned char tail[] = {
        0x00, 0x00, 0x00, 0x01,                    // version 1
        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,  // field 0, integer, 1
        0x00, 0x64, 0x08, 0x00, 0x01, 'k',         // field 100, string x
        0x00, 0x65, 0x08, 0x00, 0x01, 'v',         // field 101, string y
        0xFF, 0xFF,                                // end mark
    };
    want.insert(want.end(), tail, tail + sizeof(tail));
    bytes got = encoded(&p);
    EXPECT_EQ(got, want);

    decode_channel dc(new array_input_channel(got.data(), (int)got.size()), nullptr);
    decoder d(&dc);
    codable *obj = nullptr;
    // obj receives a newly made object, which this test has to delete.
    d.decode_object(obj);
    ASSERT_EQ(d.get_error(), 0);
    pair *back = dynamic_cast<pair *>(obj);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(*back != p);
    // Encoding the result again also catches a loss that pair's own comparison would not notice.
    EXPECT_EQ(encoded(back), want);
    // -1 is the end of the stream: the decoder took the end mark and left nothing behind.
    EXPECT_EQ(dc.read(), -1);
    delete obj;

    // The factory is registered under "make_" and the last part of the class name.
    EXPECT_EQ(factory_table::find("make_Pair"), &make_Pair);
}

TEST(Pair, DecodingWithoutTheFirstPartKeepsIt) {
    // A record with only field 101: x stays as it was, y is read.
    bytes wire = from_hex("00 65 08") + utf_form("only y");
    // Both parts start filled, so a kept x can be told from an emptied one.
    pair p(ustring("keep"), ustring("old"));
    decode_channel dc(new array_input_channel(wire.data(), (int)wire.size()), nullptr);
    decoder d(&dc);
    // Called on the pair directly, so the bytes start at a field, with no object mark, class name
    // or version; the version is passed by hand. The id 00 65 met while looking for field 100 must
    // stay available for field 101. Absent fields and the absent end mark leave the error at 0.
    p.decode_object(d, 1);
    EXPECT_EQ(d.get_error(), 0);
    EXPECT_EQ(p.codable_version(), 1);
    EXPECT_EQ(text_of(p.get_x()), "keep");
    EXPECT_EQ(text_of(p.get_y()), "only y");
}

TEST(SetupString, Entries) {
    struct row {
        const char *text;
        const char *op;  // g = get, s = set, d = delete
        const char *key;
        const char *value;  // for set
        // Reading a missing key gives "", the same as reading "A=;", so the result does not tell
        // the two apart.
        const char *want;   // the value read, or the text after the edit
    } rows[] = {
        {"A=1;B=2;", "g", "B", "", "2"},
        {"A=1;B=2;", "g", "A", "", "1"},
        {"A=1;B=2;", "g", "C", "", ""},
        {"A=;B=2;", "g", "A", "", ""},
        {"_OBJECT_CLASS_=Folder;", "g", "CLASS_", "", "Folder"},  // the end of a longer key
        {"A=1;X=1", "g", "X", "", "1"},
        {"A=1;B=2;", "s", "A", "9", "A=9;B=2;"},
        {"A=1;B=2;", "s", "Z", "", "A=1;B=2;"},  // an empty value changes nothing
        {"A=1;B=2;", "s", "A", "", "A=1;B=2;"},
        {"A=1;B=2;", "s", "C", "3", "A=1;B=2;C=3;"},
        {"", "s", "C", "3", "C=3;"},
        {"A=;", "s", "A", "long", "A=long;"},
        {"A=1;X=1", "s", "X", "22", "A=1;X=22"},
        {"A=1;B=2;", "d", "A", "", "B=2;"},
        {"A=1;B=2;", "d", "B", "", "A=1;"},
        {"A=1;B=2;", "d", "C", "", "A=1;B=2;"},
        {"A=1;X=1", "d", "X", "", "A=1;"},
        {"A=1;B=2;", "s", "A", "x=y", "A=x=y;B=2;"},
    };
    for (const row &r : rows) {
        setup_string s{ustring(r.text)};
        std::string got;
        if (r.op[0] == 'g') {
            got = text_of(s.get_entry(ustring(r.key)));
        } else if (r.op[0] == 's') {
            // The call returns the object itself, not a copy, which is what allows the chain at
            // the end of this test.
            EXPECT_EQ(&s.set_entry(ustring(r.key), ustring(r.value)), &s);
            got = text_of(s.to_string());
        } else {
            EXPECT_EQ(&s.delete_entry(ustring(r.key)), &s);
            got = text_of(s.to_string());
        }
        EXPECT_EQ(got, r.want) << r.text << " " << r.op << " " << r.key;
    }
    setup_string s{ustring("A=1;B=2;")};
    // The position is that of the key's first character: in "A=1;B=2;" the B stands at offset 4.
    EXPECT_EQ(s.find_key(ustring("B")), 4u);
    EXPECT_EQ(s.find_key(ustring("C")), ustring::npos);
    // Both calls edit one object: the text becomes "A=9;B=2;", then the entry for A goes together
    // with its ';'.
    s.set_entry(ustring("A"), ustring("9")).delete_entry(ustring("A"));
    EXPECT_EQ(text_of(s.to_string()), "B=2;");
}

TEST(SetupString, NamedEntries) {
    setup_string s{ustring("_REAL_NAME_=x y;_OBJECT_CLASS_=Folder;_IS_FOLDER_=;_IS_SHADOW_=NO;")};
    EXPECT_EQ(text_of(s.get_real_name()), "x y");
    EXPECT_EQ(text_of(s.get_object_class()), "Folder");
    // The entry is present but empty, which reads as 0, just like the missing entry of the empty
    // object below.
    EXPECT_EQ(s.is_a_folder(), 0);
    EXPECT_EQ(s.is_a_shadow(), 1);  // any value counts, "NO" too
    setup_string empty;
    EXPECT_EQ(empty.is_a_folder(), 0);
    EXPECT_EQ(text_of(empty.get_real_name()), "");

    setup_string copy(s);
    EXPECT_TRUE(copy == static_cast<const codable &>(s));
    // The edit must stay in the copy; s keeps its empty value, so the two differ afterwards.
    copy.set_entry(ustring("_IS_FOLDER_"), ustring("1"));
    EXPECT_EQ(copy.is_a_folder(), 1);
    EXPECT_FALSE(copy == static_cast<const codable &>(s));
    EXPECT_EQ(s.codable_name(), nullptr);
}
