#include "zip/zip_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "factories/factory_table.h"
#include "fs/zq_pathname.h"
#include "support/test_support.h"
#include "text/ustring.h"

using ulvex_test::decoded;
using ulvex_test::encoded;

namespace {

char *heap_text(const char *s) {
    char *r = new char[std::strlen(s) + 1];
    std::strcpy(r, s);
    return r;
}

unsigned char *heap_bytes(const std::vector<unsigned char> &b) {
    unsigned char *r = new unsigned char[b.size()];
    std::memcpy(r, b.data(), b.size());
    return r;
}

}  // namespace

TEST(ZipEntry, NamedEntryStartsUnknown) {
    zip_entry e("a/b.txt");
    ASSERT_TRUE(e.is_valid());
    EXPECT_STREQ(e.get_name(), "a/b.txt");
    EXPECT_EQ(e.get_time(), -1);
    EXPECT_EQ(e.get_crc(), -1);
    EXPECT_EQ(e.get_size(), -1);
    EXPECT_EQ(e.get_csize(), -1);
    EXPECT_EQ(e.get_method(), -1);
    EXPECT_EQ(e.get_offset(), -1);
    EXPECT_EQ(e.get_extra_len(), 0);
    EXPECT_EQ(e.get_flag(), 0);
    EXPECT_EQ(e.get_version(), 0);
    EXPECT_EQ(e.get_extra(), nullptr);
    EXPECT_EQ(e.get_comment(), nullptr);
    EXPECT_FALSE(e.isDirectory());
    EXPECT_STREQ(e.codable_name(), "com.corvex.zq.cmObjects.zip_entry");
    EXPECT_EQ(e.codable_version(), 1);
}

TEST(ZipEntry, NamesTakePathNormalForm) {
    struct row {
        const char *given;
        const char *name;
    } rows[] = {
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"dir/", "dir"},  // a trailing '/' goes, so it is no directory entry
        {"  spaced.txt ", "spaced.txt"},
        {"/abs/x", "/abs/x"},
    };
    for (const row &r : rows) {
        zip_entry from_text(r.given);
        zip_entry from_ustring{ustring(r.given)};
        zip_entry from_path{zq_pathname(r.given)};
        EXPECT_STREQ(from_text.get_name(), r.name) << r.given;
        EXPECT_STREQ(from_ustring.get_name(), r.name) << r.given;
        EXPECT_STREQ(from_path.get_name(), r.name) << r.given;
        EXPECT_FALSE(from_text.isDirectory());
    }
}

TEST(ZipEntry, NameLengthLimit) {
    std::string longest(65535, 'n');
    zip_entry ok(longest.c_str());
    EXPECT_TRUE(ok.is_valid());
    EXPECT_EQ(std::strlen(ok.get_name()), 65535u);

    std::string too_long(65536, 'n');
    zip_entry refused(too_long.c_str());
    EXPECT_FALSE(refused.is_valid());
    EXPECT_EQ(refused.get_size(), -1);

    zip_entry none(static_cast<const char *>(nullptr));
    EXPECT_FALSE(none.is_valid());
    zip_entry plain;
    EXPECT_FALSE(plain.is_valid());
    EXPECT_EQ(plain.get_name_len(), 0);
}

TEST(ZipEntry, CheckingSettersRefuseBadValues) {
    zip_entry e("x");
    EXPECT_EQ(e.set_method(1), 0);
    EXPECT_EQ(e.get_method(), -1);
    EXPECT_EQ(e.set_method(8), 1);
    EXPECT_EQ(e.set_method(0), 1);
    EXPECT_EQ(e.get_method(), 0);
    EXPECT_EQ(e.set_size(-5), 0);
    EXPECT_EQ(e.get_size(), -1);
    EXPECT_EQ(e.set_size(0), 1);
    EXPECT_EQ(e.get_size(), 0);
    EXPECT_EQ(e.set_csize(-1), 0);
    EXPECT_EQ(e.set_csize(7), 1);
    EXPECT_EQ(e.get_compressed_size(), 7);
    e.set_compressed_size(-1);  // unchecked
    EXPECT_EQ(e.get_csize(), -1);
    EXPECT_EQ(e.set_offset(-2), 0);
    EXPECT_EQ(e.set_offset(30), 1);
    EXPECT_EQ(e.get_offset(), 30);
    EXPECT_EQ(e.set_extra_len(-1), 0);
    EXPECT_EQ(e.get_extra_len(), 0);

    char comment[] = "x";
    EXPECT_EQ(e.set_comment(comment), 0);  // refused: stays the caller's
    EXPECT_EQ(e.get_comment(), nullptr);
    EXPECT_EQ(e.set_comment(nullptr), 1);
}

TEST(ZipEntry, CopiesOwnTheirBuffers) {
    zip_entry e("with/extra");
    ASSERT_EQ(e.set_extra_len(4), 1);
    ASSERT_EQ(e.set_extra(heap_bytes({1, 0, 2, 0})), 1);
    e.set_crc(0x1234);
    e.set_size(3);
    std::unique_ptr<codable> c(e.clone());
    zip_entry *copy = dynamic_cast<zip_entry *>(c.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->get_extra(), e.get_extra());
    EXPECT_EQ(std::memcmp(copy->get_extra(), e.get_extra(), 4), 0);
    EXPECT_NE(copy->get_name(), e.get_name());
    EXPECT_STREQ(copy->get_name(), "with/extra");
    EXPECT_EQ(copy->get_crc(), 0x1234);
    EXPECT_EQ(copy->get_extra_len(), 4);
    // Each buffer is freed once, by its own entry (the sanitizer build checks).
}

TEST(ZipEntry, AssigningANamelessEntryKeepsTheName) {
    zip_entry target("keep.me");
    zip_entry source;
    source.set_method(8);
    source.set_size(10);
    source.set_flag(8);
    source.set_version(20);
    target = source;
    EXPECT_STREQ(target.get_name(), "keep.me");
    EXPECT_EQ(target.get_method(), 8);
    EXPECT_EQ(target.get_size(), 10);
    EXPECT_EQ(target.get_flag(), 8);
    EXPECT_EQ(target.get_version(), 20);

    zip_entry named("other");
    target = named;
    EXPECT_STREQ(target.get_name(), "other");
    EXPECT_EQ(target.get_method(), -1);
}

TEST(ZipEntry, DirectoryAndInvalidation) {
    zip_entry e("d");
    EXPECT_FALSE(e.isDirectory());
    e.set_name(heap_text("d/"));
    EXPECT_TRUE(e.isDirectory());
    e.set_name(heap_text(""));
    EXPECT_FALSE(e.isDirectory());
    e.invalidate();
    EXPECT_FALSE(e.is_valid());
    EXPECT_EQ(e.get_name(), nullptr);
    EXPECT_FALSE(e.isDirectory());
}

TEST(ZipEntry, WireFormRoundTrip) {
    zip_entry e("wire");
    e.set_version(20);
    e.set_flag(8);
    e.set_method(8);
    e.set_time(0x30B16DAF);
    e.set_crc((zlong)0xCAFEBABEu);
    e.set_csize(100);
    e.set_size(250);
    e.set_extra_len(3);
    e.set_extra(heap_bytes({0x00, 0xFF, 0x7F}));
    int error = -1;
    std::unique_ptr<codable> back(decoded(encoded(&e), &error));
    EXPECT_EQ(error, 0);
    zip_entry *r = dynamic_cast<zip_entry *>(back.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_version(), 20);
    EXPECT_EQ(r->get_flag(), 8);
    EXPECT_EQ(r->get_method(), 8);
    EXPECT_EQ(r->get_time(), 0x30B16DAF);
    EXPECT_EQ(r->get_crc(), (zlong)0xCAFEBABEu);
    EXPECT_EQ(r->get_csize(), 100);
    EXPECT_EQ(r->get_size(), 250);
    ASSERT_EQ(r->get_extra_len(), 3);
    ASSERT_NE(r->get_extra(), nullptr);
    EXPECT_EQ(std::memcmp(r->get_extra(), e.get_extra(), 3), 0);
    // Name and offset do not travel.
    EXPECT_EQ(r->get_name(), nullptr);
    EXPECT_EQ(r->get_offset(), -1);

    // Without extra data the record still reads back whole.
    zip_entry bare("bare");
    bare.set_method(0);
    std::unique_ptr<codable> back2(decoded(encoded(&bare), &error));
    EXPECT_EQ(error, 0);
    zip_entry *r2 = dynamic_cast<zip_entry *>(back2.get());
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->get_method(), 0);
    EXPECT_EQ(r2->get_extra_len(), 0);
    EXPECT_EQ(r2->get_extra(), nullptr);
}

TEST(ZipEntry, FactoryIsListed) {
    codable_factory f = factory_table::find("make_zip_entry");
    ASSERT_NE(f, nullptr);
    std::unique_ptr<codable> made(f());
    ASSERT_NE(dynamic_cast<zip_entry *>(made.get()), nullptr);
    std::unique_ptr<codable> exported(make_zip_entry());
    EXPECT_NE(dynamic_cast<zip_entry *>(exported.get()), nullptr);
}
