// Reading and writing definitions: the command's keys and the nested
// package stanzas, through a scripted importer and a recording exporter.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "actions/command_hooks.h"
#include "codable/pair.h"
#include "config/exporter.h"
#include "text/spmessage.h"
#include "package/nested_package_list.h"
#include "support/test_support.h"
#include "test_command.h"

using namespace ulvex_test;

namespace {

std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

// Stanzas in order, each with its keys; the current stanza answers the getters.
class script_importer : public blank_importer {
public:
    struct stanza {
        std::string name;
        std::map<std::string, std::string> keys;
    };
    // The message object is borrowed and has to outlive the importer, so the tests declare it
    // first.
    explicit script_importer(std::vector<stanza> s, spmessage *m = nullptr) : stanzas(std::move(s)) {
        _message_handle = m;
    }
    // last keeps the index just handed out and pos the one after it. At the end both equal
    // stanzas.size(), so the getters find nothing and unread_stanza() moves nothing.
    int next_stanza(ustring &name) override {
        if (pos >= stanzas.size()) {
            last = pos;
            return 0;
        }
        last = pos;
        name = ustring(stanzas[pos++].name.c_str());
        return 1;
    }
    // Goes back one stanza at most: last stays put, so a second call changes nothing and the
    // getters go on answering from the stanza given back. Needs an earlier next_stanza(), as last
    // starts out of range.
    void unread_stanza() override { pos = last; }
    int get_string(const ustring &key, ustring &value) override {
        const std::map<std::string, std::string> &k = current();
        auto f = k.find(text(key));
        if (f == k.end()) return 0;
        value = ustring(f->second.c_str());
        return 1;
    }
    // A key with a text other than "true" counts as found and gives 0; a missing key returns 0 and
    // leaves value as it was.
    int get_boolean(const ustring &key, int &value) override {
        const std::map<std::string, std::string> &k = current();
        auto f = k.find(text(key));
        if (f == k.end()) return 0;
        value = f->second == "true" ? 1 : 0;
        return 1;
    }
    // A fixed number, which the message check in CommandKeys looks for.
    int get_line_number() override { return 42; }
    const std::map<std::string, std::string> &current() {
        // The returned reference must outlive the call, hence a static empty map for the times
        // when no stanza is current.
        static const std::map<std::string, std::string> none;
        return last < stanzas.size() ? stanzas[last].keys : none;
    }
    std::vector<stanza> stanzas;
    size_t pos = 0, last = (size_t)-1;
};

// Turns boolean, string and stanza calls into lines in call order. Pathnames, integers, objects
// and variables leave no trace, so the expected lists can't show them.
class record_exporter : public exporter {
public:
    void release() override {}
    void put_boolean(const ustring &k, int v) override { lines.push_back(text(k) + "=" + std::to_string(v)); }
    void put_string(const ustring &k, const ustring &v) override { lines.push_back(text(k) + "=" + text(v)); }
    void put_pathname(const ustring &, const zq_pathname &) override {}
    void put_integer(const ustring &, int) override {}
    void put_object(const ustring &, const codable *) override {}
    void set_action_kind(int) override {}
    int is_shared_supported() override { return 0; }
    ustring get_action_keyword() override { return ustring(); }
    ustring get_stanza_name() override { return ustring(); }
    void begin_stanza(const ustring &n) override { lines.push_back("[" + text(n)); }
    void end_stanza() override { lines.push_back("]"); }
    void put_variable(const ustring &, const ustring &) override {}
    std::vector<std::string> lines;
};

// Rejects just "((" and puts parentheses around the rest: "a == 1" gives "(a == 1)", which lets
// the test tell the hook's expression from the raw text.
int syntax(const ustring &t, ustring &expression, ustring &error) {
    if (text(t) == "((") {
        error = ustring("unbalanced");
        return 0;
    }
    expression = ustring(("(" + text(t) + ")").c_str());
    return 1;
}

TEST(Definition, CommandKeys) {
    command_hooks h = {};
    h.check_condition_syntax = syntax;
    // The earlier hooks are put back at the end so that this checker does not reach other tests.
    command_hooks saved = set_command_hooks(h);
    {
        script_importer imp({{"action", {{"condition", "a == 1"}}}});
        ustring first;
        imp.next_stanza(first);  // the action's stanza is current
        test_command c("c");
        // Starts at 2 so that the 1 expected below must come from the import.
        c.set_scope(2);
        c.import(imp);
        EXPECT_EQ("(a == 1)", text(c.get_condition()));
        EXPECT_EQ(1, c.get_scope());  // no "is_per_user": scope 1
        EXPECT_EQ(importer::import_ok, imp.get_result());
    }
    {
        spmessage m;
        // A bad condition next to a good key: scope 2 below shows that the error does not keep
        // is_per_user from being applied.
        script_importer imp({{"action", {{"condition", "(("}, {"is_per_user", "true"}}}}, &m);
        ustring n;
        imp.next_stanza(n);
        test_command c("c");
        c.import(imp);
        EXPECT_EQ(2, c.get_scope());
        EXPECT_EQ(importer::import_wrong_condition, imp.get_result());
        ASSERT_NE(nullptr, m.get_msgstr());
        EXPECT_NE(nullptr, std::strstr(m.get_msgstr(), "42"));
        EXPECT_NE(nullptr, std::strstr(m.get_msgstr(), "unbalanced"));
    }
    set_command_hooks(saved);
    record_exporter e;
    test_command empty("e");
    empty.export_(e);
    EXPECT_EQ((std::vector<std::string>{"condition="}), e.lines);
}

TEST(Definition, NestedPackages) {
    spmessage m;
    // The third package repeats the first. The import keeps one alpha, names the repeat in a
    // message and stops at "other".
    script_importer imp({{"package", {{"name", "alpha"}, {"version", "1.0"}}},
                         {"end", {}},
                         {"package", {{"name", "beta"}, {"version", "2.0"}}},
                         {"end", {}},
                         {"package", {{"name", "alpha"}, {"version", "1.0"}}},
                         {"end", {}},
                         {"other", {}}},
                        &m);
    nested_package_list l;
    l.import(imp);
    ASSERT_EQ(2, l.size());
    EXPECT_EQ("beta", text(static_cast<pair *>(l[1])->get_x()));
    ustring next;
    // The import has to read "other" to see that the packages are over, and then gives it back
    // through unread_stanza().
    ASSERT_EQ(1, imp.next_stanza(next));
    EXPECT_EQ("other", text(next));  // still there for the caller
    ASSERT_NE(nullptr, m.get_msgstr());
    EXPECT_NE(nullptr, std::strstr(m.get_msgstr(), "alpha^1.0"));

    record_exporter e;
    l.export_(e);
    EXPECT_EQ((std::vector<std::string>{"[package", "name=alpha", "version=1.0", "]", "[package",
                                        "name=beta", "version=2.0", "]"}),
              e.lines);

    // "other" comes where "end" is due: x stays in the list, although the result reports the
    // unclosed stanza.
    script_importer open({{"package", {{"name", "x"}}}, {"other", {}}});
    nested_package_list u;
    u.import(open);
    EXPECT_EQ(1, u.size());
    EXPECT_EQ(importer::import_unclosed_stanza, open.get_result());
}

}  // namespace
