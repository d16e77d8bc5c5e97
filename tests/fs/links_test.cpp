/*
 * Tests of link objects made from a source and a dest, run mostly against real entries in a temp
 * directory. SetUp lays out a plain file, a directory, a link to the file and a dangling link, and
 * the tests aim create, exists, read_link_info, remove and rename_to at these or at new names.
 * Calls give 1 for success and 0 for failure, and their effect is checked separately through
 * readlink, stat and the presence of names.
 */
#include "fs/hardlink.h"
#include "fs/symblink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/zq_pathname.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

std::string link_text(const std::string &p) {
    // readlink adds no terminating NUL, so the string is built from the returned length. The
    // buffer exceeds the 4095 bytes of the longest link text used below, so nothing is cut.
    char buf[8192];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

zq_pathname P(const std::string &s) { return zq_pathname(s.c_str()); }

class LinksTest : public temp_dir_test {
protected:
    const char *tag() const override { return "links"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the entries would be made under a directory that may not exist.
        if (HasFatalFailure()) return;
        // source file, directory, a link to the file and a dangling link
        write_file(dir + "/file", "data");
        ASSERT_EQ(0, ::mkdir((dir + "/dir").c_str(), 0700));
        ASSERT_EQ(0, ::symlink((dir + "/file").c_str(), (dir + "/to_file").c_str()));
        ASSERT_EQ(0, ::symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()));
    }
};

TEST_F(LinksTest, SymbolicLinkCreateExistsReadRemove) {
    symblink l(P("/opt/a"), P(at("l")));
    EXPECT_EQ(0, l.exists());
    ASSERT_EQ(1, l.create());
    EXPECT_EQ("/opt/a", link_text(at("l")));
    EXPECT_EQ(1, l.exists());
    EXPECT_EQ(0, P("/opt/a").compare(l.read_link_info()));
    EXPECT_EQ(1, l.remove());
    EXPECT_FALSE(present(at("l")));
    EXPECT_EQ(1, l.remove()) << "a link already gone counts as removed";
}

TEST_F(LinksTest, RelativeLinkReadsAbsoluteAgainstItsDirectory) {
    // Nothing named x exists, so the expected path comes from the text alone: the directory of l
    // plus x/../y collapses to y in that directory.
    symblink l(ustring("x/../y"), ustring(at("l").c_str()));
    ASSERT_EQ(1, l.create());
    EXPECT_EQ("x/../y", link_text(at("l"))) << "the link holds the text as given";
    EXPECT_EQ(0, P(at("y")).compare(l.read_link_info()));
}

TEST_F(LinksTest, CreateOntoExistingDestFails) {
    // For file, the hard link has the same source and dest and must still fail with EEXIST;
    // to_file must not be followed.
    for (const char *existing : {"file", "to_file", "dir"}) {
        symblink s(P("/opt/other"), P(at(existing)));
        errno = 0;
        EXPECT_EQ(0, s.create()) << existing;
        EXPECT_EQ(EEXIST, s.get_errno()) << existing;
        hardlink h(P(at("file")), P(at(existing)));
        EXPECT_EQ(0, h.create()) << existing;
        EXPECT_EQ(EEXIST, h.get_errno()) << existing;
    }
    EXPECT_EQ(at("file"), link_text(at("to_file")));
    std::ifstream in(at("file"));
    std::string content;
    in >> content;
    EXPECT_EQ("data", content);
}

TEST_F(LinksTest, ExistsByKindOfDest) {
    struct {
        const char *dest;
        int symbolic;
        int hard;
    } cases[] = {
        {"missing", 0, 0}, {"file", 0, 1}, {"dir", 0, 0}, {"to_file", 1, 1}, {"dangling", 1, 0},
    };
    // A link to a file counts as both kinds, a dangling link as symbolic only, and a directory as
    // neither.
    for (const auto &c : cases) {
        EXPECT_EQ(c.symbolic, symblink(P(at("file")), P(at(c.dest))).exists()) << c.dest;
        EXPECT_EQ(c.hard, hardlink(P(at("file")), P(at(c.dest))).exists()) << c.dest;
    }
}

TEST_F(LinksTest, RemoveTouchesOnlyWhatItsKindRecognises) {
    // remove gives 1 also when it leaves the dest alone, so the presence checks tell what really
    // happened.
    EXPECT_EQ(1, symblink(P(at("file")), P(at("file"))).remove());
    EXPECT_TRUE(present(at("file"))) << "a plain file is no symbolic link";
    EXPECT_EQ(1, symblink(P(at("file")), P(at("dangling"))).remove());
    EXPECT_FALSE(present(at("dangling")));

    write_file(at("plain"), "x");
    // plain is a separate file with its own content, not a link to file, yet it goes: the source
    // is not compared.
    EXPECT_EQ(1, hardlink(P(at("file")), P(at("plain"))).remove());
    EXPECT_FALSE(present(at("plain")));
    EXPECT_EQ(1, hardlink(P(at("file")), P(at("dir"))).remove());
    EXPECT_TRUE(present(at("dir")));
}

TEST_F(LinksTest, HardLinkCreateAndRead) {
    hardlink h(P(at("file")), P(at("second")));
    ASSERT_EQ(1, h.create());
    struct stat a, b;
    ASSERT_EQ(0, ::stat(at("file").c_str(), &a));
    ASSERT_EQ(0, ::stat(at("second").c_str(), &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(2u, static_cast<unsigned>(a.st_nlink));
    EXPECT_EQ(1, h.exists());
    EXPECT_TRUE(h.read_link_info().empty());

    // Through a symblink reference the dest reads as a symbolic link.
    hardlink over_link(P(at("file")), P(at("to_file")));
    const symblink &as_symbolic = over_link;
    EXPECT_TRUE(over_link.read_link_info().empty());
    EXPECT_EQ(0, P(at("file")).compare(as_symbolic.read_link_info()));

    EXPECT_EQ(1, h.remove());
    EXPECT_FALSE(present(at("second")));
    EXPECT_TRUE(present(at("file")));

    hardlink missing(P(at("nothing")), P(at("third")));
    EXPECT_EQ(0, missing.create());
    EXPECT_EQ(ENOENT, missing.get_errno());
}

TEST_F(LinksTest, RenameMovesTheSourceNotTheLink) {
    symblink l(P(at("file")), P(at("l")));
    ASSERT_EQ(1, l.create());
    // A successful rename also updates the source kept in the object, while the link on disk keeps
    // its old text. exists looks at the link itself, so it still gives 1.
    ASSERT_EQ(1, l.rename_to(P(at("moved"))));
    EXPECT_EQ(0, P(at("moved")).compare(l.get_source()));
    EXPECT_TRUE(present(at("moved")));
    EXPECT_FALSE(present(at("file")));
    EXPECT_EQ(at("file"), link_text(at("l"))) << "the link now dangles";
    EXPECT_EQ(1, l.exists());

    symblink lost(P(at("nothing")), P(at("l2")));
    EXPECT_EQ(0, lost.rename_to(P(at("elsewhere"))));
    EXPECT_EQ(ENOENT, lost.get_errno());
    EXPECT_EQ(0, P(at("nothing")).compare(lost.get_source()));
}

TEST_F(LinksTest, CopiesAndSetters) {
    // Outer spaces and the trailing slash go and backslashes become slashes, which leaves /a/b.
    symblink a(ustring(" \\a\\b/ "), ustring("/c"));
    EXPECT_EQ(0, P("/a/b").compare(a.get_source())) << "texts are normalised";
    symblink b(a);
    b.set_dest(ustring("/d/"));
    EXPECT_EQ(0, P("/d").compare(b.get_dest()));
    EXPECT_EQ(0, P("/c").compare(a.get_dest()));
    const symblink &same = a;
    a = same;
    EXPECT_EQ(0, P("/c").compare(a.get_dest()));
    b = a;
    EXPECT_EQ(0, P("/c").compare(b.get_dest()));
    hardlink h(P("/x"), P("/y")), g(h);
    g = h;
    EXPECT_EQ(0, P("/x").compare(g.get_source()));
}

TEST_F(LinksTest, LongNames) {
    // The longest text a link can hold here reads back whole.
    std::string longest = "/" + std::string(4094, 'x');
    // The text is 1 + 4094 = 4095 bytes, one short of PATH_MAX. Its single name is over the usual
    // limit for one name, but the text is not looked up on creation.
    symblink l(P(longest), P(at("long")));
    ASSERT_EQ(1, l.create());
    EXPECT_EQ(longest, link_text(at("long")));
    zq_pathname read = l.read_link_info();
    EXPECT_EQ(longest.size(), read.size());
    EXPECT_EQ(0, P(longest).compare(read));

    // Longer ones fail cleanly instead of being cut.
    std::string too_long = "/" + std::string(6000, 'y');
    symblink t(P(too_long), P(at("too_long")));
    EXPECT_EQ(0, t.create());
    EXPECT_EQ(ENAMETOOLONG, t.get_errno());
    EXPECT_FALSE(present(at("too_long")));

    std::string long_dest = dir;
    while (long_dest.size() < 6000) long_dest += "/component";
    // A path this long can name nothing, so the link counts as absent and remove gives 1, as for a
    // link already gone.
    symblink d(P("/opt/a"), P(long_dest));
    EXPECT_EQ(0, d.create());
    EXPECT_EQ(0, d.exists());
    EXPECT_TRUE(d.read_link_info().empty());
    EXPECT_EQ(1, d.remove());
}

}  // namespace
