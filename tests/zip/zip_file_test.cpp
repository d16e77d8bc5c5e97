// The central directory reader over real archive files.
#include "zip/zip_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codable/vector.h"
#include "fs/zq_pathname.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"
#include "zip_test_support.h"

using namespace ziptest;

namespace {

struct listed {
    int ok = 0;
    std::vector<std::unique_ptr<zip_entry>> entries;
    std::string comment;
};

listed list(const std::string &path) {
    listed r;
    zip_file z(path.c_str());
    r.ok = z.readCEN();
    std::unique_ptr<vector> v(z.getCEN());
    for (int i = 0; i < v->size(); ++i) {
        r.entries.emplace_back(static_cast<zip_entry *>((*v)[i]->clone()));
    }
    if (z.get_comment() != nullptr) r.comment = z.get_comment();
    return r;
}

std::string two_members(char *comment, const std::vector<unsigned char> &extra = {}) {
    memory_output out;
    {
        zipping_channel z(&out);
        zip_entry *a = new zip_entry("first.txt");
        a->set_method(8);
        a->set_time(0x30B16DAF);
        if (!extra.empty()) {
            unsigned char *x = new unsigned char[extra.size()];
            std::memcpy(x, extra.data(), extra.size());
            a->set_extra_len((short)extra.size());
            a->set_extra(x);
        }
        z.put_next_entry(a);
        std::string data = text_bytes(4000, 1);
        z.write((unsigned char *)data.data(), (int)data.size());
        zip_entry *b = new zip_entry("second.bin");
        b->set_method(0);
        b->set_size(5);
        b->set_time(0x30B16DB0);
        z.put_next_entry(b);
        z.write((unsigned char *)"12345", 5);
        if (comment) z.set_comment(comment);
        EXPECT_EQ(z.finish(), 1);
    }
    return out.data;
}

}  // namespace

TEST(ZipFile, ListsMembersAndComment) {
    temp_dir dir;
    char comment[] = "0123456789";
    std::string a = two_members(comment);
    store(dir / "two.zip", a);
    listed r = list(dir / "two.zip");
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.comment, "0123456789");
    zip_entry &first = *r.entries[0];
    zip_entry &second = *r.entries[1];
    EXPECT_STREQ(first.get_name(), "first.txt");
    EXPECT_EQ(first.get_method(), 8);
    EXPECT_EQ(first.get_size(), 4000);
    EXPECT_EQ(first.get_offset(), 0);
    EXPECT_EQ(first.get_time(), 0x30B16DAF);
    EXPECT_EQ(first.get_flag(), 8);
    EXPECT_EQ(first.get_version(), 20);
    EXPECT_STREQ(second.get_name(), "second.bin");
    EXPECT_EQ(second.get_method(), 0);
    EXPECT_EQ(second.get_size(), 5);
    EXPECT_EQ(second.get_csize(), 5);
    EXPECT_EQ(second.get_version(), 10);
    EXPECT_EQ(second.get_time(), 0x30B16DB0);
    // The second local header follows the first member's descriptor.
    size_t ext = (size_t)second.get_offset() - 16;
    EXPECT_EQ(le32(a, ext), 0x08074b50u);
    EXPECT_EQ((zulong)first.get_crc(), le32(a, ext + 4));
    EXPECT_EQ(first.get_csize(), (zlong)le32(a, ext + 8));
    EXPECT_EQ((zulong)second.get_crc(), 0xCBF53A1Cu);  // CRC-32 of "12345"
}

TEST(ZipFile, EndRecordMustEndTheFile) {
    temp_dir dir;
    std::string a = two_members(nullptr);
    struct row {
        const char *what;
        std::string bytes;
        int ok;
        size_t entries;
    };
    std::string trailing = a + "x";
    std::string short_file = a.substr(a.size() - 21);
    // 32-bit sums that wrap round to the right total are no directory.
    std::string wrapped = a;
    size_t end = a.size() - 22;
    put32(wrapped, end + 12, le32(a, end + 12) + 0x80000000u);
    put32(wrapped, end + 16, le32(a, end + 16) + 0x80000000u);
    // A directory that states three records but holds two and then junk.
    std::string three = a.substr(0, end) + std::string(60, 'j') + a.substr(end);
    put16(three, end + 60 + 8, 3);
    put16(three, end + 60 + 10, 3);
    put32(three, end + 60 + 12, le32(a, end + 12) + 60);
    std::vector<row> rows = {
        {"valid", a, 1, 2},
        {"one byte appended", trailing, 0, 0},
        {"shorter than an end record", short_file, 0, 0},
        {"sizes wrap round", wrapped, 0, 0},
        {"three stated, two present", three, 1, 2},
    };
    for (const row &r : rows) {
        store(dir / "t.zip", r.bytes);
        listed l = list(dir / "t.zip");
        EXPECT_EQ(l.ok, r.ok) << r.what;
        EXPECT_EQ(l.entries.size(), r.entries) << r.what;
    }
}

// What the record said and how much of its directory the entries took: a
// caller's check that the directory is whole.
TEST(ZipFile, ReportsTheAcceptedEndRecord) {
    temp_dir dir;
    char comment[] = "0123456789";
    std::string a = two_members(comment);
    size_t end = a.size() - 22 - 10;
    std::string three = a.substr(0, end) + std::string(60, 'j') + a.substr(end);
    put16(three, end + 60 + 8, 3);
    put16(three, end + 60 + 10, 3);
    put32(three, end + 60 + 12, le32(a, end + 12) + 60);
    struct row {
        const char *what;
        std::string bytes;
        zulong disk_count, count, cen_size, cen_used;
    };
    zulong cen_size = le32(a, end + 12);
    std::vector<row> rows = {
        {"whole", a, 2, 2, cen_size, cen_size},
        {"three stated, two present", three, 3, 3, cen_size + 60, cen_size},
    };
    for (const row &r : rows) {
        store(dir / "t.zip", r.bytes);
        zip_file z((dir / "t.zip").c_str());
        EXPECT_EQ(z.get_end_record().count, 0u) << r.what;
        ASSERT_EQ(z.readCEN(), 1) << r.what;
        const zip_file::end_record &e = z.get_end_record();
        EXPECT_EQ(e.offset, (int64_t)(r.bytes.size() - 22 - 10)) << r.what;
        EXPECT_EQ(e.disk, 0u) << r.what;
        EXPECT_EQ(e.cen_disk, 0u) << r.what;
        EXPECT_EQ(e.disk_count, r.disk_count) << r.what;
        EXPECT_EQ(e.count, r.count) << r.what;
        EXPECT_EQ(e.cen_size, r.cen_size) << r.what;
        EXPECT_EQ(e.cen_offset, le32(a, end + 16)) << r.what;
        EXPECT_EQ(e.cen_used, r.cen_used) << r.what;
    }
}

TEST(ZipFile, SignatureInsideTheComment) {
    temp_dir dir;
    std::string text = std::string("PK\x05\x06", 4) + "this comment has more than eighteen bytes";
    std::string a = two_members(&text[0]);
    store(dir / "c.zip", a);
    listed r = list(dir / "c.zip");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.comment, text);
}

TEST(ZipFile, EmptyArchiveIsFound) {
    temp_dir dir;
    std::string end(22, '\0');
    put32(end, 0, 0x06054b50u);
    store(dir / "empty.zip", end);
    listed r = list(dir / "empty.zip");
    EXPECT_EQ(r.ok, 1);
    EXPECT_TRUE(r.entries.empty());
}

TEST(ZipFile, ExtraDataWithZeroBytesIsKept) {
    temp_dir dir;
    std::vector<unsigned char> extra = {0xAA, 0xBB, 4, 0, 0, 1, 0, 2};
    store(dir / "x.zip", two_members(nullptr, extra));
    listed r = list(dir / "x.zip");
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.entries[0]->get_extra_len(), 8);
    EXPECT_EQ(std::memcmp(r.entries[0]->get_extra(), extra.data(), 8), 0);
    EXPECT_EQ(r.entries[1]->get_extra_len(), 0);
}

TEST(ZipFile, OpensReadOnlyAndCreatesNothing) {
    temp_dir dir;
    std::string missing = dir / "missing.zip";
    {
        zip_file z(missing.c_str());
        EXPECT_EQ(z.readCEN(), 0);
        std::unique_ptr<vector> v(z.getCEN());
        EXPECT_EQ(v->size(), 0);
    }
    EXPECT_FALSE(present(missing));

    store(dir / "two.zip", two_members(nullptr));
    zip_file z((dir / "two.zip").c_str());
    ASSERT_NE(z.get_handle(), -1);
    EXPECT_EQ(::fcntl(z.get_handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
    std::unique_ptr<vector> before(z.getCEN());
    EXPECT_EQ(before->size(), 0);
    EXPECT_EQ(z.readCEN(), 1);

    zip_file unopened;
    EXPECT_EQ(unopened.readCEN(), 0);
}

TEST(ZipFile, AgreesWithPythonOnForeignArchives) {
    if (!have_tool("python3") || !have_tool("zip")) GTEST_SKIP() << "python3 or zip missing";
    temp_dir dir;
    std::string root = dir / "root";
    store(root + "/a.txt", text_bytes(20000, 2));
    store(root + "/empty", "");
    store(root + "/d/b.bin", random_bytes(3000, 3));
    ASSERT_EQ(run("cd " + root + " && printf 'made by zip\\n' | zip -r -q -z ../iz.zip .", dir / "zip.log"),
              0)
        << read_file(dir / "zip.log");
    const char *script = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.file_size, i.compress_size, i.CRC, i.header_offset, i.compress_type)
)PY";
    ASSERT_EQ(python(dir, script, dir / "iz.zip", dir / "list.txt"), 0) << read_file(dir / "list.txt");
    listed r = list(dir / "iz.zip");
    ASSERT_EQ(r.ok, 1);
    std::istringstream in(read_file(dir / "list.txt"));
    size_t i = 0;
    std::string name;
    long size, csize, crc, offset;
    int method;
    while (in >> name >> size >> csize >> crc >> offset >> method) {
        ASSERT_LT(i, r.entries.size());
        zip_entry &e = *r.entries[i++];
        EXPECT_EQ(name, e.get_name());
        EXPECT_EQ(size, e.get_size()) << name;
        EXPECT_EQ(csize, e.get_csize()) << name;
        EXPECT_EQ(crc, (long)(zulong)e.get_crc()) << name;
        EXPECT_EQ(offset, e.get_offset()) << name;
        EXPECT_EQ(method, e.get_method()) << name;
    }
    EXPECT_EQ(i, r.entries.size());
    EXPECT_GE(i, 4u);
    EXPECT_EQ(r.comment.substr(0, 11), "made by zip");
}
