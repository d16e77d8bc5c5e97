// execute with scripted commands in a temporary configuration: the checks
// of the entry and of the mode, the phase runner's outcomes, the profile and
// the catalogue that install and remove leave, a reboot and its resumed run,
// a failing profile write, and a run resumed without an entry.
#include "package/cm_package.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "base/sys_fault.h"
#include "actions/command_hooks.h"
#include "actions/list_iterator.h"
#include "config/base_configuration.h"
#include "package/configured_child_test.h"
#include "package/dynamic_variable_list.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"
#include "support/test_support.h"
#include "test_command.h"
#include "text/spmessage.h"
#include "zip/unzipping_channel.h"

using namespace ulvex_test;

namespace {

// A null mbcs_str() becomes "", because building a std::string from a null pointer is undefined.
// The comparisons below can therefore treat an entry without a profile name like one with an empty
// name.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }
std::string text(const zq_pathname &p) { return p.mbcs_str() ? p.mbcs_str() : ""; }
zq_pathname path_of(const std::string &s) { return zq_pathname(s.c_str()); }

// Gives the entry's state in the short form that the tests compare, such as "IC---" for a settled
// install, "IP---" for a prepared one and "IC--E" for one in error. The buffer starts zeroed, so
// what is returned ends at a null character.
std::string letters(const cm_catalog_entry &e) {
    char buf[16] = {0};
    dbstatus_to_str(e.get_dbstatus(), buf);
    return buf;
}

// The restart condition as the tests see it: a count of armed conditions.
int armed_conditions = 0;
// Stands in for the hook that prepares a restart condition. The 1 reports success; refuse below
// returns 0, which makes a run that needs the condition fail.
int arm(cm_package *) {
    ++armed_conditions;
    return 1;
}
// The count stops at zero, since a run may remove a condition that was not armed. A test that
// finds 0 at the end thus learns that nothing is left armed, not that the hook was not called.
int disarm(cm_package *) {
    if (armed_conditions > 0) --armed_conditions;
    return 1;
}
int refuse(cm_package *) { return 0; }

// Replaces the two restart hooks for the life of the object and puts the former set back in the
// destructor. The other hooks are copied from the current set, so they stay in force. Declare it
// ahead of the packages that execute: without it a reboot result goes to the restart action's own
// condition, as the boot script test wants.
struct restart_hooks {
    command_hooks before;
    explicit restart_hooks(int (*prepare)(cm_package *) = arm) {
        command_hooks h = get_command_hooks();
        h.prepare_restart_condition = prepare;
        h.remove_restart_condition = disarm;
        before = set_command_hooks(h);
        armed_conditions = 0;
    }
    ~restart_hooks() { set_command_hooks(before); }
};

// A package "pkg" 1.0 with one test command per result, bound to the
// catalogue and a message collection.
struct bound_package {
    std::unique_ptr<cm_package> p;
    spmessage messages;
    std::vector<test_command *> commands;
    // Each result becomes one command, named t0, t1 and so on in list order: {0, 8, 0} makes t0,
    // t1 and t2, where t1 gives 8. The repair test relies on these names to match commands of two
    // packages. Name and version are fixed, so packages built here on one catalogue share one
    // record.
    bound_package(Persistent_Hashtable &catalog, std::initializer_list<int> results) : p(new cm_package()) {
        register_test_commands();
        p->set_name(ustring("pkg"));
        p->set_version(ustring("1.0"));
        int i = 0;
        for (int r : results) {
            test_command *c = new test_command(("t" + std::to_string(i++)).c_str(), r);
            // The vector keeps plain pointers so that a test can set a command's script or read
            // its executed count after a run. This struct does not delete the commands.
            commands.push_back(c);
            p->add(c, nullptr);
        }
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
    }
    // The body runs before the members are destroyed, so the shared package pointer of
    // dynamic_variable_list is cleared while the package still exists. An input channel that a run
    // left behind is deleted here and the package's pointer to it cleared; deleting a null channel
    // does nothing.
    ~bound_package() {
        dynamic_variable_list::set_package(nullptr);
        if (p) {
            delete p->get_input_channel();
            p->set_input_channel(nullptr);
        }
    }
    // The entry that the package holds in memory, which can differ from the catalogue's file:
    // after a removal the file has no record while this entry still shows the action. The package
    // must have an entry already, from a run, initialize_execute or set_catalog_entry, as the
    // pointer is dereferenced unchecked.
    cm_catalog_entry &entry() { return *p->get_catalog_entry(); }
};

// A plain install of "pkg" 1.0 of commands with `results`, as the state a
// test runs over; its result.
int install(Persistent_Hashtable &catalog, std::initializer_list<int> results) {
    // The package lives for this call alone, so what the caller gets is the catalogue's record,
    // the files and the result. A test then builds a second package to run over that state.
    bound_package b(catalog, results);
    return b.p->execute(action::install, mode::none, 0);
}

// Looks up "pkg" 1.0 and returns a clone that the caller owns, or null when the key is absent or
// holds another type, since the dynamic_cast of null is null too. The clone matters to on_disk,
// whose table is gone by the time the caller reads the entry.
std::unique_ptr<cm_catalog_entry> stored(Persistent_Hashtable &catalog) {
    cm_catalog_key key(ustring("pkg"), ustring("1.0"));
    codable *v = catalog.get(key);
    cm_catalog_entry *e = dynamic_cast<cm_catalog_entry *>(v);
    return std::unique_ptr<cm_catalog_entry>(e != nullptr ? static_cast<cm_catalog_entry *>(e->clone()) : nullptr);
}

// The entry as a new process sees it, from the catalogue's file.
std::unique_ptr<cm_catalog_entry> on_disk(const std::string &path) {
    // A second table is opened on the file while the test's own table may still be open, so a
    // change that reached memory but not the file shows up as a difference here.
    Persistent_Hashtable catalog(path_of(path), 0);
    return stored(catalog);
}

// Runs each scenario in a child as an ordinary user whose configuration
// puts the working and backup directories in the test's directory.
class Execute : public package_test::configured_child_test {
protected:
    const char *tag() const override { return "execute"; }

    // Lines added to the child's configuration. Set them before in_child, which hands them over
    // when it starts the child.
    std::string extra_settings;

    // The body returns void because the ASSERT macros of the test library leave a function with a
    // plain return; the inner lambda supplies the int that the child runner expects. A failed
    // ASSERT therefore ends the body early, and the lambda still returns 0.
    template <class F>
    void in_child(F body) {
        in_configured_child(extra_settings, [&]() -> int {
            body();
            return 0;
        });
    }

    // Names without their directory, so callers put work() in front to get a path. The size of
    // this list is how the tests tell a replaced profile from one left over.
    std::vector<std::string> profiles() const { return entry_names(work(), "PP"); }
};

// Three packages run in turn over one catalogue: an install, a second install that is refused, and
// the removal. Each sits in its own block so that its channel and the shared package pointer are
// cleaned up before the next one is built.
TEST_F(Execute, InstallThenRemove) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        {
            bound_package b(catalog, {0, 0, 0});
            EXPECT_EQ(result::success, b.p->execute(action::install, mode::none, 0));
            EXPECT_EQ(error_type::none, b.p->get_error_type());
            EXPECT_EQ("install", text(b.p->get_operation_name()));
            for (test_command *c : b.commands) EXPECT_EQ(1, c->get_executed());
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ("IC---", letters(*e));
            EXPECT_EQ(s_committed, e->get_cm_status());
            // A settled record has no operation in progress. A run that stops for a reboot leaves
            // o_execute here instead, as RebootThenResume checks.
            EXPECT_EQ(o_undefined, e->get_operation_progress());
            EXPECT_EQ(0, e->get_backup_available());
            EXPECT_EQ(action::install, e->get_last_action());
            EXPECT_EQ(0, e->get_inverse_action());
            ASSERT_EQ(1u, profiles().size());
            EXPECT_EQ(work() + "/" + profiles()[0], text(e->get_profile_name()));
            // The profile is the package, finished.
            cm_package *loaded = nullptr;
            zq_pathname profile = e->get_profile_name();
            // load_list creates a new package and hands it over through the second argument. The
            // caller owns it and also has to dispose of the input channel it came with, which is
            // why the channel is deleted and cleared before the package goes out of scope.
            ASSERT_EQ(1, b.p->load_list(profile, loaded));
            std::unique_ptr<cm_package> owned(loaded);
            EXPECT_EQ(cm_package::from_start, loaded->get_execute_action());
            delete loaded->get_input_channel();
            loaded->set_input_channel(nullptr);
            dynamic_variable_list::set_package(nullptr);
        }
        {
            // A second install of the installed package is refused.
            bound_package b(catalog, {0});
            EXPECT_EQ(result::failure, b.p->execute(action::install, mode::none, 0));
            EXPECT_EQ(e_invalid_state, b.p->get_error_type());
        }
        {
            bound_package b(catalog, {0, 0, 0});
            EXPECT_EQ(result::success, b.p->execute(action::remove, mode::none, 0));
            EXPECT_EQ("remove", text(b.p->get_operation_name()));
            // The inverse mark is read from the package's own entry, because a successful removal
            // deletes the record from the catalogue and on_disk has nothing to return.
            EXPECT_EQ(1, b.entry().get_inverse_action());
            EXPECT_FALSE(on_disk(catalog_path()));
            EXPECT_TRUE(profiles().empty());
        }
        EXPECT_EQ(0, armed_conditions);
    });
}

TEST_F(Execute, ForcedInstallRunsAgain) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, {0}));
        std::string first = text(on_disk(catalog_path())->get_profile_name());
        bound_package b(catalog, {0, 0});
        // The package is marked as executed beforehand, so the counts of 1 below show that the
        // forced run walked its commands in spite of the mark.
        b.p->set_executed(1);
        EXPECT_EQ(result::success, b.p->execute(action::install, mode::force, 0));
        for (test_command *c : b.commands) EXPECT_EQ(1, c->get_executed());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        EXPECT_EQ("IC---", letters(*e));
        // The profile was replaced, not added to.
        ASSERT_EQ(1u, profiles().size());
        // The new profile gets a file name of its own rather than overwriting the old file. One
        // profile in the directory, a changed name and a missing first file together show that the
        // record was switched over and the old file removed.
        EXPECT_NE(first, text(e->get_profile_name()));
        EXPECT_FALSE(present(first));
    });
}

TEST_F(Execute, FailedWalkMarksTheEntryInError) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        // The second command gives 8, a temporary failure, and the run reports result::failure.
        // The install state stays committed while the current state turns to 0x10000, and that
        // difference is what puts the E in "IC--E".
        bound_package b(catalog, {0, 8, 0});
        EXPECT_EQ(result::failure, b.p->execute(action::install, mode::none, 0));
        EXPECT_EQ(e_walk_do_phase, b.p->get_error_type());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC--E", letters(*e));
        EXPECT_EQ(s_committed, e->get_cm_status());
        EXPECT_EQ(0x10000, e->get_current_cm_status());
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        EXPECT_EQ(result::failure, e->get_operation_result());
        // The record names a profile that is there.
        EXPECT_TRUE(present(text(e->get_profile_name())));
        // The cleanup walk ran after the failed walk.
        bool cleanup = false;
        // A recorded call carries the action and then the phase: the first number is 1 in an
        // install and 2 in a removal or rollback. "1 7" is thus the cleanup phase of an install,
        // and "1 1" its main walk.
        for (const std::string &c : test_command::calls())
            if (c.find("do_execute 1 7") != std::string::npos) cleanup = true;
        EXPECT_TRUE(cleanup);
    });
}

TEST_F(Execute, RebootThenResume) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        zq_pathname profile;
        {
            bound_package b(catalog, {0, 0, 0});
            // A script entry reads action:phase=result, so "1:1=1" makes t1 answer 1, an immediate
            // reboot, in the main walk of an install. The walk stops there: t2 has not executed,
            // one restart condition is armed, and the record keeps o_execute as its progress.
            b.commands[1]->script = ustring("1:1=1");
            EXPECT_EQ(result::success_reboot_now, b.p->execute(action::install, mode::none, 0));
            EXPECT_EQ(1, armed_conditions);
            EXPECT_EQ(0, b.commands[2]->get_executed());
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ(result::success_reboot_now, e->get_current_result());
            EXPECT_EQ(o_execute, e->get_operation_progress());
            profile = e->get_profile_name();
        }
        // The host's next run: the saved profile, resumed at the walk.
        cm_package *loaded = nullptr;
        {
            // A separate package does the loading and is destroyed before the resumed run, as the
            // host's next process would have nothing of the first package but the file. The loaded
            // package is independent of it and lives on.
            cm_package reader;
            reader.set_catalog(&catalog);
            ASSERT_EQ(1, reader.load_list(profile, loaded));
        }
        std::unique_ptr<cm_package> p(loaded);
        delete p->get_input_channel();
        p->set_input_channel(nullptr);
        spmessage messages;
        // Catalogue and message collection are set on the loaded package by hand, as bound_package
        // does for one it builds. What the profile does bring along is the execute action,
        // from_walk, which makes execute resume.
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        EXPECT_EQ(cm_package::from_walk, p->get_execute_action());
        // The calls are kept in one list shared by the commands of every package, so it is emptied
        // here to leave the resumed run's calls alone. Of t0, t1 and t2 the first two were done
        // before the reboot, and the count below is therefore 1, for t2.
        test_command::calls().clear();
        EXPECT_EQ(result::success, p->execute(action::install, mode::none, 0));
        // Only what was not done ran again.
        int walked = 0;
        for (const std::string &c : test_command::calls())
            if (c.find("do_execute 1 1") != std::string::npos) ++walked;
        EXPECT_EQ(1, walked);
        EXPECT_EQ(0, armed_conditions);
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        // The resumed run wrote a finished profile under another name. The one it was loaded from
        // must be gone, or a later run could find two profiles for one record.
        EXPECT_FALSE(present(text(profile)));
        ASSERT_EQ(1u, profiles().size());
        dynamic_variable_list::set_package(nullptr);
    });
}

// The same with the restart action's own condition: the reload line in the
// boot script after the reboot result, gone after the resumed run, the
// script as it was.
TEST_F(Execute, RebootLineInTheBootScript) {
    const std::string script = at("autoexec.ncf");
    const std::string before = "load clib\r\nload tcpip\r\n";
    write_file(script, before);
    // The child runs as an ordinary user and has to edit this script. When the suite itself runs
    // as root the file would belong to root, so it is handed to that user first.
    if (is_root()) {
        ASSERT_EQ(0, ::chown(script.c_str(), nobody, nobody));
    }
    extra_settings = "restart_boot_script=" + script + "\n";
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        zq_pathname profile;
        {
            bound_package b(catalog, {0, 0});
            // Result 3 asks for a reboot after the run. No restart_hooks object exists in this
            // test, so the request reaches the real restart action, and its line is looked for in
            // the script while the operation is still open.
            b.commands[0]->script = ustring("1:1=3");
            EXPECT_EQ(result::success_reboot_after, b.p->execute(action::install, mode::none, 0));
            EXPECT_NE(std::string::npos, read_file(script).find("load resinit"));
            profile = on_disk(catalog_path())->get_profile_name();
        }
        cm_package *loaded = nullptr;
        {
            cm_package reader;
            ASSERT_EQ(1, reader.load_list(profile, loaded));
        }
        std::unique_ptr<cm_package> p(loaded);
        delete p->get_input_channel();
        p->set_input_channel(nullptr);
        spmessage messages;
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        EXPECT_EQ(result::success, p->execute(action::install, mode::none, 0));
        // Compares every byte, the \r\n line ends included, so a resumed run that took its line
        // out but rewrote the rest of the script would fail here.
        EXPECT_EQ(before, read_file(script));
        EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
        dynamic_variable_list::set_package(nullptr);
    });
}

TEST_F(Execute, RetryReturnsToTheHost) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        // Result 6 asks the host to call again. Unlike a reboot it arms no restart condition, but
        // the record keeps the result and a profile that exists, so that a later call has
        // something to go on from.
        bound_package b(catalog, {0, 6});
        EXPECT_EQ(result::success_retry, b.p->execute(action::install, mode::none, 0));
        EXPECT_EQ(0, armed_conditions);
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(result::success_retry, e->get_current_result());
        EXPECT_TRUE(present(text(e->get_profile_name())));
    });
}

TEST_F(Execute, RestartConditionRefused) {
    in_child([&] {
        // The hook refuses, and the command's result 3 needs a restart condition. The run cannot
        // promise that it will be resumed, so it ends as a fatal failure instead of reporting the
        // reboot.
        restart_hooks hooks(refuse);
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {3});
        EXPECT_EQ(result::fatal_failure, b.p->execute(action::install, mode::none, 0));
        EXPECT_EQ(e_no_memory, b.p->get_error_type());
    });
}

TEST_F(Execute, FailingProfileWriteKeepsTheOldProfile) {
    in_child([&] {
        restart_hooks hooks;
        {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            bound_package b(catalog, {0});
            ASSERT_EQ(result::success, b.p->execute(action::install, mode::none, 0));
        }
        // Every write, sync and rename of a forced run, failed in turn:
        // the catalogue read back always names a profile that is there, and
        // a failed profile write leaves the old profile as it was.
        for (sys::fault::call_kind kind : {sys::fault::write_call, sys::fault::fsync_call, sys::fault::rename_call}) {
            // Twelve is a fixed upper bound, not the number of calls a run makes. When the run
            // makes fewer than n calls of this kind no fault is hit, and the run then has to
            // succeed.
            for (int n = 1; n <= 12; ++n) {
                SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(n));
                // Read again in each round, since a forced run that got through has replaced the
                // profile and the name from the round before no longer exists.
                const std::string old = text(on_disk(catalog_path())->get_profile_name());
                const std::string old_bytes = read_file(old);
                // A table that failed a write refuses the next: each run
                // opens the catalogue afresh, as a new process would.
                Persistent_Hashtable fresh(path_of(catalog_path()), 0);
                bound_package b(fresh, {0});
                int r;
                int hit;
                {
                    // The faults cover execute alone. Their scope ends before the catalogue is
                    // read back, so the checks do not fail by themselves; the hit flag has to be
                    // fetched while the scope is still open.
                    sys::fault::scope faults;
                    sys::fault::fail_nth(kind, n, ENOSPC);
                    r = b.p->execute(action::install, mode::force, 0);
                    hit = sys::fault::triggered();
                }
                std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
                ASSERT_TRUE(e);
                EXPECT_TRUE(present(text(e->get_profile_name())));
                if (!hit) {
                    EXPECT_EQ(result::success, r);
                }
                // A run may meet a fault and still succeed, so this looks at the result and not at
                // hit. The existence of the named profile has been checked by now for both
                // outcomes.
                if (r == 0) continue;
                EXPECT_EQ(result::fatal_failure, r);
                EXPECT_EQ(result::fatal_failure, (int)b.p->get_result());
                EXPECT_NE(error_type::none, b.p->get_error_type());
                // A failure can come before or after the record is switched to the new profile. If
                // the record still names the old one, its content must be unchanged; if it names
                // another, the check above that the file exists is the one that counts.
                if (text(e->get_profile_name()) == old) {
                    EXPECT_EQ(old_bytes, read_file(old));
                }
            }
        }
    });
}

// An undo package cannot be built here: under the preferably-undoable
// mode the install goes on without one, and the auto-accept, which has
// nothing to accept in the installed state, is not run.
TEST_F(Execute, ForgivenBackupAndAutoAcceptKeepTheRecord) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {0, 0});
        // The letters below have no U and the backup flag is 0, so the preference for an undo
        // ability was dropped instead of failing the run, and the result stays a plain success and
        // not a warning.
        EXPECT_EQ(result::success, b.p->execute(action::install, mode::preferably_undoable | mode::auto_accept, 0));
        EXPECT_EQ(error_type::none, b.p->get_error_type());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(0, e->get_backup_available());
        EXPECT_TRUE(present(text(e->get_profile_name())));
    });
}

// A failed removal of an installed package, and a failed forced reinstall,
// keep the record of what is installed, marked in error.
TEST_F(Execute, FailedRunOverAnInstallationKeepsItsRecord) {
    // The two cases share their checks because they must end alike: even after the failed removal
    // the last action reads install and the inverse mark 0, since the record describes what is
    // installed and not what was tried.
    struct failing_run {
        int action, mode;
    };
    for (failing_run f : {failing_run{action::remove, mode::none}, failing_run{action::install, mode::force}}) {
        SCOPED_TRACE(f.action);
        in_child([&] {
            restart_hooks hooks;
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            ASSERT_EQ(result::success, install(catalog, {0, 0}));
            bound_package b(catalog, {0, 9});
            EXPECT_EQ(result::failure, b.p->execute(f.action, f.mode, 0));
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ(s_committed, e->get_cm_status());
            EXPECT_EQ(0x10000, e->get_current_cm_status());
            EXPECT_EQ(action::install, e->get_last_action());
            EXPECT_EQ(0, e->get_inverse_action());
            EXPECT_TRUE(present(text(e->get_profile_name())));
            EXPECT_EQ(1u, profiles().size());
        });
        // The second case begins with a plain install as well, so the directories of the first are
        // cleared to keep its record and profile out of the way.
        remove_tree(work());
        remove_tree(at("home"));
    }
}

// A forced transactional run from a block file drops the references of
// the installation first (its profile too); when its prepare fails and the
// rollback cleans it up, the installation's record comes back naming a
// profile that is there, never the one the run removed.
TEST_F(Execute, FailedForcedBlockRunPutsBackARecordWithItsProfile) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, {0, 0}));
        const std::string old_bytes = read_file(text(on_disk(catalog_path())->get_profile_name()));
        bound_package b(catalog, {0, 0});
        // "1:2=9" fails t1 in phase 2, the prepare phase, which this run walks because its mode is
        // transactional. The failure is answered by a rollback, hence e_walk_rolled_back where a
        // plain install would give e_walk_do_phase.
        b.commands[1]->script = ustring("1:2=9");
        EXPECT_EQ(result::failure,
                  b.p->execute(action::install, mode::force | mode::block_file | mode::transactional, 0));
        EXPECT_EQ(e_walk_rolled_back, b.p->get_error_type());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(action::install, e->get_last_action());
        ASSERT_TRUE(present(text(e->get_profile_name())));
        EXPECT_EQ(1u, profiles().size());
        // A profile of the package, finished.
        cm_package *loaded = nullptr;
        zq_pathname profile = e->get_profile_name();
        cm_package reader;
        ASSERT_EQ(1, reader.load_list(profile, loaded));
        std::unique_ptr<cm_package> owned(loaded);
        EXPECT_EQ(cm_package::from_start, loaded->get_execute_action());
        delete loaded->get_input_channel();
        loaded->set_input_channel(nullptr);
        dynamic_variable_list::set_package(nullptr);
        EXPECT_FALSE(old_bytes.empty());
    });
}

// An undoable removal of an installed package whose walk fails is undone,
// and the reference removal that follows takes the profile: the record of
// the installation comes back naming a profile that is there.
TEST_F(Execute, FailedUndoableRemovalPutsBackARecordWithItsProfile) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, {0, 0}));
        bound_package b(catalog, {0, 0});
        for (test_command *c : b.commands) c->undoable = 1;
        // Action 2 is the removal, so t1 fails in the main walk of the removal and has no scripted
        // failure when the walk is undone in the other direction. With the commands marked
        // undoable, the run can put the installation back and the record ends without an E.
        b.commands[1]->script = ustring("2:1=9");
        EXPECT_EQ(result::failure, b.p->execute(action::remove, mode::undoable, 0));
        EXPECT_EQ(e_walk_do_phase, b.p->get_error_type());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(action::install, e->get_last_action());
        EXPECT_TRUE(present(text(e->get_profile_name())));
        // Each profile in the directory has to be the one the record names. Together with the
        // check that this file exists, it means that exactly one is left.
        for (const std::string &n : profiles())
            EXPECT_EQ(work() + "/" + n, text(e->get_profile_name()));
    });
}

// The host's progress hook follows the package's own actions through the
// walk, not through the checks or the cleanup.
TEST_F(Execute, WalkProgressCountsTheActions) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {0, 0, 0});
        std::vector<std::pair<long, long>> seen;
        // The callback captures nothing and gets the vector through its context pointer. Three
        // commands should give the pairs 1 of 3, 2 of 3 and 3 of 3; a report from the checks or
        // from the cleanup would add a pair and break the comparison.
        b.p->set_walk_progress(
            [](void *c, long done, long total) {
                static_cast<std::vector<std::pair<long, long>> *>(c)->push_back({done, total});
            },
            &seen);
        EXPECT_EQ(result::success, b.p->execute(action::install, mode::none, 0));
        EXPECT_EQ((std::vector<std::pair<long, long>>{{1, 3}, {2, 3}, {3, 3}}), seen);
    });
}

TEST_F(Execute, TransactionalInstallEndsPrepared) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {0, 0});
        EXPECT_EQ(result::success, b.p->execute(action::install, mode::transactional, 0));
        EXPECT_EQ(1, b.p->get_is_transactional());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_prepared, e->get_cm_status());
        EXPECT_EQ(o_prepare, e->get_operation_requested());
        // No operation is in progress although the commit is still to come: the prepare itself is
        // finished. The pending state is told by s_prepared and the requested operation, which a
        // later commit starts from.
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        EXPECT_EQ(mode::transactional, e->get_mode());
        bool prepared = false;
        for (const std::string &c : test_command::calls())
            if (c.find("do_execute 1 2") != std::string::npos) prepared = true;
        EXPECT_TRUE(prepared);
    });
}

// A repair run writes the old profile with its own actions merged in; with
// the old profile gone it fails after the walk and leaves the record alone.
TEST_F(Execute, RepairMergesIntoTheOldProfile) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, {0, 0}));
        {
            // Built without results because the names are chosen by hand here: t1 exists in the
            // old profile and t9 does not. The timeout of 42 marks the new t1, so that the merged
            // profile shows which of the two was kept.
            bound_package b(catalog, {});
            test_command *again = new test_command("t1", 0);
            again->timeout = 42;
            b.p->add(again, nullptr);
            b.p->add(new test_command("t9", 0), nullptr);
            EXPECT_EQ(result::success, b.p->execute(action::install, mode::repair, 0));
        }
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        cm_package *loaded = nullptr;
        zq_pathname profile = e->get_profile_name();
        {
            cm_package reader;
            ASSERT_EQ(1, reader.load_list(profile, loaded));
        }
        std::unique_ptr<cm_package> merged(loaded);
        delete merged->get_input_channel();
        merged->set_input_channel(nullptr);
        std::vector<std::string> names;
        int timeout = -1;
        for (list_iterator it(merged->get_list_ptr(), 0); it; it++) {
            test_command *c = dynamic_cast<test_command *>(static_cast<codable *>(*it));
            ASSERT_NE(nullptr, c);
            names.push_back(text(c->get_name()));
            if (text(c->get_name()) == "t1") timeout = c->timeout;
        }
        // The new t1 takes the place of the old one, t0 stays although the repair did not mention
        // it, and t9 is added at the end. The timeout of 42 proves that the replaced command is
        // the repair's and not the old one under the same name.
        EXPECT_EQ((std::vector<std::string>{"t0", "t1", "t9"}), names);
        EXPECT_EQ(42, timeout);
        dynamic_variable_list::set_package(nullptr);

        // An old profile that cannot be read: 10 after the walk, and the
        // record it named stays, in error. One that is gone has nothing to
        // keep: the profile is the package's own, and the repair settles.
        for (const bool damaged : {true, false}) {
            SCOPED_TRACE(damaged ? "damaged" : "gone");
            // Read in each round, because the file to damage or remove is the one the record names
            // at that moment. The rounds build on each other: the second starts from the record
            // that the first left in error, and has to bring it back to "IC---".
            const zq_pathname named = on_disk(catalog_path())->get_profile_name();
            if (damaged)
                write_file(text(named), "not a profile");
            else
                ASSERT_TRUE(remove_tree(text(named)) || !present(text(named)));
            bound_package b(catalog, {0});
            const int r = b.p->execute(action::install, mode::repair, 0);
            // The command has run in both rounds, so the damaged profile is noticed after the walk
            // and not before it.
            EXPECT_EQ(1, b.commands[0]->get_executed());
            std::unique_ptr<cm_catalog_entry> after = on_disk(catalog_path());
            ASSERT_TRUE(after);
            if (damaged) {
                EXPECT_EQ(result::fatal_failure, r);
                EXPECT_EQ(result::fatal_failure, (int)b.p->get_result());
                EXPECT_EQ(e_catalog_update, b.p->get_error_type());
                EXPECT_EQ("IC--E", letters(*after));
                EXPECT_TRUE(after->get_profile_name() == named);
                EXPECT_EQ("not a profile", read_file(text(named)));
            } else {
                EXPECT_EQ(result::success, r);
                EXPECT_EQ("IC---", letters(*after));
                EXPECT_TRUE(present(text(after->get_profile_name())));
            }
        }
    });
}

TEST_F(Execute, ResumedWithoutEntry) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {0});
        // Asks for a resumed run by hand, with no record in the catalogue to resume. The run is
        // refused before its command executes and does not create a record either.
        b.p->set_execute_action(cm_package::from_walk);
        EXPECT_EQ(result::failure, b.p->execute(action::install, mode::none, 0));
        EXPECT_EQ(e_no_catalog_entry, b.p->get_error_type());
        EXPECT_EQ(0, b.commands[0]->get_executed());
        EXPECT_FALSE(on_disk(catalog_path()));
    });
}

TEST_F(Execute, DeviceMarkerResetsTheEntry) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        // With the package installed, a plain install is refused with e_invalid_state. That makes
        // the refusal the sign that no marker was found, and a success the sign that the marker
        // reset the entry. The marker is an empty file, so it is its presence that matters.
        ASSERT_EQ(result::success, install(catalog, {0}));
        ::mkdir((work() + "/devices").c_str(), 0700);
        write_file(work() + "/devices/dist-7", "");
        // A distribution id that is no plain name finds no marker.
        for (const char *id : {"../work/devices/dist-7", "devices/dist-7", ".", ".."}) {
            bound_package b(catalog, {0});
            b.p->set_dist_id(ustring(id));
            EXPECT_EQ(result::failure, b.p->execute(action::install, mode::none, 0)) << id;
            EXPECT_EQ(e_invalid_state, b.p->get_error_type()) << id;
        }
        bound_package b(catalog, {0});
        b.p->set_dist_id(ustring("dist-7"));
        EXPECT_EQ(result::success, b.p->execute(action::install, mode::none, 0));
        EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
    });
}

// ---- preparation and the phase runner, on an entry in memory ---------------------

class Prepare : public temp_dir_test {
protected:
    const char *tag() const override { return "prepare"; }
};

// One row holds the connected flag, the mode and the package's two attributes, then the expected
// outcome. In both attributes 1 refuses the ability, 4 demands it and 2 fits either mode in these
// rows. mode_after is the mode once the checks are done, as they may rewrite the caller's
// variable.
struct attribute_case {
    int connected, mode, undoable, committable;
    int result, error_type, mode_after;
    const char *argument;  // of message 209, or null
};

TEST_F(Prepare, AttributesAgainstTheMode) {
    // Several rows differ in the connected flag alone. An undoable run of a package with attribute
    // 1 fails when it is 0 and passes when it is 1. A preference is settled by the attribute:
    // preferably_undoable becomes none with attribute 1 and undoable with 4.
    const attribute_case cases[] = {
        {0, mode::undoable, 1, 2, result::failure, e_not_undoable, mode::undoable, "not undoable"},
        {1, mode::undoable, 1, 2, result::success, e_none, mode::undoable, nullptr},
        {0, mode::none, 4, 2, result::failure, e_mandatorily_undoable, mode::none, "undoable"},
        {0, mode::transactional, 2, 1, result::failure, e_not_committable, mode::transactional, "not committable"},
        {0, mode::preferably_not_transactional | mode::preferably_undoable, 2, 4, result::failure,
         e_mandatorily_committable, mode::preferably_not_transactional | mode::preferably_undoable, "committable"},
        {1, mode::preferably_not_transactional | mode::preferably_undoable, 2, 4, result::success, e_none,
         mode::transactional | mode::preferably_undoable, nullptr},
        {1, mode::preferably_undoable, 1, 2, result::success, e_none, mode::none, nullptr},
        {1, mode::preferably_undoable, 4, 2, result::success, e_none, mode::undoable, nullptr},
    };
    for (const attribute_case &c : cases) {
        SCOPED_TRACE(c.mode);
        Persistent_Hashtable catalog(path_of(at("catalog")), 0);
        bound_package b(catalog, {0});
        b.p->set_connected(c.connected);
        b.p->set_undoable(c.undoable);
        b.p->set_committable(c.committable);
        int m = c.mode;
        b.p->initialize_execute(action::install, m);
        // initialize_execute has to come first, as it prepares the package for the checks. The
        // mode goes in as the variable m, so that a mode rewritten by the preparation can be
        // compared below.
        b.p->check_execute(action::install, m);
        EXPECT_EQ(c.result, (int)b.p->get_result());
        EXPECT_EQ(c.error_type, b.p->get_error_type());
        EXPECT_EQ(c.mode_after, m);
        char *msg = b.messages.get_msgstr();
        if (c.argument != nullptr) {
            // get_msgstr gives null when no message was added, which is what the rows without an
            // argument expect. The ASSERT keeps strstr from being handed a null pointer.
            ASSERT_NE(nullptr, msg);
            EXPECT_NE(nullptr, std::strstr(msg, (std::string("('") + c.argument + "')").c_str())) << msg;
        } else {
            EXPECT_EQ(nullptr, msg);
        }
    }
}

TEST_F(Prepare, TreeChecksFixTheOperation) {
    struct tree_case {
        int mode, can_result, backup_result;
        const char *script;
        int result, error_type, operation, mode_after;
    };
    // The backup check counts where the mode demands an undo ability: undoable with a failing
    // backup ends in e_cannot_backup, while preferably_undoable drops to mode none and goes on as
    // o_execute. With undo_ability_transactional the failing backup result does not stop the run.
    // A failed check leaves the progress at o_execute whatever operation was asked for.
    const tree_case cases[] = {
        {mode::none, result::success, result::success, "", result::success, e_none, o_execute, mode::none},
        {mode::transactional, result::success, result::success, "", result::success, e_none, o_prepare,
         mode::transactional},
        {mode::undoable, result::success, result::success, "", result::success, e_none, o_execute_undoable,
         mode::undoable},
        {mode::transactional | mode::undoable, result::success, result::success, "", result::success, e_none,
         o_prepare_undoable, mode::transactional | mode::undoable},
        {mode::transactional | mode::undo_ability_transactional, result::success, result::failure, "", result::success,
         e_none, o_prepare_backup_prepared, mode::transactional | mode::undo_ability_transactional},
        {mode::undoable, result::success, result::temporary_failure, "", result::failure, e_cannot_backup, o_execute,
         mode::undoable},
        {mode::undoable, result::success, result::failure, "", result::failure, e_cannot_backup, o_execute,
         mode::undoable},
        {mode::preferably_undoable, result::success, result::temporary_failure, "", result::success, e_none, o_execute,
         mode::none},
        {mode::none, result::failure, result::success, "", result::failure, e_do_check, o_execute, mode::none},
        {mode::transactional, result::failure, result::success, "", result::failure, e_prepare_check, o_execute,
         mode::transactional},
    };
    for (const tree_case &c : cases) {
        SCOPED_TRACE(c.mode);
        Persistent_Hashtable catalog(path_of(at("catalog")), 0);
        bound_package b(catalog, {0});
        b.commands[0]->can_result = c.can_result;
        b.commands[0]->backup_result = c.backup_result;
        int m = c.mode;
        b.p->initialize_execute(action::install, m);
        b.p->check_execute(action::install, m);
        EXPECT_EQ(c.result, (int)b.p->get_result());
        EXPECT_EQ(c.error_type, b.p->get_error_type());
        EXPECT_EQ(c.operation, b.entry().get_operation_progress());
        // The requested operation is compared for successful rows alone, since the table states no
        // expectation for it after a failed check.
        if (c.result == result::success) {
            EXPECT_EQ(c.operation, b.entry().get_operation_requested());
        }
        EXPECT_EQ(c.mode_after, m);
    }
}

TEST_F(Prepare, ReverseOfACommittedInstallKeepsACopy) {
    Persistent_Hashtable catalog(path_of(at("catalog")), 0);
    // The installed state is written straight into the catalogue rather than produced by a run, so
    // the test depends on initialize_execute and not on the phase runner. Both states are
    // committed and no operation is in progress, as a finished install leaves them.
    cm_catalog_entry installed;
    installed.set_cm_status(s_committed);
    installed.set_current_cm_status(s_committed);
    installed.set_last_action(action::install);
    installed.set_operation_progress(o_undefined);
    ASSERT_EQ(1, catalog.update(cm_catalog_key(ustring("pkg"), ustring("1.0")), installed));
    bound_package b(catalog, {0});
    b.p->set_catalog_key_name(ustring("pkg"));
    b.p->set_catalog_key_version(ustring("1.0"));
    b.p->initialize_execute(action::remove, mode::none);
    EXPECT_EQ(result::success, (int)b.p->get_result());
    EXPECT_EQ(1, b.entry().get_inverse_action());
    EXPECT_EQ(action::remove, b.entry().get_last_action());
    EXPECT_EQ(o_undefined, b.entry().get_operation_progress());
    // The former state and current state joined into one value. Both were committed here, so the
    // result equals s_committed; it is what remains of the old state once the entry describes the
    // removal.
    EXPECT_EQ(s_committed | s_committed, b.entry().get_last_cm_status());
}

// operation, walk and cleanup go in; the second line is what the package and its entry must show
// afterwards. The state and the current state are separate columns because a failed walk changes
// them differently.
struct runner_case {
    int operation, walk, cleanup;
    int result, error_type, cm_status, current, progress, current_result;
};

TEST_F(Prepare, PhaseRunnerOutcomes) {
    const int E = 0x10000;
    // In the rows that succeed the runner leaves the new state in the current column and 0 in
    // cm_status, as storing it is a later step of execute. A failed cleanup after a good walk
    // gives a warning and still reaches the committed state. The reboot and retry rows that are to
    // be resumed keep 0 as current state.
    const runner_case cases[] = {
        {o_execute, result::success, result::success, result::success, e_none, 0, s_committed, o_execute,
         result::success},
        {o_execute, result::success, result::failure, result::warning, e_none, 0, s_committed, o_execute,
         result::success},
        {o_execute, result::warning, result::success, result::warning, e_none, 0, s_committed, o_execute,
         result::success},
        {o_prepare, result::success, result::success, result::success, e_none, 0, s_prepared, o_prepare,
         result::success},
        {o_execute_undoable, result::success, result::success, result::success, e_none, 0, s_committed_undoable,
         o_execute_undoable, result::success},
        {o_prepare_backup_prepared, result::success, result::success, result::success, e_none, 0,
         s_prepared_backup_prepared, o_prepare_backup_prepared, result::success},
        {o_execute, result::success_reboot_now, result::success, result::success_reboot_now, e_none, 0, 0, o_execute,
         result::success_reboot_now},
        {o_execute, result::success_reboot_after_reexecute, result::success, result::success_reboot_after_reexecute,
         e_none, 0, 0, o_execute, result::success_reboot_after_reexecute},
        {o_execute, result::success_in_a_reboot, result::success, result::success_in_a_reboot, e_none, 0, s_committed,
         o_execute, result::success_in_a_reboot},
        {o_execute, result::success_retry, result::success, result::success_retry, e_none, 0, 0, o_execute,
         result::success_retry},
        {o_execute, result::temporary_failure, result::success, result::failure, e_walk_do_phase, s_committed, E,
         o_undefined, result::success},
        // The package stops on a failure: the walk gives 9 for 8. The
        // rollback takes the prepared entry back to initial; the undo is not
        // there, so the undoable entry goes in error.
        {o_prepare, result::temporary_failure, result::success, result::failure, e_walk_rolled_back, s_initial,
         s_initial, o_rollback, result::success},
        {o_execute_undoable, result::failure, result::success, result::failure, e_walk_do_phase, s_committed_undoable,
         E, o_undefined, result::success},
        {o_execute, result::fatal_failure, result::success, result::fatal_failure, e_none, s_committed, E, o_undefined,
         result::success},
        {o_undefined, result::success, result::success, result::fatal_failure, e_internal, 0, 0, o_undefined,
         result::success},
    };
    for (const runner_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + " walk " + std::to_string(c.walk));
        Persistent_Hashtable catalog(path_of(at("catalog")), 0);
        bound_package b(catalog, {0});
        // The walk result is given for phases 1 and 2 and the cleanup result for the other phases
        // of action 1. A walk of 0 with a cleanup of 9 reads "1:1=0;1:2=0;1:*=9". A rollback runs
        // as action 2 and matches none of these, so the scripted failure does not hit it too.
        b.commands[0]->script = ustring(("1:1=" + std::to_string(c.walk) + ";1:2=" + std::to_string(c.walk) +
                                         ";1:*=" + std::to_string(c.cleanup))
                                            .c_str());
        // execute_package is called directly, without the preparation that would provide an entry,
        // so the test supplies one and sets the operation to run. The last row leaves that
        // operation undefined and must end in e_internal.
        b.p->set_catalog_entry(new cm_catalog_entry());
        b.entry().set_operation_progress(c.operation);
        b.p->execute_package(action::install, mode::none, 0);
        EXPECT_EQ(c.result, (int)b.p->get_result());
        EXPECT_EQ(c.error_type, b.p->get_error_type());
        EXPECT_EQ(c.cm_status, b.entry().get_cm_status());
        EXPECT_EQ(c.current, b.entry().get_current_cm_status());
        EXPECT_EQ(c.progress, b.entry().get_operation_progress());
        EXPECT_EQ(c.current_result, b.entry().get_current_result());
        EXPECT_EQ(1, b.p->get_external_call());
        // With this result the work is completed during the reboot, so the package must not count
        // as executed yet even though its state is committed.
        if (c.walk == result::success_in_a_reboot) {
            EXPECT_EQ(0, b.p->get_executed());
        }
    }
}

}  // namespace

namespace {

// ---- crash safety ------------------------------------------------------------------

// Install and remove, over and over, in a child killed at random instants:
// after each kill the catalogue opens, and it either has no record of the
// package or a record that names a profile on the disk, settled or in
// error; a forced run then completes from whatever was left.
TEST_F(Execute, KilledAtRandomInstants) {
    in_child([&] {
        restart_hooks hooks;
        // A fixed seed gives the same series of delays in each run of the test. Where a kill lands
        // still depends on scheduling. The shift drops the low bits, which repeat quickly in a
        // generator of this kind.
        unsigned seed = 12345;
        auto next = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFFFF;
        };
        // ULVEX_KILL_TRIALS asks for a longer run than the suite's.
        const char *asked = std::getenv("ULVEX_KILL_TRIALS");
        // The variable can lengthen the run but not shorten it: "500" gives 500 trials, while "50"
        // or a text that is no number gives 200.
        const int trials = asked != nullptr && std::atoi(asked) > 200 ? std::atoi(asked) : 200;
        int killed = 0;
        for (int t = 0; t < trials; ++t) {
            const unsigned delay = next() % 4000;
            // Empties the output buffers before the fork, so the child does not start with a copy
            // of text that the parent will print as well.
            std::fflush(nullptr);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The child has no way out of this loop but the kill, so it does not return into
                // the test library. It opens the catalogue anew in each round and works from
                // whatever the previous round, or the child killed before it, left in the file.
                for (;;) {
                    Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                    bound_package b(catalog, {0, 0, 0});
                    std::unique_ptr<cm_catalog_entry> e = stored(catalog);
                    // A settled installation is removed; anything else is installed, by force when
                    // a record exists, because a record left in error or half done could refuse a
                    // plain run. So no record gives a plain install, a committed one a removal,
                    // and a current state of 0x10000 a forced install.
                    int action = e && e->get_cm_status() == s_committed && e->get_current_cm_status() == s_committed
                                     ? action::remove
                                     : action::install;
                    int m = e && action == action::install ? mode::force : mode::none;
                    b.p->execute(action, m, 0);
                }
            }
            ::usleep(delay);
            ::kill(pid, SIGKILL);
            int status = 0;
            // The child has to be gone before the files are examined, or they could change during
            // the checks.
            ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
            if (WIFSIGNALED(status)) ++killed;

            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            if (e) {
                // The record before a walk names no profile yet.
                if (!e->get_profile_name().empty()) {
                    EXPECT_TRUE(present(text(e->get_profile_name()))) << "trial " << t;
                }
                // An empty file would mean that a profile was visible under its name before its
                // content was written, so every profile in the directory is read, not just the one
                // the record names.
                for (const std::string &n : entry_names(work(), "PP"))
                    EXPECT_FALSE(read_file(work() + "/" + n).empty()) << "trial " << t << ": empty profile " << n;
                const int cur = e->get_current_cm_status();
                EXPECT_TRUE(cur == s_committed || cur == 0x10000 || cur == s_initial) << "trial " << t << " " << cur;
            }
        }
        // Guards the test itself: if the children mostly ended in some other way than by the
        // signal, the checks above would say little about kills.
        EXPECT_GT(killed, trials / 2);
        // Whatever the last kill left, a forced install completes it.
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {0, 0, 0});
        EXPECT_EQ(result::success, b.p->execute(action::install, mode::force, 0));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
    });
}

}  // namespace

namespace {

// Counts the recorded calls that contain the text, since the list was last cleared. A shorter text
// counts more: "do_execute 1 3" is one phase of an install, "do_execute" any action and phase.
int walked_in(const char *call) {
    int n = 0;
    for (const std::string &c : test_command::calls())
        if (c.find(call) != std::string::npos) ++n;
    return n;
}

// Transactional prepare, then the host's commit: the commit walk, the
// committed state stored; a second commit is refused before any walk.
TEST_F(Execute, HostCommitOfAPreparedInstall) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        bound_package b(catalog, {0, 0});
        ASSERT_EQ(result::success, b.p->execute(action::install, mode::transactional, 0));
        ASSERT_EQ("IP---", letters(*on_disk(catalog_path())));
        // Drops the calls of the prepare run, so the counts below belong to the commit. With two
        // commands it makes two calls in phase 3, the commit walk, and two in phase 9, its
        // cleanup.
        test_command::calls().clear();
        EXPECT_EQ(result::success, b.p->commit(mode::transactional, 0));
        EXPECT_EQ(result::success, (int)b.p->get_result());
        EXPECT_EQ(2, walked_in("do_execute 1 3"));
        EXPECT_EQ(2, walked_in("do_execute 1 9"));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        EXPECT_EQ(o_commit, e->get_operation_requested());

        bound_package again(catalog, {0});
        test_command::calls().clear();
        // Refused by the status validation, as it would be for the host.
        EXPECT_EQ(result::failure, again.p->commit(mode::transactional, 0));
        EXPECT_EQ(0, walked_in("do_execute"));
        EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
    });
}

// Commit outcomes: a failing cleanup makes 7; a walk that asks for an
// immediate reboot records it, and the next commit removes the restart
// condition, checks nothing and walks in phase 5; a failing walk leaves the
// entry in error.
TEST_F(Execute, HostCommitOutcomes) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        {
            bound_package b(catalog, {0});
            // "1:9=9" fails the command in the cleanup phase of the commit alone. The commit walk
            // has succeeded by then, so the package ends committed and the failure shows as a
            // warning.
            b.commands[0]->script = ustring("1:9=9");
            ASSERT_EQ(result::success, b.p->execute(action::install, mode::transactional, 0));
            EXPECT_EQ(result::warning, b.p->commit(mode::transactional, 0));
            EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
            b.commands[0]->script = ustring("");
            EXPECT_EQ(result::success, b.p->execute(action::remove, mode::none, 0));
            EXPECT_FALSE(on_disk(catalog_path()));
        }
        {
            bound_package b(catalog, {0});
            b.commands[0]->script = ustring("1:3=1");
            ASSERT_EQ(result::success, b.p->execute(action::install, mode::transactional, 0));
            EXPECT_EQ(result::success_reboot_now, b.p->commit(mode::transactional, 0));
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ(result::success_reboot_now, e->get_current_result());
            EXPECT_EQ(o_commit, e->get_operation_progress());
            // Sets the count by hand to one armed condition, so that the 0 below shows that the
            // second commit removed it, whatever the first commit did with the hook.
            armed_conditions = 1;
            test_command::calls().clear();
            // The record still has o_commit in progress, which tells this commit that it continues
            // an earlier one. It walks in phase 5 and not 3, so the scripted reboot of "1:3=1"
            // does not match again and the commit can finish.
            EXPECT_EQ(result::success, b.p->commit(mode::transactional, 0));
            EXPECT_EQ(0, armed_conditions);
            EXPECT_EQ(1, walked_in("do_execute 1 5"));
            EXPECT_EQ(0, walked_in("can_execute"));
            EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
            // Takes the record away again, so that the next block can prepare the same package
            // name and version from the start.
            EXPECT_EQ(result::success, b.p->execute(action::remove, mode::none, 0));
        }
        {
            bound_package b(catalog, {0});
            // Fails the commit walk itself, in contrast to the first block where the cleanup
            // failed. The commit now reports a failure, and the record stays in the catalogue with
            // 0x10000 as its current state and no operation in progress.
            b.commands[0]->script = ustring("1:3=9");
            ASSERT_EQ(result::success, b.p->execute(action::install, mode::transactional, 0));
            EXPECT_EQ(result::failure, b.p->commit(mode::transactional, 0));
            EXPECT_EQ(e_commit_walk, b.p->get_error_type());
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ(0x10000, e->get_current_cm_status());
            EXPECT_EQ(o_undefined, e->get_operation_progress());
            EXPECT_EQ(result::failure, e->get_operation_result());
        }
    });
}

// A host rollback of a prepared install walks the tree back in the prepare
// phase and removes the entry; an internal one from execute's auto-commit
// path is not needed: the auto-commit now commits.
TEST_F(Execute, HostRollbackAndAutoCommit) {
    in_child([&] {
        restart_hooks hooks;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        {
            bound_package b(catalog, {0, 0});
            ASSERT_EQ(result::success, b.p->execute(action::install, mode::transactional, 0));
            test_command::calls().clear();
            // The rollback works on the entry that the prepare left and walks the commands as
            // action 2: two calls in phase 2 undo the prepare and two in phase 8 clean up. With
            // the record and profile gone, the next block starts like a first install.
            EXPECT_EQ(result::success, b.p->rollback(mode::none, 0));
            EXPECT_EQ(2, walked_in("do_execute 2 2"));
            EXPECT_EQ(2, walked_in("do_execute 2 8"));
            EXPECT_FALSE(on_disk(catalog_path()));
            EXPECT_TRUE(profiles().empty());
        }
        {
            bound_package b(catalog, {0});
            test_command::calls().clear();
            // One call to execute covers both halves: phase 2 prepares and phase 3 commits, and
            // the record on disk goes straight to "IC---" without a commit call from the host.
            EXPECT_EQ(result::success, b.p->execute(action::install, mode::transactional | mode::auto_commit, 0));
            EXPECT_EQ(1, walked_in("do_execute 1 2"));
            EXPECT_EQ(1, walked_in("do_execute 1 3"));
            EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
        }
    });
}

}  // namespace
