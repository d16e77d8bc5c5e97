// The operation log: mode and permission texts, the log file's header and
// action lines written by the package's walk, its name, mode and owner,
// links planted at its name, and the object's wire and definition forms.
#include "package/log_object_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "actions/cm_command.h"
#include "actions/operation_vocabulary.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "text/spmessage.h"
#include "package/cm_package.h"
#include "text/ustring.h"
#include "base/sys_fault.h"
#include "support/power_cut.h"
#include "support/test_support.h"

namespace {

using ulvex_test::bytes;
using ulvex_test::present;
using ulvex_test::read_file;

// A null from mbcs_str() becomes "", because building a std::string from a null pointer is
// undefined. The comparisons here therefore see null and empty as the same.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

// An action with a fixed log text and result.
class step : public cm_command {
public:
    step(const char *log, result r) : log_text(log), outcome(r) {}
    // Does no work for either argument and just takes on the given outcome. Tests that check a
    // "[success]" line run the step first, since the log takes the bracketed word from the
    // action's result.
    void do_execute(int, int) override { set_result(outcome); }
    // The log writes this text after the tab; an empty one leaves the action out of the file.
    ustring get_name() override { return ustring(log_text.c_str()); }
    std::string log_text;
    result outcome;
};

// Must give the same form as the Time line of the log: local time through "%c". The text goes down
// to the second, so two calls around an operation can differ.
std::string now_text() {
    char buf[60];
    time_t t = std::time(nullptr);
    struct tm local;
    ::localtime_r(&t, &local);
    std::strftime(buf, sizeof buf, "%c", &local);
    return buf;
}

// The exact block that log_package() writes: a newline first, which sets it off from what an
// earlier operation left, and an empty line last, before the action lines. package is the full
// "name^version" text.
std::string header(const std::string &package, const std::string &operation,
                   const std::string &mode, const std::string &time) {
    return "\n=================\nSoftware Package: \"" + package + "\"\nOperation:         " +
           operation + "\nMode:              " + mode + "\nTime:              " + time + "\n\n";
}

// Gives the tests a package editor^2.1 with the operation "install", whose log goes to a directory
// below the test's own temporary one. The log directory is not made here, so a test that needs it
// beforehand makes it itself.
class LogTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "log"; }
    void SetUp() override {
        ulvex_test::temp_dir_test::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so the failure
        // has to be asked for here before going on.
        if (HasFatalFailure()) return;
        // The mode checks need a known mask: with 022 a file created as 0666 ends up 0644,
        // whatever mask the test run was started with.
        old_mask = ::umask(022);
        pkg.set_name(ustring("editor"));
        pkg.set_version(ustring("2.1"));
        pkg.set_operation_name(ustring("install"));
        pkg.set_error_message(&messages);
    }
    void TearDown() override {
        ::umask(old_mask);
        ulvex_test::temp_dir_test::TearDown();
    }
    std::string log_dir() const { return dir + "/logs"; }
    std::string log_file() const { return log_dir() + "/editor^2.1.log"; }
    // The defaults ask for no change of group, owner or mode. The log object attached before is
    // deleted, so a pointer from an earlier call must not be used after this one.
    log_object_list *attach_log(int gid = -1, int uid = -1, unsigned attributes = 0) {
        log_object_list *l =
            new log_object_list(zq_pathname(log_dir().c_str()), gid, uid, attributes);
        // The package owns its log object; its setter deletes nothing.
        delete pkg.get_log_object_list();
        pkg.set_log_object_list(l);
        return l;
    }
    // get_msgstr() may give null, which reads here as no message at all.
    std::string bound_messages() {
        const char *t = messages.get_msgstr();
        return t ? t : "";
    }

    mode_t old_mask = 0;
    // Declared before pkg, which is given its address: members are destroyed in reverse order, so
    // the messages outlive the package.
    spmessage messages;
    cm_package pkg;
};

// ---- texts ------------------------------------------------------------------

TEST(LogTexts, ModeBitsInTheirOrder) {
    // The key is a set of bits and keeps no order, so the order of the words comes from map_mode()
    // alone. The text can't be turned back into bits: not_transactional and
    // preferably_not_transactional give the same word, and block_file and the high bits of the
    // last row give none.
    const std::map<unsigned, std::string> cases = {
        {mode::none, ""},
        {mode::not_transactional, "not-transactional"},
        {mode::not_transactional | mode::preferably_not_transactional, "not-transactional | not-transactional"},
        {mode::transactional | mode::auto_commit, "transactional | auto-commit"},
        {mode::undoable | mode::preferably_undoable | mode::auto_accept | mode::undo_ability_transactional,
         "undoable | preferably-undoable | auto-accept | undo-ability-transactional"},
        {mode::preferably_not_in_reboot | mode::in_a_reboot | mode::auto_reboot,
         "preferably-not-in-reboot | during-reboot | auto-reboot"},
        // no_reboot comes before preview in the text.
        {mode::preview | mode::no_reboot, "no-reboot | preview-only"},
        {mode::force | mode::repair | mode::source | mode::delta, "force | repair | source | delta"},
        {mode::block_file | 0x10000 | 0x20000 | 0x100000 | 0x80000000u, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(c.second, text(map_mode(c.first))) << std::hex << c.first;
}

// The owner's r, w and x are 0x4000, 0x8000 and 0x10000, the group's r is 0x80000, and the others'
// r and x are 0x800000 and 0x2000000. Letters may come in any order and unknown ones are skipped,
// so "xwr,,x" reads as 0x4000 | 0x8000 | 0x10000 | 0x2000000.
TEST(LogTexts, PermissionTextsBothWays) {
    struct row {
        const char *text;
        zulong bits;
        // The text written from the bits, which is the normal form of the one read: letters in the
        // order rwxsl and two commas even when no bit is set. Hence "" comes back as ",,".
        const char *back;
    };
    const row rows[] = {
        {"rw,r,r", 0x4000 | 0x8000 | 0x80000 | 0x800000, "rw,r,r"},
        {"", 0, ",,"},
        {",,", 0, ",,"},
        {"RW,,", 0, ",,"},  // lower case only
        // 'l' means nothing to the group, 's' and 'l' nothing to others.
        {"rwxsl,rwxsl,rwxsl", 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 |
                                  0x200000 | 0x400000 | 0x800000 | 0x1000000 | 0x2000000,
         "rwxsl,rwxs,rwx"},
        {"r,r,r,r", 0x4000 | 0x80000 | 0x800000, "r,r,r"},  // a fourth part is ignored
        {"xwr,,x", 0x4000 | 0x8000 | 0x10000 | 0x2000000, "rwx,,x"},
        {"q?,-", 0, ",,"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.bits, get_unix_attributes(ustring(r.text))) << r.text;
        EXPECT_EQ(r.back, text(get_unix_attributes_string(r.bits))) << r.text;
    }
}

// ---- the log file -------------------------------------------------------------

TEST_F(LogTest, HeaderAndActionLinesAreExact) {
    log_object_list *log = attach_log();
    pkg.add(new step("add /usr/bin/editor", cm_command::success), nullptr);
    pkg.add(new step("", cm_command::success), nullptr);  // no text: no line
    pkg.add(new step("add /etc/editor.rc", cm_command::warning), nullptr);
    pkg.add(new step("remove /tmp/old", cm_command::temporary_failure), nullptr);
    // The header's time lies between these two readings. The clock may move on to the next second
    // during the run, so a header with either text is accepted below.
    std::string before = now_text();
    pkg.do_execute(cm_command::a_execute, cm_command::p_do);
    std::string after = now_text();
    // The package stops on failure: the failing action's line is written all
    // the same.
    EXPECT_EQ(cm_command::failure, pkg.get_result());
    // get_result() gives the plain failure, while the operation result keeps the failing action's
    // own word.
    EXPECT_EQ("temporary_failure", text(pkg.get_operation_result()));

    // A line is the result in brackets, a tab and the action's name. The empty step between the
    // first two adds nothing, not even an empty line.
    std::string lines =
        "[success]\tadd /usr/bin/editor\n"
        "[warning]\tadd /etc/editor.rc\n"
        "[temporary_failure]\tremove /tmp/old\n";
    std::string got = read_file(log_file());
    EXPECT_TRUE(got == header("editor^2.1", "install", "not-transactional", before) + lines ||
                got == header("editor^2.1", "install", "not-transactional", after) + lines)
        << got;
    // The default settings leave the file to the process's own mode.
    struct stat st;
    ASSERT_EQ(0, ::stat(log_file().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // A second operation appends its own block to the same file.
    pkg.set_operation_name(ustring("commit"));
    EXPECT_EQ(1, log->log_package(&pkg));
    step again("add /usr/bin/editor", cm_command::success);
    // A step outside the package is not run by its walk, so it has to be executed by hand to have
    // the result that the line shows.
    again.do_execute(action::install, phase::do_phase);
    EXPECT_EQ(1, log->log_command(&again, 1));
    got = read_file(log_file());
    EXPECT_NE(std::string::npos, got.find("Operation:         commit\n"));
    // The last match must start exactly one line's length before the end of the file. That proves
    // the new line was appended last, since the same text already stands in the first block.
    EXPECT_EQ(got.size() - std::strlen("[success]\tadd /usr/bin/editor\n"),
              got.rfind("[success]\tadd /usr/bin/editor\n"));
    EXPECT_EQ("", bound_messages());
}

TEST_F(LogTest, VerifyAndCleanupPhasesWriteNothing) {
    attach_log();
    pkg.add(new step("add /a", cm_command::success), nullptr);
    // Walks the phase numbers from p_do_cleanup to p_accept_cleanup one by one. The accept phase
    // afterwards does create the file, which shows that the silence came from the phases and not
    // from a log that can't write.
    for (int phase = p_do_cleanup; phase <= p_accept_cleanup; ++phase) pkg.do_execute(cm_command::a_execute, phase);
    EXPECT_FALSE(present(log_file()));
    pkg.do_execute(cm_command::a_execute, phase::accept);
    EXPECT_TRUE(present(log_file()));
}

TEST_F(LogTest, OnlyThePackageWritesAHeader) {
    attach_log();
    cm_composite_command *box = new cm_composite_command(0);
    pkg.add(box, nullptr);
    box->add(new step("add /inner", cm_command::success), nullptr);
    pkg.add(new step("add /outer", cm_command::success), nullptr);
    pkg.do_execute(cm_command::a_execute, cm_command::p_do);
    std::string got = read_file(log_file());
    // Counts the rules of "=" signs, one for a header. The search moves on by a single character,
    // yet a rule counts once because it is just as long as the pattern.
    EXPECT_EQ(1u, [&]() {
        size_t n = 0;
        for (size_t at = got.find("================="); at != std::string::npos;
             at = got.find("=================", at + 1))
            ++n;
        return n;
    }());
    // The container's own line carries no text: only its actions show.
    EXPECT_NE(std::string::npos, got.find("Time:              "));
    // "\n\n[" is the empty line that ends the header, followed by the first action. Skipping two
    // characters leaves the action lines alone, with the container's inner action ahead of the
    // outer one that was added after it.
    EXPECT_EQ(got.substr(got.find("\n\n[") + 2), "[success]\tadd /inner\n[success]\tadd /outer\n");
}

TEST_F(LogTest, AnUndoPackageLogsIntoTheFileOfThePackageItUndoes) {
    attach_log();
    pkg.set_name(ustring("editor_undo"));
    pkg.set_version(ustring("9"));
    // With the backup flag set, the description "editor^2.1" takes the place of the package's own
    // name and version, both in the header and in the file name.
    pkg.set_backup_package(1);
    pkg.set_description(ustring("editor^2.1"));
    pkg.set_operation_name(ustring("undo"));
    log_object_list *log = pkg.get_log_object_list();
    ASSERT_EQ(1, log->log_package(&pkg));
    std::string got = read_file(log_file());
    // Position 0 means that the file starts with this header, so it was new when the undo package
    // wrote it.
    EXPECT_EQ(0u, got.find("\n=================\nSoftware Package: \"editor^2.1\"\n"));
    EXPECT_FALSE(present(log_dir() + "/editor_undo^9.log"));
}

TEST_F(LogTest, SettingsGiveTheFileItsModeAndOwnerAtEveryOperation) {
    // "rw,r," gives the owner read and write, the group read and the others nothing: 0600 + 0040 =
    // 0640. The umask alone would have left 0644, so the check below can't pass by chance.
    log_object_list *log = attach_log(-1, -1, (unsigned)get_unix_attributes(ustring("rw,r,")));
    ASSERT_EQ(1, log->log_package(&pkg));
    struct stat st;
    ASSERT_EQ(0, ::stat(log_file().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // Changed behind our back: the next operation applies the settings again.
    ASSERT_EQ(0, ::chmod(log_file().c_str(), 0666));
    // The same log object is used again on a file that already exists, so the settings must be
    // applied at every log_package() and not just when the file is created.
    ASSERT_EQ(1, log->log_package(&pkg));
    ASSERT_EQ(0, ::stat(log_file().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // Only an id set: created 0600, mode otherwise left alone.
    log_object_list *other = attach_log(::getegid(), -1, 0);
    // An existing file would keep its 0640; it has to go for the creation mode to show.
    ASSERT_EQ(0, ::unlink(log_file().c_str()));
    ASSERT_EQ(1, other->log_package(&pkg));
    ASSERT_EQ(0, ::stat(log_file().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    // The checks above have run by now; skipping here leaves out just the change of owner.
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs the super-user";
    log_object_list *owned = attach_log(65534, 65534, 0);
    ASSERT_EQ(1, owned->log_package(&pkg));
    ASSERT_EQ(0, ::stat(log_file().c_str(), &st));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
}

TEST_F(LogTest, ALinkPlantedAtTheLogNameIsNotFollowed) {
    // The directory is made by the test, since the link must be in place before the log is first
    // opened.
    ASSERT_EQ(0, ::mkdir(log_dir().c_str(), 0755));
    const std::string target = dir + "/precious";
    std::ofstream(target) << "keep me";
    ASSERT_EQ(0, ::chmod(target.c_str(), 0644));
    ASSERT_EQ(0, ::symlink(target.c_str(), log_file().c_str()));
    // Settings that would show on the target if the link were followed: another owner and group,
    // and read and write for owner and others, which is 0606 and not the 0644 set above. Content,
    // mode and owner are therefore all checked.
    log_object_list *log = attach_log(65534, 65534, 0x4000 | 0x8000 | 0x800000 | 0x1000000);
    EXPECT_EQ(0, log->log_package(&pkg));
    struct stat st;
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ("keep me", read_file(target));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    // No stream: the actions write nothing anywhere.
    step s("add /x", cm_command::success);
    // Without a stream there is nothing to write, and that counts as success; the failed open was
    // already reported by log_package().
    EXPECT_EQ(1, log->log_command(&s, 1));
    EXPECT_EQ("keep me", read_file(target));
    std::string m = bound_messages();
    EXPECT_NE(std::string::npos, m.find(log_file())) << m;
    // ELOOP is what open() gives for a symbolic link at the last part of a path that it was told
    // not to follow.
    EXPECT_NE(std::string::npos, m.find(std::to_string(ELOOP))) << m;
}

TEST_F(LogTest, ANameThatIsNoFileNameIsRefused) {
    attach_log();
    pkg.set_name(ustring("../../escape"));
    EXPECT_EQ(0, pkg.get_log_object_list()->log_package(&pkg));
    // A backslash is refused like a slash, although POSIX allows it in a file name.
    pkg.set_name(ustring("a\\b"));
    EXPECT_EQ(0, pkg.get_log_object_list()->log_package(&pkg));
    EXPECT_FALSE(present(dir + "/escape^2.1.log"));
    EXPECT_FALSE(present(log_dir() + "/a"));
    std::string m = bound_messages();
    // The message carries the whole path as it was put together, with the ".." parts still in it,
    // and EINVAL as the error number.
    EXPECT_NE(std::string::npos,
              m.find("Unable to create the path " + log_dir() + "/../../escape^2.1.log. Error number: " +
                     std::to_string(EINVAL) + "."))
        << m;
}

TEST_F(LogTest, ADirectoryThatCannotBeMadeIsReported) {
    // A read-only parent: an ordinary user cannot make the directory.
    const std::string locked = dir + "/locked";
    ASSERT_EQ(0, ::mkdir(locked.c_str(), 0555));
    pkg.set_log_object_list(new log_object_list(zq_pathname((locked + "/logs").c_str()), -1, -1, 0));
    // The super-user is not held back by mode 0555, so the body runs as an ordinary user. Its
    // result names the step that went wrong: 1 for log_package(), 2 for log_command(), 3 for the
    // message, and 0 if all went well.
    EXPECT_EQ(0, ulvex_test::as_ordinary_user([&]() {
        step s("add /x", cm_command::success);
        if (pkg.get_log_object_list()->log_package(&pkg) != 0) return 1;
        if (pkg.get_log_object_list()->log_command(&s, 1) != 1) return 2;
        std::string m = bound_messages();
        std::string want = "Unable to create the path " + locked + "/logs. Error number: " +
                           std::to_string(EACCES) + ".";
        return m.find(want) != std::string::npos ? 0 : 3;
    }));
    EXPECT_FALSE(present(locked + "/logs"));

    // A path through a regular file counts as existing: the open reports it.
    std::ofstream(dir + "/plain") << "a file";
    delete pkg.get_log_object_list();
    pkg.set_log_object_list(new log_object_list(zq_pathname((dir + "/plain/logs").c_str()), -1, -1, 0));
    EXPECT_EQ(0, pkg.get_log_object_list()->log_package(&pkg));
    std::string m = bound_messages();
    // The wording tells the two failures apart: "create the path" names the directory, whereas
    // "open the file" names the log file. ENOTDIR arises because "plain" is a regular file in the
    // middle of the path.
    EXPECT_NE(std::string::npos, m.find("Unable to open the file " + dir +
                                        "/plain/logs/editor^2.1.log. Error number: " +
                                        std::to_string(ENOTDIR) + "."))
        << m;

    // A missing directory is made with its parents.
    delete pkg.get_log_object_list();
    pkg.set_log_object_list(new log_object_list(zq_pathname((dir + "/a/b/c").c_str()), -1, -1, 0));
    EXPECT_EQ(1, pkg.get_log_object_list()->log_package(&pkg));
    EXPECT_TRUE(present(dir + "/a/b/c/editor^2.1.log"));
}

TEST_F(LogTest, CopiesAndAssignmentsHaveNoStream) {
    log_object_list *log = attach_log();
    ASSERT_EQ(1, log->log_package(&pkg));
    step s("add /x", cm_command::success);
    // A copy takes no part in the original's open file. Its log_command() returns 1 as in the case
    // without a stream, so the return value alone can't show that nothing was written; the file
    // has to be searched.
    log_object_list copy(*log);
    EXPECT_EQ(1, copy.log_command(&s, 1));
    log_object_list assigned;
    assigned = *log;
    EXPECT_EQ(1, assigned.log_command(&s, 1));
    EXPECT_EQ(std::string::npos, read_file(log_file()).find("add /x"));
    // An assignment closes the target's own stream.
    *log = assigned;
    EXPECT_EQ(1, log->log_command(&s, 1));
    EXPECT_EQ(std::string::npos, read_file(log_file()).find("add /x"));
    // The clone belongs to the caller, who deletes it. The checked cast comes first, so the
    // static_cast below is known to fit.
    codable *c = log->clone();
    ASSERT_NE(nullptr, dynamic_cast<log_object_list *>(c));
    EXPECT_EQ(log_dir(), text(static_cast<log_object_list *>(c)->get_path().to_string()));
    delete c;
}

// ---- wire and definition forms -------------------------------------------------

TEST(LogObjectWire, RoundTripAndAMissingLocation) {
    log_object_list l(zq_pathname("/var/log/sw"), 7, 8, 0x4000 | 0x8000);
    EXPECT_STREQ("com.corvex.zq.cmObjects.LogObjectList", l.codable_name());
    codable *back = ulvex_test::decoded_cleanly(ulvex_test::encoded(&l));
    log_object_list *d = dynamic_cast<log_object_list *>(back);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ("/var/log/sw", text(d->get_path().to_string()));
    EXPECT_EQ(7, d->get_groupid());
    EXPECT_EQ(8, d->get_userid());
    // 0x4000 | 0x8000 = 0xC000.
    EXPECT_EQ(0xC000u, d->get_attributes());
    delete back;

    // Field 100 is the location: decoding without it empties the location,
    // and the other fields still read.
    bytes fields = ulvex_test::encoded_with([](encoder &e) {
        e.encode_integer_field(0, 1);
        e.encode_integer_field(101, 5);
        e.encode_integer_field(102, 6);
        e.encode_integer_field(103, 0x4000);
    });
    decode_channel channel(new array_input_channel(fields.data(), (int)fields.size()), nullptr);
    decoder dec(&channel);
    // Starts with a location and with ids of -1, so that both the emptied path and the values read
    // must come from the decoding.
    log_object_list target(zq_pathname("/old/place"), -1, -1, 0);
    target.decode_object(dec, 1);
    // A missing location is not an error to the decoder.
    EXPECT_EQ(0, dec.get_error());
    EXPECT_EQ("", text(target.get_path().to_string()));
    EXPECT_EQ(5, target.get_groupid());
    EXPECT_EQ(6, target.get_userid());
    EXPECT_EQ(0x4000u, target.get_attributes());
}

// Importer and exporter that hold one stanza as text.
class stanza_importer : public ulvex_test::blank_importer {
public:
    // The getters below look their key up here. For an absent key they return 0 and leave the
    // value untouched, which is how an import can keep its defaults.
    std::map<std::string, std::string> keys;
    int get_string(const ustring &k, ustring &v) override {
        auto it = keys.find(text(k));
        if (it == keys.end()) return 0;
        v = it->second.c_str();
        return 1;
    }
    int get_pathname(const ustring &k, zq_pathname &v) override {
        auto it = keys.find(text(k));
        if (it == keys.end()) return 0;
        v = it->second.c_str();
        return 1;
    }
    int get_integer(const ustring &k, int &v) override {
        auto it = keys.find(text(k));
        if (it == keys.end()) return 0;
        // atoi() gives 0 for a text that is no number, and the key still counts as found.
        v = std::atoi(it->second.c_str());
        return 1;
    }
};

// Keeps each call as "key=value" in call order, so the test fixes the order of the keys as well as
// their values.
class stanza_exporter : public ulvex_test::blank_exporter {
public:
    std::vector<std::string> lines;
    void put_boolean(const ustring &k, int v) override { lines.push_back(text(k) + "=" + std::to_string(v)); }
    void put_string(const ustring &k, const ustring &v) override { lines.push_back(text(k) + "=" + text(v)); }
    void put_pathname(const ustring &k, const zq_pathname &v) override {
        lines.push_back(text(k) + "=" + text(v.to_string()));
    }
    void put_integer(const ustring &k, int v) override { lines.push_back(text(k) + "=" + std::to_string(v)); }
};

TEST(LogObjectDefinition, KeywordsInAndOut) {
    stanza_importer in;
    // unix_group_id is left out on purpose, to see the default of -1 survive the import.
    in.keys = {{"location", "/srv/logs"}, {"unix_user_id", "12"}, {"unix_attributes", "rw,r,"}};
    log_object_list l;
    l.import(in);
    EXPECT_EQ("/srv/logs", text(l.get_path().to_string()));
    EXPECT_EQ(12, l.get_userid());
    EXPECT_EQ(-1, l.get_groupid());  // absent: unchanged
    EXPECT_EQ(0x4000u | 0x8000u | 0x80000u, l.get_attributes());

    stanza_exporter out;
    l.export_(out);
    // The group id goes out as -1 although it was never set, and the attributes come back in the
    // normal form with both commas.
    const std::vector<std::string> expected = {"location=/srv/logs", "unix_user_id=12",
                                               "unix_group_id=-1", "unix_attributes=rw,r,"};
    EXPECT_EQ(expected, out.lines);
}

}  // namespace

// A log line that does not reach the disk (full disk, failing device) is
// reported, and the next line is tried again.
TEST_F(LogTest, WriteFailuresAreReported) {
    log_object_list *log = attach_log();
    step s("add /usr/bin/editor", cm_command::success);
    s.do_execute(action::install, phase::do_phase);
    const int errors[] = {ENOSPC, EIO};
    for (int err : errors) {
        {
            sys::fault::scope faulty;
            // Makes the first write from here fail with err, so the header is not written and
            // log_package() returns 0.
            sys::fault::fail_nth(sys::fault::write_call, 1, err);
            EXPECT_EQ(0, log->log_package(&pkg)) << err;
            EXPECT_TRUE(sys::fault::triggered());
            // A fault strikes once and has to be set again for the action line. The 0 that follows
            // also shows that the stream outlived the failed header, since without a stream
            // log_command() would return 1.
            sys::fault::fail_nth(sys::fault::write_call, 1, err);
            EXPECT_EQ(0, log->log_command(&s, 1)) << err;
            EXPECT_EQ(1, log->log_command(&s, 1)) << err;
        }
        EXPECT_EQ(1, log->log_command(&s, 1)) << err;
    }
    std::string got = read_file(log_file());
    size_t lines = 0;
    for (size_t at = got.find("[success]\tadd /usr/bin/editor\n"); at != std::string::npos;
         at = got.find("[success]\tadd /usr/bin/editor\n", at + 1))
        ++lines;
    // Two lines succeed for each error, one inside the fault scope and one after it, so two errors
    // give 2 * 2 = 4. The failed writes leave no whole line behind.
    EXPECT_EQ(4u, lines);
}

// The log after a power cut at every instant of an operation's logging:
// what was logged before stays as it was, and the next operation logs
// behind whatever the cut left.
TEST_F(LogTest, APowerCutKeepsTheEarlierLogAndTheNextOperationLogsBehindIt) {
    // One whole operation: header, one action line, then the log object is deleted. An ASSERT in
    // here leaves just the lambda, so the caller has to ask for failures itself.
    auto log_one = [&](const char *operation) {
        log_object_list *log = attach_log();
        pkg.set_operation_name(ustring(operation));
        ASSERT_EQ(1, log->log_package(&pkg));
        step s("add /usr/bin/editor", cm_command::success);
        s.do_execute(action::install, phase::do_phase);
        ASSERT_EQ(1, log->log_command(&s, 1));
        delete pkg.get_log_object_list();
        // attach_log() deletes whatever the package holds, so the pointer must be cleared after
        // the delete above or the next call would delete it twice.
        pkg.set_log_object_list(nullptr);
    };
    // "install" is the log that must survive and "commit" the operation that is cut short. The
    // last function judges what is left after a cut: an empty text means that all is well, any
    // other text says what went wrong.
    power_cut::figures f = power_cut::run(
        dir,
        [&] { log_one("install"); },
        [&] { log_one("commit"); },
        [&](const power_cut::cut_info &) -> std::string {
            std::string got;
            if (!power_cut::read_whole(log_file(), got)) return "the earlier log is gone";
            // Nothing is asked of the commit block here, which may be absent, cut off or whole at
            // this point.
            if (got.find("Operation:         install\n") == std::string::npos ||
                got.find("[success]\tadd /usr/bin/editor\n") == std::string::npos)
                return "the earlier log is damaged";
            // Taken after the cut and before the next operation. Searching from this offset finds
            // the accept header only if it stands behind all that was left.
            const size_t had = got.size();
            log_one("accept");
            // Catches the assertions inside log_one(), which can't stop this function by
            // themselves.
            if (::testing::Test::HasFailure()) return "the next operation cannot log";
            power_cut::read_whole(log_file(), got);
            if (got.size() <= had || got.find("Operation:         accept\n", had) == std::string::npos)
                return "the next operation's log is not behind the rest";
            return "";
        });
    std::printf("power cut, operation log: %s\n", power_cut::describe(f).c_str());
    EXPECT_EQ("", f.failed);
    // Without a single call counted, zero broken cases would prove nothing.
    EXPECT_GT(f.calls, 0);
    EXPECT_EQ(0, f.broken) << power_cut::describe(f);
}
