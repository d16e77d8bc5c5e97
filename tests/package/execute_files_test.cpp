// execute with the file kind on real files: a block of three files
// installed in a temporary root with a temporary configuration, and its
// removal.
#include "package/execute_files_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "package/dynamic_variable_list.h"
#include "text/spmessage.h"

namespace {

using namespace execute_files_test;

TEST_F(ExecuteFiles, InstallAndRemoveABlockOfThreeFiles) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        {
            std::unique_ptr<cm_package> p = files_package();
            std::vector<std::pair<std::string, std::string>> members;
            for (const file_spec &f : three_files) members.push_back({f.path, f.data});
            const std::string block = at("files.spb");
            ASSERT_TRUE(write_block(block, p.get(), members));
            bound_block b(*p, block);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            EXPECT_EQ(result::success, p->execute(action::install, mode::none, 0));
            for (const file_spec &f : three_files) {
                EXPECT_EQ(f.data, read_file(root() + "/" + f.path)) << f.path;
                EXPECT_EQ(f.mode, mode_of(root() + "/" + f.path)) << f.path;
            }
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ("IC---", letters(*e));
            cm_package *loaded = nullptr;
            zq_pathname profile = e->get_profile_name();
            ASSERT_EQ(1, p->load_list(profile, loaded));
            std::unique_ptr<cm_package> owned(loaded);
            EXPECT_EQ(cm_package::from_start, loaded->get_execute_action());
            delete loaded->get_input_channel();
            loaded->set_input_channel(nullptr);
            dynamic_variable_list::set_package(nullptr);
        }
        {
            std::unique_ptr<cm_package> p = files_package();
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            EXPECT_EQ(result::success, p->execute(action::remove, mode::none, 0));
            EXPECT_EQ(1, p->get_catalog_entry()->get_inverse_action());
            for (const file_spec &f : three_files) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
            EXPECT_FALSE(on_disk(catalog_path()));
            EXPECT_TRUE(entry_names(work(), "PP").empty());
        }
    });
}

}  // namespace

namespace {

// Install and remove of fifty real files, the child killed at random
// instants (ULVEX_KILL_TRIALS asks for more than the suite's 200). After
// each kill the catalogue opens, every file its record names is there, no
// empty profile is left, and the disk agrees with the record: no record and
// none of the files, a settled install and every file right, a settled
// removal and none of them; or the record shows the error state, and a
// rerun (a forced install, or a removal of what the record says is
// installed) completes it to one of those.
TEST_F(ExecuteFiles, KilledAtRandomInstants) {
    in_child([&] {
        std::vector<file_spec> files;
        for (int i = 0; i < 50; ++i)
            files.push_back({"d" + std::to_string(i / 10) + "/f" + std::to_string(i), 0, 0644,
                             std::string(100 + i * 13, (char)('a' + i % 26))});
        auto package_of = [&]() {
            std::unique_ptr<cm_package> p(new cm_package());
            p->set_name(ustring("files"));
            p->set_version(ustring("1.0"));
            for (const file_spec &f : files) p->add(new cm_add_object(make_object(f)), nullptr);
            return p;
        };
        const std::string block = at("fifty.spb");
        {
            std::vector<std::pair<std::string, std::string>> members;
            for (const file_spec &f : files) members.push_back({f.path, f.data});
            std::unique_ptr<cm_package> p = package_of();
            ASSERT_TRUE(write_block(block, p.get(), members));
        }
        auto settled = [](const cm_catalog_entry &e) {
            return e.get_cm_status() == e.get_current_cm_status() && e.get_operation_progress() == o_undefined &&
                   (e.get_current_cm_status() & 0x10000) == 0;
        };
        // One run. The loop's (towards 0): remove what is installed and
        // settled, else install, forced over a record. A rerun after a kill
        // goes towards an install (1) or, when the record says installed,
        // a removal (2).
        auto run = [&](int towards) -> int {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of();
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            const bool installed = e && e->get_cm_status() == s_committed && e->get_last_action() == action::install;
            const bool remove = towards == 0 ? installed && settled(*e) : towards == 2 && installed;
            int r;
            if (remove) {
                r = p->execute(action::remove, mode::none, 0);
            } else {
                bound_block b(*p, block);
                r = p->execute(action::install, e ? mode::force : mode::none, 0);
            }
            dynamic_variable_list::set_package(nullptr);
            return r;
        };
        // The disk against the record; "" when they agree.
        auto disagreement = [&]() -> std::string {
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            for (const std::string &n : entry_names(work(), "PP"))
                if (read_file(work() + "/" + n).empty()) return "an empty profile " + n;
            int there = 0, right = 0;
            for (const file_spec &f : files) {
                const std::string path = root() + "/" + f.path;
                if (present(path)) {
                    ++there;
                    if (read_file(path) == f.data) ++right;
                }
            }
            if (!e) return there == 0 ? "" : "no record, " + std::to_string(there) + " files there";
            for (const zq_pathname &named : {e->get_profile_name(), e->get_backup_name()})
                if (!named.empty() && !present(named.mbcs_str())) return std::string("a missing file named: ") + named.mbcs_str();
            if (!settled(*e)) return "";
            if (e->get_cm_status() == s_committed && e->get_last_action() == action::install) {
                if (e->get_profile_name().empty()) return "an install without profile";
                return right == (int)files.size() ? "" : "installed, " + std::to_string(right) + " files right";
            }
            return there == 0 ? "" : "not installed, " + std::to_string(there) + " files there";
        };
        unsigned seed = 777;
        auto next = [&seed]() {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFFFF;
        };
        // Kills spread over a whole run as this build runs it (an install,
        // then a removal, timed here).
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(result::success, run(0));
        ASSERT_EQ(result::success, run(0));
        const long span_us = std::max<long>(
            1000, (long)(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                             .count() * 0.7));
        const char *asked = std::getenv("ULVEX_KILL_TRIALS");
        const int trials = asked != nullptr && std::atoi(asked) > 200 ? std::atoi(asked) : 200;
        int killed = 0, in_error = 0, orphans = 0;
        for (int t = 0; t < trials; ++t) {
            const unsigned delay = (unsigned)(next() % (unsigned long)span_us);
            std::fflush(nullptr);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                for (;;) run(0);
            }
            ::usleep(delay);
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
            if (WIFSIGNALED(status)) ++killed;
            EXPECT_EQ("", disagreement()) << "trial " << t;
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            if (e && !settled(*e)) {
                ++in_error;
                EXPECT_NE(0, e->get_current_cm_status() & 0x10000) << "trial " << t;
                // The rerun that completes it, towards either side.
                EXPECT_EQ(result::success, run(1 + (next() & 1))) << "trial " << t;
                e = on_disk(catalog_path());
                EXPECT_TRUE(!e || settled(*e)) << "trial " << t;
                EXPECT_EQ("", disagreement()) << "trial " << t << " after the rerun";
            }
            // Profiles that no record names: a kill between a profile's
            // write and the catalogue's update (or the old one's removal).
            const zq_pathname named = e ? e->get_profile_name() : zq_pathname();
            for (const std::string &n : entry_names(work(), "PP"))
                if (named.empty() || work() + "/" + n != named.mbcs_str()) {
                    ++orphans;
                    remove_tree(work() + "/" + n);
                }
        }
        std::printf("[ figures  ] %d trials, %d killed, %d left the error state, %d unnamed profiles\n", trials,
                    killed, in_error, orphans);
        EXPECT_GT(killed, trials / 2);
        EXPECT_GT(in_error, 0);
        // Completing runs: a forced install leaves every file right and
        // "IC---", a removal neither files nor record.
        EXPECT_EQ(result::success, run(1));
        api().sync();
        for (const file_spec &f : files) EXPECT_EQ(f.data, read_file(root() + "/" + f.path)) << f.path;
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(result::success, run(0));
        for (const file_spec &f : files) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
        EXPECT_FALSE(on_disk(catalog_path()));
    });
}

}  // namespace

namespace {

// A transactional install (staged in the prepare phase), taken back by the
// host on the package of the entry's profile: the stages, the directories
// made for them and the entry go; the root is as before.
TEST_F(ExecuteFiles, HostRollbackOfATransactionalInstall) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        EXPECT_EQ(result::success, execute_block(catalog, messages, action::install, mode::transactional));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IP---", letters(*e));
        for (const file_spec &f : three_files) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
        EXPECT_EQ(3u, stages().size());
        std::unique_ptr<cm_package> p = profile_package(catalog, &messages);
        ASSERT_TRUE(p);
        EXPECT_EQ(result::success, p->rollback(mode::none, 0));
        EXPECT_EQ(1, p->get_external_call());
        EXPECT_TRUE(entry_names(root()).empty());
        EXPECT_FALSE(on_disk(catalog_path()));
        EXPECT_TRUE(entry_names(work(), "PP").empty());
        dynamic_variable_list::set_package(nullptr);
    });
}

// A transactional install committed by the host on the package of the
// entry's profile: the stages take the targets' places, nothing staged is
// left, and the removal that follows leaves an empty root.
TEST_F(ExecuteFiles, HostCommitOfATransactionalInstall) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        write_file(root() + "/readme.txt", "old readme");
        EXPECT_EQ(result::success, execute_block(catalog, messages, action::install, mode::transactional));
        EXPECT_EQ("IP---", letters(*on_disk(catalog_path())));
        EXPECT_EQ("old readme", read_file(root() + "/readme.txt"));
        {
            std::unique_ptr<cm_package> p = profile_package(catalog, &messages);
            ASSERT_TRUE(p);
            EXPECT_EQ(result::success, p->commit(mode::transactional, 0));
            dynamic_variable_list::set_package(nullptr);
        }
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        EXPECT_EQ("IC---", letters(*e));
        EXPECT_EQ(o_undefined, e->get_operation_progress());
        expect_installed();
        EXPECT_EQ(result::success, execute_block(catalog, messages, action::remove, mode::none));
        EXPECT_FALSE(on_disk(catalog_path()));
        for (const file_spec &f : three_files) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
    });
}

// A prepare walk that fails on its last file (its bytes do not match) is
// cleaned up by the engine's own rollback: the stages of the files before
// it and the directories made for them go too.
TEST_F(ExecuteFiles, FailedPrepareLeavesNoStage) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        std::unique_ptr<cm_package> p = files_package();
        std::vector<std::pair<std::string, std::string>> members;
        for (const file_spec &f : three_files) members.push_back({f.path, f.data});
        members.back().second[0] ^= 1;
        const std::string block = at("bad.spb");
        ASSERT_TRUE(write_block(block, p.get(), members));
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        {
            bound_block b(*p, block);
            EXPECT_EQ(result::failure, p->execute(action::install, mode::transactional, 0));
        }
        EXPECT_EQ(e_walk_rolled_back, p->get_error_type());
        EXPECT_TRUE(entry_names(root()).empty());
        dynamic_variable_list::set_package(nullptr);
    });
}

// A host that did not validate its rollback of a committed install is
// refused by the operation itself: nothing is removed.
TEST_F(ExecuteFiles, HostRollbackOfACommittedInstallIsRefused) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        const std::string block = at("files.spb");
        {
            std::unique_ptr<cm_package> p = files_package();
            std::vector<std::pair<std::string, std::string>> members;
            for (const file_spec &f : three_files) members.push_back({f.path, f.data});
            ASSERT_TRUE(write_block(block, p.get(), members));
            bound_block b(*p, block);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            ASSERT_EQ(result::success, p->execute(action::install, mode::none, 0));
            dynamic_variable_list::set_package(nullptr);
        }
        for (int m : {0, 0x4}) {
            std::unique_ptr<cm_package> p = files_package();
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            EXPECT_EQ(result::failure, p->rollback(m, 0)) << m;
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ("IC---", letters(*e));
            for (const file_spec &f : three_files) EXPECT_TRUE(f.data == read_file(root() + "/" + f.path)) << f.path;
            dynamic_variable_list::set_package(nullptr);
        }
        // A package with no entry: 9, error type 9, the catalogue unchanged.
        std::unique_ptr<cm_package> other(new cm_package());
        other->set_name(ustring("other"));
        other->set_version(ustring("1.0"));
        other->set_catalog(&catalog);
        EXPECT_EQ(result::failure, other->rollback(mode::none, 0));
        EXPECT_EQ(error_type::no_catalog_entry, other->get_error_type());
        EXPECT_TRUE(on_disk(catalog_path()));
    });
}

// Verify after an installed file was deleted: failure, error type 4, the
// entry flagged, the failing action copied to the caller; the file back,
// verify passes and the flag goes.
TEST_F(ExecuteFiles, VerifyFindsADeletedFile) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        const std::string block = at("files.spb");
        {
            std::unique_ptr<cm_package> p = files_package();
            std::vector<std::pair<std::string, std::string>> members;
            for (const file_spec &f : three_files) members.push_back({f.path, f.data});
            ASSERT_TRUE(write_block(block, p.get(), members));
            bound_block b(*p, block);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            ASSERT_EQ(result::success, p->execute(action::install, mode::none, 0));
            dynamic_variable_list::set_package(nullptr);
        }
        ASSERT_EQ(0, ::unlink((root() + "/readme.txt").c_str()));
        // The host verifies the package of the entry's profile.
        {
            std::unique_ptr<cm_package> p = profile_package(catalog, &messages);
            std::unique_ptr<cm_package> failing_owned(new cm_package());
            cm_package *failing = failing_owned.get();
            EXPECT_EQ(result::failure, p->verify(failing, mode::none, 0));
            EXPECT_EQ(error_type::not_committable, p->get_error_type());
            EXPECT_EQ(1, failing->get_list_ptr()->size());
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ(0x10000, e->get_current_cm_status());
            EXPECT_EQ(s_committed, e->get_cm_status());
            dynamic_variable_list::set_package(nullptr);
        }
        write_file(root() + "/readme.txt", three_files[0].data);
        ::chmod((root() + "/readme.txt").c_str(), 0644);
        std::unique_ptr<cm_package> p = profile_package(catalog);
        std::unique_ptr<cm_package> failing_owned(new cm_package());
        cm_package *failing = failing_owned.get();
        int r = p->verify(failing, mode::none, 0);
        EXPECT_TRUE(r == 0 || r == 7) << r;
        EXPECT_EQ(0, failing->get_list_ptr()->size());
        EXPECT_EQ(s_committed, on_disk(catalog_path())->get_current_cm_status());
        dynamic_variable_list::set_package(nullptr);
    });
}

// A host accept of a prepared entry without an undo ability runs the accept
// walk and is then refused: error type 1, 9, the entry written in error.
TEST_F(ExecuteFiles, HostAcceptWithoutAnUndoAbilityIsRefused) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        const std::string block = at("files.spb");
        std::unique_ptr<cm_package> p = files_package();
        std::vector<std::pair<std::string, std::string>> members;
        for (const file_spec &f : three_files) members.push_back({f.path, f.data});
        ASSERT_TRUE(write_block(block, p.get(), members));
        bound_block b(*p, block);
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        ASSERT_EQ(result::success, p->execute(action::install, mode::transactional, 0));
        EXPECT_EQ(result::failure, p->accept(mode::none, 0));
        EXPECT_EQ("IP---", letters(*on_disk(catalog_path())));
        dynamic_variable_list::set_package(nullptr);
    });
}

}  // namespace

namespace {

// Whether the walk takes a checkpoint, by the setting, the block size and
// the stream's byte counter against the offset of the last checkpoint.
TEST_F(ExecuteFiles, CheckpointDistances) {
    in_child([&] {
        const std::string block = three_files_block();
        struct row {
            int connected;
            const char *setting;  // null: the key is unset
            zulong block_size;
            zlong read, last;
            int expected;
        } rows[] = {
            {0, "1000000", 0, 5000000, 0, 0},          // not connected
            {0, nullptr, 25000000, 2500000, 0, 0},     // not connected, derived distance
            {1, "0", 25000000, 5000000, 0, 0},         // switched off
            {1, "500", 0, 999999, 0, 0},               // raised to 1000000
            {1, "500", 0, 1000000, 0, 1},
            {1, "2100000000", 0, 1999999999, 0, 0},    // lowered to 2000000000
            {1, "2100000000", 0, 2000000000, 0, 1},
            {1, nullptr, 25000000, 2499999, 0, 0},     // a tenth of the block
            {1, nullptr, 25000000, 2500000, 0, 1},
            {1, nullptr, 5000000, 999999, 0, 0},       // a tenth, raised to 1000000
            {1, nullptr, 5000000, 1000000, 0, 1},
            {1, nullptr, 0, 5000000, 0, 0},            // no block size, no distance
            {1, "", 5000000, 1000000, 0, 1},           // empty: as unset
            {1, "1000000", 0, 1499999, 500000, 0},     // measured from the last one
            {1, "1000000", 0, 1500000, 500000, 1},
            {1, "1000000", 0, 3000000, 3000000, 0},    // none read since
            {1, "1000000", 0, 10, 3000000, 0},         // counter below the offset
        };
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.setting ? r.setting : "unset") + ", read " + std::to_string(r.read) +
                         ", last " + std::to_string(r.last) + ", block " + std::to_string(r.block_size));
            write_settings(r.setting ? std::string("checkpoint_buffer_size=") + r.setting + "\n" : "");
            std::unique_ptr<cm_package> p = files_package();
            bound_block b(*p, block);
            p->set_connected(r.connected);
            p->set_block_size(r.block_size);
            p->set_check_point_offset(r.last);
            b.in->set_bytes_read(r.read);
            EXPECT_EQ(r.expected, p->is_checkpoint_to_be_executed());
        }
        // Without a stream there is nothing to measure.
        write_settings("checkpoint_buffer_size=1000000\n");
        std::unique_ptr<cm_package> p = files_package();
        p->set_connected(1);
        EXPECT_EQ(0, p->is_checkpoint_to_be_executed());
        // The counter is the stream's own: it grows as the members are read.
        bound_block b(*p, block);
        const zlong start = b.in->get_bytes_read();
        EXPECT_GT(start, 0);
        b.next_name();
        EXPECT_GT(b.in->get_bytes_read(), start);
    });
}

// A connected install of a block of stored files of 600000 bytes each
// with checkpoints every 1000000 bytes: the walk takes its checkpoints
// (the offset of the last one is past the first two files) and the install
// completes; switched off, or not connected, it takes none.
TEST_F(ExecuteFiles, WalkTakesCheckpointsByTheStream) {
    in_child([&] {
        std::vector<file_spec> files;
        for (int i = 0; i < 5; ++i) {
            std::string data(600000, 0);
            unsigned x = 99u + (unsigned)i;
            for (char &c : data) c = (char)((x = x * 1103515245u + 12345u) >> 24);
            files.push_back({"big/f" + std::to_string(i), 0, 0644, data});
        }
        const std::string block = at("big.spb");
        {
            std::vector<std::pair<std::string, std::string>> members;
            for (const file_spec &f : files) members.push_back({f.path, f.data});
            std::unique_ptr<cm_package> p = package_of(files);
            ASSERT_TRUE(write_block(block, p.get(), members, 0));
        }
        const struct {
            const char *settings;
            int connected;
            int takes;
        } runs[] = {
            {"checkpoint_buffer_size=1000000\n", 1, 1},
            {"checkpoint_buffer_size=0\n", 1, 0},
            {"checkpoint_buffer_size=1000000\n", 0, 0},
        };
        for (const auto &run : runs) {
            SCOPED_TRACE(std::string(run.settings) + (run.connected ? "connected" : "not connected"));
            write_settings(run.settings);
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of(files);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            p->set_connected(run.connected);
            {
                bound_block b(*p, block);
                EXPECT_EQ(result::success, p->execute(action::install, mode::none, 0));
            }
            if (run.takes) {
                EXPECT_GT(p->get_check_point_offset(), 1200000);
                EXPECT_LT(p->get_check_point_offset(), 3000000);
            } else {
                EXPECT_EQ(0, p->get_check_point_offset());
            }
            for (const file_spec &f : files) EXPECT_TRUE(f.data == read_file(root() + "/" + f.path)) << f.path;
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ("IC---", letters(*e));
            // One profile: each checkpoint's replaced the one before.
            EXPECT_EQ(1u, entry_names(work(), "PP").size());
            dynamic_variable_list::set_package(nullptr);
            p.reset();
            std::unique_ptr<cm_package> r = package_of(files);
            r->set_catalog(&catalog);
            r->set_error_message(&messages);
            EXPECT_EQ(result::success, r->execute(action::remove, mode::none, 0));
            dynamic_variable_list::set_package(nullptr);
        }
    });
}

}  // namespace
