// Copy, rename and removal of files and trees, with links inside and
// outside the trees.
#include "fs/file_test_support.h"

#include <cstring>
#include <string>

#include "codable/vector.h"
#include "fs/zq_pathname.h"
#include "text/trace.h"
#include "text/ustring.h"

using namespace file_test;

namespace {

class FileCopyTest : public TempDirTest {
protected:
    const char *tag() const override { return "fc"; }
    file f(const std::string &name) const { return file(at(name).c_str()); }
    bool same(const std::string &a, const std::string &b) {
        // rc starts at -1, so a comparison that never ran does not count as equal. cmp answers 0
        // for equal files and something else for different or missing ones.
        int rc = -1;
        command_output("cmp -s " + shell_quote(a) + " " + shell_quote(b), &rc);
        return rc == 0;
    }
    // diff -r without following links: both trees hold the same names,
    // contents and link texts.
    bool same_tree(const std::string &a, const std::string &b) {
        int rc = -1;
        // Error messages are merged into the output so that a missing or unreadable tree explains
        // itself in the test report. diff does not compare permissions; tests that care check
        // mode_of as well.
        std::string out = command_output("diff -r --no-dereference " + shell_quote(a) + " " + shell_quote(b) + " 2>&1", &rc);
        if (rc != 0) ADD_FAILURE() << out;
        return rc == 0;
    }
    std::string pattern_text(size_t n) {
        std::string s;
        // The text depends only on n, so two calls with the same length give the same bytes.
        // make_tree therefore builds equal trees each time, which the rename test with "expect"
        // relies on.
        for (size_t i = 0; i < n; ++i) s += (char)('a' + (i * 7) % 26);
        return s;
    }
    // a small tree: files at two depths and an empty directory
    void make_tree(const std::string &root) {
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/sub").c_str(), 0750);
        ::mkdir((root + "/sub/deeper").c_str(), 0755);
        ::mkdir((root + "/empty").c_str(), 0700);
        // The directories are made first, since files need their parents. The modes vary from
        // entry to entry, so a copy that loses them can be noticed.
        write_file(root + "/top.txt", pattern_text(5000));
        // The length is given because the data starts with a zero byte; without it the file would
        // be empty.
        write_file(root + "/sub/mid.bin", std::string("\0\1\2\3", 4));
        write_file(root + "/sub/deeper/low.txt", "low");
        ::chmod((root + "/sub/mid.bin").c_str(), 0604);
    }
};

TEST_F(FileCopyTest, CopiesAFileWithItsPermissions) {
    std::string src = at("src");
    write_file(src, pattern_text(10000));
    ::chmod(src.c_str(), 0640);
    file target = f("dst");
    // The object is the source and the argument the target. The second argument asks for
    // recursion, and 1 is the answer for success.
    EXPECT_EQ(f("src").copy(target, 0), 1);
    EXPECT_TRUE(same(src, at("dst")));
    EXPECT_EQ(mode_of(at("dst")), mode_of(src));
}

TEST_F(FileCopyTest, CopyOntoALongerFileLeavesNoTail) {
    std::string src = at("src");
    write_file(src, pattern_text(5000));
    // The old target is four times as long as the source. Overwriting without cutting would leave
    // 15000 '#' characters behind the new text.
    write_file(at("dst"), std::string(20000, '#'));
    file target = f("dst");
    EXPECT_EQ(f("src").copy(target, 0), 1);
    EXPECT_TRUE(same(src, at("dst")));

    // an empty source empties the target
    write_file(at("nothing"), "");
    EXPECT_EQ(f("nothing").copy(target, 0), 1);
    EXPECT_EQ(read_file(at("dst")), "");
}

TEST_F(FileCopyTest, CopyOntoItselfKeepsTheData) {
    write_file(at("self"), pattern_text(9000));
    std::string before = read_file(at("self"));
    // Source and target are one file. Opening the target with truncation before reading would
    // leave nothing to copy, so the case must be noticed first.
    file same_file = f("self");
    EXPECT_EQ(f("self").copy(same_file, 0), 1);
    EXPECT_EQ(read_file(at("self")), before);
    ::link(at("self").c_str(), at("alias").c_str());
    // A hard link is the same file under another name, so comparing the two paths is not enough to
    // find out that source and target are one.
    file alias = f("alias");
    EXPECT_EQ(f("self").copy(alias, 0), 1);
    EXPECT_EQ(read_file(at("self")), before);
}

TEST_F(FileCopyTest, SetIdBitsStayBehind) {
    std::string src = at("prog");
    write_file(src, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(src.c_str(), 06755), 0);
    // The system may drop these bits on chmod without failing, and then there is nothing left to
    // test.
    if ((mode_of(src) & 06000) != 06000) GTEST_SKIP() << "set-id bits not kept here";
    file target = f("copy");
    EXPECT_EQ(f("prog").copy(target, 0), 1);
    // The mask removes the file type. Of 06755 only 0755 may arrive, so the copy does not run with
    // the rights of its owner or group.
    EXPECT_EQ(mode_of(at("copy")) & 07777, 0755u);

    // also through a tree, and through the fallback of rename_to
    make_tree(at("t"));
    ::chmod(at("t/top.txt").c_str(), 04750);
    file tree_target = f("t2");
    EXPECT_EQ(f("t").copy(tree_target, 1), 1);
    // The source had 04750; the tree copy drops the set-id bit just like the copy of a single
    // file.
    EXPECT_EQ(mode_of(at("t2/top.txt")) & 07777, 0750u);
}

TEST_F(FileCopyTest, CopyFailures) {
    file target = f("dst");
    EXPECT_EQ(f("missing").copy(target, 0), 0);
    // The source has to be found before the target is created, or a failed copy would leave an
    // empty file.
    EXPECT_FALSE(present(at("dst")));
    write_file(at("src"), "x");
    file nowhere = f("no/such/dir/x");
    EXPECT_EQ(f("src").copy(nowhere, 0), 0);
}

TEST_F(FileCopyTest, DirectoryCopies) {
    make_tree(at("tree"));
    file flat = f("flat");
    // Without recursion a directory is copied as itself alone: it gets the same mode and stays
    // empty, as the listing below confirms.
    EXPECT_EQ(f("tree").copy(flat, 0), 1);
    EXPECT_TRUE(S_ISDIR(mode_of(at("flat"))));
    EXPECT_EQ(mode_of(at("flat")), mode_of(at("tree")));
    vector v(1);
    // A listing without matches is a success; only the size of v shows that nothing was found.
    EXPECT_EQ(flat.list(v, ustring("*")), 1);
    EXPECT_EQ(v.size(), 0);

    ::chmod(at("tree").c_str(), 0711);
    file whole = f("whole");
    EXPECT_EQ(f("tree").copy(whole, 1), 1);
    EXPECT_TRUE(same_tree(at("tree"), at("whole")));
    // same_tree says nothing about modes, so they are compared entry by entry. The empty string
    // stands for the root of the tree.
    for (const char *p : {"", "/sub", "/sub/deeper", "/empty", "/top.txt", "/sub/mid.bin"}) {
        EXPECT_EQ(mode_of(at("whole") + p), mode_of(at("tree") + p)) << p;
    }
}

TEST_F(FileCopyTest, TreeCopyTakesLinksAsLinks) {
    make_tree(at("tree"));
    ::mkdir(at("outside").c_str(), 0755);
    write_file(at("outside/secret"), "not for the copy");
    // Following this link would pull the outside directory and its file into the copy.
    ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/out").c_str()), 0);
    // Following this one would walk from sub back to the top again and again, without end.
    ASSERT_EQ(::symlink("..", at("tree/sub/up").c_str()), 0);  // back into the tree: a loop
    // The target does not exist, so a copy that opened what the link points to would fail here.
    ASSERT_EQ(::symlink("missing", at("tree/dangling").c_str()), 0);
    file copy = f("copy");
    EXPECT_EQ(f("tree").copy(copy, 1), 1);
    EXPECT_TRUE(same_tree(at("tree"), at("copy")));
    EXPECT_TRUE(S_ISLNK(mode_of(at("copy/out"))));
    EXPECT_TRUE(S_ISLNK(mode_of(at("copy/sub/up"))));
    EXPECT_TRUE(S_ISLNK(mode_of(at("copy/dangling"))));
    char text[256] = {0};
    // readlink adds no terminating zero. The buffer is zeroed and one byte is held back, so the
    // text ends properly whatever its length.
    ASSERT_GT(::readlink(at("copy/out").c_str(), text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text), at("outside"));

    // copying again replaces the links, and a copy into the tree itself fails
    EXPECT_EQ(f("tree").copy(copy, 1), 1);
    // This target lies within its own source. A copy that went ahead could meet its own output and
    // keep growing.
    file inside = f("tree/sub/again");
    EXPECT_EQ(f("tree").copy(inside, 1), 0);
}

TEST_F(FileCopyTest, TreeCopyFailsWhenAListingFails) {
    // Permission bits do not stop the super-user, so the listing can be made to fail only for an
    // ordinary user.
    if (!is_root()) GTEST_SKIP() << "needs the super-user to drop to another user";
    std::string home = nobody_dir("home");
    ASSERT_FALSE(home.empty());
    int rc = as_ordinary_user([&] {
        std::string t = home + "/tree";
        ::mkdir(t.c_str(), 0755);
        ::mkdir((t + "/closed").c_str(), 0755);
        write_file(t + "/closed/x", "x");
        ::chmod((t + "/closed").c_str(), 0);
        file target((home + "/copy").c_str());
        // The closed directory cannot be listed, so part of the tree is missing from the copy.
        // That must come back as 0, not as success. The mode is restored afterwards so that the
        // directory can be entered and removed again.
        int r = file(t.c_str()).copy(target, 1);
        ::chmod((t + "/closed").c_str(), 0755);
        return r == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(FileCopyTest, RenameMovesAndKeepsThePath) {
    write_file(at("a"), "content");
    ::chmod(at("a").c_str(), 0640);
    file a = f("a");
    // The second argument 0 allows a plain rename only; 1 also allows copying and removing when
    // the rename fails. On success the object itself takes the new path.
    EXPECT_EQ(a.rename_to(zq_pathname(at("b").c_str()), 0), 1);
    EXPECT_EQ(std::string(a.to_string().mbcs_str()), at("b"));
    EXPECT_FALSE(present(at("a")));
    EXPECT_EQ(read_file(at("b")), "content");
    EXPECT_EQ(mode_of(at("b")) & 07777, 0640u);

    file missing = f("missing");
    EXPECT_EQ(missing.rename_to(zq_pathname(at("c").c_str()), 0), 0);
    EXPECT_EQ(missing.error(), ENOENT);
    // A failed rename leaves the object on its old path and the system's error code in error().
    EXPECT_EQ(std::string(missing.to_string().mbcs_str()), at("missing"));
    // The fallback has nothing to copy either and must not leave an empty target behind.
    EXPECT_EQ(missing.rename_to(zq_pathname(at("c").c_str()), 1), 0);
    EXPECT_FALSE(present(at("c")));
}

// A directory renamed onto a directory that is not empty fails; the fallback
// copies the whole tree over and only then removes the source.
TEST_F(FileCopyTest, RenameFallbackCopiesATreeWhole) {
    make_tree(at("src"));
    ::mkdir(at("dst").c_str(), 0755);
    // This file makes the target directory non-empty, which is what makes the plain rename fail.
    write_file(at("dst/old"), "old");
    file src = f("src");
    EXPECT_EQ(src.rename_to(zq_pathname(at("dst").c_str()), 0), 0);
    EXPECT_TRUE(present(at("src/sub/deeper/low.txt")));

    // The source will be gone after the move, so an equal tree is built to compare the result
    // with.
    make_tree(at("expect"));
    EXPECT_EQ(src.rename_to(zq_pathname(at("dst").c_str()), 1), 1);
    EXPECT_EQ(std::string(src.to_string().mbcs_str()), at("dst"));
    EXPECT_FALSE(present(at("src")));
    EXPECT_EQ(read_file(at("dst/sub/deeper/low.txt")), "low");
    // The fallback merges into the existing directory: a file that the source does not have
    // survives. It is removed before the comparison, since "expect" lacks it.
    EXPECT_EQ(read_file(at("dst/old")), "old");
    ::unlink(at("dst/old").c_str());
    EXPECT_TRUE(same_tree(at("expect"), at("dst")));
}

TEST_F(FileCopyTest, RenameFallbackKeepsASourceItCouldNotCopyWhole) {
    if (!is_root()) GTEST_SKIP() << "needs the super-user to drop to another user";
    std::string home = nobody_dir("home");
    ASSERT_FALSE(home.empty());
    int rc = as_ordinary_user([&] {
        std::string s = home + "/src";
        ::mkdir(s.c_str(), 0755);
        write_file(s + "/a", "a");
        ::mkdir((s + "/closed").c_str(), 0755);
        write_file(s + "/closed/b", "b");
        ::chmod((s + "/closed").c_str(), 0300);  // cannot be listed
        std::string d = home + "/dst";
        ::mkdir(d.c_str(), 0755);
        // A target that is not empty rules out the plain rename and forces the copy.
        write_file(d + "/old", "old");
        file src(s.c_str());
        int r = src.rename_to(zq_pathname(d.c_str()), 1);
        ::chmod((s + "/closed").c_str(), 0755);
        if (r != 0) return 1;
        // Both files must still be there. Removing the source after an incomplete copy would lose
        // closed/b for good, since it never reached the target.
        if (read_file(s + "/a") != "a" || read_file(s + "/closed/b") != "b") return 2;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(FileCopyTest, RenameFallbackSucceedsWhenOnlyTheRemovalFails) {
    if (!is_root()) GTEST_SKIP() << "needs the super-user to drop to another user";
    // nobody may read the source but not take it out of its directory
    std::string ro = at("ro");
    ::mkdir(ro.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    // The directory is the super-user's with mode 0755, so others can reach the file but cannot
    // take its entry away.
    write_file(ro + "/f", "data");
    std::string home = nobody_dir("home");
    int rc = as_ordinary_user([&] {
        file src((ro + "/f").c_str());
        std::string t = home + "/f";
        // Renaming needs write permission in the source directory, hence EACCES. EXDEV comes
        // instead when the two directories lie on different file systems.
        if (src.rename_to(zq_pathname(t.c_str()), 0) != 0) return 1;
        if (src.error() != EACCES && src.error() != EXDEV) return 2;
        // The data has arrived whole, so the move counts as done although the source could not be
        // removed. The object now names the copy, and the source is still there at the end of the
        // test.
        if (src.rename_to(zq_pathname(t.c_str()), 1) != 1) return 3;
        if (std::string(src.to_string().mbcs_str()) != t) return 4;
        return read_file(t) == "data" ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(ro + "/f"), "data");
}

TEST_F(FileCopyTest, RemovalOfFilesAndTrees) {
    // Removing something that is not there counts as success, since the wanted state is already
    // reached.
    EXPECT_EQ(f("missing").remove(0), 1);
    make_tree(at("tree"));
    file tree = f("tree");
    // Without recursion a filled directory is refused as a whole: ENOTEMPTY is reported and its
    // contents stay.
    EXPECT_EQ(tree.remove(0), 0);
    EXPECT_EQ(tree.error(), ENOTEMPTY);
    EXPECT_TRUE(present(at("tree/top.txt")));
    EXPECT_EQ(tree.remove(1), 1);
    EXPECT_FALSE(present(at("tree")));

    write_file(at("plain"), "x");
    EXPECT_EQ(f("plain").remove(0), 1);
    EXPECT_FALSE(present(at("plain")));
    ::mkdir(at("emptydir").c_str(), 0755);
    // An empty directory needs no recursion flag.
    EXPECT_EQ(f("emptydir").remove(0), 1);
    EXPECT_FALSE(present(at("emptydir")));
}

TEST_F(FileCopyTest, RemovalNeverLeavesTheTree) {
    make_tree(at("tree"));
    ::mkdir(at("outside").c_str(), 0755);
    write_file(at("outside/keep"), "keep");
    write_file(at("sibling"), "sibling");
    ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/out").c_str()), 0);
    // Read from tree/sub, the two steps up lead out of the tree to the same outside directory, so
    // relative links are covered as well as absolute ones.
    ASSERT_EQ(::symlink("../../outside", at("tree/sub/rel").c_str()), 0);
    ASSERT_EQ(::symlink(at("outside/keep").c_str(), at("tree/filelink").c_str()), 0);
    // names that path rewriting would turn into ".." or another entry
    write_file(at("tree/ .."), "blank dots");
    ::mkdir(at("tree/\\..").c_str(), 0755);
    // The name is a backslash and two dots. Taken as a separator, the backslash would turn the
    // path into the parent of the tree, and the removal would go on there.
    write_file(at("tree/\\../x"), "x");
    // If the blanks were trimmed, the entry would not be found under its real name, and the
    // directory holding it could not be removed.
    write_file(at("tree/sub/ sibling "), "padded");

    file tree = f("tree");
    EXPECT_EQ(tree.remove(1), 1);
    EXPECT_FALSE(present(at("tree")));
    EXPECT_EQ(read_file(at("outside/keep")), "keep");
    EXPECT_EQ(read_file(at("sibling")), "sibling");
}

TEST_F(FileCopyTest, RemovingALinkRemovesOnlyTheLink) {
    ::mkdir(at("real").c_str(), 0755);
    write_file(at("real/x"), "x");
    ::symlink(at("real").c_str(), at("link").c_str());
    // Even with recursion asked for, a link to a directory is removed as a link and its target is
    // not entered.
    EXPECT_EQ(f("link").remove(1), 1);
    EXPECT_FALSE(present(at("link")));
    EXPECT_EQ(read_file(at("real/x")), "x");
    ::symlink("nowhere", at("dangling").c_str());
    // A test that follows links would call this one missing, and missing counts as success. The
    // check below is what shows that the link has really gone.
    EXPECT_EQ(f("dangling").remove(0), 1);
    EXPECT_FALSE(present(at("dangling")));
}

TEST_F(FileCopyTest, RemovalByPattern) {
    std::string d = at("d");
    ::mkdir(d.c_str(), 0755);
    write_file(d + "/a.tmp", "");
    write_file(d + "/b.txt", "");
    ::mkdir((d + "/sub").c_str(), 0755);
    file dd(d.c_str());
    // Without recursion only matching entries directly in the directory are removed. The directory
    // itself stays, as it still has contents.
    EXPECT_EQ(dd.remove(ustring("*.tmp"), 0), 1);
    EXPECT_FALSE(present(d + "/a.tmp"));
    EXPECT_TRUE(present(d + "/b.txt"));
    EXPECT_TRUE(present(d + "/sub"));
    EXPECT_TRUE(present(d));

    // recursively, a matching file below goes; a link to a directory
    // outside is no directory of the tree
    ::mkdir(at("outside").c_str(), 0755);
    write_file(at("outside/o.tmp"), "");
    ::symlink(at("outside").c_str(), (d + "/out").c_str());
    write_file(d + "/sub/s.tmp", "");
    write_file(d + "/sub/s.txt", "");
    // s.tmp matches one level down and goes. The link "out" does not match and is not entered, so
    // o.tmp behind it survives.
    EXPECT_EQ(dd.remove(ustring("*.tmp"), 1), 1);
    EXPECT_FALSE(present(d + "/sub/s.tmp"));
    EXPECT_TRUE(present(d + "/sub/s.txt"));
    EXPECT_TRUE(present(at("outside/o.tmp")));
    EXPECT_TRUE(S_ISLNK(mode_of(d + "/out")));

    // With "*" everything below matches, links included, and the emptied directory goes too. The
    // link is only unlinked, so its target keeps its file.
    EXPECT_EQ(dd.remove(ustring("*"), 1), 1);
    EXPECT_FALSE(present(d));
    EXPECT_TRUE(present(at("outside/o.tmp")));

    // not a directory, or missing: nothing to do
    write_file(at("plain"), "");
    // A pattern applies to the contents of a directory. On a plain file there are none, so the
    // call succeeds and the file stays.
    EXPECT_EQ(f("plain").remove(ustring("*"), 1), 1);
    EXPECT_TRUE(present(at("plain")));
    EXPECT_EQ(f("missing").remove(ustring("*"), 1), 1);
}

TEST_F(FileCopyTest, RemovalByPatternStopsAtAFileThatStays) {
    if (!is_root()) GTEST_SKIP() << "needs the super-user to drop to another user";
    std::string d = at("d");
    ::mkdir(d.c_str(), 0755);  // root's: nobody cannot remove in it
    ::chmod(dir.c_str(), 0755);
    write_file(d + "/a.tmp", "");
    // The user can list the directory and find the match but cannot unlink it, so the removal must
    // answer 0. The lambda turns that expected 0 into its own success code.
    int rc = as_ordinary_user([&] { return file(d.c_str()).remove(ustring("*.tmp"), 0) == 0 ? 0 : 1; });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(present(d + "/a.tmp"));
}


// With every trace line on, the operations still work and write the lines
// they are known by.
TEST_F(FileCopyTest, TracedRunWritesItsLines) {
    std::string traces = at("traces");
    ::mkdir(traces.c_str(), 0755);
    make_tree(at("tree"));
    ::symlink("..", at("tree/sub/up").c_str());
    // Tracing is switched on for a whole process, so it runs in a child and does not reach the
    // other tests.
    int rc = run_in_child([&] {
        trace::initialize("ftrace", traces.c_str(), 6, 50000000, 1);
        file target(at("copy").c_str());
        // ok collects the results by bitwise and, so it stays 1 only while each call answers 1.
        // Calls that should answer 0 are compared with 0 first.
        int ok = file(at("tree").c_str()).copy(target, 1);
        vector v(1);
        ok &= target.list_file_info(v, ustring("*"));
        ok &= target.list(v, ustring("*"));
        // The returned object belongs to the caller, hence the delete below; deleting null would
        // do nothing.
        file *t = file::get_temp_name(zq_pathname(at("tmp").c_str()), ustring("PP"), 1);
        ok &= t != nullptr;
        delete t;
        ok &= file(at("tree/top.txt").c_str()).is_locked(0) == 0;
        file moved(at("copy").c_str());
        // moved takes over the new path here, so the two removals below work on the renamed tree.
        ok &= moved.rename_to(zq_pathname(at("moved").c_str()), 1);
        ok &= moved.remove(ustring("*.txt"), 1);
        ok &= moved.remove(1);
        // The input does not exist, so this call fails as intended and brings out the "Unable to
        // open input file" line looked for below.
        ok &= file(at("missing").c_str()).translate_to_utf8(zq_pathname(at("x").c_str())) == 0;
        trace::terminate();
        return ok ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    std::string all;
    // The files are joined in whatever order the iterator gives them, so only the presence of a
    // text can be checked, not the order of lines between files.
    for (const auto &e : std::filesystem::directory_iterator(traces)) all += read_file(e.path());
    // The texts are searched for byte by byte, so blanks, line ends and spelling here have to
    // equal what the traced code writes.
    for (const char *text : {"file::copy >>>> ENTRY >>>>> \n", "Recurse flag set. Copying recursively...",
                             "Unique file '", "between [", "file::is_locked",
                             "File does not appear to be locked (or error occured)..",
                             "Unable to open input file:<", "return data = 1\n"}) {
        EXPECT_NE(all.find(text), std::string::npos) << text;
    }
}

}  // namespace
