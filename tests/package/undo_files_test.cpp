// undo with the file kind on real files: an undoable install over existing
// files keeps an undo block, and a host undo puts the files back byte for
// byte and leaves nothing of the package; a failed undoable walk is undone
// by the engine itself; an undo without its block is refused cleanly; and a
// host undo killed at random instants is completed by a rerun.
#include "package/execute_files_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "package/dynamic_variable_list.h"
#include "text/spmessage.h"

namespace {

using namespace execute_files_test;

#define EXPECT_SAME_TREE(want, got) EXPECT_EQ("", differences(want, got))

// The targets of the install exist with older bytes and other modes; one
// file of the package is new.
std::vector<file_spec> over_old_files() {
    std::vector<file_spec> files = three_files;
    files.push_back({"bin/new.txt", 0, 0644, "a file the install brings\n"});
    return files;
}

void lay_old_files(const std::string &root) {
    ::mkdir((root + "/bin").c_str(), 0755);
    ::mkdir((root + "/etc").c_str(), 0755);
    ::mkdir((root + "/etc/deep").c_str(), 0700);
    write_file(root + "/readme.txt", "the readme before\n");
    ::chmod((root + "/readme.txt").c_str(), 0600);
    write_file(root + "/bin/tool", std::string(3000, '\1') + "old tool");
    ::chmod((root + "/bin/tool").c_str(), 0750);
    write_file(root + "/etc/deep/secret.conf", std::string("old\0secret", 10));
    ::chmod((root + "/etc/deep/secret.conf").c_str(), 0640);
}

// A package that notes its deletion: the undo package loaded before.
struct watched_package : cm_package {
    explicit watched_package(int *gone) : gone(gone) {}
    ~watched_package() override { *gone = 1; }
    int *gone;
};

class UndoFiles : public ExecuteFiles {
protected:
    const char *tag() const override { return "undofiles"; }

    // An undoable install of `files` from `block`: its result.
    int install(Persistent_Hashtable &catalog, const std::vector<file_spec> &files, const std::string &block,
                cm_package **kept = nullptr) {
        spmessage messages;
        std::unique_ptr<cm_package> p = package_of(files);
        bound_block b(*p, block);
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r = p->execute(action::install, mode::undoable, 0);
        error_type = p->get_error_type();
        if (kept != nullptr) *kept = p.release();
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    // A host undo on a package of the name and version.
    int host_undo(Persistent_Hashtable &catalog, const std::vector<file_spec> &files, int m = mode::none) {
        spmessage messages;
        std::unique_ptr<cm_package> p = package_of(files);
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r = p->undo(m, 0);
        error_type = p->get_error_type();
        EXPECT_EQ(nullptr, p->get_undo_package());
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    // Nothing of the package is left: no record of it or of an undo
    // package, no profile, no undo block.
    // After a kill, the names of profiles that a killed writer had taken
    // may stay (`strays`): no record names them.
    void expect_nothing_left(const std::string &undo_block, const std::string &where, int strays = 0) {
        EXPECT_FALSE(on_disk(catalog_path())) << where;
        if (!undo_block.empty()) {
            EXPECT_FALSE(on_disk(catalog_path(), undo_block.c_str(), "1.0.0")) << where;
        }
        if (!strays) {
            EXPECT_EQ(std::vector<std::string>{}, entry_names(work(), "PP")) << where;
        }
        EXPECT_EQ(std::vector<std::string>{}, entry_names(backup())) << where;
        if (!strays) {
            EXPECT_EQ(std::vector<std::string>{}, copies()) << where;
        }
    }
};

TEST_F(UndoFiles, HostUndoOfAnUndoableInstallRestoresTheFiles) {
    in_child([&] {
        lay_old_files(root());
        const tree_view before = view_of(root());
        const std::vector<file_spec> files = over_old_files();
        const std::string block = at("files.spb");
        ASSERT_TRUE(write_files_block(block, files));
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);

        ASSERT_EQ(result::success, install(catalog, files, block));
        for (const file_spec &f : files) EXPECT_EQ(f.data, read_file(root() + "/" + f.path)) << f.path;
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("ICU--", letters(*e));
        EXPECT_EQ(1, e->get_backup_available());
        const std::string undo_block = e->get_backup_name().mbcs_str() ? e->get_backup_name().mbcs_str() : "";
        EXPECT_EQ(backup() + "/", undo_block.substr(0, backup().size() + 1));
        EXPECT_TRUE(present(undo_block));
        EXPECT_EQ(0, ::access(e->get_profile_name().mbcs_str(), F_OK));
        EXPECT_EQ(three_files.size(), copies().size());

        // The host's undo, with a stale undo package loaded before: it is
        // deleted and the one of the block is run.
        int gone = 0;
        {
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of(files);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            p->set_undo_package(new watched_package(&gone));
            EXPECT_EQ(result::success, p->undo(mode::none, 0));
            EXPECT_EQ(1, gone);
            EXPECT_EQ(nullptr, p->get_undo_package());
            EXPECT_EQ(1, p->get_external_call());
            dynamic_variable_list::set_package(nullptr);
        }
        EXPECT_SAME_TREE(before, view_of(root()));
        expect_nothing_left(undo_block, "after the undo");

        // Nothing to undo any more: 9 with error type 9.
        EXPECT_EQ(result::failure, host_undo(catalog, files));
        EXPECT_EQ(error_type::no_catalog_entry, error_type);
    });
}

TEST_F(UndoFiles, AFailedUndoableWalkIsUndone) {
    in_child([&] {
        lay_old_files(root());
        const tree_view before = view_of(root());
        const std::vector<file_spec> files = over_old_files();
        // The last member's bytes do not match the file's checksum: the walk
        // fails after the other files were installed.
        std::vector<std::pair<std::string, std::string>> members;
        for (const file_spec &f : files) members.push_back({f.path, f.data});
        members.back().second[0] ^= 0x20;
        const std::string block = at("bad.spb");
        {
            std::unique_ptr<cm_package> p = package_of(files);
            ASSERT_TRUE(write_block(block, p.get(), members));
        }
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        EXPECT_EQ(result::failure, install(catalog, files, block));
        EXPECT_EQ(error_type::walk_do_phase, error_type);
        EXPECT_SAME_TREE(before, view_of(root()));
        expect_nothing_left("", "after the failed install");
    });
}

TEST_F(UndoFiles, UndoWithoutItsBlockFailsCleanly) {
    in_child([&] {
        lay_old_files(root());
        const std::vector<file_spec> files = over_old_files();
        const std::string block = at("files.spb");
        ASSERT_TRUE(write_files_block(block, files));
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, files, block));
        const tree_view installed = view_of(root());
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        ASSERT_EQ(0, ::unlink(e->get_backup_name().mbcs_str()));

        EXPECT_EQ(result::fatal_failure, host_undo(catalog, files));
        EXPECT_EQ(error_type::no_memory, error_type);
        std::unique_ptr<cm_catalog_entry> after = on_disk(catalog_path());
        ASSERT_TRUE(after);
        EXPECT_EQ("ICU--", letters(*after));
        EXPECT_EQ(o_undefined, after->get_operation_progress());
        EXPECT_EQ(e->get_profile_name().to_string(), after->get_profile_name().to_string());
        EXPECT_SAME_TREE(installed, view_of(root()));
    });
}

// The state of a host undo killed after its undo package ran and recorded
// itself, before the package's records went (a short window that random
// kills seldom hit): the record in error with the undo in progress, the
// undo package's own record settled. A rerun takes the undo package's
// outcome instead of running it again (it would refuse), and completes.
TEST_F(UndoFiles, AnUndoKilledAfterItsUndoPackageRanIsCompleted) {
    in_child([&] {
        lay_old_files(root());
        const tree_view before = view_of(root());
        const std::vector<file_spec> files = over_old_files();
        const std::string block = at("files.spb");
        ASSERT_TRUE(write_files_block(block, files));
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        ASSERT_EQ(result::success, install(catalog, files, block));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        const std::string undo_block = e->get_backup_name().mbcs_str();
        {
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of(files);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            p->set_catalog_entry(static_cast<cm_catalog_entry *>(e->clone()));
            ASSERT_EQ(1, p->load_undo_package(0));
            p->bind_undo_package(1, 0);
            EXPECT_EQ(result::success, p->get_undo_package()->execute(action::install, mode::none, 0));
            p->release_undo_package();
            dynamic_variable_list::set_package(nullptr);
        }
        EXPECT_SAME_TREE(before, view_of(root()));
        std::unique_ptr<cm_catalog_entry> ran = on_disk(catalog_path(), undo_block.c_str(), "1.0.0");
        ASSERT_TRUE(ran);
        EXPECT_EQ("IC---", letters(*ran));
        e->set_last_cm_status();
        e->set_operation_requested(o_undo);
        e->set_operation_progress(o_undo);
        e->set_current_cm_status(0x10000);
        ASSERT_EQ(1, catalog.update(cm_catalog_key(ustring("files"), ustring("1.0")), *e));

        EXPECT_EQ(result::success, host_undo(catalog, files));
        EXPECT_SAME_TREE(before, view_of(root()));
        expect_nothing_left(undo_block, "after the rerun");
    });
}

// A host undo of forty files killed with SIGKILL at random instants. After
// each kill the catalogue opens and either the files are the old ones with
// no record left, or the record is there (untouched, or in error while the
// undo ran) and a rerun of the undo completes it.
TEST_F(UndoFiles, KilledUndoIsCompletedByARerun) {
    in_child([&] {
        std::vector<file_spec> files;
        for (int i = 0; i < 40; ++i)
            files.push_back({"d" + std::to_string(i / 10) + "/f" + std::to_string(i), 0, 0644,
                             std::string(200 + i * 97, (char)('a' + i % 26))});
        auto lay = [&]() {
            for (int d = 0; d < 4; ++d) ::mkdir((root() + "/d" + std::to_string(d)).c_str(), 0755);
            for (int i = 0; i < 40; ++i)
                write_file(root() + "/" + files[i].path, "old " + std::to_string(i) + std::string(i * 31, '.'));
        };
        lay();
        const tree_view before = view_of(root());
        const std::string block = at("forty.spb");
        ASSERT_TRUE(write_files_block(block, files));

        auto fresh_install = [&]() {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            return install(catalog, files, block);
        };
        auto undo_in_child = [&]() {
            std::fflush(nullptr);
            pid_t pid = ::fork();
            if (pid == 0) {
                Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                int r = host_undo(catalog, files);
                ::_exit(r == 0 ? 0 : 3);
            }
            return pid;
        };

        // One whole undo, timed, for the range of the kill instants.
        ASSERT_EQ(result::success, fresh_install());
        pid_t pid = undo_in_child();
        ASSERT_GT(pid, 0);
        long full_us = 0;
        const int status = kill_after(pid, -1, &full_us);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ("", differences(before, view_of(root())));

        std::mt19937 rng(2026);
        int untouched = 0, in_error = 0, finished = 0;
        const int trials = 50;
        for (int t = 0; t < trials; ++t) {
            ASSERT_EQ(result::success, fresh_install()) << "trial " << t;
            std::unique_ptr<cm_catalog_entry> installed = on_disk(catalog_path());
            ASSERT_TRUE(installed);
            const std::string undo_block = installed->get_backup_name().mbcs_str();
            pid = undo_in_child();
            ASSERT_GT(pid, 0);
            ASSERT_NE(-1, kill_after(pid, std::uniform_int_distribution<long>(0, full_us + full_us / 5)(rng)));

            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            if (!e) {
                ++finished;
                EXPECT_SAME_TREE(before, view_of(root())) << "trial " << t;
                EXPECT_FALSE(on_disk(catalog_path(), undo_block.c_str(), "1.0.0")) << "trial " << t;
            } else {
                if (e->get_current_cm_status() == 0x10000)
                    ++in_error;
                else if (letters(*e) == "ICU--")
                    ++untouched;
                else
                    ADD_FAILURE() << "trial " << t << ": the record shows " << letters(*e);
                EXPECT_EQ(s_committed_undoable, e->get_cm_status()) << "trial " << t;
                Persistent_Hashtable catalog(path_of(catalog_path()), 0);
                EXPECT_EQ(result::success, host_undo(catalog, files)) << "trial " << t << ", error type " << error_type;
                EXPECT_SAME_TREE(before, view_of(root())) << "trial " << t;
                expect_nothing_left(undo_block, "trial " + std::to_string(t), 1);
                // The rerun's release takes every copy of the package.
                EXPECT_EQ(std::vector<std::string>{}, copies()) << "trial " << t;
            }
            // A kill inside the removal of the references may leave files
            // that no record names; the next trial starts clean.
            for (const std::string &n : entry_names(backup())) ::unlink((backup() + "/" + n).c_str());
            for (const std::string &n : entry_names(work(), "PP")) ::unlink((work() + "/" + n).c_str());
            for (int d = 0; d < 4; ++d) {
                const std::string sub = root() + "/d" + std::to_string(d);
                for (const std::string &n : entry_names(sub, ".ulvex-")) ::unlink((sub + "/" + n).c_str());
            }
        }
        // One more undo: the copies that kills left are gone with it.
        ASSERT_EQ(result::success, fresh_install());
        {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            EXPECT_EQ(result::success, host_undo(catalog, files));
        }
        EXPECT_EQ(std::vector<std::string>{}, copies());
        std::printf("killed undo: %d untouched, %d in error, %d finished of %d trials (a whole undo: %ld us)\n",
                    untouched, in_error, finished, trials, full_us);
        EXPECT_GT(in_error, 0);
    });
}

}  // namespace
