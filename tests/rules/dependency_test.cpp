// The installed-software list built from a real catalogue file, its place
// in the variable chains, and the dependency check with its styles and
// messages.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/loader_test_support.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"
#include "rules/condition.h"
#include "rules/dependency_check.h"
#include "rules/expression.h"
#include "rules/installed_sw_endpoint_variable_list.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "support/test_support.h"
#include "text/trace.h"

namespace {

// A null mbcs_str() reads as "", because building a std::string from a null pointer is undefined
// behaviour.
std::string str(const ustring &s) { return s.mbcs_str() != nullptr ? s.mbcs_str() : ""; }

// Takes ownership of v and deletes it on return, so the result of get_value or check_defined can
// be passed straight in without a leak. Null reads as "<null>", which keeps an absent value apart
// from an empty one; the check_defined tests depend on that difference.
std::string value_of(ustring *v) {
    std::unique_ptr<ustring> owned(v);
    return v != nullptr ? str(*v) : std::string("<null>");
}

// The value in the list's own table, not its chain.
std::string own(const variable_list *l, const char *name) {
    // The cast to codable picks the lookup that own() needs. A missing entry and an entry that is
    // not a ustring both come out of the dynamic_cast as null and read as "<null>". Unlike in
    // value_of, the pointer is only borrowed and must not be deleted here.
    ustring key(name);
    const ustring *v = dynamic_cast<const ustring *>(l->get(static_cast<const codable &>(key)));
    return v != nullptr ? str(*v) : std::string("<null>");
}

std::string installed(const variable_list *l) { return own(l, "installed_software"); }

// The items of an installed_software value, which the catalogue's hash order
// arranges.
std::multiset<std::string> items_of(const std::string &value) {
    // A multiset keeps duplicates, so a package listed twice fails a comparison instead of
    // vanishing. For example "#installed_software#base^1.0;tools^2.1;" gives {"base^1.0",
    // "tools^2.1"}.
    std::multiset<std::string> items;
    const std::string prefix = "#installed_software#";
    // Format faults become marker items rather than test failures here, so they show up in the
    // caller's comparison. A value of "<null>" ends here and gives one item, which matters to
    // callers that compare only the size.
    if (value.compare(0, prefix.size(), prefix) != 0) {
        items.insert("<no prefix>");
        return items;
    }
    std::string rest = value.substr(prefix.size());
    // A bare prefix leaves rest empty and is well formed. Otherwise the last item needs its own
    // ';', and the marker is added beside the real items.
    if (!rest.empty() && rest.back() != ';') items.insert("<no final ;>");
    size_t from = 0;
    while (from < rest.size()) {
        size_t semi = rest.find(';', from);
        // Without a further ';' the rest of the text is the last item; from then becomes
        // rest.size() + 1 and the loop ends. Two adjacent semicolons would give an empty item,
        // which also breaks the expected set.
        if (semi == std::string::npos) semi = rest.size();
        items.insert(rest.substr(from, semi - from));
        from = semi + 1;
    }
    return items;
}

// One catalogue record: the state (index into the state table), the current
// state, the last action (1 install, 2 remove), the current result and the
// stored top bits.
struct record {
    const char *name;
    const char *version;
    int cm_status;
    // Has to agree with cm_status for the package to be listed: "moving" has 2 against 5 and is
    // left out, although either state alone would be listed.
    int current_cm_status;
    int last_action;
    int current_result;
    // Stored through set_db_status. With 0x80000000 the package "hidden" stays out of the list
    // although its other fields equal those of "base".
    zulong top_bits;
};

// Writes the records into a catalogue file at path.
void write_catalog(const std::string &path, const std::vector<record> &records) {
    // The table is local, so it is destroyed before the caller opens the same path for reading. A
    // failing ASSERT leaves only this helper, not the calling test, which then goes on with an
    // incomplete catalogue.
    Persistent_Hashtable table(zq_pathname(path.c_str()), 0);
    ASSERT_EQ(0, table.get_error());
    for (const record &r : records) {
        // A new entry and a new key are made for each record and handed to put as raw pointers;
        // nothing here deletes them afterwards.
        cm_catalog_entry *e = new cm_catalog_entry();
        e->set_cm_status(r.cm_status);
        e->set_current_cm_status(r.current_cm_status);
        e->set_last_action(r.last_action);
        e->set_current_result(r.current_result);
        e->set_db_status((zlong)r.top_bits);
        // put is expected to answer 1 for a key that is not in the table yet, so name and version
        // together must be unique within the records.
        ASSERT_EQ(1, table.put(new cm_catalog_key(ustring(r.name), ustring(r.version)), e)) << r.name;
    }
}

// Catalogue states: 2 committed, 5 committed and undoable, 1 prepared,
// 6 committed with a prepared restore.
const std::vector<record> k_records = {
    {"base", "1.0", 2, 2, 1, 0, 0},            // ICU--... installed, listed
    {"tools", "2.1", 5, 5, 1, 0, 0},           // installed and undoable, listed
    {"hidden", "1.0", 2, 2, 1, 0, 0x80000000u},  // hidden: never listed
    {"failed", "1.0", 2, 2, 1, 1, 0},          // a result flag
    {"removed", "1.0", 2, 2, 2, 0, 0},         // removed last
    {"prepared", "1.0", 1, 1, 1, 0, 0},        // not committed
    {"restore", "1.0", 6, 6, 1, 0, 0},         // another state than undoable
    {"moving", "1.0", 2, 5, 1, 0, 0},          // states differ: a result flag
    {"self", "3.0", 2, 2, 1, 0, 0},            // the package under test
};

// The list under test is one process-wide instance, so each test has to end it. InstanceLifecycle
// starts by expecting that no instance exists and would fail if an earlier test left one behind.
class InstalledSoftware : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "installed"; }
    void TearDown() override {
        // Ends the list before the base class does its own tear-down. This is harmless for tests
        // that have already called terminate or never created the instance.
        installed_sw_endpoint_variable_list::terminate();
        ulvex_test::temp_dir_test::TearDown();
    }
};

TEST_F(InstalledSoftware, BuiltFromACatalogueFile) {
    std::string path = at("catalog.pht");
    write_catalog(path, k_records);
    // A fresh table reads the records back from the file.
    Persistent_Hashtable catalog(zq_pathname(path.c_str()), 0);
    ASSERT_EQ(0, catalog.get_error());

    // The second argument has the form name^version, the same as a list item, and names the
    // package to leave out. No instance exists yet, so the list is built even with a rebuild flag
    // of 0.
    installed_sw_endpoint_variable_list::build(catalog, ustring("self^3.0"), 0);
    installed_sw_endpoint_variable_list *list = installed_sw_endpoint_variable_list::peek();
    ASSERT_NE(nullptr, list);
    std::string value = installed(list);
    // Of the nine records only "base" and "tools" remain: six fail on state, result, last action
    // or top bits, and "self" is the package left out.
    EXPECT_EQ((std::multiset<std::string>{"base^1.0", "tools^2.1"}), items_of(value)) << value;
    // The order of the items depends on the hash, but the length does not: 20 characters of
    // prefix, 9 for "base^1.0;" and 10 for "tools^2.1;" make 39. Any stray character would change
    // it.
    EXPECT_EQ(value.size(), std::string("#installed_software#base^1.0;tools^2.1;").size());

    // Without a package to leave out, the package itself is listed.
    std::unique_ptr<installed_sw_endpoint_variable_list> all(
        installed_sw_endpoint_variable_list::make_from_catalog(catalog, ustring()));
    // The caller owns what make_from_catalog returns, hence the unique_ptr, while the list from
    // peek() is borrowed and ended by terminate().
    EXPECT_EQ((std::multiset<std::string>{"base^1.0", "tools^2.1", "self^3.0"}), items_of(installed(all.get())));
    // The comparison with the package is exact.
    std::unique_ptr<installed_sw_endpoint_variable_list> near(
        installed_sw_endpoint_variable_list::make_from_catalog(catalog, ustring("self^3.00")));
    // "self^3.00" differs from "self^3.0" as text, so nothing is left out and all three packages
    // are counted.
    EXPECT_EQ(3u, items_of(installed(near.get())).size());

    // The list answers the conditions of the language (a condition sets the
    // decoder chain when it is made: the scope comes after it).
    condition newer(ustring("$(installed_software) >= 'tools^2.0'"));
    condition shown(ustring("$(installed_software) CONTAINS 'hidden^1.0'"));
    // Makes the built list the one in which $(installed_software) is looked up. The scope object
    // dies at the end of the test body, before TearDown ends the list it refers to.
    expression::variable_scope scope(list);
    // The list holds tools^2.1, which satisfies a demand for at least tools^2.0. The item itself
    // is not in the list, so this is a version comparison and not a text search.
    EXPECT_EQ(1, newer.evaluate(nullptr));
    EXPECT_EQ(0, shown.evaluate(nullptr));
}

TEST_F(InstalledSoftware, AnEmptyCatalogueGivesThePrefixAlone) {
    // The file does not exist yet; opening it still has to succeed and give a usable table without
    // records.
    Persistent_Hashtable catalog(zq_pathname(at("empty.pht").c_str()), 0);
    ASSERT_EQ(0, catalog.get_error());
    installed_sw_endpoint_variable_list *list =
        installed_sw_endpoint_variable_list::get_list(catalog, ustring("x^1"), 0);
    EXPECT_EQ("#installed_software#", installed(list));
    // Asks twice on purpose: installed() reads the list's own table, get_value goes the way that
    // expressions and chains use. Both have to give the prefix, not null.
    EXPECT_EQ("#installed_software#", value_of(list->get_value(ustring("installed_software"))));
}

TEST_F(InstalledSoftware, InstanceLifecycle) {
    std::string path = at("catalog.pht");
    write_catalog(path, k_records);
    Persistent_Hashtable catalog(zq_pathname(path.c_str()), 0);

    // peek only reports the instance and never creates one, while get_list() without arguments
    // creates it on the first call and returns the same pointer on the next.
    EXPECT_EQ(nullptr, installed_sw_endpoint_variable_list::peek());
    installed_sw_endpoint_variable_list *bare = installed_sw_endpoint_variable_list::get_list();
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(bare, installed_sw_endpoint_variable_list::get_list());
    EXPECT_EQ("<null>", installed(bare));
    EXPECT_EQ("<null>", value_of(bare->get_value(ustring("installed_software"))));
    // Defined all the same, without its value.
    EXPECT_EQ("", value_of(bare->check_defined(ustring("installed_software"))));

    // Rebuild flag 0: the existing list, unchanged.
    EXPECT_EQ(bare, installed_sw_endpoint_variable_list::get_list(catalog, ustring("self^3.0"), 0));
    // Neither the catalogue nor the package is looked at when an instance exists and the flag is
    // 0, so the list still has no value.
    EXPECT_EQ("<null>", installed(bare));
    // Rebuild flag 1: a new list from the catalogue.
    installed_sw_endpoint_variable_list *built =
        installed_sw_endpoint_variable_list::get_list(catalog, ustring("self^3.0"), 1);
    // The rebuilt list has taken the place of the earlier one as the process-wide instance. The
    // pointer bare is not used from here on and must not be.
    EXPECT_EQ(built, installed_sw_endpoint_variable_list::peek());
    EXPECT_EQ(2u, items_of(installed(built)).size());

    // A snapshot: a new record counts only after a rebuild.
    catalog.put(new cm_catalog_key(ustring("late"), ustring("1")), static_cast<cm_catalog_entry *>(
                    static_cast<const cm_catalog_entry *>(catalog.get(cm_catalog_key(ustring("base"), ustring("1.0"))))
                        ->clone()));
    // The package argument is empty now, yet "self" does not appear either: with flag 0 the old
    // text is returned as it was built, for the earlier package.
    EXPECT_EQ(2u, items_of(installed(installed_sw_endpoint_variable_list::get_list(catalog, ustring(), 0))).size());
    // The rebuild reads the catalogue again and leaves nothing out: base, tools, self and late.
    // The entry of "late" is a clone of that of "base", so it passes the same filter.
    EXPECT_EQ(4u, items_of(installed(installed_sw_endpoint_variable_list::get_list(catalog, ustring(), 1))).size());

    // build over an existing instance replaces it (ASan sees no leak).
    installed_sw_endpoint_variable_list::build(catalog, ustring(), 0);
    installed_sw_endpoint_variable_list::terminate();
    EXPECT_EQ(nullptr, installed_sw_endpoint_variable_list::peek());
    installed_sw_endpoint_variable_list::terminate();  // nothing left to end
}

TEST_F(InstalledSoftware, CheckDefinedAsksTheDefaultList) {
    // The catalogue is a temporary that is destroyed at the end of this statement. All checks
    // below run without it, so the list must not keep a reference to the table it was built from.
    std::unique_ptr<installed_sw_endpoint_variable_list> list(
        installed_sw_endpoint_variable_list::make_from_catalog(
            *std::unique_ptr<Persistent_Hashtable>(
                new Persistent_Hashtable(zq_pathname(at("c.pht").c_str()), 0)),
            ustring()));
    // With no default list to ask, a name other than installed_software is simply undefined and
    // gives null.
    EXPECT_EQ("<null>", value_of(list->check_defined(ustring("other"))));  // no default list
    // The default list is handed over by set_defaults and not deleted here. Its three values cover
    // a reference that resolves, the target of that reference, and a value that refers to itself.
    variable_list *defaults = new variable_list(nullptr);
    defaults->put(ustring("other"), ustring("a $(inner) b"));
    defaults->put(ustring("inner"), ustring("middle"));
    defaults->put(ustring("self"), ustring("x $(self)"));
    list->set_defaults(defaults);
    // The list's own variable is answered with "" even though this catalogue-built list does have
    // a value: check_defined reports here that the name is defined, not what it holds.
    EXPECT_EQ("", value_of(list->check_defined(ustring("installed_software"))));
    // The answer for a default is its resolved text: $(inner) is replaced by "middle", which gives
    // "a middle b".
    EXPECT_EQ("a middle b", value_of(list->check_defined(ustring("other"))));
    // A value that contains itself can never be resolved, so it counts as undefined, just like a
    // missing name, instead of recursing without end.
    EXPECT_EQ("<null>", value_of(list->check_defined(ustring("self"))));
    EXPECT_EQ("<null>", value_of(list->check_defined(ustring("missing"))));
}

// The importer chain sees the process-wide list, the dependency chain its own
// list built from the catalogue; neither disturbs the other.
TEST(InstalledSoftwareChains, ImporterAndDependencyChains) {
    loader_test::run_isolated([](const std::string &home) {
        std::string path = home + "/catalog.pht";
        write_catalog(path, k_records);
        Persistent_Hashtable catalog(zq_pathname(path.c_str()), 0);

        // The tail supplies a variable that the head of the chain does not have. Both chains use
        // the same name, "who", with different values, so a lookup that went to the wrong chain
        // would show.
        variable_list *tail = new variable_list(nullptr);
        tail->put(ustring("who"), ustring("importer"));
        variable_list *imp = variable_list_builder::get_importer_variables(tail);
        // The catalogue-less list: defined, without a value.
        EXPECT_EQ("<null>", value_of(imp->get_value(ustring("installed_software"))));
        EXPECT_EQ("", value_of(imp->check_defined(ustring("installed_software"))));
        EXPECT_EQ("importer", value_of(imp->get_value(ustring("who"))));
        // Nothing here called get_list: asking for the importer chain was enough to create the
        // process-wide instance.
        EXPECT_NE(nullptr, installed_sw_endpoint_variable_list::peek());

        variable_list *dep_tail = new variable_list(nullptr);
        dep_tail->put(ustring("who"), ustring("dependency"));
        variable_list *dep =
            variable_list_builder::get_dependency_variables(catalog, ustring("self^3.0"), 0, dep_tail);
        // installed() reads only the table of dep itself, so this shows that the head of the
        // dependency chain carries the value and does not take it from a list further down.
        EXPECT_EQ((std::multiset<std::string>{"base^1.0", "tools^2.1"}), items_of(installed(dep)));
        EXPECT_EQ("dependency", value_of(dep->get_value(ustring("who"))));
        // With flag 0 the existing chain is returned and the other arguments have no effect:
        // neither the new package nor the null tail changes it.
        EXPECT_EQ(dep, variable_list_builder::get_dependency_variables(catalog, ustring("base^1.0"), 0, nullptr));
        // The importer chain is as it was.
        EXPECT_EQ("<null>", value_of(imp->get_value(ustring("installed_software"))));
        EXPECT_EQ("importer", value_of(imp->get_value(ustring("who"))));

        // A rebuild leaves another package out; the process-wide list, once
        // built from the catalogue, shows through the importer chain.
        variable_list *dep2 =
            variable_list_builder::get_dependency_variables(catalog, ustring("base^1.0"), 1, nullptr);
        // The package left out is now base^1.0, so "self", which was missing before, is listed and
        // "base" is not.
        EXPECT_EQ((std::multiset<std::string>{"self^3.0", "tools^2.1"}), items_of(installed(dep2)));
        installed_sw_endpoint_variable_list::get_list(catalog, ustring(), 1);
        // imp was not fetched again after the process-wide list was rebuilt. The chain still finds
        // the new list, with base, tools and self.
        EXPECT_EQ(3u, items_of(value_of(imp->get_value(ustring("installed_software")))).size());

        // The check on the dependency chain counts the package in only
        // between its two evaluations.
        int rc = -1;
        ustring message;
        // dep2 leaves base^1.0 out, so the condition is false without the package and true with
        // it. Style 2 goes by the evaluation without the package and refuses; style 3 below goes
        // by the one with it and accepts.
        EXPECT_EQ(0, is_valid_dependency(dep2, ustring("$(installed_software) >= 'base^1.0'"),
                                         ustring("base^1.0"), 2, rc, message));
        EXPECT_EQ(1, is_valid_dependency(dep2, ustring("$(installed_software) >= 'base^1.0'"),
                                         ustring("base^1.0"), 3, rc, message));
        // The package was added to the list's value for the second evaluation only. If it stayed,
        // later checks on the same chain would see a package that is not installed.
        EXPECT_EQ((std::multiset<std::string>{"self^3.0", "tools^2.1"}), items_of(installed(dep2)));

        // Ends the process-wide instance along with the chains, so no pointer obtained above may
        // be used after this call.
        variable_list_builder::free_variables();
        EXPECT_EQ(nullptr, installed_sw_endpoint_variable_list::peek());
    });
}

// ---- the dependency check ----------------------------------------------------

const std::string k_sep = " ---------------------------- ";

// The text of the recorded comparisons between the separators.
std::string block(const std::string &lines) { return "\n" + k_sep + "\n" + lines + k_sep; }

struct dependency_case {
    const char *what;
    const char *installed;  // the list's installed_software value; null: none
    const char *dependency;
    // Given as name^version; it is added to the installed items for the second evaluation. When it
    // is empty there is only one evaluation, and its result is the answer.
    const char *package;
    // Matters when the results with and without the package differ: 2 takes the one without, 3 the
    // one with, while 0 and 4 accept the difference. If both are false, 2 and 3 still return 1,
    // but 1 returns 0.
    int style;
    int result;
    int rc;                // -7: left unchanged
    std::string message;   // "keep": left unchanged
};

// The error message a condition of `text` ends with.
std::string condition_message(const char *text) {
    // The expected text is taken from the condition itself, so the cases below do not repeat the
    // wording of the messages. It is read after evaluate because a fault may show only then, as
    // with 'abc', which parses but is not a boolean.
    condition c{ustring(text)};
    c.evaluate(nullptr);
    return str(c.get_error_message());
}

TEST(DependencyCheck, StylesAndMessages) {
    const char *one = "#installed_software#base^1.0;";
    // rc and message are written only when the check returns 0; every accepted case keeps -7 and
    // "keep". Example: with base^1.0 installed, ">= 'app^1.0'" is false without app^1.0 and true
    // with it, so style 2 gives 0 and style 3 gives 1. A refusal's message is the condition's
    // error text, if there is one, followed by the recorded comparisons.
    const std::vector<dependency_case> cases = {
        {"holds now, style 1", one, "$(installed_software) >= 'base^1.0'", "app^1.0", 1, 1, -7, "keep"},
        {"fails now, style 1", one, "$(installed_software) >= 'base^2.0'", "app^1.0", 1, 0, 0,
         block("$(installed_software) >= \"base^2.0\"  [ false ] \n")},
        {"no package: one evaluation", one, "$(installed_software) >= 'app^1.0'", "", 2, 0, 0,
         block("$(installed_software) >= \"app^1.0\"  [ false ] \n")},
        {"empty dependency holds", one, "", "app^1.0", 1, 1, -7, "keep"},
        {"false both ways, style 2", one, "$(installed_software) >= 'other^1.0'", "app^1.0", 2, 1, -7, "keep"},
        {"false both ways, style 3", one, "$(installed_software) >= 'other^1.0'", "app^1.0", 3, 1, -7, "keep"},
        {"true only with the package, style 2", one, "$(installed_software) >= 'app^1.0'", "app^1.0", 2, 0, 0,
         block("$(installed_software) >= \"app^1.0\"  [ false ] \n")},
        {"true only with the package, style 3", one, "$(installed_software) >= 'app^1.0'", "app^1.0", 3, 1, -7,
         "keep"},
        {"false only with the package, style 3", one, "$(installed_software) < 'app^1.0'", "app^1.0", 3, 0, 0,
         block("$(installed_software) < \"app^1.0\"  [ false ] \n")},
        {"false only with the package, style 2", one, "$(installed_software) < 'app^1.0'", "app^1.0", 2, 1, -7,
         "keep"},
        {"style 4 accepts a difference", one, "$(installed_software) >= 'app^1.0'", "app^1.0", 4, 1, -7, "keep"},
        {"style 0 accepts a difference", one, "$(installed_software) < 'app^1.0'", "app^1.0", 0, 1, -7, "keep"},
        {"logical operators are not recorded", one,
         "$(installed_software) >= 'base^1.0' AND $(installed_software) >= 'app^2.0'", "", 1, 0, 0,
         block("$(installed_software) >= \"base^1.0\"  [ true ] \n"
               "$(installed_software) >= \"app^2.0\"  [ false ] \n")},
        {"unary operator line", one, "NOT 'abc'", "", 1, 0, 0,
         condition_message("NOT 'abc'") + block("NOT \"abc\"   [ error ] \n")},
        {"undefined variable sets rc", one, "$(nowhere) == 'x'", "", 1, 0, 1,
         block("$(nowhere) == \"x\"  [ false ] \n")},
        {"a syntax error heads the message", one, "$(installed_software) >=", "app^1.0", 1, 0, 0,
         condition_message("$(installed_software) >=")},
        {"not a boolean", one, "'abc'", "", 1, 0, 0, condition_message("'abc'")},
        {"no variable: the bare prefix, style 2", nullptr, "$(installed_software) >= 'app^1.0'", "app^1.0", 2, 0, 1,
         block("$(installed_software) >= \"app^1.0\"  [ false ] \n")},
        {"no variable: the bare prefix, style 3", nullptr, "$(installed_software) >= 'app^1.0'", "app^1.0", 3, 1,
         -7, "keep"},
    };
    for (const dependency_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new list, so a value changed by one check cannot affect the next. With
        // a null entry the variable is not put at all, which is different from an empty value.
        variable_list list(nullptr);
        if (c.installed != nullptr) list.put(ustring("installed_software"), ustring(c.installed));
        // The check has to point the expressions at its own list while it evaluates; the pointer
        // is noted here to see that it is put back, on refusals and errors as well.
        variable_list *before = expression::get_variable_list();
        int rc = -7;
        ustring message("keep");
        int r = is_valid_dependency(&list, ustring(c.dependency), ustring(c.package), c.style, rc, message);
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.message, str(message));
        // The list and the expressions' list are as they were.
        EXPECT_EQ(c.installed != nullptr ? c.installed : "<null>", installed(&list));
        EXPECT_EQ(before, expression::get_variable_list());
    }
}

// A position of 0 means that the message begins with its code. Only the code is compared, so the
// wording after it may change.
TEST(DependencyCheck, ErrorTextsAreTheCatalogueMessages) {
    EXPECT_EQ(0u, condition_message("$(installed_software) >=").find("KOLVE0288E"))
        << condition_message("$(installed_software) >=");
    EXPECT_EQ(0u, condition_message("'abc'").find("KOLVE0290E")) << condition_message("'abc'");
}

TEST(DependencyCheck, UnresolvedFlagDoesNotCarryOver) {
    variable_list list(nullptr);
    list.put(ustring("installed_software"), ustring("#installed_software#base^1.0;"));
    int rc = -7;
    ustring message;
    // $(nowhere) is not in the list, so the comparison is false and rc tells that a variable was
    // unresolved.
    EXPECT_EQ(0, is_valid_dependency(&list, ustring("$(nowhere) == 'x'"), ustring(), 1, rc, message));
    EXPECT_EQ(1, rc);
    EXPECT_EQ(0, is_valid_dependency(&list, ustring("$(installed_software) >= 'base^2'"), ustring(), 1, rc, message));
    // Both calls use the same rc. This failure is a plain one, base^1.0 against base^2, so the 1
    // of the first call has to be overwritten with 0.
    EXPECT_EQ(0, rc);
    // Two evaluations: an undefined variable in either sets rc.
    EXPECT_EQ(0, is_valid_dependency(&list, ustring("$(installed_software) >= 'app^1' OR $(nowhere) == 'x'"),
                                     ustring("app^1"), 2, rc, message));
    // The package makes the first half of the OR true in the second evaluation, so the results
    // differ and style 2 refuses. The undefined $(nowhere) still has to be reported through rc.
    EXPECT_EQ(1, rc);
}

// Without a list every variable is undefined and there is nowhere to count
// the package in: both evaluations agree.
TEST(DependencyCheck, NullListResolvesNothing) {
    int rc = -7;
    ustring message;
    // Both evaluations are false and therefore agree, which counts as valid; rc keeps its starting
    // value.
    EXPECT_EQ(1, is_valid_dependency(nullptr, ustring("$(installed_software) >= 'a^1'"), ustring("a^1"), 2, rc,
                                     message));
    EXPECT_EQ(-7, rc);
    // With an empty package there is no second evaluation to agree with, so the same condition is
    // refused and rc becomes 1 for the undefined variable.
    EXPECT_EQ(0, is_valid_dependency(nullptr, ustring("$(installed_software) >= 'a^1'"), ustring(), 1, rc,
                                     message));
    EXPECT_EQ(1, rc);
}

// The check's own trace lines, each cut to its tag and message.
std::vector<std::string> check_lines(const std::string &text) {
    std::vector<std::string> out;
    const std::string method = " is_valid_dependency ";
    for (const std::string &line : ulvex_test::text_lines(text)) {
        // The tag is a space, '[', one letter and ']', so the method name starts 4 characters
        // after the position found. Lines without a tag and lines of other methods are skipped.
        size_t tag = line.find(" [");
        if (tag == std::string::npos || line.compare(tag + 4, method.size(), method) != 0) continue;
        // Joins the three characters of the tag with the text from the space after the method name
        // on, so a matching line becomes, for example, "[I] dependency check ok ... ". Everything
        // before the tag, which may vary between runs, is dropped.
        std::string body = line.substr(tag + 1, 3) + line.substr(tag + 4 + method.size() - 1);
        if (body.find("return data") != std::string::npos) continue;
        out.push_back(body);
    }
    return out;
}

class DependencyTrace : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "dependency-trace"; }
};

TEST_F(DependencyTrace, LinesOfEachWay) {
    const std::string traces = at("traces");
    ASSERT_EQ(0, ::mkdir(traces.c_str(), 0700));
    // Tracing is process-wide state, so it is switched on in a child process only. Failed
    // expectations there do not reach the parent's test result; the child turns them into its exit
    // code, which is checked at the end.
    int rc = ulvex_test::run_in_child([&]() -> int {
        trace::initialize("deptrace", traces.c_str(), 4, 100000000, 0);
        variable_list list(nullptr);
        list.put(ustring("installed_software"), ustring("#installed_software#base^1.0;"));
        struct row {
            const char *dependency;
            const char *package;
            int style;
            std::vector<std::string> lines;
        };
        // The lines are compared in order. With a package, the evaluation without it is traced
        // before the one with it, and a difference adds a warning. The last row shows that two
        // invalid results agree and end in "ok".
        const std::vector<row> rows = {
            {"$(installed_software) >= 'base^1.0'", "", 1,
             {"[I] dependency ustring     : $(installed_software) >= 'base^1.0' ... ",
              "[I] dependency check style : 1 ... ", "[I] dependency for pkg     :  ... ",
              "[I] dependency check ok ... "}},
            {"$(installed_software) >= 'base^2.0'", "", 1,
             {"[I] dependency ustring     : $(installed_software) >= 'base^2.0' ... ",
              "[I] dependency check style : 1 ... ", "[I] dependency for pkg     :  ... ",
              "[E] dependency check failed !"}},
            {"$(installed_software) < 'app^1.0'", "app^1.0", 3,
             {"[I] dependency ustring     : $(installed_software) < 'app^1.0' ... ",
              "[I] dependency check style : 3 ... ", "[I] dependency for pkg     : app^1.0 ... ",
              "[I] without result : OK ... ", "[I] with result : INVALID ! ... ", "[W] rc_with != rc_without",
              "[E] dependency check 'with' fails"}},
            {"$(installed_software) >= 'app^1.0'", "app^1.0", 2,
             {"[I] dependency ustring     : $(installed_software) >= 'app^1.0' ... ",
              "[I] dependency check style : 2 ... ", "[I] dependency for pkg     : app^1.0 ... ",
              "[I] without result : INVALID ! ... ", "[I] with result : OK ... ", "[W] rc_with != rc_without",
              "[E] dependency check 'without' fails"}},
            {"$(installed_software) >= 'other^1.0'", "app^1.0", 2,
             {"[I] dependency ustring     : $(installed_software) >= 'other^1.0' ... ",
              "[I] dependency check style : 2 ... ", "[I] dependency for pkg     : app^1.0 ... ",
              "[I] without result : INVALID ! ... ", "[I] with result : INVALID ! ... ",
              "[I] dependency check ok ... "}},
        };
        for (const row &r : rows) {
            // All rows write to one trace file. Its size before the call marks where the new lines
            // start, so the text must be in the file by the time the check returns.
            size_t before = ulvex_test::read_file(trace::_tfile).size();
            int code = 0;
            ustring message;
            // The result, code and message are covered by StylesAndMessages and ignored here. All
            // rows share one list, which works because the check restores the value it changes.
            is_valid_dependency(&list, ustring(r.dependency), ustring(r.package), r.style, code, message);
            EXPECT_EQ(r.lines, check_lines(ulvex_test::read_file(trace::_tfile).substr(before))) << r.dependency;
        }
        trace::terminate();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, rc);
}

TEST(DependencyStyle, Matrix) {
    // These are separate bits of the status word, combined with | in the rows below.
    const zlong install = 0x04000000, second = 0x00020000, remove = 0x08000000;
    struct row {
        zlong operation;
        zlong status;
        int style;
    };
    // For operation 6, remove gives 3 whatever else is set; without it, install and second
    // together give 2 and either alone gives 0. Operation 10 gives 3 and operation 1000 gives 2
    // when install is set, otherwise 0. Operations 0 and 16 give 3, and the numbers not handled,
    // such as -1, 1 and 999, give 0.
    const row rows[] = {
        {0, 0, 3},
        {0, install | remove, 3},
        {16, 0, 3},
        {6, install | second, 2},
        {6, install, 0},
        {6, second, 0},
        {6, remove, 3},
        {6, install | second | remove, 3},
        {6, 0, 0},
        {10, install, 3},
        {10, second | remove, 0},
        {1000, install, 2},
        {1000, remove | second, 0},
        {1, install | second, 0},
        {-1, install, 0},
        {999, install, 0},
    };
    for (const row &r : rows) {
        // The first argument is the same in each row, so only operation and status decide the
        // outcome. The status is printed in hexadecimal to make its bits readable in a failure.
        EXPECT_EQ(r.style, get_check_dependency_style(12345, r.operation, r.status))
            << "operation " << r.operation << " status " << std::hex << r.status;
    }
}

}  // namespace
