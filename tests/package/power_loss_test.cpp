// The engine's operations through the file kind after a power cut at every
// instant: each state the file system may show after the reboot is rebuilt,
// the catalogue reopened and the operation rerun as a host would rerun it,
// and the root checked against the record.
#include "package/execute_files_support.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "base/sys_record.h"
#include "package/cm_operation.h"
#include "package/dynamic_variable_list.h"
#include "store/cm_state.h"
#include "support/power_cut.h"
#include "text/spmessage.h"

namespace {

using namespace execute_files_test;

// The entry operations a host runs on the package of the entry's profile.
enum entry_op { none, undo_op, commit_op, rollback_op, accept_op };

struct scenario {
    const char *what;
    // Run for real to make the starting state: (action, mode) pairs of
    // execute, then an entry operation.
    std::vector<std::pair<int, int>> before;
    // The operation under the cut: an execute (action, mode) or an entry
    // operation.
    int action;
    int mode;
    entry_op op;
    // What the settled record shows once the operation is done: installed
    // (with the state), or no record.
    bool installed_after;
    int state_after;
};

bool settled(const cm_catalog_entry &e) {
    return e.get_cm_status() == e.get_current_cm_status() && e.get_operation_progress() == o_undefined &&
           (e.get_current_cm_status() & 0x10000) == 0;
}

const char *const accept_pending = "an undoable record whose undo package is gone";

class PowerLossFiles : public ExecuteFiles {
protected:
    const char *tag() const override { return "powerfiles"; }

    // The directories of the fixture, the configuration and the block,
    // made again under an emptied test directory.
    void fresh_start() {
        ::mkdir(at("home").c_str(), 0700);
        ::mkdir(at("home/.zrpis").c_str(), 0700);
        ::mkdir(work().c_str(), 0700);
        ::mkdir(root().c_str(), 0755);
        ::mkdir(at("copies").c_str(), 0700);
        write_settings("");
        three_files_block();
    }

    int run_execute(int action, int mode) {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        return execute_block(catalog, messages, action, mode);
    }
    int run_entry(entry_op op) {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        std::unique_ptr<cm_package> p = profile_package(catalog, &messages);
        if (!p) return -1;
        int r = op == undo_op ? p->undo(mode::none, 0)
                : op == commit_op ? p->commit(mode::none, 0)
                : op == rollback_op ? p->rollback(mode::none, 0)
                                    : p->accept(mode::none, 0);
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    int run_op(const scenario &s) { return s.op == none ? run_execute(s.action, s.mode) : run_entry(s.op); }

    // The disk against the record; "" when they agree.
    std::string disagreement() {
        {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            if (catalog.get_error() != 0)
                return "the catalogue does not open: error " + std::to_string(catalog.get_error());
        }
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        for (const std::string &n : entry_names(work(), "PP"))
            if (read_file(work() + "/" + n).empty()) return "an empty profile " + n;
        int there = 0, right = 0;
        for (const file_spec &f : three_files) {
            const std::string path = root() + "/" + f.path;
            if (present(path)) {
                ++there;
                if (read_file(path) == f.data) ++right;
            }
        }
        if (!e) return there == 0 ? "" : "no record, " + std::to_string(there) + " files there";
        for (const zq_pathname &named : {e->get_profile_name(), e->get_backup_name()}) {
            if (named.empty()) continue;
            // An accept removes the undo package before the record drops it
            // (as a kill may leave it): an accept run again completes it.
            if (!present(named.mbcs_str()) && named == e->get_backup_name() && settled(*e) &&
                e->get_cm_status() == s_committed_undoable)
                return accept_pending;
            if (!present(named.mbcs_str())) return std::string("a missing file named: ") + named.mbcs_str();
            if (read_file(named.mbcs_str()).empty()) return std::string("an empty file named: ") + named.mbcs_str();
        }
        if (!settled(*e)) {
            if ((e->get_current_cm_status() & 0x10000) == 0 && e->get_operation_progress() == o_undefined)
                return "a record neither settled nor in error: " + letters(*e);
            return "";
        }
        const int st = e->get_cm_status();
        if ((st == s_committed || st == s_committed_undoable) && e->get_last_action() == 1) {
            if (e->get_profile_name().empty()) return "an install without profile";
            return right == (int)three_files.size() ? "" : "installed (" + letters(*e) + "), " + std::to_string(right) + " files right";
        }
        if (st == s_prepared || st == s_prepared_undoable || st == s_prepared_backup_prepared) return "";
        return there == 0 ? "" : "not installed (" + letters(*e) + "), " + std::to_string(there) + " files there";
    }

    // Whether the disk shows the operation done.
    bool done(const scenario &s) {
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        if (!s.installed_after) return !e;
        return e && settled(*e) && e->get_cm_status() == s.state_after;
    }

    // After a cut: the state is sound; a record left unsettled is completed
    // by the operation run again (a repair run for execute); and once the
    // operation had returned, it is not lost.
    std::string check(const scenario &s, const power_cut::cut_info &at) {
        std::string what = disagreement();
        if (what == accept_pending && s.op == accept_op) {
            int r = run_entry(accept_op);
            what = disagreement();
            if (!what.empty()) return "after the accept run again (result " + std::to_string(r) + "): " + what;
        }
        if (!what.empty()) return what;
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        bool rerun = e && !settled(*e);
        if (!rerun && at.after_return() && !done(s)) rerun = true;
        if (!rerun) return "";
        scenario again = s;
        if (again.op == none && e) again.mode |= again.action == 1 ? m_force : m_repair;
        int r = run_op(again);
        api().sync();
        what = disagreement();
        if (!what.empty()) return "after the rerun: " + what;
        e = on_disk(catalog_path());
        if (e && !settled(*e)) return "the rerun (result " + std::to_string(r) + ") left " + letters(*e);
        if (at.after_return() && !done(s)) return "the finished operation is lost, the rerun gave " + std::to_string(r);
        return "";
    }

    void run_scenario(const scenario &s) {
        in_child([&] {
            power_cut::figures f = power_cut::run(
                dir,
                [&] {
                    fresh_start();
                    for (const auto &b : s.before) {
                        if (b.first > 0)
                            ASSERT_EQ(result::success, run_execute(b.first, b.second)) << s.what;
                        else
                            ASSERT_EQ(result::success, run_entry((entry_op)-b.first)) << s.what;
                    }
                    api().sync();
                },
                [&] { EXPECT_EQ(result::success, run_op(s)) << s.what; },
                [&](const power_cut::cut_info &at) { return check(s, at); });
            std::printf("power cut, %s: %s\n", s.what, power_cut::describe(f).c_str());
            EXPECT_EQ("", f.failed) << s.what;
            EXPECT_GT(f.calls, 0) << s.what;
            EXPECT_EQ(0, f.broken) << s.what << ": " << power_cut::describe(f);
        });
    }
};

TEST_F(PowerLossFiles, Install) {
    run_scenario({"install", {}, action::install, mode::none, none, true, s_committed});
}
TEST_F(PowerLossFiles, UndoableInstall) {
    run_scenario({"undoable install", {}, action::install, m_undoable, none, true, s_committed_undoable});
}
TEST_F(PowerLossFiles, TransactionalInstall) {
    run_scenario({"transactional install", {}, action::install, m_transactional, none, true, s_prepared});
}
TEST_F(PowerLossFiles, Remove) {
    run_scenario({"remove", {{action::install, mode::none}}, action::remove, mode::none, none, false, 0});
}
TEST_F(PowerLossFiles, TransactionalRemove) {
    run_scenario({"transactional remove", {{action::install, mode::none}}, action::remove, m_transactional, none,
                  true, s_prepared});
}
TEST_F(PowerLossFiles, UndoableRemove) {
    run_scenario({"undoable remove", {{action::install, mode::none}}, action::remove, m_undoable, none, true,
                  s_committed_undoable});
}
TEST_F(PowerLossFiles, Undo) {
    run_scenario({"undo", {{action::install, m_undoable}}, action::undefined, mode::none, undo_op, false, 0});
}
TEST_F(PowerLossFiles, Commit) {
    run_scenario({"commit", {{action::install, m_transactional}}, action::undefined, mode::none, commit_op, true,
                  s_committed});
}
TEST_F(PowerLossFiles, Rollback) {
    run_scenario({"rollback", {{action::install, m_transactional}}, action::undefined, mode::none, rollback_op, false,
                  0});
}
TEST_F(PowerLossFiles, Accept) {
    run_scenario({"accept", {{action::install, m_undoable}}, action::undefined, mode::none, accept_op, true,
                  s_committed});
}

}  // namespace
