// Lookup along a chain of lists and $(name) substitution.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/variable_list.h"
#include "text/ustring.h"

namespace {

typedef std::vector<std::pair<const char *, const char *>> pairs;

std::unique_ptr<variable_list> make_list(const pairs &p, variable_list *defaults = nullptr) {
    std::unique_ptr<variable_list> l(new variable_list(defaults));
    for (const auto &e : p) l->put(ustring(e.first), ustring(e.second));
    return l;
}

std::string text_of(const ustring &s) { return std::string(s.mbcs_str()); }

// get_value as text, or "<null>".
std::string value_of(const variable_list &l, const char *name) {
    std::unique_ptr<ustring> v(l.get_value(ustring(name)));
    return v ? text_of(*v) : std::string("<null>");
}

TEST(VariableListSubstitution, Cases) {
    const struct {
        const char *name;
        pairs vars;
        const char *in;
        const char *out;
        int result;
    } cases[] = {
        {"plain reference", {{"a", "1"}}, "x$(a)y", "x1y", 1},
        {"undefined stays", {{"a", "1"}}, "x$(nope)y", "x$(nope)y", 0},
        {"one defined, one not", {{"a", "1"}}, "$(a)$(nope)$(a)", "1$(nope)1", 0},
        {"no closing parenthesis", {{"a", "1"}}, "$(a", "$(a", 1},
        {"empty name", {{"", "E"}}, "<$()>", "<E>", 1},
        {"nested name resolved first", {{"b", "x"}, {"ax", "done"}}, "$(a$(b))", "done", 1},
        {"value with references", {{"a", "$(b)/x"}, {"b", "/opt"}}, "$(a)", "/opt/x", 1},
        {"value starting a reference", {{"a", "$(b"}, {"b", "B"}}, "$(a))", "B", 1},
        {"no reference", {{"a", "1"}}, "plain text", "plain text", 1},
        {"self reference is undefined", {{"a", "pre$(a)"}}, "$(a)", "$(a)", 0},
        {"two-name cycle is undefined", {{"a", "$(b)"}, {"b", "$(a)"}}, "[$(a)]", "[$(a)]", 0},
        {"three-name cycle is undefined", {{"a", "$(b)"}, {"b", "$(c)"}, {"c", "x$(a)"}}, "$(a)", "$(a)", 0},
        {"cycle beside a good name", {{"a", "$(b)"}, {"b", "$(a)"}, {"c", "C"}}, "$(c)$(a)$(c)",
         "C$(a)C", 0},
        {"reference into a cycle", {{"d", "<$(a)>"}, {"a", "$(b)"}, {"b", "$(a)"}}, "$(d)",
         "<$(a)>", 1},
        {"names are case-sensitive", {{"A", "1"}}, "$(a)", "$(a)", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<variable_list> l = make_list(c.vars);
        ustring t(c.in);
        EXPECT_EQ(c.result, l->substitute_variables(t));
        EXPECT_EQ(c.out, text_of(t));
    }
}

TEST(VariableListLookup, ValuesAlongTheChain) {
    variable_list *tail = make_list({{"shared", "tail"}, {"only_tail", "$(shared)-$(only_head)"}}).release();
    std::unique_ptr<variable_list> head = make_list({{"shared", "head"}, {"only_head", "H"}}, tail);

    EXPECT_EQ("head", value_of(*head, "shared"));  // the earlier list shadows
    EXPECT_EQ("tail", value_of(*tail, "shared"));
    // A value found behind is substituted through the list asked.
    EXPECT_EQ("head-H", value_of(*head, "only_tail"));
    EXPECT_EQ("<null>", value_of(*head, "missing"));
    EXPECT_EQ("<null>", value_of(*tail, "only_head"));
}

TEST(VariableListLookup, SelfAndCyclicValuesAreNull) {
    std::unique_ptr<variable_list> l =
        make_list({{"self", "pre$(self)"}, {"a", "$(b)"}, {"b", "$(a)"}, {"ok", "fine"}});
    EXPECT_EQ("<null>", value_of(*l, "self"));
    EXPECT_EQ("<null>", value_of(*l, "a"));
    EXPECT_EQ("<null>", value_of(*l, "b"));
    EXPECT_EQ("fine", value_of(*l, "ok"));  // the guard leaves nothing behind
}

TEST(VariableListLookup, FirstPutWins) {
    variable_list l(nullptr);
    EXPECT_EQ(1, l.put(ustring("a"), ustring("1")));
    EXPECT_EQ(0, l.put(ustring("a"), ustring("2")));
    EXPECT_EQ("1", value_of(l, "a"));
}

TEST(VariableListLookup, LongChainsOfReferencesResolve) {
    // v0 = end, v1 = $(v0), ..., v50 = $(v49): deep but finite.
    std::unique_ptr<variable_list> l(new variable_list(nullptr));
    l->put(ustring("v0"), ustring("end"));
    for (int i = 1; i <= 50; ++i) {
        std::string name = "v" + std::to_string(i), value = "$(v" + std::to_string(i - 1) + ")";
        l->put(ustring(name.c_str()), ustring(value.c_str()));
    }
    EXPECT_EQ("end", value_of(*l, "v50"));
}

TEST(VariableListCopy, CopyClonesTheChain) {
    variable_list *tail = make_list({{"t", "T"}}).release();
    std::unique_ptr<variable_list> head = make_list({{"h", "$(t)"}}, tail);
    std::unique_ptr<codable> copy(head->clone());
    head.reset();  // the copy owns its own chain
    variable_list *c = dynamic_cast<variable_list *>(copy.get());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("T", value_of(*c, "h"));
    EXPECT_STREQ("com.corvex.zq.cmObjects.VariableList", c->codable_name());
}

}  // namespace
