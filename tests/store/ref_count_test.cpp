// Reference counts of shared objects: the counter classes, the table's
// operations, every crash window of its files, and a commit killed at
// random instants.
#include "store/cm_ref_count_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "codable/Hashtable.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "fs/zq_pathname.h"
#include "store/counter.h"
#include "store/counter_element.h"
#include "text/ustring.h"
#include "support/test_support.h"

namespace {

using ulvex_test::bytes;
using ulvex_test::present;
using ulvex_test::read_file;
using ulvex_test::write_file;

bytes encode(const codable *obj) { return ulvex_test::encoded(obj); }

// The decoded object (the caller's), or null.
codable *decode(bytes data) {
    int error = 0;
    codable *obj = ulvex_test::decoded(std::move(data), &error);
    if (error != 0) {
        delete obj;
        return nullptr;
    }
    return obj;
}

const ustring u(const char *s) { return ustring(s); }

class RefCountTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "rct"; }
    std::string rct() const { return dir + "/rct.kvo"; }
    std::string bak() const { return dir + "/rctbak.kvo"; }
    zq_pathname where() const { return zq_pathname(dir.c_str()); }

    // The bytes of a table file that holds `count` for each object.
    std::string table_bytes(const std::vector<std::string> &objects, int count) {
        Hashtable t;
        for (const std::string &o : objects) {
            counter c;
            c.set_counter(u("pkg"), u("1"), count);
            t.put(ustring(o.c_str()), c);
        }
        bytes b = encode(&t);
        return std::string(b.begin(), b.end());
    }

};

// ---- counter and counter_element ----------------------------------------

TEST(CounterTest, KeepsOneElementPerPackageAndIgnoresCountsBelowOne) {
    counter c;
    EXPECT_TRUE(c.is_empty());
    c.set_counter(u("a"), u("1"), 2);
    c.set_counter(u("a"), u("1"), 5);  // replaces
    c.set_counter(u("a"), u("2"), 1);  // another version
    c.set_counter(u("A"), u("1"), 3);  // names are case-sensitive
    c.set_counter(u("b"), u("1"), 0);  // nothing at all
    c.set_counter(u("b"), u("1"), -4);
    EXPECT_EQ(3, c.get_references().size());
    EXPECT_EQ(5, c.get_counter(u("a"), u("1")));
    EXPECT_EQ(1, c.get_counter(u("a"), u("2")));
    EXPECT_EQ(3, c.get_counter(u("A"), u("1")));
    EXPECT_EQ(0, c.get_counter(u("b"), u("1")));
    EXPECT_EQ(9, c.get_absolute_counter());

    EXPECT_EQ(0, c.reset_counter(u("b"), u("1")));
    EXPECT_NE(0, c.reset_counter(u("a"), u("1")));
    EXPECT_EQ(0, c.get_counter(u("a"), u("1")));
    EXPECT_EQ(4, c.get_absolute_counter());
    // Insertion order is kept for the rest.
    EXPECT_EQ(u("a"), static_cast<counter_element *>(c.get_references()[0])->get_name());
    EXPECT_EQ(u("A"), static_cast<counter_element *>(c.get_references()[1])->get_name());
}

TEST(CounterTest, TravelsThroughTheWireWithItsFactories) {
    counter c;
    c.set_counter(u("pkg"), u("1.0"), 3);
    c.set_counter(u("other"), u("2"), 7);
    EXPECT_STREQ("com.corvex.zq.cmObjects.counter", c.codable_name());
    EXPECT_EQ(1, c.codable_version());

    codable *back = decode(encode(&c));
    counter *d = dynamic_cast<counter *>(back);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(2, d->get_references().size());
    EXPECT_EQ(3, d->get_counter(u("pkg"), u("1.0")));
    EXPECT_EQ(7, d->get_counter(u("other"), u("2")));
    delete back;

    counter_element e(u("n"), u("v"), -2);
    EXPECT_STREQ("com.corvex.zq.cmObjects.counter_element", e.codable_name());
    back = decode(encode(&e));
    counter_element *f = dynamic_cast<counter_element *>(back);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(u("n"), f->get_name());
    EXPECT_EQ(u("v"), f->get_version());
    EXPECT_EQ(-2, f->get_count());
    delete back;
}

TEST(CounterTest, RefusesAnElementThatIsNoCount) {
    // A counter record whose collection holds a text instead of an element.
    counter c;
    c.set_counter(u("pkg"), u("1"), 1);
    bytes good = encode(&c);
    ustring x("x");
    bytes text = encode(&x);
    counter_element probe(u("pkg"), u("1"), 1);
    bytes element = encode(&probe);
    std::string g(good.begin(), good.end());
    std::string el(element.begin(), element.end());
    size_t at = g.find(el);
    ASSERT_NE(std::string::npos, at);
    g.replace(at, el.size(), std::string(text.begin(), text.end()));
    EXPECT_EQ(nullptr, decode(bytes(g.begin(), g.end())));
}

// ---- the table's operations ----------------------------------------------

TEST_F(RefCountTest, CountsPerObjectAndPackage) {
    cm_ref_count_table t(where(), 1);
    EXPECT_EQ(0, t.get_ref_count(u("/f")));
    EXPECT_EQ(1, t.set_counter(u("/f"), u("a"), u("1"), 2));
    EXPECT_EQ(1, t.set_counter(u("/f"), u("a"), u("1"), 3));  // last count wins
    EXPECT_EQ(1, t.set_counter(u("/f"), u("b"), u("1"), 1));
    EXPECT_EQ(4, t.get_ref_count(u("/f")));
    EXPECT_EQ(3, t.get_ref_count(u("/f"), u("a"), u("1")));
    EXPECT_EQ(0, t.get_ref_count(u("/f"), u("a"), u("2")));
    EXPECT_EQ(0, t.get_ref_count(u("/F")));  // object names are case-sensitive

    // A count below 1 is a reset.
    EXPECT_EQ(1, t.set_counter(u("/f"), u("a"), u("1"), 0));
    EXPECT_EQ(1, t.get_ref_count(u("/f")));
    EXPECT_EQ(1, t.set_counter(u("/f"), u("b"), u("1"), -1));
    // The last element gone takes the object's entry with it.
    EXPECT_EQ(0, t.get_ref_count(u("/f")));
    EXPECT_EQ(1, t.reset_counter(u("/absent"), u("a"), u("1")));
}

TEST_F(RefCountTest, ResetOfAnAbsentObjectLeavesTheTableUnmodified) {
    {
        cm_ref_count_table t(where(), 0);
        ASSERT_TRUE(present(bak()));
        EXPECT_EQ(1, t.reset_counter(u("/absent"), u("a"), u("1")));
        // Not modified: the commit only removes the backup.
        EXPECT_EQ(1, t.commit());
        EXPECT_FALSE(present(bak()));
        EXPECT_FALSE(present(rct()));
    }
    {
        cm_ref_count_table t(where(), 0);
        ASSERT_EQ(1, t.set_counter(u("/f"), u("a"), u("1"), 1));
        ASSERT_EQ(1, t.commit());
    }
    cm_ref_count_table t(where(), 0);
    // A known object with no element for the package: still a change.
    EXPECT_EQ(1, t.reset_counter(u("/f"), u("b"), u("1")));
    std::string before = read_file(rct());
    EXPECT_EQ(1, t.commit());
    EXPECT_FALSE(present(bak()));
    EXPECT_TRUE(present(rct()));
    EXPECT_EQ(before, read_file(rct()));  // same counts, rewritten
}

TEST_F(RefCountTest, OpeningWithTheFlagWritesTheSnapshotAndCommitKeepsTheCounts) {
    {
        cm_ref_count_table t(where(), 0);
        // No table file: none is made, but the empty snapshot is.
        EXPECT_FALSE(present(rct()));
        ASSERT_TRUE(present(bak()));
        EXPECT_EQ(1, t.set_counter(u("/a"), u("p"), u("1"), 2));
        EXPECT_EQ(1, t.set_counter(u("/b"), u("q"), u("2"), 5));
        EXPECT_EQ(1, t.commit());
        EXPECT_TRUE(present(rct()));
        EXPECT_FALSE(present(bak()));
        EXPECT_FALSE(present(dir + "/rct.kvo.tmp"));
    }
    // The file holds one Hashtable record of counters, nothing else.
    std::string file = read_file(rct());
    codable *obj = decode(bytes(file.begin(), file.end()));
    Hashtable *h = dynamic_cast<Hashtable *>(obj);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(bytes(file.begin(), file.end()), encode(h));
    delete obj;

    cm_ref_count_table t(where(), 0);
    EXPECT_EQ(read_file(rct()), read_file(bak()));  // the snapshot
    EXPECT_EQ(2, t.get_ref_count(u("/a"), u("p"), u("1")));
    EXPECT_EQ(5, t.get_ref_count(u("/b")));
}

TEST_F(RefCountTest, ANonZeroFlagTouchesNoFileUntilFirstUse) {
    write_file(rct(), table_bytes({"/x"}, 4));
    write_file(bak(), table_bytes({"/x"}, 9));
    std::string r = read_file(rct()), b = read_file(bak());
    cm_ref_count_table t(where(), 1);
    EXPECT_EQ(r, read_file(rct()));
    EXPECT_EQ(b, read_file(bak()));
    // No recovery: the table file is what is loaded.
    EXPECT_EQ(4, t.get_ref_count(u("/x")));
    EXPECT_EQ(b, read_file(bak()));
}

// ---- crash windows --------------------------------------------------------

// The pairs of files that a crash can leave, before or during a commit from
// the counts 1 ("old") to 2 ("new"), and what the next opening must give.
TEST_F(RefCountTest, EveryCrashWindowOpensWithTheOldOrTheNewCounts) {
    const std::vector<std::string> objects = {"/o1", "/o2", "/o3"};
    const std::string old_table = table_bytes(objects, 1);
    const std::string new_table = table_bytes(objects, 2);
    const std::string torn = new_table.substr(0, new_table.size() / 2);
    const std::string none = "\x01";  // marker: no file
    struct window {
        const char *what;
        std::string table, backup, temp;
        int expected;
    };
    const std::vector<window> windows = {
        {"no commit yet", old_table, none, none, 1},
        {"run ended without commit (snapshot left)", old_table, old_table, none, 1},
        {"snapshot torn at opening", old_table, torn, torn, 1},
        {"backup removed, table not moved yet", old_table, none, none, 1},
        {"table moved to the backup", none, old_table, none, 1},
        {"new table being written", none, old_table, torn, 1},
        {"new table torn in place (older writer)", torn, old_table, none, 1},
        {"new table in place, backup not removed", new_table, old_table, none, 1},
        {"commit done", new_table, none, none, 2},
        {"commit done, stale temporary file", new_table, none, torn, 2},
    };
    for (const window &w : windows) {
        SCOPED_TRACE(w.what);
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            std::filesystem::remove_all(entry.path(), ec);
        if (w.table != none) write_file(rct(), w.table);
        if (w.backup != none) write_file(bak(), w.backup);
        if (w.temp != none) write_file(dir + "/rct.kvo.tmp", w.temp);
        {
            cm_ref_count_table t(where(), 0);
            for (const std::string &o : objects)
                EXPECT_EQ(w.expected, t.get_ref_count(ustring(o.c_str()), u("pkg"), u("1"))) << o;
            // The restored state is also the one on disk.
            EXPECT_EQ(w.expected == 1 ? old_table : new_table, read_file(rct()));
        }
        // And it stays so across a second opening.
        cm_ref_count_table again(where(), 0);
        EXPECT_EQ(w.expected, again.get_ref_count(u("/o2")));
    }
}

TEST_F(RefCountTest, ADamagedTableIsKeptAsideAndReported) {
    const std::string garbage = "this is no object stream";
    write_file(rct(), garbage);
    {
        cm_ref_count_table t(where(), 0);
        EXPECT_EQ(0, t.get_ref_count(u("/x")));
        EXPECT_FALSE(present(rct()));
        EXPECT_EQ(garbage, read_file(rct() + ".damaged"));
        EXPECT_EQ(1, t.set_counter(u("/x"), u("p"), u("1"), 1));
        EXPECT_EQ(1, t.commit());
    }
    // A second damaged file does not replace the first one kept aside.
    write_file(rct(), "also damaged");
    cm_ref_count_table t(where(), 1);
    EXPECT_EQ(0, t.get_ref_count(u("/x")));
    EXPECT_EQ(garbage, read_file(rct() + ".damaged"));
    EXPECT_EQ("also damaged", read_file(rct() + ".damaged.1"));

    // A valid record of the wrong kind is damaged too.
    ustring not_a_table("not a table");
    bytes text = encode(&not_a_table);
    write_file(rct(), std::string(text.begin(), text.end()));
    cm_ref_count_table w(where(), 1);
    EXPECT_EQ(0, w.get_ref_count(u("/x")));
    EXPECT_EQ(std::string(text.begin(), text.end()), read_file(rct() + ".damaged.2"));
}

// Runs body as an ordinary user (when we are root); its exit status.
int as_nobody(const std::function<int()> &body) {
    return ulvex_test::as_ordinary_user([&]() {
        int r = body();
        // The child ends with _exit: its leaks are looked for here.
        if (r == 0 && ulvex_test::child_leaks() != 0) r = 99;
        return r;
    });
}

TEST_F(RefCountTest, AFailedRestoreKeepsTheBackupAndItsCounts) {
    const std::vector<std::string> objects = {"/s"};
    const std::string stale = table_bytes(objects, 1);
    const std::string saved = table_bytes(objects, 6);
    write_file(rct(), stale);
    write_file(bak(), saved);
    ASSERT_EQ(0, ::chown(dir.c_str(), 65534, 65534));
    ::chmod(rct().c_str(), 0644);
    ::chmod(bak().c_str(), 0644);
    // The directory is read-only: no temporary file, no rename.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0500));
    int rc = as_nobody([&]() {
        cm_ref_count_table t(where(), 0);
        if (t.get_ref_count(u("/s")) != 6) return 1;  // the backup's counts
        if (read_file(rct()) != stale || read_file(bak()) != saved) return 2;
        // Unchanged: the backup stays for the next opening.
        if (t.commit() != 1 || !present(bak())) return 3;
        if (t.set_counter(u("/s"), u("pkg"), u("1"), 7) != 1) return 4;
        if (t.commit() != 0) return 5;  // cannot write here
        if (read_file(bak()) != saved) return 6;
        return 0;
    });
    ::chmod(dir.c_str(), 0700);
    ASSERT_EQ(0, rc);
    // With the directory writable again the next opening restores it.
    cm_ref_count_table t(where(), 0);
    EXPECT_EQ(saved, read_file(rct()));
    EXPECT_EQ(6, t.get_ref_count(u("/s")));
}

TEST_F(RefCountTest, AFailedCommitKeepsTheChangesPending) {
    {
        cm_ref_count_table t(where(), 0);
        t.set_counter(u("/k"), u("p"), u("1"), 1);
        ASSERT_EQ(1, t.commit());
    }
    const std::string committed = read_file(rct());
    ASSERT_EQ(0, ::chown(dir.c_str(), 65534, 65534));
    ::chown(rct().c_str(), 65534, 65534);
    int rc = as_nobody([&]() {
        cm_ref_count_table t(where(), 1);
        if (t.set_counter(u("/k"), u("p"), u("1"), 3) != 1) return 1;
        ::chmod(dir.c_str(), 0500);
        if (t.commit() != 0) return 2;
        if (read_file(rct()) != committed) return 3;
        ::chmod(dir.c_str(), 0700);
        // Still modified: the next commit writes the change.
        if (t.commit() != 1) return 4;
        return 0;
    });
    ::chmod(dir.c_str(), 0700);
    ASSERT_EQ(0, rc);
    cm_ref_count_table t(where(), 0);
    EXPECT_EQ(3, t.get_ref_count(u("/k")));
}

// ---- commits killed at random instants --------------------------------------

TEST_F(RefCountTest, KilledCommitsLeaveTheOldOrTheNewCounts) {
    const int objects = 4;
    auto name = [](int i) { return ustring(("/shared/obj" + std::to_string(i)).c_str()); };
    {
        cm_ref_count_table t(where(), 0);
        for (int i = 0; i < objects; ++i) t.set_counter(name(i), u("pkg"), u("1"), 1);
        ASSERT_EQ(1, t.commit());
    }
    int persisted = 1;
    std::mt19937 rng(12345);
    // A commit with its syncs takes tens of milliseconds on a disk.
    std::uniform_int_distribution<int> delay(0, 50000);
    const int rounds = 100;
    int advanced = 0;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            for (int k = persisted + 1;; ++k) {
                cm_ref_count_table t(where(), 0);
                for (int i = 0; i < objects; ++i) t.set_counter(name(i), u("pkg"), u("1"), k);
                if (t.commit() != 1) ::_exit(3);
                if (::write(fds[1], &k, sizeof k) != (ssize_t)sizeof k) ::_exit(4);
            }
        }
        ::close(fds[1]);
        ::usleep((useconds_t)delay(rng));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with status " << WEXITSTATUS(status);
        int last = persisted, k = 0;
        while (::read(fds[0], &k, sizeof k) == (ssize_t)sizeof k) last = k;
        ::close(fds[0]);

        cm_ref_count_table t(where(), 0);
        int seen = t.get_ref_count(name(0), u("pkg"), u("1"));
        ASSERT_TRUE(seen == last || seen == last + 1)
            << "round " << round << ": acknowledged " << last << ", found " << seen;
        for (int i = 1; i < objects; ++i)
            ASSERT_EQ(seen, t.get_ref_count(name(i), u("pkg"), u("1"))) << "round " << round;
        ASSERT_FALSE(present(rct() + ".damaged")) << "round " << round;
        if (seen > persisted) ++advanced;
        persisted = seen;
    }
    // The kills fell inside the writer's work, not only before it started.
    EXPECT_GT(advanced, rounds / 10);
}

}  // namespace
