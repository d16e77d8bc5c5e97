// The rules file's errors: for each malformed file the load fails with the
// line of the token that showed the error, and the trace carries the error
// lines of each level in order. Tracing is set up once per process, so the
// table runs in a forked child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/zq_pathname.h"
#include "rules/rules_checker.h"
#include "support/test_support.h"
#include "text/trace.h"

namespace {

using ulvex_test::read_file;
using ulvex_test::temp_dir_test;
using ulvex_test::write_file;

const std::string header = "versions = \"4.0:4.1:4.2\"\nsignature = \"CORVEX Software Package v4.2 - SP\"\n";

// The error and QUITTING lines that the checker traced in `text`, each cut
// to its tag, method and message.
std::vector<std::string> checker_lines(const std::string &text) {
    std::vector<std::string> out;
    for (const std::string &line : ulvex_test::text_lines(text)) {
        // Whatever precedes the first " [" is cut off, so the expected lines need not state it. A
        // line without that mark is skipped.
        size_t tag = line.find(" [");
        if (tag == std::string::npos) continue;
        std::string body = line.substr(tag);
        // Both prefixes are exactly 20 characters: 5 for the tag with its spaces, 13 for the class
        // name and 2 for the colons. The count must change along with the text, or compare()
        // cannot give 0. An [I] line must also contain QUITTING, so other information lines of the
        // checker stay out of the comparison.
        if (body.compare(0, 20, " [E] rules_checker::") == 0 ||
            (body.compare(0, 20, " [I] rules_checker::") == 0 && body.find("QUITTING") != std::string::npos))
            out.push_back(body);
    }
    return out;
}

// Builds an expected error line in the form that checker_lines() gives back, leading space
// included, since whole vectors are compared for equality.
std::string E(const std::string &method, const std::string &message) {
    return " [E] rules_checker::" + method + " " + message;
}
// The counterpart of E() for leaving a method. The word QUITTING is what lets such an [I] line
// through checker_lines().
std::string Q(const std::string &method) { return " [I] rules_checker::" + method + " <><><><><> QUITTING"; }

// One malformed file with the line that get_error_line() must report and the complete list of
// traced lines. An extra, missing or reordered line fails the row, and `what` is printed to tell
// which row it was.
struct error_case {
    const char *what;
    std::string content;
    int line;
    std::vector<std::string> lines;
};

std::vector<error_case> error_table() {
    const std::string versions_failed = E("initialize", "ERROR IN PROCESS VERSIONS.");
    const std::string signature_failed = E("initialize", "ERROR IN PROCESS SIGNATURE.");
    const std::string action_failed = E("initialize", "ERROR IN PROCESS ACTION 'file'");
    // An error inside an attribute block climbs three levels: process_stanza_attribute reports it
    // and quits, process_stanza names the attribute and quits, then initialize names the action.
    // The list keeps that order. `attribute` must match the block's name in the row's content,
    // hence "keep", "level" and "mode" where it is not "size".
    auto attribute_error = [&](const std::string &message, const char *attribute = "size") {
        return std::vector<std::string>{E("process_stanza_attribute", message), Q("process_stanza_attribute"),
                                        E("process_stanza", std::string("ERROR PROCESSING ACTION ATTRIBUTE '") +
                                                                attribute + "'"),
                                        Q("process_stanza"), action_failed};
    };
    // For an error that process_stanza finds itself, one level further out, so three lines are
    // expected instead of five.
    auto action_error = [&](const std::string &message) {
        return std::vector<std::string>{E("process_stanza", message), Q("process_stanza"), action_failed};
    };
    // A row's line is where the offending token stands, not where its block starts. In the row
    // with LF inside quotes, bogus is on the sixth physical line, yet 4 is expected: the block
    // begins on 3 and one LF follows the closing quote. Token ids in the messages are character
    // codes, such as 59 for ';' and 61 for '=', while -1 is the end of the file.
    return {
        {"empty file", "", 1,
         {E("process_versions", "SYNTAX ERROR PROCESSING VERSIONS. EXPECTED 'version' AND FOUND ''"),
          versions_failed}},
        {"wrong versions keyword", "\n\n  version = \"4.2\"\n", 3,
         {E("process_versions", "SYNTAX ERROR PROCESSING VERSIONS. EXPECTED 'version' AND FOUND 'version'"),
          versions_failed}},
        {"versions without '='", "versions\n\n'4.2' = x", 3,
         {E("process_versions", "SYNTAX ERROR PROCESSING VERSIONS. EXPECTED '=' SYMBOL"), versions_failed}},
        {"versions value of one character", "versions\n=\n\"4\"\n", 3, {versions_failed}},
        {"unquoted versions 4.2 reads as 4", "versions = 4.2\nsignature = x\n", 1, {versions_failed}},
        {"wrong signature keyword, CR LF lines", "versions = \"4.2\"\r\n\r\nsignatures = x", 3,
         {E("process_signature", "SYNTAX ERROR PROCESSING SIGNATURE. EXPECTED signature AND FOUND 'signatures'"),
          signature_failed}},
        {"signature without '='", "versions = '4.2'\nsignature\n'x'", 3,
         {E("process_signature", "SYNTAX ERROR PROCESSING SIGNATURE. EXPECTED = SYMBOL"), signature_failed}},
        {"'=' after an action name", header + "\nfile = x", 4,
         {E("initialize", "SYNTAX ERROR PROCESSING RULES FILE. EXPECTED { AND FOUND '='")}},
        // A word shows as the character of its code -3, the end of the file as that of -1.
        {"unquoted signature of several words", "versions = '4.2' signature = CORVEX Software Package", 1,
         {E("initialize", "SYNTAX ERROR PROCESSING RULES FILE. EXPECTED { AND FOUND '\xfd'")}},
        {"action name at the end", header + "file\n", 4,
         {E("initialize", "SYNTAX ERROR PROCESSING RULES FILE. EXPECTED { AND FOUND '\xff'")}},
        {"unknown action keyword", header + "file {\n context = add\n bogus = 1\n}\n", 5,
         {E("process_stanza_keyword", "ERROR PROCESSING ACTION'S KEYWORD: INVALID KEY 'bogus'"),
          E("process_stanza", "ERROR PROCESSING ACTION KEYWORD 'bogus'"), Q("process_stanza"), action_failed}},
        {"block open at the end", header + "file {\n context = add\n", 5,
         action_error("ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '-1'")},
        // The tokenizer counts only CR inside a quoted text: its LF lines do not count.
        {"error after a quoted text over LF lines", header + "file { builder = \"a\nb\nc\"\n bogus = 1 }", 4,
         {E("process_stanza_keyword", "ERROR PROCESSING ACTION'S KEYWORD: INVALID KEY 'bogus'"),
          E("process_stanza", "ERROR PROCESSING ACTION KEYWORD 'bogus'"), Q("process_stanza"), action_failed}},
        {"keyword without '=' or '{'", header + "file {\n context ; }", 4,
         action_error("ERROR PROCESSING ACTION. INVALID TOKEN ID '59'")},
        {"quoted item in an action", header + "file { \"x\" = y }", 3,
         action_error("ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '34'")},
        {"single-quoted item in an action", header + "file {\n\n 'x' = y }", 5,
         action_error("ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '39'")},
        {"invalid type", header + "file {\n size {\n  type = numbr\n }\n}\n", 5,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE TYPE 'numbr'")},
        {"'=' and '}' give the empty type", header + "file { size { type = } }", 3,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE TYPE ''")},
        {"mandatory Y", header + "file {\n size { mandatory = Y } }", 4,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE BOOLEAN VALUE 'Y'")},
        {"boolean default yes", header + "file { keep {\n type = boolean\n default = yes } }", 5,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE DEFAULT VALUE 'yes'", "keep")},
        {"range default out of bounds", header + "file { level { type = range range = 1,10\n default = 0,5 } }", 4,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE DEFAULT VALUE '0,5'", "level")},
        {"multi-choice default with a bit outside", header + "file { mode { type = multi_choice choice = r:1,w:2 default = 4 } }", 3,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE DEFAULT VALUE '4'", "mode")},
        {"unknown attribute key", header + "file { size {\n\n colour = red } }", 5,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE 'colour'")},
        {"attribute key without '='", header + "file { size { type numeric } }", 3,
         attribute_error("ERROR PROCESSING ACTION ATTRIBUTE 'size'. EXPECTED = SYMBOL")},
        {"non-word in an attribute block", header + "file { size { = } }", 3,
         attribute_error("ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '61'")},
        {"attribute block open at the end", header + "file { size { type = string\n", 4,
         attribute_error("ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '-1'")},
    };
}

class RulesCheckerErrors : public temp_dir_test {
protected:
    const char *tag() const override { return "rules-errors"; }
};

TEST_F(RulesCheckerErrors, ErrorTableWithLineNumbers) {
    const std::string traces = at("traces");
    // Asserted before the child starts, because the trace set up there is given this directory.
    ASSERT_EQ(0, ::mkdir(traces.c_str(), 0700));
    const std::string path = at("rules.spr");
    // The body returns int, so it can use the EXPECT macros but not the ASSERT ones, which return
    // without a value.
    int rc = ulvex_test::run_in_child([&]() -> int {
        trace::initialize("rulestrace", traces.c_str(), 4, 100000000, 0);
        for (const error_case &c : error_table()) {
            // The trace file grows from row to row, so its size before the load marks where this
            // row's lines begin, and substr(before) drops the earlier ones. This relies on the
            // lines being in the file by the time initialize() returns.
            size_t before = read_file(trace::_tfile).size();
            // Each row gets a new checker, because a load that fails keeps the stanzas it had
            // already stored. The rules file itself is rewritten under the same path.
            rules_checker rules;
            EXPECT_EQ(0, rules.initialize(zq_pathname(write_file(path, c.content).c_str()))) << c.what;
            EXPECT_EQ(c.line, rules.get_error_line()) << c.what;
            EXPECT_EQ(c.lines, checker_lines(read_file(trace::_tfile).substr(before))) << c.what;
        }

        // A missing file and a directory cannot be read: -1, and the line names
        // the path and the error number.
        const std::string missing = at("missing.spr");
        size_t before = read_file(trace::_tfile).size();
        rules_checker none;
        EXPECT_EQ(0, none.initialize(zq_pathname(missing.c_str())));
        EXPECT_EQ(-1, none.get_error_line());
        // On Linux errno 2 is ENOENT. The list has one entry, so a missing file must trace no
        // other checker error.
        EXPECT_EQ(std::vector<std::string>{E("initialize", "rulefile '" + missing + "' cannot be read. errno = 2")},
                  checker_lines(read_file(trace::_tfile).substr(before)));

        before = read_file(trace::_tfile).size();
        rules_checker on_dir;
        EXPECT_EQ(0, on_dir.initialize(zq_pathname(dir.c_str())));
        EXPECT_EQ(-1, on_dir.get_error_line());
        // For a directory just the last line is compared below, so the checker may trace other
        // lines before it.
        std::vector<std::string> got = checker_lines(read_file(trace::_tfile).substr(before));
        EXPECT_FALSE(got.empty());
        // The expectation above does not leave the body when it fails, and back() on an empty
        // vector is undefined.
        if (!got.empty()) {
            // On Linux errno 21 is EISDIR, the error for reading a directory as a file.
            EXPECT_EQ(E("initialize", "rulefile '" + dir + "' cannot be read. errno = 21"), got.back());
        }
        trace::terminate();
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
