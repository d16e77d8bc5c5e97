// The face a kind of object sees: what its run offers, and the barrier and
// the release that used to be registered for the whole process.
#include <gtest/gtest.h>

#include "actions/object_data_sync.h"
#include "actions/object_run.h"
#include "config/base_configuration.h"
#include "config/loader_test_support.h"
#include "package/cm_package.h"
#include "store/cm_catalog_entry.h"

namespace {

// The smallest kind: only what the run gives it is looked at.
class probe_object : public cm_object {
public:
    codable *clone() const override { return new probe_object(*this); }
    const char *codable_name() const override { return "probe"; }
    int add(int) override { return 0; }
    int remove(int) override { return 0; }
    int check_add(int) override { return 0; }
    int check_remove(int) override { return 0; }
    int exists(int) override { return 0; }
    int is_identical(int) override { return 0; }
    cm_object *get_undo_object() override { return nullptr; }
};

int calls = 0;
int fails = 0;
int counting_barrier() {
    ++calls;
    return 1;
}
int failing_barrier() {
    ++fails;
    return 0;
}

std::string released;
void recording_release(const char *name, const char *version) { released += std::string(name) + "/" + version + ";"; }

TEST(ObjectRun, OffersThePackagesDataAndProgress) {
    probe_object o;
    EXPECT_FALSE(object_run(o).has_package());
    EXPECT_EQ(nullptr, object_run(o).data());
    EXPECT_EQ(14, object_run(o).progress());
    EXPECT_FALSE(object_run(o).preparing());

    cm_package pkg;
    pkg.set_name(ustring("pk"));
    pkg.set_version(ustring("1.2"));
    cm_catalog_entry entry;
    entry.set_operation_progress(o_prepare_undoable);
    pkg.set_catalog_entry(&entry);
    o.set_package(&pkg);
    const object_run run(o);
    EXPECT_TRUE(run.has_package());
    EXPECT_EQ(std::string("pk"), run.package_name().mbcs_str());
    EXPECT_EQ(std::string("1.2"), run.package_version().mbcs_str());
    EXPECT_EQ((int)o_prepare_undoable, run.progress());
    EXPECT_TRUE(run.preparing());
    entry.set_operation_progress(o_execute);
    EXPECT_FALSE(run.preparing());
    pkg.set_catalog_entry(nullptr);
    EXPECT_EQ(14, run.progress());
}

// In a child of its own: the configuration loaded here would be every later
// test's, whatever home it sets.
TEST(ObjectRun, ASettingIsTheConfigurations) {
    loader_test::run_isolated([](const std::string &) {
        base_configuration c;
        EXPECT_TRUE(object_run::setting("backup_dir") == c.get_var(ustring("backup_dir")));
        EXPECT_TRUE(object_run::setting("no_such_setting_anywhere").empty());
        EXPECT_TRUE(object_run::setting(nullptr).empty());
    });
}

TEST(ObjectRun, TwoRunsDoNotShareTheBarrier) {
    calls = 0;
    // The first run wrote and armed its barrier: its durability point calls
    // it once, however often the run armed it.
    EXPECT_EQ(1, object_run().arm_barrier(counting_barrier));
    EXPECT_EQ(1, object_run().arm_barrier(counting_barrier));
    EXPECT_EQ(1, sync_object_data());
    EXPECT_EQ(1, calls);
    // The second run wrote nothing: its durability point leaves the kind
    // alone.
    EXPECT_EQ(1, sync_object_data());
    EXPECT_EQ(1, calls);
    // A barrier that fails stays armed until it succeeds or is withdrawn.
    fails = 0;
    EXPECT_EQ(1, object_run().arm_barrier(failing_barrier));
    EXPECT_EQ(0, sync_object_data());
    EXPECT_EQ(0, sync_object_data());
    EXPECT_EQ(2, fails);
    object_run::withdraw(failing_barrier, nullptr);
    EXPECT_EQ(1, sync_object_data());
    EXPECT_EQ(2, fails);
}

TEST(ObjectRun, ABarrierRegisteredForEveryRunIsCalledOnce) {
    calls = 0;
    ASSERT_EQ(1, register_object_data_barrier(counting_barrier));
    EXPECT_EQ(1, object_run().arm_barrier(counting_barrier));
    EXPECT_EQ(1, sync_object_data());
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, sync_object_data());
    EXPECT_EQ(2, calls);
    unregister_object_data_barrier(counting_barrier);
    EXPECT_EQ(1, sync_object_data());
    EXPECT_EQ(2, calls);
}

TEST(ObjectRun, TheReleaseOfUndoDataReachesTheKindUntilWithdrawn) {
    released.clear();
    EXPECT_EQ(1, object_run().add_undo_release(recording_release));
    EXPECT_EQ(1, object_run().add_undo_release(recording_release));
    release_undo_data("pk", "1.2");
    release_undo_data(nullptr, nullptr);
    EXPECT_EQ("pk/1.2;/;", released);
    object_run::withdraw(nullptr, recording_release);
    release_undo_data("pk", "1.2");
    EXPECT_EQ("pk/1.2;/;", released);
}

}  // namespace
