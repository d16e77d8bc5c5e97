// Values of the condition language, the operator table and the stack.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/variable_list.h"
#include "rules/expression.h"
#include "rules/operator_t.h"
#include "rules/stack.h"
#include "rules/value_t.h"
#include "text/ustring.h"

namespace {

// Passes the pointer from mbcs_str() straight to std::string, which must not get a null pointer,
// so call it only on a text whose mbcs_str() is not null.
std::string str(const ustring &s) { return s.mbcs_str(); }

// A variable resolved through a one-entry list.
value_t resolved(const char *value) {
    // The list is filled before the scope opens, and as it is declared first it is destroyed last,
    // so the scope never points at a dead list. Each call makes its own list and scope, so no
    // variable of one call reaches the next.
    variable_list vl(nullptr);
    vl.put(ustring("v"), ustring(value));
    expression::variable_scope scope(&vl);
    value_t v;
    v.set_variable(ustring("v"));
    // resolve() changes v itself, which is why its result can be dropped here and v returned: the
    // copy carries the resolved kind and no longer needs the list.
    v.resolve();
    return v;
}

// The tests get a list value by this route alone: a variable whose text begins with the prefix
// resolves to a list, and what follows the prefix becomes the items.
value_t list_of(const char *items) {
    return resolved((std::string(value_t::installed_prefix) + items).c_str());
}

// The constructor's argument type picks the kind: a ustring gives a string, a double a number and
// an int a boolean. N(5) therefore turns the 5 into a double first; value_t(5) would be a boolean.
value_t S(const char *s) { return value_t(ustring(s)); }
value_t N(double d) { return value_t(d); }
value_t B(int b) { return value_t(b); }

// Pins how a variable's text chooses its kind. Digits with at most one dot give a number, and so
// do the empty text and a lone dot, both as 0. A second dot or a minus sign gives a string. The
// words true and false count only in lower case, and a list needs the whole prefix with its
// closing '#'.
TEST(ValueResolve, KindsOfValues) {
    struct row {
        const char *value;
        int kind;
        const char *text_form;
    };
    // The 20-digit row does not come back digit for digit: the number is held as a double, and the
    // nearest one to 12345678901234567890 is 12345678901234567168.
    const row rows[] = {
        {"", value_t::k_number, "0.000000 "},
        {".", value_t::k_number, "0.000000 "},
        {"1.0", value_t::k_number, "1.000000 "},
        {"1.5", value_t::k_number, "1.500000 "},
        {"12345678901234567890", value_t::k_number, "12345678901234567168.000000 "},
        {"1.2.3", value_t::k_string, "\"1.2.3\" "},
        {"true", value_t::k_boolean, "true "},
        {"false", value_t::k_boolean, "false "},
        {"True", value_t::k_string, "\"True\" "},
        {"#installed_software#", value_t::k_list, "$(installed_software) "},
        {"#installed_software#a^1;b^2", value_t::k_list, "$(installed_software) "},
        {"#installed_softwarex", value_t::k_string, "\"#installed_softwarex\" "},
        {"-1", value_t::k_string, "\"-1\" "},
    };
    for (const row &r : rows) {
        value_t v = resolved(r.value);
        EXPECT_EQ(r.kind, v.get_kind()) << r.value;
        EXPECT_EQ(r.text_form, str(v.to_string())) << r.value;
    }
    // get_text() gives the items without the prefix, while to_string() above prints the same name
    // for a list whatever it holds. An empty list gives an empty text.
    EXPECT_EQ("a^1;b^2", str(list_of("a^1;b^2").get_text()));
    EXPECT_EQ("", str(list_of("").get_text()));
}

// A lookup that finds nothing is no error: the value stays a variable and still prints its name.
// The inner block closes the first scope before a scope without a list opens, so the two cases do
// not mix.
TEST(ValueResolve, UndefinedAndNoListStayVariables) {
    variable_list vl(nullptr);
    {
        expression::variable_scope scope(&vl);
        value_t v;
        v.set_variable(ustring("missing"));
        EXPECT_TRUE(v.resolve().is_variable());
        EXPECT_EQ("$(missing) ", str(v.to_string()));
    }
    expression::variable_scope none(nullptr);
    value_t v;
    v.set_variable(ustring("a"));
    EXPECT_TRUE(v.resolve().is_variable());
}

// Numbers print with six decimals and each form ends in one blank. 0.0000001 is below the last
// decimal and so prints as zero, and a default value_t prints as error.
TEST(ValueForms, TextForms) {
    EXPECT_EQ("3.000000 ", str(N(3).to_string()));
    EXPECT_EQ("0.000000 ", str(N(0.0000001).to_string()));
    EXPECT_EQ("\"x\" ", str(S("x").to_string()));
    EXPECT_EQ("true ", str(B(1).to_string()));
    EXPECT_EQ("error ", str(value_t().to_string()));
    // 1e308 has 309 digits before the dot, and ".000000 " adds 8 characters. The digits are those
    // of the double itself, so after the first zeros come 10979 and more, not zeros to the end.
    const std::string big = str(N(1e308).to_string());
    EXPECT_EQ(309u + 8u, big.size());
    EXPECT_EQ("1000000000000000010979", big.substr(0, 22));
    EXPECT_EQ(".000000 ", big.substr(309));
}

// Assignment must not leave the old content readable. b held 2, and after taking a string its
// number reads 0.0; after taking a number its text reads empty. Two error values do not even count
// as the same type.
TEST(ValueCopies, OnlyTheKindsFieldTravels) {
    value_t a = S("abc");
    value_t b = N(2);
    b = a;
    EXPECT_TRUE(b.is_string());
    EXPECT_EQ(0.0, b.get_number());
    b = N(4);
    EXPECT_TRUE(b.get_text().empty());
    EXPECT_TRUE(value_t().is_error());
    value_t c(B(1));
    EXPECT_TRUE(c.same_type(B(0)));
    EXPECT_FALSE(value_t().same_type(value_t()));
    // With 1 as the last argument a list on the left accepts a string on the right, but not the
    // other way round, and two strings do not match. With 0 two strings do match.
    EXPECT_TRUE(list_of("a^1").equivalent_type(S("a"), 1));
    EXPECT_FALSE(S("a").equivalent_type(list_of("a^1"), 1));
    EXPECT_FALSE(S("a").equivalent_type(S("b"), 1));
    EXPECT_TRUE(S("a").equivalent_type(S("b"), 0));
    // clone() hands over a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<codable> d(a.clone());
    EXPECT_EQ("abc", str(static_cast<value_t *>(d.get())->get_text()));
    EXPECT_EQ(nullptr, a.codable_name());
}

// 1 true, 0 false, -1 the error value.
int outcome(const value_t &v) {
    // The error test comes first because an error value is not a boolean. Any other kind fails the
    // EXPECT but still returns, so the remaining rows of a table are checked too.
    if (v.is_error()) return -1;
    EXPECT_TRUE(v.is_boolean());
    return v.get_boolean();
}

// Pins which pairs of kinds each operator takes. A number and a string compare as numbers, with
// 'abc' counting as 0. Booleans go only with booleans, and only for equality and logic, not for
// order. A list must stand on the left with a string on the right. Other pairs give the error
// value.
TEST(ValueOperators, PairsOfKinds) {
    const value_t list = list_of("a^1.0;b^2.0");
    struct row {
        const char *what;
        value_t got;
        int expected;
    };
    // The results are computed while the table is built. The operators && and || are value_t's own
    // here, so both sides are evaluated with no short cut, and 'x' OR true is an error. For lists,
    // 'c^1.0' names no item, which makes < and <= true but > and >= false. 'b^2' finds b, whose
    // 2.0 ranks above 2, so <= is false.
    const row rows[] = {
        {"5 == '5'", N(5) == S("5"), 1},
        {"'5' == 5", S("5") == N(5), 1},
        {"'abc' == 0", S("abc") == N(0), 1},
        {"'b' > 'a'", S("b") > S("a"), 1},
        {"'B' > 'a'", S("B") > S("a"), 0},
        {"true == 1", B(1) == N(1), -1},
        {"true AND 1", B(1) && N(1), -1},
        {"true == true", B(1) == B(1), 1},
        {"true != false", B(1) != B(0), 1},
        {"true > false", B(1) > B(0), -1},
        {"2 >= 2", N(2) >= N(2), 1},
        {"2 <= 1", N(2) <= N(1), 0},
        {"'10' > 9", S("10") > N(9), 1},
        {"9 < '10'", N(9) < S("10"), 1},
        {"'x' != 'x'", S("x") != S("x"), 0},
        {"'x' != 1", S("x") != N(1), 1},
        {"true != 1", B(1) != N(1), -1},
        {"list == 'a^1.0'", list == S("a^1.0"), 1},
        {"list == 'a^1.00'", list == S("a^1.00"), 0},
        {"list != 'a^1.00'", list != S("a^1.00"), 1},
        {"list > 'a^0.9'", list > S("a^0.9"), 1},
        {"list >= 'a^1.0'", list >= S("a^1.0"), 1},
        {"list > 'a^1.0'", list > S("a^1.0"), 0},
        {"list < 'a^1.1'", list < S("a^1.1"), 1},
        {"list <= 'b^2'", list <= S("b^2"), 0},
        {"list < 'c^1.0'", list < S("c^1.0"), 1},
        {"list <= 'c^1.0'", list <= S("c^1.0"), 1},
        {"list > 'c^1.0'", list > S("c^1.0"), 0},
        {"list >= 'c^1.0'", list >= S("c^1.0"), 0},
        {"'a^1.0' == list", S("a^1.0") == list, -1},
        {"list == 5", list == N(5), -1},
        {"list LIKE 'a*^1.*'", list.like(S("a*^1.*")), 1},
        {"list LIKE 'b^1*'", list.like(S("b^1*")), 0},
        {"list CONTAINS 'b^2.0'", list.contains(S("b^2.0")), 1},
        {"list CONTAINS 'b^2'", list.contains(S("b^2")), 0},
        {"'a;b; c' CONTAINS 'c'", S("a;b; c").contains(S("c")), 1},
        {"'a;b' CONTAINS ' b'", S("a;b").contains(S(" b")), 0},
        {"'a;;b' CONTAINS ''", S("a;;b").contains(S("")), 0},
        {"'abc' LIKE 'a*'", S("abc").like(S("a*")), 1},
        {"'abc' LIKE 'A*'", S("abc").like(S("A*")), 0},
        {"5 LIKE '5'", N(5).like(S("5")), -1},
        {"'5' CONTAINS 5", S("5").contains(N(5)), -1},
        {"NOT 'x'", !S("x"), -1},
        {"NOT false", !B(0), 1},
        {"true OR false", B(1) || B(0), 1},
        {"'x' OR true", S("x") || B(1), -1},
        {"error == error", value_t() == value_t(), -1},
    };
    for (const row &r : rows) EXPECT_EQ(r.expected, outcome(r.got)) << r.what;
}

// A list item with blanks around it still counts; items split with '.'
// when they carry no '^'.
TEST(ValueOperators, ListItemsAreStrippedAndSplit) {
    // Four pieces come out of this text: a^1.0 once stripped, an empty one, pkg.2.5, and a blank.
    // The third splits into pkg and 2.5, so it is above pkg^2.4 and equal to pkg^2.5.
    const value_t list = list_of(" a^1.0 ;;pkg.2.5; ");
    EXPECT_EQ(1, outcome(list == S("a^1.0")));
    EXPECT_EQ(1, outcome(list > S("pkg^2.4")));
    EXPECT_EQ(1, outcome(list == S("pkg^2.5")));
    // The two versions differ by one in the last of 20 digits, which a double cannot tell apart,
    // so list comparison has to work on the digits.
    const value_t big = list_of("p^1.18446744073709551617");
    EXPECT_EQ(1, outcome(big > S("p^1.18446744073709551616")));
}

TEST(OperatorTable, EntriesAndLookup) {
    // Drops any table an earlier test built, so that the lookup on the next line has to build it.
    operator_t::terminate_statics();
    operator_t *n = operator_t::lookup_operator(ustring("NOT"), operator_t::unary);
    ASSERT_NE(nullptr, operator_t::_table);
    EXPECT_EQ(operator_t::_table[0], n);
    // A failed lookup returns the entry operator_t::null, not a null pointer. Name, case and arity
    // must all match: "(" exists only as unary and ")" only as binary.
    EXPECT_EQ(operator_t::null, operator_t::lookup_operator(ustring("("), operator_t::binary));
    EXPECT_EQ(operator_t::null, operator_t::lookup_operator(ustring(")"), operator_t::unary));
    EXPECT_EQ(operator_t::null, operator_t::lookup_operator(ustring("not"), operator_t::unary));
    EXPECT_EQ(operator_t::null, operator_t::lookup_operator(ustring("NOT"), operator_t::binary));
    EXPECT_EQ(operator_t::open_parenthesis, operator_t::lookup_operator(ustring("("), operator_t::unary));
    EXPECT_EQ(operator_t::close_parenthesis, operator_t::lookup_operator(ustring(")"), operator_t::binary));
    EXPECT_EQ(operator_t::_table[13], operator_t::null);

    struct row {
        const char *name;
        int in, out;
        const char *form;
    };
    // The row order is the table order, so the indexes used further down follow from it: 0 is NOT,
    // 5 is == and 10 is OR. In the printed form a leading brace marks the unary entries, which is
    // why "(" has one and ")" has none.
    const row rows[] = {{"NOT", 20, 19, "{NOT "}, {">", 13, 14, "> "},   {">=", 13, 14, ">= "},
                        {"<", 13, 14, "< "},      {"<=", 13, 14, "<= "}, {"==", 11, 12, "== "},
                        {"!=", 11, 12, "!= "},    {"LIKE", 11, 12, "LIKE "}, {"CONTAINS", 11, 12, "CONTAINS "},
                        {"AND", 9, 10, "AND "},   {"OR", 7, 8, "OR "},   {"(", 1000, 0, "{( "},
                        {")", 0, 999, ") "}};
    // Stops at 13 because slot 13 holds the null entry, which has no row here.
    for (int i = 0; i < 13; ++i) {
        const operator_t &op = *operator_t::_table[i];
        EXPECT_EQ(rows[i].name, str(op.get_name()));
        EXPECT_EQ(rows[i].in, op.in_p()) << rows[i].name;
        EXPECT_EQ(rows[i].out, op.out_p()) << rows[i].name;
        EXPECT_EQ(rows[i].form, str(op.to_string()));
    }
    // The table's functions, and the default function of the parentheses.
    EXPECT_EQ(1, outcome(operator_t::_table[5]->evaluate(N(1), S("1"))));
    EXPECT_EQ(0, outcome(operator_t::_table[0]->evaluate(B(1))));
    EXPECT_EQ(-1, outcome(operator_t::open_parenthesis->evaluate(B(1))));
    EXPECT_EQ(-1, outcome(operator_t::_table[10]->evaluate(B(1))));  // OR has no unary function

    // Building again keeps the entries; after terminate a lookup rebuilds.
    operator_t::initialize_statics();
    // The same pointer must come back, so a second initialize_statics() may not replace entries
    // that callers already hold. That ends with terminate_statics(), after which the test no
    // longer uses n.
    EXPECT_EQ(n, operator_t::lookup_operator(ustring("NOT"), operator_t::unary));
    operator_t::terminate_statics();
    EXPECT_EQ(nullptr, operator_t::_table);
    EXPECT_EQ(nullptr, operator_t::null);
    operator_t *again = operator_t::lookup_operator(ustring("OR"), operator_t::binary);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ("OR", str(again->get_name()));
}

TEST(OperatorTable, EqualityAndCopies) {
    // With 0 as the fourth argument out_p() is one less than in_p(), so 5 gives 4. The two null
    // pointers leave the operator without functions, and evaluate() then yields the error value.
    operator_t a("X", operator_t::binary, 5, 0, nullptr, nullptr);
    EXPECT_EQ(5, a.in_p());
    EXPECT_EQ(4, a.out_p());
    operator_t b(a);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    operator_t c("X", operator_t::unary, 5, 1, nullptr, nullptr);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(value_t().is_error());
    EXPECT_TRUE(a.evaluate(B(1), B(1)).is_error());
    operator_t d;
    EXPECT_TRUE(d.is_binary());
    EXPECT_EQ(0, d.in_p());
    EXPECT_TRUE(d.get_name().empty());
}

// push() takes over the object, so nothing here deletes one. peek() only lends the top: the
// pointer must not be used after the pop() that removes it. The cast to value_t holds because
// nothing else is pushed.
TEST(Stack, OwnsWhatItHolds) {
    stack s;
    EXPECT_TRUE(s.is_empty());
    s.pop();  // nothing happens
    s.push(new value_t(ustring("a")));
    s.push(new value_t(2.0));
    EXPECT_EQ(2, s.size());
    EXPECT_TRUE(static_cast<value_t *>(s.peek())->is_number());
    s.pop();
    EXPECT_EQ("a", str(static_cast<value_t *>(s.peek())->get_text()));
    s.push(new value_t(1));  // left for the destructor
}

}  // namespace
