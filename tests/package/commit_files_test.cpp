// commit, accept and verify with the file kind on real files, each on the
// package of the entry's profile as a host runs them: the lifecycle of an
// undoable transactional install (prepare, commit, accept with the undo
// block removed), an undo that is only prepared and then committed or
// accepted, verify through the undo package, and commit and accept killed
// at random instants.
#include "package/execute_files_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "actions/object_data_sync.h"
#include "actions/operation_vocabulary.h"
#include "support/test_command.h"

namespace {

using namespace execute_files_test;

const int error_flag = 0x10000;

std::string old_bytes(const std::string &path) { return "the bytes before of " + path + "\n"; }

// The three files and one the install brings.
std::vector<file_spec> block_files() {
    std::vector<file_spec> files = three_files;
    files.push_back({"bin/new.txt", 0, 0644, "a file the install brings\n"});
    return files;
}

class CommitFiles : public ExecuteFiles {
protected:
    const char *tag() const override { return "commitfiles"; }

    // The targets of the three files exist with older bytes.
    void lay_old_files() {
        ::mkdir((root() + "/bin").c_str(), 0755);
        ::mkdir((root() + "/etc").c_str(), 0755);
        ::mkdir((root() + "/etc/deep").c_str(), 0755);
        for (const file_spec &f : three_files) {
            write_file(root() + "/" + f.path, old_bytes(f.path));
            ::chmod((root() + "/" + f.path).c_str(), 0640);
        }
    }
    void expect_old(const std::string &where) {
        for (const file_spec &f : three_files) {
            EXPECT_EQ(old_bytes(f.path), read_file(root() + "/" + f.path)) << f.path << ", " << where;
            EXPECT_EQ(0640, mode_of(root() + "/" + f.path)) << f.path << ", " << where;
        }
        EXPECT_FALSE(present(root() + "/bin/new.txt")) << where;
        EXPECT_EQ(std::vector<std::string>{}, stages()) << where;
    }
    void expect_new(const std::string &where) {
        for (const file_spec &f : block_files()) {
            EXPECT_EQ(f.data, read_file(root() + "/" + f.path)) << f.path << ", " << where;
            EXPECT_EQ(f.mode, mode_of(root() + "/" + f.path)) << f.path << ", " << where;
        }
        EXPECT_EQ(std::vector<std::string>{}, stages()) << where;
    }

    // An execute of the block with `m`.
    int install(Persistent_Hashtable &catalog, int m) {
        if (!present(at("four.spb"))) {
            EXPECT_TRUE(write_files_block(at("four.spb"), block_files()));
        }
        spmessage messages;
        std::unique_ptr<cm_package> p = package_of(block_files());
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r;
        {
            bound_block b(*p, at("four.spb"));
            r = p->execute(action::install, m, 0);
        }
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    // The removal of the installed block.
    int remove_block(Persistent_Hashtable &catalog) {
        spmessage messages;
        std::unique_ptr<cm_package> p = package_of(block_files());
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r = p->execute(action::remove, mode::none, 0);
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    int host_commit(Persistent_Hashtable &c, int m = mode::transactional) {
        return host(c, [m](cm_package &p) { return p.commit(m, 0); });
    }
    int host_accept(Persistent_Hashtable &c) {
        return host(c, [](cm_package &p) { return p.accept(mode::none, 0); });
    }
    int host_undo(Persistent_Hashtable &c, int m) {
        return host(c, [m](cm_package &p) { return p.undo(m, 0); });
    }
    // A host verify: its outcome and the count of failing actions copied.
    int host_verify(Persistent_Hashtable &c, int *copied) {
        return host(c, [copied](cm_package &p) {
            std::unique_ptr<cm_package> owned(new cm_package());
            cm_package *failing = owned.get();
            int r = p.verify(failing, mode::none, 0);
            *copied = failing->get_list_ptr()->size();
            return r;
        });
    }

    std::string undo_block() {
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        return e && e->get_backup_name().mbcs_str() ? e->get_backup_name().mbcs_str() : "";
    }
    // The undoable install committed over the old files, its undo block
    // kept: its path.
    std::string committed_undoable(Persistent_Hashtable &catalog) {
        lay_old_files();
        EXPECT_EQ(result::success, install(catalog, mode::undoable));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        EXPECT_TRUE(e);
        if (e) {
            EXPECT_EQ(s_committed_undoable, e->get_cm_status());
        }
        return undo_block();
    }
    // ... and its undo prepared by the host (transactional undo without
    // auto-commit): the old bytes staged by the undo package.
    std::string restore_prepared(Persistent_Hashtable &catalog) {
        const std::string block = committed_undoable(catalog);
        EXPECT_EQ(result::success, host_undo(catalog, mode::transactional));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        EXPECT_TRUE(e);
        if (e) {
            EXPECT_EQ(s_committed_restore_prepared, e->get_cm_status());
            EXPECT_EQ(s_committed_restore_prepared, e->get_current_cm_status());
            EXPECT_EQ(o_undo_ep, e->get_operation_requested());
        }
        std::unique_ptr<cm_catalog_entry> u = on_disk(catalog_path(), block.c_str(), "1.0.0");
        EXPECT_TRUE(u);
        if (u) {
            EXPECT_EQ("IP---", letters(*u));
        }
        // The undo package's stages wait beside the new files.
        EXPECT_EQ(3u, stages().size());
        for (const file_spec &f : block_files()) EXPECT_EQ(f.data, read_file(root() + "/" + f.path)) << f.path;
        return block;
    }
    // A kill between the removal of the undo block and that of the copies
    // leaves copies that nothing names (`strays`): the next release of the
    // package's undo package takes them.
    void expect_no_undo_left(const std::string &block, const std::string &where, int strays = 0) {
        EXPECT_FALSE(present(block)) << where;
        EXPECT_FALSE(on_disk(catalog_path(), block.c_str(), "1.0.0")) << where;
        EXPECT_EQ(std::vector<std::string>{}, entry_names(backup())) << where;
        if (!strays) {
            EXPECT_EQ(std::vector<std::string>{}, copies()) << where;
        }
    }

    // Runs `op` in a child and kills it after `us` microseconds (lets it end
    // when `us` is negative): 1 when the kill ended it. `took` receives the
    // child's whole time.
    template <class Op>
    int run_killed(Op op, long us, long *took = nullptr) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork";
            return 0;
        }
        if (pid == 0) {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            ::_exit(op(catalog) == 0 ? 0 : 3);
        }
        const int status = kill_after(pid, us, took);
        EXPECT_NE(-1, status);
        if (us < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        return status != -1 && WIFSIGNALED(status) ? 1 : 0;
    }

    // A warm run's time of `op`, the shortest of three, each from what
    // `start` lays out and checked by `check`.
    template <class Start, class Op, class Check>
    long warm_time(Start start, Op op, Check check) {
        long full = -1;
        for (int i = 0; i < 3; ++i) {
            start();
            long took = 0;
            run_killed(op, -1, &took);
            check();
            if (full < 0 || took < full) full = took;
        }
        return full;
    }

};

// Transactional undoable prepare, host commit, host accept: the stages
// become the files, the undo block is built at the prepare and goes with
// the accept; the removal then leaves no record.
TEST_F(CommitFiles, LifecycleOfAnUndoableTransactionalInstall) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        lay_old_files();
        ASSERT_EQ(result::success, install(catalog, mode::transactional | mode::undoable));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_prepared_undoable, e->get_cm_status());
        EXPECT_EQ(1, e->get_backup_available());
        const std::string block = undo_block();
        EXPECT_TRUE(present(block));
        EXPECT_EQ(4u, stages().size());
        for (const file_spec &f : three_files) EXPECT_EQ(old_bytes(f.path), read_file(root() + "/" + f.path));
        // A copy of each file that the install replaces, for the undo.
        EXPECT_EQ(three_files.size(), copies().size());

        EXPECT_EQ(result::success, host_commit(catalog));
        e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_committed_undoable, e->get_cm_status());
        EXPECT_EQ(s_committed_undoable, e->get_current_cm_status());
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        expect_new("after the commit");
        EXPECT_TRUE(present(block));

        EXPECT_EQ(result::success, host_accept(catalog));
        e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(0, e->get_backup_available());
        expect_new("after the accept");
        expect_no_undo_left(block, "after the accept");

        // Nothing to accept any more: refused, the record unchanged.
        EXPECT_EQ(result::failure, host_accept(catalog));
        EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
    });
}

// The copies that the undo package needs of the files an operation
// replaces or removes go with it when it is dropped other than by an undo:
// an accepted undoable removal, a rolled-back undoable prepare.
TEST_F(CommitFiles, KeptCopiesGoWithTheUndoPackage) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        auto removal = [&](Persistent_Hashtable &c, int m) {
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of(block_files());
            p->set_catalog(&c);
            p->set_error_message(&messages);
            int r = p->execute(action::remove, m, 0);
            dynamic_variable_list::set_package(nullptr);
            return r;
        };
        struct {
            const char *what;
            std::function<int(Persistent_Hashtable &)> start, end;
        } cases[] = {
            {"an accepted undoable removal",
             [&](Persistent_Hashtable &c) {
                 return install(c, mode::none) != result::success ? -1 : removal(c, mode::undoable);
             },
             [&](Persistent_Hashtable &c) { return host_accept(c); }},
            {"a rolled-back undoable prepare",
             [&](Persistent_Hashtable &c) { return install(c, mode::transactional | mode::undoable); },
             [&](Persistent_Hashtable &c) { return host(c, [](cm_package &p) { return p.rollback(mode::none, 0); }); }},
        };
        for (const auto &c : cases) {
            lay_old_files();
            ASSERT_EQ(result::success, c.start(catalog)) << c.what;
            const std::string block = undo_block();
            EXPECT_TRUE(present(block)) << c.what;
            EXPECT_LE(three_files.size(), copies().size()) << c.what;
            // As in a host process of its own, which only decodes the
            // package's objects.
            unregister_undo_data_release(api().release_copies);
            EXPECT_EQ(result::success, c.end(catalog)) << c.what;
            EXPECT_FALSE(on_disk(catalog_path())) << c.what;
            expect_no_undo_left(block, c.what);
        }
    });
}

// A transactional prepare whose undo ability is itself only prepared
// (0x80): no undo block yet; the host commit builds it before its walk and
// ends undoable; an accept from the prepare drops the undo ability only.
TEST_F(CommitFiles, UndoAbilityOnlyPrepared) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        lay_old_files();
        ASSERT_EQ(result::success, install(catalog, mode::transactional | mode::undo_ability_transactional));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_prepared_backup_prepared, e->get_cm_status());
        EXPECT_EQ(0, e->get_backup_available());
        EXPECT_EQ(std::vector<std::string>{}, entry_names(backup()));

        EXPECT_EQ(result::success, host_commit(catalog));
        e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_committed_undoable, e->get_cm_status());
        EXPECT_EQ(1, e->get_backup_available());
        const std::string block = undo_block();
        EXPECT_TRUE(present(block));
        expect_new("after the commit");
        // The undo block made at the commit holds the old files.
        EXPECT_EQ(result::success, host_undo(catalog, mode::none));
        expect_old("after the undo");
        EXPECT_FALSE(on_disk(catalog_path()));
        expect_no_undo_left(block, "after the undo");

        lay_old_files();
        ASSERT_EQ(result::success, install(catalog, mode::transactional | mode::undo_ability_transactional));
        EXPECT_EQ(result::success, host_accept(catalog));
        e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IP---", letters(*e));
        EXPECT_EQ(result::success, host_commit(catalog));
        EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
        expect_new("after the accept and the commit");
        EXPECT_EQ(std::vector<std::string>{}, entry_names(backup()));
    });
}

// The undo block cannot be built at the commit (the backup directory is a
// file): the forgiveness that the prepare asked for (0x20) holds although
// the commit's own mode does not repeat it, and the commit ends without an
// undo ability. Without it the commit fails as a failed commit walk does
// (error type 21, the entry in error) and no file changes.
TEST_F(CommitFiles, ForgivenBackupAtTheCommitComesFromThePrepare) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        write_file(backup(), "not a directory");
        lay_old_files();
        ASSERT_EQ(result::success,
                  install(catalog, mode::transactional | mode::undo_ability_transactional | mode::preferably_undoable));
        EXPECT_EQ(result::success, host_commit(catalog, mode::transactional));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(0, e->get_backup_available());
        EXPECT_EQ(mode::transactional, e->get_mode() & mode::transactional);
        expect_new("after the forgiven commit");
        ASSERT_EQ(result::success, remove_block(catalog));
        EXPECT_FALSE(present(root() + "/bin/new.txt"));

        lay_old_files();
        ASSERT_EQ(result::success, install(catalog, mode::transactional | mode::undo_ability_transactional));
        EXPECT_EQ(result::failure, host_commit(catalog, mode::transactional));
        EXPECT_EQ(e_commit_walk, error_type);
        e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_prepared_backup_prepared, e->get_cm_status());
        EXPECT_EQ(error_flag, e->get_current_cm_status());
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        for (const file_spec &f : three_files) EXPECT_EQ(old_bytes(f.path), read_file(root() + "/" + f.path));
        EXPECT_FALSE(present(root() + "/bin/new.txt"));
    });
}

// An undo that is only prepared, then committed: the old files are back,
// the package and its undo package are gone.
TEST_F(CommitFiles, PreparedUndoCommitted) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        const std::string block = restore_prepared(catalog);
        EXPECT_EQ(result::success, host_commit(catalog));
        expect_old("after the commit of the undo");
        EXPECT_FALSE(on_disk(catalog_path()));
        expect_no_undo_left(block, "after the commit of the undo");
        EXPECT_EQ(std::vector<std::string>{}, entry_names(work(), "PP"));
    });
}

// The committed undo whose package cannot all be removed (the undo block
// stays: its directory is read-only): the commit answers the removal's 10
// and the entry is in error.
TEST_F(CommitFiles, CommittedUndoWhoseRemovalFailsIsAnError) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        const std::string block = restore_prepared(catalog);
        ASSERT_EQ(0, ::chmod(backup().c_str(), 0500));
        EXPECT_EQ(result::fatal_failure, host_commit(catalog));
        ::chmod(backup().c_str(), 0700);
        expect_old("after the commit of the undo");
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(error_flag, e->get_current_cm_status());
        EXPECT_TRUE(present(block));
    });
}

// An undoable removal of an installed block, its undo prepared, then
// committed: the files come back and the entry returns to the install
// (committed, last action 1), without an undo package.
TEST_F(CommitFiles, PreparedUndoOfARemovalCommitted) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, mode::none));
        {
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of(block_files());
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            ASSERT_EQ(result::success, p->execute(action::remove, mode::undoable, 0));
            dynamic_variable_list::set_package(nullptr);
        }
        for (const file_spec &f : block_files()) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(s_committed_undoable, e->get_cm_status());
        EXPECT_EQ(action::remove, e->get_last_action());
        const std::string block = undo_block();
        EXPECT_EQ(result::success, host_undo(catalog, mode::transactional));
        EXPECT_EQ(s_committed_restore_prepared, on_disk(catalog_path())->get_cm_status());
        EXPECT_EQ(result::success, host_commit(catalog));
        e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(action::install, e->get_last_action());
        EXPECT_EQ(0, e->get_inverse_action());
        expect_new("after the undone removal");
        expect_no_undo_left(block, "after the undone removal");
    });
}

// An undo that is only prepared, then accepted: the undo package is rolled
// back (its stages go), the install stays committed without an undo block.
TEST_F(CommitFiles, PreparedUndoAccepted) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        const std::string block = restore_prepared(catalog);
        EXPECT_EQ(result::success, host_accept(catalog));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(0, e->get_backup_available());
        expect_new("after the accept of the undo");
        expect_no_undo_left(block, "after the accept of the undo");
        // Still an ordinary install: its removal leaves nothing.
        EXPECT_EQ(result::success, remove_block(catalog));
        for (const file_spec &f : block_files()) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
        EXPECT_FALSE(on_disk(catalog_path()));
    });
}

// Verify of a prepared undo verifies the undo package first, with the same
// package for the failing actions: a missing stage of the undo package
// fails it (error type 6, its action copied); the package's own tree is
// verified after (a deleted file: error type 4).
TEST_F(CommitFiles, VerifyOfAPreparedUndoRecursesIntoTheUndoPackage) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        restore_prepared(catalog);
        int copied = -1;
        EXPECT_EQ(result::success, host_verify(catalog, &copied));
        EXPECT_EQ(0, copied);

        // The package's own file deleted: the undo package verifies, the
        // tree does not.
        const std::string gone = root() + "/bin/new.txt";
        ASSERT_EQ(0, ::unlink(gone.c_str()));
        EXPECT_EQ(result::failure, host_verify(catalog, &copied));
        EXPECT_EQ(e_not_committable, error_type);
        EXPECT_EQ(1, copied);
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ(error_flag, e->get_current_cm_status());
        EXPECT_EQ(s_committed_restore_prepared, e->get_cm_status());
        write_file(gone, block_files().back().data);
        ::chmod(gone.c_str(), 0644);
        EXPECT_EQ(result::success, host_verify(catalog, &copied));
        EXPECT_EQ(s_committed_restore_prepared, on_disk(catalog_path())->get_current_cm_status());

        // A stage of the undo package deleted: the undo package fails, its
        // failing action is the caller's.
        std::vector<std::string> staged = stages();
        ASSERT_FALSE(staged.empty());
        ASSERT_EQ(0, ::unlink(staged[0].c_str()));
        EXPECT_EQ(result::failure, host_verify(catalog, &copied));
        EXPECT_EQ(e_verify_not_prepared_undoable, error_type);
        EXPECT_EQ(1, copied);
        EXPECT_EQ(error_flag, on_disk(catalog_path())->get_current_cm_status());
    });
}

// What the catalogue file holds when the first commit walk reaches a probe
// at the head of the tree.
struct probe_command : test_command {
    static std::string catalog;
    static std::unique_ptr<cm_catalog_entry> seen;
    static int commits;
    static int profile_there;
    probe_command() : test_command("probe") {}
    void do_execute(int action, int phase) override {
        if (phase == p_commit && commits++ == 0) {
            seen = on_disk(catalog);
            profile_there = seen && present(seen->get_profile_name().mbcs_str());
        }
        test_command::do_execute(action, phase);
    }
};
std::string probe_command::catalog;
std::unique_ptr<cm_catalog_entry> probe_command::seen;
int probe_command::commits = 0;
int probe_command::profile_there = 0;

// Auto-commit of a transactional install over real files: the prepared
// state is in the catalogue before the commit walk starts (a kill during
// the walk leaves a record that a host commit finishes), and the install
// ends committed.
TEST_F(CommitFiles, AutoCommitStoresThePreparedStateFirst) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        lay_old_files();
        ASSERT_TRUE(write_files_block(at("four.spb"), block_files()));
        probe_command::catalog = catalog_path();
        spmessage messages;
        std::unique_ptr<cm_package> p(new cm_package());
        p->set_name(ustring("files"));
        p->set_version(ustring("1.0"));
        p->add(new probe_command(), nullptr);
        for (const file_spec &f : block_files()) p->add(new cm_add_object(make_object(f)), nullptr);
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        {
            bound_block b(*p, at("four.spb"));
            EXPECT_EQ(result::success, p->execute(action::install, mode::transactional | mode::auto_commit, 0));
        }
        dynamic_variable_list::set_package(nullptr);
        EXPECT_EQ(1, probe_command::commits);
        ASSERT_TRUE(probe_command::seen);
        EXPECT_EQ(s_prepared, probe_command::seen->get_cm_status());
        EXPECT_EQ(s_prepared, probe_command::seen->get_current_cm_status());
        EXPECT_EQ("IP---", letters(*probe_command::seen));
        EXPECT_EQ(1, probe_command::profile_there);
        probe_command::seen.reset();
        expect_new("after the auto-commit");
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
    });
}

// A host commit of a prepared install over old files, killed at random
// instants: the record reopens and holds the prepared state (the old
// files, every stage there), the committed one (the new files, no stage),
// or the mark of an interrupted commit, which a host commit finishes.
TEST_F(CommitFiles, CommitKilledAtRandomInstants) {
    in_child([&] {
        // The next trial starts prepared over the old files.
        auto prepare = [&]() {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            if (on_disk(catalog_path())) {
                ASSERT_EQ(result::success, remove_block(catalog));
            }
            lay_old_files();
            ASSERT_EQ(result::success, install(catalog, mode::transactional));
            ASSERT_EQ("IP---", letters(*on_disk(catalog_path())));
        };
        auto commit = [&](Persistent_Hashtable &catalog) { return host_commit(catalog); };
        const long full = warm_time(prepare, commit, [&] { expect_new("a measured commit"); });
        std::mt19937 rng(4242);
        const int trials = 50;
        int killed = 0, before = 0, after = 0, interrupted = 0;
        for (int t = 0; t < trials; ++t) {
            const std::string where = "trial " + std::to_string(t);
            prepare();
            killed += run_killed(commit, std::uniform_int_distribution<long>(0, full + full / 5)(rng));
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e) << where;
            if (e->get_current_cm_status() == error_flag) {
                ++interrupted;
                EXPECT_EQ(o_commit, e->get_operation_progress()) << where;
                EXPECT_EQ(s_prepared, e->get_cm_status()) << where;
                // Each file is either still staged or in place.
                for (const file_spec &f : block_files()) {
                    const std::string got = read_file(root() + "/" + f.path);
                    EXPECT_TRUE(got == f.data || got == (f.path == "bin/new.txt" ? "" : old_bytes(f.path)))
                        << f.path << ", " << where;
                }
                Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                EXPECT_EQ(result::failure, host(catalog, [](cm_package &p) { return p.rollback(mode::none, 0); }))
                    << where;
                EXPECT_EQ(result::success, host_commit(catalog)) << where;
                e = on_disk(catalog_path());
            } else if (e->get_cm_status() == s_prepared) {
                ++before;
                EXPECT_EQ(s_prepared, e->get_current_cm_status()) << where;
                for (const file_spec &f : three_files) EXPECT_EQ(old_bytes(f.path), read_file(root() + "/" + f.path));
                EXPECT_EQ(4u, stages().size()) << where;
                Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                EXPECT_EQ(result::success, host_commit(catalog)) << where;
                e = on_disk(catalog_path());
            } else {
                ++after;
            }
            ASSERT_TRUE(e) << where;
            EXPECT_EQ("IC---", letters(*e)) << where;
            EXPECT_EQ(o_undefined, e->get_operation_progress()) << where;
            expect_new(where);
        }
        std::printf("killed commits: %d before, %d interrupted, %d after of %d trials (%d killed; a commit: %ld us)\n",
                    before, interrupted, after, trials, killed, full);
        EXPECT_GT(killed, trials / 4);
    });
}

// A host rollback of a prepared install over old files, killed at random
// instants: the record reopens prepared (every stage there), gone (the old
// files, no stage), or marked as an interrupted rollback, which a commit
// refuses and a host rollback finishes; the old files stay throughout.
TEST_F(CommitFiles, RollbackKilledAtRandomInstants) {
    in_child([&] {
        auto prepare = [&]() {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            lay_old_files();
            ASSERT_EQ(result::success, install(catalog, mode::transactional));
            ASSERT_EQ("IP---", letters(*on_disk(catalog_path())));
        };
        auto rollback = [&](Persistent_Hashtable &catalog) {
            return host(catalog, [](cm_package &p) { return p.rollback(mode::none, 0); });
        };
        const long full = warm_time(prepare, rollback, [&] { expect_old("a measured rollback"); });
        std::mt19937 rng(4343);
        const int trials = 50;
        int killed = 0, before = 0, after = 0, interrupted = 0;
        for (int t = 0; t < trials; ++t) {
            const std::string where = "trial " + std::to_string(t);
            prepare();
            killed += run_killed(rollback, std::uniform_int_distribution<long>(0, full + full / 5)(rng));
            for (const file_spec &f : three_files) EXPECT_EQ(old_bytes(f.path), read_file(root() + "/" + f.path));
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            if (!e) {
                ++after;
            } else {
                Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                if (e->get_current_cm_status() == error_flag) {
                    ++interrupted;
                    EXPECT_EQ(o_rollback, e->get_operation_progress()) << where;
                    EXPECT_EQ(s_prepared, e->get_cm_status()) << where;
                    EXPECT_EQ(result::failure, host_commit(catalog)) << where;
                } else {
                    ++before;
                    EXPECT_EQ("IP---", letters(*e)) << where;
                    EXPECT_EQ(4u, stages().size()) << where;
                }
                EXPECT_EQ(result::success, rollback(catalog)) << where;
                EXPECT_FALSE(on_disk(catalog_path())) << where;
            }
            expect_old(where);
        }
        std::printf("killed rollbacks: %d before, %d interrupted, %d after of %d trials (%d killed; a rollback: %ld us)\n",
                    before, interrupted, after, trials, killed, full);
        EXPECT_GT(killed, trials / 4);
    });
}

// A host accept of an undoable install killed at random instants: the
// record reopens undoable (its undo block still there, or an accept run
// again completes) or accepted (no undo block, no record of it); the files
// are the installed ones throughout.
TEST_F(CommitFiles, AcceptKilledAtRandomInstants) {
    in_child([&] {
        std::string block;
        auto undoable = [&]() {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            if (on_disk(catalog_path())) {
                ASSERT_EQ(result::success, remove_block(catalog));
            }
            block = committed_undoable(catalog);
            ASSERT_TRUE(present(block));
        };
        auto accept = [&](Persistent_Hashtable &catalog) { return host_accept(catalog); };
        const long full = warm_time(undoable, accept, [&] { expect_no_undo_left(block, "a measured accept"); });
        std::mt19937 rng(4343);
        const int trials = 50;
        int killed = 0, before = 0, after = 0, undone = 0;
        for (int t = 0; t < trials; ++t) {
            const std::string where = "trial " + std::to_string(t);
            undoable();
            killed += run_killed(accept, std::uniform_int_distribution<long>(0, full)(rng));
            expect_new(where);
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e) << where;
            int strays = 0;
            if (e->get_cm_status() == s_committed_undoable) {
                ++before;
                EXPECT_EQ(s_committed_undoable, e->get_current_cm_status()) << where;
                EXPECT_EQ(1, e->get_backup_available()) << where;
                Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                if (t % 2 == 1 && present(block)) {
                    // Its undo block still there, the record can undo: the
                    // copies it needs are there too.
                    ++undone;
                    EXPECT_EQ(result::success, host_undo(catalog, mode::none)) << where;
                    expect_old(where);
                    EXPECT_FALSE(on_disk(catalog_path())) << where;
                    expect_no_undo_left(block, where);
                    continue;
                }
                EXPECT_EQ(result::success, host_accept(catalog)) << where;
                e = on_disk(catalog_path());
            } else {
                ++after;
                strays = 1;
            }
            ASSERT_TRUE(e) << where;
            EXPECT_EQ("IC---", letters(*e)) << where;
            EXPECT_EQ(0, e->get_backup_available()) << where;
            expect_no_undo_left(block, where, strays);
        }
        // One more undoable install accepted: no copy is left of any trial.
        undoable();
        run_killed(accept, -1);
        expect_no_undo_left(block, "the last accept");
        std::printf("killed accepts: %d before (%d of them undone), %d after of %d trials (%d killed; an accept: "
                    "%ld us)\n",
                    before, undone, after, trials, killed, full);
        EXPECT_GT(killed, trials / 5);
    });
}

}  // namespace
