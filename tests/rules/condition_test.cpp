// Conditions end to end: syntax errors, type errors, undefined names, lists,
// LIKE, CONTAINS, NOT and precedence, with the postfix text of each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/variable_list.h"
#include "rules/condition.h"
#include "rules/expression.h"
#include "rules/operator_t.h"
#include "rules/value_t.h"
#include "text/ustring.h"
#include "support/test_support.h"

namespace {

// Variable names with their values, in the order in which make_list puts them.
typedef std::vector<std::pair<const char *, const char *>> vars;

std::string str(const ustring &s) { return s.mbcs_str(); }

// The catalogue number of a bound message ("KOLVE0285E ..."), 0 for none.
int message_number(const ustring &m) {
    std::string s = str(m);
    if (s.empty()) return 0;
    // Takes the three digits after "KOLVE0", so "KOLVE0285E ..." gives 285. Text of another form
    // gives -1, which no expected number equals, so it fails the comparison instead of passing for
    // "no message".
    if (s.compare(0, 6, "KOLVE0") != 0 || s.size() < 10) return -1;
    return std::atoi(s.substr(6, 3).c_str());
}

// One text with the variables it is evaluated under and what must come out. A result of 0 stands
// for false as well as for a text that could not be evaluated; only message tells the two apart,
// being 0 for a plain false.
struct row {
    const char *text;
    vars variables;
    const char *postfix;  // null: not converted to the end
    int result;
    int message;
};

// The leading marker makes the value a software list, with entries separated by semicolons. A
// comparison with the list on the left holds as soon as one entry fits; with the list on the
// right, 'a^1.0' == $(sw) is false.
const vars k_list = {{"sw", "#installed_software#a^1.0;b^2.0"}};

// In the postfix text every token is followed by a blank and numbers have six decimals. NOT binds
// tighter than a comparison: NOT $(a) == 'x' becomes $(a) {NOT "x" ==, which applies NOT to a
// string and gives 289, so the comparison needs parentheses. AND binds tighter than OR. An empty
// text is true, but one of blanks only gives 288. An undefined name makes both == and != false
// without a message, while used alone as a condition it gives 290.
const row k_rows[] = {
    // empty and blank texts
    {"", {}, "", 1, 0},
    {"   ", {}, nullptr, 0, 288},
    // syntax errors
    {"$(a) $(b)", {}, nullptr, 0, 285},
    {"abc def", {}, nullptr, 0, 285},
    {"AND $(a)", {}, nullptr, 0, 285},
    {"$(a) and $(b)", {}, nullptr, 0, 285},
    {"$(a) ==", {}, nullptr, 0, 288},
    {"$(a) == 'x' AND", {}, nullptr, 0, 288},
    {"(", {}, nullptr, 0, 287},
    {"( $(a)", {}, nullptr, 0, 287},
    {"$(a) )", {}, nullptr, 0, 286},
    {")", {}, nullptr, 0, 285},
    {"$(v) == 1.2.3", {}, nullptr, 0, 284},
    {"'x' == 'x' 'y'", {}, nullptr, 0, 284},
    {"$(a) > -1", {}, nullptr, 0, 285},
    {"$(a) + 1", {}, nullptr, 0, 285},
    {"$(a) = 1", {}, nullptr, 0, 285},
    {"$(a) < > 1", {}, nullptr, 0, 285},
    {"$x", {}, nullptr, 0, 285},
    {"$(5)", {}, nullptr, 0, 284},
    {"$(a", {}, nullptr, 0, 288},
    {"$(", {}, nullptr, 0, 288},
    // operators read across blanks
    {"$(b) > = 1", {{"b", "5"}}, "$(b) 1.000000 >= ", 1, 0},
    {"$(b) = = 5", {{"b", "5"}}, "$(b) 5.000000 == ", 1, 0},
    // literals and numbers
    {"$(v) == '1.2.3'", {{"v", "1.2.3"}}, "$(v) \"1.2.3\" == ", 1, 0},
    {"$(p) == pkg^1.2.3", {{"p", "pkg^1.2.3"}}, "$(p) \"pkg^1.2.3\" == ", 1, 0},
    {"$(b) == '5'", {{"b", "5"}}, "$(b) \"5\" == ", 1, 0},
    {"abc == 0", {}, "\"abc\" 0.000000 == ", 1, 0},
    {"0.0000001 == 0", {}, "0.000000 0.000000 == ", 1, 0},
    {"$(n) == 1", {{"n", "1.0"}}, "$(n) 1.000000 == ", 1, 0},
    {"$(e) == 0", {{"e", ""}}, "$(e) 0.000000 == ", 1, 0},
    {"$(r) == 5", {{"r", "$(b)"}, {"b", "5"}}, "$(r) 5.000000 == ", 1, 0},
    {"'b' > 'a'", {}, "\"b\" \"a\" > ", 1, 0},
    {"$(os name) == linux", {{"os name", "linux"}}, "$(os name) \"linux\" == ", 1, 0},
    {"$((a)", {}, "\"a\" ", 0, 290},
    {"'say \"hi\"' == $(q)", {{"q", "say \"hi\""}}, "\"say \"hi\"\" $(q) == ", 1, 0},
    // booleans and type errors
    {"true", {}, "true ", 1, 0},
    {"NOT false", {}, "false {NOT ", 1, 0},
    {"TRUE", {}, "\"TRUE\" ", 0, 290},
    {"'abc' AND true", {}, "\"abc\" true AND ", 0, 289},
    {"true == 1", {}, "true 1.000000 == ", 0, 289},
    {"$(t) == true", {{"t", "True"}}, "$(t) true == ", 0, 0},
    {"$(flag)", {{"flag", "true"}}, "$(flag) ", 1, 0},
    {"$(flag)", {{"flag", "yes"}}, "$(flag) ", 0, 290},
    {"$(flag)", {}, "$(flag) ", 0, 290},
    // undefined names
    {"$(undefined) == 'x'", {}, "$(undefined) \"x\" == ", 0, 0},
    {"$(undefined) != 'x'", {}, "$(undefined) \"x\" != ", 0, 0},
    {"NOT $(undefined) == 'x'", {}, "$(undefined) {NOT \"x\" == ", 0, 289},
    // NOT and precedence
    {"NOT $(a) == 'x'", {{"a", "x"}}, "$(a) {NOT \"x\" == ", 0, 289},
    {"NOT ($(a) == 'x')", {{"a", "x"}}, "$(a) \"x\" == {NOT ", 0, 0},
    {"NOT $(a) == 'x' OR $(b) > 3", {{"a", "x"}, {"b", "5"}}, "$(a) {NOT \"x\" == $(b) 3.000000 > OR ", 0, 289},
    {"NOT NOT true", {}, "true {NOT {NOT ", 1, 0},
    {"$(a) == 'x' OR $(b) == 1 AND $(c) == 2",
     {{"a", "x"}},
     "$(a) \"x\" == $(b) 1.000000 == $(c) 2.000000 == AND OR ",
     1,
     0},
    {"($(a) == 'x' OR $(b) == 1) AND $(c) == 2",
     {{"a", "x"}},
     "$(a) \"x\" == $(b) 1.000000 == OR $(c) 2.000000 == AND ",
     0,
     0},
    {"1 < 2 == true", {}, "1.000000 2.000000 < true == ", 1, 0},
    {"true OR false AND false", {}, "true false false AND OR ", 1, 0},
    {"1 == 1 == true", {}, "1.000000 1.000000 == true == ", 1, 0},
    // installed-software lists
    {"$(sw) == 'a^1.0'", k_list, "$(sw) \"a^1.0\" == ", 1, 0},
    {"$(sw) == 'a^1.00'", k_list, "$(sw) \"a^1.00\" == ", 0, 0},
    {"$(sw) > 'a^0.9'", k_list, "$(sw) \"a^0.9\" > ", 1, 0},
    {"$(sw) < 'c^1.0'", k_list, "$(sw) \"c^1.0\" < ", 1, 0},
    {"$(sw) > 'c^1.0'", k_list, "$(sw) \"c^1.0\" > ", 0, 0},
    {"'a^1.0' == $(sw)", k_list, "\"a^1.0\" $(sw) == ", 0, 0},
    {"$(sw) LIKE 'a*^1.*'", k_list, "$(sw) \"a*^1.*\" LIKE ", 1, 0},
    {"$(sw) CONTAINS 'b^2.0'", k_list, "$(sw) \"b^2.0\" CONTAINS ", 1, 0},
    {"$(sw) >= 'b^2.0' AND $(sw) < 'b^10'", k_list, "$(sw) \"b^2.0\" >= $(sw) \"b^10\" < AND ", 1, 0},
    // LIKE and CONTAINS
    {"'a;b; c' CONTAINS c", {}, "\"a;b; c\" \"c\" CONTAINS ", 1, 0},
    {"'a;b' CONTAINS ' b'", {}, "\"a;b\" \" b\" CONTAINS ", 0, 0},
    {"'abc' LIKE 'a*'", {}, "\"abc\" \"a*\" LIKE ", 1, 0},
    {"'abc' LIKE 'A*'", {}, "\"abc\" \"A*\" LIKE ", 0, 0},
    {"$(host) LIKE 'web??.example.*'", {{"host", "web01.example.com"}}, "$(host) \"web??.example.*\" LIKE ", 1, 0},
};

// The caller owns the list and must keep it alive for as long as a variable_scope points to it.
variable_list *make_list(const vars &v) {
    variable_list *l = new variable_list(nullptr);
    for (const auto &e : v) l->put(ustring(e.first), ustring(e.second));
    return l;
}

TEST(ConditionTable, ValuesMessagesAndPostfix) {
    for (const row &r : k_rows) {
        std::unique_ptr<variable_list> vl(make_list(r.variables));
        condition c{ustring(r.text)};
        // The scope has to come after the condition: constructing an expression sets the variable
        // list anew, so in the opposite order the row's variables would be undefined. vl is
        // declared before both and therefore outlives the scope.
        expression::variable_scope scope(vl.get());
        int got = c.evaluate(nullptr);
        EXPECT_EQ(r.result, got) << r.text;
        EXPECT_EQ(r.message, message_number(c.get_error_message())) << r.text << ": " << str(c.get_error_message());
        if (r.postfix != nullptr) {
            // Rows with a null postfix stop during the conversion, so there is no finished text to
            // compare.
            EXPECT_EQ(r.postfix, str(c.get_postfix())) << r.text;
        }

        // The syntax check agrees with the conversion inside the evaluation.
        condition check{ustring(r.text)};
        // 284 to 288 come from converting the text and must be found by check_syntax too. 289 and
        // 290 depend on the types of the values, which are known only on evaluation, so for those
        // rows the syntax check still passes.
        int syntax_ok = r.message == 0 || r.message >= 289;
        EXPECT_EQ(syntax_ok, check.check_syntax()) << r.text;
    }
}

// The argument of message 285 is what the reader gathered.
TEST(ConditionTable, MessageArguments) {
    // The reader stops at the first piece that does not fit, not at the whole operand: for $(a)
    // $(b) it reports "$(" and not the second name, and for $x it reports "x" without the dollar
    // sign.
    const std::pair<const char *, const char *> rows[] = {
        {"$(a) $(b)", "'$('"}, {"abc def", "'def'"}, {"AND $(a)", "'AND'"}, {"$(a) and $(b)", "'and'"},
        {")", "')'"},          {"$(a) > -1", "'-'"}, {"$(a) = 1", "'='"},   {"$x", "'x'"},
        {"$(a) < > 1", "'>'"},
    };
    for (const auto &r : rows) {
        condition c{ustring(r.first)};
        EXPECT_EQ(0, c.check_syntax());
        EXPECT_EQ(std::string("KOLVE0285E Syntax Error: Expected operator and found ") + r.second + ".\n",
                  str(c.get_error_message()))
            << r.first;
    }
    condition ok{ustring("true")};
    EXPECT_EQ(1, ok.check_syntax());
    EXPECT_TRUE(ok.get_error_message().empty());
}

// The texts of one operator application. to_string ends each with a blank, which is why the
// expected strings below end with one.
struct application {
    std::string left, op, right, result;
};
// The callback has no parameter for a context, so record finds its target here. It must point to a
// live vector while evaluate runs with record.
std::vector<application> *g_seen = nullptr;

void record(const value_t *left, const operator_t *op, const value_t *right, const value_t *result) {
    // NOT has one operand and comes with a null right side, which is stored as "-".
    g_seen->push_back({str(left->to_string()), str(op->to_string()), right ? str(right->to_string()) : "-",
                       str(result->to_string())});
}

// Every application is reported in postfix order, with resolved operands;
// AND does not skip its right side.
TEST(ConditionCallback, SeesEveryApplication) {
    std::vector<application> seen;
    g_seen = &seen;
    std::unique_ptr<variable_list> vl(make_list({{"a", "1"}, {"b", "3"}, {"sw", "#installed_software#p^2"}}));
    condition c{ustring("$(a) == 1 AND $(b) == 2 OR NOT ($(sw) > 'p^1')")};
    expression::variable_scope scope(vl.get());
    // The postfix order gives six applications: 1 == 1 is true, 3 == 2 is false, AND gives false,
    // the list > 'p^1' is true, NOT makes that false, and OR of false and false gives the result
    // 0.
    EXPECT_EQ(0, c.evaluate(record));
    g_seen = nullptr;
    // An ASSERT, because the lines below index up to seen[5].
    ASSERT_EQ(6u, seen.size());
    EXPECT_EQ("1.000000 ", seen[0].left);
    EXPECT_EQ("== ", seen[0].op);
    EXPECT_EQ("true ", seen[0].result);
    EXPECT_EQ("3.000000 ", seen[1].left);
    EXPECT_EQ("false ", seen[1].result);
    EXPECT_EQ("AND ", seen[2].op);
    // A list operand prints as this fixed name, neither as the variable sw nor as its entries.
    EXPECT_EQ("$(installed_software) ", seen[3].left);
    EXPECT_EQ("> ", seen[3].op);
    EXPECT_EQ("\"p^1\" ", seen[3].right);
    EXPECT_EQ("true ", seen[3].result);
    EXPECT_EQ("{NOT ", seen[4].op);
    EXPECT_EQ("-", seen[4].right);
    EXPECT_EQ("false ", seen[4].result);
    EXPECT_EQ("OR ", seen[5].op);
}

TEST(ExpressionValue, EvaluateGivesTheValue) {
    std::unique_ptr<variable_list> vl(make_list({{"a", "7"}}));
    expression e{ustring("$(a)")};
    expression::variable_scope scope(vl.get());
    value_t v = e.evaluate(nullptr);
    ASSERT_TRUE(v.is_number());
    EXPECT_EQ(7.0, v.get_number());
    // An empty expression passes the syntax check but has no value to give, so evaluating it is an
    // error with 288. A condition with an empty text is true instead, as the first row of the
    // table shows.
    expression empty;
    EXPECT_EQ(1, empty.check_syntax());
    EXPECT_TRUE(empty.evaluate(nullptr).is_error());
    EXPECT_EQ(288, message_number(empty.get_error_message()));
    expression bad{ustring("1 1")};
    EXPECT_TRUE(bad.evaluate(nullptr).is_error());
    EXPECT_EQ(284, message_number(bad.get_error_message()));
    // Constructing an expression sets the decoder chain again (none here),
    // so $(a) is undefined now: false, without a message.
    condition c{ustring("$(a) == 7")};
    EXPECT_EQ(0, c.evaluate(nullptr));
    EXPECT_TRUE(c.get_error_message().empty());
    expression::variable_scope again(vl.get());
    // The same condition gives another result once the list is back: variables are looked up at
    // each evaluation and not when the text is read.
    EXPECT_EQ(1, c.evaluate(nullptr));
}

// The scope puts back what was set before it; constructing an expression
// sets the decoder chain (none in this process).
TEST(ExpressionVariables, ScopeRestoresThePreviousList) {
    variable_list outer(nullptr), inner(nullptr);
    expression::set_variable_list(&outer);
    {
        expression::variable_scope s(&inner);
        EXPECT_EQ(&inner, expression::get_variable_list());
        {
            // A null list is allowed and hides the outer one. Scopes must end in the reverse order
            // of their creation, since each puts back what it found.
            expression::variable_scope t(nullptr);
            EXPECT_EQ(nullptr, expression::get_variable_list());
        }
        EXPECT_EQ(&inner, expression::get_variable_list());
    }
    EXPECT_EQ(&outer, expression::get_variable_list());
    // Besides showing the reset, this leaves the static pointer at null, so it does not keep
    // pointing to outer after the test returns.
    condition c{ustring("true")};
    EXPECT_EQ(nullptr, expression::get_variable_list());
}

TEST(ConditionVerdict, WhatTheWalkNeeds) {
    std::unique_ptr<variable_list> vl(make_list({{"os", "linux"}}));
    // Starts with text in it, to show that a successful evaluation clears what an earlier one left
    // in the caller's string.
    ustring message("stale");
    EXPECT_EQ(condition_true, evaluate_condition(ustring(""), nullptr, message));
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(condition_true, evaluate_condition(ustring("$(os) == linux"), vl.get(), message));
    EXPECT_EQ(condition_false, evaluate_condition(ustring("$(os) == aix"), vl.get(), message));
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(condition_unevaluable, evaluate_condition(ustring("$(os) =="), vl.get(), message));
    EXPECT_EQ(288, message_number(message));
    // A variable alone must hold a boolean. "linux" is none, so the verdict is unevaluable with a
    // message, not false.
    EXPECT_EQ(condition_unevaluable, evaluate_condition(ustring("$(os)"), vl.get(), message));
    EXPECT_EQ(290, message_number(message));
    // Without a list every variable is undefined.
    EXPECT_EQ(condition_false, evaluate_condition(ustring("$(os) == linux"), nullptr, message));
    // The calls above set their list only for their own duration; nothing of vl stays behind.
    EXPECT_EQ(nullptr, expression::get_variable_list());
}

// The table is rebuilt when the host frees it between two evaluations.
TEST(ConditionTable, SurvivesTableRebuild) {
    condition c{ustring("NOT false AND 1 < 2")};
    EXPECT_EQ(1, c.evaluate(nullptr));
    // The condition was already evaluated once, so this also shows that whatever it keeps from
    // that run does not depend on the freed table.
    operator_t::terminate_statics();
    EXPECT_EQ(1, c.evaluate(nullptr));
}

// Data from a package: long, deep or malformed texts give a message, in
// time linear in their length, without recursion.
TEST(ConditionLimits, LongAndDeepTexts) {
    // 20000 operators wait at once before the first operand arrives, which a recursive reader
    // would pay for with as many nested calls.
    std::string deep_not;
    for (int i = 0; i < 20000; ++i) deep_not += "NOT ";
    deep_not += "false";
    condition a{ustring(deep_not.c_str())};
    EXPECT_EQ(0, a.evaluate(nullptr));  // an even count of NOT
    EXPECT_TRUE(a.get_error_message().empty());

    // The same depth with parentheses, all of them closed, so the text is valid and true.
    std::string parens(20000, '(');
    parens += "true";
    parens += std::string(20000, ')');
    condition b{ustring(parens.c_str())};
    EXPECT_EQ(1, b.evaluate(nullptr));

    std::string chain = "true";
    // AND binds tighter, so the text reads (true AND true) OR (false AND true) OR ... OR false.
    // The first group alone makes it true.
    for (int i = 0; i < 10000; ++i) chain += " AND true OR false";
    condition d{ustring(chain.c_str())};
    EXPECT_EQ(1, d.evaluate(nullptr));

    // After "true" an operator is expected, so the first parenthesis already ends the reading with
    // 285. In the text of parentheses only, further down, each one is allowed, and the missing
    // ends give 287.
    std::string junk = "true " + std::string(100000, '(');
    condition e{ustring(junk.c_str())};
    EXPECT_EQ(0, e.evaluate(nullptr));
    EXPECT_EQ(285, message_number(e.get_error_message()));

    std::string open_only(100000, '(');
    condition f{ustring(open_only.c_str())};
    EXPECT_EQ(0, f.evaluate(nullptr));
    EXPECT_EQ(287, message_number(f.get_error_message()));

    std::string long_name = "$(a";
    // Blanks belong to a variable name, so this is a single name of 40001 characters. Only the
    // syntax is checked, as no variable of that name is set.
    for (int i = 0; i < 20000; ++i) long_name += " b";
    long_name += ") == 1";
    condition g{ustring(long_name.c_str())};
    EXPECT_EQ(1, g.check_syntax());
}

// Numbers read and print in the C locale, also under a comma locale.
TEST(ConditionLocale, CommaLocaleKeepsThePoint) {
    // The locale has to be built with localedef. Where that tool is absent the test is skipped, as
    // its absence says nothing about the conditions.
    if (::access("/usr/bin/localedef", X_OK) != 0) GTEST_SKIP() << "no localedef";
    std::string dir = ulvex_test::make_temp_dir("locale");
    ASSERT_FALSE(dir.empty());
    std::string cmd = "/usr/bin/localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        ulvex_test::remove_tree(dir);
        GTEST_SKIP() << "cannot build a de_DE locale";
    }
    const char *old_path = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer that getenv returned. old_path is used
    // later only to tell whether the variable was set at all.
    std::string saved_path = old_path ? old_path : "";
    ::setenv("LOCPATH", dir.c_str(), 1);
    const char *set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (set == nullptr) {
        ulvex_test::remove_tree(dir);
        GTEST_SKIP() << "cannot load the de_DE locale";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Without this check the test could pass under a locale that uses the point anyway and prove
    // nothing.
    EXPECT_STREQ("1,5", probe);  // the locale is in force

    std::unique_ptr<variable_list> vl(make_list({{"x", "1.5"}, {"y", "2.25"}}));
    // Covers a number against a variable, a quoted number against a variable, and a variable
    // against a quoted number. Under this locale plain strtod would stop at the point and read 1.5
    // as 1, and plain printf would write 1,500000.
    condition c{ustring("$(x) == 1.5 AND '1.5' < $(y) AND $(y) == '2.25'")};
    expression::variable_scope scope(vl.get());
    EXPECT_EQ(1, c.evaluate(nullptr));
    EXPECT_EQ("$(x) 1.500000 == \"1.5\" $(y) < AND $(y) \"2.25\" == AND ", str(c.get_postfix()));
    EXPECT_EQ("1.500000 ", str(value_t(1.5).to_string()));

    // The locale and LOCPATH belong to the whole process, so they are put back for the tests that
    // follow. The checks above are EXPECTs, which do not return on failure, so a failed one still
    // gets here.
    std::setlocale(LC_ALL, "C");
    if (old_path)
        ::setenv("LOCPATH", saved_path.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    ulvex_test::remove_tree(dir);
}

}  // namespace
