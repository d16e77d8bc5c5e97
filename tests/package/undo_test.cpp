// undo's outcomes with an undo package of scripted commands planted beside
// a record of an undoable install: what the host call leaves in the
// catalogue for each result of the undo package, the undo of a remove that
// reversed an install, the internal call; and make_backup's rules.
#include "package/execute_files_support.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/command_hooks.h"
#include "actions/operation_vocabulary.h"
#include "package/dynamic_variable_list.h"
#include "test_command.h"
#include "text/spmessage.h"

namespace {

using namespace execute_files_test;

int restarts_armed = 0;
int arm(cm_package *) { return ++restarts_armed, 1; }
int disarm(cm_package *) { return --restarts_armed, 1; }

// The restart condition as a count while alive.
struct counted_restarts {
    command_hooks before;
    counted_restarts() {
        command_hooks h = get_command_hooks();
        h.prepare_restart_condition = arm;
        h.remove_restart_condition = disarm;
        before = set_command_hooks(h);
        restarts_armed = 0;
    }
    ~counted_restarts() { set_command_hooks(before); }
};

// One scripted command of the undo package.
struct undo_step {
    int do_result;
    int can_result;
};

class Undo : public ExecuteFiles {
protected:
    const char *tag() const override { return "undo"; }

    std::string block() const { return backup() + "/UP000001"; }
    // The record of "pkg" 1.0 as an undoable install leaves it, naming the
    // undo block.
    cm_catalog_entry installed_record() const {
        cm_catalog_entry e;
        e.set_cm_status(s_committed_undoable);
        e.set_current_cm_status(s_committed_undoable);
        e.set_last_action(action::install);
        e.set_operation_requested(o_execute_undoable);
        e.set_operation_progress(o_undefined);
        e.set_backup_available(1);
        e.set_backup_name(path_of(block()));
        return e;
    }
    // The undo package block and the record in the catalogue.
    void plant(Persistent_Hashtable &catalog, const std::vector<undo_step> &steps, const cm_catalog_entry &record) {
        register_test_commands();
        ::mkdir(backup().c_str(), 0700);
        cm_package u;
        u.set_name(ustring(block().c_str()));
        u.set_version(ustring("1.0.0"));
        u.set_backup_package(1);
        int i = 0;
        for (const undo_step &s : steps) {
            test_command *c = new test_command(("u" + std::to_string(i++)).c_str(), s.do_result);
            c->can_result = s.can_result;
            u.add(c, nullptr);
        }
        ASSERT_EQ(result::success, u.save(path_of(block())));
        ASSERT_EQ(1, catalog.update(key, record));
    }
    // "pkg" 1.0 bound to the catalogue and `messages`, as a host binds the
    // package it names.
    static void bind_pkg(cm_package &p, Persistent_Hashtable &catalog, spmessage &messages) {
        p.set_name(ustring("pkg"));
        p.set_version(ustring("1.0"));
        p.set_catalog(&catalog);
        p.set_error_message(&messages);
    }
    int undo(Persistent_Hashtable &catalog, int m, int *error = nullptr) {
        spmessage messages;
        cm_package p;
        bind_pkg(p, catalog, messages);
        int r = p.undo(m, 0);
        if (error != nullptr) *error = p.get_error_type();
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    // Both records out of the catalogue, for the next case.
    void clear(Persistent_Hashtable &catalog) {
        cm_catalog_key undo_key(ustring(block().c_str()), ustring("1.0.0"));
        catalog.remove(&key);
        catalog.remove(&undo_key);
    }
    std::unique_ptr<cm_catalog_entry> record() const { return on_disk(catalog_path(), "pkg", "1.0"); }
    std::unique_ptr<cm_catalog_entry> undo_record() const { return on_disk(catalog_path(), block().c_str(), "1.0.0"); }

    cm_catalog_key key{ustring("pkg"), ustring("1.0")};
};

TEST_F(Undo, HostOutcomesByTheUndoPackagesResult) {
    in_child([&] {
        counted_restarts restarts;
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);

        // Success: the package and its undo package leave the catalogue.
        plant(catalog, {{0, 0}, {0, 0}}, installed_record());
        EXPECT_EQ(result::success, undo(catalog, mode::none));
        EXPECT_FALSE(record());
        EXPECT_FALSE(undo_record());
        EXPECT_FALSE(present(block()));

        // Waiting for a reboot: the result recorded, the state the undo
        // reaches, still in progress.
        plant(catalog, {{3, 0}}, installed_record());
        EXPECT_EQ(result::success_reboot_after, undo(catalog, mode::none));
        std::unique_ptr<cm_catalog_entry> e = record();
        ASSERT_TRUE(e);
        EXPECT_EQ(result::success_reboot_after, e->get_current_result());
        EXPECT_EQ(s_committed_undoable, e->get_cm_status());
        EXPECT_EQ(s_initial, e->get_current_cm_status());
        EXPECT_EQ(o_undo, e->get_operation_progress());
        EXPECT_EQ(1, restarts_armed);
        clear(catalog);

        // The undo package fails before its walk: 9, the record as it was.
        const cm_catalog_entry planted = installed_record();
        plant(catalog, {{0, 9}}, planted);
        int error = 0;
        EXPECT_EQ(result::failure, undo(catalog, mode::none, &error));
        e = record();
        ASSERT_TRUE(e);
        EXPECT_EQ("ICU--", letters(*e));
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        EXPECT_EQ(planted.get_last_cm_status(), e->get_last_cm_status());
        EXPECT_FALSE(undo_record());
        EXPECT_TRUE(present(block()));

        // Its walk fails: the record in error, nothing in progress.
        plant(catalog, {{9, 0}}, planted);
        EXPECT_EQ(result::failure, undo(catalog, mode::none));
        e = record();
        ASSERT_TRUE(e);
        EXPECT_EQ("ICU-E", letters(*e));
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        EXPECT_EQ(result::failure, e->get_operation_result());
        clear(catalog);

        // Transactional: the undo package only prepared, the undo waits for
        // a commit or an accept.
        plant(catalog, {{0, 0}}, planted);
        EXPECT_EQ(result::success, undo(catalog, mode::transactional));
        e = record();
        ASSERT_TRUE(e);
        EXPECT_EQ(s_committed_restore_prepared, e->get_cm_status());
        EXPECT_EQ(s_committed_restore_prepared, e->get_current_cm_status());
        EXPECT_EQ(o_undo_ep, e->get_operation_requested());
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        std::unique_ptr<cm_catalog_entry> u = undo_record();
        ASSERT_TRUE(u);
        EXPECT_EQ("IP---", letters(*u));
    });
}

// The undo of a remove that reversed an install puts the install back:
// the entry installed and committed, its undo package gone.
TEST_F(Undo, UndoOfAReversingRemoveResetsTheEntryToInstalled) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        cm_catalog_entry removed = installed_record();
        removed.set_last_action(action::remove);
        removed.set_inverse_action(1);
        removed.set_mode(mode::undoable);
        plant(catalog, {{0, 0}}, removed);
        EXPECT_EQ(result::success, undo(catalog, mode::none));
        std::unique_ptr<cm_catalog_entry> e = record();
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(action::install, e->get_last_action());
        EXPECT_EQ(0, e->get_inverse_action());
        EXPECT_EQ(0, e->get_backup_available());
        EXPECT_EQ(mode::none, e->get_mode());
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        EXPECT_FALSE(undo_record());
        EXPECT_FALSE(present(block()));
    });
}

// Called by another operation: only the entry in memory changes.
TEST_F(Undo, InternalCallChangesOnlyTheEntryInMemory) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        cm_catalog_entry record_in_progress = installed_record();
        plant(catalog, {{0, 0}}, record_in_progress);
        spmessage messages;
        cm_package p;
        bind_pkg(p, catalog, messages);
        cm_catalog_entry *e = static_cast<cm_catalog_entry *>(record_in_progress.clone());
        e->set_operation_progress(o_undo);
        p.set_catalog_entry(e);
        p.set_external_call(0);
        EXPECT_EQ(result::success, p.undo(mode::not_transactional, 0));
        EXPECT_EQ(s_initial, e->get_current_cm_status());
        EXPECT_EQ(result::success, e->get_current_result());
        dynamic_variable_list::set_package(nullptr);
        std::unique_ptr<cm_catalog_entry> stored = record();
        ASSERT_TRUE(stored);
        EXPECT_EQ("ICU--", letters(*stored));

        // Refused by the validation: an entry waiting for a reboot.
        e->set_current_result(result::success_in_a_reboot);
        EXPECT_EQ(result::failure, p.undo(mode::not_transactional, 0));
        dynamic_variable_list::set_package(nullptr);
    });
}

// make_backup builds the undo package only for an undoable operation that
// has none yet and after no failure; a failed build adds message 324 once.
TEST_F(Undo, MakeBackupRules) {
    in_child([&] {
        register_test_commands();
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        auto package = [&](int undoable, int undo_result = 0) {
            std::unique_ptr<cm_package> p(new cm_package());
            p->set_name(ustring("pkg"));
            p->set_version(ustring("1.0"));
            test_command *c = new test_command("t0", 0);
            c->undoable = undoable;
            c->undo_result = undo_result;
            p->add(c, nullptr);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            p->set_catalog_key_name(ustring("pkg"));
            p->set_catalog_key_version(ustring("1.0"));
            cm_catalog_entry *e = new cm_catalog_entry();
            e->set_operation_progress(o_execute_undoable);
            p->set_catalog_entry(e);
            return p;
        };

        // Built and stored for o_execute_undoable; a second call builds nothing.
        std::unique_ptr<cm_package> p = package(1);
        p->make_backup(action::install, 0);
        EXPECT_EQ(result::success, (int)p->get_result());
        EXPECT_EQ(1, p->get_catalog_entry()->get_backup_available());
        const std::string made = p->get_catalog_entry()->get_backup_name().mbcs_str();
        EXPECT_TRUE(present(made));
        std::unique_ptr<cm_catalog_entry> stored = record();
        ASSERT_TRUE(stored);
        EXPECT_EQ(made, stored->get_backup_name().mbcs_str());
        p->make_backup(action::install, 0);
        EXPECT_EQ(made, p->get_catalog_entry()->get_backup_name().mbcs_str());
        EXPECT_EQ(1u, entry_names(backup(), "UP").size());
        catalog.remove(&key);

        // o_prepare_undoable: built, not stored; o_prepare: nothing.
        p = package(1);
        p->get_catalog_entry()->set_operation_progress(o_prepare_undoable);
        p->make_backup(action::install, 0);
        EXPECT_EQ(1, p->get_catalog_entry()->get_backup_available());
        EXPECT_FALSE(record());
        p = package(1);
        p->get_catalog_entry()->set_operation_progress(o_prepare);
        p->make_backup(action::install, 0);
        EXPECT_EQ(0, p->get_catalog_entry()->get_backup_available());

        // A failure before: nothing, whatever the phase but 9.
        p = package(1);
        p->set_result(cm_command::failure);
        p->make_backup(action::install, 0);
        p->make_backup(action::install, phase::commit);
        EXPECT_EQ(0, p->get_catalog_entry()->get_backup_available());
        EXPECT_EQ(cm_command::failure, p->get_result());

        // A command whose undo command cannot be made: 324 once, type 14.
        auto backup_messages = [&]() {
            const char *t = messages.bind();
            std::string all = t != nullptr ? t : "";
            int n = 0;
            for (size_t at = all.find("KOLVE0324E"); at != std::string::npos; at = all.find("KOLVE0324E", at + 1)) ++n;
            return n;
        };
        const int before = backup_messages();
        p = package(1, result::failure);
        p->make_backup(action::install, 0);
        EXPECT_NE(result::success, (int)p->get_result());
        EXPECT_EQ(error_type::undo_package_build, p->get_error_type());
        EXPECT_EQ(0, p->get_catalog_entry()->get_backup_available());
        EXPECT_EQ(before + 1, backup_messages());
        EXPECT_FALSE(record());

        // Phase 9 with no service control file: the error type stays.
        p = package(1);
        p->make_backup(action::install, phase::commit_cleanup);
        EXPECT_EQ(error_type::none, p->get_error_type());
        EXPECT_EQ(0, p->get_catalog_entry()->get_backup_available());
        dynamic_variable_list::set_package(nullptr);
    });
}

}  // namespace
