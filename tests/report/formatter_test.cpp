/*
 * Checks how a report format string becomes text: the format is split into tokens, and a keyword
 * token is replaced by one of the values handed to write_formatted. The write helpers send a fixed
 * set of values through a formatter into an in-memory sink, so a test states just the format and
 * whatever differs from the defaults. Other tests look at the tokens themselves, the numbers of
 * the keywords and the bytes that reach the writer. The last one covers the filter's lists, which
 * need no formatter.
 */
#include "report/formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "actions/operation_vocabulary.h"
#include "fs/zq_pathname.h"
#include "report/filter.h"
#include "report/formatter_token.h"
#include "report_test_support.h"

namespace {

using report_test::text_of;
using report_test::text_sink;

// The values of one report, as write_formatted takes them.
struct values {
    std::string logger = "(none)", dist = "1234.567", ep = "ep1";
    // The subclass test relies on both defaults: 3 must name "install", and 0x10 must equal
    // mode::undoable.
    zlong op_type = 3, op_mode = 0x10;
    std::string ep_id = "id9", guid = "g-1", oid = "oid.1", bname = "base", bversion = "2.0", boid = "boid.1",
                user = "admin", time = "2003-04-05 06:07:08", msg = "all good", exit_codes = "rc=0";
    // Prints as "IC---"; a state of 0 prints as five dashes.
    zlong state = 0x4020000;
    std::string name = "pkg", version = "1.0", spname = "pkg^1.0", path = "/var/data/re000001";
    int exception = 0, primary = 1;
    std::string listeners = "db, qev, notice";
};

// Takes the formatter by reference so that the overrides of a subclass such as named_formatter are
// reached.
std::string write(formatter &f, const values &v = values()) {
    text_sink out;
    f.write_formatted(out.w(), ustring(v.logger.c_str()), ustring(v.dist.c_str()), ustring(v.ep.c_str()),
                      v.op_type, v.op_mode, ustring(v.ep_id.c_str()), ustring(v.guid.c_str()),
                      ustring(v.oid.c_str()), ustring(v.bname.c_str()), ustring(v.bversion.c_str()),
                      ustring(v.boid.c_str()), ustring(v.user.c_str()), ustring(v.time.c_str()),
                      ustring(v.msg.c_str()), ustring(v.exit_codes.c_str()), v.state, ustring(v.name.c_str()),
                      ustring(v.version.c_str()), ustring(v.spname.c_str()), zq_pathname(v.path.c_str()),
                      v.exception, v.primary, ustring(v.listeners.c_str()), nullptr);
    return out.text();
}

// Builds a new plain formatter for each call, so no tokens carry over from one table row to the
// next. A null format is passed on as it is and selects the default layout.
std::string write(const char *format, const values &v = values()) {
    formatter f(format);
    return write(f, v);
}

// write_formatted closes the line itself, so a result has one line end more than its format asks
// for: an empty format gives "\n", and a format ending in the escape for a line end gives two.
// Malformed input never fails here; the part that cannot be read is dropped and the text around it
// stays.
TEST(Formatter, FormatTable) {
    const struct {
        const char *format;
        const char *out;
    } cases[] = {
        {nullptr, "1234.567 (none) [ db, qev, notice ] ep1\n"},
        {"%distribution_id% %logger_name% [ %listeners% ] %endpoint_name%",
         "1234.567 (none) [ db, qev, notice ] ep1\n"},
        {"", "\n"},
        {"%%", "%\n"},
        {"100%% done", "100% done\n"},
        {"text%", "text\n"},                      // a lone '%' opens a keyword that never closes
        {"a%unknown%b", "ab\n"},                  // unknown keyword: nothing
        {"a%Name%b", "ab\n"},                     // keywords keep their case
        {"before %name", "before \n"},            // unfinished keyword dropped
        {"a\\xb", "ab\n"},                        // unknown escape dropped with its backslash
        {"a\\", "a\n"},                           // escape at the end
        {"%name%\\t%version%", "pkg\t1.0\n"},
        {"%name%\\n", "pkg\n\n"},
        {"\\n", "\n\n"},
        {"x\\%y", "xy\n"},                        // '%' right after '\' is the escaped character
        {"%state%", "IC---\n"},
        {"%exception% %primary%", "no_exception primary\n"},
        {"%operation_type%|%operation_mode%", "|\n"},  // base formatter: empty texts
        {"%endpoint_id% %endpoint_guid% %spo_oid%", "id9 g-1 oid.1\n"},
        {"%base_name% %base_version% %base_oid%", "base 2.0 boid.1\n"},
        {"%origin_user%|%exec_time%|%message%|%exit_codes_msg%", "admin|2003-04-05 06:07:08|all good|rc=0\n"},
        {"%name% %version% %spname% %pathname%", "pkg 1.0 pkg^1.0 /var/data/re000001\n"},
        {"[%listeners%]", "[db, qev, notice]\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.out, write(c.format)) << (c.format ? c.format : "(null)");
}

// Both flags print a word for either value, so a 0 is not left blank.
TEST(Formatter, FlagsAndStateOtherValues) {
    values v;
    v.exception = 1;
    v.primary = 0;
    v.state = 0;
    EXPECT_EQ("exception not_primary -----\n", write("%exception% %primary% %state%", v));
}

// The format splits into "id=", distribution_id, a tab, the unknown nope, "%%" and a line end.
// Kind 0 is plain text, 1 the line end and 2 the tab, while keywords start at 3. An unknown
// keyword still takes a token, of kind 0 with empty text, which is why it prints as nothing.
TEST(Formatter, TokensOfAFormat) {
    formatter f("id=%distribution_id%\\t%nope%%%\\n");
    const vector &t = f.get_tokens();
    const zlong kinds[] = {0, 3, 2, 0, 0, 1};
    ASSERT_EQ(6, t.size());
    for (int i = 0; i < t.size(); ++i)
        EXPECT_EQ(kinds[i], static_cast<const formatter_token *>(t[i])->get_kind()) << i;
    EXPECT_EQ("id=", text_of(static_cast<const formatter_token *>(t[0])->get_text()));
    EXPECT_EQ("", text_of(static_cast<const formatter_token *>(t[3])->get_text()));
    EXPECT_EQ("%", text_of(static_cast<const formatter_token *>(t[4])->get_text()));
    // The temporary formatter lives to the end of the whole statement, so its tokens can still be
    // read here.
    EXPECT_EQ(0, formatter("").get_tokens().size());
}

// A host's formatter that names operation types and modes.
class named_formatter : public formatter {
public:
    explicit named_formatter(const char *format) : formatter(format) {}
    const char *_get_optype_str(zlong t) override { return t == 3 ? "install" : "other"; }
    const char *_get_cmop_mode_str(zlong m, int) override { return m == mode::undoable ? "undoable" : "plain"; }
};

// The names come from the overrides alone; with the base formatter the same two keywords give
// empty texts, as the format table shows.
TEST(Formatter, SubclassNamesOperationTypeAndMode) {
    named_formatter f("%operation_type% %operation_mode%");
    EXPECT_EQ("install undoable\n", write(f));
}

TEST(Formatter, LinesGoThroughTheWritersLineEnd) {
    // In the UTF form each piece is a record of its own: the tab and line end too.
    array_output_channel ch(16);
    ustring_writer w(&ch, 1);
    formatter f("%name%\\t%version%");
    f.write_formatted(w, ustring(), ustring(), ustring(), 0, 0, ustring(), ustring(), ustring(), ustring(),
                      ustring(), ustring(), ustring(), ustring(), ustring(), ustring(), 0, ustring("p"),
                      ustring("v"), ustring(), zq_pathname(), 0, 0, ustring(), nullptr);
    // The length is taken from the channel's index because the records contain zero bytes, where a
    // terminated string would stop.
    std::string got(reinterpret_cast<const char *>(ch.get_buffer()), (size_t)ch.get_index());
    // Four records, each a two-byte length and one character, make 12 bytes. The count must be
    // given: without it the string would end at the literal's first zero and be empty.
    EXPECT_EQ(std::string("\0\1p\0\1\t\0\1v\0\1\n", 12), got);
}

// The order of this array is part of the check: a keyword's kind is its index plus 3, from
// distribution_id at 3 to listeners at 25. The lower numbers belong to plain text and the two
// escapes.
TEST(FormatterToken, ChooseKindTable) {
    const char *keywords[] = {"distribution_id", "logger_name", "endpoint_name", "operation_type",
                              "operation_mode", "endpoint_id", "endpoint_guid", "spo_oid", "base_name",
                              "base_version", "base_oid", "origin_user", "exec_time", "message",
                              "exit_codes_msg", "state", "name", "version", "spname", "pathname",
                              "exception", "primary", "listeners"};
    for (int i = 0; i < 23; ++i) EXPECT_EQ(3 + i, formatter_token::choose_kind(ustring(keywords[i]))) << keywords[i];
    // Near misses must give 0: the match is on the whole word, with case, and without the percent
    // signs.
    for (const char *other : {"", "NAME", "name ", "listener", "%name%"})
        EXPECT_EQ(0, formatter_token::choose_kind(ustring(other))) << other;
}

TEST(FormatterToken, KindListAndItsSeparators) {
    // This is not quite the order of the kinds: listeners stands before primary here, although
    // primary is 24 and listeners 25.
    const std::string all =
        "distribution_id, logger_name, endpoint_name, operation_type, operation_mode, endpoint_id, "
        "endpoint_guid, spo_oid, base_name, base_version, base_oid, origin_user, exec_time, message, "
        "exit_codes_msg, state, name, version, spname, pathname, exception, listeners, primary";
    ustring out;
    formatter_token::kind_list(out);
    EXPECT_EQ(all, text_of(out));
    // Appended as it stands: no separator before the first keyword, none after the last.
    ustring more("keywords: ");
    formatter_token::kind_list(more);
    EXPECT_EQ("keywords: " + all, text_of(more));

    // The helper leaves ", " after its word, whereas the finished list must end without one.
    ustring f("x");
    _format("word", f);
    EXPECT_EQ("xword, ", text_of(f));
}

// A token has neither a class name nor a clone, and encode_object writes no bytes, so it cannot be
// sent or copied like other codable objects.
TEST(FormatterToken, NeverTravels) {
    formatter_token t;
    EXPECT_EQ(0, t.get_kind());
    EXPECT_TRUE(t.get_text().empty());
    EXPECT_EQ(nullptr, t.clone());
    EXPECT_EQ(nullptr, t.codable_name());
    EXPECT_EQ(1, t.codable_version());
    EXPECT_TRUE(ulvex_test::encoded_with([&](encoder &e) { t.encode_object(e); }).empty());
}

TEST(Filter, ListsCopyTextsAndIgnoreNull) {
    filter f;
    EXPECT_EQ(0, f.get_include_deleted());
    char id[] = "1234.567";
    f.add_distribution_id(id);
    // Changing the caller's buffer after the add shows that the filter holds its own copy of the
    // text.
    id[0] = 'X';
    f.add_distribution_id(nullptr);
    f.add_target_name("ep1");
    f.add_logger_name("(none)");
    f.add_logger_name("db");
    ASSERT_EQ(1, f.get_distribution_ids().size());
    EXPECT_EQ("1234.567", text_of(*static_cast<ustring *>(f.get_distribution_ids()[0])));
    EXPECT_EQ(1, f.get_target_names().size());
    EXPECT_EQ(2, f.get_logger_names().size());
    f.set_include_deleted(1);
    EXPECT_EQ(1, f.get_include_deleted());
    EXPECT_EQ(1, filter(1).get_include_deleted());
}

}  // namespace
