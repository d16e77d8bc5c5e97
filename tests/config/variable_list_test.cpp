// Lookup along a chain of lists, $(name) substitution, reverse substitution,
// chain editing, copies and the wire form of variable lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/pair.h"
#include "codable/vector.h"
#include "codable/vector_iterator.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "config/variable_list.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"
#include "support/test_support.h"

namespace {

typedef std::vector<std::pair<const char *, const char *>> pairs;
using ulvex_test::bytes;

// Returns a bare pointer for lists that are passed on as another list's defaults, since the
// receiving list then owns and deletes them.
variable_list *new_list(const pairs &p, variable_list *defaults = nullptr) {
    variable_list *l = new variable_list(defaults);
    for (const auto &e : p) l->put(ustring(e.first), ustring(e.second));
    return l;
}

// For the head of a chain: destroying it also destroys the lists behind it, so a tail must not get
// an owner of its own.
std::unique_ptr<variable_list> make_list(const pairs &p, variable_list *defaults = nullptr) {
    return std::unique_ptr<variable_list>(new_list(p, defaults));
}

std::string text_of(const ustring &s) { return std::string(s.mbcs_str()); }

// get_value as text, or "<null>".
std::string value_of(const variable_list &l, const char *name) {
    // get_value allocates its result; null means undefined, cyclic or too long once resolved.
    std::unique_ptr<ustring> v(l.get_value(ustring(name)));
    return v ? text_of(*v) : std::string("<null>");
}

std::string defined_of(const variable_list &l, const char *name) {
    std::unique_ptr<ustring> v(l.check_defined(ustring(name)));
    return v ? text_of(*v) : std::string("<null>");
}

// The list's own entries as "name=value" lines, sorted.
std::vector<std::string> entries_of(variable_list &l) {
    std::vector<std::string> out;
    struct collect : ulvex_test::blank_exporter {
        // A local struct cannot use the function's own variables, so the result vector is reached
        // through this pointer, which must be set before export_ runs.
        std::vector<std::string> *out;
        void put_variable(const ustring &n, const ustring &v) override {
            out->push_back(text_of(n) + "=" + text_of(v));
        }
    } c;
    c.out = &out;
    l.export_(c);
    // Values are collected unresolved, and sorting keeps the expected lists independent of the
    // table's order.
    std::sort(out.begin(), out.end());
    return out;
}

// Substitution falls back on the list it is called on only while no
// process-wide chain source is installed; other tests of this program may
// have installed one.
class fallback_chain : public ::testing::Test {
protected:
    void SetUp() override { variable_list::set_active_chain_source(nullptr); }
};
class VariableListChain : public fallback_chain {};
class VariableListDefinition : public fallback_chain {};
class VariableListFactory : public fallback_chain {};
class VariableListLookup : public fallback_chain {};
class VariableListReverse : public fallback_chain {};
class VariableListSubstitution : public fallback_chain {};
class VariableListWire : public fallback_chain {};

// --- substitution ------------------------------------------------------------

TEST_F(VariableListSubstitution, Cases) {
    // A reference runs from $( to its ), and inner ones are resolved first: with b=x, $(a$(b))
    // becomes $(ax) and then done. Replaced text is read again together with what follows it, so
    // with a=$(b the input $(a)) becomes $(b) and then B. A name met again while its own value is
    // being resolved counts as undefined, and its reference stays as written.
    const struct {
        const char *name;
        pairs vars;
        const char *in;
        const char *out;
        // 1 when no closed reference is left unresolved, which includes text without any; an
        // unclosed $( does not count as a reference. 0 when at least one stayed, even if others
        // were replaced.
        int result;
    } cases[] = {
        {"plain reference", {{"a", "1"}}, "x$(a)y", "x1y", 1},
        {"undefined stays", {{"a", "1"}}, "x$(nope)y", "x$(nope)y", 0},
        {"one defined, one not", {{"a", "1"}}, "$(a)$(nope)$(a)", "1$(nope)1", 0},
        {"adjacent references", {{"a", "1"}, {"b", "2"}}, "$(a)$(b)$(a)", "121", 1},
        {"no closing parenthesis", {{"a", "1"}}, "$(a", "$(a", 1},
        {"closing parenthesis before", {{"a", "1"}}, ")$(a", ")$(a", 1},
        {"empty name", {{"", "E"}}, "<$()>", "<E>", 1},
        {"nested name resolved first", {{"b", "x"}, {"ax", "done"}}, "$(a$(b))", "done", 1},
        {"nested, inner undefined", {{"ax", "done"}}, "$(a$(b))", "$(a$(b))", 0},
        {"doubly nested", {{"c", "y"}, {"by", "x"}, {"ax", "ok"}}, "[$(a$(b$(c)))]", "[ok]", 1},
        {"value with references", {{"a", "$(b)/x"}, {"b", "/opt"}}, "$(a)", "/opt/x", 1},
        {"value with undefined reference", {{"a", "$(nope)/x"}}, "$(a)", "$(nope)/x", 0},
        {"value starting a reference", {{"a", "$(b"}, {"b", "B"}}, "$(a))", "B", 1},
        {"no reference", {{"a", "1"}}, "plain text", "plain text", 1},
        {"literal dollar", {{"a", "1"}}, "$ $a ($(a))", "$ $a (1)", 1},
        {"self reference is undefined", {{"a", "pre$(a)"}}, "$(a)", "$(a)", 0},
        {"two-name cycle is undefined", {{"a", "$(b)"}, {"b", "$(a)"}}, "[$(a)]", "[$(a)]", 0},
        {"three-name cycle is undefined", {{"a", "$(b)"}, {"b", "$(c)"}, {"c", "x$(a)"}}, "$(a)", "$(a)", 0},
        {"cycle beside a good name", {{"a", "$(b)"}, {"b", "$(a)"}, {"c", "C"}}, "$(c)$(a)$(c)",
         "C$(a)C", 0},
        {"names are case-sensitive", {{"A", "1"}}, "$(a)", "$(a)", 0},
        {"MIN defined is a plain name", {{"MIN", "m"}}, "x$(MIN)", "xm", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<variable_list> l = make_list(c.vars);
        ustring t(c.in);
        EXPECT_EQ(c.result, l->substitute_variables(t));
        EXPECT_EQ(c.out, text_of(t));
        // The copying form gives the empty text when a reference stayed.
        ustring copy = l->substitute_variables(static_cast<const ustring &>(ustring(c.in)));
        // Partial results are dropped here: $(a)$(nope)$(a) becomes 1$(nope)1 in place, but the
        // copying form returns empty text.
        EXPECT_EQ(c.result ? std::string(c.out) : std::string(), text_of(copy));
    }
}

TEST_F(VariableListSubstitution, ExponentialValuesStop) {
    // v0 = x, v(i) = $(v(i-1))$(v(i-1)): 2^40 units if resolved in full.
    std::unique_ptr<variable_list> l(new variable_list(nullptr));
    l->put(ustring("v0"), ustring("x"));
    for (int i = 1; i <= 40; ++i) {
        std::string prev = "$(v" + std::to_string(i - 1) + ")";
        l->put(ustring(("v" + std::to_string(i)).c_str()), ustring((prev + prev).c_str()));
    }
    ustring t("$(v40)");
    l->substitute_variables(t);  // must come back
    // The result of the call above is not checked, just that it returns. v2 then resolves to 2^2 =
    // 4 units, so the stopped attempt left no limit behind for later lookups.
    EXPECT_EQ("xxxx", value_of(*l, "v2"));
}

// d0 holds `unit` units, d(i) = $(d(i-1))$(d(i-1)).
std::unique_ptr<variable_list> doubling_list(int levels, size_t unit) {
    std::unique_ptr<variable_list> l(new variable_list(nullptr));
    l->put(ustring("d0"), ustring(std::string(unit, 'x').c_str()));
    // Each level doubles the length to unit * 2^i: with a unit of 300000, d1 has 600000, d2
    // 1200000 and d3 2400000 units.
    for (int i = 1; i <= levels; ++i) {
        std::string prev = "$(d" + std::to_string(i - 1) + ")";
        l->put(ustring(("d" + std::to_string(i)).c_str()), ustring((prev + prev).c_str()));
    }
    return l;
}

TEST_F(VariableListSubstitution, ResultsPastTheCapFailAndLeaveTheText) {
    // d3 would be 2.4 million units, past the cap of about two million.
    std::unique_ptr<variable_list> l = doubling_list(3, 300000);
    // The cap counts the whole result, not a single value: d2 alone fits, but $(d2)$(d2) makes
    // 2400000 units, and so does $(d1)$(d2)$(d1) with 600000 + 1200000 + 600000.
    const char *texts[] = {"$(d3)", "a $(d3) b", "$(d3)$(d0)", "$(d2)$(d2)", "$(d1)$(d2)$(d1)"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        ustring t(text);
        EXPECT_EQ(0, l->substitute_variables(t));
        // Past the cap the text is left exactly as it was, whereas an undefined name still lets
        // the other references be replaced.
        EXPECT_EQ(text, text_of(t));
    }
    EXPECT_EQ("<null>", value_of(*l, "d3"));
    // Below the cap everything resolves.
    ustring t("$(d2)$(d0)");
    EXPECT_EQ(1, l->substitute_variables(t));
    EXPECT_EQ(1500000u, t.size());
    // The next substitution starts afresh.
    ustring u("<$(d1)>");
    EXPECT_EQ(1, l->substitute_variables(u));
    EXPECT_EQ("<" + std::string(600000, 'x') + ">", text_of(u));
}

TEST_F(VariableListSubstitution, UnclosedReferencesAreScannedInLinearTime) {
    // 8 MB of "$(" take hours when every one searches the rest of the text
    // for its ')'; a linear scan takes milliseconds. The child is given
    // far more than the linear scan needs.
    int rc = ulvex_test::run_in_child([] {
        ::alarm(60);
        std::unique_ptr<variable_list> l = make_list({{"a", "1"}});
        std::string text;
        // Two runs of 2097152 openers surround the one reference that can be closed, so the scan
        // meets unclosed openers both before and after its closing parenthesis.
        for (int i = 0; i < 2 * 1024 * 1024; ++i) text += "$(";
        text += "$(a)";
        for (int i = 0; i < 2 * 1024 * 1024; ++i) text += "$(";
        ustring t(text.c_str());
        // Unclosed openers do not make the result 0. Exit code 2 means the return value was wrong,
        // 3 the length: $(a) has 4 units and its value 1, so the text shrinks by 3.
        if (l->substitute_variables(t) != 1) return 2;
        if (t.size() != text.size() - 3) return 3;
        return 0;
    });
    EXPECT_EQ(0, rc) << "128 + 14: the scan did not end within its minute";
}

TEST_F(VariableListSubstitution, ActiveChainSourceDecides) {
    std::unique_ptr<variable_list> chain = make_list({{"a", "from chain"}});
    std::unique_ptr<variable_list> other = make_list({{"a", "own"}, {"b", "[$(a)]"}});
    // Static, so that the lambda below can read it without a capture, and assigned separately
    // because a static initialiser runs once per process, while the test may be repeated.
    static variable_list *head = nullptr;
    head = chain.get();

    variable_list::set_active_chain_source([]() { return head; });
    ustring t("$(a)");
    // other has its own a, but an installed source wins: the reference is resolved through the
    // chain and not through the list the call was made on.
    EXPECT_EQ(1, other->substitute_variables(t));
    EXPECT_EQ("from chain", text_of(t));
    // A value found in a list is substituted through the active chain too.
    EXPECT_EQ("[from chain]", value_of(*other, "b"));

    // No chain built: references stay, own values are still found.
    head = nullptr;
    ustring u("$(a)");
    // A source that returns null means no chain at all, and there is no fallback on other, so the
    // reference stays and the result is 0.
    EXPECT_EQ(0, other->substitute_variables(u));
    EXPECT_EQ("$(a)", text_of(u));
    EXPECT_EQ("[$(a)]", value_of(*other, "b"));

    variable_list::set_active_chain_source(nullptr);
    EXPECT_EQ("[own]", value_of(*other, "b"));
}

// --- lookup ------------------------------------------------------------------

TEST_F(VariableListLookup, ValuesAlongTheChain) {
    variable_list *tail = new_list({{"shared", "tail"}, {"only_tail", "$(shared)-$(only_head)"}});
    std::unique_ptr<variable_list> head = make_list({{"shared", "head"}, {"only_head", "H"}}, tail);

    EXPECT_EQ("head", value_of(*head, "shared"));  // the earlier list shadows
    EXPECT_EQ("tail", value_of(*tail, "shared"));
    // The value is found in the tail, but its references are resolved from the head, where the
    // lookup started: $(shared) gives head, not tail.
    EXPECT_EQ("head-H", value_of(*head, "only_tail"));
    EXPECT_EQ("<null>", value_of(*head, "missing"));
    EXPECT_EQ("<null>", value_of(*tail, "only_head"));
    EXPECT_EQ("head-H", defined_of(*head, "only_tail"));

    EXPECT_TRUE(head->contains(ustring("only_tail")));
    EXPECT_TRUE(head->contains(ustring("only_head")));
    EXPECT_FALSE(tail->contains(ustring("only_head")));
    EXPECT_FALSE(head->contains(ustring("missing")));
}

TEST_F(VariableListLookup, SelfAndCyclicValuesAreNull) {
    // c and d add a letter in each round, so their text never repeats; the loop has to be
    // recognised by the names being resolved.
    std::unique_ptr<variable_list> l = make_list(
        {{"self", "pre$(self)"}, {"a", "$(b)"}, {"b", "$(a)"}, {"c", "x$(d)"}, {"d", "$(c)y"}, {"ok", "fine"}});
    for (const char *name : {"self", "a", "b", "c", "d"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("<null>", value_of(*l, name));
        EXPECT_EQ("<null>", defined_of(*l, name));
    }
    EXPECT_EQ("fine", value_of(*l, "ok"));  // the guard leaves nothing behind
}

TEST_F(VariableListLookup, CycleThroughTwoLists) {
    // Neither list loops by itself: the cycle closes when the tail's $(a) is resolved from the
    // head.
    variable_list *tail = new_list({{"b", "$(a)"}});
    std::unique_ptr<variable_list> head = make_list({{"a", "<$(b)>"}}, tail);
    EXPECT_EQ("<null>", value_of(*head, "a"));
    EXPECT_EQ("<null>", value_of(*head, "b"));
}

TEST_F(VariableListLookup, FirstPutWins) {
    variable_list l(nullptr);
    EXPECT_EQ(1, l.put(ustring("a"), ustring("1")));
    // put returns 1 when it stored the entry and 0 when the name was there already, whose value it
    // leaves alone.
    EXPECT_EQ(0, l.put(ustring("a"), ustring("2")));
    EXPECT_EQ("1", value_of(l, "a"));
}

TEST_F(VariableListLookup, LongChainsOfReferencesResolve) {
    std::unique_ptr<variable_list> l(new variable_list(nullptr));
    l->put(ustring("v0"), ustring("end"));
    for (int i = 1; i <= 50; ++i) {
        std::string name = "v" + std::to_string(i), value = "$(v" + std::to_string(i - 1) + ")";
        l->put(ustring(name.c_str()), ustring(value.c_str()));
    }
    EXPECT_EQ("end", value_of(*l, "v50"));
}

TEST_F(VariableListLookup, UndefinedVariables) {
    std::unique_ptr<variable_list> l = make_list({{"b", "x"}, {"ax", "1"}});
    // One name is returned: the rightmost reference that does not resolve, or empty text if there
    // is none. In $(a$(b)) the b=x makes the name ax, which is defined; in $(a$(q)) the inner q is
    // reported, as the outer name cannot be formed.
    const struct {
        const char *in;
        const char *undefined;
    } cases[] = {
        {"$(a)$(c)", "c"},       // counted from the right
        {"$(nope)$(b)", "nope"},
        {"$(a$(b))", ""},         // the inner part makes the outer name
        {"$(a$(q))", "q"},
        {"no references", ""},
        {"$(b)$(ax)", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.undefined, text_of(l->lookup_undefined_variables(ustring(c.in))));
    }
    std::unique_ptr<variable_list> none(new variable_list(nullptr));
    EXPECT_EQ("b", text_of(none->lookup_undefined_variables(ustring("$(a)$(b)"))));
}

// --- reverse substitution ----------------------------------------------------

TEST_F(VariableListReverse, LongestValuesFirst) {
    variable_list *tail = new_list({{"p", "/shadowed"}, {"r", "/srv"}});
    std::unique_ptr<variable_list> l = make_list({{"p", "/opt/app"}, {"q", "$(p)/bin"}}, tail);
    // Values are compared resolved and the longest match wins: q=$(p)/bin stands for /opt/app/bin,
    // so /opt/app/bin/run becomes $(q)/run and not $(p)/bin/run. Values from the tail take part
    // unless an earlier list hides their name.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/opt/app/bin/run", "$(q)/run"},
        {"/opt/app/lib", "$(p)/lib"},
        {"/opt/app:/opt/app", "$(p):$(p)"},
        {"/srv/x", "$(r)/x"},
        {"/shadowed", "/shadowed"},  // the tail's p is hidden by the head's
        {"nothing", "nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, text_of(l->substitute_values(ustring(c.in))));
    }
    l->end_substitute_values();
}

TEST_F(VariableListReverse, ExcludedNamesAndLoopingValues) {
    std::unique_ptr<variable_list> l =
        make_list({{"p", "/opt/app"}, {"q", "/opt/app/bin"}, {"empty", ""}, {"a", "a"}, {"s", "x$(s)"}});
    vector excluded(1);
    excluded.push_back(new ustring("q"));
    // Names in the vector are left out of the reverse substitution until end_substitute_values, so
    // with q excluded the shorter p matches and /bin stays as text.
    l->start_substitute_values(excluded);
    EXPECT_EQ("$(p)/bin/run", text_of(l->substitute_values(ustring("/opt/app/bin/run"))));
    // "a" inside its own reference, an empty value and a self reference are
    // never used: each would replace without end.
    EXPECT_EQ("a b x", text_of(l->substitute_values(ustring("a b x"))));
    // Ending the run also drops the exclusion: the next call uses q again, as the longer match.
    l->end_substitute_values();
    EXPECT_EQ("$(q)/run", text_of(l->substitute_values(ustring("/opt/app/bin/run"))));
}

// --- chain editing and copies -------------------------------------------------

TEST_F(VariableListChain, ChangeDefaultsSwapsTheTail) {
    variable_list *b = new_list({{"b", "B"}});
    variable_list *a = new_list({{"a", "A"}}, b);
    std::unique_ptr<variable_list> head = make_list({{"h", "H"}}, a);
    // get_defaults gives the last list of the chain, b, and not the next one, a.
    EXPECT_EQ(b, head->get_defaults());

    variable_list *n = new_list({{"n", "N"}});
    // Just the last list is replaced: a stays between head and the new tail. n now belongs to the
    // chain.
    head->change_defaults(n);  // deletes b
    EXPECT_EQ(n, head->get_defaults());
    EXPECT_EQ("A", value_of(*head, "a"));
    EXPECT_EQ("N", value_of(*head, "n"));
    EXPECT_EQ("<null>", value_of(*head, "b"));

    std::unique_ptr<variable_list> single = make_list({{"s", "S"}});
    // A list without defaults is its own tail; change_defaults then appends instead of replacing,
    // since it cannot delete the list it is called on.
    EXPECT_EQ(single.get(), single->get_defaults());
    variable_list *t = new_list({{"t", "T"}});
    single->change_defaults(t);
    EXPECT_EQ(t, single->get_defaults());
    // Deleting the old tail first would destroy the very list being attached.
    single->change_defaults(t);  // already the tail: kept
    EXPECT_EQ("T", value_of(*single, "t"));
}

TEST_F(VariableListChain, CopiesOwnAClonedChain) {
    variable_list *tail = new_list({{"t", "T"}});
    std::unique_ptr<variable_list> head = make_list({{"h", "$(t)"}}, tail);
    std::unique_ptr<codable> copy(head->clone());
    // Destroying the original with its tail proves that the clone has a tail of its own; h=$(t)
    // could not resolve otherwise.
    head.reset();
    variable_list *c = dynamic_cast<variable_list *>(copy.get());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("T", value_of(*c, "h"));
    EXPECT_STREQ("com.corvex.zq.cmObjects.VariableList", c->codable_name());

    std::unique_ptr<variable_list> plain = make_list({{"x", "1"}});
    variable_list copied(*plain);
    EXPECT_EQ(&copied, copied.get_defaults());
    EXPECT_EQ("1", value_of(copied, "x"));
}

TEST_F(VariableListChain, AssignmentReplacesTableAndChain) {
    std::unique_ptr<variable_list> target = make_list({{"old", "1"}}, new_list({{"old_tail", "2"}}));
    std::unique_ptr<variable_list> source = make_list({{"new", "3"}}, new_list({{"new_tail", "4"}}));
    // The cache now holds the old entries; if the assignment kept it, the text 3 would not turn
    // into $(new) below.
    target->substitute_values(ustring("1"));  // builds the cache
    *target = *source;
    source.reset();
    EXPECT_EQ("<null>", value_of(*target, "old"));
    EXPECT_EQ("<null>", value_of(*target, "old_tail"));
    EXPECT_EQ("3", value_of(*target, "new"));
    EXPECT_EQ("4", value_of(*target, "new_tail"));
    EXPECT_EQ("$(new)", text_of(target->substitute_values(ustring("3"))));

    // Assigning a list of its own chain.
    variable_list *tail = new_list({{"t", "T"}});
    // The source of the next assignment belongs to the chain that the assignment deletes, so its
    // contents must be copied before the old chain goes.
    std::unique_ptr<variable_list> head = make_list({{"h", "H"}}, tail);
    *head = *tail;
    EXPECT_EQ("T", value_of(*head, "t"));
    EXPECT_EQ(head.get(), head->get_defaults());
    *head = *head;
    // Self-assignment must not clear the table before reading it.
    EXPECT_EQ("T", value_of(*head, "t"));
}

// --- wire form and package definitions ---------------------------------------

TEST_F(VariableListWire, ChainWritesItsTail) {
    variable_list *b = new_list({{"b1", "one"}, {"b2", "two"}});
    std::unique_ptr<variable_list> a = make_list({{"a", "A"}}, b);
    // Encoding the head writes the entries of the chain's last list alone: a=A is missing from the
    // decoded list, which has no defaults either.
    bytes wire = ulvex_test::encoded_objects({a.get()});
    std::string s(wire.begin(), wire.end());
    EXPECT_NE(std::string::npos, s.find("com.corvex.zq.cmObjects.VariableList"));
    EXPECT_NE(std::string::npos, s.find("com.corvex.zq.cmObjects.Pair"));

    std::vector<codable *> got = ulvex_test::decoded_objects(wire, 1);
    std::unique_ptr<codable> owner(got[0]);
    variable_list *l = dynamic_cast<variable_list *>(got[0]);
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(l, l->get_defaults());
    EXPECT_EQ((std::vector<std::string>{"b1=one", "b2=two"}), entries_of(*l));
}

TEST_F(VariableListWire, ListsInOneStreamKeepTheirOwnPairs) {
    std::unique_ptr<variable_list> x = make_list({{"x", "1"}});
    std::unique_ptr<variable_list> y = make_list({{"y", "2"}});
    std::unique_ptr<variable_list> empty(new variable_list(nullptr));
    // The same list twice: the second time it is a reference.
    bytes wire = ulvex_test::encoded_objects({x.get(), y.get(), empty.get(), x.get()});
    int error = -1;
    std::vector<codable *> got = ulvex_test::decoded_objects(wire, 4, &error);
    EXPECT_EQ(0, error);
    // got[3] gets no owner: it is the same object as got[0], and a second owner would delete it
    // twice.
    std::unique_ptr<codable> o0(got[0]), o1(got[1]), o2(got[2]);
    EXPECT_EQ(got[0], got[3]);
    EXPECT_EQ((std::vector<std::string>{"x=1"}), entries_of(*dynamic_cast<variable_list *>(got[0])));
    EXPECT_EQ((std::vector<std::string>{"y=2"}), entries_of(*dynamic_cast<variable_list *>(got[1])));
    EXPECT_TRUE(entries_of(*dynamic_cast<variable_list *>(got[2])).empty());
}

TEST_F(VariableListWire, TruncatedStreamsFailCleanly) {
    std::unique_ptr<variable_list> x = make_list({{"name", "value"}, {"other", "text"}});
    bytes wire = ulvex_test::encoded_objects({x.get()});
    // Tries every proper prefix, the empty one included; the full length is left out because it
    // decodes.
    for (size_t n = 0; n < wire.size(); ++n) {
        SCOPED_TRACE(n);
        bytes cut(wire.begin(), wire.begin() + n);
        int error = 0;
        std::vector<codable *> got = ulvex_test::decoded_objects(cut, 1, &error);
        EXPECT_EQ(decoder::decoding_error, error);
        EXPECT_EQ(nullptr, got[0]);
        delete got[0];
    }
}

// Writes a record of the variable list class with any elements.
class forged_list : public codable {
public:
    // The elements are borrowed, as the test passes addresses of its local objects; they are not
    // deleted here, and a clone shares them.
    explicit forged_list(std::vector<codable *> elements) : elements(std::move(elements)) {}
    codable *clone() const override { return new forged_list(elements); }
    // Writes the variable list's class name, so the decoder creates a real variable_list from a
    // record whose contents the test chose.
    const char *codable_name() const override { return variable_list::cod_name; }
    void encode_object(encoder &e) const override {
        // The base part comes first and the elements after it, the order in which the decoder
        // reads a variable list.
        codable::encode_object(e);
        vector v(0);
        for (codable *o : elements) v.push_back(o);
        vector_iterator it(&v, 0);
        e.encode_iterator(100, it);
    }
    void import(importer &) override {}
    void export_(exporter &) override {}
    zlong codable_version() const override { return 1; }

private:
    std::vector<codable *> elements;
};

TEST_F(VariableListWire, ForgedRecords) {
    pair first(ustring("k"), ustring("first")), second(ustring("k"), ustring("second"));
    pair shared(ustring("s"), ustring("shared"));
    ustring foreign("not a pair");
    // The shared pair is read before the list and only referred to inside
    // it: the list must leave it to its owner.
    forged_list forged({&first, &second, &foreign, &shared, &first});
    // shared is encoded on its own first, so inside the list it becomes a back reference to an
    // object that already has an owner.
    bytes wire = ulvex_test::encoded_objects({&shared, &forged});
    int error = -1;
    std::vector<codable *> got = ulvex_test::decoded_objects(wire, 2, &error);
    EXPECT_EQ(0, error);
    std::unique_ptr<codable> owner0(got[0]), owner1(got[1]);
    pair *p = dynamic_cast<pair *>(got[0]);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("shared", text_of(p->get_y()));
    variable_list *l = dynamic_cast<variable_list *>(got[1]);
    ASSERT_NE(nullptr, l);
    // Of five elements two survive: the second k loses to the first, the ustring is no pair and is
    // skipped, and the repeated first adds nothing.
    EXPECT_EQ((std::vector<std::string>{"k=first", "s=shared"}), entries_of(*l));
}

TEST_F(VariableListDefinition, ImportTakesEachVariableOnce) {
    struct feed : ulvex_test::blank_importer {
        std::vector<std::pair<std::string, std::string>> items;
        size_t next = 0;
        int next_variable(ustring &name, ustring &value) override {
            // 0 ends the import; 1 means that name and value were filled in.
            if (next >= items.size()) return 0;
            name = ustring(items[next].first.c_str());
            value = ustring(items[next].second.c_str());
            ++next;
            return 1;
        }
    } in;
    in.items = {{"a", "1"}, {"b", "$(a)"}, {"a", "2"}};
    variable_list l(nullptr);
    l.import(in);
    EXPECT_EQ((std::vector<std::string>{"a=1", "b=$(a)"}), entries_of(l));
    // b is stored with its reference as written and resolved when it is read, which gives 1.
    EXPECT_EQ("1", value_of(l, "b"));
}

TEST_F(VariableListFactory, MakesAnEmptyList) {
    std::unique_ptr<codable> made(make_VariableList());
    variable_list *l = dynamic_cast<variable_list *>(made.get());
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(l, l->get_defaults());
    EXPECT_EQ(1, l->codable_version());
    EXPECT_EQ("$(x)", text_of(variable_list::variable_name(ustring("x"))));
}

}  // namespace
