/*
 * Checks what the base class gives every codable, through a minimal subclass, and the factory
 * table that builds objects by name. The subclass adds no fields, so encoding it yields the
 * version field alone, which can be compared byte by byte and decoded again. builder_name links
 * the two halves: it turns a dotted class name into the "make_" name under which the table holds
 * the factory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "base/codable.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "factories/factory_table.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

// A codable that overrides nothing but what the base leaves pure.
class plain_codable : public codable {
public:
    codable *clone() const override { return new plain_codable(*this); }
    const char *codable_name() const override { return "com.example.Plain"; }
    void import(importer &) override {}
    void export_(exporter &) override {}
    void set_version(zlong v) { version = v; }
};

bytes base_part_of(const codable &obj) {
    return encoded_with([&](encoder &e) { obj.encode_object(e); });
}

}  // namespace

TEST(Codable, VersionDefaultsAndCopies) {
    plain_codable a;
    EXPECT_EQ(a.codable_version(), 1);
    a.set_version(9);
    plain_codable b(a);
    EXPECT_EQ(b.codable_version(), 9);
    codable *c = a.clone();
    EXPECT_EQ(c->codable_version(), 9);
    delete c;
}

TEST(Codable, BaseEqualityAndHash) {
    plain_codable a, b;
    b.set_version(5);
    EXPECT_TRUE(a == b);  // without an override every object equals every other
    EXPECT_TRUE(b == a);
    // The hash is the object's address, so two objects that compare equal still hash differently.
    EXPECT_EQ(a.hash_code(), (zlong)(uintptr_t)&a);
    EXPECT_NE(a.hash_code(), b.hash_code());
}

TEST(Codable, BuilderName) {
    struct row {
        const char *in;
        const char *out;
    } rows[] = {
        {"com.corvex.zq.cmObjects.CmPackage", "make_CmPackage"},
        {"a.b.c", "make_c"},
        {"Name", "make_Name"},
        {"a.", "make_"},
        {"", "make_"},
        {".x", "make_x"},
        {"a..b", "make_b"},
    };
    for (const row &r : rows) {
        ustring name(r.in);
        ustring &res = builder_name(name);
        // The name is rewritten in place and the same object returned: what follows the last dot
        // is kept, behind "make_". An empty last part leaves a bare "make_".
        EXPECT_EQ(&res, &name);
        EXPECT_STREQ(name.mbcs_str(), r.out) << r.in;
    }
}

TEST(Codable, BasePartIsIntegerFieldZero) {
    plain_codable a;
    a.set_version(0x01020304);
    // Two bytes of field id 0, the integer tag 4, then the version with its high byte first.
    std::vector<unsigned char> want = {0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(base_part_of(a), want);

    decode_channel dc(new array_input_channel(want.data(), (int)want.size()), nullptr);
    decoder d(&dc);
    plain_codable b;
    b.decode_object(d, 1);
    EXPECT_EQ(b.codable_version(), 0x01020304);
    EXPECT_EQ(d.get_error(), 0);
}

TEST(Codable, BasePartAbsentLeavesVersionAndStream) {
    // Integer field 5 where field 0 is asked for.
    std::vector<unsigned char> bytes = {0x00, 0x05, 0x04, 0x00, 0x00, 0x00, 0x07};
    decode_channel dc(new array_input_channel(bytes.data(), (int)bytes.size()), nullptr);
    decoder d(&dc);
    plain_codable b;
    b.decode_object(d, 1);
    EXPECT_EQ(b.codable_version(), 1);
    EXPECT_EQ(d.get_error(), 0);
    EXPECT_EQ(dc.read_short(), 5);  // the stream was not advanced
    EXPECT_EQ(dc.read_byte(), 4);
    EXPECT_EQ(dc.read_integer(), 7);
}

TEST(FactoryTable, EveryEntryBuildsTheClassItIsNamedAfter) {
    int count = 0;
    const factory_table_entry *e = factory_table::entries(count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(e[i].name);
        ASSERT_NE(e[i].factory, nullptr);
        EXPECT_EQ(factory_table::find(e[i].name), e[i].factory);
        codable *obj = e[i].factory();
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(obj->codable_name(), nullptr);
        ustring name(obj->codable_name());
        // Position 0 means that the class name starts with this prefix. It must be tested before
        // the next check, because builder_name overwrites name.
        EXPECT_EQ(name.find("com.corvex.zq.cmObjects."), 0u);
        EXPECT_STREQ(builder_name(name).mbcs_str(), e[i].name);
        EXPECT_EQ(obj->codable_version(), 1);
        // The factory hands over a new object, which the caller has to delete.
        delete obj;
    }
}

TEST(FactoryTable, UnknownNamesFindNothing) {
    EXPECT_EQ(factory_table::find(nullptr), nullptr);
    EXPECT_EQ(factory_table::find(""), nullptr);
    EXPECT_EQ(factory_table::find("make_NoSuchClass"), nullptr);
    // The bare "make_" is what an empty class name turns into, so it must not find a factory
    // either.
    EXPECT_EQ(factory_table::find("make_"), nullptr);
    EXPECT_NE(factory_table::find("make_ustring"), nullptr);
}
