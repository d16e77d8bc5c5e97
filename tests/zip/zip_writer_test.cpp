// The zip writer: its byte layout, its error codes, and archives that
// Info-ZIP's unzip and Python's zipfile accept with identical contents.
#include "zip/zipping_channel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_output_channel.h"
#include "fs/zq_pathname.h"
#include "zip/CRC32.h"
#include "zip/compressor.h"
#include "zip/decompressor.h"
#include "zip/zip_entry.h"
#include "zip_test_support.h"

using namespace ziptest;

namespace {

zulong crc_of(const std::string &s) {
    CRC32 c;
    c.update((unsigned char *)s.data(), (int)s.size());
    return (zulong)c.get_value();
}

std::string inflate_raw(const std::string &data) {
    decompressor d;
    std::string in = data;
    d.set_input((unsigned char *)&in[0], (int)in.size());
    std::string out;
    unsigned char buf[256];
    while (!d.finished() && d.get_status() >= 0) {
        int k = d.decompress(buf, sizeof buf);
        if (k > 0) out.append((char *)buf, (size_t)k);
        if (k <= 0 && d.needs_input()) break;
    }
    EXPECT_TRUE(d.finished());
    return out;
}

zip_entry *entry(const char *name, int method, long size) {
    zip_entry *e = new zip_entry(name);
    if (method >= 0) e->set_method(method);
    if (size >= 0) e->set_size(size);
    return e;
}

// Python checks an archive: testzip() finds nothing, and each member has
// exactly the bytes of the file of the same name under the root (a member
// ending in '/' stands for a directory there).
const char *k_python_check = R"PY(
import os, sys, zipfile
archive, root, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(archive) as z:
    bad = z.testzip()
    if bad is not None:
        print("testzip failed at", bad); sys.exit(1)
    infos = z.infolist()
    if len(infos) != expected:
        print("members", len(infos), "expected", expected); sys.exit(1)
    for i in infos:
        path = os.path.join(root, i.filename)
        if i.filename.endswith('/'):
            if not os.path.isdir(path):
                print("no directory", path); sys.exit(1)
            continue
        with open(path, 'rb') as f:
            if z.read(i) != f.read():
                print("content differs", i.filename); sys.exit(1)
print("ok")
)PY";

}  // namespace

TEST(ZipWriter, OneDeflatedMemberLayout) {
    memory_output out;
    {
        zipping_channel z(&out);
        ASSERT_EQ(z.get_error(), 0);
        ASSERT_EQ(z.put_next_entry(entry("a", 8, 3)), 1);
        z.write((unsigned char *)"abc", 3);
        ASSERT_EQ(z.finish(), 1);
        EXPECT_EQ(z.get_error(), 0);
    }
    const std::string &s = out.data;
    ASSERT_GE(s.size(), 31u + 16 + 47 + 22);
    EXPECT_EQ(le32(s, 0), 0x04034b50u);
    EXPECT_EQ(le16(s, 4), 20u);
    EXPECT_EQ(le16(s, 6), 8u);
    EXPECT_EQ(le16(s, 8), 8u);
    EXPECT_EQ(le32(s, 14), 0u);
    EXPECT_EQ(le32(s, 18), 0u);
    EXPECT_EQ(le32(s, 22), 3u);
    EXPECT_EQ(le16(s, 26), 1u);
    EXPECT_EQ(le16(s, 28), 0u);
    EXPECT_EQ(s[30], 'a');
    size_t cen = s.size() - 22 - 47;
    size_t ext = cen - 16;
    EXPECT_EQ(le32(s, ext), 0x08074b50u);
    EXPECT_EQ(le32(s, ext + 4), crc_of("abc"));
    size_t csize = ext - 31;
    EXPECT_EQ(le32(s, ext + 8), csize);
    EXPECT_EQ(le32(s, ext + 12), 3u);
    EXPECT_EQ(inflate_raw(s.substr(31, csize)), "abc");
    EXPECT_EQ(le32(s, cen), 0x02014b50u);
    EXPECT_EQ(le16(s, cen + 4), 20u);
    EXPECT_EQ(le16(s, cen + 6), 20u);
    EXPECT_EQ(le32(s, cen + 16), crc_of("abc"));
    EXPECT_EQ(le32(s, cen + 20), csize);
    EXPECT_EQ(le32(s, cen + 24), 3u);
    EXPECT_EQ(le32(s, cen + 42), 0u);
    size_t end = cen + 47;
    EXPECT_EQ(le32(s, end), 0x06054b50u);
    EXPECT_EQ(le16(s, end + 8), 1u);
    EXPECT_EQ(le16(s, end + 10), 1u);
    EXPECT_EQ(le32(s, end + 12), 47u);
    EXPECT_EQ(le32(s, end + 16), cen);
    EXPECT_EQ(le16(s, end + 20), 0u);
}

TEST(ZipWriter, DosTime) {
    EXPECT_EQ(dostime(1979, 6, 1, 1, 1, 1), 0x00210000u);
    EXPECT_EQ(dostime(2004, 5, 17, 13, 45, 31), 0x30B16DAFu);
    EXPECT_EQ(dostime(2004, 5, 17, 13, 45, 30), 0x30B16DAFu);

    // An odd second is rounded up to the next even one.
    struct tm parts = {};
    parts.tm_year = 2010 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 14;
    parts.tm_hour = 10;
    parts.tm_min = 20;
    parts.tm_sec = 31;
    parts.tm_isdst = -1;
    zlong t = (zlong)mktime(&parts);
    EXPECT_EQ(unix2dostime(&t), dostime(2010, 3, 14, 10, 20, 32));

    zlong now = -1;
    zulong d = unix2dostime(&now);
    EXPECT_NE(now, -1);
    EXPECT_GE(d >> 25, (zulong)(2020 - 1980));
}

TEST(ZipWriter, ErrorsOfTheWriter) {
    temp_dir dir;
    std::string file = dir / "f.txt";
    store(file, "content");

    {  // finish without a member writes nothing
        memory_output out;
        zipping_channel z(&out);
        EXPECT_EQ(z.finish(), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_size);
        EXPECT_TRUE(out.data.empty());
    }
    {  // a second finish adds nothing; close() leaves the inner channel open
        memory_output out;
        {
            zipping_channel z(&out);
            ASSERT_EQ(z.add(zq_pathname(file.c_str()), 1, "f.txt"), 1);
            z.close();
            EXPECT_EQ(out.closes, 0);
            size_t size = out.data.size();
            EXPECT_EQ(z.finish(), 1);
            EXPECT_EQ(out.data.size(), size);
        }
        EXPECT_GE(out.closes, 1);  // the writer's destruction closes it
        EXPECT_EQ(le32(out.data, out.data.size() - 22), 0x06054b50u);
    }
    {  // set_comment and set_method refusals
        memory_output out;
        zipping_channel z(&out);
        std::string longest(65535, 'c'), too_long(65536, 'c');
        EXPECT_EQ(z.set_comment(&longest[0]), 1);
        EXPECT_EQ(z.get_error(), 0);
        EXPECT_EQ(z.set_comment(&too_long[0]), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
    }
    {
        memory_output out;
        zipping_channel z(&out);
        EXPECT_EQ(z.set_comment(nullptr), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
    }
    {
        memory_output out;
        zipping_channel z(&out);
        EXPECT_EQ(z.set_method(1), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
        EXPECT_EQ(z.set_method(8), 0 + 1);
    }
    {  // stored data beyond the declared size never reaches the archive
        memory_output out;
        zipping_channel z(&out);
        ASSERT_EQ(z.put_next_entry(entry("s", 0, 10)), 1);
        size_t before = out.data.size();
        z.write((unsigned char *)"0123456789A", 11);
        EXPECT_EQ(out.data.size(), before);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
        // A writer in error takes no further member and writes no directory.
        EXPECT_EQ(z.put_next_entry(entry("t", 8, -1)), 0);
        EXPECT_EQ(z.add(zq_pathname(file.c_str()), 1, "g"), 0);
        EXPECT_EQ(z.finish(), 0);
        EXPECT_EQ(out.data.size(), before);
    }
    {  // no channel to write to
        zipping_channel z(nullptr);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
        EXPECT_EQ(z.add(zq_pathname(file.c_str()), 1, "f"), 0);
        EXPECT_EQ(z.finish(), 0);
    }
    {  // data without a member
        memory_output out;
        zipping_channel z(&out);
        z.write((unsigned char *)"x", 1);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
        EXPECT_TRUE(out.data.empty());
    }
    {  // a missing path
        memory_output out;
        zipping_channel z(&out);
        EXPECT_EQ(z.add(zq_pathname((dir / "missing").c_str()), 1, nullptr), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_no_file);
    }
    {  // nothing may follow the end record
        memory_output out;
        zipping_channel z(&out);
        ASSERT_EQ(z.add(zq_pathname(file.c_str()), 0, "f.txt"), 1);
        ASSERT_EQ(z.finish(), 1);
        size_t size = out.data.size();
        EXPECT_EQ(z.add(zq_pathname(file.c_str()), 0, "again"), 0);
        EXPECT_EQ(z.put_next_entry(entry("late", 8, -1)), 0);
        EXPECT_EQ(out.data.size(), size);
        EXPECT_EQ(z.get_error(), zipping_channel::err_state);
    }
    {  // a stored entry without a size, and a nameless one
        memory_output out;
        zipping_channel z(&out);
        EXPECT_EQ(z.put_next_entry(entry("nosize-here", 0, -1)), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_size);
        memory_output out2;
        zipping_channel z2(&out2);
        EXPECT_EQ(z2.put_next_entry(new zip_entry()), 0);
        EXPECT_EQ(z2.get_error(), zipping_channel::err_state);
        EXPECT_TRUE(out2.data.empty());
    }
    {  // a stored member that receives fewer bytes than its size
        memory_output out;
        zipping_channel z(&out);
        ASSERT_EQ(z.put_next_entry(entry("short", 0, 5)), 1);
        z.write((unsigned char *)"abc", 3);
        EXPECT_EQ(z.close_entry(), 0);
        EXPECT_EQ(z.get_error(), zipping_channel::err_size);
        EXPECT_EQ(z.finish(), 0);
    }
}

TEST(ZipWriter, NameLimitOfTheHeaders) {
    temp_dir dir;
    std::string sub = dir / "d";
    ::mkdir(sub.c_str(), 0700);
    // 65535 bytes fit; the directory's '/' would make 65536.
    std::string longest(65535, 'n');
    memory_output out;
    zipping_channel z(&out);
    EXPECT_EQ(z.add(zq_pathname(sub.c_str()), 0, longest.c_str()), 0);
    EXPECT_EQ(z.get_error(), zipping_channel::err_state);
    EXPECT_TRUE(out.data.empty());

    memory_output out2;
    zipping_channel z2(&out2);
    std::string file = dir / "f";
    store(file, "x");
    EXPECT_EQ(z2.add(zq_pathname(file.c_str()), 0, longest.c_str()), 1);
    EXPECT_EQ(z2.finish(), 1);
    EXPECT_EQ(le16(out2.data, 26), 65535u);
}

TEST(ZipWriter, FailingChannelMakesFinishFail) {
    temp_dir dir;
    std::string file = dir / "f";
    store(file, random_bytes(5000, 3));
    const size_t limits[] = {10, 100, 3000, 5100, 10, 100, 3000, 5100};
    for (int i = 0; i < 8; ++i) {
        size_t limit = limits[i];
        memory_output out(limit);
        zipping_channel z(&out);
        z.add(zq_pathname(file.c_str()), i / 4, "f");
        EXPECT_EQ(z.finish(), 0) << limit;
        EXPECT_EQ(z.get_error(), zipping_channel::err_size) << limit;
    }
}

TEST(ZipWriter, TimeAndSizeComeFromTheAddedPath) {
    temp_dir dir;
    std::string path = dir / "real.bin";
    store(path, std::string(1234, 'r'));
    struct utimbuf times = {1000000000, 1000000000};  // 2001-09-09, even second
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    // A file named like the member, in the current directory, must not matter.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    store(dir / "member.bin", "decoy");
    for (int deflate : {0, 1}) {
        memory_output out;
        zipping_channel z(&out);
        EXPECT_EQ(z.add(zq_pathname(path.c_str()), deflate, "member.bin"), 1) << deflate;
        EXPECT_EQ(z.finish(), 1);
        zlong t = 1000000000;
        EXPECT_EQ(le32(out.data, 10), unix2dostime(&t)) << deflate;
        EXPECT_EQ(le32(out.data, 22), 1234u) << deflate;
        EXPECT_EQ(le16(out.data, 6), 8u);  // always a data descriptor
        size_t cen = le32(out.data, out.data.size() - 6);
        EXPECT_EQ(le32(out.data, cen + 24), 1234u);
        EXPECT_EQ(le32(out.data, cen + 12), unix2dostime(&t));
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST(ZipWriter, PresetCompressedSizeStillUsesTheDescriptor) {
    temp_dir dir;
    std::string archive = dir / "preset.zip";
    {
        file_output_channel out(zq_pathname(archive.c_str()), 0);
        zipping_channel z(&out);
        zip_entry *e = entry("preset.txt", 8, 11);
        e->set_csize(5);  // a guess that the writer must not trust
        ASSERT_EQ(z.put_next_entry(e), 1);
        z.write((unsigned char *)"hello world", 11);
        ASSERT_EQ(z.finish(), 1);
    }
    std::string s = read_file(archive);
    EXPECT_EQ(le16(s, 6), 8u);
    if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
    store(dir / "root/preset.txt", "hello world");
    EXPECT_EQ(python(dir, k_python_check, archive + " " + (dir / "root") + " 1", dir / "py.log"), 0)
        << read_file(dir / "py.log");
}

// Deflated and stored files, directories, empty members, 1 MB of random
// bytes and hundreds of small members, checked by both outside tools.
TEST(ZipWriter, OutsideToolsAcceptOurArchives) {
    if (!have_tool("unzip") || !have_tool("python3")) GTEST_SKIP() << "unzip or python3 missing";
    temp_dir dir;
    std::string root = dir / "root";
    struct item {
        std::string name;
        std::string content;
        int deflate;
    };
    std::vector<item> items = {
        {"text.txt", text_bytes(200000, 1), 1},
        {"stored.txt", text_bytes(30000, 2), 0},
        {"empty-deflated", "", 1},
        {"empty-stored", "", 0},
        {"random-deflated.bin", random_bytes(1 << 20, 3), 1},
        {"random-stored.bin", random_bytes(1 << 20, 4), 0},
        {"tree/sub/deep.txt", text_bytes(5000, 5), 1},
    };
    for (int i = 0; i < 300; ++i) {
        items.push_back({"many/m" + std::to_string(i) + ".txt", text_bytes(10 + i * 7, 100 + i),
                         i % 3 != 0});
    }
    for (const item &it : items) store(root + "/" + it.name, it.content);
    std::string archive = dir / "ours.zip";
    int members = 0;
    {
        file_output_channel out(zq_pathname(archive.c_str()), 0);
        zipping_channel z(&out);
        ASSERT_EQ(z.get_error(), 0);
        // Directory members, stored and deflated.
        ASSERT_EQ(z.add(zq_pathname((root + "/tree").c_str()), 0, "tree"), 1);
        ASSERT_EQ(z.add(zq_pathname((root + "/tree/sub").c_str()), 1, "tree/sub"), 1);
        members += 2;
        for (const item &it : items) {
            ASSERT_EQ(z.add(zq_pathname((root + "/" + it.name).c_str()), it.deflate, it.name.c_str()), 1)
                << it.name;
            ++members;
        }
        // A member written through the host operations, size unknown at start.
        ASSERT_EQ(z.put_next_entry(entry("host/streamed.txt", 8, -1)), 1);
        std::string streamed = text_bytes(70000, 9);
        for (size_t off = 0; off < streamed.size(); off += 777) {
            size_t k = std::min<size_t>(777, streamed.size() - off);
            z.write((unsigned char *)streamed.data() + off, (int)k);
        }
        ASSERT_EQ(z.close_entry(), 1);
        store(root + "/host/streamed.txt", streamed);
        ++members;
        char comment[] = "archive comment";
        ASSERT_EQ(z.set_comment(comment), 1);
        ASSERT_EQ(z.finish(), 1);
        ASSERT_EQ(z.get_error(), 0);
    }
    EXPECT_EQ(run("unzip -t -q " + archive, dir / "unzip.log"), 0) << read_file(dir / "unzip.log");
    EXPECT_EQ(run("cd " + dir.path() + " && unzip -q -o -d out " + archive, dir / "unzip2.log"), 0)
        << read_file(dir / "unzip2.log");
    EXPECT_EQ(run("diff -r " + root + " " + (dir / "out")), 0);
    EXPECT_EQ(python(dir, k_python_check, archive + " " + root + " " + std::to_string(members),
                     dir / "py.log"),
              0)
        << read_file(dir / "py.log");
}

TEST(ZipWriter, ArchivePast2GBIsError5) {
    // A stored member just short of 2 GB: its descriptor carries the archive
    // past the largest signed 32-bit offset. The data goes nowhere.
    struct null_output : output_channel {
        int write(int) override { return 1; }
        int write(unsigned char *, int n) override { return n; }
        void flush() override {}
        void close() override {}
        int get_error() override { return 0; }
    } sink;
    zipping_channel z(&sink);
    const zlong size = INT_MAX - 40;
    ASSERT_EQ(z.put_next_entry(entry("big", 0, size)), 1);
    std::vector<unsigned char> block(1 << 20, 0);
    zlong left = size;
    while (left > 0 && z.get_error() == 0) {
        int k = left < (zlong)block.size() ? (int)left : (int)block.size();
        z.write(block.data(), k);
        left -= k;
    }
    ASSERT_EQ(z.get_error(), 0);
    EXPECT_EQ(z.close_entry(), 0);
    EXPECT_EQ(z.get_error(), zipping_channel::err_too_big);
    EXPECT_EQ(z.finish(), 0);
}

// The deflate bytes are what zlib gives for the calls the writer has always
// made: per write, Z_PARTIAL_FLUSH calls with 512 bytes of room until the
// input is taken, then again while a call filled its room; Z_FINISH calls at
// the member's end. Gathering the output must not change those calls. The
// writes are cut so that calls that end exactly on a full room, where one
// more call adds an empty block, occur.
TEST(ZipWriter, DeflateBytesAreThoseOfTheSameEngineCalls) {
    std::string data = random_bytes(200000, 5) + text_bytes(300000, 6) + random_bytes(100000, 7);
    const size_t cuts[] = {4096, 1, 512, 7000, 65536, 3, 1024, 4093, 511};
    std::vector<std::pair<size_t, size_t>> writes;
    for (size_t pos = 0, i = 0; pos < data.size(); ++i) {
        size_t n = std::min(cuts[i % (sizeof cuts / sizeof cuts[0])], data.size() - pos);
        writes.push_back({pos, n});
        pos += n;
    }

    std::string expected;
    int full_room_ends = 0;
    {
        compressor c(-1);
        unsigned char room[512];
        for (const auto &w : writes) {
            c.set_input((unsigned char *)&data[w.first], (int)w.second);
            int k = 0;
            while (!c.needs_input()) {
                k = c.compress(room, sizeof room);
                expected.append((char *)room, (size_t)k);
            }
            if (k == (int)sizeof room) ++full_room_ends;
            while (k == (int)sizeof room) {
                k = c.compress(room, sizeof room);
                expected.append((char *)room, (size_t)k);
            }
        }
        c.finish();
        while (!c.finished()) {
            int k = c.compress(room, sizeof room);
            expected.append((char *)room, (size_t)k);
        }
    }
    ASSERT_GT(full_room_ends, 0);

    memory_output out;
    {
        zipping_channel z(&out);
        ASSERT_EQ(z.put_next_entry(entry("m", 8, -1)), 1);
        for (const auto &w : writes) ASSERT_EQ(z.write((unsigned char *)&data[w.first], (int)w.second), (int)w.second);
        ASSERT_EQ(z.finish(), 1);
    }
    const std::string &s = out.data;
    size_t cen = s.size() - 22 - 47;
    size_t ext = cen - 16;
    ASSERT_EQ(le32(s, ext), 0x08074b50u);
    size_t csize = le32(s, ext + 8);
    ASSERT_EQ(csize, expected.size());
    EXPECT_TRUE(s.compare(31, csize, expected) == 0);
    // A member goes down in few block writes, not one per header field.
    EXPECT_LT(out.block_writes, 20);
}
