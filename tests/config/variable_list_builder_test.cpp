/*
 * Checks how the builder joins variable lists into lookup chains for decoding, importing,
 * autopacking and dependencies, and which list wins when several define a name. A test usually
 * hands in a tail list, gets the chain's head back and reads values through it. The chains and
 * some of their lists are process-wide state, so the tests that build them run inside run_isolated
 * and finish with free_variables. Two further tests cover finding the inventory scan file and
 * merging one list into another.
 */
#include "config/variable_list_builder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codable/Keyslist.h"
#include "config/base_configuration.h"
#include "config/built_in_variable_list.h"
#include "config/command_line_variable_list.h"
#include "package/dynamic_variable_list.h"
#include "config/user_file_variable_list.h"
#include "config/variable_list.h"
#include "loader_test_support.h"
#include "package/cm_package.h"
#include "store/Persistent_Hashtable.h"

namespace {

using loader_test::read_file;
using loader_test::run_isolated;
using loader_test::write_file;

// Takes over the string that get_value allocates and deletes it on return, after its text has been
// copied into the result. Null, meaning undefined, becomes a marker text, so a missing name can be
// compared like a value.
std::string value_of(ustring *v) {
    std::unique_ptr<ustring> owned(v);
    return v != nullptr ? std::string(v->mbcs_str()) : std::string("<null>");
}

std::string get(const variable_list *l, const char *name) { return value_of(l->get_value(ustring(name))); }

// Looks in this one list's table, without the rest of the chain and without substitution. The
// result stays the property of the list, so it is not deleted here.
std::string own(variable_list *l, const char *name) {
    ustring key(name);
    const ustring *v = dynamic_cast<const ustring *>(l->get(static_cast<const codable &>(key)));
    return v != nullptr ? std::string(v->mbcs_str()) : std::string("<null>");
}

int entries(variable_list *l) {
    int n = 0;
    Keyslist keys(l->get_table(), l->get_length());
    while (keys.nextElement() != nullptr) ++n;
    return n;
}

// Returns a bare pointer because a chain or set_defaults takes the list over and deletes it; a
// caller that keeps it must delete it, as MergeVariables does.
variable_list *list_of(std::initializer_list<std::pair<const char *, const char *>> entries) {
    variable_list *l = new variable_list(nullptr);
    for (const auto &e : entries) l->put(ustring(e.first), ustring(e.second));
    return l;
}

// Command-line arguments that outlive the call.
struct arguments {
    explicit arguments(std::initializer_list<const char *> texts) {
        for (const char *t : texts) store.push_back(t);
        // Pointers are taken in a second pass, once store has its final size: a push_back that
        // reallocates may move the strings and leave earlier pointers dangling.
        for (std::string &s : store) pointers.push_back(&s[0]);
        // seq borrows the pointer array, so it is valid while this object lives unchanged; a copy
        // of the object would still point into the original.
        seq = {(zulong)pointers.size(), (zulong)pointers.size(), pointers.data()};
    }
    std::vector<std::string> store;
    std::vector<char *> pointers;
    _sequence_string seq;
};

// Files of the configuration: the user variables file and the inventory
// scan file that the setting names.
void set_user_file(const std::string &text) {
    base_configuration cfg;
    write_file(cfg.get_user_file_variables().mbcs_str(), text);
}

std::string set_scan_file(const std::string &home, const std::string &text) {
    std::string path = home + "/scan.nfo";
    write_file(path, text);
    base_configuration cfg;
    // The setting outlives this short-lived configuration object. The tests call this before
    // building the chain that is to read the file.
    cfg.set_inventory_scan_file(zq_pathname(path.c_str()));
    return path;
}

TEST(VariableListBuilder, DecoderChainPrecedence) {
    run_isolated([](const std::string &home) {
        set_user_file("a = 2\nu = user\nos_family = from the user file\n");
        set_scan_file(home, "s = scan\nHOME = from the scan file\np = scan\n");
        setenv("ULVEX_T_ENV", "env", 1);
        arguments args{"a=1", "c=cmd"};
        variable_list *pkg = list_of({{"a", "3"}, {"p", "package"}, {"ULVEX_T_ENV", "package"}});
        variable_list *head = variable_list_builder::get_decoder_variables(&args.seq, pkg);
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(head, variable_list_builder::get_internal_variables());

        EXPECT_EQ("1", get(head, "a"));  // command line over user file over package
        EXPECT_EQ("user", get(head, "u"));
        EXPECT_EQ("from the user file", get(head, "os_family"));  // user file over built-in
        EXPECT_EQ("env", get(head, "ULVEX_T_ENV"));  // environment over package
        EXPECT_EQ(home, get(head, "HOME"));  // environment over scan file
        EXPECT_EQ("scan", get(head, "s"));
        EXPECT_EQ("scan", get(head, "p"));  // scan file over package
        EXPECT_EQ("cmd", get(head, "c"));
        EXPECT_EQ("<null>", get(head, "nothing"));

        // The package's own list is the chain's last: it holds the
        // command-line values merged in, which is what the package saves.
        EXPECT_EQ(pkg, head->get_defaults());
        EXPECT_EQ("1", own(pkg, "a"));
        EXPECT_EQ("cmd", own(pkg, "c"));
        // p reads as scan through the head but stays package in this table: shadowing hides a tail
        // value without overwriting it, whereas the command line did change a from 3 to 1.
        EXPECT_EQ("package", own(pkg, "p"));

        // Every substitution resolves through the chain, whatever list it is
        // called on.
        variable_list unrelated(nullptr);
        ustring text("$(a)-$(u)-$(s)-$(ULVEX_T_ENV)-$(nothing)");
        // The result is 0 because $(nothing) stays, yet the four defined references are still
        // replaced in the text.
        EXPECT_EQ(0, unrelated.substitute_variables(text));
        EXPECT_STREQ("1-user-scan-env-$(nothing)", text.mbcs_str());
        variable_list_builder::free_variables();
    });
}

TEST(VariableListBuilder, DecoderChainKeepsItsHeadAndReplacesItsTail) {
    run_isolated([](const std::string &) {
        arguments args{"a=1"};
        variable_list *head = variable_list_builder::get_decoder_variables(&args.seq, nullptr);
        variable_list *first = head->get_defaults();
        EXPECT_EQ(1, entries(first));
        EXPECT_EQ("1", own(first, "a"));

        variable_list *second = list_of({{"b", "2"}, {"a", "3"}});
        arguments ignored{"a=ignored"};
        // The arguments of this later call have no effect: the a=1 from the first call is merged
        // over the new tail's a=3. first dangles from here on.
        EXPECT_EQ(head, variable_list_builder::get_decoder_variables(&ignored.seq, second));
        EXPECT_EQ(second, head->get_defaults());  // the first list was deleted
        EXPECT_EQ("1", own(second, "a"));
        EXPECT_EQ("2", get(head, "b"));
        // The same tail again is merged in place, not deleted.
        EXPECT_EQ(head, variable_list_builder::get_decoder_variables(nullptr, second));
        EXPECT_EQ(second, head->get_defaults());
        EXPECT_EQ(head, variable_list_builder::get_decoder_variables(nullptr, nullptr));
        EXPECT_EQ("1", own(head->get_defaults(), "a"));
        variable_list_builder::free_variables();
        EXPECT_EQ(nullptr, variable_list_builder::get_internal_variables());
    });
}

TEST(VariableListBuilder, OtherChains) {
    run_isolated([](const std::string &home) {
        set_scan_file(home, "s = scan\n");
        variable_list *tail = list_of({{"t", "importer"}});
        variable_list *imp = variable_list_builder::get_importer_variables(tail);
        EXPECT_EQ("importer", get(imp, "t"));
        EXPECT_EQ("UNIX", get(imp, "os_family"));
        // Null asks for the existing chain and leaves its tail in place; a non-null list, as in
        // the call with tail2, replaces the tail under the same head.
        EXPECT_EQ(imp, variable_list_builder::get_importer_variables(nullptr));
        EXPECT_EQ(tail, imp->get_defaults());
        variable_list *tail2 = list_of({{"t", "importer 2"}});
        EXPECT_EQ(imp, variable_list_builder::get_importer_variables(tail2));
        EXPECT_EQ("importer 2", get(imp, "t"));
        EXPECT_EQ(tail2, imp->get_defaults());

        variable_list *auto_tail = list_of({{"t", "autopack"}});
        variable_list *autopack = variable_list_builder::get_autopack_variables(auto_tail);
        EXPECT_EQ("autopack", get(autopack, "t"));
        variable_list unused(nullptr);
        // The chain exists already and the passed list is not attached, unlike in the importer's
        // second call: unused is a stack object, which a chain must never come to own and delete.
        EXPECT_EQ(autopack, variable_list_builder::get_autopack_variables(&unused));
        // The autopack chain is now the active one.
        ustring text("$(t)");
        unused.substitute_variables(text);
        EXPECT_STREQ("autopack", text.mbcs_str());

        Persistent_Hashtable catalog;
        variable_list *dep = variable_list_builder::get_dependency_variables(
            catalog, ustring("pkg"), 0, list_of({{"t", "dep"}}));
        EXPECT_EQ("scan", get(dep, "s"));
        EXPECT_EQ("dep", get(dep, "t"));
        EXPECT_EQ(dep, variable_list_builder::get_dependency_variables(
                           catalog, ustring("pkg"), 0, nullptr));
        set_scan_file(home, "s = scan 2\n");
        // With 1 as the third argument the chain is built afresh: it reads the rewritten scan
        // file, and t is gone since no tail was handed in.
        variable_list *dep2 = variable_list_builder::get_dependency_variables(
            catalog, ustring("pkg"), 1, nullptr);
        EXPECT_EQ("scan 2", get(dep2, "s"));
        EXPECT_EQ("<null>", get(dep2, "t"));
        variable_list_builder::free_variables();
    });
}

TEST(VariableListBuilder, InventoryScanFileOfTheFramework) {
    run_isolated([](const std::string &home) {
        EXPECT_TRUE(get_hwfile().empty());  // no framework, no setting
        std::string base = home + "/opt/inv";
        hrn_test_set_cache_base((home + "/cache").c_str());
        hrn_test_set_variable("IBASE", base.c_str());
        zq_pathname path = get_hwfile();
        // The framework's base is extended by a fixed relative path, so a home of /h gives
        // /h/opt/inv/inv/SCANNER/zq_scan.nfo.
        EXPECT_EQ(base + "/inv/SCANNER/zq_scan.nfo", path.mbcs_str());
        base_configuration cfg;
        // get_hwfile also stores the path it found as the setting, which the last check of this
        // test falls back on.
        EXPECT_STREQ(path.mbcs_str(), cfg.get_inventory_scan_file().mbcs_str());
        std::string ini = read_file(home + "/.zrpis/zrpis.ini");
        EXPECT_NE(std::string::npos, ini.find("inventory_scan_file=" + base + "/inv/SCANNER/zq_scan.nfo"));

        // Without the framework the setting written before is used.
        hrn_test_reset();
        EXPECT_STREQ(path.mbcs_str(), get_hwfile().mbcs_str());
    });
}

TEST(VariableListBuilder, MergeVariables) {
    variable_list *dst = nullptr;
    variable_list *src = list_of({{"a", "1"}, {"b", "2"}});
    src->set_defaults(list_of({{"chain", "not merged"}}));
    // dst is taken by reference: a null one is replaced by a new list. Just the entries of src
    // itself are merged, not those of its defaults.
    merge_variables(dst, src);
    ASSERT_NE(nullptr, dst);
    EXPECT_EQ("1", own(dst, "a"));
    EXPECT_EQ("<null>", own(dst, "chain"));
    variable_list *over = list_of({{"a", "new"}});
    // A merge overwrites existing names, where a plain put would keep the old value; names missing
    // from the source, such as b, are kept.
    merge_variables(dst, over);
    EXPECT_EQ("new", own(dst, "a"));
    EXPECT_EQ("2", own(dst, "b"));
    delete over;
    delete src;
    delete dst;
}

// Builds the four chains in the order given by `order`, shares process-wide
// lists among them, and checks that none disturbs another.
void build_chains(const std::vector<int> &order, const std::string &home) {
    arguments args{"c=cmd"};
    cm_package package;
    package.set_operation_name(ustring("install"));
    Persistent_Hashtable catalog;
    for (int which : order) {
        switch (which) {
        case 0:
            variable_list_builder::get_importer_variables(list_of({{"who", "importer"}}));
            break;
        case 1:
            // who has a different value in each tail and pk appears in this one alone, so a tail
            // on the wrong chain shows up below.
            variable_list_builder::get_decoder_variables(&args.seq, list_of({{"who", "decoder"}, {"pk", "pv"}}));
            break;
        case 2:
            variable_list_builder::get_autopack_variables(list_of({{"who", "autopack"}}));
            break;
        case 3:
            variable_list_builder::get_dependency_variables(
                catalog, ustring("x"), 0, list_of({{"who", "dep"}}));
            break;
        }
        dynamic_variable_list::set_package(&package);
    }
    variable_list *dec = variable_list_builder::get_internal_variables();
    EXPECT_EQ(home, get(dec, "HOME"));
    EXPECT_EQ("pv", get(dec, "pk"));
    EXPECT_EQ("decoder", get(dec, "who"));
    EXPECT_EQ("cmd", get(dec, "c"));
    EXPECT_EQ("install", get(dec, "operation_name"));
    EXPECT_EQ("importer", get(variable_list_builder::get_importer_variables(nullptr), "who"));
    EXPECT_EQ("install", get(variable_list_builder::get_importer_variables(nullptr), "operation_name"));
    EXPECT_EQ("autopack", get(variable_list_builder::get_autopack_variables(nullptr), "who"));
    EXPECT_EQ("dep", get(variable_list_builder::get_dependency_variables(
                             catalog, ustring("x"), 0, nullptr),
                         "who"));
    // Asking the process-wide lists directly changes no chain.
    user_file_variable_list::get_list();
    built_in_variable_list::get_list();
    EXPECT_EQ("pv", get(dec, "pk"));
    // package is a local object, so the process-wide dynamic list must let go of it before this
    // function returns.
    dynamic_variable_list::set_package(nullptr);
    variable_list_builder::free_variables();
    EXPECT_EQ(nullptr, variable_list_builder::get_internal_variables());
    // peek looks at the process-wide list without creating one, so null shows that free_variables
    // released it.
    EXPECT_EQ(nullptr, built_in_variable_list::peek());
    EXPECT_EQ(nullptr, dynamic_variable_list::peek());
    EXPECT_EQ(nullptr, command_line_variable_list::peek());
    // No chain is left to resolve through.
    variable_list plain(nullptr);
    plain.put(ustring("HOME"), ustring("plain"));
    ustring text("$(HOME)");
    // The builder's chain source stays installed but now yields no chain, so plain's own HOME is
    // not consulted and the reference stays, giving 0.
    EXPECT_EQ(0, plain.substitute_variables(text));
    EXPECT_STREQ("$(HOME)", text.mbcs_str());
}

TEST(VariableListBuilder, AllChainsInEveryOrderThenFree) {
    std::vector<int> order = {0, 1, 2, 3};
    // Starting from the sorted order, next_permutation steps through all 24 orders and then
    // returns false, which ends the loop.
    do {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2] << order[3]);
        run_isolated([&](const std::string &home) {
            build_chains(order, home);
            // And again after everything was freed.
            build_chains(order, home);
        });
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(VariableListBuilder, ListsHandedOverTwice) {
    run_isolated([](const std::string &) {
        // A process-wide list or another chain's list as a tail is never
        // owned twice.
        variable_list *shared = list_of({{"s", "shared"}});
        // shared becomes the tail of two chains at once, so free_variables has to delete it a
        // single time.
        variable_list_builder::get_importer_variables(shared);
        variable_list_builder::get_autopack_variables(shared);
        variable_list_builder::get_decoder_variables(nullptr, built_in_variable_list::get_list());
        EXPECT_EQ("shared", get(variable_list_builder::get_autopack_variables(nullptr), "s"));
        EXPECT_EQ("UNIX", get(variable_list_builder::get_internal_variables(), "os_family"));
        variable_list_builder::free_variables();
    });
}

}  // namespace
