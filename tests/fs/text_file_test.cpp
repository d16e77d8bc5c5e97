/*
 * Checks how single lines compare and split into a command name and text, then how text_file holds
 * a file's lines in memory and puts them on disk at commit_changes. The usual path is write_file
 * for known bytes, a text_file over that path, some edits, then a look at the lines held or, after
 * a commit, at the bytes read back. Edits and searches load the file themselves, so an explicit
 * read is needed only where lines() or an index comes first. The last two tests edit inside a
 * helper that returns an int, 0 for the expected outcome, and check the disk afterwards.
 */
#include "fs/text_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fs/text_line.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

typedef std::vector<std::string> strings;

// Callers compare the whole result with a literal list, so a stray temporary file left in the
// directory makes the comparison fail.
strings entries(const std::string &dir) {
    strings r;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        r.push_back(e.path().filename().string());
    }
    // directory_iterator gives names in no fixed order; without the sort the comparisons would
    // depend on the file system.
    std::sort(r.begin(), r.end());
    return r;
}

// Sees just the lines already loaded: before the first use lines() is 0 and the result is empty,
// so call read or an edit first.
strings lines_of(const text_file &tf) {
    strings r;
    for (int i = 0; i < tf.lines(); ++i) r.push_back(tf[i].get_text().mbcs_str());
    return r;
}

// Only the tests that put files on disk need this fixture; the TextLine tests work on strings and
// use plain TEST.
class TextFile : public temp_dir_test {
protected:
    const char *tag() const override { return "tf"; }
};

}  // namespace

TEST(TextLine, ChecksumsAndEquality) {
    EXPECT_EQ(text_line().checksum(), 0u);  // computed from the (empty) text
    text_line made;
    ustring probe;
    // set_text returns the checksum it computes for the new text. It also replaces the default
    // line's all-ones checksum, which is why made equals empty_given below.
    EXPECT_EQ(made.set_text(probe), 0u);
    text_line empty_given{ustring()};
    text_line dflt;
    // The default line carries all bits set; an empty given text sums to 0.
    EXPECT_FALSE(dflt == empty_given);
    EXPECT_TRUE(empty_given == made);

    text_line ab{ustring("ab")};
    // The sum of the character codes: 97 + 98 = 195. "ba" gives 195 too, so equality has to look
    // at the text as well as the checksum.
    EXPECT_EQ(ab.checksum(), 195u);
    EXPECT_TRUE(ab == text_line(ustring("ab")));
    EXPECT_FALSE(ab == text_line(ustring("ba")));  // same sum, other text
    EXPECT_FALSE(ab == text_line(ustring("AB")));
    text_line copy(ab);
    EXPECT_TRUE(copy == ab);
    EXPECT_EQ(ab.codable_name(), nullptr);
    EXPECT_EQ(ab.codable_version(), 1);
    // clone hands back a new object that the caller must delete; it is deleted here through the
    // codable base pointer.
    codable *c = ab.clone();
    EXPECT_TRUE(*static_cast<text_line *>(c) == ab);
    delete c;
}

TEST(TextLine, CommandLines) {
    struct row {
        const char *text, *name;
        // Index of the first character after '=' and the blanks or tabs that follow it, or -1 if
        // the line is not this command. In "PATH =  1" the '=' is at 5 and blanks at 6 and 7, so
        // the result is 8. For "PATH=" it is 5, the length of the line.
        zlong pos;
        // On a match, key is the text before pos and command_text the text from pos on, so the two
        // joined give the line again. Only the first '=' splits: "PATH=a=b" has the text "a=b".
        const char *command_text, *key;
    } rows[] = {
        {"PATH =  1", "PATH", 8, "1", "PATH =  "},
        {"PATHX=1", "PATH", -1, "", ""},
        {"PATH\t=\t/bin", "PATH", 7, "/bin", "PATH\t=\t"},
        {"PATH=", "PATH", 5, "", "PATH="},
        {"xPATH=1", "PATH", -1, "", ""},
        {"PATH 1", "PATH", -1, "", ""},
        {"PATH", "PATH", -1, "", ""},
        {"path=1", "PATH", -1, "", ""},  // case-sensitive
        {"PATH=a=b", "PATH", 5, "a=b", "PATH="},
    };
    for (const row &r : rows) {
        text_line l{ustring(r.text)};
        ustring name(r.name);
        EXPECT_EQ(l.get_command_text_position(name), r.pos) << r.text;
        EXPECT_STREQ(l.get_command_text(name).mbcs_str(), r.command_text) << r.text;
        EXPECT_STREQ(l.get_command_key(name).mbcs_str(), r.key) << r.text;
        // "PATH=" is a command with nothing in it: is_command is true while has_more_tokens is
        // false. An empty command text alone therefore does not tell whether the line matched.
        EXPECT_EQ(l.is_command(name), r.pos != -1) << r.text;
        EXPECT_EQ(l.has_more_tokens(name), r.command_text[0] != 0) << r.text;
    }

    struct name_row {
        // Leading blanks are dropped first and leading tabs after them, in one pass. A blank
        // behind a tab thus survives: "\t key = v" gives " key". A line without '=' or with
        // nothing before it gives an empty name.
        const char *text, *name;
    } names[] = {
        {"  key  = v", "key"}, {"\tkey\t=v", "key"}, {"\t key = v", " key"},
        {"novalue", ""},       {"=v", ""},
    };
    for (const name_row &r : names) {
        EXPECT_STREQ(text_line(ustring(r.text)).get_command_name().mbcs_str(), r.name) << r.text;
    }

    text_line p{ustring("PATH=/bin:/usr/bin")};
    // The key may stand anywhere in the command text, here behind "/bin:", and is compared with
    // case. An empty key does not match an empty command text.
    EXPECT_TRUE(p.is_command_with_key(ustring("PATH"), ustring("/usr")));
    EXPECT_FALSE(p.is_command_with_key(ustring("PATH"), ustring("/USR")));
    EXPECT_FALSE(text_line(ustring("PATH=")).is_command_with_key(ustring("PATH"), ustring()));
}

TEST_F(TextFile, ReadAndWriteBack) {
    // "\r\n", "\n" and a lone "\r" each end a line on reading, while a commit ends every line with
    // "\n", the last one included. So "x\ry\n" comes back as "x\ny\n" and "last" gains a newline.
    struct row {
        std::string content;
        // Loading trims both ends, blanks before tabs and once only. "  \t\ta = b\t\t  " becomes
        // "a = b", but in "\t a = b \t" just the tabs go and the inner blanks stay. The trimmed
        // form is what a commit writes.
        strings lines;
        std::string written;
    } rows[] = {
        {"a\r\nb\r\n", {"a", "b"}, "a\nb\n"},
        {"a\n\nb", {"a", "", "b"}, "a\n\nb\n"},
        {"x\ry\n", {"x", "y"}, "x\ny\n"},
        {"  \t\ta = b\t\t  \n", {"a = b"}, "a = b\n"},
        {"\t a = b \t\n", {" a = b "}, " a = b \n"},
        {"last", {"last"}, "last\n"},
        {"\n\n", {"", ""}, "\n\n"},
    };
    for (const row &r : rows) {
        std::string path = write_file(at("t.txt"), r.content);
        text_file tf(zq_pathname(path.c_str()));
        EXPECT_EQ(tf.lines(), 0);  // nothing read before the first use
        ASSERT_EQ(tf.read(0), 1);
        EXPECT_EQ(lines_of(tf), r.lines) << r.content;
        // Make a change that leaves the lines as they are, so the commit
        // writes exactly what was read.
        tf.add_line(ustring("tmp"), text_file::at_end, ustring());
        // The two edits cancel out in the lines but still count as a change. Without them
        // commit_changes would return 1 and leave the original bytes, and the comparison would not
        // test the writing.
        tf.remove_line(ustring("tmp"));
        ASSERT_EQ(tf.commit_changes(), 1);
        EXPECT_EQ(read_file(path), r.written) << r.content;
    }
}

TEST_F(TextFile, MissingFileAndRemoval) {
    std::string path = at("new.txt");
    text_file tf(zq_pathname(path.c_str()));
    // A file that does not exist reads as success with no lines, unlike one that exists but may
    // not be read, for which read returns 0.
    EXPECT_EQ(tf.read(0), 1);
    EXPECT_EQ(tf.lines(), 0);
    EXPECT_FALSE(present(path));
    EXPECT_EQ(tf.add_line(ustring("only"), text_file::at_end, ustring()), 1);
    EXPECT_FALSE(present(path));  // nothing before the commit
    EXPECT_EQ(tf.commit_changes(), 1);
    EXPECT_EQ(read_file(path), "only\n");

    // An unchanged file is not written.
    write_file(path, "changed elsewhere\n");
    // The earlier commit cleared the pending change, so this one reports success without touching
    // the disk. The text written behind the object's back survives to show it.
    EXPECT_EQ(tf.commit_changes(), 1);
    EXPECT_EQ(read_file(path), "changed elsewhere\n");

    // Reload, drop the last line: the commit removes the file.
    EXPECT_EQ(tf.read(1), 1);
    EXPECT_EQ(lines_of(tf), strings{"changed elsewhere"});
    EXPECT_EQ(tf.remove_line_at_index(0), 1);
    EXPECT_EQ(tf.commit_changes(), 1);
    EXPECT_FALSE(present(path));

    // The destructor never writes.
    {
        // win_profile behaves differently here: its pending edits are written when the object
        // goes.
        text_file lost(zq_pathname(path.c_str()));
        lost.add_line(ustring("pending"), text_file::at_end, ustring());
    }
    EXPECT_FALSE(present(path));

    // Removing from no lines changes nothing, so nothing is committed.
    write_file(path, "");
    text_file none(zq_pathname(path.c_str()));
    // Returns 1 although there was nothing to remove. Had it marked a change, the commit would
    // have found no lines and removed the empty file.
    EXPECT_EQ(none.remove_line_at_index(0), 1);
    EXPECT_EQ(none.commit_changes(), 1);
    EXPECT_TRUE(present(path));

    // set_name sends the lines held to another file.
    text_file moved(zq_pathname(write_file(at("a.txt"), "one\ntwo\n").c_str()));
    // This edit loads a.txt and leaves a change pending, so the commit after set_name has three
    // lines to write under the new name.
    moved.add_line(ustring("three"), text_file::at_end, ustring());
    moved.set_name(ustring(at("b.txt").c_str()));
    EXPECT_EQ(moved.commit_changes(), 1);
    EXPECT_EQ(read_file(at("b.txt")), "one\ntwo\nthree\n");
    // The old file is neither updated nor removed; the lines are copied to the new name, not
    // moved.
    EXPECT_EQ(read_file(at("a.txt")), "one\ntwo\n");
}

TEST_F(TextFile, SharedEmptyLineOutOfRange) {
    text_file tf(zq_pathname(write_file(at("t.txt"), "a\n").c_str()));
    tf.read(0);
    // lines() is one past the last valid index. Either kind of bad index yields a reference to the
    // same shared line, not a new object.
    const text_line &past = tf[tf.lines()];
    const text_line &before = tf[-1];
    EXPECT_EQ(&past, &before);
    EXPECT_TRUE(past.get_text().empty());
    EXPECT_EQ(past.get_text().size(), 0u);
    text_line fresh;
    // Since equality includes the checksum, this tells an index out of range from a real empty
    // line, whose text sums to 0.
    EXPECT_TRUE(past == fresh);  // the default line, all checksum bits set
    EXPECT_STREQ(tf[0].get_text().mbcs_str(), "a");
}

TEST_F(TextFile, AddLinePositions) {
    // The anchor "m*" matches the lines at indexes 2 and 5.
    const std::string content = "l0\nl1\nm2\nl3\nl4\nm5\nl6\nl7\n";
    struct row {
        int where;
        const char *anchor;
        // Where the new line ends up among the nine. Inserting before a match takes the match's
        // own index (2 or 5), after it the next one (3 or 6). Without a match the "before"
        // positions fall back to the start, 0, and the "after" ones to the end, 8. A value outside
        // the enum also inserts at 0.
        int index;
    } rows[] = {
        {text_file::at_end, "m*", 8},
        {text_file::at_beginning, "m*", 0},
        {text_file::before_first_match, "m*", 2},
        {text_file::before_last_match, "m*", 5},
        {text_file::after_first_match, "m*", 3},
        {text_file::after_last_match, "m*", 6},
        {text_file::before_first_match, "none", 0},
        {text_file::before_last_match, "none", 0},
        {text_file::after_first_match, "none", 8},
        {text_file::after_last_match, "none", 8},
        {7, "m*", 0},
        {-1, "m*", 0},
    };
    for (const row &r : rows) {
        // A new object for each row starts from the eight original lines again; the insertions are
        // not committed.
        text_file tf(zq_pathname(write_file(at("t.txt"), content).c_str()));
        EXPECT_EQ(tf.add_line(ustring("NEW"), static_cast<text_file::position>(r.where),
                              ustring(r.anchor)),
                  1);
        EXPECT_EQ(tf.find_line_matching_pattern(ustring("NEW"), 0), r.index)
            << "position " << r.where << " anchor " << r.anchor;
        EXPECT_EQ(tf.lines(), 9);
    }

    text_file tf(zq_pathname(write_file(at("t.txt"), content).c_str()));
    // The search begins at the given index, so 3 skips "m2" and finds "m5". A negative start
    // counts as 0.
    EXPECT_EQ(tf.find_line_matching_pattern(ustring("m*"), 3), 5);
    EXPECT_EQ(tf.find_line_matching_pattern(ustring("m*"), -4), 2);
    EXPECT_EQ(tf.find_line_matching_pattern(ustring("M*"), 0), -1);  // case-sensitive
    EXPECT_EQ(tf.find_line_matching_pattern(ustring("l?"), 0), 0);
    EXPECT_TRUE(tf.line_exists(ustring("*7")));
    EXPECT_FALSE(tf.line_exists(ustring("l")));  // the whole text must match
    // An index past the end appends: with eight lines held, the new one gets index 8.
    tf.add_line_at_index(ustring("far"), 1000);
    EXPECT_EQ(tf.find_line_matching_pattern(ustring("far"), 0), 8);
    tf.replace_line_at_index(ustring("R"), 1);
    EXPECT_EQ(lines_of(tf), (strings{"l0", "R", "m2", "l3", "l4", "m5", "l6", "l7", "far"}));
    tf.remove_line_at_index(1000);  // clamped to the last line
    // Only the first match goes: "m2" is removed while "m5", which also fits the pattern, stays.
    tf.remove_line(ustring("m*"));
    EXPECT_EQ(lines_of(tf), (strings{"l0", "R", "l3", "l4", "m5", "l6", "l7"}));
    // Trimming belongs to loading; a line added through the interface keeps its outer blanks.
    tf.add_line_at_index(ustring("  kept as given  "), 0);
    EXPECT_STREQ(tf[0].get_text().mbcs_str(), "  kept as given  ");
}

TEST_F(TextFile, CommandsAndTokens) {
    std::string path =
        write_file(at("t.txt"), "# boot\nPATH = /bin::/usr/bin\nLIB=/lib\nload X a\nload Y b\n");
    text_file tf(zq_pathname(path.c_str()));
    ustring PATH("PATH");

    struct step {
        // The steps share one text_file and build on each other, so their order matters: each
        // expected line starts from what the step before left.
        std::function<int()> edit;
        // 1 from an edit means it did not fail, not that something changed: adding a token already
        // there and removing one that is absent both give 1. For token_exists it is the answer, 1
        // or 0.
        int result;
        // Rewriting keeps the "PATH = " part as it stands and drops empty tokens, so
        // "/bin::/usr/bin" plus "/sbin" becomes "/bin:/usr/bin:/sbin". Colons around a given token
        // are stripped first: "::/opt:" is added as "/opt".
        const char *path_line;  // text of line 1 afterwards
    } steps[] = {
        {[&] { return tf.add_token(PATH, ustring("/sbin"), text_file::at_end, ustring()); }, 1,
         "PATH = /bin:/usr/bin:/sbin"},
        {[&] { return tf.add_token(PATH, ustring("/bin"), text_file::at_end, ustring()); }, 1,
         "PATH = /bin:/usr/bin:/sbin"},
        {[&] { return tf.remove_token(PATH, ustring(":/usr/bin:"), text_file::at_end); }, 1,
         "PATH = /bin:/sbin"},
        {[&] { return tf.add_token(PATH, ustring("::/opt:"), text_file::at_beginning,
                                   ustring()); },
         1, "PATH = /opt:/bin:/sbin"},
        {[&] { return tf.token_exists(PATH, ustring(":/opt")); }, 1, "PATH = /opt:/bin:/sbin"},
        {[&] { return tf.token_exists(PATH, ustring("/OPT")); }, 0, "PATH = /opt:/bin:/sbin"},
        {[&] { return tf.remove_token(PATH, ustring("/none"), text_file::at_end); }, 1,
         "PATH = /opt:/bin:/sbin"},
    };
    for (const step &s : steps) {
        EXPECT_EQ(s.edit(), s.result);
        EXPECT_STREQ(tf[1].get_text().mbcs_str(), s.path_line);
    }

    // Removing the only token removes the line.
    EXPECT_EQ(tf.remove_token(ustring("LIB"), ustring("/lib"), text_file::at_end), 1);
    EXPECT_EQ(tf.find_command(ustring("LIB"), 0), -1);
    // A missing command line is appended without blanks.
    EXPECT_EQ(tf.add_token(ustring("NEW"), ustring(":tok:"), text_file::at_beginning,
                           ustring("load*")),
              1);
    // The new line goes last even though at_beginning was asked for and the anchor "load*" matches
    // two lines.
    EXPECT_STREQ(tf[tf.lines() - 1].get_text().mbcs_str(), "NEW=tok");
    EXPECT_EQ(tf.token_exists(ustring("MISSING"), ustring("x")), 0);

    // Duplicated tokens: the first or the last occurrence goes.
    tf.add_line(ustring("D=a:b:a"), text_file::at_end, ustring());
    tf.remove_token(ustring("D"), ustring("a"), text_file::at_beginning);
    EXPECT_STREQ(tf[tf.lines() - 1].get_text().mbcs_str(), "D=b:a");
    // Puts back the starting text so that the next removal works on both "a" tokens again. The D
    // line was appended, so it is still the last one.
    tf.replace_line_at_index(ustring("D=a:b:a"), static_cast<zulong>(tf.lines() - 1));
    tf.remove_token(ustring("D"), ustring("a"), text_file::at_end);
    EXPECT_STREQ(tf[tf.lines() - 1].get_text().mbcs_str(), "D=a:b");

    // Commands with keys.
    EXPECT_EQ(tf.find_command(ustring("load"), 0), -1);  // "load X a" has no '='
    tf.add_line(ustring("load = X.NLM"), text_file::at_end, ustring());
    tf.add_line(ustring("load = Y.NLM"), text_file::at_end, ustring());
    EXPECT_TRUE(tf.command_exists(ustring("load"), ustring("Y.")));
    EXPECT_FALSE(tf.command_exists(ustring("load"), ustring("y.")));
    // The file holds eight lines by now; "load = X.NLM" is at 6 and lacks the key, so y is 7. The
    // check below shows that a search includes the line it starts from.
    zlong y = tf.find_command_with_key(ustring("load"), ustring("Y"), 0);
    EXPECT_EQ(tf.find_command(ustring("load"), y), y);
    EXPECT_EQ(tf.replace_command(ustring("load"), ustring("Y"), ustring("load = Z.NLM"),
                                 text_file::at_end, ustring()),
              1);
    // A match is replaced where it stands; the at_end passed to replace_command plays no part.
    EXPECT_STREQ(tf[y].get_text().mbcs_str(), "load = Z.NLM");
    // No load command contains "Q", so the new line is added by position and anchor instead, right
    // after "# boot". That moves the later lines down by one, and y no longer points at "load =
    // Z.NLM".
    EXPECT_EQ(tf.replace_command(ustring("load"), ustring("Q"), ustring("load = Q.NLM"),
                                 text_file::after_first_match, ustring("# boot")),
              1);
    EXPECT_STREQ(tf[1].get_text().mbcs_str(), "load = Q.NLM");
    EXPECT_EQ(tf.remove_command(ustring("load"), ustring("X.")), 1);
    EXPECT_FALSE(tf.command_exists(ustring("load"), ustring("X.")));
    // The command is already gone; removing it again still returns 1.
    EXPECT_EQ(tf.remove_command(ustring("load"), ustring("X.")), 1);

    ASSERT_EQ(tf.commit_changes(), 1);
    EXPECT_EQ(read_file(path),
              "# boot\nload = Q.NLM\nPATH = /opt:/bin:/sbin\nload X a\nload Y b\nNEW=tok\n"
              "D=a:b\nload = Z.NLM\n");
}

TEST_F(TextFile, CommitKeepsModeOwnerAndLinks) {
    std::string path = write_file(at("conf.txt"), "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Only root may give a file to another owner, so the ownership checks are skipped for other
    // users.
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    // The relative target is resolved from the link's own directory, so link.txt leads to the
    // conf.txt beside it.
    ASSERT_EQ(::symlink("conf.txt", at("link.txt").c_str()), 0);

    text_file tf(zq_pathname(at("link.txt").c_str()));
    tf.add_line(ustring("new"), text_file::at_end, ustring());
    ASSERT_EQ(tf.commit_changes(), 1);

    struct stat st;
    // lstat describes the link itself, where stat would follow it. If the commit had replaced the
    // link with a regular file, S_ISLNK would be false.
    ASSERT_EQ(::lstat(at("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays; its target is rewritten
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(read_file(path), "old\nnew\n");
    EXPECT_EQ(entries(dir), (strings{"conf.txt", "link.txt"}));  // no temporary left

    // A new file gets the mode that creating it would give.
    mode_t mask = ::umask(022);
    text_file fresh(zq_pathname(at("fresh.txt").c_str()));
    fresh.add_line(ustring("x"), text_file::at_end, ustring());
    // EXPECT and not ASSERT: a fatal failure would leave the test before the umask is restored.
    EXPECT_EQ(fresh.commit_changes(), 1);
    ::umask(mask);
    ASSERT_EQ(::stat(at("fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The new content does not fit under the file size limit: the commit fails,
// the old file stays byte for byte, no temporary is left, and the changes
// stay pending so that a later commit can write them.
TEST_F(TextFile, FailedCommitOnFileSizeLimitKeepsOldFile) {
    std::string old_content;
    // Ten lines of 11 bytes and ninety of 12 make 1190 bytes, well within the 4096 byte limit set
    // later.
    for (int i = 0; i < 100; ++i) old_content += "old line " + std::to_string(i) + "\n";
    std::string path = write_file(at("big.txt"), old_content);
    // The size limit and the ignored signal are process-wide, so they are set in a child and end
    // with it. The distinct return codes tell which step failed.
    int rc = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved;
        ::getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        // Just the soft limit is lowered, so the child can raise it again without privileges. With
        // SIGXFSZ ignored, a write past 4096 bytes fails with an error instead of killing the
        // process.
        small.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
        text_file tf(zq_pathname(path.c_str()));
        for (int i = 0; i < 1000; ++i) {
            // 1000 lines of 41 bytes add 41000 bytes, about ten times the limit.
            tf.add_line(ustring("a fairly long new line that does not fit"), text_file::at_end,
                        ustring());
        }
        if (tf.commit_changes() != 0) return 11;
        if (tf.commit_changes() != 0) return 12;  // still pending, still too big
        if (::setrlimit(RLIMIT_FSIZE, &saved) != 0) return 13;
        // Nothing was edited again since the failures, so success here rests on the changes having
        // stayed pending.
        if (tf.commit_changes() != 1) return 14;
        return 0;
    });
    // The child's last commit succeeded once the limit was lifted.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(entries(dir), strings{"big.txt"});
    EXPECT_NE(read_file(path), old_content);

    // Again, but stop after the failure: the old file must be untouched.
    write_file(path, old_content);
    // This child leaves the limit in place to the end, so the file the parent then reads is what a
    // failed commit leaves behind.
    rc = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small;
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
        text_file tf(zq_pathname(path.c_str()));
        // These lines add 2000 bytes and the next thousand 13000, which with the old 1190 is again
        // far over 4096.
        for (int i = 0; i < 1000; ++i) tf.add_line(ustring("x"), text_file::at_end, ustring());
        for (int i = 0; i < 1000; ++i) {
            tf.add_line(ustring("another line"), text_file::at_end, ustring());
        }
        // The expected failure, 0 from commit_changes, is turned into the child's success code.
        return tf.commit_changes() == 0 ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(path), old_content);
    EXPECT_EQ(entries(dir), strings{"big.txt"});
}

// For an ordinary user: a file it may write in a directory it may not write
// cannot be replaced safely, so the commit fails and the file stays; a file
// it may not write fails as rewriting it in place would; a file it may not
// read is not loaded.
TEST_F(TextFile, UnprivilegedFailuresKeepOldFile) {
    std::string ro = at("ro");
    ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
    std::string inside = write_file(ro + "/conf.txt", "keep me\n");
    std::string rw = at("rw");
    ASSERT_EQ(::mkdir(rw.c_str(), 0777), 0);
    std::string locked = write_file(rw + "/locked.txt", "locked\n");
    std::string secret = write_file(rw + "/secret.txt", "secret\n");
    // The ordinary user needs search permission on the top directory to reach the files below it.
    // The modes are set with chmod because the umask may have cut down what mkdir and write_file
    // gave.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(inside.c_str(), 0666), 0);
    // 0444 and 0222 withhold the right from owner, group and others alike, so the result does not
    // depend on which of these the ordinary user falls under.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0222), 0);
    ASSERT_EQ(::chmod(rw.c_str(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(secret.c_str(), 65534, 65534), 0);
    } else {
        // Without root the test user owns this directory and would keep write access through 0755,
        // so the write bit is taken away, after conf.txt has been created. Under root, 0755
        // already shuts out other users.
        ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    }

    int rc = as_ordinary_user([&] {
        text_file a(zq_pathname(inside.c_str()));
        a.add_line(ustring("more"), text_file::at_end, ustring());
        if (a.commit_changes() != 0) return 11;

        text_file b(zq_pathname(locked.c_str()));
        b.add_line(ustring("more"), text_file::at_end, ustring());
        // The directory is writable, so swapping in a new file would be possible here. The failure
        // has to come from the file's own mode.
        if (b.commit_changes() != 0) return 12;

        text_file c(zq_pathname(secret.c_str()));
        // 0 reports the load as failed, and no lines are held afterwards.
        if (c.read(0) != 0) return 13;
        if (c.lines() != 0) return 14;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Readable again for the check: an ordinary user running the test owns
    // the write-only file and could not read it back otherwise.
    ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
    EXPECT_EQ(read_file(inside), "keep me\n");
    EXPECT_EQ(read_file(locked), "locked\n");
    EXPECT_EQ(read_file(secret), "secret\n");
    // Along with the unchanged contents, the listings show that the refused commits left no
    // temporary file in either directory.
    EXPECT_EQ(entries(ro), strings{"conf.txt"});
    EXPECT_EQ(entries(rw), (strings{"locked.txt", "secret.txt"}));
}
