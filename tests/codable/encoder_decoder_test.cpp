// Object records, fields and back-references of the wire format, written and
// read back through memory channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "codable/memory_window.h"
#include "codable/pair.h"
#include "config/library_loader.h"
#include "config/variable_list.h"
#include "support/test_support.h"
#include "test_node.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

// A decoder over a private copy of the bytes.
struct reader {
    // Members are initialised in the order they are declared: the copy, the channel over it, the
    // decoder over that. Changing the order would hand out pointers to members not yet built. An
    // empty vector is passed as a null pointer with length 0.
    explicit reader(const bytes &b)
        : data(b), channel(new array_input_channel(data.empty() ? nullptr : data.data(),
                                                   static_cast<int>(data.size())),
                           nullptr),
          d(&channel) {}
    bytes data;
    decode_channel channel;
    decoder d;
};

// 31 characters, the 00 1F in the records below; the node's name has 32, the 00 20 there. A
// changed name needs a changed length.
const char k_ustring_name[] = "com.corvex.zq.cmObjects.ustring";
const char k_node_name[] = "com.corvex.zq.cmObjects.TestNode";

// Iterates over a fixed list of borrowed objects.
class list_iterator : public iterator {
public:
    // The parameter hides the member of the same name, so std::move takes from the parameter. The
    // objects pointed to are not owned and must outlive the iterator.
    explicit list_iterator(std::vector<codable *> items) : items(std::move(items)), next(0) {}
    int hasMoreElements() override { return next < items.size(); }
    // Gives null past the end, which for the encoder is also the sign to stop; a null placed
    // inside the list therefore ends the collection early.
    codable *nextElement() override { return next < items.size() ? items[next++] : nullptr; }

private:
    std::vector<codable *> items;
    size_t next;
};

class loader_environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Node records can be decoded only after this: the class's factory comes out of the
        // plug-in library, looked up by name.
        library_loader::instance()->add_library(ustring(ULVEX_TEST_NODE_LIB), 0);
    }
    void TearDown() override { library_loader::discard(); }
};

// Runs during static initialisation, so the environment is registered before the tests start.
// Google Test takes ownership of the object, which is why nothing here deletes it.
const ::testing::Environment *const k_loader_env =
    ::testing::AddGlobalTestEnvironment(new loader_environment);

// ---------------------------------------------------------------- fields

struct field_case {
    const char *name;
    std::function<void(encoder &)> write;
    // The expected bytes in hex: two bytes of field id, one byte of tag, then the value with its
    // high byte first. Id 100 with the integer 5 is 00 64 04 00 00 00 05.
    const char *wire;
    // Reads the field back and says whether the value came back intact.
    std::function<bool(decoder &)> read_back;
};

// Each row is tested in three ways: the bytes written, the value read back, and the number of
// bytes consumed, which must equal the length of the field. Most readers start from a value that
// differs from the expected one, so that a decode which did nothing would fail.
TEST(EncoderFields, GoldenBytesAndReadBack) {
    unsigned char three[] = {1, 2, 3};
    const field_case cases[] = {
        {"boolean true", [](encoder &e) { e.encode_boolean_field(7, 1); }, "00 07 00 01",
         [](decoder &d) { int v = -5; d.decode_boolean_field(7, v); return v == 1; }},
        {"boolean keeps the low 8 bits", [](encoder &e) { e.encode_boolean_field(7, 0x1FE); },
         "00 07 00 FE", [](decoder &d) { int v = 0; d.decode_boolean_field(7, v); return v == 0xFE; }},
        {"byte 255", [](encoder &e) { e.encode_byte_field(7, 255); }, "00 07 02 FF",
         [](decoder &d) { unsigned char v = 0; d.decode_byte_field(7, v); return v == 255; }},
        {"short min", [](encoder &e) { e.encode_short_field(7, SHRT_MIN); }, "00 07 03 80 00",
         [](decoder &d) { short v = 0; d.decode_short_field(7, v); return v == SHRT_MIN; }},
        {"short -2", [](encoder &e) { e.encode_short_field(7, -2); }, "00 07 03 FF FE",
         [](decoder &d) { short v = 0; d.decode_short_field(7, v); return v == -2; }},
        {"integer id 100 value 5", [](encoder &e) { e.encode_integer_field(100, 5); },
         "00 64 04 00 00 00 05",
         [](decoder &d) { int v = 0; d.decode_integer_field(100, v); return v == 5; }},
        {"integer min", [](encoder &e) { e.encode_integer_field(7, INT_MIN); }, "00 07 04 80 00 00 00",
         [](decoder &d) { int v = 0; d.decode_integer_field(7, v); return v == INT_MIN; }},
        {"integer max, top field id", [](encoder &e) { e.encode_integer_field(32767, INT_MAX); },
         "7F FF 04 7F FF FF FF",
         [](decoder &d) { int v = 0; d.decode_integer_field(32767, v); return v == INT_MAX; }},
        {"long -1", [](encoder &e) { e.encode_long_field(7, -1); }, "00 07 05 FF FF FF FF FF FF FF FF",
         [](decoder &d) { zlong v = 0; d.decode_long_field(7, v); return v == -1; }},
        {"long min", [](encoder &e) { e.encode_long_field(7, INT32_MIN); },
         "00 07 05 FF FF FF FF 80 00 00 00",
         [](decoder &d) { zlong v = 0; d.decode_long_field(7, v); return v == INT32_MIN; }},
        {"long max", [](encoder &e) { e.encode_long_field(7, INT32_MAX); },
         "00 07 05 00 00 00 00 7F FF FF FF",
         [](decoder &d) { zlong v = 0; d.decode_long_field(7, v); return v == INT32_MAX; }},
        {"float 1.0", [](encoder &e) { e.encode_float_field(7, 1.0f); }, "00 07 06 3F 80 00 00",
         [](decoder &d) { float v = 0; d.decode_float_field(7, v); return v == 1.0f; }},
        {"float -0.0", [](encoder &e) { e.encode_float_field(7, -0.0f); }, "00 07 06 80 00 00 00",
         [](decoder &d) { float v = 1; d.decode_float_field(7, v); return v == 0.0f && std::signbit(v); }},
        {"string ab", [](encoder &e) { e.encode_string_field(1, ustring("ab")); }, "00 01 08 00 02 61 62",
         [](decoder &d) { ustring v("x"); d.decode_string_field(1, v); return v == "ab"; }},
        {"empty string", [](encoder &e) { e.encode_string_field(1, ustring()); }, "00 01 08 00 00",
         [](decoder &d) { ustring v("x"); d.decode_string_field(1, v); return v.empty() != 0; }},
        {"string as raw bytes", [](encoder &e) { e.encode_string_field(1, ustring("ab")); },
         "00 01 08 00 02 61 62",
         [](decoder &d) { char buf[8] = "zzzzzzz"; d.decode_string_field(1, buf, 8); return std::strcmp(buf, "ab") == 0; }},
        {"empty byte array", [](encoder &e) { e.encode_byte_array_field(7, nullptr, 0); },
         "00 07 0C 00 00 00 00",
         [](decoder &d) {
             unsigned char *a = nullptr;
             int n = -1;
             d.decode_byte_array_field(7, a, n);
             // Even an empty array arrives as an allocated block with a zero in its first place,
             // so a null pointer means that nothing was decoded. The caller frees the block with
             // delete[].
             bool ok = a != nullptr && n == 0 && a[0] == 0;
             delete[] a;
             return ok;
         }},
        {"byte array", [&](encoder &e) { e.encode_byte_array_field(7, three, 3); },
         "00 07 0C 00 00 00 03 01 02 03",
         [](decoder &d) {
             unsigned char *a = nullptr;
             int n = -1;
             d.decode_byte_array_field(7, a, n);
             bool ok = a != nullptr && n == 3 && a[0] == 1 && a[1] == 2 && a[2] == 3;
             delete[] a;
             return ok;
         }},
        {"null object field", [](encoder &e) { e.encode_object_field(7, nullptr); }, "00 07 09 00",
         [](decoder &d) {
             // A non-null address that is never followed. It is there so that the null record can
             // be seen to overwrite the target.
             codable *o = reinterpret_cast<codable *>(&d);
             d.decode_object_field(7, o);
             return o == nullptr;
         }},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes wire = encoded_with(c.write);
        // The expected text goes through from_hex and show_hex as well, so spacing does not matter
        // and a failure prints both sides in the same form.
        EXPECT_EQ(show_hex(from_hex(c.wire)), show_hex(wire));
        reader r(wire);
        EXPECT_TRUE(c.read_back(r.d));
        EXPECT_EQ(0, r.d.get_error());
        EXPECT_EQ(static_cast<zlong>(wire.size()), r.channel.get_bytes_read());
    }
}

TEST(DecoderFields, LongKeepsTheLowWord) {
    // The field takes eight bytes on the wire. The low word 80 00 00 00 is INT32_MIN, and the FF
    // bytes above it are its sign extension.
    reader r(from_hex("00 07 05 FF FF FF FF 80 00 00 00"));
    zlong v = 0;
    r.d.decode_long_field(7, v);
    EXPECT_EQ(INT32_MIN, v);
    EXPECT_EQ(0, r.d.get_error());
}

TEST(DecoderFields, AbsentFieldLeavesTargetAndStream) {
    reader r(from_hex("00 65 04 00 00 00 09"));  // field 101
    int v100 = 42, v101 = 0;
    // Finds id 101 where it wants 100, gives the two id bytes back and leaves 42 in place. The
    // next call can therefore read the field as if nothing had happened.
    r.d.decode_integer_field(100, v100);
    EXPECT_EQ(42, v100);
    r.d.decode_integer_field(101, v101);
    EXPECT_EQ(9, v101);
    EXPECT_EQ(0, r.d.get_error());
}

TEST(DecoderFields, StringsPassThroughTheVariableList) {
    variable_list vars(nullptr);
    vars.put(ustring("name"), ustring("value"));
    bytes wire = encoded_with([](encoder &e) {
        // The same text is written twice, so that the variable list set at decoding is the only
        // difference between the two results.
        e.encode_string_field(1, ustring("x$(name)y"));
        e.encode_string_field(1, ustring("x$(name)y"));
    });
    reader r(wire);
    r.d.set_variable_list(&vars);
    EXPECT_EQ(&vars, r.d.get_variable_list());
    ustring first, second;
    r.d.decode_string_field(1, first);
    // The list is consulted at each string decoded, so taking it away affects the second field at
    // once, and $(name) stays as it was written.
    r.d.set_variable_list(nullptr);
    r.d.decode_string_field(1, second);
    EXPECT_TRUE(first == "xvaluey");
    EXPECT_TRUE(second == "x$(name)y");
}

// ---------------------------------------------------------------- records

TEST(ObjectRecords, UstringRecordGolden) {
    ustring s("ab");
    bytes wire = encoded_with([&](encoder &e) { e.encode_object(&s); });
    // A record is the kind byte 1, a two-byte name length, the name, four bytes holding 1, the
    // fields, and FF FF as the end mark. The one field here has id 1, the string tag 8, length 2
    // and the text "ab".
    bytes expected = cat({from_hex("01 00 1F"), bytes_of(k_ustring_name), from_hex("00 00 00 01"),
                          from_hex("00 01 08 00 02 61 62"), from_hex("FF FF")});
    EXPECT_EQ(show_hex(expected), show_hex(wire));

    reader r(wire);
    codable *o = nullptr;
    r.d.decode_object(o);
    ASSERT_EQ(0, r.d.get_error());
    ustring *back = dynamic_cast<ustring *>(o);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(*back == "ab");
    // Ids are given in reading order from 0, so the first object is found under 0.
    EXPECT_EQ(o, r.d.find(0));
    delete o;
}

TEST(ObjectRecords, NullRecordAndSecondWriteIsABackReference) {
    ustring s("ab");
    bytes wire = encoded_with([&](encoder &e) {
        e.encode_object(nullptr);
        e.encode_object(&s);
        // Already written, so only kind 2 and a four-byte id follow. The id is 0 although a null
        // record came first: null records take no id.
        e.encode_object(&s);
    });
    bytes record = cat({from_hex("01 00 1F"), bytes_of(k_ustring_name), from_hex("00 00 00 01"),
                        from_hex("00 01 08 00 02 61 62 FF FF")});
    EXPECT_EQ(show_hex(cat({from_hex("00"), record, from_hex("02 00 00 00 00")})), show_hex(wire));

    reader r(wire);
    // The first target starts non-null, so that the null record has something to clear.
    codable *none = &s, *a = nullptr, *b = nullptr;
    r.d.decode_object(none).decode_object(a).decode_object(b);
    EXPECT_EQ(0, r.d.get_error());
    EXPECT_EQ(nullptr, none);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    // Both pointers name the same object, so it is deleted once.
    delete a;
}

TEST(ObjectRecords, SelfReferenceGolden) {
    test_node n(7, "");
    // Works only because the object gets its id before its fields are written; otherwise writing
    // ref would start the same record again without end. Reading needs the same order, so that id
    // 0 can be found while the record is still open.
    n.ref = &n;
    bytes wire = encoded_with([&](encoder &e) { e.encode_object(&n); });
    // The base part, number and ref are written with their ids in rising order. The empty label
    // and the null child leave no bytes at all.
    bytes expected = cat({from_hex("01 00 20"), bytes_of(k_node_name), from_hex("00 00 00 01"),
                          from_hex("00 00 04 00 00 00 01"),  // base part: version 1
                          from_hex("00 64 04 00 00 00 07"),  // number
                          from_hex("00 67 09 02 00 00 00 00"),  // ref: back-reference to itself
                          from_hex("FF FF")});
    EXPECT_EQ(show_hex(expected), show_hex(wire));

    reader r(wire);
    codable *o = nullptr;
    r.d.decode_object(o);
    ASSERT_EQ(0, r.d.get_error());
    test_node *back = dynamic_cast<test_node *>(o);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(7, back->number);
    EXPECT_TRUE(back->label.empty());  // absent field keeps its default
    EXPECT_EQ(back, back->ref);
    EXPECT_EQ(nullptr, back->child);
    delete o;
}

TEST(ObjectRecords, CollectionGolden) {
    ustring a("a"), b("b");
    struct collection_case {
        const char *name;
        std::vector<codable *> items;
        bytes wire;
    } cases[] = {
        {"two elements", {&a, &b},
         cat({from_hex("00 05 15"), ustring_record("a"), ustring_record("b"), from_hex("00")})},
        {"empty", {}, from_hex("00 05 15 00")},
        {"a repeated element", {&a, &a},
         cat({from_hex("00 05 15"), ustring_record("a"), from_hex("02 00 00 00 00 00")})},
        {"stops at a null element", {&a, nullptr, &b},
         cat({from_hex("00 05 15"), ustring_record("a"), from_hex("00")})},
    };
    for (collection_case &c : cases) {
        SCOPED_TRACE(c.name);
        list_iterator it(c.items);
        // Each row gets an encoder of its own, so ids start at 0 again: the repeated element
        // becomes 02 00 00 00 00, a reference to the first. The collection is the field id, the
        // tag 15, the element records and a null record as its end, which is why a null element
        // cuts off what follows it.
        EXPECT_EQ(show_hex(c.wire), show_hex(encoded_with([&](encoder &e) { e.encode_iterator(5, it); })));
    }
}

TEST(ObjectRecords, CollectionReadBack) {
    ustring a("a"), b("b");
    list_iterator it({&a, &b, &a});
    reader r(encoded_with([&](encoder &e) {
        e.encode_iterator(5, it);
        // A field behind the collection, which is read correctly only if the decoder also consumed
        // the closing null record.
        e.encode_integer_field(6, 1);
    }));
    iterator *back = nullptr;
    r.d.decode_iterator(5, &back);
    ASSERT_EQ(0, r.d.get_error());
    ASSERT_NE(nullptr, back);
    std::vector<codable *> got;
    while (back->hasMoreElements()) got.push_back(back->nextElement());
    // Frees the iterator alone. The elements stay alive and belong to the caller, who deletes the
    // two distinct ones below; the third entry is the first again.
    delete back;
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(*static_cast<ustring *>(got[0]) == "a");
    EXPECT_TRUE(*static_cast<ustring *>(got[1]) == "b");
    EXPECT_EQ(got[0], got[2]);
    int after = 0;
    r.d.decode_integer_field(6, after);
    EXPECT_EQ(1, after);
    delete got[0];
    delete got[1];
}

TEST(ObjectRecords, AbsentCollectionLeavesTarget) {
    reader r(from_hex("00 06 04 00 00 00 01"));
    // An address used only for comparison and never followed: an absent field must leave the
    // target pointer as it was.
    iterator *sentinel = reinterpret_cast<iterator *>(&r);
    iterator *it = sentinel;
    r.d.decode_iterator(5, &it);
    EXPECT_EQ(sentinel, it);
    EXPECT_EQ(0, r.d.get_error());
}

// A graph with a shared object and cycles: a owns b, a and b point at each other.
bytes encode_graph(test_node &a) { return encoded_with([&](encoder &e) { e.encode_object(&a); }); }

TEST(ObjectGraphs, SharedObjectsAndCyclesKeepTheirIdentity) {
    // Counted before any node of this test exists and compared after the scope has closed, so a
    // node that was leaked or never freed shows as a difference.
    int live = test_node::live();
    {
        test_node a(1, "root");
        test_node *b = new test_node(2, "leaf");
        // child owns and ref only points, so b must come from the heap and must not be deleted
        // here as well.
        a.child = b;
        a.ref = b;   // b is written once, then referred to
        b->ref = &a; // cycle back to an ancestor still being written
        // child is written before ref, so the leaf's whole record stands inside the root's child
        // field and the root's ref becomes a back-reference. The leaf's own ref names id 0, whose
        // record is still open at that point.
        bytes wire = encode_graph(a);

        reader r(wire);
        codable *o = nullptr;
        r.d.decode_object(o);
        ASSERT_EQ(0, r.d.get_error());
        test_node *a2 = dynamic_cast<test_node *>(o);
        ASSERT_NE(nullptr, a2);
        test_node *b2 = dynamic_cast<test_node *>(a2->child);
        ASSERT_NE(nullptr, b2);
        // Compared as addresses and not by content: a decoder that made a second copy of the leaf
        // would pass a comparison of the fields.
        EXPECT_EQ(static_cast<codable *>(b2), a2->ref);
        EXPECT_EQ(static_cast<codable *>(a2), b2->ref);
        EXPECT_TRUE(b2->label == "leaf");
        EXPECT_EQ(2, b2->number);

        // Writing what was read gives the same bytes again.
        EXPECT_EQ(show_hex(wire), show_hex(encode_graph(*a2)));
        // Also deletes the leaf through child.
        delete a2;
    }
    EXPECT_EQ(live, test_node::live());
}

// The table of written objects stays exact over many objects.
TEST(ObjectGraphs, ManyObjectsKeepTheirIds) {
    static const int n = 5000;
    // Every tenth node points forward and the others back: 10 goes to 11, and 11 goes to 11 / 3 =
    // 3. Going forward, node 11 is first written inside the record of node 10, so its own turn
    // yields just a back-reference.
    auto target_of = [](int i) { return (i % 10 == 0 && i + 1 < n) ? i + 1 : i / 3; };
    // Created at full size at once, because a vector that grew would move the nodes and break both
    // the ref pointers and the ids, which go by address.
    std::vector<test_node> nodes(n);
    for (int i = 0; i < n; ++i) {
        nodes[i].number = i;
        nodes[i].ref = &nodes[target_of(i)];
    }
    bytes wire = encoded_with([&](encoder &e) {
        for (int i = 0; i < n; ++i) e.encode_object(&nodes[i]);
    });
    reader r(wire);
    std::vector<codable *> back(n, nullptr);
    for (int i = 0; i < n; ++i) r.d.decode_object(back[i]);
    ASSERT_EQ(0, r.d.get_error());
    for (int i = 0; i < n; ++i) {
        test_node *t = dynamic_cast<test_node *>(back[i]);
        ASSERT_NE(nullptr, t);
        // Holds for nodes that were read nested inside another record too: their own turn gives a
        // back-reference to the object already made.
        EXPECT_EQ(i, t->number);
        test_node *target = dynamic_cast<test_node *>(t->ref);
        ASSERT_NE(nullptr, target);
        EXPECT_EQ(target_of(i), target->number);
    }
    EXPECT_EQ(show_hex(wire), show_hex(encoded_with([&](encoder &e) {
                  for (int i = 0; i < n; ++i) e.encode_object(back[i]);
              })));
    // Each entry is a different node, as the numbers checked above show, and ref does not own, so
    // every node is deleted once.
    for (codable *c : back) delete c;
}

// ---------------------------------------------------------------- bad input

bytes new_record(const char *class_name) {
    bytes name = bytes_of(class_name);
    // Kind 1 and the name length in two bytes, high byte first; the casts keep the low 8 bits of
    // each part. Everything but the class name is well formed, so a refusal of such a record is
    // due to the name.
    bytes out = {1, static_cast<unsigned char>(name.size() >> 8), static_cast<unsigned char>(name.size())};
    out.insert(out.end(), name.begin(), name.end());
    return cat({out, from_hex("00 00 00 01 FF FF")});
}

// Besides names that have no factory, the rows cover unknown kind bytes and references to objects
// not yet read. The reference to id 7 stands inside a node that is already built, with only id 0
// given, so the decoder must also free that node. The last row claims 0x7FFFFFFF characters, with
// two bytes behind the claim.
TEST(DecoderErrors, MalformedRecordsGiveAnError) {
    const struct {
        const char *name;
        bytes wire;
    } cases[] = {
        {"empty stream", {}},
        {"unknown class", new_record("com.corvex.zq.cmObjects.NoSuchClass")},
        {"path in the class name", new_record("../../evil")},
        {"system", new_record("system")},
        {"shell text", new_record("com.x.a;rm -rf")},
        {"name ending in a dot", new_record("com.corvex.")},
        {"empty class name", new_record("")},
        {"kind byte 5", from_hex("05")},
        {"kind byte FF", from_hex("FF 00 00")},
        {"back-reference with nothing read", from_hex("02 00 00 00 00")},
        {"negative back-reference", from_hex("02 FF FF FF FF")},
        {"back-reference ahead of the count",
         cat({from_hex("01 00 20"), bytes_of(k_node_name),
              from_hex("00 00 00 01 00 66 09 02 00 00 00 07 FF FF")})},
        {"huge string length", from_hex("01 FF FF FF 7F FF FF FF 61 62")},
    };
    int live = test_node::live();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader r(c.wire);
        codable *sentinel = reinterpret_cast<codable *>(&r);
        codable *o = sentinel;
        r.d.decode_object(o);
        EXPECT_EQ(decoder::decoding_error, r.d.get_error());
        // A failed record may leave the target alone or set it to null, so a caller must go by the
        // error and not by the pointer.
        EXPECT_TRUE(o == sentinel || o == nullptr);
        // The error stays, and nothing more is read.
        zlong before = r.channel.get_bytes_read();
        int v = 3;
        // Once the error is set, a field read neither changes its target nor moves the stream, so
        // a run of reads can be checked once at its end.
        r.d.decode_integer_field(0, v);
        EXPECT_EQ(3, v);
        EXPECT_EQ(decoder::decoding_error, r.d.get_error());
        EXPECT_EQ(before, r.channel.get_bytes_read());
    }
    EXPECT_EQ(live, test_node::live());
}

TEST(DecoderErrors, MalformedFieldsGiveAnError) {
    const struct {
        const char *name;
        bytes wire;
    } cases[] = {
        {"negative byte array length", from_hex("00 07 0C FF FF FF FF")},
        {"byte array longer than the data", from_hex("00 07 0C 00 01 00 00 01 02")},
        {"huge byte array length", from_hex("00 07 0C 7F FF FF FF 01")},
        {"field id cut", from_hex("00")},
        {"tag missing", from_hex("00 07")},
        {"integer cut", from_hex("00 07 04 00 00 00")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader r(c.wire);
        unsigned char *a = nullptr;
        // Not a possible length, so finding it again shows that pointer and length are both left
        // alone unless the whole array has arrived.
        int n = -7;
        r.d.decode_byte_array_field(7, a, n);
        EXPECT_EQ(decoder::decoding_error, r.d.get_error());
        EXPECT_EQ(nullptr, a);
        EXPECT_EQ(-7, n);
    }
}

TEST(DecoderErrors, RawStringThatDoesNotFitIsAnError) {
    reader r(from_hex("00 01 08 00 04 61 62 63 64"));
    // Four characters and their closing zero need five places. A text that does not fit gives an
    // error and is not cut short.
    char buf[4] = "xyz";
    r.d.decode_string_field(1, buf, 4);
    EXPECT_EQ(decoder::decoding_error, r.d.get_error());
}

TEST(DecoderErrors, TruncationAtEveryOffsetIsAnErrorAndFreesTheObjects) {
    // a owns b, b owns c; c points back at a, a at c, b at itself.
    test_node a(1, "root");
    test_node *b = new test_node(2, "leaf");
    test_node *c = new test_node(3, "deeper");
    a.child = b;
    b->child = c;
    c->ref = &a;
    a.ref = c;
    b->ref = b;
    ustring s("tail");
    // The string at the end guarantees that even the longest cut, one byte short, leaves something
    // broken.
    bytes wire = encoded_with([&](encoder &e) {
        e.encode_object(&a);
        e.encode_object(&s);
    });
    // Taken after the three nodes above were made, so they are part of the count and only nodes
    // made by decoding can change it.
    int live = test_node::live();
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        reader r(bytes(wire.begin(), wire.begin() + cut));
        codable *sentinel = reinterpret_cast<codable *>(&r);
        codable *first = sentinel, *second = sentinel;
        r.d.decode_object(first);
        // When the first record already failed, this call finds the error set and does nothing, so
        // the second target stays untouched at every cut.
        r.d.decode_object(second);
        EXPECT_EQ(decoder::decoding_error, r.d.get_error());
        EXPECT_EQ(sentinel, second);
        // The sentinel is the address of the reader and must not be deleted. With any other value
        // the root is freed, and its children go with it.
        if (first != sentinel) delete first;  // the first record arrived whole
    }
    EXPECT_EQ(live, test_node::live());
}

TEST(DecoderErrors, TruncatedCollectionFreesItsElements) {
    test_node x(1, "x"), y(2, "y");
    list_iterator it({&x, &y});
    bytes wire = encoded_with([&](encoder &e) { e.encode_iterator(5, it); });
    int live = test_node::live();
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        reader r(bytes(wire.begin(), wire.begin() + cut));
        iterator *sentinel = reinterpret_cast<iterator *>(&r);
        iterator *back = sentinel;
        r.d.decode_iterator(5, &back);
        EXPECT_EQ(decoder::decoding_error, r.d.get_error());
        // A broken collection hands out nothing, so the decoder itself has to free the elements it
        // had already read; the live count after the loop shows that it did.
        EXPECT_EQ(sentinel, back);
    }
    EXPECT_EQ(live, test_node::live());
}

TEST(DecoderErrors, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // 100000 nodes, each the child of the one before.
    const int depth = 100000;
    // the record up to its child field
    bytes head = cat({from_hex("01 00 20"), bytes_of(k_node_name), from_hex("00 00 00 01 00 66 09")});
    bytes wire;
    // One head is 42 bytes, so the heads take 4.2 million. Three more per level is a little over
    // what is needed, the single null and two bytes of end mark per level.
    wire.reserve(head.size() * depth + 3 * depth);
    for (int i = 0; i < depth; ++i) wire.insert(wire.end(), head.begin(), head.end());
    // The null record is the child of the innermost node. After it each open record needs its own
    // FF FF, from the inside out.
    wire.push_back(0);
    for (int i = 0; i < depth; ++i) {
        wire.push_back(0xFF);
        wire.push_back(0xFF);
    }
    int live = test_node::live();
    reader r(wire);
    codable *o = nullptr;
    r.d.decode_object(o);
    EXPECT_EQ(decoder::decoding_error, r.d.get_error());
    EXPECT_EQ(nullptr, o);
    // The nodes built before the limit was reached have been freed again.
    EXPECT_EQ(live, test_node::live());

    // Within the limit the same shape reads fine.
    bytes shallow;
    for (int i = 0; i < 100; ++i) shallow.insert(shallow.end(), head.begin(), head.end());
    shallow.push_back(0);
    for (int i = 0; i < 100; ++i) {
        shallow.push_back(0xFF);
        shallow.push_back(0xFF);
    }
    reader ok(shallow);
    ok.d.decode_object(o);
    EXPECT_EQ(0, ok.d.get_error());
    ASSERT_NE(nullptr, o);
    // The root owns the chain through child, so one delete frees all 100 nodes.
    delete o;
    EXPECT_EQ(live, test_node::live());
}

// ---------------------------------------------------------------- factories

TEST(FactoryLookup, LoaderFindsPluginFactoriesOnly) {
    library_loader *l = library_loader::instance();
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(l, library_loader::instance());
    // Plug-in factories are found by the same "make_" names that the built-in table uses.
    EXPECT_NE(nullptr, l->get_api(ustring("make_TestNode")));
    EXPECT_EQ(nullptr, l->get_api(ustring("make_NoSuchClass")));
    // A plug-in's lookup also reaches what it links (here the C library):
    // only the decoder's "make_" + identifier rule keeps such names away.
    EXPECT_NE(nullptr, l->get_api(ustring("system")));
}

TEST(FactoryLookup, DiscardedLoaderStartsEmpty) {
    library_loader::discard();
    library_loader::discard();  // without a loader: nothing
    // instance() makes a new loader after a discard, and that one knows no libraries.
    EXPECT_EQ(nullptr, library_loader::instance()->get_api(ustring("make_TestNode")));
    // Puts the plug-in back for the tests that run later in the same process; without it their
    // node records would no longer decode.
    library_loader::instance()->add_library(ustring(ULVEX_TEST_NODE_LIB), 0);
    EXPECT_NE(nullptr, library_loader::instance()->get_api(ustring("make_TestNode")));
}

}  // namespace

// A forgotten object's ids are dead; its address taken again by a later
// object is alive under the new id, also after a truncation.
TEST(ReadObjects, ForgetKillsOnlyTheIdsGivenBefore) {
    ustring a("a"), b("b");
    read_objects r;
    EXPECT_EQ(0, r.register_object(&a));
    EXPECT_EQ(1, r.register_object(&b));
    // Kills id 0 but does not free it for reuse: the next registration gets 2, even for the same
    // address.
    r.forget(&a);
    EXPECT_EQ(nullptr, r.find(0));
    EXPECT_EQ(&b, r.find(1));
    EXPECT_EQ(2, r.register_object(&a));
    EXPECT_EQ(&a, r.find(2));
    // The address is alive again under 2, yet the old id must stay dead. Looking at the address
    // alone would bring it back.
    EXPECT_EQ(nullptr, r.find(0));
    r.forget(&a);
    EXPECT_EQ(nullptr, r.find(2));
    // Keeps the ids below 1, so the next one given is 1. The forgetting of id 0 is not undone by
    // this.
    r.truncate(1);
    EXPECT_EQ(1, r.register_object(&a));
    EXPECT_EQ(&a, r.find(1));
    EXPECT_EQ(nullptr, r.find(0));
    // Unlike truncate, this also clears what was forgotten, so id 0 is given out and found again.
    r.remove_all();
    EXPECT_EQ(0, r.register_object(&a));
    EXPECT_EQ(&a, r.find(0));
}

// Records read in place from memory decode as those that arrive a byte at a
// time through the ordinary reads: text with and without non-ASCII units,
// fields missing or out of order, and every cut of the stream.
TEST(InPlaceDecoding, MatchesPiecewiseReading) {
    bytes name = bytes_of("com.corvex.zq.cmObjects.Pair");
    auto pair_record = [&](bytes fields) {
        bytes b = from_hex("01 00");
        // The high byte of the length is the fixed 00 before it, so the name must stay under 256
        // characters; this one has 28, or 1C.
        b.push_back((unsigned char)name.size());
        return b + name + from_hex("00 00 00 01") + fields + from_hex("FF FF");
    };
    auto text_field = [](int id, bytes utf) {
        bytes b = {0, (unsigned char)id, 8, 0, (unsigned char)utf.size()};
        return b + utf;
    };
    // C3 A9 is the two-byte form of unit 233, so the second text is 233, 116, 233. The second
    // record lacks its first text; the third begins with a version field and has an empty first
    // text.
    bytes data = pair_record(text_field(100, bytes_of("plain")) + text_field(101, from_hex("C3 A9 74 C3 A9"))) +
                 pair_record(text_field(101, bytes_of("only y"))) +
                 pair_record(from_hex("00 00 04 00 00 00 07") + text_field(100, bytes_of("")) +
                             text_field(101, bytes_of(std::string(100, 'z').c_str())));
    auto describe = [](const std::vector<codable *> &objs, int error) {
        std::string s = "error " + std::to_string(error);
        for (codable *o : objs) {
            s += " |";
            // A null object leaves only the bar, so records that failed still count in the
            // comparison and the two lists must agree in length.
            if (o == nullptr) continue;
            const pair *p = dynamic_cast<const pair *>(o);
            if (p == nullptr) continue;
            for (const ustring *t : {&p->get_x(), &p->get_y()}) {
                s += " ";
                for (zulong i = 0; i < t->length(); ++i) s += std::to_string((*t)[i]) + ".";
            }
        }
        return s;
    };
    // Runs up to and including the full size, so the uncut stream is compared as well.
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        bytes part(data.begin(), data.begin() + cut);
        int in_place_error = -1;
        std::vector<codable *> a = decoded_objects(part, 3, &in_place_error);
        // Gives out one byte per read, so nothing can be taken in place and each value has to be
        // put together from single bytes.
        decode_channel channel(new chunked_input(std::string(part.begin(), part.end()), 1), nullptr);
        decoder d(&channel);
        std::vector<codable *> b;
        for (int i = 0; i < 3; ++i) {
            codable *o = nullptr;
            d.decode_object(o);
            b.push_back(o);
        }
        EXPECT_EQ(describe(b, d.get_error()), describe(a, in_place_error)) << "cut at " << cut;
        if (cut == data.size()) {
            std::string zs;
            for (int i = 0; i < 100; ++i) zs += "122.";
            // The check against fixed text guards against both ways being wrong alike. The double
            // space after a bar is an empty first text; 122 is 'z'.
            EXPECT_EQ("error 0 | 112.108.97.105.110. 233.116.233. |  111.110.108.121.32.121. |  " + zs,
                      describe(a, in_place_error));
        }
        for (codable *o : a) delete o;
        for (codable *o : b) delete o;
    }
}

namespace {

// A source that shows its bytes a block at a time through its window, as a
// read-ahead buffer does. Lent, its owner reads it too, between records;
// else the decode channel owns it.
class block_source final : public input_channel, public memory_window {
public:
    block_source(const bytes &data, size_t block, bool lent = true) : data(data), block(block) {
        // Marks the source as not to be deleted, which lets it live on the stack beside the decode
        // channel.
        if (lent) inhibit(1);
    }
    int read() override {
        unsigned char b = 0;
        return read(&b, 1) == 1 ? (int)b : -1;
    }
    int read(unsigned char *out, int n) override {
        if (n < 1 || out == nullptr) return 0;
        // A new block is shown only when the last one is used up, so one read never crosses a
        // block boundary and may return less than asked for.
        if (pos == shown && !fill()) return -1;
        int m = (int)std::min<size_t>((size_t)n, shown - pos);
        std::memcpy(out, data.data() + pos, (size_t)m);
        pos += (size_t)m;
        return m;
    }
    zlong ignore(zlong n) override {
        size_t k = n < 0 ? 0 : std::min((size_t)n, data.size() - pos);
        pos += k;
        // A skip may pass the end of the shown block. Raising shown with it keeps pos <= shown, on
        // which the subtractions in read and window depend.
        shown = std::max(shown, pos);
        return (zlong)k;
    }
    void close() override {}
    int get_error() override { return 0; }
    const unsigned char *window(int &available) override {
        // Shows only what an earlier read has already uncovered and does not fill. With nothing
        // left it gives null, and the caller has to use read to go on.
        available = (int)(shown - pos);
        return available > 0 ? data.data() + pos : nullptr;
    }
    // Does not check n: the caller must not take more than window reported as available, or pos
    // would pass shown.
    void take(int n) override { pos += (size_t)n; }
    size_t position() const { return pos; }

private:
    int fill() {
        if (shown == data.size()) return 0;
        // block must be at least 1. With 0 nothing would be uncovered although the fill reports
        // success, and a read would return 0 bytes.
        shown = std::min(data.size(), shown + block);
        return 1;
    }
    bytes data;
    size_t block;
    size_t pos = 0;
    size_t shown = 0;
};

// Four pair records whose second texts grow by 30 units each: the later
// ones outgrow a small source block.
std::vector<bytes> growing_pair_records() {
    std::vector<bytes> records;
    for (int i = 0; i < 4; ++i) {
        // The second texts are 5, 35, 65 and 95 characters long, so with blocks of 16 all but the
        // first span several blocks.
        pair p(ustring(("x" + std::to_string(i)).c_str()), ustring(std::string(5 + 30 * i, 'y').c_str()));
        records.push_back(encoded(&p));
    }
    return records;
}

// The next record is the i-th of growing_pair_records.
void expect_growing_pair(decoder &d, size_t i) {
    codable *o = nullptr;
    d.decode_object(o);
    // Takes ownership before the first assertion, because a failing ASSERT returns from the
    // function at once and would leak the object.
    std::unique_ptr<codable> owned(o);
    ASSERT_EQ(0, d.get_error());
    const pair *p = dynamic_cast<const pair *>(o);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(5 + 30 * i, p->get_y().length());
}

}  // namespace

// Bytes taken in place are handed to a lent source by the end of each
// record: its owner reads on exactly after the record, and the next record
// is read after what the owner took, whatever the source's block size.
TEST(InPlaceDecoding, LentSourceStandsAfterEachRecord) {
    const std::vector<bytes> records = growing_pair_records();
    bytes data;
    std::vector<size_t> ends;
    for (const bytes &r : records) {
        data = data + r + bytes{0xA5};  // a byte of the owner's after each record
        // The index of the marker byte, which is where the source must stand when the record has
        // been read.
        ends.push_back(data.size() - 1);
    }
    // From one byte at a time up to a block larger than the whole stream, where the window shows
    // the following records too and the decoder must not keep any of them.
    for (size_t block : {1, 3, 16, 64, 4096}) {
        SCOPED_TRACE(block);
        block_source source(data, block);
        decode_channel channel(&source, nullptr);
        decoder d(&channel);
        for (size_t i = 0; i < records.size(); ++i) {
            // A fatal failure inside the helper returns only from the helper, so it has to be
            // passed on here to stop the test.
            ASSERT_NO_FATAL_FAILURE(expect_growing_pair(d, i));
            EXPECT_EQ(ends[i], source.position());
            // Read by the owner directly from the source, behind the decoder's back. The next
            // record decodes only if the channel looks at the source's position again and does not
            // go on from a window it remembered.
            EXPECT_EQ(0xA5, source.read());
        }
        EXPECT_EQ(data.size(), source.position());
    }
}

// An owned source stays lent to its decode channel from record to record:
// what is read through the channel between records, in any of its ways,
// comes after each record, and the bytes read are counted exactly.
TEST(InPlaceDecoding, OwnedSourceGoesOnAfterEachRecord) {
    const std::vector<bytes> records = growing_pair_records();
    // Two bytes of the reader's own after each record.
    bytes data;
    std::vector<size_t> ends;
    for (const bytes &r : records) {
        data = data + r + bytes{0xA5, 0x5A};
        ends.push_back(data.size() - 2);
    }
    struct between_case {
        const char *name;
        // Reads the two bytes after a record: whether they were 0xA5 0x5A.
        std::function<bool(decode_channel &)> read;
        // What get_bytes_read counts of them: a byte given back and read
        // again counts twice, an ignored one not at all.
        int counted;
    };
    // read_bytes answers 1 for success and not the number of bytes. In the read_short row 0xA55A
    // is cast to short because the value read is negative, while the plain constant is a positive
    // int.
    const between_case betweens[] = {
        {"read_byte", [](decode_channel &c) { return c.read_byte() == 0xA5 && c.read_byte() == 0x5A; }, 2},
        {"read", [](decode_channel &c) { return c.read() == 0xA5 && c.read() == 0x5A; }, 2},
        {"read_short", [](decode_channel &c) { return c.read_short() == (short)0xA55A; }, 2},
        {"read_bytes",
         [](decode_channel &c) {
             unsigned char b[2] = {0, 0};
             return c.read_bytes(b, 2) == 1 && b[0] == 0xA5 && b[1] == 0x5A;
         },
         2},
        {"given back and read",
         [](decode_channel &c) {
             int b = c.read_byte();
             c.unread(b);
             return b == 0xA5 && c.read_byte() == 0xA5 && c.read_byte() == 0x5A;
         },
         3},
        {"ignored", [](decode_channel &c) { return c.ignore(2) == 2; }, 0},
    };
    for (const between_case &between : betweens) {
        SCOPED_TRACE(between.name);
        for (size_t block : {0, 1, 3, 16, 4096}) {
            SCOPED_TRACE(block);
            // The array channel is given a pointer into this copy, so the copy is declared before
            // the channel and is destroyed after it.
            bytes copy = data;
            // Block size 0 is not used as a size; it selects a plain memory channel in place of
            // the windowed source.
            input_channel *source = block == 0
                                        ? static_cast<input_channel *>(new array_input_channel(copy.data(), (int)copy.size()))
                                        : new block_source(data, block, false);
            decode_channel channel(source, nullptr);
            decoder d(&channel);
            for (size_t i = 0; i < records.size(); ++i) {
                ASSERT_NO_FATAL_FAILURE(expect_growing_pair(d, i));
                // ends[i] includes two bytes for each of the i earlier gaps, so the count is off
                // by counted - 2 for each of them. For i = 2 that is 2 more when a byte was given
                // back each time, and 4 fewer when the bytes were ignored.
                EXPECT_EQ((zlong)ends[i] + ((zlong)between.counted - 2) * (zlong)i, d.get_bytes_read());
                EXPECT_TRUE(between.read(channel));
                // The same correction with the current gap added: counted for each of i + 1 gaps,
                // less the two bytes for each of i that ends[i] already contains.
                zlong extra = (zlong)between.counted * (zlong)(i + 1) - 2 * (zlong)i;
                EXPECT_EQ((zlong)ends[i] + extra, d.get_bytes_read());
            }
            EXPECT_EQ(-1, channel.read_byte());
            // Reaching the end between records is not an error of the channel.
            EXPECT_EQ(0, channel.get_error());
        }
    }
}

namespace {

// What a run of records decoded to, with the decoder's error: pairs by their
// texts' units, nodes by their fields.
std::string shallow(const codable *o) {
    // Used for ref pointers, which may lead back to an ancestor. Printing only the number or the
    // length keeps a cycle from recursing.
    if (o == nullptr) return "-";
    if (const test_node *n = dynamic_cast<const test_node *>(o)) return "N" + std::to_string(n->number);
    if (const pair *p = dynamic_cast<const pair *>(o)) return "P" + std::to_string(p->get_x().length());
    return "?";
}

std::string units_of(const ustring &t) {
    std::string s = "[";
    for (zulong i = 0; i < t.length(); ++i) s += std::to_string(t[i]) + ".";
    return s + "]";
}

// Follows child but not ref. Children form an owned chain without cycles, so the recursion ends.
std::string deep(const codable *o) {
    if (const test_node *n = dynamic_cast<const test_node *>(o))
        return "N(" + std::to_string(n->number) + "," + units_of(n->label) + "," + deep(n->child) + "," +
               shallow(n->ref) + ")";
    if (const pair *p = dynamic_cast<const pair *>(o)) return "P(" + units_of(p->get_x()) + units_of(p->get_y()) + ")";
    return shallow(o);
}

// Decodes `records` records from the channel and frees what they made.
std::string decode_run(decode_channel &channel, int records, variable_list *vars) {
    decoder d(&channel);
    d.set_variable_list(vars);
    std::vector<codable *> got;
    std::string s;
    for (int i = 0; i < records; ++i) {
        codable *o = nullptr;
        d.decode_object(o);
        got.push_back(o);
        // Described at once, while every object is still alive; a later record may refer to
        // objects read here.
        s += deep(o) + " ";
    }
    s += "error " + std::to_string(d.get_error());
    // Every way of reading delivers the same bytes: a field id given back
    // and read again counts each time.
    s += ", read " + std::to_string(channel.get_bytes_read());
    // Children are their parents'; a reference record gives an object read before.
    std::vector<const codable *> owned;
    // Walks down each chain of children and collects the nodes that their parents will delete.
    for (codable *o : got)
        for (const test_node *n = dynamic_cast<const test_node *>(o); n != nullptr;
             n = dynamic_cast<const test_node *>(n->child))
            if (n->child != nullptr) owned.push_back(n->child);
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == nullptr || std::find(owned.begin(), owned.end(), got[i]) != owned.end()) continue;
        // Deletes an object only at its first appearance. In the run of nodes the last record
        // refers to the root again, so its entry equals the first and is passed over.
        if (std::find(got.begin(), got.begin() + i, got[i]) != got.begin() + i) continue;
        delete got[i];
    }
    return s;
}

}  // namespace

// Fields read in place, where tag, length and text are checked at once, give
// what the ordinary reads give: texts of every length around the word steps,
// a non-ASCII byte first, inside or last, the long length form, a malformed
// text, fields missing or out of order, nested records, null records and
// references. Read from memory, by reads alone, by split reads, through a
// window that shows a few bytes at a time, with the first byte given back,
// with a variable list; from a source owned by the channel (its window held
// from record to record) or lent to it (handed back after each record); and
// cut at every byte.
TEST(InPlaceDecoding, FieldsMatchEveryWayOfReading) {
    bytes pair_name = bytes_of("com.corvex.zq.cmObjects.Pair");
    auto record = [](const bytes &name, const bytes &fields) {
        bytes b = {1, 0, (unsigned char)name.size()};
        return b + name + from_hex("00 00 00 01") + fields + from_hex("FF FF");
    };
    auto text = [](int id, const bytes &utf) {
        bytes b = {0, (unsigned char)id, 8, (unsigned char)(utf.size() >> 8), (unsigned char)utf.size()};
        return b + utf;
    };
    auto letters = [](size_t n, char first) {
        bytes b;
        // Runs through ten letters and starts over, so a word read from the wrong place in a
        // longer text gives different letters.
        for (size_t i = 0; i < n; ++i) b.push_back((unsigned char)(first + i % 10));
        return b;
    };
    struct stream_case {
        std::string name;
        bytes data;
        // Must match the number of records in data: decode_run tries exactly this many, and one
        // too many would turn a good stream into an error.
        int records;
    };
    std::vector<stream_case> cases;
    {
        bytes all;
        for (size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 24, 33})
            all = all + record(pair_name, text(100, letters(n, 'a')) + text(101, letters(n + 1, 'A')));
        // 12 is the number of lengths in the loop above, with one record for each.
        cases.push_back({"every length", all, 12});
    }
    {
        bytes all;
        int count = 0;
        for (size_t n : {1, 4, 8, 9, 17}) {
            // First, middle and last place. For n = 1 the three fall together, which merely
            // repeats the same record.
            for (size_t at : {(size_t)0, n / 2, n - 1}) {
                bytes t = letters(n, 'k');
                // Replaces one letter with the two bytes C3 A9, so the text keeps n units but
                // takes n + 1 bytes, and a reader that mixed up the two counts would show it.
                t[at] = 0xC3;
                t.insert(t.begin() + (long)at + 1, 0xA9);
                all = all + record(pair_name, text(100, t) + text(101, letters(n, 'q')));
                ++count;
            }
        }
        cases.push_back({"non-ASCII", all, count});
    }
    // FF FF FF announces that the length follows in four bytes, here 3. The second record checks
    // that reading goes on in the right place after it.
    cases.push_back({"long length form",
                     record(pair_name, from_hex("00 64 08 FF FF FF 00 00 00 03") + bytes_of("abc")) +
                         record(pair_name, text(101, bytes_of("next"))),
                     2});
    // C3 begins a two-byte sequence, but the text ends there. The error stays, so the good record
    // behind it is not decoded either.
    cases.push_back({"malformed text",
                     record(pair_name, text(100, bytes_of("ok")) + text(101, from_hex("61 C3"))) +
                         record(pair_name, text(100, bytes_of("never"))),
                     2});
    // The last record's end mark is the tag of its field 100, which it skips.
    cases.push_back({"no version, fields out of order",
                     from_hex("01 00 1C") + pair_name + from_hex("00 00 00 01") + text(100, bytes_of("x")) +
                         from_hex("FF FF") + record(pair_name, text(100, bytes_of("z"))) +
                         record(pair_name, text(101, bytes_of("y")) + text(100, bytes_of("x"))),
                     3});
    cases.push_back({"variables", record(pair_name, text(100, bytes_of("a$(name)b")) + text(101, bytes_of("$(name)"))), 1});
    {
        test_node root(7, "root"), other(9, "");
        test_node *leaf = new test_node(8, "a leaf of some length");
        root.child = leaf;
        leaf->ref = &root;
        // Points at a node owned by another root, so decode_run must not free it a second time
        // through other.
        other.ref = leaf;
        pair p(ustring("x"), ustring("y"));
        bytes all = encoded_with([&](encoder &e) {
            e.encode_object(&root);
            e.encode_object(nullptr);
            e.encode_object(&other);
            e.encode_object(&p);
            e.encode_object(&root);
        });
        cases.push_back({"nodes and references", all, 5});
    }

    variable_list vars(nullptr);
    vars.put(ustring("name"), ustring("value"));
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t cut = 0; cut <= c.data.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            bytes part(c.data.begin(), c.data.begin() + (long)cut);
            std::string text_part(part.begin(), part.end());
            // Both runs use the same bytes, and the one with the list changes only the texts that
            // contain $(name). The cast gives the braced list a single element type.
            for (variable_list *table : {(variable_list *)nullptr, &vars}) {
                bytes copy = part;
                decode_channel memory(new array_input_channel(copy.empty() ? nullptr : copy.data(), (int)copy.size()),
                                      nullptr);
                // Reading from memory sets the result that all the other ways must match: the
                // objects, the error and the number of bytes read.
                std::string expected = decode_run(memory, c.records, table);
                {
                    decode_channel reads(new chunked_input(text_part, 1), nullptr);
                    EXPECT_EQ(expected, decode_run(reads, c.records, table)) << "reads alone";
                }
                {
                    // Uneven sizes make ids, lengths and texts fall across the boundaries between
                    // reads.
                    decode_channel split(new chunked_input(text_part, std::vector<int>{2, 5, 1, 3, 64}), nullptr);
                    EXPECT_EQ(expected, decode_run(split, c.records, table)) << "split reads";
                }
                {
                    array_input_channel lent_array(copy.empty() ? nullptr : copy.data(), (int)copy.size());
                    // Without this the decode channel would try to delete an object that lives on
                    // the stack.
                    lent_array.inhibit(1);
                    decode_channel lent(&lent_array, nullptr);
                    EXPECT_EQ(expected, decode_run(lent, c.records, table)) << "memory lent";
                }
                for (size_t block : {1, 4, 9}) {
                    block_source source(part, block);
                    decode_channel window(&source, nullptr);
                    EXPECT_EQ(expected, decode_run(window, c.records, table)) << "window of " << block;
                    decode_channel owned(new block_source(part, block, false), nullptr);
                    EXPECT_EQ(expected, decode_run(owned, c.records, table)) << "owned window of " << block;
                }
                // An empty part has no first byte to give back.
                if (!part.empty()) {
                    bytes rest(part.begin() + 1, part.end());
                    decode_channel given_back(
                        new array_input_channel(rest.empty() ? nullptr : rest.data(), (int)rest.size()), nullptr);
                    // Given back before anything was read, so the byte must come out ahead of the
                    // rest and be counted once, when it is read.
                    given_back.unread(part[0]);
                    EXPECT_EQ(expected, decode_run(given_back, c.records, table)) << "first byte given back";
                }
                // Checked once per stream: cut streams are expected to fail in many places, and
                // the list does not affect whether a stream is well formed.
                if (cut == c.data.size() && table == nullptr) {
                    // Whole, each stream but the malformed one reads without an error.
                    EXPECT_EQ(c.name != "malformed text", expected.find("error 0") != std::string::npos)
                        << expected;
                }
            }
        }
    }
}

// A field reader that finds another field id reads its two bytes and gives
// them back: get_bytes_read counts them, and again when the field is read,
// whether the bytes lie in place or arrive by reads.
TEST(InPlaceDecoding, FieldIdsGivenBackAreCounted) {
    const struct {
        const char *name;
        bytes wire;  // field 101 of that kind
        // Asks for field id of that kind: whether it read the value v.
        std::function<bool(decoder &, int id, int v)> read;
    } cases[] = {
        {"integer", from_hex("00 65 04 00 00 00 07"),
         [](decoder &d, int id, int want) {
             int v = 0;
             d.decode_integer_field(id, v);
             // Asked for the absent id, the test passes 0: the variable must still have its
             // starting value.
             return v == want;
         }},
        {"string", from_hex("00 65 08 00 02 61 62"),
         [](decoder &d, int id, int want) {
             ustring v;
             d.decode_string_field(id, v);
             // A text cannot equal 7, so any non-zero value stands for "ab" and 0 for an untouched
             // empty string.
             return v == (want ? "ab" : "");
         }},
        {"boolean", from_hex("00 65 00 07"),
         [](decoder &d, int id, int want) {
             int v = 0;
             d.decode_boolean_field(id, v);
             return v == want;
         }},
        {"short", from_hex("00 65 03 00 07"),
         [](decoder &d, int id, int want) {
             short v = 0;
             d.decode_short_field(id, v);
             return v == want;
         }},
        {"long", from_hex("00 65 05 00 00 00 00 00 00 00 07"),
         [](decoder &d, int id, int want) {
             zlong v = 0;
             d.decode_long_field(id, v);
             return v == want;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The field, then the end mark of the record around it.
        const bytes data = c.wire + from_hex("FF FF");
        const std::string text(data.begin(), data.end());
        // Each entry builds a fresh source that the decode channel will own. The bytes come by
        // reference because the memory channel is given a pointer into them.
        const std::vector<std::pair<std::string, std::function<input_channel *(bytes &)>>> sources = {
            {"memory", [](bytes &b) { return new array_input_channel(b.data(), (int)b.size()); }},
            {"reads alone", [&](bytes &) { return new chunked_input(text, 1); }},
            {"owned window of 4", [](bytes &b) { return new block_source(b, 4, false); }},
            {"owned window of 64", [](bytes &b) { return new block_source(b, 64, false); }},
        };
        for (const auto &source : sources) {
            SCOPED_TRACE(source.first);
            bytes copy = data;
            decode_channel channel(source.second(copy), nullptr);
            decoder d(&channel);
            EXPECT_TRUE(c.read(d, 100, 0));
            // The field is 101 and not 100: its two id bytes were read and given back, and the
            // count keeps them.
            EXPECT_EQ(2, channel.get_bytes_read());
            EXPECT_TRUE(c.read(d, 101, 7));
            // The id is read a second time, now with the rest of the field. For the integer field
            // of 7 bytes that makes 2 + 7 = 9.
            EXPECT_EQ(2 + (zlong)c.wire.size(), channel.get_bytes_read());
            EXPECT_EQ(0, d.get_error());
        }
    }
}

// The ids of an encoder's objects by address: the first few and the many
// after them (through every growth of the table), a second registration of
// an address counting over the first, and a fresh start after remove_all.
TEST(EncodedObjects, IdsByAddressThroughGrowthLatestCounts) {
    // Serves only as 5000 distinct addresses. The vector is not resized, so each address stays
    // valid for the whole test.
    std::vector<ustring> objects(5000);
    ::encoded_objects ids;
    ustring stranger;
    EXPECT_EQ(-1, ids.find(&objects[0]));
    for (size_t i = 0; i < objects.size(); ++i) ASSERT_EQ((zlong)i, ids.register_object(&objects[i]));
    for (size_t i = 0; i < objects.size(); ++i) ASSERT_EQ((zlong)i, ids.find(&objects[i])) << i;
    EXPECT_EQ(-1, ids.find(&stranger));
    // The last id given, one less than the number of registrations so far.
    EXPECT_EQ(4999, ids.current_id());
    // Again, one of the first and one of the later ones.
    EXPECT_EQ(5000, ids.register_object(&objects[3]));
    EXPECT_EQ(5001, ids.register_object(&objects[4000]));
    EXPECT_EQ(5000, ids.find(&objects[3]));
    EXPECT_EQ(5001, ids.find(&objects[4000]));
    // i % 1000 + 1000 touches only the objects 1000 to 1999, about four times each, while the ids
    // run on to 8999. The entries for 7 and 4000 must survive all of that unchanged.
    for (size_t i = 5002; i < 9000; ++i) ids.register_object(&objects[i % 1000 + 1000]);
    EXPECT_EQ(5001, ids.find(&objects[4000]));
    // The last round has i = 8999, which is object 999 + 1000 = 1999.
    EXPECT_EQ(8999, ids.find(&objects[1999]));
    EXPECT_EQ(7, ids.find(&objects[7]));
    ids.remove_all();
    // Objects 3 and 4000 stand for the early and the later registrations: remove_all has to clear
    // both, or an old id would turn up in the next stream.
    EXPECT_EQ(-1, ids.find(&objects[3]));
    EXPECT_EQ(-1, ids.find(&objects[4000]));
    EXPECT_EQ(0, ids.register_object(&objects[4000]));
    EXPECT_EQ(0, ids.find(&objects[4000]));
}
