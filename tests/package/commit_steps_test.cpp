// commit's three steps called one at a time, as an internal call on the
// entry in memory: what each leaves in the package's result, error type,
// commit phase and entry.
#include "package/cm_package.h"

#include <gtest/gtest.h>

#include <string>

#include "actions/operation_vocabulary.h"
#include "store/cm_catalog_entry.h"
#include "text/ustring.h"

namespace {

// A package called by another operation of its own, its entry in `state`
// in memory.
struct internal_package {
    cm_package p;
    cm_catalog_entry *e = new cm_catalog_entry();
    explicit internal_package(int state, int current_result = 0) {
        p.set_name(ustring("pkg"));
        p.set_version(ustring("1.0"));
        p.set_external_call(0);
        e->set_cm_status(state);
        e->set_current_cm_status(state);
        e->set_last_action(action::install);
        e->set_operation_progress(o_commit);
        e->set_current_result(current_result);
        p.set_catalog_entry(e);
    }
};

std::string text(const ustring &u) { return u.mbcs_str(); }

TEST(CommitSteps, CheckCommitByTheEntrysState) {
    struct row {
        int state;
        int phase;
        int result_before;
        int result;
        int error_type;
    };
    const row rows[] = {
        {s_committed, p_commit, result::success, result::failure, e_already_committed},
        {s_committed_undoable, p_commit, result::success, result::failure, e_already_committed},
        {s_initial, p_commit, result::success, result::failure, e_commit_invalid_state},
        {s_committed_restore_prepared, p_commit, result::success, result::success, e_none},
        {s_prepared, p_commit, result::success, result::success, e_none},
        {s_prepared_undoable, p_commit, result::success, result::success, e_none},
        // After a reboot nothing is checked; after a failure nothing is done.
        {s_committed, p_commit_after_reboot, result::success, result::success, e_none},
        {s_committed, p_commit, result::temporary_failure, result::temporary_failure, e_none},
    };
    for (const row &w : rows) {
        SCOPED_TRACE("state " + std::to_string(w.state) + " phase " + std::to_string(w.phase) + " result " +
                     std::to_string(w.result_before));
        internal_package ip(w.state);
        ip.p.set_commit_phase(w.phase);
        ip.p.set_result((cm_command::result)w.result_before);
        int m = mode::auto_reboot;
        ip.p.check_commit(m);
        EXPECT_EQ(w.result, (int)ip.p.get_result());
        EXPECT_EQ(w.error_type, ip.p.get_error_type());
        EXPECT_EQ(mode::auto_reboot, m);  // read, not changed
        EXPECT_EQ(w.result_before == result::success, ip.p.get_is_auto_reboot());
    }
}

TEST(CommitSteps, InitializeCommitChoosesThePhase) {
    {
        internal_package ip(s_prepared);
        ip.p.initialize_commit(mode::none);
        EXPECT_EQ(result::success, (int)ip.p.get_result());
        EXPECT_EQ(p_commit, ip.p.get_commit_phase());
        EXPECT_EQ("commit", text(ip.p.get_operation_phase()));
        EXPECT_EQ(s_prepared, ip.e->get_last_cm_status());
    }
    {
        // Resumed after the reboot its walk asked for: not validated again.
        internal_package ip(s_prepared, result::success_reboot_now);
        ip.e->set_current_cm_status(s_committed);
        ip.p.initialize_commit(mode::none);
        EXPECT_EQ(result::success, (int)ip.p.get_result());
        EXPECT_EQ(p_commit_after_reboot, ip.p.get_commit_phase());
        EXPECT_EQ("commit_after_reboot", text(ip.p.get_operation_phase()));
    }
    {
        // The validation refuses a commit of a committed entry.
        internal_package ip(s_committed);
        ip.p.initialize_commit(mode::none);
        EXPECT_EQ(result::failure, (int)ip.p.get_result());
        EXPECT_EQ(e_none, ip.p.get_error_type());
    }
}

TEST(CommitSteps, CommitPackageWalksOrRefuses) {
    {
        internal_package ip(s_prepared);
        ip.e->set_current_result(result::success_reboot_after);
        ip.p.set_commit_phase(p_commit);
        ip.p.commit_package(mode::none, 0);
        EXPECT_EQ(result::success, (int)ip.p.get_result());
        EXPECT_EQ(0, ip.e->get_current_result());
        EXPECT_EQ(s_prepared, (int)ip.e->get_current_cm_status());
    }
    {
        internal_package ip(s_initial);
        ip.p.set_commit_phase(p_commit);
        ip.p.commit_package(mode::none, 0);
        EXPECT_EQ(result::failure, (int)ip.p.get_result());
        EXPECT_EQ(e_commit_invalid_state, ip.p.get_error_type());
    }
    {
        // After a failed check the walk does not run.
        internal_package ip(s_initial);
        ip.p.set_result(cm_command::failure);
        ip.e->set_current_result(result::success_reboot_after);
        ip.p.commit_package(mode::none, 0);
        EXPECT_EQ(result::failure, (int)ip.p.get_result());
        EXPECT_EQ(e_none, ip.p.get_error_type());
        EXPECT_EQ(result::success_reboot_after, ip.e->get_current_result());
    }
}

}  // namespace
