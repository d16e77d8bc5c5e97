// Saving the package's progress before a child that may reboot: a fresh
// profile, the catalogue entry that names it, the old profile removed and
// the restart condition armed around the child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/command_hooks.h"
#include "actions/object_data_sync.h"
#include "actions/operation_vocabulary.h"
#include "codable/Hashtable.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "support/test_support.h"
#include "test_command.h"

using namespace ulvex_test;

namespace {

// Runs packages with one bootable child while the profile and restart hooks are replaced by
// recorders, then looks at the disk, the catalogue and the recorded events. The hooks are given no
// context beyond their package, so they share dir and events with the tests: dir has to be set
// before the package runs, and events is cleared just before. Each test keeps the hooks that
// set_command_hooks hands back and restores them at its end, so later tests don't inherit the
// recorders.
std::string dir;
std::vector<std::string> events;

// Stands in for the profile writer: hands the new name back through n, records it with the execute
// action the package has at that moment, and creates the file so that its presence can be checked.
// Returning 1 reports success.
int profile_hook(cm_package *p, zq_pathname &n) {
    n = zq_pathname((dir + "/PP000002").c_str());
    events.push_back("profile " + std::string(n.mbcs_str()) + " " + std::to_string((int)p->get_execute_action()));
    write_file(n.mbcs_str(), "profile");
    return 1;
}
int arm_hook(cm_package *) {
    events.push_back("arm");
    return 1;
}
int disarm_hook(cm_package *) {
    events.push_back("disarm");
    return 1;
}
// Reports failure through 0 and records nothing.
int disarm_fails(cm_package *) { return 0; }

TEST(Progress, SavedBeforeABootableChildAndRestartArmedAroundIt) {
    dir = make_temp_dir("progress");
    ASSERT_FALSE(dir.empty());
    // The braces clear the whole structure, so hooks that are not assigned below stay empty.
    command_hooks h = {};
    h.write_new_profile = profile_hook;
    h.prepare_restart_condition = arm_hook;
    h.remove_restart_condition = disarm_hook;
    command_hooks saved = set_command_hooks(h);
    {
        // Lives in an inner block so that the catalogue and the package are gone before the hooks
        // are restored and the directory is removed.
        Persistent_Hashtable catalog(zq_pathname((dir + "/catalog").c_str()), 0);
        // The old profile has to exist on disk, or its absence at the end would prove nothing.
        std::string old_profile = write_file(dir + "/PP000001", "old");
        cm_package pkg;
        pkg.set_catalog_key_name(ustring("pkg"));
        pkg.set_catalog_key_version(ustring("1"));
        pkg.set_catalog(&catalog);
        cm_catalog_entry *entry = new cm_catalog_entry();
        entry->set_profile_name(zq_pathname((dir + "/PP000001").c_str()));
        pkg.set_catalog_entry(entry);
        test_command *b = new test_command("b", 0);
        b->bootable = 1;
        pkg.add(b, nullptr);
        events.clear();
        test_command::calls().clear();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::success, (int)pkg.get_result());
        ASSERT_EQ(3u, events.size());
        // The trailing 0 is the execute action profile_hook saw. Checking by position also fixes
        // the order: the profile is written before the restart condition is armed, and disarming
        // comes last.
        EXPECT_EQ("profile " + dir + "/PP000002 0", events[0]);
        EXPECT_EQ("arm", events[1]);
        EXPECT_EQ("disarm", events[2]);
        EXPECT_FALSE(present(dir + "/PP000001"));
        EXPECT_TRUE(present(dir + "/PP000002"));
        cm_catalog_key key(ustring("pkg"), ustring("1"));
        // The qualified call goes to the base class's get, and the cast selects the overload that
        // takes a codable. An entry of another type would give null and stop at the assertion.
        const cm_catalog_entry *stored =
            dynamic_cast<const cm_catalog_entry *>(catalog.Hashtable::get(static_cast<const codable &>(key)));
        ASSERT_NE(nullptr, stored);
        // The catalogue entry holds 1, the reboot result, although the package itself ended with
        // 0.
        EXPECT_EQ(result::success_reboot_now, stored->get_current_result());
        EXPECT_EQ(dir + "/PP000002", std::string(stored->get_profile_name().mbcs_str()));
        EXPECT_EQ(1, b->get_executed());

        // The restart condition cannot be removed: the walk stops with 9.
        h.remove_restart_condition = disarm_fails;
        // The return value is dropped because saved already holds the hooks from before the test.
        set_command_hooks(h);
        // Clears what the first run left behind, so the same package can be executed again.
        pkg.reset_command_status();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::failure, (int)pkg.get_result());

        // No catalogue bound: the entry cannot be written.
        cm_package alone;
        test_command *c = new test_command("c", 0);
        c->bootable = 1;
        alone.add(c, nullptr);
        alone.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::failure, (int)alone.get_result());
        // The failing disarm hook is still installed, so a failure result alone would not separate
        // this case from the last one. The zero count does: the walk stopped before the child ran.
        EXPECT_EQ(0, c->get_executed());
    }
    set_command_hooks(saved);
    remove_tree(dir);
}

}  // namespace

namespace {

int barrier_fails() { return 0; }

TEST(Progress, NotSavedWhileTheObjectsDataIsNotDurable) {
    dir = make_temp_dir("progress");
    ASSERT_FALSE(dir.empty());
    command_hooks h = {};
    h.write_new_profile = profile_hook;
    h.prepare_restart_condition = arm_hook;
    h.remove_restart_condition = disarm_hook;
    command_hooks saved = set_command_hooks(h);
    // The registration holds for every run until it is withdrawn, so it must be undone below or
    // later tests would fail on it.
    ASSERT_EQ(1, register_object_data_barrier(barrier_fails));
    {
        cm_package pkg;
        test_command *b = new test_command("b", 0);
        b->bootable = 1;
        pkg.add(b, nullptr);
        events.clear();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::failure, (int)pkg.get_result());
        // The profile that would mark the work done was never written.
        EXPECT_TRUE(events.empty());
        // The barrier is consulted before the profile hook, so neither an event nor a file may
        // appear.
        EXPECT_FALSE(present(dir + "/PP000002"));
        EXPECT_EQ(0, b->get_executed());
    }
    unregister_object_data_barrier(barrier_fails);
    set_command_hooks(saved);
    remove_tree(dir);
}

}  // namespace
