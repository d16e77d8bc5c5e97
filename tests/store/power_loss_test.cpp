// The stores after a power cut at every instant of a change: each state the
// file system may show after the reboot is rebuilt, the store reopened the
// way its next user opens it, and what it holds checked against the change.
#include "store/Persistent_Hashtable.h"
#include "fs/file_handle.h"  // before <fcntl.h>, see there
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

#include "base/sys_calls.h"
#include "base/sys_record.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "store/cm_ref_count_table.h"
#include "store/states.h"
#include "config/base_configuration.h"
#include "store/table_contents.h"
#include "support/power_cut.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {


class PowerLoss : public temp_dir_test {
protected:
    const char *tag() const override { return "power"; }
    void report(const char *what, const power_cut::figures &f) {
        std::printf("power cut, %s: %s\n", what, power_cut::describe(f).c_str());
    }
};

// ---- an atomic replacement ----------------------------------------------

struct replace_case {
    std::string dir, target;
    sys::replace_options options;
    void setup() const { write_file(target, "the old content of the file\n"); }
    void operation() const {
        std::string content(10000, 'n');
        auto fill = [&](int fd) { return sys::write_all(fd, content.data(), content.size()) != 0; };
        ASSERT_EQ(1, sys::replace_atomically(target.c_str(), fill, options));
    }
    std::string check(const power_cut::cut_info &at) const {
        std::string got;
        if (!power_cut::read_whole(target, got)) return "the target is missing";
        if (got == std::string(10000, 'n')) return "";
        if (got == "the old content of the file\n")
            return at.after_return() ? "the replacement is lost after it returned" : "";
        return "the target holds " + std::to_string(got.size()) + " bytes of neither content";
    }
};

power_cut::figures run_replace(const std::string &dir, const sys::replace_options &options) {
    replace_case c{dir, dir + "/target", options};
    return power_cut::run(
        dir, [&] { c.setup(); }, [&] { c.operation(); },
        [&](const power_cut::cut_info &at) { return c.check(at); });
}

TEST_F(PowerLoss, AtomicReplacementShowsTheOldOrTheNewFile) {
    for (int unnamed = 0; unnamed < 2; ++unnamed) {
        for (int exchange = 0; exchange < 2; ++exchange) {
            sys::replace_options o;
            o.unnamed = unnamed;
            o.exchange = exchange;
            power_cut::figures f = run_replace(dir, o);
            report(unnamed ? (exchange ? "replace, unnamed, exchange" : "replace, unnamed")
                           : (exchange ? "replace, exchange" : "replace"),
                   f);
            EXPECT_GT(f.calls, 3);
            EXPECT_EQ("", f.failed);
            EXPECT_EQ("", f.failed);
    EXPECT_EQ(0, f.broken) << power_cut::describe(f);
        }
    }
}

// The simulator finds a planted fault: without the sync before the rename,
// a cut can leave the name on a file whose data never reached the disk.
TEST_F(PowerLoss, SimulatorFindsAReplacementWithoutItsSync) {
    sys::replace_options o;
    o.sync_file = 0;
    power_cut::figures f = run_replace(dir, o);
    report("replace without the file's sync", f);
    EXPECT_GT(f.broken, 0) << power_cut::describe(f);
    bool empty_seen = false;
    for (const std::string &e : f.examples) empty_seen |= e.find("neither content") != std::string::npos;
    EXPECT_TRUE(empty_seen) << power_cut::describe(f);
}

// The recorder names what it saw: the temporary written and synced, renamed
// over the target, the directory synced.
TEST_F(PowerLoss, RecorderLogsAReplacementInOrder) {
    sys::replace_options o;
    replace_case c{dir, dir + "/target", o};
    std::vector<sys::record::op> log;
    power_cut::run(
        dir, [&] { c.setup(); }, [&] { c.operation(); },
        [](const power_cut::cut_info &) { return std::string(); }, &log);
    std::string kinds;
    for (const sys::record::op &op : log) kinds += "cmdwtfysrxlurp"[op.kind];
    // create, write(s), sync file, rename, sync dir
    EXPECT_EQ('c', kinds.front()) << kinds;
    EXPECT_NE(std::string::npos, kinds.find("wf")) << kinds;
    EXPECT_NE(std::string::npos, kinds.find("fr")) << kinds;
    EXPECT_EQ('y', kinds.back()) << kinds;
}


// ---- the on-disk hash table (the catalogue, every step journal) ----------


std::string key_of(int i) { return "key-" + std::to_string(i); }
std::string value_of(int i, int round) {
    return "value " + std::to_string(i) + " of round " + std::to_string(round) + std::string(20, '.');
}

// A table of `keys` keys, each updated `rounds` times: `values` gets every
// value each key has held, the last one last.
struct table_case {
    std::string path;
    int keys = 8;
    std::string optional;  // a key added by the operation: may be absent after a cut
    std::map<std::string, std::vector<std::string>> values;
    // The operation runs in a child: what it will write is known here.
    void change(Persistent_Hashtable &t, int i, int round) {
        ASSERT_EQ(1, t.update(ustring(key_of(i).c_str()), ustring(value_of(i, round).c_str())));
    }
    void expect(int i, int round) { values[key_of(i)].push_back(value_of(i, round)); }
    void setup() {
        Persistent_Hashtable t(zq_pathname(path.c_str()), 0);
        ASSERT_EQ(0, t.get_error());
        for (int i = 0; i < keys; ++i) change(t, i, 0);
        // What was there before the operation is on the disk.
        ASSERT_EQ(0, sys::fsync(t.get_handle().get_handle()));
    }
    // Every key holds one of its values, and after the operation returned
    // with `durable` its last one.
    std::string check(const power_cut::cut_info &at, bool durable) const {
        Persistent_Hashtable t(zq_pathname(path.c_str()), 0);
        if (t.get_error() != 0) return "the table does not open: error " + std::to_string(t.get_error());
        contents_t got = table_contents(t);
        for (const auto &kv : values) {
            auto it = got.find(kv.first);
            if (it == got.end()) {
                if (kv.first == optional) continue;
                return kv.first + " is missing";
            }
            bool known = false;
            for (const std::string &v : kv.second) known |= v == it->second;
            if (!known) return kv.first + " holds a value it never had: " + it->second;
            if (durable && at.after_return() && it->second != kv.second.back())
                return kv.first + " lost a change the operation made durable";
        }
        for (const auto &kv : got)
            if (!values.count(kv.first)) return "the table holds a key it never had: " + kv.first;
        // The recovered table takes changes again.
        if (!t.update(ustring("after"), ustring("the cut"))) return "the table refuses a change after the cut";
        return "";
    }
};

TEST_F(PowerLoss, TableUpdatesShowEachKeysOldOrNewValue) {
    table_case c;
    c.path = at("table.pht");
    for (int i = 0; i < c.keys; ++i) c.expect(i, 0);
    for (int i = 0; i < c.keys; i += 2) c.expect(i, 1);
    c.values["new key"].push_back("new value");
    c.optional = "new key";
    power_cut::figures f = power_cut::run(
        dir, [&] { c.setup(); },
        [&] {
            Persistent_Hashtable t(zq_pathname(c.path.c_str()), 0);
            ASSERT_EQ(0, t.get_error());
            for (int i = 0; i < c.keys; i += 2) c.change(t, i, 1);
            ASSERT_EQ(1, t.update(ustring("new key"), ustring("new value")));
        },
        // An update is not synced: each may be lost, none may be torn.
        [&](const power_cut::cut_info &at) { return c.check(at, false); });
    report("catalogue update", f);
    EXPECT_EQ("", f.failed);
    EXPECT_EQ(0, f.broken) << power_cut::describe(f);
}

TEST_F(PowerLoss, TableCompactionKeepsEveryEntry) {
    std::vector<sys::record::op> log;
    table_case c;
    c.path = at("table.pht");
    for (int round = 0; round <= 3; ++round)
        for (int i = 0; i < c.keys; ++i) c.expect(i, round);
    power_cut::figures f = power_cut::run(
        dir, [&] { c.setup(); },
        [&] {
            Persistent_Hashtable t(zq_pathname(c.path.c_str()), 0);
            ASSERT_EQ(0, t.get_error());
            t.set_max_free_size(200);
            for (int round = 1; round <= 3; ++round)
                for (int i = 0; i < c.keys; ++i) c.change(t, i, round);
        },
        [&](const power_cut::cut_info &at) { return c.check(at, false); }, &log);
    // Three rounds over every key passed the threshold: the file was compacted (and cut).
    bool cut = false;
    for (const sys::record::op &o : log) cut |= o.kind == sys::record::truncate_file;
    EXPECT_TRUE(cut);
    report("catalogue compaction", f);
    EXPECT_EQ("", f.failed);
    EXPECT_EQ(0, f.broken) << power_cut::describe(f);
}

// A table made by its first opening: its header reaches the disk before
// the first slot behind it.
TEST_F(PowerLoss, AFreshTableKeepsItsHeader) {
    const std::string path = at("fresh.pht");
    power_cut::figures f = power_cut::run(
        dir, [] {},
        [&] {
            Persistent_Hashtable t(zq_pathname(path.c_str()), 0);
            ASSERT_EQ(0, t.get_error());
            ASSERT_EQ(1, t.update(ustring("key"), ustring("value")));
        },
        [&](const power_cut::cut_info &) -> std::string {
            Persistent_Hashtable t(zq_pathname(path.c_str()), 0);
            if (t.get_error() != 0) return "the table does not open: error " + std::to_string(t.get_error());
            contents_t got = table_contents(t);
            if (!got.empty() && got != contents_t{{"key", "value"}}) return "the table holds what it never had";
            return "";
        },
        nullptr, 16);
    report("fresh table", f);
    EXPECT_EQ("", f.failed);
    EXPECT_EQ(0, f.broken) << power_cut::describe(f);
}

// ---- the reference-count table's commit ---------------------------------

std::string object_of(int i) { return "/usr/share/obj" + std::to_string(i); }

// The counts of objects 0..5 of package "pkg" 1 as one text.
std::string counts_of(cm_ref_count_table &t) {
    std::string s;
    for (int i = 0; i < 6; ++i)
        s += std::to_string(t.get_ref_count(ustring(object_of(i).c_str()), ustring("pkg"), ustring("1"))) + " ";
    return s;
}

TEST_F(PowerLoss, ReferenceCountCommitShowsTheOldOrTheNewCounts) {
    const zq_pathname where(dir.c_str());
    // Objects 0..5: counts 1 to 4 committed, then 1 set to 7, 2 reset, 5 set to 2.
    const std::string old_counts = "1 2 3 4 0 0 ", new_counts = "1 7 0 4 0 2 ";
    power_cut::figures f = power_cut::run(
        dir,
        [&] {
            cm_ref_count_table t(where, 0);
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(1, t.set_counter(ustring(object_of(i).c_str()), ustring("pkg"), ustring("1"), i + 1));
            ASSERT_EQ(1, t.commit());
            ASSERT_EQ(old_counts, counts_of(t));
        },
        [&] {
            cm_ref_count_table t(where, 0);
            ASSERT_EQ(1, t.set_counter(ustring(object_of(1).c_str()), ustring("pkg"), ustring("1"), 7));
            ASSERT_EQ(1, t.reset_counter(ustring(object_of(2).c_str()), ustring("pkg"), ustring("1")));
            ASSERT_EQ(1, t.set_counter(ustring(object_of(5).c_str()), ustring("pkg"), ustring("1"), 2));
            ASSERT_EQ(1, t.commit());
            ASSERT_EQ(new_counts, counts_of(t));
        },
        [&](const power_cut::cut_info &at) -> std::string {
            // The next opening, which puts a left-over backup back.
            cm_ref_count_table t(where, 0);
            std::string got = counts_of(t);
            if (got == new_counts) return "";
            if (got == old_counts) return at.after_return() ? "the committed counts are lost" : "";
            return "counts of neither state: " + got;
        });
    report("reference-count commit", f);
    EXPECT_EQ("", f.failed);
    EXPECT_EQ(0, f.broken) << power_cut::describe(f);
}

// ---- the step journal ----------------------------------------------------

// Steps done after a cut are a prefix of the steps the job recorded: a
// rerun skips those and runs the rest.
TEST_F(PowerLoss, StepJournalKeepsAPrefixOfTheStepsDone) {
    if (is_root()) {
        ASSERT_EQ(0, ::chown(dir.c_str(), nobody, nobody));
    }
    // The super-user's configuration lies outside: the journal is an ordinary user's.
    int rc = as_ordinary_user([&]() -> int {
        ::setenv("HOME", at("home").c_str(), 1);
        ::unsetenv("ZRPIS_INI_SECTION");
        const char *steps[] = {"unpack", "place", "register", "report"};
        power_cut::figures f = power_cut::run(
            dir,
            [&] {
                ::mkdir(at("home").c_str(), 0700);
                ::mkdir(at("home/.zrpis").c_str(), 0700);
                ::mkdir(at("work").c_str(), 0700);
                write_file(at("home/.zrpis/zrpis.ini"), "[#MOBILE]\nworking_dir=" + at("work") + "\n[#GENERIC]\n");
                base_configuration().deinitialize();
                states j("job");
                ASSERT_EQ(0, j.open(1, 5));
                ASSERT_EQ(1, j.current_operation(steps[0]));
                ASSERT_EQ(1, j.commit());
                ASSERT_EQ(1, j.close());
            },
            [&] {
                states j("job");
                ASSERT_EQ(0, j.open(1, 5));
                for (int i = 1; i < 4; ++i) {
                    ASSERT_EQ(1, j.current_operation(steps[i]));
                    ASSERT_EQ(1, j.commit());
                }
                ASSERT_EQ(1, j.setenv(ustring("state"), "done"));
                ASSERT_EQ(1, j.close());
            },
            [&](const power_cut::cut_info &) -> std::string {
                states j("job");
                int r = j.open(0, 5);
                if (r != 0) return "the journal does not open: " + std::to_string(r);
                int done = 0;
                bool gap = false;
                for (int i = 0; i < 4; ++i) {
                    if (j.current_operation(steps[i]) == 0) {
                        if (gap) return std::string("step ") + steps[i] + " done after one that is not";
                        ++done;
                    } else {
                        j.rollback();
                        gap = true;
                    }
                }
                if (done == 0) return "the step done before is lost";
                j.close();
                return "";
            });
        std::printf("power cut, step journal: %s\n", power_cut::describe(f).c_str());
        EXPECT_EQ("", f.failed);
        EXPECT_EQ(0, f.broken) << power_cut::describe(f);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
