// The sequential zip reader: our own, Info-ZIP's and Python's archives,
// refused layouts, truncation, hostile member names and the consumed byte
// count that download checkpoints rely on.
#include "zip/unzipping_channel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/sys_calls.h"
#include "base/sys_fault.h"
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "fs/zq_pathname.h"
#include "zip/CRC32.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"
#include "zip_test_support.h"

using namespace ziptest;
using ulvex_test::run_in_child;

namespace {

std::set<std::string> only_names(const std::string &dir) {
    std::vector<std::string> n = ulvex_test::entry_names(dir);
    return std::set<std::string>(n.begin(), n.end());
}

// Extracts the archive's first member to target in a child whose files may
// not grow beyond 50000 bytes; 0 when the extraction failed.
int extract_under_size_limit(const std::string &archive, const std::string &target) {
    return run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {50000, 50000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        unzipping_channel z(new chunked_input(archive, 4096));
        return z.extract_file(zq_pathname(target.c_str())) == 0 ? 0 : 1;
    });
}

struct member_plan {
    std::string name;
    std::string data;
    int method;  // 0 stored, 8 deflated
};

// An archive made by our writer, in memory.
std::string our_archive(const std::vector<member_plan> &members) {
    memory_output out;
    {
        zipping_channel z(&out);
        for (const member_plan &m : members) {
            zip_entry *e = new zip_entry(m.name.c_str());
            // The name exactly as given: a trailing '/' or "./" stays.
            char *raw = new char[m.name.size() + 1];
            std::memcpy(raw, m.name.c_str(), m.name.size() + 1);
            e->set_name(raw);
            e->set_method(m.method);
            e->set_size((zlong)m.data.size());
            e->set_time(0x30B16DAF);
            EXPECT_EQ(z.put_next_entry(e), 1);
            z.write((unsigned char *)m.data.data(), (int)m.data.size());
        }
        EXPECT_EQ(z.finish(), 1);
    }
    return out.data;
}

// Offsets of the local headers, from the central directory, then its start.
std::vector<long> cen_offsets(const std::string &a) {
    size_t end = a.size() - 22;
    while (le32(a, end) != 0x06054b50u) --end;
    size_t count = le16(a, end + 10);
    size_t pos = le32(a, end + 16);
    std::vector<long> r;
    for (size_t i = 0; i < count; ++i) {
        r.push_back((long)le32(a, pos + 42));
        pos += 46 + le16(a, pos + 28) + le16(a, pos + 30) + le16(a, pos + 32);
    }
    r.push_back((long)le32(a, end + 16));
    return r;
}

// The boundaries the reader reported must be the next member's offsets.
void expect_boundaries(const read_result &r, const std::vector<long> &offsets, const std::string &what) {
    ASSERT_EQ(r.members.size() + 1, offsets.size()) << what;
    for (size_t i = 0; i < r.members.size(); ++i) {
        EXPECT_EQ(r.members[i].boundary, offsets[i + 1]) << what << " member " << i;
    }
    EXPECT_EQ(r.end_offset, offsets.back()) << what;
}

// Builds the tree the foreign archives are made from.
void make_tree(const std::string &root) {
    store(root + "/text.txt", text_bytes(150000, 11));
    store(root + "/random.bin", random_bytes(300000, 12));
    store(root + "/empty", "");
    store(root + "/dir/inner.txt", text_bytes(777, 13));
    store(root + "/dir/deeper/last.txt", text_bytes(12345, 14));
    for (int i = 0; i < 40; ++i) store(root + "/small/s" + std::to_string(i), text_bytes(i * 3, 20 + i));
}

void expect_tree_contents(const read_result &r, const std::string &root, const std::string &what) {
    EXPECT_EQ(r.error, 0) << what;
    EXPECT_GT(r.members.size(), 40u) << what;
    for (const member &m : r.members) {
        if (!m.name.empty() && m.name.back() == '/') {
            struct stat st;
            EXPECT_EQ(::stat((root + "/" + m.name).c_str(), &st), 0) << what << " " << m.name;
            EXPECT_TRUE(m.data.empty()) << what << " " << m.name;
            continue;
        }
        EXPECT_EQ(m.data, read_file(root + "/" + m.name)) << what << " " << m.name;
    }
}

// Python makes its archives and reports the local header offsets of each
// one (header_offset of every member, then the start of the directory).
const char *k_python_maker = R"PY(
import io, os, sys, zipfile
out, root = sys.argv[1], sys.argv[2]
def tree():
    items = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(d, root)
        if rel != '.':
            items.append((d, rel + '/'))
        for f in sorted(files):
            items.append((os.path.join(d, f), os.path.normpath(os.path.join(rel, f))))
    return items
def archive(name, method):
    with zipfile.ZipFile(os.path.join(out, name), 'w', method) as z:
        for full, rel in tree():
            z.write(full, rel)
archive('py-deflated.zip', zipfile.ZIP_DEFLATED)
archive('py-stored.zip', zipfile.ZIP_STORED)
class Stream(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(os.path.join(out, 'offsets.txt'), 'w') as f:
    for name in sorted(os.listdir(out)):
        if name.endswith('.zip') and name.startswith(('py-', 'iz-')):
            with zipfile.ZipFile(os.path.join(out, name)) as z:
                offs = [i.header_offset for i in z.infolist()] + [z.start_dir]
            f.write(name + ' ' + ' '.join(str(o) for o in offs) + '\n')
)PY";

// The archives of layouts that tools write differently from one version to
// the next (zip64, streamed members, other methods, long extra fields), laid
// out byte by byte so that every machine reads the same bytes. It writes
// fixed-offsets.txt in the form of offsets.txt.
const char *k_fixed_maker = R"PY(
import os, struct, sys, zlib
out = sys.argv[1]
TIME, DATE = 0, 0x21  # 1980-01-01 00:00

def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

class Archive:
    def __init__(self, name):
        self.name, self.body, self.cen, self.offsets = name, bytearray(), bytearray(), []

    # local: (version, flag, crc, csize, size, extra) of the local header;
    # after: bytes behind the data (a data descriptor); cen_*: the directory's.
    def member(self, name, method, data, stored, version=20, flag=0, local=None, extra=b'',
               after=b'', cen_version=None, cen_sizes=None, cen_extra=None):
        name = name.encode()
        crc = zlib.crc32(data)
        csize, size = len(stored), len(data)
        l_crc, l_csize, l_size = local if local is not None else (crc, csize, size)
        self.offsets.append(len(self.body))
        self.cen += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x0314, cen_version or version, flag,
                                method, TIME, DATE, crc, *(cen_sizes or (csize, size)), len(name),
                                len(cen_extra if cen_extra is not None else extra), 0, 0, 0,
                                0o644 << 16, len(self.body))
        self.cen += name + (cen_extra if cen_extra is not None else extra)
        self.body += struct.pack('<IHHHHHIIIHH', 0x04034b50, version, flag, method, TIME, DATE,
                                 l_crc, l_csize, l_size, len(name), len(extra))
        self.body += name + extra + stored + after

    def write(self, offsets_file):
        start, n = len(self.body), len(self.offsets)
        data = self.body + self.cen + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(self.cen), start, 0)
        with open(os.path.join(out, self.name), 'wb') as f:
            f.write(data)
        offsets_file.write(self.name + ' ' + ' '.join(str(o) for o in self.offsets + [start]) + '\n')

def descriptor(data, stored, zip64=False):
    fmt = '<IIQQ' if zip64 else '<IIII'
    return struct.pack(fmt, 0x08074b50, zlib.crc32(data), len(stored), len(data))

with open(os.path.join(out, 'fixed-offsets.txt'), 'w') as offsets:
    # Streamed, as a writer that cannot seek makes it: sizes in a descriptor.
    a = Archive('stream-deflated.zip')
    for name, data in (('a.txt', b'streamed text ' * 500), ('b.txt', b'second member')):
        z = deflate(data)
        a.member(name, 8, data, z, flag=8, local=(0, 0, 0), after=descriptor(data, z))
    a.write(offsets)
    # A stored member whose size only follows its data: unreadable in one pass.
    a = Archive('bad-stream-stored.zip')
    data = b'stored data whose size comes too late'
    a.member('s.txt', 0, data, data, flag=8, local=(0, 0, 0), after=descriptor(data, data))
    a.write(offsets)
    # Methods 12 (bzip2) and 14 (LZMA); the reader refuses them by number.
    for name, method, version in (('bad-bzip2.zip', 12, 46), ('bad-lzma.zip', 14, 63)):
        a = Archive(name)
        data = b'other method ' * 100
        a.member('m.txt', method, data, b'\x42\x5a\x68\x39' + bytes(range(60)), version=version)
        a.write(offsets)
    # Zip64: the 32-bit sizes are 0xFFFFFFFF and the real ones sit in the
    # zip64 extra field (id 1), in the local header and in the directory.
    for name, method in (('bad-zip64-stored.zip', 0), ('bad-zip64-deflated.zip', 8)):
        a = Archive(name)
        data = b'x' * 1000
        z = deflate(data) if method == 8 else data
        extra = struct.pack('<HHQQ', 1, 16, len(data), len(z))
        a.member('big.txt', method, data, z, version=45, local=(zlib.crc32(data), 0xFFFFFFFF, 0xFFFFFFFF),
                 extra=extra, cen_sizes=(0xFFFFFFFF, 0xFFFFFFFF))
        a.write(offsets)
    # A local extra field of 40004 bytes, then an ordinary member.
    a = Archive('long-extra.zip')
    data = b'member behind a long extra field ' * 20
    a.member('extra.txt', 8, data, deflate(data), extra=b'\xfe\xca' + struct.pack('<H', 40000) + b'e' * 40000)
    a.member('after.txt', 8, b'next', deflate(b'next'))
    a.write(offsets)
    Archive('empty.zip').write(offsets)
)PY";

std::map<std::string, std::vector<long>> read_offsets(const std::string &file) {
    std::map<std::string, std::vector<long>> r;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string name;
        l >> name;
        long v;
        while (l >> v) r[name].push_back(v);
    }
    return r;
}

class ForeignArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new temp_dir();
        root = *dir / "root";
        make_tree(root);
        ok = have_tool("python3") && have_tool("zip");
        if (!ok) return;
        std::string out = *dir / "archives";
        ::mkdir(out.c_str(), 0700);
        // Info-ZIP first, so that Python reports its archives' offsets too.
        ok = run("cd " + root + " && zip -r -q " + out + "/iz-deflated.zip .") == 0 &&
             run("cd " + root + " && zip -0 -r -q " + out + "/iz-stored.zip .") == 0 &&
             run("cd " + root + " && zip -q -P secret " + out + "/bad-encrypted.zip text.txt") == 0 &&
             python(*dir, k_python_maker, out + " " + root, *dir / "py.log") == 0 &&
             python(*dir, k_fixed_maker, out, *dir / "fixed.log") == 0;
        if (ok) {
            offsets = read_offsets(out + "/offsets.txt");
            for (auto &kv : read_offsets(out + "/fixed-offsets.txt")) offsets[kv.first] = kv.second;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    std::string archive(const std::string &name) { return read_file(*dir / ("archives/" + name)); }

    static temp_dir *dir;
    static std::string root;
    static bool ok;
    static std::map<std::string, std::vector<long>> offsets;
};

temp_dir *ForeignArchives::dir = nullptr;
std::string ForeignArchives::root;
bool ForeignArchives::ok = false;
std::map<std::string, std::vector<long>> ForeignArchives::offsets;

}  // namespace

TEST(ZipReader, OwnArchiveInEveryChunking) {
    std::vector<member_plan> members = {
        {"first.txt", text_bytes(70000, 1), 8},
        {"stored.bin", random_bytes(3000, 2), 0},
        {"empty", "", 8},
        {"empty-stored", "", 0},
        {"dir/", "", 0},
        {"last.txt", text_bytes(513, 3), 8},
    };
    std::string a = our_archive(members);
    std::vector<long> offsets = cen_offsets(a);
    for (int chunk : {1, 7, 511, 512, 513, 4096, 1 << 20}) {
        for (int block : {1, 4096}) {
            if (chunk == 1 && block == 1) continue;  // slow and adds nothing
            read_result r = read_archive(a, chunk, block);
            std::string what = "chunk " + std::to_string(chunk) + " block " + std::to_string(block);
            EXPECT_EQ(r.error, 0) << what;
            ASSERT_EQ(r.members.size(), members.size()) << what;
            for (size_t i = 0; i < members.size(); ++i) {
                EXPECT_EQ(r.members[i].name, members[i].name) << what;
                EXPECT_EQ(r.members[i].method, members[i].method) << what;
                EXPECT_EQ(r.members[i].data, members[i].data) << what << " " << members[i].name;
            }
            expect_boundaries(r, offsets, what);
        }
    }
}

TEST(ZipReader, OneDeflatedMemberState) {
    std::string data = text_bytes(5000, 4);
    std::string a = our_archive({{"m.txt", data, 8}});
    chunked_input *src = new chunked_input(a, 100);
    unzipping_channel z(src);
    EXPECT_EQ(z.get_entry(), nullptr);
    zip_entry *e = z.get_next_entry();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->get_name(), "m.txt");
    EXPECT_EQ(e->get_method(), 8);
    EXPECT_EQ(e->get_flag(), 8);
    EXPECT_EQ(z.get_entry(), e);
    std::string got;
    unsigned char buf[333];
    int n;
    while ((n = z.read(buf, sizeof buf)) > 0) got.append((char *)buf, (size_t)n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(got, data);
    EXPECT_EQ(z.get_error(), 0);
    EXPECT_EQ(z.get_entry(), nullptr);
    size_t ext = cen_offsets(a).back() - 16;
    EXPECT_EQ(z.get_bytes_read(), (zlong)(30 + 5 + le32(a, ext + 8) + 16));
    EXPECT_EQ(z.get_current_crc(), (zlong)le32(a, ext + 4));
    EXPECT_EQ(z.read(buf, 1), -1);
    // The members are over: no entry, and no error.
    EXPECT_EQ(z.get_next_entry(), nullptr);
    EXPECT_EQ(z.get_error(), 0);
    EXPECT_EQ(z.get_next_entry(), nullptr);
    EXPECT_EQ(z.get_error(), 0);
}

TEST(ZipReader, StoredMemberAndSkipping) {
    std::string a = our_archive({{"ten", "0123456789", 0}, {"next", text_bytes(2000, 5), 8},
                                 {"third", "333", 0}});
    unzipping_channel z(new chunked_input(a, 1 << 20));
    ASSERT_NE(z.get_next_entry(), nullptr);
    unsigned char buf[4];
    zlong start = z.get_bytes_read();
    EXPECT_EQ(z.read(buf, 4), 4);
    EXPECT_EQ(z.get_bytes_read(), start + 4);
    EXPECT_EQ(z.read(buf, 4), 4);
    EXPECT_EQ(z.read(buf, 4), 2);
    EXPECT_EQ(z.get_bytes_read(), start + 10);
    EXPECT_EQ(z.read(buf, 4), -1);
    // Half-read members are skipped by the next get_next_entry.
    zip_entry *e = z.get_next_entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(z.read(buf, 4), 4);
    e = z.get_next_entry();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->get_name(), "third");
    EXPECT_EQ(z.read(buf, 4), 3);
    EXPECT_EQ(z.get_error(), 0);
    EXPECT_EQ(z.get_bytes_read(), cen_offsets(a).back() - 16);
}

TEST(ZipReader, DirectoryEntries) {
    temp_dir dir;
    std::string sub = dir / "d";
    ::mkdir(sub.c_str(), 0700);
    for (int deflate : {0, 1}) {
        memory_output out;
        {
            zipping_channel z(&out);
            ASSERT_EQ(z.add(zq_pathname(sub.c_str()), deflate, "d"), 1);
            ASSERT_EQ(z.finish(), 1);
        }
        unzipping_channel z(new chunked_input(out.data, 64));
        zip_entry *e = z.get_next_directory_entry();
        if (deflate) {
            // A deflated directory still carries the deflater's closing bytes.
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->get_name(), nullptr);
            EXPECT_EQ(e->get_size(), 0);
            EXPECT_EQ(z.get_error(), 0);
            EXPECT_EQ(z.get_next_entry(), nullptr);
            EXPECT_EQ(z.get_error(), 0);
        }
    }
}

TEST(ZipReader, SourceOwnership) {
    unzipping_channel none(nullptr);
    EXPECT_EQ(none.get_error(), unzipping_channel::err_setup);
    EXPECT_EQ(none.get_next_entry(), nullptr);
    unsigned char b[4];
    EXPECT_EQ(none.read(b, 4), -1);

    std::string a = our_archive({{"x", "y", 8}});
    chunked_input *lent = new chunked_input(a, 1 << 20);
    lent->inhibit(1);
    {
        unzipping_channel z(lent);
        ASSERT_NE(z.get_next_entry(), nullptr);
    }
    // Still alive and, having been drained, at the end of the archive.
    EXPECT_EQ(lent->position(), a.size());
    EXPECT_EQ(lent->closes, 0);
    delete lent;
}

TEST_F(ForeignArchives, ReadWithIdenticalContents) {
    if (!ok) GTEST_SKIP() << "python3 or zip missing, or they failed: " << read_file(*dir / "py.log");
    for (const char *name : {"iz-deflated.zip", "iz-stored.zip", "py-deflated.zip", "py-stored.zip"}) {
        std::string a = archive(name);
        for (int chunk : {3, 1 << 20}) {
            read_result r = read_archive(a, chunk, 4096);
            expect_tree_contents(r, root, name);
            expect_boundaries(r, offsets[name], name);
        }
        // A real file source as well.
        read_result f = read_archive(new file_input_channel((*dir / ("archives/" + std::string(name))).c_str()));
        expect_tree_contents(f, root, std::string(name) + " from a file");
    }
    read_result s = read_archive(archive("stream-deflated.zip"), 100, 100);
    EXPECT_EQ(s.error, 0);
    ASSERT_EQ(s.members.size(), 2u);
    EXPECT_EQ(s.members[0].data.size(), 14u * 500);
    EXPECT_EQ(s.members[1].data, "second member");
    expect_boundaries(s, offsets["stream-deflated.zip"], "stream");

    read_result x = read_archive(archive("long-extra.zip"));
    EXPECT_EQ(x.error, 0);
    ASSERT_EQ(x.members.size(), 2u);
    EXPECT_EQ(x.members[0].data.size(), 33u * 20);
    EXPECT_EQ(x.members[1].data, "next");
    expect_boundaries(x, offsets["long-extra.zip"], "long extra");

    read_result e = read_archive(archive("empty.zip"));
    EXPECT_EQ(e.error, 0);
    EXPECT_TRUE(e.members.empty());
    EXPECT_EQ(e.end_offset, 0);
}

TEST_F(ForeignArchives, UnreadableLayoutsEndInError14) {
    if (!ok) GTEST_SKIP() << "python3 or zip missing, or they failed";
    for (const char *name : {"bad-stream-stored.zip", "bad-bzip2.zip", "bad-lzma.zip",
                             "bad-zip64-stored.zip", "bad-zip64-deflated.zip", "bad-encrypted.zip"}) {
        read_result r = read_archive(archive(name));
        EXPECT_EQ(r.error, 14) << name;
        for (const member &m : r.members) EXPECT_NE(m.data.size(), 1000u) << name;
    }
}

// Damaged copies of one of our archives: each must end in error 14.
TEST(ZipReader, DamagedArchivesEndInError14) {
    std::string stored = "stored member data";
    std::string a = our_archive({{"s.txt", stored, 0}, {"d.txt", text_bytes(3000, 6), 8}});
    std::vector<long> off = cen_offsets(a);
    size_t loc2 = (size_t)off[1];
    size_t ext1 = loc2 - 16;
    size_t ext2 = (size_t)off[2] - 16;
    struct damage {
        const char *what;
        void (*apply)(std::string &, size_t, size_t, size_t);
    } damages[] = {
        {"LOC signature", [](std::string &s, size_t, size_t, size_t) { s[0] = 'X'; }},
        {"encrypted flag", [](std::string &s, size_t, size_t, size_t) { s[6] |= 1; }},
        {"unknown method", [](std::string &s, size_t, size_t, size_t) { put16(s, 8, 12); }},
        {"empty name", [](std::string &s, size_t, size_t, size_t) { put16(s, 26, 0); }},
        {"stored size of 2 GB", [](std::string &s, size_t, size_t, size_t) { put32(s, 22, 0x80000000u); }},
        {"stored data short", [](std::string &s, size_t, size_t, size_t) { put32(s, 22, 5); }},
        {"stored CRC", [](std::string &s, size_t e1, size_t, size_t) { s[e1 + 4] ^= 1; }},
        {"stored descriptor size", [](std::string &s, size_t e1, size_t, size_t) { s[e1 + 12] ^= 1; }},
        {"EXT signature", [](std::string &s, size_t e1, size_t, size_t) { s[e1] = 'Q'; }},
        {"second LOC signature", [](std::string &s, size_t, size_t l2, size_t) { s[l2 + 1] = 'J'; }},
        {"deflated size", [](std::string &s, size_t, size_t, size_t e2) { s[e2 + 12] ^= 1; }},
        {"deflated compressed size", [](std::string &s, size_t, size_t, size_t e2) { s[e2 + 8] ^= 1; }},
        {"deflated CRC", [](std::string &s, size_t, size_t, size_t e2) { s[e2 + 4] ^= 1; }},
        {"deflated size of 2 GB", [](std::string &s, size_t, size_t, size_t e2) { s[e2 + 15] = (char)0x80; }},
        {"deflate data", [](std::string &s, size_t, size_t l2, size_t) {
             for (size_t i = l2 + 36; i < l2 + 60; ++i) s[i] = (char)0xFF;
         }},
    };
    for (const damage &d : damages) {
        std::string bad = a;
        d.apply(bad, ext1, loc2, ext2);
        read_result r = read_archive(bad, 1 << 20, 4096);
        EXPECT_EQ(r.error, 14) << d.what;
        // The reader stops at the damage: nothing after it is delivered.
        EXPECT_LE(r.members.size(), 2u) << d.what;
    }
    // Skipping a damaged stored member finds the damage too.
    std::string bad = a;
    bad[ext1 + 4] ^= 1;
    unzipping_channel z(new chunked_input(bad, 1 << 20));
    ASSERT_NE(z.get_next_entry(), nullptr);
    EXPECT_EQ(z.get_next_entry(), nullptr);
    EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt);
}

// Every prefix of a valid archive, from a file and from a one-byte stream:
// the reader ends (no endless retry) with error 14 unless all members came.
TEST(ZipReader, TruncatedAtEveryOffset) {
    temp_dir dir;
    std::string a = our_archive({{"a.txt", text_bytes(600, 7), 8}, {"b", "stored bytes", 0},
                                 {"c.txt", text_bytes(300, 8), 8}});
    std::vector<long> off = cen_offsets(a);
    size_t cen = (size_t)off.back();
    std::string cut = dir / "cut.zip";
    for (size_t len = 0; len < a.size(); ++len) {
        std::string part = a.substr(0, len);
        store(cut, part);
        read_result from_file = read_archive(new file_input_channel(cut.c_str()));
        read_result from_stream = read_archive(part, 1, 4096);
        int expected = len < cen + 4 ? 14 : 0;
        EXPECT_EQ(from_file.error, expected) << len;
        EXPECT_EQ(from_stream.error, expected) << len;
        if (expected == 0) {
            EXPECT_EQ(from_file.members.size(), 3u) << len;
        }
        for (const read_result *r : {&from_file, &from_stream}) {
            for (size_t i = 0; i + 1 < r->members.size(); ++i) {
                EXPECT_EQ(r->members[i].boundary, off[i + 1]) << len;
            }
        }
    }
}

static std::string backslashed(std::string s) {
    for (char &c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// Extraction by member name stays inside the current directory.
TEST(ZipReader, HostileNamesAreRefused) {
    temp_dir dir;
    std::string target = dir / "target";
    std::string outside = dir / "outside";
    ::mkdir(target.c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    std::vector<std::string> hostile = {
        "../outside/up.txt",
        "a/../../outside/mid.txt",
        "..\\outside\\back.txt",
        "a\\..\\..\\outside\\mixed.txt",
        outside + "/abs.txt",
        " " + outside + "/blank-abs.txt",
        // The network form, aimed at the outside directory (on this system
        // "//a/b" is "/a/b"), so that a failure stays inside the test's own tree.
        "\\\\" + backslashed(outside.substr(1)) + "\\net.txt",
        "C:/drive.txt",
        "c:drive2.txt",
        "..",
        "sub/..",
    };
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(target.c_str()), 0);
    for (const std::string &name : hostile) {
        std::string a = our_archive({{"placeholder", "evil", 0}});
        // Put the hostile name in place of the placeholder, byte for byte.
        std::string lead = a.substr(0, 30), rest = a.substr(30 + 11);
        put16(lead, 26, (zulong)name.size());
        std::string patched = lead + name + rest;
        unzipping_channel z(new chunked_input(patched, 1 << 20));
        EXPECT_EQ(z.extract_file(), 0) << name;
        EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt) << name;
    }
    {  // a NUL inside the stored name
        std::string a = our_archive({{"okXhidden", "evil", 0}});
        a[30 + 2] = '\0';
        unzipping_channel z(new chunked_input(a, 1 << 20));
        EXPECT_EQ(z.extract_file(), 0);
        EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt);
        EXPECT_FALSE(present(target + "/ok"));
    }
    {  // fair names are extracted, directories as directories
        std::string a = our_archive({{"good/sub/file.txt", "fine", 8}, {"good/dir/", "", 0},
                                     {"good/dir/inner", "in", 0}, {"./dot.txt", "dot", 8}});
        unzipping_channel z(new chunked_input(a, 1 << 20));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(z.extract_file(), 1) << i;
        EXPECT_EQ(z.get_error(), 0);
        EXPECT_EQ(read_file(target + "/good/sub/file.txt"), "fine");
        struct stat st;
        ASSERT_EQ(::stat((target + "/good/dir").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(read_file(target + "/good/dir/inner"), "in");
        EXPECT_EQ(read_file(target + "/dot.txt"), "dot");
    }
    ASSERT_EQ(::chdir(cwd), 0);
    // Nothing beside the target directory.
    std::vector<std::string> seen;
    for (auto &e : std::filesystem::directory_iterator(outside)) seen.push_back(e.path().string());
    EXPECT_TRUE(seen.empty()) << seen.front();
    for (auto &e : std::filesystem::directory_iterator(dir.path())) {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "target" || n == "outside") << n;
    }
}

TEST(ZipReader, ExtractionTargets) {
    temp_dir dir;
    std::string data = text_bytes(50000, 9);
    std::string a = our_archive({{"one.txt", data, 8}, {"two.txt", "second", 0}});
    {  // parent directories are made; a given target ignores the member name
        unzipping_channel z(new chunked_input(a, 1000));
        EXPECT_EQ(z.extract_file(zq_pathname((dir / "new/deep/one.out").c_str())), 1);
        EXPECT_EQ(read_file(dir / "new/deep/one.out"), data);
        EXPECT_EQ(z.extract_file(zq_pathname((dir / "two.out").c_str())), 1);
        EXPECT_EQ(read_file(dir / "two.out"), "second");
        EXPECT_EQ(z.extract_file(zq_pathname((dir / "three.out").c_str())), 0);
        EXPECT_FALSE(present(dir / "three.out"));
    }
    {  // a symbolic link at the target is not followed
        store(dir / "victim.txt", "keep");
        std::string link = dir / "link.txt";
        ASSERT_EQ(::symlink((dir / "victim.txt").c_str(), link.c_str()), 0);
        unzipping_channel z(new chunked_input(a, 1000));
        EXPECT_EQ(z.extract_file(zq_pathname(link.c_str())), 0);
        EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt);
        EXPECT_EQ(read_file(dir / "victim.txt"), "keep");
        struct stat st;
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // The refusal is not taken for the end of the members.
        EXPECT_EQ(z.extract_file(zq_pathname((dir / "after-link.out").c_str())), 0);
        EXPECT_FALSE(present(dir / "after-link.out"));
    }
    {  // a copy that fails its check leaves the old file as it was, and
       // no new one where there was none
        std::string bad = a;
        size_t ext = (size_t)cen_offsets(a)[1] - 16;
        bad[ext + 4] ^= 1;
        store(dir / "old.out", "old content");
        unzipping_channel z(new chunked_input(bad, 1000));
        EXPECT_EQ(z.extract_file(zq_pathname((dir / "old.out").c_str())), 0);
        EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt);
        EXPECT_EQ(read_file(dir / "old.out"), "old content");
        unzipping_channel y(new chunked_input(bad, 1000));
        EXPECT_EQ(y.extract_file(zq_pathname((dir / "fresh.out").c_str())), 0);
        EXPECT_FALSE(present(dir / "fresh.out"));
        EXPECT_EQ(only_names(dir.path()), (std::set<std::string>{"new", "two.out", "victim.txt",
                                                                 "link.txt", "old.out"}));
    }
    {  // a hard link planted at the target is replaced, not written through
        store(dir / "victim2.txt", "keep");
        ASSERT_EQ(::link((dir / "victim2.txt").c_str(), (dir / "hard.out").c_str()), 0);
        unzipping_channel z(new chunked_input(a, 1000));
        EXPECT_EQ(z.extract_file(zq_pathname((dir / "hard.out").c_str())), 1);
        EXPECT_EQ(read_file(dir / "hard.out"), data);
        EXPECT_EQ(read_file(dir / "victim2.txt"), "keep");
    }
}

// A directory link planted among the parents of a member is not followed.
TEST(ZipReader, PlantedDirectoryLinksAreNotFollowed) {
    temp_dir dir;
    std::string target = dir / "target";
    std::string outside = dir / "outside";
    ::mkdir(target.c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/sub").c_str()), 0);
    ::mkdir((target + "/real").c_str(), 0700);
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/real/deeper").c_str()), 0);
    std::string a = our_archive({{"sub/a.txt", "evil", 0}, {"real/deeper/b.txt", "evil", 8},
                                 {"sub/dir/", "", 0}, {"real/ok.txt", "fine", 0}});
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(target.c_str()), 0);
    // Each refused member fails with an error; the last one is fine.
    for (int first = 0; first < 4; ++first) {
        unzipping_channel z(new chunked_input(a, 1 << 20));
        for (int i = 0; i < first; ++i) ASSERT_NE(z.get_next_entry(), nullptr);
        EXPECT_EQ(z.extract_file(), first == 3 ? 1 : 0) << first;
        EXPECT_EQ(z.get_error(), first == 3 ? 0 : (int)unzipping_channel::err_corrupt) << first;
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(read_file(target + "/real/ok.txt"), "fine");
    EXPECT_TRUE(only_names(outside).empty());
}

// A member that extract_file() refuses is an error, never the end of the
// members: a caller that extracts until 0 sees that members were left.
TEST(ZipReader, RefusedMembersAreErrors) {
    temp_dir dir;
    std::string work = dir / "work";
    ::mkdir(work.c_str(), 0700);
    store(work + "/plain", "a file");
    store(work + "/victim", "keep");
    ASSERT_EQ(::symlink((work + "/victim").c_str(), (work + "/link").c_str()), 0);
    struct refusal {
        const char *name;     // the member's name
        const char *target;   // a target in the work directory, or null for the name
    } cases[] = {
        {"link", nullptr},            // a symbolic link at the target
        {"m", "link"},
        {"plain/inner", nullptr},     // a parent that is a file
        {"m", "plain/inner"},
        {"plain/dir/", nullptr},
        {".", nullptr},               // no file name
    };
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    for (const refusal &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + (c.target ? c.target : "its name"));
        // The name goes in byte for byte: the writer would take "." for the
        // directory that it is here.
        std::string name = c.name;
        bool directory = name.back() == '/';
        std::string a = our_archive({{"placeholder", directory ? "" : "data", directory ? 0 : 8},
                                     {"after", "later", 8}});
        std::string lead = a.substr(0, 30), rest = a.substr(30 + 11);
        put16(lead, 26, (zulong)name.size());
        a = lead + name + rest;
        unzipping_channel z(new chunked_input(a, 1 << 20));
        int r = c.target ? z.extract_file(zq_pathname((work + "/" + c.target).c_str())) : z.extract_file();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(z.get_error(), unzipping_channel::err_corrupt);
        EXPECT_EQ(z.extract_file(), 0);
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(read_file(work + "/victim"), "keep");
    EXPECT_EQ(read_file(work + "/plain"), "a file");
    EXPECT_EQ(only_names(work), (std::set<std::string>{"plain", "victim", "link"}));
}

// Members of one directory share the walk that reached it. A link planted
// there after the walk leads nowhere, and a new current directory makes a
// new walk.
TEST(ZipReader, CachedParentDirectoriesKeepTheWalksSafety) {
    temp_dir dir;
    std::string first = dir / "first";
    std::string second = dir / "second";
    std::string outside = dir / "outside";
    for (const std::string &d : {first, second, outside}) ::mkdir(d.c_str(), 0700);
    std::string a = our_archive({{"d/a", "1", 8}, {"d/b", "2", 0}, {"d/c", "3", 8},
                                 {"e/x", "4", 8}, {"d/z", "5", 0}});
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(first.c_str()), 0);
    {
        unzipping_channel z(new chunked_input(a, 1 << 20));
        EXPECT_EQ(z.extract_file(), 1);
        // The walked directory moves away and a link to outside takes its name.
        ASSERT_EQ(::rename((first + "/d").c_str(), (first + "/moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), (first + "/d").c_str()), 0);
        EXPECT_EQ(z.extract_file(), 1);
        ASSERT_EQ(::chdir(second.c_str()), 0);
        EXPECT_EQ(z.extract_file(), 1);
        EXPECT_EQ(z.extract_file(), 1);
        EXPECT_EQ(z.extract_file(), 1);
        EXPECT_EQ(z.extract_file(), 0);
        EXPECT_EQ(z.get_error(), 0);
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(only_names(outside).empty());
    EXPECT_EQ(only_names(first + "/moved"), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(read_file(second + "/d/c"), "3");
    EXPECT_EQ(read_file(second + "/e/x"), "4");
    EXPECT_EQ(read_file(second + "/d/z"), "5");
}

// A small member costs one open, one write and one link of a new file, or
// one swap and one removal over an old one: its directory is walked once
// for the members that follow in it, and no file is synced.
TEST(ZipReader, SmallMembersCostOneOpenWriteAndLinkOrSwapEach) {
    temp_dir dir;
    std::vector<member_plan> plan;
    for (int i = 0; i < 300; ++i)
        plan.push_back({"d" + std::to_string(i / 100) + "/m" + std::to_string(i),
                        random_bytes(200 + i, (unsigned)i), i % 2 ? 8 : 0});
    store(dir / "a.zip", our_archive(plan));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (int over = 0; over < 2; ++over) {
        int members = 0;
        sys::fault::scope counting;
        {
            unzipping_channel z(new file_input_channel((dir / "a.zip").c_str()));
            while (z.extract_file()) ++members;
            EXPECT_EQ(z.get_error(), 0);
        }
        EXPECT_EQ(members, 300);
        // The archive, and for each of the three walks "." and the missing
        // directory, tried before and after it is made.
        EXPECT_LE(sys::fault::count(sys::fault::open_call), 300 + 1 + 3 * 3);
        EXPECT_EQ(sys::fault::count(sys::fault::write_call), 300);
        EXPECT_EQ(sys::fault::count(sys::fault::link_call), over ? 0 : 300);
        EXPECT_EQ(sys::fault::count(sys::fault::rename_call), over ? 300 : 0);
        EXPECT_EQ(sys::fault::count(sys::fault::unlink_call), over ? 300 : 0);
        // The old files' owner and mode are those the new ones get.
        EXPECT_EQ(sys::fault::count(sys::fault::chmod_call), 0);
        // "." for the cached directory, the target, and the new file once.
        EXPECT_LE(sys::fault::count(sys::fault::stat_call), 300 * (over ? 3 : 2) + 3 * 4);
        EXPECT_EQ(sys::fault::count(sys::fault::fsync_call), 0);
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(read_file(dir / "d2/m299"), plan[299].data);
    EXPECT_EQ(only_names(dir / "d2").size(), 100u);
}

// A child extracts members over older files (or under new names) and is
// killed with SIGKILL at a random instant: each name holds the old file or
// the whole new one (nothing or the new one), and a killed writer leaves
// only temporaries, which the sweep takes.
TEST(ZipReader, KilledExtractionLeavesOldOrWholeNewFiles) {
    temp_dir dir;
    const int files = 300;
    const int trials = 8;
    std::vector<member_plan> plan;
    for (int i = 0; i < files; ++i)
        plan.push_back({"d/m" + std::to_string(i), random_bytes(100 + (size_t)(i % 5) * 4000, (unsigned)i),
                        i % 2 ? 8 : 0});
    const std::string archive = dir / "a.zip";
    store(archive, our_archive(plan));
    const std::string out = dir / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((out + "/d").c_str(), 0755), 0);
    auto old_bytes = [](int i) { return "old " + std::to_string(i); };

    std::mt19937 rng(7);
    long full_us = 0;
    int midway = 0;
    for (int t = -1; t < trials; ++t) {
        const bool fresh = t >= trials - 3;
        for (int i = 0; i < files; ++i) {
            std::string target = out + "/d/m" + std::to_string(i);
            if (fresh)
                ::unlink(target.c_str());
            else
                store(target, old_bytes(i));
        }
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(out.c_str()) != 0) ::_exit(2);
            unzipping_channel z(new file_input_channel(archive.c_str()));
            int n = 0;
            while (z.extract_file()) ++n;
            ::_exit(n == files && z.get_error() == 0 ? 0 : 3);
        }
        ASSERT_TRUE(ulvex_test::run_or_kill(pid, t, full_us, rng));
        int new_count = 0;
        std::set<std::string> targets;
        for (int i = 0; i < files; ++i) {
            std::string name = "m" + std::to_string(i);
            std::string target = out + "/d/" + name;
            std::string got = ulvex_test::read_file(target);
            bool is_old = fresh ? !ulvex_test::present(target) : got == old_bytes(i);
            bool is_new = got == plan[(size_t)i].data;
            EXPECT_TRUE(is_old || is_new) << "trial " << t << ", " << name << " holds " << got.size() << " bytes";
            new_count += is_new;
            if (ulvex_test::present(target)) targets.insert(name);
            sys::remove_leftover_temporaries(target.c_str());
        }
        if (t < 0) {
            EXPECT_EQ(new_count, files);
        }
        if (new_count > 0 && new_count < files) ++midway;
        EXPECT_EQ(only_names(out + "/d"), targets) << "trial " << t;
    }
    std::printf("killed in the middle of the extraction: %d of %d trials (a whole one: %ld us)\n", midway,
                trials, full_us);
}

// Each write, open and rename of one extraction fails in turn: the
// extraction fails with the old file as it was, or gives the new one whole.
TEST(ZipReader, ExtractionUnderFailingCalls) {
    temp_dir dir;
    std::string data = random_bytes(300000, 11);
    std::string a = our_archive({{"m.bin", data, 8}});
    std::string target = dir / "m.bin";
    struct fault_case {
        sys::fault::call_kind kind;
        int err;
    } cases[] = {{sys::fault::write_call, ENOSPC}, {sys::fault::write_call, EIO},
                 {sys::fault::write_call, 0},      {sys::fault::open_call, EIO},
                 {sys::fault::rename_call, EIO}};
    for (const fault_case &c : cases) {
        int calls = 0;
        {
            store(target, "old");
            unzipping_channel z(new chunked_input(a, 4096));
            sys::fault::scope counting;
            ASSERT_EQ(z.extract_file(zq_pathname(target.c_str())), 1);
            calls = sys::fault::count(c.kind);
        }
        ASSERT_GT(calls, 0);
        for (int n = 1; n <= calls; ++n) {
            store(target, "old");
            int r;
            {
                unzipping_channel z(new chunked_input(a, 4096));
                sys::fault::scope faulty;
                sys::fault::fail_nth(c.kind, n, c.err);
                r = z.extract_file(zq_pathname(target.c_str()));
            }
            if (c.err == 0) {
                EXPECT_EQ(r, 1) << n;
            }
            EXPECT_TRUE(read_file(target) == (r ? data : std::string("old"))) << c.kind << " " << n;
            EXPECT_EQ(only_names(dir.path()), (std::set<std::string>{"m.bin"})) << n;
        }
    }
}

TEST(ZipReader, FailedWriteLeavesTheTargetAsItWas) {
    temp_dir dir;
    std::string a = our_archive({{"big.bin", random_bytes(200000, 10), 8}});
    std::string target = dir / "partial.out";
    // A file size limit makes the writes fail part way: no new file is left,
    // and a file that was there stays as it was.
    EXPECT_EQ(0, extract_under_size_limit(a, target));
    EXPECT_FALSE(present(target));
    store(target, "old content");
    EXPECT_EQ(0, extract_under_size_limit(a, target));
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(only_names(dir.path()), (std::set<std::string>{"partial.out"}));
}
