// Every way back of the engine on real files through the file kind leaves
// the root as it was: the host rollback of a prepared install, the
// rollback that cleans up a failed prepare walk, the undo (of an install,
// of a committed transactional install, of a failed undoable walk) and the
// undo that is only prepared, then accepted or committed. The package
// brings files into directories it makes (two and more files in one of
// them) and a directory that exists with another mode; a prepare changes
// nothing but its stages, and directory modes change at the commit.
#include "package/execute_files_support.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "package/dynamic_variable_list.h"
#include "text/spmessage.h"

namespace {

using namespace execute_files_test;

// "share" exists with mode 0700 and the package wants it 0755; "lib" is made
// for two files, "opt" and "opt/sub" for three; "var" is a directory the
// package brings with its own mode. The last file lies in a directory that
// exists, so that a walk failing on it has made everything else.
const std::vector<file_spec> walk_files = {
    {"share", 1, 0755, ""},
    {"share/doc.txt", 0, 0644, "doc\n"},
    {"lib/a.so", 0, 0755, "library a\n"},
    {"lib/b.so", 0, 0755, "library b\n"},
    {"opt/sub/one.txt", 0, 0644, "one\n"},
    {"opt/sub/two.txt", 0, 0644, "two\n"},
    {"opt/three.txt", 0, 0644, "three\n"},
    {"var", 1, 0750, ""},
    {"var/state", 0, 0600, "state\n"},
    {"etc/last.conf", 0, 0644, "last\n"},
};

class WalkBackFiles : public ExecuteFiles {
protected:
    const char *tag() const override { return "walkback"; }

    // A fresh directory for the next case.
    void reset_dir() {
        ExecuteFiles::TearDown();
        ExecuteFiles::SetUp();
    }
    void lay_out() {
        ::mkdir((root() + "/share").c_str(), 0700);
        ::chmod((root() + "/share").c_str(), 0700);
        ::mkdir((root() + "/etc").c_str(), 0755);
        write_file(root() + "/etc/other.conf", "kept\n");
    }
    // The block of the files; `bad`: the last member's bytes do not match.
    std::string block(int bad) {
        const std::string b = at(bad ? "bad.spb" : "good.spb");
        if (!present(b)) {
            std::vector<std::pair<std::string, std::string>> members;
            for (const file_spec &f : walk_files)
                if (f.kind == 0) members.push_back({f.path, f.data});
            if (bad) members.back().second[0] ^= 0x20;
            std::unique_ptr<cm_package> p = package_of(walk_files);
            EXPECT_TRUE(write_block(b, p.get(), members));
        }
        return b;
    }
    int install(Persistent_Hashtable &catalog, int m, int bad = 0) {
        spmessage messages;
        std::unique_ptr<cm_package> p = package_of(walk_files);
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r;
        {
            bound_block b(*p, block(bad));
            r = p->execute(action::install, m, 0);
        }
        error_type = p->get_error_type();
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    tree_view installed() const {
        tree_view v = before;
        for (const file_spec &f : walk_files) {
            std::string at = "/" + f.path;
            v[at] = {f.mode, f.kind == 1 ? std::string("<dir>") : f.data};
            // The directories that the walk makes for the files.
            for (size_t k = at.find('/', 1); k != std::string::npos; k = at.find('/', k + 1))
                if (v.find(at.substr(0, k)) == v.end()) v[at.substr(0, k)] = {0755, "<dir>"};
        }
        return v;
    }

    tree_view before;
};

#define EXPECT_TREE(want, where) EXPECT_EQ("", differences(want, view_of(root()))) << where
// What was there is as it was, with no file added: an undo takes the
// package's objects, not the directories that its walk made for them.
#define EXPECT_RESTORED(where) EXPECT_EQ("", restored(before, view_of(root()))) << where

std::string restored(const tree_view &want, const tree_view &got) {
    tree_view files = got;
    for (auto it = files.begin(); it != files.end();)
        it = it->second.second == "<dir>" && want.find(it->first) == want.end() ? files.erase(it) : std::next(it);
    return differences(want, files);
}

TEST_F(WalkBackFiles, APrepareChangesNothingButItsStagesAndEveryRollbackTakesThem) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        lay_out();
        before = view_of(root());

        // The host's rollback of a prepared install.
        ASSERT_EQ(result::success, install(catalog, mode::transactional));
        EXPECT_EQ(0700, mode_of(root() + "/share")) << "after the prepare";
        EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.rollback(mode::none, 0); }));
        EXPECT_TREE(before, "after the host rollback");
        EXPECT_TRUE(stages().empty());

        // The rollback that cleans up a prepare walk failing on its last file.
        EXPECT_EQ(result::failure, install(catalog, mode::transactional, 1));
        EXPECT_EQ(e_walk_rolled_back, error_type);
        EXPECT_TREE(before, "after the failed prepare");
        EXPECT_TRUE(stages().empty());
        EXPECT_FALSE(on_disk(catalog_path()));
        // ... and an undoable one, whose undo objects keep the modes.
        EXPECT_EQ(result::failure, install(catalog, mode::transactional | mode::undoable, 1));
        EXPECT_EQ(e_walk_rolled_back, error_type);
        EXPECT_TREE(before, "after the failed undoable prepare");
        EXPECT_TRUE(stages().empty());
        EXPECT_FALSE(on_disk(catalog_path()));

        // A prepare that is committed: the modes change then.
        ASSERT_EQ(result::success, install(catalog, mode::transactional));
        EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.commit(mode::transactional, 0); }));
        EXPECT_TREE(installed(), "after the commit");
        EXPECT_TRUE(stages().empty());
    });
}

TEST_F(WalkBackFiles, EveryUndoPutsTheModesBack) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        lay_out();
        before = view_of(root());

        // The undo of an undoable install.
        ASSERT_EQ(result::success, install(catalog, mode::undoable));
        EXPECT_TREE(installed(), "after the undoable install");
        EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.undo(mode::none, 0); }));
        EXPECT_RESTORED("after the undo");

        // The undo of a committed transactional undoable install.
        ASSERT_EQ(result::success, install(catalog, mode::transactional | mode::undoable));
        EXPECT_EQ(0700, mode_of(root() + "/share")) << "after the undoable prepare";
        EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.commit(mode::transactional, 0); }));
        EXPECT_TREE(installed(), "after the commit");
        EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.undo(mode::none, 0); }));
        EXPECT_RESTORED("after the undo of the commit");

        // The undo that cleans up an undoable walk failing on its last file.
        EXPECT_EQ(result::failure, install(catalog, mode::undoable, 1));
        EXPECT_EQ(e_walk_do_phase, error_type);
        EXPECT_RESTORED("after the failed undoable walk");
        EXPECT_FALSE(on_disk(catalog_path()));
        EXPECT_TRUE(stages().empty());
    });
}

// The undo of an undoable install prepared by the host, then accepted (the
// install stays as it is) or committed (the root is as before it).
TEST_F(WalkBackFiles, APreparedUndoChangesNothingUntilItsCommit) {
    for (int commit : {0, 1}) {
        SCOPED_TRACE(commit ? "committed" : "accepted");
        reset_dir();
        in_child([&] {
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            lay_out();
            before = view_of(root());
            ASSERT_EQ(result::success, install(catalog, mode::undoable));
            EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.undo(mode::transactional, 0); }));
            EXPECT_TREE(installed(), "after the prepared undo");
            if (commit) {
                // A warning: the undo package takes "var" before its file,
                // and the directory stays.
                const int r = host(catalog, [](cm_package &p) { return p.commit(mode::transactional, 0); });
                EXPECT_TRUE(r == 0 || r == 7) << r;
                EXPECT_RESTORED("after the commit of the prepared undo");
                EXPECT_FALSE(on_disk(catalog_path()));
            } else {
                EXPECT_EQ(result::success, host(catalog, [](cm_package &p) { return p.accept(mode::none, 0); }));
                EXPECT_TREE(installed(), "after the accept of the prepared undo");
            }
            EXPECT_TRUE(stages().empty());
        });
    }
}

}  // namespace
