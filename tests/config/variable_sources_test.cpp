// The process-wide sources of variables: built-in, operation, user-file,
// environment and command-line variables.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "actions/operation_vocabulary.h"
#include "config/base_configuration.h"
#include "config/built_in_variable_list.h"
#include "config/command_line_variable_list.h"
#include "package/dynamic_variable_list.h"
#include "config/environment_variable_list.h"
#include "config/user_file_variable_list.h"
#include "loader_test_support.h"
#include "package/cm_package.h"

namespace {

using loader_test::read_file;
using loader_test::run_isolated;
using loader_test::write_file;

// The value as text, "<null>" for none; the copy is released.
std::string value_of(ustring *v) {
    // The unique_ptr takes the copy over before the null test, so it is freed when the function
    // returns, after the std::string has been built from its text. A null pointer needs no
    // release.
    std::unique_ptr<ustring> owned(v);
    return v != nullptr ? std::string(v->mbcs_str()) : std::string("<null>");
}

// get_value hands over a copy that the caller must free, which value_of does. The text "<null>"
// lets one EXPECT_EQ tell a missing value from an empty one.
std::string get(const variable_list &l, const char *name) { return value_of(l.get_value(ustring(name))); }
// check_defined answers a different question from get_value. For a built-in name without a value
// the tests below expect "", and "<null>" when the list does not claim the name. Both helpers are
// needed to tell these states apart.
std::string defined(const variable_list &l, const char *name) { return value_of(l.check_defined(ustring(name))); }

// The command's output without its line ends at the end.
std::string command_output(const char *cmd) {
    // The namespace must be written out: inside this function the bare name finds this function
    // first, and the call would recurse without end.
    std::string out = ulvex_test::command_output(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// --- built-in variables ------------------------------------------------------

TEST(BuiltInVariables, ValuesOfThisEndpoint) {
    run_isolated([](const std::string &home) {
        // The label is set before the first get_list because the list takes its values when it is
        // built, as the test of home_path further down shows.
        hrn_test_set_label("ep1");
        built_in_variable_list *l = built_in_variable_list::get_list();
        // The list is shared by the whole process: a second call gives the same object until
        // terminate drops it.
        EXPECT_EQ(l, built_in_variable_list::get_list());
        // EXPECT_EQ compares contents here because home is a std::string. Where both sides are C
        // strings, EXPECT_STREQ is needed, since EXPECT_EQ would compare the two pointers.
        EXPECT_EQ(home, built_in_variable_list::get_var(ustring("home_path")).mbcs_str());
        EXPECT_STREQ("ep1", built_in_variable_list::get_var(ustring("ep_label")).mbcs_str());
        EXPECT_STREQ("UNIX", built_in_variable_list::get_var(ustring("os_family")).mbcs_str());
        EXPECT_STREQ("/tmp", built_in_variable_list::temp_dir().mbcs_str());
        // The expected text comes from the system's own command, so the test holds on whatever
        // Unix it runs on.
        EXPECT_EQ(command_output("uname -s"), built_in_variable_list::os_name().mbcs_str());
        EXPECT_EQ(command_output("uname -r"), built_in_variable_list::os_release().mbcs_str());
        EXPECT_EQ(command_output("uname -n"), get(*l, "computer_name"));
        EXPECT_EQ(command_output("hostname"), get(*l, "hostname"));
        // The product directory of the configuration that was just made.
        base_configuration cfg;
        // Checked first, so that the comparison below cannot pass on two empty paths.
        EXPECT_FALSE(cfg.get_prod_directory().empty());
        EXPECT_STREQ(cfg.get_prod_directory().mbcs_str(), built_in_variable_list::product_dir().mbcs_str());
        built_in_variable_list::terminate();
    });
}

TEST(BuiltInVariables, NamesWithoutAValueAreDefined) {
    run_isolated([](const std::string &) {
        built_in_variable_list *l = built_in_variable_list::get_list();
        // The two answers together mean "known name, no value": check_defined gives an empty text,
        // get_value gives null.
        EXPECT_EQ("", defined(*l, "system_dir"));
        EXPECT_EQ("<null>", get(*l, "system_dir"));
        // The static accessor turns the missing value into an empty ustring, so its callers have
        // no null to test for.
        EXPECT_TRUE(built_in_variable_list::system_dir().empty());
        EXPECT_EQ("UNIX", defined(*l, "os_family"));
        // No label: no value, but the name is still built in.
        EXPECT_EQ("<null>", get(*l, "ep_label"));
        EXPECT_EQ("", defined(*l, "ep_label"));
        // Case matters; other names go to the chain, and there is none.
        EXPECT_EQ("<null>", defined(*l, "Hostname"));
        EXPECT_EQ("<null>", defined(*l, "no_such_name"));
        built_in_variable_list::terminate();
        built_in_variable_list::terminate();  // nothing left: nothing done
    });
}

TEST(BuiltInVariables, ValuesAreTakenOncePerBuild) {
    run_isolated([](const std::string &) {
        // peek only looks and builds nothing, so it gives null here; the get_var on the next line
        // is what builds the list.
        EXPECT_EQ(nullptr, built_in_variable_list::peek());
        std::string first = built_in_variable_list::get_var(ustring("home_path")).mbcs_str();
        // HOME changes while the list exists, so home_path must keep its first value. Only the
        // rebuild after terminate picks up /elsewhere.
        setenv("HOME", "/elsewhere", 1);
        EXPECT_EQ(first, built_in_variable_list::get_var(ustring("home_path")).mbcs_str());
        built_in_variable_list::terminate();
        EXPECT_STREQ("/elsewhere", built_in_variable_list::get_var(ustring("home_path")).mbcs_str());
        unsetenv("HOME");
        // Without this terminate the list would still answer /elsewhere. The rebuilt list finds no
        // HOME: home_path loses its value but stays a defined name.
        built_in_variable_list::terminate();
        EXPECT_EQ("<null>", get(*built_in_variable_list::get_list(), "home_path"));
        EXPECT_EQ("", defined(*built_in_variable_list::get_list(), "home_path"));
        built_in_variable_list::terminate();
    });
}

// --- operation variables -----------------------------------------------------

TEST(OperationVariables, ReadFromTheBoundPackage) {
    run_isolated([](const std::string &) {
        dynamic_variable_list::set_package(nullptr);  // no list yet: creates none
        EXPECT_EQ(nullptr, dynamic_variable_list::peek());
        dynamic_variable_list *l = dynamic_variable_list::get_list();

        // The list reads through the pointer given to set_package, so p has to outlive the
        // binding. It does: the binding is undone and the list dropped before p goes out of scope.
        cm_package p;
        EXPECT_EQ("<null>", get(*l, "operation_name"));  // nothing bound
        EXPECT_EQ("", defined(*l, "operation_name"));
        // The package is bound before its fields are set, so the values expected below can only
        // come from reading the package itself, not from a copy made at binding.
        dynamic_variable_list::set_package(&p);
        p.set_operation_name(ustring("install"));
        p.set_operation_phase(ustring("prepare"));
        p.set_operation_option(mode::transactional | mode::force);
        EXPECT_EQ("install", get(*l, "operation_name"));
        EXPECT_EQ("prepare", get(*l, "operation_phase"));
        // No result was set on p, so this is what a new package answers.
        EXPECT_EQ("success", get(*l, "operation_result"));
        EXPECT_EQ("true", get(*l, "operation_is_transactional"));
        EXPECT_EQ("true", get(*l, "operation_is_force"));
        EXPECT_EQ("false", get(*l, "operation_is_undoable"));
        // Read at every lookup.
        p.set_operation_phase(ustring("commit"));
        // The option setter adds flags to those already set: transactional was not passed this
        // time and still reads "true" below.
        p.set_operation_option(mode::undoable);
        EXPECT_EQ("commit", get(*l, "operation_phase"));
        EXPECT_EQ("true", get(*l, "operation_is_undoable"));
        EXPECT_EQ("true", get(*l, "operation_is_transactional"));
        // The flags are not known to the search of undefined names.
        EXPECT_EQ("<null>", defined(*l, "operation_is_force"));
        // A text naming itself reads as undefined instead of recursing.
        p.set_operation_name(ustring("$(operation_name)"));
        EXPECT_EQ("<null>", get(*l, "operation_name"));
        dynamic_variable_list::set_package(nullptr);
        // With no package bound a flag has no value at all, which is not the same as "false".
        EXPECT_EQ("<null>", get(*l, "operation_is_force"));
        dynamic_variable_list::terminate();
    });
}

TEST(OperationVariables, DriveNames) {
    struct drive_case {
        const char *text;
        int index;
    };
    // One or two digits up to 26 give their number, and a leading zero is allowed, so "05" gives
    // 5. "27" and "123" are past the range, and a letter, a sign or an empty text is no number.
    // Failure is -1 because 0 is a valid index.
    const drive_case cases[] = {{"7", 7},   {"26", 26}, {"05", 5},  {"0", 0},   {"27", -1},
                                {"123", -1}, {"x1", -1}, {"1x", -1}, {"", -1},   {"-1", -1}};
    for (const drive_case &c : cases) {
        ustring t(c.text);
        EXPECT_EQ(c.index, check_drive_index(t)) << c.text;
    }
    run_isolated([](const std::string &) {
        dynamic_variable_list *l = dynamic_variable_list::get_list();
        // The number after the prefix follows the rules of the table above, so freedrive_00 counts
        // as index 0 and is a defined name.
        for (const char *name : {"cdrom_1", "cdrom_26", "freedrive_00", "freedrive_9"}) {
            EXPECT_EQ("", defined(*l, name)) << name;
            EXPECT_EQ("<null>", get(*l, name)) << name;  // no drive values here
        }
        // These fail for different reasons: 27 and 123 are out of range, the third has no number,
        // the fourth has a letter, and the last two show that the prefix must match in case and
        // from the first character.
        for (const char *name : {"cdrom_27", "cdrom_123", "cdrom_", "cdrom_a", "Cdrom_1", "xcdrom_1"}) {
            EXPECT_EQ("<null>", defined(*l, name)) << name;
        }
        dynamic_variable_list::terminate();
    });
}

// --- user-file variables -----------------------------------------------------

const char *const k_small_file =
    "# a comment\n"
    "\n"
    "a = 1\n"
    "b=2\n"
    "   c = 3   \n"
    "a = 9\n"
    "junk\n"
    "\tt = tab\n";

// The text fits in memory at once, so the constructor parses all its lines. Lines differ in their
// blanks on purpose: "b=2", "   c = 3   " and the line with a tab give clean names and values.
TEST(UserFileVariables, SmallFileIsReadWhole) {
    run_isolated([](const std::string &home) {
        std::string path = home + "/vars";
        write_file(path, k_small_file);
        user_file_variable_list l{zq_pathname(path.c_str())};
        // 1 means the whole text is held already, which is why the unlink below cannot affect
        // later lookups.
        EXPECT_EQ(1, l.is_loaded());
        // The file sets a twice, to 1 and later to 9; the first line wins, as it does in the
        // search of a large file.
        EXPECT_EQ("1", get(l, "a"));
        EXPECT_EQ("2", get(l, "b"));
        EXPECT_EQ("3", get(l, "c"));
        EXPECT_EQ("tab", get(l, "t"));  // whole lines lose their blanks and tabs
        // A line without "=" defines nothing and does not stop the reading of the line after it.
        EXPECT_EQ("<null>", get(l, "junk"));
        // Read once: the file going away changes nothing.
        unlink(path.c_str());
        EXPECT_EQ("2", get(l, "b"));
    });
}

TEST(UserFileVariables, LargeFileIsSearchedByName) {
    run_isolated([](const std::string &home) {
        std::string path = home + "/vars";
        // A padding line has 50 characters, so the loop stops after 82 of them, at 4100, the first
        // total above 4096. The variables come behind the padding, so a lookup must get past all
        // of it to find them.
        std::string text;
        while (text.size() <= 4096) text += "# padding padding padding padding padding padding\n";
        text += k_small_file;
        write_file(path, text);
        user_file_variable_list l{zq_pathname(path.c_str())};
        // For a file of this size the constructor keeps nothing. Values come in one by one as
        // names are asked for, which is why the list is still empty here.
        EXPECT_EQ(0, l.is_loaded());
        EXPECT_TRUE(l.isEmpty());
        EXPECT_EQ("2", get(l, "b"));
        EXPECT_EQ("1", get(l, "a"));  // the first line of a name wins
        // The search keeps the tab, so the name does not match.
        EXPECT_EQ("<null>", get(l, "t"));
        // Found values stay: the file is not read again for them.
        write_file(path, "b = changed\n");
        EXPECT_EQ("2", get(l, "b"));
        // The old text had "c = 3", but only names already looked up are kept. This lookup goes to
        // the new text, which has no c.
        EXPECT_EQ("<null>", get(l, "c"));  // c was never asked for
        unlink(path.c_str());
        // A search in a file that is gone simply finds nothing, and the failed lookup leaves the
        // values found earlier in place, as the next line checks.
        EXPECT_EQ("<null>", get(l, "zzz"));
        EXPECT_EQ("1", get(l, "a"));
    });
}

TEST(UserFileVariables, MissingFileGivesAnEmptyList) {
    run_isolated([](const std::string &home) {
        user_file_variable_list l{zq_pathname((home + "/none").c_str())};
        // A missing file leaves the same state as a large one, not loaded, so a lookup goes back
        // to the path. That is how the file made below is noticed.
        EXPECT_EQ(0, l.is_loaded());
        EXPECT_EQ("<null>", get(l, "a"));
        // Made later, the file is searched.
        write_file(home + "/none", "a = late\n");
        EXPECT_EQ("late", get(l, "a"));
    });
}

TEST(UserFileVariables, SingletonOnTheConfiguredFile) {
    run_isolated([](const std::string &) {
        base_configuration cfg;
        // The path is taken from the configuration so that the test writes exactly where the
        // shared list will read.
        std::string path = cfg.get_user_file_variables().mbcs_str();
        // An empty path would make the rest meaningless. The ASSERT returns from the lambda only,
        // not from the enclosing test function.
        ASSERT_FALSE(path.empty());
        write_file(path, "u = from the user file\n");
        user_file_variable_list *l = user_file_variable_list::get_list();
        EXPECT_EQ(l, user_file_variable_list::get_list());
        EXPECT_EQ("from the user file", get(*l, "u"));
        user_file_variable_list::terminate();
        EXPECT_EQ(nullptr, user_file_variable_list::peek());
    });
}

// before is the file's text at the moment of writing; after is the text expected once app has been
// set to 2.
struct write_case {
    const char *before;
    const char *after;
};

TEST(UserFileVariables, WriteReplacesOrAppendsTheLine) {
    // The first row shows that names are compared whole: "apple" starts with "app" and must stay.
    // The second appends because no app line exists. The third replaces a line with odd blanks
    // while comment and junk lines keep their places. The last starts from an empty file.
    const write_case cases[] = {
        {"apple = 1\napp=5\n", "apple = 1\napp = 2\n"},
        {"apple = 1\n", "apple = 1\napp = 2\n"},
        {"# keep me\n  app = 7  \njunk\n", "# keep me\napp = 2\njunk\n"},
        {"", "app = 2\n"},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.before);
        run_isolated([&](const std::string &home) {
            std::string path = home + "/vars";
            write_file(path, "# keep me\n");  // the list is made from another text
            user_file_variable_list l{zq_pathname(path.c_str())};
            // update changes only the list in memory. The file is replaced with c.before after
            // this, so the result shows that write merges into the text it finds then, not the
            // text read at construction.
            l.update(ustring("app"), ustring("2"));
            write_file(path, c.before);
            // The word struct is needed: stat is also the name of the function called below, and
            // the plain name would mean the function.
            struct stat before, after;
            ASSERT_EQ(0, stat(path.c_str(), &before));
            l.write();
            EXPECT_EQ(c.after, read_file(path));
            // Written aside and renamed over the old file, never in place.
            ASSERT_EQ(0, stat(path.c_str(), &after));
            // The new file exists beside the old one before the rename, so the two cannot have the
            // same inode number; equal numbers would mean that the old file was overwritten.
            EXPECT_NE(before.st_ino, after.st_ino);
        });
    }
}

TEST(UserFileVariables, WriteKeepsTheFileWhenItCannotWrite) {
    run_isolated([](const std::string &home) {
        std::string path = home + "/vars";
        user_file_variable_list empty{zq_pathname(path.c_str())};
        empty.write();  // no variables: the file is not made
        EXPECT_FALSE(ulvex_test::exists(path));

        write_file(path, "a = 1\n");
        user_file_variable_list l{zq_pathname(path.c_str())};
        l.update(ustring("b"), ustring("2"));
        // Mode 0500 takes away the right to add entries to the directory, while the file itself
        // stays writable. A write in place would still succeed and show up as a changed text.
        chmod(home.c_str(), 0500);  // no new file can be made beside it
        l.write();
        // Entries of the directory can be removed again only once its write permission is back.
        chmod(home.c_str(), 0700);
        EXPECT_EQ("a = 1\n", read_file(path));
    });
}

// --- environment variables ---------------------------------------------------

TEST(EnvironmentVariables, ReadAtEveryLookup) {
    run_isolated([](const std::string &home) {
        environment_variable_list *l = environment_variable_list::get_list();
        EXPECT_EQ(home, get(*l, "HOME"));
        // This list does not take part in the search for defined names: even a variable that is
        // set, with a value, gives null here.
        EXPECT_EQ("<null>", defined(*l, "HOME"));
        setenv("ULVEX_T_EMPTY", "", 1);
        // Set but empty is a value and must not be confused with unset, which gives "<null>"
        // further down.
        EXPECT_EQ("", get(*l, "ULVEX_T_EMPTY"));
        setenv("ULVEX_T_X", "one", 1);
        EXPECT_EQ("one", get(*l, "ULVEX_T_X"));
        setenv("ULVEX_T_X", "two", 1);
        EXPECT_EQ("two", get(*l, "ULVEX_T_X"));
        EXPECT_EQ("<null>", get(*l, "ULVEX_T_UNSET"));
        // Values naming each other read as undefined instead of recursing.
        setenv("ULVEX_T_A", "$(ULVEX_T_B)", 1);
        setenv("ULVEX_T_B", "$(ULVEX_T_A)", 1);
        // A needs B and B needs A again. The ring makes the whole value undefined; no
        // half-expanded text comes back.
        EXPECT_EQ("<null>", get(*l, "ULVEX_T_A"));
        setenv("ULVEX_T_C", "<$(ULVEX_T_X)>", 1);
        // A reference that is no ring is expanded within its surrounding text: ULVEX_T_X still
        // holds "two" from above, so "<$(ULVEX_T_X)>" becomes "<two>".
        EXPECT_EQ("<two>", get(*l, "ULVEX_T_C"));
        environment_variable_list::terminate();
    });
}

// --- command-line variables --------------------------------------------------

TEST(CommandLineVariables, NameValueArguments) {
    run_isolated([](const std::string &) {
        // The arrays are writable because the sequence takes char pointers without const. They
        // cover a repeated name, an argument without "=", blanks around name and value, and an
        // empty name.
        char a1[] = "a=1", b[] = "b", a2[] = "a=2", c[] = "  c  =  x y  ", e[] = "=empty name";
        char *texts[] = {a1, b, a2, c, e};
        // Both counts are the number of entries in texts and have to change with it.
        _sequence_string args = {5, 5, texts};
        command_line_variable_list *l = command_line_variable_list::get_list(&args);
        // "a=1" comes before "a=2", and the first argument for a name wins.
        EXPECT_EQ("1", get(*l, "a"));
        EXPECT_EQ("<null>", get(*l, "b"));
        // Blanks are dropped at the ends of name and value only; the one inside "x y" stays.
        EXPECT_EQ("x y", get(*l, "c"));
        EXPECT_EQ("empty name", get(*l, ""));
        char other[] = "a=other";
        char *more[] = {other};
        _sequence_string again = {1, 1, more};
        // Once the list exists, arguments are ignored: the same object comes back and a keeps 1
        // instead of becoming "other". New arguments need a terminate first.
        EXPECT_EQ(l, command_line_variable_list::get_list(&again));
        EXPECT_EQ("1", get(*l, "a"));
        command_line_variable_list::terminate();
        // After terminate the list is built anew; null arguments are accepted and give an empty
        // list.
        EXPECT_TRUE(command_line_variable_list::get_list(nullptr)->isEmpty());
        command_line_variable_list::terminate();
    });
}

}  // namespace
