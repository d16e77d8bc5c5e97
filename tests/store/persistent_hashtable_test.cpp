/*
 * Drives the on-disk hash table through its file: helpers build headers and slots byte by byte,
 * and tests open such files and compare the contents, the error and the bytes left behind. A table
 * is a nine-byte header followed by appended slots; loading replays them in order, and a
 * compaction in two phases drops dead ones, with the header's state telling a later opening where
 * to resume. Other tests kill the process, limit the file size or fail single system calls before
 * reopening the file, or compare the table with in-memory models.
 */
#include "store/Persistent_Hashtable.h"

#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "base/sys_fault.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/table_contents.h"
#include "text/ustring.h"
#include "support/test_support.h"

namespace {

typedef Persistent_Hashtable PHT;

using ulvex_test::bytes;
using ulvex_test::read_file;
using ulvex_test::write_file;

// A directory for one test's files, removed with its contents when the object ends; an empty path
// is left alone.
class temp_dir {
public:
    temp_dir() : path(ulvex_test::make_temp_dir("pht")) {}
    ~temp_dir() {
        if (!path.empty()) ulvex_test::remove_tree(path);
    }
    std::string file(const char *name) const { return path + "/" + name; }
    std::string path;
};

// High byte first, whatever the machine's byte order: 0x1234 becomes the bytes 12 and 34. The
// casts drop the bits above the low 16.
std::string be16(unsigned v) {
    std::string s(2, '\0');
    s[0] = (char)(v >> 8);
    s[1] = (char)v;
    return s;
}

std::string be32(zulong v) { return be16(v >> 16) + be16(v & 0xFFFFu); }

// Three bytes of magic, two of state and four of offset make nine, so the first slot starts at 9.
// State 0xAAAA is a table at rest, 0xBBBB the first compaction phase and 0xCCCC the second; the
// offset says where the copy region starts and is 0 at rest.
std::string header(unsigned state, zulong offset) { return "PHT" + be16(state) + be32(offset); }

// The key record and the value record as one fresh encoder writes them.
std::string records(const codable &k, const codable &v) {
    bytes b = ulvex_test::encoded_objects({&k, &v});
    return std::string(b.begin(), b.end());
}

// One object on its own, for slots whose key or value record is paired with hand-made bytes.
std::string record(const codable &o) {
    bytes b = ulvex_test::encoded(&o);
    return std::string(b.begin(), b.end());
}

// A slot is marker (2 bytes), size (4), status (2) and then the records; the size counts the
// records alone, so 20 bytes of records fill 28 in the file. The defaults give a committed, busy
// slot; marker 0xFFFF means that the slot is still being written and status 0xEEEE that its entry
// was removed.
std::string slot(const std::string &recs, unsigned status = 0xBBBB, unsigned marker = 0xCCCC) {
    return be16(marker) + be32((zulong)recs.size()) + be16(status) + recs;
}

std::string slot(const char *k, const char *v, unsigned status = 0xBBBB,
                 unsigned marker = 0xCCCC) {
    return slot(records(ustring(k), ustring(v)), status, marker);
}

// A table of string keys and values, as text.
contents_t contents(PHT &t) { return table_contents(t); }

// Opening is not just reading: it finishes an interrupted compaction, so the file may differ
// afterwards. The table is closed again on return, which lets a caller inspect or reopen the file.
contents_t open_contents(const std::string &path, int *error = nullptr) {
    PHT t(zq_pathname(path.c_str()), 0);
    if (error) *error = t.get_error();
    return contents(t);
}

struct parsed_slot {
    unsigned marker;
    unsigned status;
    std::string key;
    std::string value;
};

// The slots of a file read by their size fields; 0 when the bytes do not
// form a well-framed table.
int parse(const std::string &bytes, std::vector<parsed_slot> &out) {
    // State and offset of the header are not examined, so the front part of a table or a file in a
    // compaction phase can be parsed too.
    if (bytes.size() < 9 || bytes.compare(0, 3, "PHT") != 0) return 0;
    size_t pos = 9;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 8) return 0;
        const unsigned char *p = (const unsigned char *)bytes.data() + pos;
        zulong size = ((zulong)p[2] << 24) | ((zulong)p[3] << 16) | ((zulong)p[4] << 8) | p[5];
        // The check above guarantees eight bytes, so the subtraction cannot wrap; adding the size
        // to pos instead could overflow where size_t has 32 bits.
        if (bytes.size() - pos - 8 < size) return 0;
        std::string recs = bytes.substr(pos + 8, size);
        array_input_channel in((unsigned char *)&recs[0], (int)recs.size());
        in.inhibit(1);
        decode_channel channel(&in, nullptr);
        decoder d(&channel);
        codable *k = nullptr;
        codable *v = nullptr;
        d.decode_object(k);
        d.decode_object(v);
        const ustring *ks = dynamic_cast<const ustring *>(k);
        const ustring *vs = dynamic_cast<const ustring *>(v);
        // A null record or an object of another type makes the cast null and refuses the slot.
        int ok = d.get_error() == 0 && ks && vs && channel.get_bytes_read() > 0;
        if (ok)
            out.push_back({((unsigned)p[0] << 8) | p[1], ((unsigned)p[6] << 8) | p[7],
                           ks->mbcs_str(), vs->mbcs_str()});
        // Both objects are freed before the refusal is acted on, so a bad slot does not leak them;
        // for a good one the text has already been copied into out.
        delete k;
        delete v;
        if (!ok) return 0;
        pos += 8 + size;
    }
    return 1;
}

// What a compacted file must be: header (0xAAAA, 0), then one committed
// busy slot per entry and nothing else.
void expect_compacted(const std::string &path, const contents_t &expected) {
    std::string bytes = read_file(path);
    // An ASSERT in a helper leaves the helper and not the calling test, so later checks of the
    // test still run.
    ASSERT_EQ(header(0xAAAA, 0), bytes.substr(0, 9));
    std::vector<parsed_slot> slots;
    ASSERT_TRUE(parse(bytes, slots));
    contents_t seen;
    for (const parsed_slot &s : slots) {
        EXPECT_EQ(0xCCCCu, s.marker);
        EXPECT_EQ(0xBBBBu, s.status);
        // emplace refuses a key already seen, so a superseded slot that survived the compaction is
        // reported here.
        EXPECT_TRUE(seen.emplace(s.key, s.value).second) << "two slots of " << s.key;
    }
    EXPECT_EQ(expected, seen);
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory; path()
// names the same file throughout one test, for closing and reopening.
class PersistentHashtableTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("table.pht"); }
    temp_dir dir;
};

TEST_F(PersistentHashtableTest, FileLayoutIsByteExact) {
    {
        PHT t(zq_pathname(path().c_str()), 0);
        EXPECT_EQ(0, t.get_error());
        EXPECT_EQ(9u, t.get_commit_offset());
        EXPECT_EQ(header(0xAAAA, 0), read_file(path()));
        EXPECT_EQ(1, t.put(new ustring("alpha"), new ustring("one")));
        EXPECT_EQ(1, t.put(new ustring("beta"), new ustring("two")));
        // The reference form stores copies, so temporaries will do; the pointer form hands the
        // objects over to the table.
        EXPECT_EQ(1, t.update(ustring("alpha"), ustring("three")));
        ustring beta("beta");
        EXPECT_EQ(1, t.remove(&beta));
    }
    // The update appends a second slot for alpha and leaves the first one busy; loading settles
    // it, as the later slot wins. The removal appends nothing and turns the status of beta's slot
    // from 0xBBBB to 0xEEEE in place.
    std::string expected = header(0xAAAA, 0) + slot("alpha", "one") +
                           slot("beta", "two", 0xEEEE) + slot("alpha", "three");
    EXPECT_EQ(expected, read_file(path()));
    struct stat st;
    ASSERT_EQ(0, ::stat(path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ((contents_t{{"alpha", "three"}}), open_contents(path()));
}

TEST_F(PersistentHashtableTest, BadHeadersAreCorrupted) {
    const std::string good = header(0xAAAA, 0);
    // The last two cases have a well-formed slot behind the header, so empty contents show that no
    // slot is loaded once the header is refused.
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"wrong magic", "PHX" + good.substr(3)},
        {"unknown state", header(0x1234, 0) + slot("a", "1")},
        {"copy region inside the header", header(0xBBBB, 4) + slot("a", "1")},
    };
    for (const auto &c : cases) {
        write_file(path(), c.bytes);
        // Not a code that is expected here, so a result that was never filled in fails the check
        // below.
        int error = -1;
        EXPECT_TRUE(open_contents(path(), &error).empty()) << c.name;
        EXPECT_EQ(Persistent_Hashtable::err_corrupted, error) << c.name;
        EXPECT_EQ(c.bytes, read_file(path())) << c.name << ": the file must stay as it was";
    }
}

// A compaction offset that cannot be right: the opening reports the file
// as corrupted and writes nothing.
TEST_F(PersistentHashtableTest, ImpossibleCompactionOffsetsAreCorrupted) {
    const std::string a1 = slot("a", "1");
    const std::string b2 = slot("b", "2");
    const std::string c3 = slot("c", "3");
    const std::string slots = a1 + b2 + c3;
    const zulong end = 9 + (zulong)slots.size();
    // A phase-one offset must lie past the header, within the file and at a slot boundary reached
    // over committed slots: 9 plus the size of a1 plus 3 falls three bytes into b's slot, and a
    // slot marked 0xFFFF stops the walk before the end. A phase-two offset must name the header of
    // the copied table, or lie at or past the end of a file whose slots reach that end.
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"phase one at the end of the header", header(0xBBBB, 9) + slots},
        {"phase two at the end of the header", header(0xCCCC, 9) + slots},
        {"phase one past the end", header(0xBBBB, end + 40) + slots},
        {"phase one inside a slot", header(0xBBBB, 9 + (zulong)a1.size() + 3) + slots},
        {"phase one behind a slot being written",
         header(0xBBBB, end) + a1 + slot("b", "2", 0xBBBB, 0xFFFF) + c3},
        {"phase two at a slot, not at a table", header(0xCCCC, 9 + (zulong)a1.size()) + slots},
        {"phase two at a table header cut short",
         header(0xCCCC, end) + slots + header(0xAAAA, 0).substr(0, 5)},
        {"phase two, cut, slots that do not reach the end",
         header(0xCCCC, end + 100) + a1 + slot("b", "2", 0xBBBB, 0xFFFF)},
    };
    for (const auto &c : cases) {
        write_file(path(), c.bytes);
        int error = -1;
        open_contents(path(), &error);
        EXPECT_EQ(2, error) << c.name;
        EXPECT_TRUE(c.bytes == read_file(path())) << c.name << ": the file must stay as it was";
    }
}

// A first header write cut short (a full disk, a crash) leaves fewer
// bytes than a header and no slot: the next opening makes the file afresh
// instead of refusing it for good.
TEST_F(PersistentHashtableTest, AHeaderCutShortIsMadeAfresh) {
    const std::string good = header(0xAAAA, 0);
    // Besides the cuts made below, a lone first byte and five zero bytes, which do not even begin
    // with the magic, must count as a header cut short.
    std::vector<std::string> files = {"P", std::string(5, '\0')};
    // Cut by the file size limit while a new table writes its header.
    for (size_t limit : {1, 5, 8}) {
        std::string p = path();
        ::unlink(p.c_str());
        // The limit holds for the whole process, and an ordinary process cannot raise a lowered
        // hard limit again, so the cut is made in a child. With SIGXFSZ ignored the write past the
        // limit fails instead of killing the child, and the opening must report an error, which
        // gives exit code 0.
        int status = ulvex_test::run_in_child([&p, limit]() {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = (rlim_t)limit;
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 1;
            PHT t(zq_pathname(p.c_str()), 0);
            return t.get_error() != 0 ? 0 : 2;
        });
        ASSERT_EQ(0, status) << limit;
        std::string cut = read_file(p);
        // The bytes below the limit did reach the file: limit 5 leaves the magic and the state,
        // limit 8 lacks just the last byte of the offset.
        ASSERT_EQ(good.substr(0, limit), cut) << limit;
        files.push_back(cut);
    }
    for (const std::string &bytes : files) {
        SCOPED_TRACE(bytes.size());
        write_file(path(), bytes);
        {
            PHT t(zq_pathname(path().c_str()), 0);
            EXPECT_EQ(0, t.get_error());
            EXPECT_EQ(9u, t.get_commit_offset());
            EXPECT_EQ(good, read_file(path()));
            EXPECT_EQ(1, t.put(new ustring("a"), new ustring("1")));
        }
        EXPECT_EQ(good + slot("a", "1"), read_file(path()));
        int error = -1;
        EXPECT_EQ((contents_t{{"a", "1"}}), open_contents(path(), &error));
        EXPECT_EQ(0, error);
    }
}

// A first-phase header whose offset names no copy region, damaged so: the
// opening must not cut the table there. Tried at every offset of a table
// that a compaction never touched; the offset of its end is the one a crash
// before the copy's header leaves, and loses nothing.
TEST_F(PersistentHashtableTest, FirstPhaseOffsetWithoutACopyHeaderIsCorrupted) {
    contents_t all;
    {
        PHT t(zq_pathname(path().c_str()), 0);
        for (int i = 0; i < 12; ++i) {
            // Values of 0 to 33 characters give the slots differing sizes; the first value is
            // empty.
            std::string k = "key" + std::to_string(i), v(i * 3, 'v');
            ASSERT_EQ(1, t.put(new ustring(k.c_str()), new ustring(v.c_str())));
            all[k] = v;
        }
    }
    const std::string good = read_file(path());
    int boundaries = 0;
    // Offset 9 is among the impossible offsets tested above; the loop goes on from there to ten
    // bytes past the end.
    for (zulong x = 10; x <= good.size() + 10; ++x) {
        SCOPED_TRACE(x);
        const std::string damaged = header(0xBBBB, x) + good.substr(9);
        write_file(path(), damaged);
        int error = -1;
        contents_t got = open_contents(path(), &error);
        if (x == good.size()) {
            EXPECT_EQ(0, error);
            EXPECT_EQ(all, got);
            expect_compacted(path(), all);
            continue;
        }
        EXPECT_EQ(2, error);
        ASSERT_TRUE(damaged == read_file(path())) << "the file must stay as it was";
        std::vector<parsed_slot> before;
        // A prefix that parses ends between two slots. These offsets are the hardest to refuse,
        // because the slots before them are well framed and only the bytes at the offset, a slot
        // instead of a header, give them away. Twelve slots have eleven such places, as the start
        // and the end are not counted.
        if (x < good.size() && parse(good.substr(0, x), before)) ++boundaries;
    }
    EXPECT_EQ(11, boundaries) << "the offsets between slots were tried";
}

// What a crash in the first phase leaves: the copy's header at the offset,
// whole or as far as it reached the end of the file, nothing yet copied.
TEST_F(PersistentHashtableTest, FirstPhaseCutWithinTheCopyHeaderIsResumed) {
    // Both slots of a lie in the old area, so the resumed compaction must also drop the superseded
    // one to pass expect_compacted.
    const std::string live = slot("a", "1") + slot("a", "2") + slot("b", "3");
    const zulong offset = 9 + (zulong)live.size();
    const contents_t expected{{"a", "2"}, {"b", "3"}};
    // From no byte of the copy's header to all nine of it.
    for (size_t n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        write_file(path(), header(0xBBBB, offset) + live + header(0xAAAA, 0).substr(0, n));
        int error = -1;
        EXPECT_EQ(expected, open_contents(path(), &error));
        EXPECT_EQ(0, error);
        expect_compacted(path(), expected);
    }
}

TEST_F(PersistentHashtableTest, LoadingHandMadeFiles) {
    const std::string h = header(0xAAAA, 0);
    const std::string a1 = slot("a", "1");
    const std::string b2 = slot("b", "2");
    const std::string c3 = slot("c", "3");
    // Two kinds of damage are told apart. A tail still marked 0xFFFF, or holding just the first
    // byte of that mark, is a write that never finished: loading stops with error 0 and the commit
    // offset in front of it. A committed slot that is cut short or does not decode gives error 2
    // and keeps the entries loaded before it. Removed slots still move the offset on: a1, b2 and
    // the removed b2 end at 9 + a1 + 2 * b2.
    const struct {
        const char *name;
        std::string bytes;
        contents_t expected;
        int error;
        size_t commit_offset;
    } cases[] = {
        {"committed slots count", h + a1 + b2, {{"a", "1"}, {"b", "2"}}, 0, 9 + a1.size() + b2.size()},
        {"crash before the commit: slot ignored", h + a1 + slot("b", "2", 0xBBBB, 0xFFFF),
         {{"a", "1"}}, 0, 9 + a1.size()},
        {"crash before the marker was complete", h + a1 + "\xFF", {{"a", "1"}}, 0, 9 + a1.size()},
        {"crash inside the slot header", h + a1 + be16(0xFFFF) + be32(0), {{"a", "1"}}, 0,
         9 + a1.size()},
        {"a slot being written ends the table", h + a1 + slot("b", "2", 0xBBBB, 0xFFFF) + c3,
         {{"a", "1"}}, 0, 9 + a1.size()},
        {"any marker but 0xFFFF is committed", h + slot("a", "1", 0xBBBB, 0x0000) + b2,
         {{"a", "1"}, {"b", "2"}}, 0, 9 + a1.size() + b2.size()},
        {"empty slot after its entry", h + a1 + b2 + slot("b", "2", 0xEEEE),
         {{"a", "1"}}, 0, 9 + a1.size() + 2 * b2.size()},
        {"crash while marking empty: still busy", h + a1 + b2, {{"a", "1"}, {"b", "2"}}, 0,
         9 + a1.size() + b2.size()},
        {"crash while marking empty: empty", h + a1 + slot("b", "2", 0xEEEE), {{"a", "1"}}, 0,
         9 + a1.size() + b2.size()},
        {"empty slot of a key never loaded", h + slot("z", "9", 0xEEEE) + a1, {{"a", "1"}}, 0,
         9 + slot("z", "9").size() + a1.size()},
        {"the later busy slot wins", h + a1 + slot("a", "22") + b2, {{"a", "22"}, {"b", "2"}},
         0, 9 + a1.size() + slot("a", "22").size() + b2.size()},
        {"status 0: corrupted, earlier entries kept", h + a1 + slot("b", "2", 0x0000) + c3,
         {{"a", "1"}}, 2, 9 + a1.size()},
        {"records that do not decode", h + a1 + be16(0xCCCC) + be32(3) + be16(0xBBBB) + "\x07xx",
         {{"a", "1"}}, 2, 9 + a1.size()},
        {"a null key record", h + a1 + slot(std::string(1, '\0') + record(ustring("w"))),
         {{"a", "1"}}, 2, 9 + a1.size()},
        {"a null value record", h + a1 + slot(record(ustring("w")) + std::string(1, '\0')),
         {{"a", "1"}}, 2, 9 + a1.size()},
        {"a value that is the key itself", h + a1 + slot(record(ustring("k")) + std::string("\x02\0\0\0\0", 5)),
         {{"a", "1"}}, 2, 9 + a1.size()},
        {"a committed slot cut short", h + a1 + b2.substr(0, b2.size() - 3), {{"a", "1"}}, 2,
         9 + a1.size()},
    };
    for (const auto &c : cases) {
        write_file(path(), c.bytes);
        // The table is opened here rather than through open_contents because the commit offset is
        // compared as well.
        PHT t(zq_pathname(path().c_str()), 0);
        EXPECT_EQ(c.error, t.get_error()) << c.name;
        EXPECT_EQ(c.expected, contents(t)) << c.name;
        EXPECT_EQ(c.commit_offset, t.get_commit_offset()) << c.name;
    }
}

// The next change after a crash inside a slot is written over the torn
// slot, and the torn bytes behind it are gone.
TEST_F(PersistentHashtableTest, TornTailIsCutBeforeTheNextWrite) {
    const std::string h = header(0xAAAA, 0);
    const std::string a1 = slot("a", "1");
    // The value alone is longer than the 150 bytes kept below, so the cut falls inside the slot.
    const std::string torn = slot("b", std::string(200, 'x').c_str(), 0xBBBB, 0xFFFF);
    write_file(path(), h + a1 + torn.substr(0, 150));
    {
        PHT t(zq_pathname(path().c_str()), 0);
        ASSERT_EQ(0, t.get_error());
        EXPECT_EQ(h + a1 + torn.substr(0, 150), read_file(path())) << "opening changes nothing";
        EXPECT_EQ(1, t.put(new ustring("c"), new ustring("3")));
    }
    EXPECT_EQ(h + a1 + slot("c", "3"), read_file(path()));
    EXPECT_EQ((contents_t{{"a", "1"}, {"c", "3"}}), open_contents(path()));
}

TEST_F(PersistentHashtableTest, CrashInTheFirstCompactionPhaseIsResumed) {
    const std::string live = slot("a", "1") + slot("a", "2") + slot("b", "3") + slot("c", "4") +
                             slot("c", "4", 0xEEEE);
    const zulong offset = 9 + (zulong)live.size();
    // In the first phase the slots before the offset are still the table. The copy behind it holds
    // b and five bytes of a's slot; it is discarded and made again, so its missing part loses
    // nothing.
    const std::string partial_copy = header(0xAAAA, 0) + slot("b", "3") + slot("a", "2").substr(0, 5);
    write_file(path(), header(0xBBBB, offset) + live + partial_copy);
    const contents_t expected{{"a", "2"}, {"b", "3"}};
    EXPECT_EQ(expected, open_contents(path()));
    expect_compacted(path(), expected);
    EXPECT_EQ(expected, open_contents(path()));
}

TEST_F(PersistentHashtableTest, CrashInTheSecondCompactionPhaseIsResumed) {
    const std::string old_slots = slot("a", "1") + slot("a", "2") + slot("b", "3") +
                                  slot("c", "4", 0xEEEE);
    const zulong offset = 9 + (zulong)old_slots.size();
    // The rewrite had begun: the start of the slot area holds new slots, the
    // rest whatever was there.
    std::string area = slot("b", "3") + old_slots.substr(slot("b", "3").size());
    // In the second phase the copy is complete and is the table, while the old area may be half
    // overwritten; the opening writes the area again from the copy. The new slot replaced as many
    // bytes as it has, so the copy still starts at the offset.
    const std::string copy = header(0xAAAA, 0) + slot("b", "3") + slot("a", "2");
    write_file(path(), header(0xCCCC, offset) + area + copy);
    const contents_t expected{{"a", "2"}, {"b", "3"}};
    EXPECT_EQ(expected, open_contents(path()));
    expect_compacted(path(), expected);
}

// Truncated, but the final header is missing: the compacted slots stand.
TEST_F(PersistentHashtableTest, CrashAfterTheTruncationKeepsTheTable) {
    const std::string slots = slot("b", "3") + slot("a", "2");
    // The offset still names where the copy began: at the end of the remaining slots, or 40 bytes
    // past it when the compacted slots are shorter than the old area. In both cases the slots
    // reach the end of the file, so the opening puts the header back to rest and leaves them in
    // place.
    for (zulong extra : {0u, 40u}) {
        const zulong offset = 9 + (zulong)slots.size() + extra;
        write_file(path(), header(0xCCCC, offset) + slots);
        const contents_t expected{{"a", "2"}, {"b", "3"}};
        int error = -1;
        EXPECT_EQ(expected, open_contents(path(), &error)) << extra;
        EXPECT_EQ(0, error);
        EXPECT_EQ(header(0xAAAA, 0) + slots, read_file(path())) << extra;
    }
}

TEST_F(PersistentHashtableTest, ChangesWriteOnlyWhatTheyMust) {
    PHT t(zq_pathname(path().c_str()), 0);
    ASSERT_EQ(1, t.put(new ustring("a"), new ustring("1")));
    ASSERT_EQ(1, t.put(new ustring("b"), new ustring("2")));
    const std::string before = read_file(path());

    ustring *k = new ustring("a");
    ustring *v = new ustring("other");
    EXPECT_EQ(0, t.put(k, v)) << "an equal key is refused";
    delete k;  // still the caller's
    delete v;
    ustring absent("zz");
    // Removing a key that is not there counts as done: the result is 1 and nothing is written.
    EXPECT_EQ(1, t.remove(&absent));
    ustring x("x");
    // A refused put takes neither object, which is why the stack variable x can be passed here.
    // The sum is 0 when the three calls each refuse.
    EXPECT_EQ(0, t.put(nullptr, &x) + t.put(&x, nullptr) + t.remove(nullptr));
    EXPECT_EQ(0, t.update(nullptr, new ustring("x")));  // takes and frees the value
    EXPECT_EQ(before, read_file(path()));

    ustring b("b");
    EXPECT_EQ(1, t.remove(&b));
    std::string after = read_file(path());
    ASSERT_EQ(before.size(), after.size());
    // The status follows the marker (2 bytes) and the size (4) of b's slot, which itself starts
    // after the header and a's slot. Just these two bytes may change.
    size_t b_status = 9 + slot("a", "1").size() + 6;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i == b_status || i == b_status + 1) continue;
        ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
    EXPECT_EQ(be16(0xEEEE), after.substr(b_status, 2));
    EXPECT_EQ(0, t.get_error());
}

TEST_F(PersistentHashtableTest, UpdateOfAnAbsentKeyWritesWhatPutWrites) {
    std::string p1 = dir.file("put.pht");
    std::string p2 = dir.file("update.pht");
    {
        PHT a(zq_pathname(p1.c_str()), 0);
        PHT b(zq_pathname(p2.c_str()), 0);
        EXPECT_EQ(1, a.put(new ustring("k"), new ustring("v")));
        EXPECT_EQ(1, b.update(new ustring("k"), new ustring("v")));
    }
    // Both files hold the header and one committed slot, so a later reader cannot tell which call
    // made them.
    EXPECT_EQ(read_file(p1), read_file(p2));
}

TEST_F(PersistentHashtableTest, CatalogueRecordsRoundTrip) {
    cm_catalog_entry e;
    e.set_cm_status(5);
    e.set_current_cm_status(5);
    e.set_last_action(action::install);
    e.set_profile_name(zq_pathname("/var/pp/PP0001"));
    e.set_dependency(ustring("a^b"));
    {
        PHT t(zq_pathname(path().c_str()), 0);
        // The first update inserts the key and the second, with the message added, supersedes it;
        // after reopening the later record must be found.
        ASSERT_EQ(1, t.update(cm_catalog_key(ustring("pkg"), ustring("1.0")), e));
        e.set_message(ustring("second"));
        ASSERT_EQ(1, t.update(cm_catalog_key(ustring("pkg"), ustring("1.0")), e));
    }
    PHT t(zq_pathname(path().c_str()), 0);
    ASSERT_EQ(0, t.get_error());
    cm_catalog_key key(ustring("pkg"), ustring("1.0"));
    // Called with a pointer, get returns a copy that the caller frees; called with a reference it
    // returns the object held by the table.
    codable *got = t.get(&key);
    cm_catalog_entry *entry = dynamic_cast<cm_catalog_entry *>(got);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(ustring("second"), entry->get_message());
    EXPECT_EQ(ustring("/var/pp/PP0001"), entry->get_profile_name().to_string());
    // Install gives 0x04000000 and state 5 gives 0x20400. The test never sets a stored word on the
    // entry, so the value comes from composing it when the entry was written.
    EXPECT_EQ(0x04020400, entry->get_db_status()) << "the composed word as written";
    delete got;
}

// The dead bytes after one update are exactly the superseded slot's records;
// they must pass the threshold and outweigh the live slots.
TEST_F(PersistentHashtableTest, CompactionStartsOnlyPastTheThreshold) {
    const std::string old_a(300, 'v');
    const std::string recs = records(ustring("a"), ustring(old_a.c_str()));
    // The eight bytes in front of the records are not counted as dead.
    const zulong dead = (zulong)recs.size();
    const std::string big_b(400, 'b');
    // With the limit equal to the dead bytes they are not past it, and the old a, b and the new a
    // stay: 3 slots. With a limit one byte lower the update compacts to 2. In the last case the
    // limit is passed too, but the 400 characters of b outweigh the old value of 300, so 3 remain.
    const struct {
        zulong max_free_size;
        const char *b;
        size_t slots_after;
    } cases[] = {{dead, "2", 3}, {dead - 1, "2", 2}, {dead - 1, big_b.c_str(), 3}};
    for (const auto &c : cases) {
        // put refuses an equal key, so each case needs a table without the entries of the one
        // before.
        std::filesystem::remove(path());
        {
            PHT t(zq_pathname(path().c_str()), 0);
            t.set_max_free_size(c.max_free_size);
            ASSERT_EQ(1, t.put(new ustring("a"), new ustring(old_a.c_str())));
            ASSERT_EQ(1, t.put(new ustring("b"), new ustring(c.b)));
            ASSERT_EQ(1, t.update(new ustring("a"), new ustring("3")));
            EXPECT_EQ(0, t.get_error());
        }
        std::vector<parsed_slot> slots;
        ASSERT_TRUE(parse(read_file(path()), slots));
        EXPECT_EQ(c.slots_after, slots.size()) << c.max_free_size << " " << std::strlen(c.b);
        EXPECT_EQ((contents_t{{"a", "3"}, {"b", c.b}}), open_contents(path()));
    }
}

// With the default threshold: 10000 dead bytes are tolerated, 10001 are not.
TEST_F(PersistentHashtableTest, DefaultThresholdIsTenThousandBytes) {
    // What the records of this pair take beyond the characters of the value; the ASSERT on the
    // size below confirms that each x adds one byte.
    const size_t overhead = records(ustring("a"), ustring("")).size();
    for (zulong dead : {10000u, 10001u}) {
        std::filesystem::remove(path());
        std::string big(dead - overhead, 'x');
        ASSERT_EQ(dead, records(ustring("a"), ustring(big.c_str())).size());
        PHT t(zq_pathname(path().c_str()), 0);
        ASSERT_EQ(10000u, t.get_max_free_size());
        ASSERT_EQ(1, t.put(new ustring("a"), new ustring(big.c_str())));
        ASSERT_EQ(1, t.update(new ustring("a"), new ustring("small")));
        std::vector<parsed_slot> slots;
        ASSERT_TRUE(parse(read_file(path()), slots));
        // After a compaction one slot is left, that of the small value. It weighs far less than
        // the dead bytes, so the threshold alone decides here.
        EXPECT_EQ(dead == 10000u ? 2u : 1u, slots.size()) << dead;
    }
}

TEST_F(PersistentHashtableTest, ManyChangesSurviveCompactions) {
    contents_t expected;
    {
        PHT t(zq_pathname(path().c_str()), 0);
        t.set_max_free_size(300);
        for (int i = 0; i < 400; ++i) {
            std::string k = "key" + std::to_string(i % 23);
            // The number at the end makes each value unique, so an outdated value cannot pass for
            // the current one.
            std::string v = std::string(i % 37, 'a' + i % 26) + std::to_string(i);
            // Some removals name a key that is not stored, the first at i = 3, and must count as
            // done as well.
            if (i % 7 == 3) {
                ustring key(k.c_str());
                ASSERT_EQ(1, t.remove(&key));
                expected.erase(k);
            } else {
                ASSERT_EQ(1, t.update(new ustring(k.c_str()), new ustring(v.c_str())));
                expected[k] = v;
            }
            ASSERT_EQ(0, t.get_error()) << i;
        }
        EXPECT_EQ(expected, contents(t));
    }
    EXPECT_EQ(expected, open_contents(path()));
    // Dead slots are kept only while they weigh less than the live ones
    // (or the threshold): the file stays within about twice its live size.
    std::string fresh = path() + ".fresh";
    {
        PHT t(zq_pathname(fresh.c_str()), 0);
        for (const auto &kv : expected)
            ASSERT_EQ(1, t.put(new ustring(kv.first.c_str()), new ustring(kv.second.c_str())));
    }
    // A file in which each remaining entry was put once is the yardstick for the live size.
    size_t live = read_file(fresh).size();
    EXPECT_LT(read_file(path()).size(), 2 * live + 300 + 200) << "dead slots were compacted away";
}

TEST_F(PersistentHashtableTest, OpeningInsideAFileWritesAFreshHeader) {
    write_file(path(), std::string(29, 'Z') + std::string(11, '\xFF'));
    file_handle h(zq_pathname(path().c_str()));
    {
        // With a file handle the second argument is the position of the table, not the locking
        // choice it is with a path name. The header replaces the Z's at 20 to 28, so the commit
        // offset is 20 + 9 = 29. The 0xFF bytes that follow read as the marker of a slot being
        // written, so the table is empty and the tail is left untouched.
        PHT t(h, 20);
        EXPECT_EQ(0, t.get_error());
        EXPECT_EQ(29u, t.get_commit_offset());
        EXPECT_TRUE(contents(t).empty());
    }
    EXPECT_EQ(std::string(20, 'Z') + header(0xAAAA, 0) + std::string(11, '\xFF'), read_file(path()));
}


// A file size limit in the child: writes past it fail with EFBIG.
void limit_file_size(const std::string &p, size_t extra) {
    struct stat st;
    ::stat(p.c_str(), &st);
    struct rlimit rl;
    // Counted from the current size, so that many extra bytes can still be appended before a write
    // fails. Soft and hard limit are lowered together and stay for the rest of the process, so
    // this belongs in a child.
    rl.rlim_cur = rl.rlim_max = (rlim_t)st.st_size + extra;
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &rl);
}

// Takes over the object and frees it, so it fits the copy that get returns for a pointer. Null or
// another type gives a question mark, which is none of the values expected here.
std::string text_of(codable *c) {
    ustring *s = dynamic_cast<ustring *>(c);
    std::string r = s ? s->mbcs_str() : "?";
    delete c;
    return r;
}

// A write past the file size limit fails: put leaves its objects with the
// caller, update keeps the committed value, and the table stays loadable.
TEST_F(PersistentHashtableTest, FailedWriteLeavesALoadableFile) {
    for (int use_put : {1, 0}) {
        std::filesystem::remove(path());
        std::string p = path();
        // Each step has its own exit code, so the number that the parent prints tells which one
        // failed.
        int status = ulvex_test::run_in_child([&p, use_put]() {
            PHT t(zq_pathname(p.c_str()), 0);
            if (!t.put(new ustring("a"), new ustring("1")) ||
                !t.put(new ustring("b"), new ustring("2")))
                return 1;
            // Twenty more bytes are far fewer than a slot with 500 characters needs.
            limit_file_size(p, 20);
            ustring *big = new ustring(std::string(500, 'x').c_str());
            if (use_put) {
                ustring *k = new ustring("c");
                if (t.put(k, big) != 0) return 2;
                delete k;  // still the caller's: a double free would kill the child
                delete big;
            } else {
                // Unlike put, update takes over both objects even when it fails, so they are not
                // deleted here.
                if (t.update(new ustring("a"), big) != 0) return 2;
                ustring a("a");
                if (text_of(t.get(&a)) != "1") return 3;  // the committed value stays
            }
            if (t.get_error() != 5) return 4;
            ustring *k = new ustring("d");
            ustring *v = new ustring("4");
            if (t.put(k, v) != 0) return 5;  // the error is sticky
            delete k;
            delete v;
            return 0;
        });
        ASSERT_EQ(0, status) << use_put;
        {
            PHT t(zq_pathname(p.c_str()), 0);
            ASSERT_EQ(0, t.get_error());
            EXPECT_EQ((contents_t{{"a", "1"}, {"b", "2"}}), contents(t));
            // The limit ended with the child and the error with its table: a new opening starts
            // with error 0 behind the last committed slot and can write again.
            EXPECT_EQ(1, t.put(new ustring("c"), new ustring("3")));
        }
        EXPECT_EQ((contents_t{{"a", "1"}, {"b", "2"}, {"c", "3"}}), open_contents(p));
    }
}

TEST_F(PersistentHashtableTest, FailedCompactionIsResumedByTheNextOpening) {
    std::string p = path();
    int status = ulvex_test::run_in_child([&p]() {
        PHT t(zq_pathname(p.c_str()), 0);
        t.set_max_free_size(5);
        // The superseded value outweighs the live slots: the update compacts.
        const std::string old_a(200, '1');
        if (!t.put(new ustring("a"), new ustring(old_a.c_str())) || !t.put(new ustring("b"), new ustring("2")))
            return 1;
        // Room for the new slot, not for the copy region.
        limit_file_size(p, slot("a", "3").size() + 4);
        if (t.update(new ustring("a"), new ustring("3")) != 1) return 2;
        if (t.get_error() != 5) return 3;
        ustring a("a");
        if (text_of(t.get(&a)) != "3") return 4;
        return 0;
    });
    ASSERT_EQ(0, status);
    // Bytes 3 and 4 of the header are the state.
    EXPECT_EQ(be16(0xBBBB), read_file(p).substr(3, 2)) << "the first phase was under way";
    const contents_t expected{{"a", "3"}, {"b", "2"}};
    EXPECT_EQ(expected, open_contents(p));
    expect_compacted(p, expected);
}

// The lock file lies in the working directory of the configuration: both
// openers run as an ordinary user whose configuration is under HOME in the
// test directory (the current directory, should no setting name one).
// A child that gets stuck (a lock it can never take) ends instead of
// waiting out the lock's hour.
int become_test_user(const std::string &dir) {
    ::alarm(30);
    std::string home = dir + "/home";
    if (::setenv("HOME", home.c_str(), 1) != 0 || ::chdir(dir.c_str()) != 0) return 0;
    return ulvex_test::become_ordinary_user();
}

TEST_F(PersistentHashtableTest, SecondOpenerWaitsForTheLock) {
    std::string p = path();
    std::string d = dir.path;
    // Both openers run as an ordinary user and must be able to create files in this directory,
    // even when the test itself runs as root.
    ASSERT_EQ(0, ::chmod(d.c_str(), 0777));
    std::string home = d + "/home";
    ASSERT_EQ(0, ::mkdir(home.c_str(), 0700));
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chown(home.c_str(), 65534, 65534));
    }
    // The holder reports over this pipe once it has the table open, so the second opener cannot
    // start first.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        char c = 'n';
        if (become_test_user(d)) {
            // The 1 asks for the lock. The table stays in scope through the sleep below, so the
            // lock is held for about 1.5 seconds after the report.
            PHT t(zq_pathname(p.c_str()), 1);
            if (t.get_error() == 0 && t.put(new ustring("holder"), new ustring("child"))) c = 'y';
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            ::usleep(1500 * 1000);
        } else if (::write(ready[1], &c, 1) != 1) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its writing end, so a holder that dies without a report ends this read
    // with 0 instead of blocking it.
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    ::close(ready[0]);
    ASSERT_EQ('y', c) << "the first opener holds the lock";
    int status = ulvex_test::run_in_child([&p, &d]() {
        if (!become_test_user(d)) return 1;
        auto t0 = std::chrono::steady_clock::now();
        PHT t(zq_pathname(p.c_str()), 1);
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The holder sleeps 1.5 seconds from its report, so a wait under one second means that the
        // lock did not keep this opener out; the half second between allows for starting this
        // child.
        if (waited < 1.0) return 2;  // opened while the other held the lock
        if (t.get_error() != 0) return 3;
        if (contents(t) != contents_t{{"holder", "child"}}) return 4;
        return 0;
    });
    EXPECT_EQ(0, status);
    int st = 0;
    EXPECT_EQ(holder, ::waitpid(holder, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// The crash harness: a child changes a catalogue and acknowledges each
// change once it has returned; it is killed at a random instant. The
// reopened table holds exactly the acknowledged changes, the one under way
// possibly too.
struct change {
    int kind;  // 0 put, 1 update, 2 remove
    int key;
    std::string value;
};

// A simple generator whose start depends on the seed alone, so each run of the test gets the same
// changes. Parent and child work from one list, made before the fork.
std::vector<change> make_changes(unsigned seed, int n) {
    std::vector<change> v;
    unsigned x = seed * 2654435761u + 12345u;
    auto next = [&x]() {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return (x >> 8) & 0xFFFFFFu;
    };
    for (int i = 0; i < n; ++i) {
        unsigned r = next();
        change c;
        // Of the ten remainders three give a put, five an update and two a removal. With twelve
        // keys for 60 changes, refused puts and removals of absent keys are common.
        c.kind = r % 10 < 3 ? 0 : (r % 10 < 8 ? 1 : 2);
        c.key = (int)(next() % 12);
        c.value = std::to_string(seed) + ":" + std::to_string(i) + std::string(next() % 120, 'm');
        v.push_back(c);
    }
    return v;
}

std::string key_name(int k) { return "pkg" + std::to_string(k); }

// Mirrors the table on a map: emplace leaves an existing key alone as put does, and erasing an
// absent key changes nothing. The key has the name^version form that catalogue_contents builds.
void apply(contents_t &m, const change &c) {
    std::string k = key_name(c.key) + "^1.0";
    if (c.kind == 0) {
        m.emplace(k, c.value);
    } else if (c.kind == 1) {
        m[k] = c.value;
    } else {
        m.erase(k);
    }
}

contents_t catalogue_contents(PHT &t) {
    contents_t m;
    Keyslist it(t.get_table(), t.get_length());
    while (codable *c = it.nextElement()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(c);
        const cm_catalog_key *k = dynamic_cast<const cm_catalog_key *>(e->key);
        const cm_catalog_entry *v = dynamic_cast<const cm_catalog_entry *>(e->value);
        // An object of another type adds an entry that no expected state has, so the comparison
        // fails instead of the object being passed over.
        if (!k || !v) {
            m["?"] = "?";
            continue;
        }
        std::string name = std::string(k->get_name().mbcs_str()) + "^" + k->get_version().mbcs_str();
        m[name] = v->get_message().mbcs_str();
    }
    return m;
}

// Runs in the child. Its result becomes the exit code, a different one for each step that can
// fail, and an index is sent for each change that has returned, refused puts included.
int run_changes(const std::string &p, const std::vector<change> &changes, int ack) {
    PHT t(zq_pathname(p.c_str()), 0);
    if (t.get_error() != 0) return 10;
    // A low limit makes compactions frequent, so that a kill can land in one of them too.
    t.set_max_free_size(700);
    for (int i = 0; i < (int)changes.size(); ++i) {
        const change &c = changes[i];
        cm_catalog_key *key = new cm_catalog_key(ustring(key_name(c.key).c_str()), ustring("1.0"));
        cm_catalog_entry *entry = new cm_catalog_entry();
        entry->set_message(ustring(c.value.c_str()));
        entry->set_cm_status(c.key % 7);
        if (c.kind == 0) {
            // A put refused for an existing key is expected here; both objects are then still the
            // caller's. A failed write is caught by the error check further down.
            if (!t.put(key, entry)) {
                delete key;
                delete entry;
            }
        } else if (c.kind == 1) {
            if (!t.update(key, entry)) return 11;
        } else {
            int r = t.remove(key);
            delete key;
            delete entry;
            if (!r) return 12;
        }
        if (t.get_error() != 0) return 13;
        // A pipe write this small is atomic, so a kill leaves whole indexes. Sixty of them take
        // 240 bytes with a four-byte int, which a pipe holds, so the child does not wait for the
        // parent to read.
        if (::write(ack, &i, sizeof i) != (ssize_t)sizeof i) return 14;
    }
    return 0;
}

TEST_F(PersistentHashtableTest, CrashHarnessKeepsExactlyTheAcknowledgedChanges) {
    const int iterations = 300;
    const int per_child = 60;
    std::string p = path();
    contents_t current;
    unsigned x = 987654321u;
    int killed_midway = 0;
    for (int it = 0; it < iterations; ++it) {
        std::vector<change> changes = make_changes((unsigned)it, per_child);
        // states[i] is the contents after the first i changes, starting from what the previous
        // round left, so there are 61 of them.
        std::vector<contents_t> states(1, current);
        for (const change &c : changes) {
            states.push_back(states.back());
            apply(states.back(), c);
        }
        int acks[2];
        ASSERT_EQ(0, ::pipe(acks));
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(acks[0]);
            ::_exit(run_changes(p, changes, acks[1]));
        }
        ::close(acks[1]);
        // The upper bits of the generator give a delay of 0 to 2999 microseconds before the kill.
        x = x * 1103515245u + 12345u;
        ::usleep((x >> 8) % 3000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        int acked = 0;
        int got;
        // The child is gone and the parent's writing end is closed, so the loop stops at the end
        // of the pipe. The indexes must come as 0, 1, 2 and so on, which makes acked the number of
        // acknowledged changes.
        while (::read(acks[0], &got, sizeof got) == (ssize_t)sizeof got) {
            ASSERT_EQ(acked, got);
            ++acked;
        }
        ::close(acks[0]);
        // A child that ended before the signal must have completed all 60 changes. One killed
        // after its last acknowledgement is not counted as killed midway.
        if (WIFEXITED(status)) {
            ASSERT_EQ(0, WEXITSTATUS(status)) << "iteration " << it;
            ASSERT_EQ(per_child, acked);
        } else if (acked < per_child) {
            ++killed_midway;
        }
        PHT t(zq_pathname(p.c_str()), 0);
        ASSERT_EQ(0, t.get_error()) << "iteration " << it;
        contents_t seen = catalogue_contents(t);
        // The kill can fall between the commit of a change and its acknowledgement, so one change
        // beyond the acknowledged ones is allowed.
        bool ok = seen == states[acked] || (acked < per_child && seen == states[acked + 1]);
        ASSERT_TRUE(ok) << "iteration " << it << ", " << acked << " changes acknowledged";
        // The file is kept for the next round, which therefore starts from the table that this
        // kill left.
        current = seen;
    }
    EXPECT_GT(killed_midway, iterations / 4) << "the kills should land inside the runs";
}

}  // namespace

// An update of the on-disk hash table under every failing call of it.
TEST_F(PersistentHashtableTest, UpdateUnderEveryFailingCall) {
    contents_t old_contents;
    {
        PHT t(zq_pathname(path().c_str()), 0);
        for (int i = 0; i < 50; ++i) {
            std::string k = "key" + std::to_string(i), v = "value" + std::to_string(i);
            ASSERT_EQ(1, t.put(new ustring(k.c_str()), new ustring(v.c_str())));
            old_contents[k] = v;
        }
    }
    const std::string old_file = read_file(path());
    contents_t new_contents = old_contents;
    new_contents["key7"] = "changed";
    // An err of 0 stands for a write that transfers too few bytes instead of failing.
    struct fault_case {
        sys::fault::call_kind kind;
        int err;
        const char *what;
    } cases[] = {{sys::fault::write_call, ENOSPC, "write ENOSPC"},
                 {sys::fault::write_call, EIO, "write EIO"},
                 {sys::fault::write_call, 0, "short write"},
                 {sys::fault::fsync_call, EIO, "fsync EIO"},
                 {sys::fault::ftruncate_call, EIO, "ftruncate EIO"}};
    for (const fault_case &c : cases) {
        int calls = 0;
        {
            PHT t(zq_pathname(path().c_str()), 0);
            // A first run without a fault counts the calls. The table is opened beforehand so that
            // the calls of the opening stay out of the count; a kind that the update does not use
            // gives 0 and skips the loop below.
            sys::fault::scope counting;
            ASSERT_EQ(1, t.update(ustring("key7"), ustring("changed")));
            calls = sys::fault::count(c.kind);
        }
        // An update writes its slot and then its commit mark (it does not sync).
        if (c.kind == sys::fault::write_call) {
            ASSERT_GE(calls, 2) << c.what;
        }
        for (int k = 1; k <= calls; ++k) {
            write_file(path(), old_file);
            int r;
            {
                PHT t(zq_pathname(path().c_str()), 0);
                ASSERT_EQ(0, t.get_error());
                sys::fault::scope faulty;
                sys::fault::fail_nth(c.kind, k, c.err);
                r = t.update(ustring("key7"), ustring("changed"));
            }
            // Reopened after the faulty scope has ended. The result of the update decides which
            // contents must be found: 0 means the old value, anything else the new one, with no
            // state between.
            PHT again(zq_pathname(path().c_str()), 0);
            EXPECT_EQ(0, again.get_error()) << c.what << " " << k;
            EXPECT_EQ(r == 0 ? old_contents : new_contents, contents(again)) << c.what << " " << k;
        }
    }
}

// The store's lookup index answers as the chains do, for keys whose hash
// codes collide massively, through updates, removals, compactions and a
// change made through the Hashtable base.
TEST_F(PersistentHashtableTest, IndexedLookupsAgreeWithTheChains) {
    auto key = [](int i) {
        return cm_catalog_key(ustring(("package_" + std::to_string(i)).c_str()), ustring("1.0"));
    };
    std::map<int, std::string> expected;
    PHT t(zq_pathname(path().c_str()), 0);
    t.set_max_free_size(2000);
    for (int i = 0; i < 3000; ++i) {
        cm_catalog_entry e;
        e.set_message(ustring(("v" + std::to_string(i)).c_str()));
        ASSERT_EQ(1, t.update(key(i), e));
        expected[i] = "v" + std::to_string(i);
    }
    // Each round takes every third key, starting at 0, 1 and 2, so each key is changed once: even
    // ones are removed, odd ones get a new message. 1500 of the 3000 remain.
    for (int round = 0; round < 3; ++round) {
        for (int i = round; i < 3000; i += 3) {
            cm_catalog_key k = key(i);
            if (i % 2 == 0) {
                ASSERT_EQ(1, t.remove(&k));
                expected.erase(i);
            } else {
                cm_catalog_entry e;
                e.set_message(ustring(("w" + std::to_string(i)).c_str()));
                ASSERT_EQ(1, t.update(k, e));
                expected[i] = "w" + std::to_string(i);
            }
        }
    }
    ASSERT_EQ(0, t.get_error());
    auto check = [&](Persistent_Hashtable &table) {
        Hashtable &chains = table;
        for (int i = 0; i < 3000; ++i) {
            cm_catalog_key k = key(i);
            // The cast picks the form of get that returns the stored object. Comparing pointers
            // then shows that both lookups reach the same object and not merely equal ones.
            codable *got = table.get(static_cast<const codable &>(k));
            EXPECT_EQ(chains.get(static_cast<const codable &>(k)), got) << i;
            EXPECT_EQ(expected.count(i) ? 1 : 0, table.contains(&k)) << i;
            cm_catalog_entry *e = dynamic_cast<cm_catalog_entry *>(got);
            if (expected.count(i)) {
                ASSERT_NE(nullptr, e) << i;
                EXPECT_EQ(ustring(expected[i].c_str()), e->get_message()) << i;
            } else {
                EXPECT_EQ(nullptr, got) << i;
            }
        }
    };
    check(t);
    // A pair put through the base class is found too.
    Hashtable &base = t;
    ASSERT_EQ(1, base.put(new cm_catalog_key(ustring("package_x"), ustring("1.0")),
                          new cm_catalog_entry()));
    cm_catalog_key x(ustring("package_x"), ustring("1.0"));
    EXPECT_EQ(1, t.contains(&x));
    ustring gone("no such key");
    EXPECT_EQ(0, t.contains(&gone));
    // Neither opening asks for the lock, so the file can be opened again while t still has it.
    // Here the same answers must come from a table built by loading alone.
    PHT reopened(zq_pathname(path().c_str()), 0);
    ASSERT_EQ(0, reopened.get_error());
    check(reopened);
}

namespace {

// Lists the keys as Keyslist meets them. The order depends on the capacity of the table and on the
// order of insertion, so it can tell apart two tables with equal entries.
std::vector<std::string> keys_in_order(Hashtable &t) {
    std::vector<std::string> keys;
    Keyslist it(t.get_table(), t.get_length());
    while (codable *c = it.nextElement()) {
        const ustring *k = dynamic_cast<const ustring *>(static_cast<HashtableEntry *>(c)->key);
        keys.push_back(k ? k->mbcs_str() : "?");
    }
    return keys;
}

// The bucket order that a table gets from string keys put in this order.
std::vector<std::string> put_in_order(const std::vector<std::string> &keys) {
    // A default table that grows as keys arrive, like one being loaded from a file; the empty
    // values do not affect the order.
    Hashtable h;
    for (const std::string &k : keys) h.put(new ustring(k.c_str()), new ustring(""));
    return keys_in_order(h);
}

// A table whose next update of "big" compacts: the superseded value
// outweighs the live slots and the threshold.
contents_t make_table_before_a_compaction(const std::string &p) {
    contents_t expected;
    PHT t(zq_pathname(p.c_str()), 0);
    // Many keys share a hash code, so chains hold several entries.
    for (int i = 0; i < 60; ++i) {
        // Sixty different keys: i = 13 gives k1 followed by two x's.
        std::string k = "k" + std::to_string(i % 6) + std::string(i / 6, 'x');
        std::string v = "v" + std::to_string(i);
        t.put(new ustring(k.c_str()), new ustring(v.c_str()));
        expected[k] = v;
    }
    std::string big(20000, 'b');
    t.put(new ustring("big"), new ustring(big.c_str()));
    expected["big"] = big;
    return expected;
}

}  // namespace

// The compacted file holds each committed slot as it lay, in the bucket
// order of the table that loading the copy region builds; the table is then
// held as one opened from the compacted file.
TEST_F(PersistentHashtableTest, CompactionCopiesTheSlotsInTheOrderOfALoadedTable) {
    contents_t expected = make_table_before_a_compaction(path());
    PHT t(zq_pathname(path().c_str()), 0);
    ASSERT_EQ(0, t.get_error());
    t.set_max_free_size(100);
    // Three orders follow one another. The copy region is written in the order before, a table
    // loaded from it has the order copied, in which the final file is written, and loading that
    // file gives the order loaded, which t must hold as well. An update of a present key keeps its
    // place, so the first order can be taken ahead of it.
    const std::vector<std::string> before = keys_in_order(t);
    ASSERT_EQ(1, t.update(new ustring("big"), new ustring("small")));
    expected["big"] = "small";
    ASSERT_EQ(0, t.get_error());
    const std::vector<std::string> copied = put_in_order(before);
    std::string file = header(0xAAAA, 0);
    for (const std::string &k : copied) file += slot(k.c_str(), expected[k].c_str());
    EXPECT_TRUE(file == read_file(path())) << "the compacted bytes";
    const std::vector<std::string> loaded = put_in_order(copied);
    EXPECT_EQ(loaded, keys_in_order(t));
    EXPECT_EQ(expected, contents(t));
    PHT reopened(zq_pathname(path().c_str()), 0);
    EXPECT_EQ(loaded, keys_in_order(reopened));
    // The table goes on after the compaction.
    ASSERT_EQ(1, t.update(new ustring("k1"), new ustring("again")));
    expected["k1"] = "again";
    EXPECT_EQ(expected, open_contents(path()));
}

// Thousands of updates, puts and removals with the default threshold, over
// keys whose hash codes collide in part (the early characters of a long key
// are shifted out of it): after every compaction the file is the one that a
// model writes down on its own, a plain Hashtable changed alike whose
// compactions put the keys into fresh tables in bucket order, and the table
// holds the model's bucket order.
TEST_F(PersistentHashtableTest, CompactionsWriteTheBytesOfAModel) {
    // The suffix has 0 to 30 dots in steps of five: key 9 is pkg9 with ten dots.
    auto key = [](int i) { return "pkg" + std::to_string(i) + std::string((size_t)(i % 7) * 5, '.'); };
    PHT t(zq_pathname(path().c_str()), 0);
    ASSERT_EQ(0, t.get_error());
    Hashtable model;
    std::string file = header(0xAAAA, 0);
    std::map<std::string, size_t> at;  // where each key's live slot lies in file
    std::map<std::string, std::string> value;
    size_t dead = 0;
    int compactions = 0;
    auto append = [&](const std::string &k, const std::string &v) {
        at[k] = file.size();
        file += slot(k.c_str(), v.c_str());
    };
    // Reads the size field at bytes 2 to 5 of the key's live slot, which is what the slot adds to
    // the dead bytes once it is superseded or removed.
    auto records_size = [&](const std::string &k) {
        const unsigned char *p = (const unsigned char *)file.data() + at[k];
        return ((size_t)p[2] << 24) | ((size_t)p[3] << 16) | ((size_t)p[4] << 8) | p[5];
    };
    uint32_t x = 12345;
    for (int change = 0; change < 30000; ++change) {
        x = x * 1103515245u + 12345u;
        const std::string k = key((int)((x >> 8) % 2500));
        const bool present = value.count(k) != 0;
        // A key that is present is removed in about one draw of ten; an absent one is added.
        if (present && (x >> 4) % 10 == 0) {
            ustring gone(k.c_str());
            ASSERT_EQ(1, t.remove(&gone));
            // The status at bytes 6 and 7 of the slot becomes 0xEEEE, as the table writes it. The
            // size has to be read before the key is erased from at.
            file[at[k] + 6] = (char)0xEE;
            file[at[k] + 7] = (char)0xEE;
            dead += records_size(k);
            model.remove(&gone);
            value.erase(k);
            at.erase(k);
        } else {
            const std::string v = std::string((x >> 12) % 40, 'a' + change % 26) + std::to_string(change);
            ASSERT_EQ(1, t.update(ustring(k.c_str()), ustring(v.c_str())));
            // The size of the old slot is added while at still points to it, before append moves
            // it on. Assigning to the value inside the model keeps the entry's place in its chain,
            // as an update of the table does.
            if (present) {
                dead += records_size(k);
                *static_cast<ustring *>(model.get(ustring(k.c_str()))) = ustring(v.c_str());
            } else {
                ASSERT_EQ(1, model.put(new ustring(k.c_str()), new ustring(v.c_str())));
            }
            value[k] = v;
            append(k, v);
        }
        ASSERT_EQ(0, t.get_error()) << change;
        // The dead bytes count records alone, so the eight bytes in front of a dead slot's records
        // fall to the live side. The model must decide exactly as the table does: with 12000 dead
        // bytes it compacts if fewer than 12000 others follow the header.
        const size_t live = file.size() - 9 - dead;
        if (dead <= Persistent_Hashtable::default_max_free_size || dead <= live) continue;
        // The copy region is loaded from the bucket order, and the compacted
        // file written in the bucket order of that table.
        const std::vector<std::string> copied = put_in_order(keys_in_order(model));
        file = header(0xAAAA, 0);
        at.clear();
        model.clear();
        // Back to the default capacity, because a table that stayed large would spread the keys
        // over its buckets differently from one that grows from the start.
        model.init(Hashtable::default_capacity, Hashtable::default_load_factor);
        for (const std::string &c : copied) {
            append(c, value[c]);
            model.put(new ustring(c.c_str()), new ustring(value[c].c_str()));
        }
        dead = 0;
        ++compactions;
        ASSERT_TRUE(file == read_file(path())) << "compaction " << compactions << " at change " << change;
        ASSERT_EQ(keys_in_order(model), keys_in_order(t)) << "compaction " << compactions;
    }
    EXPECT_GE(compactions, 5);
    // Covers the changes made since the last compaction.
    EXPECT_TRUE(file == read_file(path()));
    EXPECT_EQ(value, contents(t));
    for (const auto &kv : value) {
        ustring k(kv.first.c_str());
        ASSERT_EQ(kv.second, text_of(t.get(&k))) << kv.first;
    }
    EXPECT_EQ(value, open_contents(path()));
}

// A compacting update under every failing call of it: the update counts
// exactly when it says so, and the next opening loads the file whole.
TEST_F(PersistentHashtableTest, CompactionUnderEveryFailingCall) {
    const contents_t old_contents = make_table_before_a_compaction(path());
    const std::string old_file = read_file(path());
    contents_t new_contents = old_contents;
    new_contents["big"] = "small";
    const struct {
        sys::fault::call_kind kind;
        int err;
        const char *what;
    } cases[] = {{sys::fault::write_call, ENOSPC, "write ENOSPC"},
                 {sys::fault::write_call, 0, "short write"},
                 {sys::fault::fsync_call, EIO, "fsync EIO"},
                 {sys::fault::ftruncate_call, EIO, "ftruncate EIO"}};
    for (const auto &c : cases) {
        int calls = 0;
        // Each case counts its calls on the same file, since the runs of the case before have
        // changed it.
        write_file(path(), old_file);
        {
            PHT t(zq_pathname(path().c_str()), 0);
            t.set_max_free_size(100);
            sys::fault::scope counting;
            ASSERT_EQ(1, t.update(ustring("big"), ustring("small")));
            ASSERT_EQ(0, t.get_error());
            calls = sys::fault::count(c.kind);
        }
        // The 20000 characters of the old value are gone, so the counted calls include those of a
        // compaction. At least one call of each kind is then required, so that the loop below
        // cannot pass by trying nothing.
        ASSERT_LT(read_file(path()).size(), old_file.size()) << "the update compacted";
        ASSERT_GE(calls, 1) << c.what;
        for (int k = 1; k <= calls; ++k) {
            write_file(path(), old_file);
            int r;
            {
                PHT t(zq_pathname(path().c_str()), 0);
                ASSERT_EQ(0, t.get_error());
                t.set_max_free_size(100);
                sys::fault::scope faulty;
                sys::fault::fail_nth(c.kind, k, c.err);
                // A fault in the compaction comes after the update's own slot is committed, so r
                // can be 1 although a call failed. The contents expected below therefore follow r
                // and not the fault.
                r = t.update(ustring("big"), ustring("small"));
                // Lookups go on with the table as the update left it.
                ustring big("big");
                EXPECT_EQ(r ? "small" : old_contents.at("big"), text_of(t.get(&big))) << c.what << " " << k;
            }
            // The first opening may have to finish the interrupted compaction; the second reads
            // what that one wrote.
            for (int again = 0; again < 2; ++again) {
                int error = -1;
                EXPECT_EQ(r ? new_contents : old_contents, open_contents(path(), &error)) << c.what << " " << k;
                EXPECT_EQ(0, error) << c.what << " " << k;
            }
        }
    }
}

// A value whose copy cannot be made: the update is refused and the stored
// pair stays whole (it once freed the stored key).
TEST_F(PersistentHashtableTest, AnUncopyableValueIsRefused) {
    // A string whose clone fails. The reference form of update copies its arguments, so this makes
    // the copying step itself fail.
    struct uncopyable : ustring {
        explicit uncopyable(const char *s) : ustring(s) {}
        codable *clone() const override { return nullptr; }
    };
    PHT t(zq_pathname(path().c_str()), 0);
    ASSERT_EQ(1, t.put(new ustring("a"), new ustring("1")));
    const std::string before = read_file(path());
    EXPECT_EQ(0, t.update(ustring("a"), uncopyable("2")));
    // The refusal sets no error. An error would stay and block later changes, and the update
    // further down has to succeed on the same table.
    EXPECT_EQ(0, t.get_error());
    EXPECT_EQ(before, read_file(path())) << "nothing written";
    EXPECT_EQ((contents_t{{"a", "1"}}), contents(t));
    ASSERT_EQ(1, t.update(ustring("a"), ustring("3")));
    EXPECT_EQ((contents_t{{"a", "3"}}), open_contents(path()));
}
