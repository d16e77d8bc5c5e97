// The file kind on real files in a temporary root: installs from a block
// written by the library's zip writer, replace and stream alignment, shared
// files counted in a real reference-count table, prepare with commit or
// cleanup, paths that try to leave the root, and the undo of a replacement.
#include "file_kind_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "actions/cm_remove_object.h"
#include "actions/object_data_sync.h"
#include "actions/operation_vocabulary.h"
#include "base/sys_calls.h"
#include "base/sys_fault.h"
#include "codable/decoder.h"
#include "config/variable_list.h"
#include "store/cm_ref_count_table.h"

namespace {

using namespace file_kind_test;
using ulvex_test::read_file;
using ulvex_test::write_file;

class FileKind : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "filekind"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        ASSERT_NE(nullptr, api().make) << "the file kind plug-in was not found by the loader";
        root = at("root");
        copies = at("copies");
        outside = at("outside");
        ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(copies.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(outside.c_str(), 0755));
        api().set_root(root.c_str());
        api().set_copies_dir(copies.c_str());
        api().set_sync("batch");
        ::umask(022);
    }
    void TearDown() override {
        api().sync();
        temp_dir_test::TearDown();
    }

    // A package named `name` with one add action per file.
    std::unique_ptr<cm_package> package(const char *name, const std::vector<file_spec> &files) {
        std::unique_ptr<cm_package> p(new cm_package());
        p->set_name(ustring(name));
        p->set_version(ustring("1.0"));
        for (const file_spec &f : files) p->add(new cm_add_object(make_object(f)), nullptr);
        return p;
    }
    std::vector<std::pair<std::string, std::string>> members(const std::vector<file_spec> &files) {
        std::vector<std::pair<std::string, std::string>> m;
        for (const file_spec &f : files)
            if (f.kind == 0) m.push_back({f.path, f.data});
        return m;
    }
    // Writes the block of the package's files and runs it.
    int run(cm_package &pkg, const std::vector<file_spec> &files, int action, int phase,
            std::string *next_member = nullptr) {
        std::string block = at(std::string("block-") + std::to_string(++blocks) + ".spb");
        EXPECT_TRUE(write_block(block, &pkg, members(files)));
        bound_block b(pkg, block);
        pkg.do_execute(action, phase);
        if (next_member != nullptr) *next_member = b.next_name();
        return (int)pkg.get_result();
    }
    std::string in_root(const std::string &rel) const { return root + "/" + rel; }

    std::string root, copies, outside;
    int blocks = 0;
};

const std::vector<file_spec> three_files = {
    {"readme.txt", 0, 0644, "hello\n"},
    {"bin/tool", 0, 0755, std::string("#!/bin/sh\necho tool\n") + std::string(70000, 'x')},
    {"etc/deep/secret.conf", 0, 0600, std::string("key=\0value\n", 11)},
};

TEST_F(FileKind, ThreeFileBlockIntoAnEmptyRoot) {
    auto pkg = package("p1", three_files);
    ASSERT_EQ(0, run(*pkg, three_files, 1, 1));
    for (const file_spec &f : three_files) {
        EXPECT_EQ(f.data, read_file(in_root(f.path))) << f.path;
        EXPECT_EQ(f.mode, mode_of(in_root(f.path))) << f.path;
    }
    // Nothing but the installed names is left in the directories.
    EXPECT_EQ((std::vector<std::string>{"bin", "etc", "readme.txt"}), ulvex_test::entry_names(root));
    EXPECT_EQ((std::vector<std::string>{"tool"}), ulvex_test::entry_names(root + "/bin"));
    EXPECT_EQ(1, api().sync());
}

TEST_F(FileKind, StoredMembersToo) {
    auto pkg = package("p1", three_files);
    std::string block = at("stored.spb");
    ASSERT_TRUE(write_block(block, pkg.get(), members(three_files), 0));
    // The outside tool reads the block the same way.
    int status = -1;
    ulvex_test::command_output("unzip -tq " + ulvex_test::shell_quote(block) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(0, status);
    bound_block b(*pkg, block);
    pkg->do_execute(action::install, phase::do_phase);
    EXPECT_EQ(result::success, (int)pkg->get_result());
    EXPECT_EQ(three_files[1].data, read_file(in_root("bin/tool")));
}

TEST_F(FileKind, ReinstallWithReplaceOffSkipsTheDataAndKeepsTheStreamInStep) {
    auto first = package("p1", three_files);
    ASSERT_EQ(0, run(*first, three_files, 1, 1));
    write_file(in_root("readme.txt"), "changed by the user\n");

    std::vector<file_spec> next = three_files;
    next[0].data = "hello, new\n";
    next[1].data = "new tool\n";
    next[2].data = "key=new\n";
    auto again = package("p1", next);
    // The first file is kept: its member must be passed over, not taken by the second.
    static_cast<cm_add_object *>(static_cast<cm_command *>(again->get_list_ptr()->first()))
        ->set_replace_if_existing(0);
    std::string after;
    ASSERT_EQ(0, run(*again, next, 1, 1, &after));
    EXPECT_EQ("changed by the user\n", read_file(in_root("readme.txt")));
    EXPECT_EQ("new tool\n", read_file(in_root("bin/tool")));
    EXPECT_EQ("key=new\n", read_file(in_root("etc/deep/secret.conf")));
    EXPECT_EQ("", after);  // every member was consumed, none twice
}

TEST_F(FileKind, DataThatDoesNotMatchItsChecksumIsRefused) {
    std::vector<file_spec> files = {{"a.txt", 0, 0644, "the real bytes"}};
    auto pkg = package("p1", files);
    std::string block = at("bad.spb");
    // The member carries other bytes than the object's size and CRC-32 say.
    ASSERT_TRUE(write_block(block, pkg.get(), {{"a.txt", "the fake bytes"}}));
    write_file(in_root("a.txt"), "old");
    {
        bound_block b(*pkg, block);
        pkg->do_execute(action::install, phase::do_phase);
    }
    EXPECT_NE(result::success, (int)pkg->get_result());
    EXPECT_EQ("old", read_file(in_root("a.txt")));
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), ulvex_test::entry_names(root));
}

TEST_F(FileKind, TwoPackagesShareAFile) {
    std::string rct = at("rct");
    ASSERT_EQ(0, ::mkdir(rct.c_str(), 0700));
    cm_ref_count_table table(zq_pathname(rct.c_str()), 1);
    std::vector<file_spec> files = {{"lib/shared.so", 0, 0644, "shared bytes", 1, 1}};
    auto p1 = package("p1", files);
    auto p2 = package("p2", files);
    p1->set_ref_count_table(&table);
    p2->set_ref_count_table(&table);
    ASSERT_EQ(0, run(*p1, files, 1, 1));
    ASSERT_EQ(0, run(*p2, files, 1, 1));
    EXPECT_EQ(2, table.get_ref_count(ustring("lib/shared.so")));

    // Removing the first package drops its reference only.
    p1->reset_command_status();
    p1->do_execute(action::remove, phase::do_phase);
    EXPECT_EQ(result::success, (int)p1->get_result());
    EXPECT_EQ("shared bytes", read_file(in_root("lib/shared.so")));
    EXPECT_EQ(1, table.get_ref_count(ustring("lib/shared.so")));
    // The last one takes the file with it.
    p2->reset_command_status();
    p2->do_execute(action::remove, phase::do_phase);
    EXPECT_EQ(result::success, (int)p2->get_result());
    EXPECT_FALSE(ulvex_test::present(in_root("lib/shared.so")));
    EXPECT_EQ(0, table.get_ref_count(ustring("lib/shared.so")));
    EXPECT_EQ(1, table.commit());
}

TEST_F(FileKind, PrepareThenCommitStagesAndInstalls) {
    write_file(in_root("readme.txt"), "old readme");
    auto pkg = package("p1", three_files);
    ASSERT_EQ(0, run(*pkg, three_files, 1, 2));
    // Staged: the targets are untouched, the stages are private (0600).
    EXPECT_EQ("old readme", read_file(in_root("readme.txt")));
    EXPECT_FALSE(ulvex_test::present(in_root("bin/tool")));
    std::vector<std::string> stages = ulvex_test::entry_names(root + "/bin", ".ulvex-");
    ASSERT_EQ(1u, stages.size());
    EXPECT_EQ(0600, mode_of(root + "/bin/" + stages[0]));

    pkg->reset_command_status();
    pkg->do_execute(action::install, phase::commit);
    ASSERT_EQ(result::success, (int)pkg->get_result());
    for (const file_spec &f : three_files) {
        EXPECT_EQ(f.data, read_file(in_root(f.path))) << f.path;
        EXPECT_EQ(f.mode, mode_of(in_root(f.path))) << f.path;
    }
    EXPECT_TRUE(ulvex_test::entry_names(root + "/bin", ".ulvex-").empty());
    EXPECT_TRUE(ulvex_test::entry_names(root, ".ulvex-").empty());
}

// The cleanup of a prepare keeps the stages for the commit; the walk back
// (action 2 in the prepare phase, then its cleanup) takes the stages and
// the directories made for them, deepest first.
TEST_F(FileKind, PrepareCleanupKeepsTheStageTheWalkBackDiscardsIt) {
    auto pkg = package("p1", three_files);
    ASSERT_EQ(0, run(*pkg, three_files, 1, 2));
    const std::vector<std::string> staged = ulvex_test::entry_names(root);
    EXPECT_FALSE(staged.empty());
    pkg->reset_command_status();
    pkg->do_execute(action::install, phase::prepare_cleanup);
    ASSERT_EQ(result::success, (int)pkg->get_result());
    EXPECT_EQ(staged, ulvex_test::entry_names(root));
    EXPECT_EQ(1u, ulvex_test::entry_names(root + "/etc/deep", ".ulvex-").size());
    for (int phase : {phase::prepare, phase::prepare_cleanup}) {
        pkg->reset_command_status();
        pkg->do_execute(action::remove, phase);
        ASSERT_EQ(result::success, (int)pkg->get_result()) << phase;
        EXPECT_TRUE(ulvex_test::entry_names(root).empty()) << phase;
    }
}

// A replacement removes the temporaries that killed installs of the same
// file left beside it; one that a live writer holds (its lock) stays, and
// so do another package's.
TEST_F(FileKind, ReplacementSweepsTemporariesOfKilledInstalls) {
    const std::vector<file_spec> one = {{"bin/tool", 0, 0755, "new tool\n"}};
    auto staged = package("p1", one);
    ASSERT_EQ(0, run(*staged, one, 1, 2));
    std::vector<std::string> names = ulvex_test::entry_names(root + "/bin", ".ulvex-");
    ASSERT_EQ(1u, names.size());
    // The package's temporaries of the file share its stage's name up to ".stage".
    const std::string prefix = names[0].substr(0, names[0].size() - 5);
    ASSERT_EQ(0, ::unlink((root + "/bin/" + names[0]).c_str()));
    write_file(in_root("bin/tool"), "old tool");
    const std::string left = prefix + "777.1", held = prefix + "777.2", other = ".ulvex-0123456789abcdef.777.3";
    for (const std::string &n : {left, held, other}) write_file(root + "/bin/" + n, "bytes of a killed install");

    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open((root + "/bin/" + held).c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char c = fd != -1 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    EXPECT_EQ('y', c);

    auto pkg = package("p1", one);
    EXPECT_EQ(0, run(*pkg, one, 1, 1));
    EXPECT_EQ("new tool\n", read_file(in_root("bin/tool")));
    names = ulvex_test::entry_names(root + "/bin", ".ulvex-");
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {other, held};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, names);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(FileKind, PathsThatLeaveTheRootAreRefused) {
    write_file(outside + "/victim", "outside bytes");
    ASSERT_EQ(0, ::symlink(outside.c_str(), in_root("link").c_str()));
    ASSERT_EQ(0, ::symlink((outside + "/victim").c_str(), in_root("leaf").c_str()));
    ASSERT_EQ(0, ::mkdir(in_root("d").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("../link", in_root("d/up").c_str()));
    const char *paths[] = {
        "/abs",      (outside + "/abs").c_str() + 0, "../escape", "d/../../escape", "d//x", "d/",
        "",          "./x",  "d/./x",  "link/victim",  "link/new", "leaf", "d/up/victim",
    };
    std::string abs_outside = outside + "/abs";
    paths[1] = abs_outside.c_str();
    for (const char *p : paths) {
        SCOPED_TRACE(p);
        std::vector<file_spec> files = {{p, 0, 0644, "evil"}, {"after.txt", 0, 0644, "fine"}};
        auto pkg = package("p1", files);
        pkg->set_stop_on_failure(0);
        std::string left;
        run(*pkg, files, 1, 1, &left);
        cm_command *first = static_cast<cm_command *>(pkg->get_list_ptr()->first());
        EXPECT_EQ(result::failure, (int)first->get_result());
        // Refused without writing, and the next file still gets its own bytes.
        EXPECT_EQ("fine", read_file(in_root("after.txt")));
        EXPECT_EQ("", left);
        EXPECT_EQ("outside bytes", read_file(outside + "/victim"));
        EXPECT_EQ((std::vector<std::string>{"victim"}), ulvex_test::entry_names(outside));
        EXPECT_TRUE(ulvex_test::entry_names(root, ".ulvex-").empty());
        ::unlink(in_root("after.txt").c_str());
    }
}

TEST_F(FileKind, APathAfterSubstitutionIsCheckedToo) {
    // "$(dest)" becomes ".." while the action is decoded.
    cm_add_object action(make_object({"$(dest)/x", 0, 0644, "evil"}));
    ulvex_test::bytes wire = ulvex_test::encoded(&action);
    variable_list vars(nullptr);
    vars.put(new ustring("dest"), new ustring(".."));
    decode_channel channel(new array_input_channel(wire.data(), (int)wire.size()), &vars);
    decoder d(&channel);
    d.set_variable_list(&vars);
    codable *got = nullptr;
    d.decode_object(got);
    std::unique_ptr<cm_add_object> decoded(dynamic_cast<cm_add_object *>(got));
    ASSERT_NE(nullptr, decoded.get());
    EXPECT_EQ(0, d.get_error());
    EXPECT_EQ("add ../x", std::string(decoded->get_name().mbcs_str()));
    cm_package pkg;
    pkg.add(decoded.release(), nullptr);
    pkg.do_execute(action::install, phase::do_phase);
    EXPECT_EQ(result::failure, (int)pkg.get_result());
    EXPECT_TRUE(ulvex_test::entry_names(dir).size() == 3u);  // root, copies, outside
    EXPECT_TRUE(ulvex_test::entry_names(outside).empty());
}

// A path with a unit 0 inside, in either wire form (the modified C0 80 and
// a plain 00 byte), would name the file before it ("ok"): it is refused,
// and its member is passed over.
TEST_F(FileKind, APathWithANulInsideIsRefused) {
    ustring with_nul("ok");
    with_nul += (zunit)0;
    with_nul += "evil";
    const file_spec evil = {"ok", 0, 0644, "evil"}, after = {"after.txt", 0, 0644, "fine"};
    for (int plain_zero : {0, 1}) {
        SCOPED_TRACE(plain_zero ? "00" : "C0 80");
        std::vector<unsigned char> wire = object_wire(evil, with_nul);
        const unsigned char modified[] = {'o', 'k', 0xC0, 0x80};
        auto at = std::search(wire.begin(), wire.end(), modified, modified + 4);
        ASSERT_NE(wire.end(), at);
        if (plain_zero) {
            // One byte less, and the string's 2-byte length before it.
            at = wire.erase(at + 3) - 3;
            ASSERT_EQ(8, *(at - 1));
            *(at - 1) = 7;
            at[2] = 0;
        }
        cm_object *o = object_of_wire(wire);
        ASSERT_NE(nullptr, o);
        ASSERT_EQ(7u, o->get_name().length());
        EXPECT_EQ(0, o->get_name()[2]);
        cm_package pkg;
        pkg.set_name(ustring("p1"));
        pkg.set_version(ustring("1.0"));
        pkg.set_stop_on_failure(0);
        pkg.add(new cm_add_object(o), nullptr);
        pkg.add(new cm_add_object(make_object(after)), nullptr);
        std::string left;
        run(pkg, {evil, after}, 1, 1, &left);
        EXPECT_EQ(result::failure, (int)static_cast<cm_command *>(pkg.get_list_ptr()->first())->get_result());
        EXPECT_EQ((std::vector<std::string>{"after.txt"}), ulvex_test::entry_names(root));
        EXPECT_EQ("fine", read_file(in_root("after.txt")));
        EXPECT_EQ("", left);
        ::unlink(in_root("after.txt").c_str());
    }
}

// A path that the system cannot name from the root in one call is refused
// before anything is written, in both flush modes; a long one that fits is
// installed, made durable and removed.
TEST_F(FileKind, APathBeyondTheSystemsLimitIsRefusedBeforeAnythingIsWritten) {
    auto deep = [](int dirs) {
        std::string p;
        for (int i = 0; i < dirs; ++i) p += std::string(200, (char)('a' + i)) + "/";
        return p + "f.txt";
    };
    const std::string too_long = deep(21), fits = deep(19);
    ASSERT_GE(too_long.size(), (size_t)PATH_MAX);
    for (const char *sync : {"batch", "each"}) {
        SCOPED_TRACE(sync);
        api().set_sync(sync);
        const std::vector<file_spec> files = {{too_long, 0, 0644, "deep"}, {"after.txt", 0, 0644, "fine"}};
        auto pkg = package("p1", files);
        pkg->set_stop_on_failure(0);
        run(*pkg, files, 1, 1);
        EXPECT_EQ(result::failure, (int)static_cast<cm_command *>(pkg->get_list_ptr()->first())->get_result());
        EXPECT_EQ((std::vector<std::string>{"after.txt"}), ulvex_test::entry_names(root));
        EXPECT_EQ(1, api().sync());
        ::unlink(in_root("after.txt").c_str());

        const std::vector<file_spec> one = {{fits, 0, 0644, "deep"}};
        auto ok = package("p2", one);
        ASSERT_EQ(0, run(*ok, one, 1, 1));
        EXPECT_EQ("deep", read_file(in_root(fits)));
        EXPECT_EQ(1, api().sync());
        ok->reset_command_status();
        ok->do_execute(action::remove, phase::do_phase);
        EXPECT_EQ(result::success, (int)ok->get_result());
        EXPECT_FALSE(ulvex_test::present(in_root(fits)));
        EXPECT_EQ(1, api().sync());
        ulvex_test::remove_tree(in_root(fits.substr(0, 200)));
    }
    api().set_sync("batch");
}

// The directories that a prepare made for several stages go with the walk
// back whichever stage goes first: the list walked either way.
TEST_F(FileKind, TheWalkBackTakesADirectoryMadeForSeveralStages) {
    std::vector<file_spec> files = {
        {"lib/a.so", 0, 0644, "a"}, {"lib/b.so", 0, 0644, "b"},     {"opt/x/y/one", 0, 0644, "1"},
        {"opt/x/two", 0, 0644, "2"}, {"opt/three", 0, 0644, "3"},   {"var", 1, 0750, ""},
        {"var/state", 0, 0600, "s"},
    };
    for (int backwards : {0, 1}) {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        std::vector<file_spec> order = files;
        if (backwards) std::reverse(order.begin(), order.end());
        auto pkg = package("p1", order);
        ASSERT_EQ(0, run(*pkg, order, 1, 2));
        EXPECT_EQ((std::vector<std::string>{"lib", "opt", "var"}), ulvex_test::entry_names(root));
        for (int phase : {phase::prepare, phase::prepare_cleanup}) {
            pkg->reset_command_status();
            pkg->do_execute(action::remove, phase);
            ASSERT_EQ(result::success, (int)pkg->get_result()) << phase;
            EXPECT_TRUE(ulvex_test::entry_names(root).empty()) << phase;
        }
    }
}

// A walk back killed after it took the deepest directory made for a stage
// is run again: the directories above it go then.
TEST_F(FileKind, AWalkBackRunAgainTakesTheDirectoriesAKillLeft) {
    const std::vector<file_spec> files = {{"opt/x/y/one", 0, 0644, "1"}};
    auto pkg = package("p1", files);
    ASSERT_EQ(0, run(*pkg, files, 1, 2));
    const std::vector<std::string> stage = ulvex_test::entry_names(in_root("opt/x/y"), ".ulvex-");
    ASSERT_EQ(1u, stage.size());
    ASSERT_EQ(0, ::unlink(in_root("opt/x/y/" + stage[0]).c_str()));
    ASSERT_EQ(0, ::rmdir(in_root("opt/x/y").c_str()));
    pkg->reset_command_status();
    pkg->do_execute(action::remove, phase::prepare);
    EXPECT_EQ(result::success, (int)pkg->get_result());
    EXPECT_TRUE(ulvex_test::entry_names(root).empty());
}

TEST_F(FileKind, DirectoriesAndRemoval) {
    std::vector<file_spec> files = {{"share", 1, 0750, ""}, {"share/doc.txt", 0, 0644, "doc"}};
    auto pkg = package("p1", files);
    ASSERT_EQ(0, run(*pkg, files, 1, 1));
    EXPECT_EQ(0750, mode_of(in_root("share")));
    EXPECT_EQ("doc", read_file(in_root("share/doc.txt")));
    // Removed in reverse order: the file, then the empty directory.
    cm_package rm;
    rm.set_name(ustring("p1"));
    rm.add(new cm_remove_object(make_object(files[1])), nullptr);
    rm.add(new cm_remove_object(make_object(files[0])), nullptr);
    rm.do_execute(action::install, phase::do_phase);
    EXPECT_EQ(result::success, (int)rm.get_result());
    EXPECT_TRUE(ulvex_test::entry_names(root).empty());
}

TEST_F(FileKind, TheUndoOfAReplacementPutsTheOldBytesBack) {
    write_file(in_root("readme.txt"), "the old readme");
    ::chmod(in_root("readme.txt").c_str(), 0640);
    std::vector<file_spec> files = {three_files[0]};
    auto pkg = package("p1", files);
    cm_command *add = static_cast<cm_command *>(pkg->get_list_ptr()->first());
    std::unique_ptr<cm_command> undo(add->get_undo_command(action::install));
    ASSERT_NE(nullptr, undo.get());
    ASSERT_EQ(result::success, (int)add->get_result());
    ASSERT_EQ(0, run(*pkg, files, 1, 1));
    EXPECT_EQ("hello\n", read_file(in_root("readme.txt")));

    // The undo package saved as a block carries the old bytes...
    cm_package undo_pkg;
    undo_pkg.add(undo.release(), nullptr);
    std::string block = at("undo.spb");
    {
        file_output_channel out(zq_pathname(block.c_str()), 0);
        zipping_channel zip(&out);
        zip.set_method(8);
        ASSERT_TRUE(zip.put_next_entry(new zip_entry("SoftwarePackage")));
        zip.write(reinterpret_cast<unsigned char *>(const_cast<char *>("x")), 1);
        static_cast<cm_command *>(undo_pkg.get_list_ptr()->first())->save_command(&zip);
        EXPECT_EQ(result::success, (int)static_cast<cm_command *>(undo_pkg.get_list_ptr()->first())->get_result());
        ASSERT_TRUE(zip.finish());
        out.close();
    }
    // ...and running it from there restores the file, mode included.
    bound_block b(undo_pkg, block);
    undo_pkg.do_execute(action::install, phase::do_phase);
    EXPECT_EQ(result::success, (int)undo_pkg.get_result());
    EXPECT_EQ("the old readme", read_file(in_root("readme.txt")));
    EXPECT_EQ(0640, mode_of(in_root("readme.txt")));
}

TEST_F(FileKind, OneFlushPerFileModeInstallsTheSame) {
    api().set_sync("each");
    auto pkg = package("p1", three_files);
    ASSERT_EQ(0, run(*pkg, three_files, 1, 1));
    for (const file_spec &f : three_files) EXPECT_EQ(f.data, read_file(in_root(f.path)));
    api().set_sync("batch");
}

}  // namespace

namespace {

class FileKindFaults : public FileKind {};

// An install looks at each file once before it writes it, and a removal
// reads each file once (its check) and only looks again before the unlink:
// counted through the system-call layer.
TEST_F(FileKindFaults, AnInstallAndARemovalLookAtEachFileOnce) {
    const int n = 40;
    std::vector<file_spec> files;
    for (int i = 0; i < n; ++i) files.push_back({"d/f" + std::to_string(i), 0, 0644, std::string(300 + i, 'a' + i % 26)});
    ASSERT_EQ(0, ::mkdir(in_root("d").c_str(), 0755));
    auto pkg = package("p1", files);
    std::string block = at("count.spb");
    ASSERT_TRUE(write_block(block, pkg.get(), members(files)));
    int stats = 0, opens = 0;
    {
        bound_block b(*pkg, block);
        sys::fault::scope faults;
        pkg->do_execute(action::install, phase::do_phase);
        stats = sys::fault::count(sys::fault::stat_call);
        opens = sys::fault::count(sys::fault::open_call);
    }
    ASSERT_EQ(result::success, (int)pkg->get_result());
    // Per file: the check's walk and lstat, the install's; one open for the
    // unnamed file.
    EXPECT_LE(stats, 4 * n + 8);
    EXPECT_LE(opens, n + 8);
    for (const file_spec &f : files) EXPECT_EQ(f.data, read_file(in_root(f.path)));
    // Removal: the check reads each file once; the removal only looks again.
    pkg->reset_command_status();
    {
        sys::fault::scope faults;
        pkg->do_execute(action::remove, phase::do_phase);
        stats = sys::fault::count(sys::fault::stat_call);
        opens = sys::fault::count(sys::fault::open_call);
        EXPECT_EQ(n, sys::fault::count(sys::fault::unlink_call));
    }
    EXPECT_EQ(result::success, (int)pkg->get_result());
    // Per file: the check's lstat and open, the removal's lstat.
    EXPECT_LE(opens, n + 8);
    EXPECT_LE(stats, 2 * n + 8);
    EXPECT_EQ((std::vector<std::string>{"d"}), ulvex_test::entry_names(root));
}

// Files in the root and a directory below it: the removal's looks take the
// open root as it is, without a look at the root for every file.
TEST_F(FileKindFaults, ARemovalInTheRootLooksAtEachFileNotAtTheRoot) {
    const int n = 40;
    std::vector<file_spec> files;
    for (int i = 0; i < n; ++i) files.push_back({"f" + std::to_string(i), 0, 0644, std::string(100 + i, 'a' + i % 26)});
    for (int i = 0; i < n; ++i) files.push_back({"d/g" + std::to_string(i), 0, 0644, std::string(50 + i, 'z')});
    ASSERT_EQ(0, ::mkdir(in_root("d").c_str(), 0755));
    auto pkg = package("p1", files);
    ASSERT_EQ(0, run(*pkg, files, 1, 1));
    pkg->reset_command_status();
    int stats = 0;
    {
        sys::fault::scope faults;
        pkg->do_execute(action::remove, phase::do_phase);
        stats = sys::fault::count(sys::fault::stat_call);
        EXPECT_EQ(2 * n, sys::fault::count(sys::fault::unlink_call));
    }
    EXPECT_EQ(result::success, (int)pkg->get_result());
    // One look a file, of 2 * n files: none at the root for each.
    EXPECT_LE(stats, 2 * n + 8);
    EXPECT_EQ((std::vector<std::string>{"d"}), ulvex_test::entry_names(root));
    EXPECT_TRUE(ulvex_test::entry_names(in_root("d")).empty());
}

// A new file costs one look, one open, its writes and one link: no lock,
// and no mode change where the umask keeps the file's mode.
TEST_F(FileKindFaults, ANewFileIsInstalledInALookAnOpenItsWritesAndALink) {
    const int n = 30;
    std::vector<file_spec> files;
    for (int i = 0; i < n; ++i) files.push_back({"d/f" + std::to_string(i), 0, 0644, std::string(200 + i, 'a' + i % 26)});
    ASSERT_EQ(0, ::mkdir(in_root("d").c_str(), 0755));
    auto pkg = package("p1", files);
    std::string block = at("calls.spb");
    ASSERT_TRUE(write_block(block, pkg.get(), members(files)));
    int stats = 0, opens = 0, links = 0, chmods = 0, locks = 0, writes = 0;
    {
        bound_block b(*pkg, block);
        sys::fault::scope faults;
        pkg->do_execute(action::install, phase::do_phase);
        stats = sys::fault::count(sys::fault::stat_call);
        opens = sys::fault::count(sys::fault::open_call);
        links = sys::fault::count(sys::fault::link_call);
        chmods = sys::fault::count(sys::fault::chmod_call);
        locks = sys::fault::count(sys::fault::lock_call);
        writes = sys::fault::count(sys::fault::write_call);
    }
    ASSERT_EQ(result::success, (int)pkg->get_result());
    for (const file_spec &f : files) {
        EXPECT_EQ(f.data, read_file(in_root(f.path))) << f.path;
        EXPECT_EQ(0644, mode_of(in_root(f.path))) << f.path;
    }
    // The root and the directory once; the first file's mode is looked at.
    EXPECT_LE(stats, n + 3);
    EXPECT_LE(opens, n + 2);
    EXPECT_EQ(n, links);
    EXPECT_EQ(n, writes);
    EXPECT_EQ(0, chmods);
    EXPECT_EQ(0, locks);
}

// A prepare unlinks only a stage an earlier one left; the commit's cleanup
// unlinks only the stages its commit did not put in place. Unlinks counted
// through the system-call layer, and what stays in the directory looked at.
TEST_F(FileKindFaults, APrepareAndACommitUnlinkOnlyTheStagesLeftOver) {
    const int n = 20;
    struct step {
        int phase;
        int unlinks;  // the unlinks the step makes
        int stages;   // the stages left after it
    };
    struct plan {
        const char *name;
        std::vector<step> steps;
    };
    const std::vector<plan> plans = {
        {"prepare, commit, cleanup", {{phase::prepare, 0, n}, {phase::commit, 0, 0}, {phase::commit_cleanup, 0, 0}}},
        {"prepare twice", {{phase::prepare, 0, n}, {phase::prepare, n, n}, {phase::commit, 0, 0}}},
        {"cleanup without a commit", {{phase::prepare, 0, n}, {phase::commit_cleanup, n, 0}}},
    };
    for (const plan &pl : plans) {
        SCOPED_TRACE(pl.name);
        // Each plan in a directory of its own.
        const std::string dir = "d" + std::to_string(&pl - plans.data());
        ASSERT_EQ(0, ::mkdir(in_root(dir).c_str(), 0755));
        std::vector<file_spec> files;
        for (int i = 0; i < n; ++i)
            files.push_back({dir + "/f" + std::to_string(i), 0, 0640, std::string(100 + i, 'a' + i % 26)});
        auto pkg = package("p1", files);
        std::string block = at("stages.spb");
        ASSERT_TRUE(write_block(block, pkg.get(), members(files)));
        for (const step &st : pl.steps) {
            SCOPED_TRACE(st.phase);
            pkg->reset_command_status();
            int unlinks = 0;
            {
                bound_block b(*pkg, block);
                sys::fault::scope faults;
                pkg->do_execute(action::install, st.phase);
                unlinks = sys::fault::count(sys::fault::unlink_call);
            }
            ASSERT_EQ(result::success, (int)pkg->get_result());
            EXPECT_EQ(st.unlinks, unlinks);
            EXPECT_EQ((size_t)st.stages, ulvex_test::entry_names(in_root(dir), ".ulvex-").size());
        }
        if (pl.steps.back().phase == phase::commit) {
            for (const file_spec &f : files) {
                EXPECT_EQ(f.data, read_file(in_root(f.path))) << f.path;
                EXPECT_EQ(0640, mode_of(in_root(f.path))) << f.path;
            }
        }
    }
}

// What comes at a prepared name before the commit: nothing and a regular
// file take the stage; a symbolic link and a directory are refused and
// left as they are, and so is what the link points at.
TEST_F(FileKind, ACommitReplacesOnlyARegularFileThatCameAfterThePrepare) {
    const std::string outside_file = outside + "/victim";
    write_file(outside_file, "outside");
    struct row {
        const char *name;
        int what;  // 0 nothing, 1 a regular file, 2 a symbolic link out, 3 a directory
        int committed;
    };
    const row rows[] = {{"nothing", 0, 1}, {"a file", 1, 1}, {"a link", 2, 0}, {"a directory", 3, 0}};
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const std::string rel = std::string("c") + std::to_string(c.what) + "/f";
        const std::vector<file_spec> one = {{rel, 0, 0644, "staged\n"}};
        auto pkg = package("p1", one);
        ASSERT_EQ(0, run(*pkg, one, 1, 2));
        const std::string target = in_root(rel);
        if (c.what == 1) write_file(target, "came meanwhile");
        if (c.what == 2) {
            ASSERT_EQ(0, ::symlink(outside_file.c_str(), target.c_str()));
        }
        if (c.what == 3) {
            ASSERT_EQ(0, ::mkdir(target.c_str(), 0755));
        }
        pkg->reset_command_status();
        pkg->do_execute(action::install, phase::commit);
        EXPECT_EQ(c.committed != 0, (int)pkg->get_result() == result::success);
        struct stat st;
        ASSERT_EQ(0, ::lstat(target.c_str(), &st));
        if (c.committed) {
            EXPECT_EQ("staged\n", read_file(target));
            EXPECT_EQ(0644, mode_of(target));
            EXPECT_TRUE(ulvex_test::entry_names(in_root("c" + std::to_string(c.what)), ".ulvex-").empty());
        } else {
            EXPECT_EQ(c.what == 2, S_ISLNK(st.st_mode));
            EXPECT_EQ(c.what == 3, S_ISDIR(st.st_mode));
        }
        EXPECT_EQ("outside", read_file(outside_file));
    }
}

// The mode a new file ends with is its own whatever the umask: given at its
// creation where the umask keeps it, changed after where it does not.
TEST_F(FileKindFaults, NewFilesEndWithTheirOwnModesWhateverTheUmask) {
    struct mode_case {
        mode_t umask;
        int mode;
        int changed;  // the mode is changed after the creation
    };
    const mode_case cases[] = {
        {022, 0644, 0}, {022, 0755, 0}, {022, 0666, 1}, {077, 0644, 1},
        {0, 0666, 0},   {027, 0750, 0}, {022, 04755, 1}, {022, 0400, 0},
    };
    int k = 0;
    for (const mode_case &c : cases) {
        const std::string dir = "m" + std::to_string(k++);
        std::vector<file_spec> files;
        for (int i = 0; i < 3; ++i) files.push_back({dir + "/f" + std::to_string(i), 0, c.mode, "bytes " + std::to_string(i)});
        auto pkg = package(("p" + dir).c_str(), files);
        std::string block = at(dir + ".spb");
        ASSERT_TRUE(write_block(block, pkg.get(), members(files)));
        int chmods = 0;
        ::umask(c.umask);
        {
            bound_block b(*pkg, block);
            sys::fault::scope faults;
            pkg->do_execute(action::install, phase::do_phase);
            chmods = sys::fault::count(sys::fault::chmod_call);
        }
        ::umask(022);
        ASSERT_EQ(result::success, (int)pkg->get_result()) << std::oct << c.mode;
        for (const file_spec &f : files) {
            EXPECT_EQ(f.data, read_file(in_root(f.path))) << f.path;
            EXPECT_EQ(c.mode, mode_of(in_root(f.path))) << f.path << " umask " << std::oct << c.umask;
        }
        EXPECT_EQ(c.changed ? 3 : 0, chmods) << std::oct << c.mode << " umask " << c.umask;
        EXPECT_EQ(1, api().sync());
    }
}

// The directory that the kind last walked to, removed and made again by
// someone else: what is in the new one is found.
TEST_F(FileKind, ADirectoryMadeAgainMeanwhileIsWalkedToAgain) {
    const std::vector<file_spec> files = {{"d/a", 0, 0644, "a bytes"}, {"d/b", 0, 0644, "b bytes"}};
    auto pkg = package("p1", files);
    ASSERT_EQ(0, run(*pkg, files, 1, 1));
    ASSERT_EQ(0, ::unlink(in_root("d/a").c_str()));
    ASSERT_EQ(0, ::unlink(in_root("d/b").c_str()));
    ASSERT_EQ(0, ::rmdir(in_root("d").c_str()));
    ASSERT_EQ(0, ::mkdir(in_root("d").c_str(), 0755));
    write_file(in_root("d/a"), "a bytes");
    write_file(in_root("d/b"), "b bytes");
    ::chmod(in_root("d/a").c_str(), 0644);
    ::chmod(in_root("d/b").c_str(), 0644);
    pkg->reset_command_status();
    pkg->do_execute(action::remove, phase::do_phase);
    EXPECT_EQ(result::success, (int)pkg->get_result());
    EXPECT_TRUE(ulvex_test::entry_names(in_root("d")).empty());
}

// The root itself removed and made again by someone else: a look at a
// file in it or below it finds what is in the new one.
TEST_F(FileKind, ARootMadeAgainMeanwhileIsOpenedAgain) {
    const std::vector<file_spec> files = {{"top.txt", 0, 0644, "top bytes"}, {"d/a", 0, 0644, "a bytes"}};
    auto pkg = package("p1", files);
    ASSERT_EQ(0, run(*pkg, files, 1, 1));
    ASSERT_EQ(0, ::unlink(in_root("top.txt").c_str()));
    ASSERT_EQ(0, ::unlink(in_root("d/a").c_str()));
    ASSERT_EQ(0, ::rmdir(in_root("d").c_str()));
    ASSERT_EQ(0, ::rmdir(root.c_str()));
    ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(in_root("d").c_str(), 0755));
    for (const file_spec &f : files) {
        write_file(in_root(f.path), f.data);
        ::chmod(in_root(f.path).c_str(), 0644);
    }
    pkg->reset_command_status();
    pkg->do_execute(action::remove, phase::do_phase);
    EXPECT_EQ(result::success, (int)pkg->get_result());
    EXPECT_EQ((std::vector<std::string>{"d"}), ulvex_test::entry_names(root));
    EXPECT_TRUE(ulvex_test::entry_names(in_root("d")).empty());
}

// A file found to be the package's is read again once it changed after
// that: its bytes, not a remembered answer, decide.
TEST_F(FileKindFaults, AFileChangedAfterItsComparisonIsComparedAgain) {
    const file_spec f = {"conf.txt", 0, 0644, "first bytes"};
    write_file(in_root(f.path), f.data);
    ::chmod(in_root(f.path).c_str(), 0644);
    struct stat st;
    ASSERT_EQ(0, ::stat(in_root(f.path).c_str(), &st));
    // The clock past the file's change time, so that the answer is kept.
    for (;;) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) break;
        sys::pause_us(1000);
    }
    std::unique_ptr<cm_object> o(make_object(f));
    EXPECT_EQ(1, o->is_identical(1));
    {
        sys::fault::scope faults;
        EXPECT_EQ(1, o->is_identical(1));
        EXPECT_EQ(0, sys::fault::count(sys::fault::open_call));
    }
    // Same size, other bytes.
    write_file(in_root(f.path), "other bytes");
    EXPECT_EQ(0, o->is_identical(1));
    write_file(in_root(f.path), f.data);
    EXPECT_EQ(1, o->is_identical(1));
}

TEST_F(FileKindFaults, AFailingCallLeavesTheOldFileAndNoTemporary) {
    struct row {
        sys::fault::call_kind kind;
        const char *sync;
    };
    const row rows[] = {
        {sys::fault::write_call, "batch"},
        {sys::fault::rename_call, "batch"},
        {sys::fault::fsync_call, "each"},
        {sys::fault::open_call, "batch"},
        {sys::fault::link_call, "batch"},
    };
    for (int replacing : {1, 0})
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "call kind " << (int)r.kind << " " << r.sync << " replacing " << replacing);
        api().set_sync(r.sync);
        if (replacing)
            write_file(in_root("a.txt"), "old bytes");
        else
            ::unlink(in_root("a.txt").c_str());
        std::vector<file_spec> files = {{"a.txt", 0, 0644, std::string(100000, 'n')}};
        auto pkg = package("p1", files);
        std::string block = at("fault.spb");
        ASSERT_TRUE(write_block(block, pkg.get(), members(files)));
        bool hit = false;
        {
            bound_block b(*pkg, block);
            sys::fault::scope faults;
            // The first call of the kind from here on: the temporary's.
            sys::fault::fail_nth(r.kind, 1, EIO);
            pkg->do_execute(action::install, phase::do_phase);
            hit = sys::fault::triggered() != 0;
        }
        if ((r.kind == sys::fault::rename_call && !replacing) ||
            (r.kind == sys::fault::link_call && replacing)) {
            // A new name is linked, not renamed; a replacement is renamed.
            EXPECT_FALSE(hit);
            EXPECT_EQ(result::success, (int)pkg->get_result());
            continue;
        }
        EXPECT_TRUE(hit);
        if (r.kind == sys::fault::open_call && !replacing) {
            // A new file falls back from the unnamed file to a named temporary.
            EXPECT_EQ(result::success, (int)pkg->get_result());
            ::unlink(in_root("a.txt").c_str());
            continue;
        }
        EXPECT_NE(result::success, (int)pkg->get_result());
        if (replacing) {
            EXPECT_EQ("old bytes", read_file(in_root("a.txt")));
            EXPECT_EQ((std::vector<std::string>{"a.txt"}), ulvex_test::entry_names(root));
        } else {
            EXPECT_TRUE(ulvex_test::entry_names(root).empty());
        }
    }
    api().set_sync("batch");
}

// The barrier flushes each name for a few files and the whole file system
// for many. A failed flush is reported and not forgotten: the next barrier
// flushes the same files again.
TEST_F(FileKindFaults, AFailedBarrierIsReportedAndMadeAgain) {
    struct row {
        int files;
        sys::fault::call_kind kind;
    };
    for (const row &r : {row{2, sys::fault::fsync_call}, row{70, sys::fault::syncfs_call}}) {
        SCOPED_TRACE(::testing::Message() << r.files << " files");
        ASSERT_EQ(1, api().sync());
        std::vector<file_spec> files;
        for (int i = 0; i < r.files; ++i)
            files.push_back({"many/f" + std::to_string(i) + "-" + std::to_string(r.files), 0, 0644, "data"});
        auto pkg = package("p1", files);
        ASSERT_EQ(0, run(*pkg, files, 1, 1));
        {
            sys::fault::scope faults;
            sys::fault::fail_nth(r.kind, 1, EIO);
            EXPECT_EQ(0, api().sync());
            EXPECT_EQ(1, sys::fault::triggered());
        }
        {
            sys::fault::scope counting;
            EXPECT_EQ(1, api().sync());
            EXPECT_LT(0, sys::fault::count(r.kind)) << "the failed flush is made again";
            const int made = sys::fault::count(r.kind);
            EXPECT_EQ(1, api().sync());
            EXPECT_EQ(made, sys::fault::count(r.kind)) << "and only once";
        }
    }
}

TEST(ObjectDataBarrier, AFailingBarrierFailsTheSync) {
    static int answer = 0;
    object_data_barrier b = []() { return answer; };
    ASSERT_EQ(1, register_object_data_barrier(b));
    EXPECT_EQ(0, sync_object_data());
    answer = 1;
    EXPECT_EQ(1, sync_object_data());
    answer = 0;
    unregister_object_data_barrier(b);
    EXPECT_EQ(1, sync_object_data());
}

}  // namespace
