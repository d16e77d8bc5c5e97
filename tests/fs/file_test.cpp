// The file object: construction, copies, accessors, zip names, the portable
// attribute mask and the translation of content to and from UTF-8.
#include "fs/file_test_support.h"

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "fs/zq_pathname.h"
#include "text/ustring.h"

using namespace file_test;

namespace {

// Tests the file object from path handling to content translation, taking independent tools as the
// judge where it can. Names go in as strings or zq_pathname objects and come back as ustring,
// which text_of turns into a std::string for comparison. The attribute tests convert modes to the
// portable mask and back, with Python computing the expected mask. The translation tests run under
// the C locale, set and restored by their fixture, and compare whole output files with those of
// the iconv command or with literal bytes.
std::string text_of(const ustring &u) { return u.mbcs_str(); }

class FileObjectTest : public TempDirTest {
protected:
    const char *tag() const override { return "fobj"; }
};

TEST_F(FileObjectTest, ConstructionJoinsAndNormalises) {
    // Exactly one slash joins the parts, whether neither side or one of them brings it. An empty
    // directory adds none, so "x" stays relative and does not become "/x".
    struct {
        const char *dir;
        const char *name;
        const char *want;
    } cases[] = {
        {"/tmp", "x", "/tmp/x"},
        {"/tmp", "/x", "/tmp/x"},
        {"/tmp/", "x", "/tmp/x"},
        {"", "x", "x"},
    };
    for (const auto &c : cases) {
        file f(zq_pathname(c.dir), ustring(c.name));
        EXPECT_EQ(text_of(f.to_string()), c.want) << c.dir << " + " << c.name;
    }
    // Backslashes turn into slashes and a trailing slash is dropped. The equality check below
    // relies on this: "/a/b" and "/a/b/" are stored alike, while case still matters.
    EXPECT_EQ(text_of(file("a\\b/").to_string()), "a/b");
    EXPECT_EQ(text_of(file(ustring("/x/y/")).to_string()), "/x/y");
    EXPECT_TRUE(file().get_path().empty());
    EXPECT_EQ(text_of(file("/a/b.c").get_name()), "b.c");
    EXPECT_EQ(text_of(file("/a/b.c").get_log(3)), "b.c");
    EXPECT_EQ(text_of(file("/a/b.c").get_parent().to_string()), "/a");
    EXPECT_EQ(text_of(file("/a/b").get_volume().to_string()), "/");
    EXPECT_TRUE(file("/a/b") == file("/a/b/"));
    EXPECT_FALSE(file("/a/b") == file("/a/B"));
    EXPECT_TRUE(file("/a").get_version().empty());
    EXPECT_EQ(file("/a").can_rename(), 1);
}

TEST_F(FileObjectTest, CopiesCarryThePathButNotTheSavedError) {
    // The failed exists gives the object an error worth losing; without it the 0 in the copy would
    // prove nothing.
    file missing(at("missing").c_str());
    EXPECT_EQ(missing.error(), 0);
    EXPECT_EQ(missing.exists(), 0);
    EXPECT_EQ(missing.error(), ENOENT);

    file copy(missing);
    EXPECT_TRUE(copy == missing);
    EXPECT_EQ(copy.error(), 0);

    file assigned("/elsewhere");
    EXPECT_EQ(assigned.exists(), 0);
    file fresh;
    fresh = missing;
    EXPECT_TRUE(fresh == missing);
    EXPECT_EQ(fresh.error(), 0);
    // Going through a reference makes this a self-assignment, which must keep the path intact.
    file &alias = assigned;
    assigned = alias;
    EXPECT_EQ(text_of(assigned.to_string()), "/elsewhere");
    EXPECT_EQ(assigned.error(), ENOENT);  // assignment keeps the object's own error
}

TEST_F(FileObjectTest, ZipNameConversions) {
    ::mkdir(at("a").c_str(), 0755);
    ::mkdir(at("a/b").c_str(), 0755);
    write_file(at("a/f"), "x");
    // The answer depends on the disk: only an existing directory gains the trailing slash that
    // marks directories in zip names. A regular file and a missing path come back unchanged.
    EXPECT_EQ(text_of(file::convert_to_zip_format(at("a/b").c_str())), at("a/b") + "/");
    EXPECT_EQ(text_of(file::convert_to_zip_format(at("a/f").c_str())), at("a/f"));
    EXPECT_EQ(text_of(file::convert_to_zip_format(at("a/none").c_str())), at("a/none"));
    EXPECT_EQ(text_of(file::convert_to_pathname("a/b/")), "a/b");
    EXPECT_EQ(text_of(file::convert_to_pathname("a\\b\\c")), "a/b/c");
}

// The mask of each mode is computed independently by Python from os.stat and
// the stat module's constants.
TEST_F(FileObjectTest, AttributeMaskMatchesPythonStat) {
    if (!is_root()) GTEST_SKIP() << "set-id bits on files need the super-user";
    // Covers no bits, all twelve, and the set-user, set-group and sticky bits. In 0123 and 0421
    // owner, group and others hold different rights, so a mix-up between the classes would change
    // the mask.
    const mode_t modes[] = {0644, 0600, 0755, 0, 07777, 04711, 02750, 01777, 0444, 0123, 0421};
    std::string list;
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        std::string p = at("m" + std::to_string(i));
        write_file(p, "x");
        // The mode is set after writing, because it may forbid the write and because writing can
        // clear the set-id bits.
        ASSERT_EQ(::chmod(p.c_str(), modes[i]), 0);
        list += " " + shell_quote(p);
    }
    // Prints one line for each path, in argument order, holding mask, user and group. The loop
    // below reads the lines in step with modes, so both must keep the same order.
    const char *script =
        "import os, stat, sys\n"
        "table = [(stat.S_IRUSR, 0x4000), (stat.S_IWUSR, 0x8000), (stat.S_IXUSR, 0x10000),\n"
        "         (stat.S_ISUID, 0x20000), (stat.S_ISVTX, 0x40000), (stat.S_IRGRP, 0x80000),\n"
        "         (stat.S_IWGRP, 0x100000), (stat.S_IXGRP, 0x200000), (stat.S_ISGID, 0x400000),\n"
        "         (stat.S_IROTH, 0x800000), (stat.S_IWOTH, 0x1000000), (stat.S_IXOTH, 0x2000000)]\n"
        "for p in sys.argv[1:]:\n"
        "    st = os.stat(p)\n"
        "    m = 0\n"
        "    for bit, mask in table:\n"
        "        if st.st_mode & bit: m |= mask\n"
        "    print(m, st.st_uid, st.st_gid)\n";
    int rc = 0;
    std::string out = command_output("python3 -c " + shell_quote(script) + list, &rc);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
        unsigned long want_mask = 0;
        long want_uid = 0, want_gid = 0;
        ASSERT_TRUE(lines >> want_mask >> want_uid >> want_gid);
        file f(at("m" + std::to_string(i)).c_str());
        // Starting values that no correct answer here would produce, so an output left unset is
        // noticed.
        zulong mask = 0xdead;
        zlong owner = -5, group = -5;
        EXPECT_EQ(f.get_attributes(mask, owner, group), 1);
        EXPECT_EQ(mask, want_mask) << std::oct << modes[i];
        EXPECT_EQ(owner, want_uid);
        EXPECT_EQ(group, want_gid);

        // and back: the mask rebuilds the same permission bits
        std::string q = at("n" + std::to_string(i));
        // A second file with its own default mode is used, so the bits found on it can only have
        // come from the mask.
        write_file(q, "y");
        file g(q.c_str());
        EXPECT_EQ(g.set_attributes(mask), 1) << std::oct << modes[i];
        EXPECT_EQ(mode_of(q) & 07777, modes[i]);
    }
    zulong m0 = 0;
    zlong o0, g0;
    file(at("m0").c_str()).get_attributes(m0, o0, g0);
    // Owner read 0x4000 and write 0x8000, group read 0x80000 and others read 0x800000 add up to
    // 0x88C000.
    EXPECT_EQ(m0, 0x88C000u);  // 0644
}

TEST_F(FileObjectTest, AttributeMaskEdges) {
    std::string p = at("f");
    write_file(p, "x");
    file f(p.c_str());
    // bits outside 14..25 are ignored
    EXPECT_EQ(f.set_attributes(0x88C000u | 0x3FFFu | 0xFC000000u), 1);
    // 0x3FFF fills bits 0 to 13 and 0xFC000000 bits 26 to 31, just outside the mask on both sides.
    // The mode is still the 0644 that 0x88C000 stands for.
    EXPECT_EQ(mode_of(p) & 07777, 0644u);

    file missing(at("none").c_str());
    zulong mask = 77;
    zlong owner = 12, group = 13;
    EXPECT_EQ(missing.get_attributes(mask, owner, group), 0);
    // A failure clears the mask but leaves owner and group alone, so a caller must look at the
    // result before using any of them.
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(owner, 12);
    EXPECT_EQ(group, 13);
    EXPECT_EQ(missing.error(), ENOENT);
}

// ---- translation ------------------------------------------------------------

class TranslateTest : public TempDirTest {
protected:
    const char *tag() const override { return "ftr"; }
    void SetUp() override {
        TempDirTest::SetUp();
        // The local code set of the C locale takes each byte as the unit of
        // its value, which is ISO-8859-1 for iconv.
        const char *now = std::setlocale(LC_ALL, nullptr);
        // Copied into a string, since the next setlocale call may overwrite the text the pointer
        // refers to.
        saved_locale = now ? now : "C";
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override {
        // The locale belongs to the whole process, so it must be put back or later tests would run
        // under "C".
        std::setlocale(LC_ALL, saved_locale.c_str());
        TempDirTest::TearDown();
    }
    std::string iconv(const char *from, const char *to, const std::string &path) {
        int rc = 0;
        std::string out = command_output(std::string("iconv -f ") + from + " -t " + to + " " + shell_quote(path), &rc);
        // EXPECT and not ASSERT, because the fatal form returns without a value and works only in
        // void functions.
        EXPECT_EQ(rc, 0);
        return out;
    }
    std::string saved_locale;
};

std::string latin1_text() {
    std::string s;
    // Every byte value from 0x01 to 0xFF, and words with accents, many times,
    // so that the 4096-byte reads cut sequences in the UTF-8 form.
    for (int i = 1; i < 256; ++i) s += (char)i;
    // The literal is split before "e" because e is a hex digit and would be read as part of the
    // escape. A line has 22 bytes, so the text is 255 + 600 * 22 = 13455 bytes long.
    for (int i = 0; i < 600; ++i) s += "Gr\xFC\xDF" "e, caf\xE9 \xA9 \xBFQu\xE9? \xFF\n";
    return s;
}

TEST_F(TranslateTest, ToAndFromUtf8MatchIconv) {
    std::string src = at("latin1.txt");
    write_file(src, latin1_text());
    std::string utf = at("utf8.txt");
    file f(src.c_str());
    ASSERT_EQ(f.translate_to_utf8(zq_pathname(utf.c_str())), 1);
    std::string want = iconv("ISO-8859-1", "UTF-8", src);
    // 12288 is three reads of 4096 bytes. The UTF-8 form has 17783 bytes, as 128 bytes of the
    // first part and 7 of each line double, so several read boundaries are crossed.
    EXPECT_GT(want.size(), 12288u);
    EXPECT_TRUE(read_file(utf) == want);

    std::string back = at("back.txt");
    ASSERT_EQ(file(utf.c_str()).translate_from_utf8(zq_pathname(back.c_str())), 1);
    EXPECT_TRUE(read_file(back) == iconv("UTF-8", "ISO-8859-1", utf));
    // The round trip loses nothing, as every character of the text exists in the local code set.
    EXPECT_TRUE(read_file(back) == latin1_text());
}

TEST_F(TranslateTest, Utf8BeyondTheLocalCodeSetBecomesQuestionMarks) {
    std::string utf = at("wide.txt");
    write_file(utf, "A\xE2\x82\xAC" "B\xE4\xB8\xAD" "C\xC3\xA9\n");  // A€B中Cé
    std::string out = at("out.txt");
    ASSERT_EQ(file(utf.c_str()).translate_from_utf8(zq_pathname(out.c_str())), 1);
    // One question mark stands for a whole character, not for each of its three bytes. The last
    // letter is within the code set and becomes the single byte E9.
    EXPECT_EQ(read_file(out), "A?B?C\xE9\n");
}

TEST_F(TranslateTest, FailuresAndEmptyInput) {
    std::string src = at("src");
    write_file(src, "abc");
    std::string target = at("target");

    // a bad direction fails before the target is touched
    EXPECT_EQ(file(src.c_str()).translate(zq_pathname(target.c_str()), 2), 0);
    EXPECT_FALSE(present(target));
    // Known content makes an early truncation visible: a failure in the direction or the source
    // must leave "keep" in place.
    write_file(target, "keep");
    EXPECT_EQ(file(src.c_str()).translate(zq_pathname(target.c_str()), -1), 0);
    EXPECT_EQ(read_file(target), "keep");

    EXPECT_EQ(file(at("missing").c_str()).translate_to_utf8(zq_pathname(target.c_str())), 0);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(file(src.c_str()).translate_to_utf8(zq_pathname(at("no/dir/x").c_str())), 0);

    std::string empty = at("empty");
    write_file(empty, "");
    // Empty input is a success, not a failure. The target held "keep" until now, so its empty
    // content shows that it was opened and truncated.
    EXPECT_EQ(file(empty.c_str()).translate_to_utf8(zq_pathname(target.c_str())), 1);
    EXPECT_TRUE(present(target));
    EXPECT_EQ(read_file(target), "");
}

TEST_F(TranslateTest, IncompleteInputIsAFailure) {
    std::string target = at("target");
    // The inputs end one byte short of a character of two, three and four bytes. In the long case
    // 5000 exceeds one 4096-byte read, so the cut comes in a later block than the start.
    struct {
        const char *name;
        std::string content;
        std::string written;
    } cases[] = {
        {"cut2", std::string("ab\xC3"), "ab"},
        {"cut3", std::string("ab\xE2\x82"), "ab"},
        {"cut-long", std::string(5000, 'x') + "\xF0\x9F\x98", std::string(5000, 'x')},
    };
    for (const auto &c : cases) {
        std::string src = at(c.name);
        write_file(src, c.content);
        EXPECT_EQ(file(src.c_str()).translate_from_utf8(zq_pathname(target.c_str())), 0) << c.name;
        // A failure does not undo the output: the complete characters before the cut are already
        // in the target, and a caller has to discard it.
        EXPECT_EQ(read_file(target), c.written) << c.name;
    }
    // a byte that starts no UTF-8 character is taken as the unit of its value
    std::string odd = at("odd");
    write_file(odd, "ab\xFF" "cd");
    EXPECT_EQ(file(odd.c_str()).translate_from_utf8(zq_pathname(target.c_str())), 1);
    // Unlike a sequence that is cut off, a stray byte does not stop the translation; FF passes
    // through and the text after it follows.
    EXPECT_EQ(read_file(target), "ab\xFF" "cd");
}

}  // namespace
