// Package blocks: "SoftwarePackage" first, then the actions' members in tree
// order, checked by Python's zipfile and unzip -t; the reader of a loaded
// block stands at the second member; a delta save holds exactly the changed
// members; a failed save keeps the old block and leaves no temporary.
#include "codec_test_support.h"

#include <dirent.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "actions/operation_vocabulary.h"
#include "config/base_configuration.h"
#include "fs/file_input_channel.h"
#include "package/package_files.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"

using namespace codec_test;
using loader_test::run_isolated;

namespace {

// A test command that writes one member, named after it, holding
// its data; its delta save writes it only when it changed, and its save from
// a reader copies the reader's next member.
struct member_command : test_command {
    // The second base argument is 0, so do_result stays out of play; a test that wants a failure
    // sets load_result or save_result on the action instead.
    member_command(const char *n, const std::string &d) : test_command(n, 0), data(d) {}
    std::string data;
    // Only the delta save looks at this flag. A full save, and a save from a reader, write the
    // member whatever its value.
    int changed = 1;

    // Shared end of the three saves: opens a member and writes its bytes. Errors are not returned
    // but left as the command's result, failure, which the walk over the tree sees.
    void put(zipping_channel *out, const char *member, const std::string &bytes) {
        // No method of its own: the block's writer deflates.
        zip_entry *e = new zip_entry(member);
        // Both the return value and the channel's error are checked before a byte is written, so a
        // member that could not be opened gets no data.
        if (out->put_next_entry(e) == 0 || out->get_error() != 0) {
            set_result(failure);
            return;
        }
        // write takes a pointer to non-const bytes, hence the copy. Empty data skips the write,
        // since there is no first byte to point at, but the member itself has already been opened
        // and so still appears in the block.
        std::string copy(bytes);
        if (!copy.empty()) out->write((unsigned char *)&copy[0], (int)copy.size());
        if (out->get_error() != 0) set_result(failure);
    }
    // The base call runs first because it records the call and applies the results a test has
    // planted. If it ends in anything but success, the member is not written, which is how a
    // failing action leaves its data out.
    void save_command(zipping_channel *out) override {
        test_command::save_command(out);
        if (get_result() == success) put(out, name.mbcs_str(), data);
    }
    // An unchanged action still goes through the base call and keeps its success; it just adds no
    // member. The reader is handed to the base only and never read here.
    void delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out) override {
        test_command::delta_save_command(base, in, out);
        if (get_result() == success && changed) put(out, name.mbcs_str(), data);
    }
    // Relies on the reader's position: each action takes whatever member comes next, so the
    // actions must run in the order in which the block was written. A null reader, or one with no
    // member left, gives failure.
    void save_command(unzipping_channel *in, zipping_channel *out) override {
        test_command::save_command(in, out);
        if (get_result() != success) return;
        zip_entry *e = in != nullptr ? in->get_next_entry() : nullptr;
        if (e == nullptr) {
            set_result(failure);
            return;
        }
        // The name is taken from the member read, not from this command, so a reader that is one
        // member off shows up in the names of the copy. It is copied to a string before the data
        // is read.
        std::string member = e->get_name(), got;
        unsigned char buf[256];
        // Data longer than 256 bytes arrives in several rounds; the loop ends at the first read
        // that returns 0 or less.
        int n;
        while ((n = in->read(buf, sizeof buf)) > 0) got.append((char *)buf, n);
        put(out, member.c_str(), got);
    }
};

// "pkg" 1.0 > composite > members a, b, c.
cm_package *member_package(std::vector<member_command *> &actions) {
    // member_command overrides only the saves, so in a block it is recorded as its base class, and
    // reading it back needs the test commands registered.
    register_test_commands();
    cm_package *p = new cm_package();
    p->set_name(ustring("pkg"));
    p->set_version(ustring("1.0"));
    cm_composite_command *box = new cm_composite_command(0);
    p->add(box, nullptr);
    for (const char *n : {"a", "b", "c"}) {
        // The vector only borrows the actions so that a test can adjust them. The tree holds them,
        // and they may not be used after the package is deleted.
        actions.push_back(new member_command(n, std::string("data of ") + n));
        box->add(actions.back(), nullptr);
    }
    return p;
}

// Member names, and the signature text of the first member, as Python reads them.
std::string outside_view(const std::string &path) {
    // The script prints three lines: all names, the signature, and the data of the members after
    // the first. In the first member, byte 4 is the signature's length and its text starts at byte
    // 5. With a single member the third line is empty, so the output then ends in two line breaks.
    int status = -1;
    std::string out = ulvex_test::command_output(
        "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
        "print(','.join(i.filename for i in z.infolist())); d=z.read(z.infolist()[0]); "
        "print(d[5:5+d[4]].decode()); print(','.join(z.read(i).decode() for i in z.infolist()[1:]))\" " +
            ulvex_test::shell_quote(path) + " 2>&1",
        &status);
    // Python's error text is merged into the output, so a block it cannot read shows the reason in
    // the failed comparison.
    return status == 0 ? out : "failed: " + out;
}

// Gives the exit status of unzip, where 0 means that every member was unpacked and matched its
// checksum.
int unzip_test(const std::string &path) {
    int status = -1;
    ulvex_test::command_output("unzip -tq " + ulvex_test::shell_quote(path) + " >/dev/null 2>&1", &status);
    return status;
}

// Leaves out "." and ".." but keeps other names that begin with a dot, so a hidden leftover would
// be seen. A directory that cannot be opened gives an empty list. The names are sorted because
// readdir promises no order.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Matches by substring: "load_command" counts the loads of all actions, while "c save_command"
// counts only those recorded for c. The record is shared by all test commands, so tests clear it
// just before the step they measure.
int count_calls(const std::string &call) {
    int n = 0;
    for (const std::string &c : test_command::calls()) n += c.find(call) != std::string::npos;
    return n;
}

std::string work_dir() {
    base_configuration cfg;
    return cfg.get_work_directory().mbcs_str();
}

// Counts the entries of the work directory that begin with "PP"; the tests expect none once a save
// has ended, whether it worked or failed.
int pp_files() {
    int n = 0;
    for (const std::string &e : entries(work_dir())) n += e.compare(0, 2, "PP") == 0;
    return n;
}

TEST(PackageBlocks, SaveWritesThePackageThenTheMembersInTreeOrder) {
    run_isolated([](const std::string &home) {
        std::vector<member_command *> actions;
        std::unique_ptr<cm_package> p(member_package(actions));
        std::string block = home + "/out/pkg.spb";
        test_command::calls().clear();
        ASSERT_EQ(result::success, p->save(zq_pathname(block.c_str())));
        EXPECT_EQ(3, count_calls("load_command"));  // the actions loaded their data first
        EXPECT_EQ("SoftwarePackage,a,b,c\nCORVEX Software Package v4.2 - SPB\ndata of a,data of b,data of c\n",
                  outside_view(block));
        EXPECT_EQ(0, unzip_test(block));
        struct stat st;
        ASSERT_EQ(0, ::stat(block.c_str(), &st));
        // Only the owner may read or write the finished block.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        // The block is the sole entry of its directory, so nothing temporary was left beside it.
        EXPECT_EQ(std::vector<std::string>{"pkg.spb"}, entries(home + "/out"));
        EXPECT_EQ(0, pp_files());

        // Loaded back, the reader stands at the second member.
        cm_package loader;
        zq_pathname path(block.c_str());
        cm_package *q = nullptr;
        ASSERT_EQ(1, loader.load_list(path, q));
        EXPECT_EQ(package_record(p.get()), package_record(q));
        // Loading has consumed the first member through this same channel, so the next entry is
        // the first action's.
        unzipping_channel *data = q->get_input_channel();
        zip_entry *e = data->get_next_entry();
        ASSERT_NE(nullptr, e);
        EXPECT_STREQ("a", e->get_name());
        unsigned char buf[64];
        int n = data->read(buf, sizeof buf);
        // A failed read would give a negative count; it is turned into an empty string here so
        // that the comparison fails instead of the constructor.
        EXPECT_EQ("data of a", std::string((char *)buf, n > 0 ? n : 0));

        // Saved from a reader standing at the second member, the actions
        // copy their members from it and load nothing.
        delete data;
        // The variable list's package is cleared before q is deleted, so that it does not go on
        // pointing at a freed object.
        dynamic_variable_list::set_package(nullptr);
        delete q;
        std::unique_ptr<unzipping_channel> source(new unzipping_channel(new file_input_channel(block.c_str())));
        // Steps over "SoftwarePackage"; without this, action a would copy that member as its own
        // and every later one would be shifted by one.
        ASSERT_NE(nullptr, source->get_next_entry());
        std::string copy = home + "/copy.spb";
        test_command::calls().clear();
        {
            // Both channels end with this scope, before the copy is examined. The zip channel is
            // declared second and so destroyed first, while the file it writes to still exists.
            file_output_channel file(zq_pathname(copy.c_str()), 0);
            zipping_channel zip(&file);
            ASSERT_EQ(result::success, p->save(source.get(), &zip));
        }
        EXPECT_EQ(0, count_calls("load_command"));
        EXPECT_EQ("SoftwarePackage,a,b,c\nCORVEX Software Package v4.2 - SPB\ndata of a,data of b,data of c\n",
                  outside_view(copy));
        EXPECT_EQ(0, unzip_test(copy));
        variable_list_builder::free_variables();
    });
}

TEST(PackageBlocks, DeltaSaveHoldsExactlyTheChangedMembers) {
    run_isolated([](const std::string &home) {
        std::vector<member_command *> actions;
        std::unique_ptr<cm_package> p(member_package(actions));
        // With a and c unchanged, b alone may appear in the delta, and its new text tells it from
        // the data it was built with.
        actions[0]->changed = 0;
        actions[2]->changed = 0;
        actions[1]->data = "new b";
        zq_pathname previous((home + "/old.spb").c_str());
        for (int with_source : {0, 1}) {
            std::string block = home + "/delta" + std::to_string(with_source) + ".spb";
            test_command::calls().clear();
            {
                // Any reader stands for the source: the delta save only passes it on.
                std::unique_ptr<unzipping_channel> source;
                if (with_source) {
                    ulvex_test::write_file(home + "/empty", "");
                    source.reset(new unzipping_channel(new file_input_channel((home + "/empty").c_str())));
                }
                file_output_channel file(zq_pathname(block.c_str()), 0);
                zipping_channel zip(&file);
                ASSERT_EQ(result::success, p->delta_save(&previous, source.get(), &zip));
            }
            // Without a source all three actions load, the unchanged ones included; with one, none
            // does.
            EXPECT_EQ(with_source ? 0 : 3, count_calls("load_command")) << with_source;
            EXPECT_EQ("SoftwarePackage,b\nCORVEX Software Package v4.2 - SPB\nnew b\n", outside_view(block));
            EXPECT_EQ(0, unzip_test(block));
        }
        EXPECT_EQ(0, pp_files());
        variable_list_builder::free_variables();
    });
}

TEST(PackageBlocks, FailuresKeepTheOldBlockAndLeaveNoTemporary) {
    run_isolated([](const std::string &home) {
        std::string block = home + "/pkg.spb";
        ulvex_test::write_file(block, "old block");
        struct failure {
            const char *what;
            int load, save, expected;
        };
        // The planted value must come out unchanged both as the return value of save and as the
        // package's own result: 10 from a load, 9 from a save.
        for (const failure &f : {failure{"load", 10, 0, 10}, failure{"save", 0, 9, 9}}) {
            std::vector<member_command *> actions;
            std::unique_ptr<cm_package> p(member_package(actions));
            // The failing action is the middle one, so the failure comes after a has been saved
            // and before c is reached.
            actions[1]->load_result = f.load;
            actions[1]->save_result = f.save;
            test_command::calls().clear();
            EXPECT_EQ(f.expected, p->save(zq_pathname(block.c_str()))) << f.what;
            EXPECT_EQ(f.expected, (int)p->get_result()) << f.what;
            // The walk stopped at b: c wrote nothing.
            EXPECT_EQ(0, count_calls("c save_command")) << f.what;
            EXPECT_EQ("old block", ulvex_test::read_file(block)) << f.what;
            EXPECT_EQ(0, pp_files()) << f.what;
            // The trailing dot matters: it matches names that extend the block's name, while
            // "pkg.spb" itself does not match.
            for (const std::string &e : entries(home)) EXPECT_EQ(std::string::npos, e.find("pkg.spb.")) << e;
        }
        variable_list_builder::free_variables();
    });
}

TEST(PackageBlocks, BuiltFromAProfile) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package(2));
        std::string profile = home + "/pkg.pp", block = home + "/pkg.spb";
        zq_pathname path(profile.c_str());
        ASSERT_EQ(1, p->download_list(path, 1));
        // Cleared after the profile is written, so the two loads counted below belong to the build
        // alone.
        test_command::calls().clear();
        ASSERT_EQ(result::success, build_from_sp_file(zq_pathname(profile.c_str()), zq_pathname(block.c_str())));
        EXPECT_EQ(2, count_calls("load_command"));
        // These actions write no members, so the block holds the package alone and the third line
        // is empty.
        EXPECT_EQ("SoftwarePackage\nCORVEX Software Package v4.2 - SPB\n\n", outside_view(block));
        EXPECT_EQ(0, unzip_test(block));
        cm_package loader;
        zq_pathname back(block.c_str());
        cm_package *q = nullptr;
        ASSERT_EQ(1, loader.load_list(back, q));
        // Read without substitution, the description keeps its variable.
        EXPECT_EQ("$(codec_v)", text(q->get_description()));
        delete q->get_input_channel();
        dynamic_variable_list::set_package(nullptr);
        delete q;

        // Failures leave no target, or the old one as it was.
        std::unique_ptr<cm_package> failing(small_package(0));
        test_command *t = new test_command("t", 0);
        // The build makes its own package from the profile, so this value has to travel through
        // the text to come back as 10.
        t->load_result = 10;
        failing->add(t, nullptr);
        std::string failing_profile = home + "/failing.pp";
        zq_pathname fp(failing_profile.c_str());
        ASSERT_EQ(1, failing->download_list(fp, 1));
        ulvex_test::write_file(home + "/not.zip", "not a zip archive");
        struct failure {
            std::string source;
            int expected;
        };
        // A missing file, a file that is no archive and a finished block given as a profile all
        // end in 9; the last source is a readable profile whose action fails to load, and it
        // passes on that action's 10.
        for (const failure &f : {failure{home + "/missing.pp", 9}, failure{home + "/not.zip", 9},
                                 failure{block, 9}, failure{failing_profile, 10}}) {
            for (int old : {0, 1}) {
                std::string target = home + "/t.spb";
                ::unlink(target.c_str());
                if (old) ulvex_test::write_file(target, "old");
                EXPECT_EQ(f.expected, build_from_sp_file(zq_pathname(f.source.c_str()), zq_pathname(target.c_str())))
                    << f.source;
                EXPECT_EQ(old ? "old" : "", ulvex_test::read_file(target)) << f.source;
                // A missing target also reads as an empty string, so this check is what tells "no
                // file" from "a file left empty".
                EXPECT_EQ(old, ::access(target.c_str(), F_OK) == 0) << f.source;
            }
        }
        for (const std::string &e : entries(home)) EXPECT_EQ(std::string::npos, e.find("t.spb.")) << e;
        variable_list_builder::free_variables();
    });
}

}  // namespace
