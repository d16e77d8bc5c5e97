// A child installs many files over older versions (or under new names) and
// is killed with SIGKILL at a random instant: every target must hold the old
// bytes or the new ones (or be absent or new), never a mix or an empty file.
#include "file_kind_support.h"
#include "actions/operation_vocabulary.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace file_kind_test;
using ulvex_test::read_file;
using ulvex_test::write_file;

std::string old_bytes(int i) { return "old version of file " + std::to_string(i) + "\n"; }

std::string new_bytes(int i) {
    // Sizes from a few bytes to a few blocks, so that some writes take longer.
    return std::string("new ") + std::string((size_t)(i % 7) * 3000 + 10, (char)('a' + i % 26)) + std::to_string(i);
}

TEST(FileKindKill, EveryTargetIsOldOrNewAfterAKill) {
    ulvex_test::temp_dir dir("fkkill");
    ASSERT_TRUE(dir.ok());
    ASSERT_NE(nullptr, api().make);
    const std::string root = dir / "root";
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/d").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "home").c_str(), 0755));
    // The installs run as an ordinary user with a home of their own, so that
    // the settings the library reads are made there.
    auto give = [](const std::string &path) {
        if (ulvex_test::is_root()) {
            ASSERT_EQ(0, ::chown(path.c_str(), ulvex_test::nobody, ulvex_test::nobody)) << path;
        }
    };
    for (const std::string &d : {dir.path(), root, root + "/d", dir / "home"}) give(d);
    const int files = 200;
    const int trials = 6;

    std::vector<std::pair<std::string, std::string>> members;
    cm_package pkg;
    pkg.set_name(ustring("kill"));
    for (int i = 0; i < files; ++i) {
        file_spec f{"d/f" + std::to_string(i), 0, 0644, new_bytes(i)};
        pkg.add(new cm_add_object(make_object(f)), nullptr);
        members.push_back({f.path, f.data});
    }
    const std::string block = dir / "block.spb";
    ASSERT_TRUE(write_block(block, &pkg, members));
    give(block);
    // In a child: installs the block with the given sync setting (null: the
    // kind's default) and ends.
    auto install_in_child = [&](const char *sync) {
        if (!ulvex_test::become_ordinary_user() || ::setenv("HOME", (dir / "home").c_str(), 1) != 0)
            ::_exit(ulvex_test::exit_not_dropped);
        api().set_root(root.c_str());
        api().set_copies_dir(dir.path().c_str());
        if (sync != nullptr) api().set_sync(sync);
        bound_block b(pkg, block);
        pkg.do_execute(action::install, phase::do_phase);
        ::_exit(pkg.get_result() == result::success ? 0 : 3);
    };

    std::mt19937 rng(12345);
    int killed_midway = 0;
    long full_us = 0;  // a whole install, measured by the first round
    for (int t = -1; t < trials; ++t) {
        // The last two trials install new names: absent or new, never anything else.
        const bool fresh = t >= trials - 2;
        for (int i = 0; i < files; ++i) {
            std::string target = root + "/d/f" + std::to_string(i);
            if (fresh) {
                ::unlink(target.c_str());
            } else {
                write_file(target, old_bytes(i));
                give(target);
            }
        }
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) install_in_child(t % 2 ? "batch" : "each");
        ASSERT_TRUE(ulvex_test::run_or_kill(pid, t, full_us, rng));
        int new_count = 0;
        for (int i = 0; i < files; ++i) {
            std::string target = root + "/d/f" + std::to_string(i);
            std::string got = read_file(target);
            bool is_old = fresh ? !ulvex_test::present(target) : got == old_bytes(i);
            bool is_new = got == new_bytes(i);
            EXPECT_TRUE(is_old || is_new) << "trial " << t << ", file " << i << " holds " << got.size() << " bytes";
            new_count += is_new;
        }
        if (t < 0) {
            EXPECT_EQ(files, new_count);
        }
        if (new_count > 0 && new_count < files) ++killed_midway;
        // Killed writers leave at most their temporaries, never a target;
        // the next replacement of a target sweeps them.
    }
    const size_t leftovers = ulvex_test::entry_names(root + "/d", ".ulvex-").size();
    for (int i = 0; i < files; ++i) give(write_file(root + "/d/f" + std::to_string(i), old_bytes(i)));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) install_in_child(nullptr);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::vector<std::string>{}, ulvex_test::entry_names(root + "/d", ".ulvex-"))
        << leftovers << " temporaries were left before";
    // The instants are random; most trials land inside the install.
    RecordProperty("killed_midway", killed_midway);
    std::printf("killed in the middle of the install: %d of %d trials (a whole install: %ld us), %zu temporaries "
                "left and swept\n",
                killed_midway, trials, full_us, leftovers);
}

}  // namespace
