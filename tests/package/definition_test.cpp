// The "package" stanza of a package definition: the keywords in the orders
// of import and export, the host prefix cut, the times, the operation mode,
// the variables, the log object list and the nested list; then a whole
// package written and read back through the "tdef" plug-in that the
// importer factory loads.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/pair.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "config/importer_factory.h"
#include "config/loader_test_support.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"
#include "package/cm_package.h"
#include "package/nested_package_list.h"
#include "package/log_object_list.h"
#include "support/blank_plugins.h"
#include "support/test_support.h"

namespace {

using loader_test::run_isolated;

// A string with no bytes to give can return a null pointer, and std::string must not be built from
// null, so null becomes the empty text. The tests therefore don't tell the two apart.
std::string text(const ustring &s) { return s.mbcs_str() != nullptr ? s.mbcs_str() : ""; }

// A codable that counts its live instances: what an importer hands back for
// the time keywords.
struct counted : public codable {
    // Goes up in the constructor and down in the destructor. Back at 0 after an import, it shows
    // that the objects handed over were deleted, whether they were used or refused.
    static int live;
    counted() { ++live; }
    ~counted() override { --live; }
    // The copy goes through the constructor, so it is counted too, and a clone that is kept
    // somewhere also shows up in the count.
    codable *clone() const override { return new counted(); }
    // There is no name to give, so a counted object must not be passed to
    // recording_exporter::put_object, which appends the name to a string.
    const char *codable_name() const override { return nullptr; }
    codable *decode_object(decoder &, zlong) override { return this; }
    void encode_object(encoder &) const override {}
    void import(importer &) override {}
    void export_(exporter &) override {}
    zlong codable_version() const override { return 1; }
};
int counted::live = 0;

// Answers from a map of keyword to text, and records every keyword asked
// for as "<kind>:<keyword>". Objects come from `objects`, handed over once.
class recording_importer : public ulvex_test::blank_importer {
public:
    std::map<std::string, std::string> values;
    // The importer owns these objects until get_object gives them out. After that the entry holds
    // null and the package under test is responsible for the object.
    std::map<std::string, codable *> objects;
    // Holds keywords without a value as well, because a question is recorded before the lookup.
    // That lets the order be tested with an empty importer.
    std::vector<std::string> asked;

    // Frees what was never asked for. Entries already handed over are null, and deleting null does
    // nothing.
    ~recording_importer() override {
        for (auto &o : objects) delete o.second;
    }
    // As with the getters below, an absent keyword returns 0 and leaves v untouched, so the
    // caller's default survives. Only the text "1" counts as true.
    int get_boolean(const ustring &k, int &v) override {
        const std::string *t = ask("b", k);
        if (t == nullptr) return 0;
        v = *t == "1";
        return 1;
    }
    int get_string(const ustring &k, ustring &v) override {
        const std::string *t = ask("s", k);
        if (t == nullptr) return 0;
        v = ustring(t->c_str());
        return 1;
    }
    int get_pathname(const ustring &k, zq_pathname &v) override {
        const std::string *t = ask("p", k);
        if (t == nullptr) return 0;
        v = zq_pathname(t->c_str());
        return 1;
    }
    // The text is read as decimal, so a file mode or a set of mode bits has to be given in
    // decimal: 0644 is "420" and 0x14 is "20". Text that is no number gives 0.
    int get_integer(const ustring &k, int &v) override {
        const std::string *t = ask("i", k);
        if (t == nullptr) return 0;
        v = std::atoi(t->c_str());
        return 1;
    }
    // Leaves the holder alone when there is nothing to give, like the other getters. It doesn't go
    // through ask(), since objects live in a map of their own.
    void get_object(const ustring &k, codable *&holder) override {
        asked.push_back("o:" + text(k));
        auto f = objects.find(text(k));
        if (f == objects.end() || f->second == nullptr) return;
        holder = f->second;
        // The entry is emptied but kept. Without this the destructor would delete an object that
        // the receiver already owns, and a second import would get it again.
        f->second = nullptr;
    }

private:
    // Records the question and then looks up the answer. The pointer leads into `values`, so it
    // holds only until that entry is changed or removed; the getters copy from it at once.
    const std::string *ask(const char *kind, const ustring &k) {
        asked.push_back(std::string(kind) + ":" + text(k));
        auto f = values.find(text(k));
        return f != values.end() ? &f->second : nullptr;
    }
};

// Records every keyword written as "<kind>:<keyword>=<value>".
class recording_exporter : public ulvex_test::blank_exporter {
public:
    std::vector<std::string> lines;
    void put_boolean(const ustring &k, int v) override { lines.push_back("b:" + text(k) + "=" + std::to_string(v)); }
    void put_string(const ustring &k, const ustring &v) override { lines.push_back("s:" + text(k) + "=" + text(v)); }
    void put_pathname(const ustring &k, const zq_pathname &v) override {
        lines.push_back("p:" + text(k) + "=" + text(v.to_string()));
    }
    void put_integer(const ustring &k, int v) override { lines.push_back("i:" + text(k) + "=" + std::to_string(v)); }
    // A null object is still written, as "null", which sets it apart from a keyword that was not
    // written at all: value() answers "<absent>" for that.
    void put_object(const ustring &k, const codable *o) override {
        lines.push_back("o:" + text(k) + "=" + (o == nullptr ? "null" : o->codable_name()));
    }
    // The stanza marks go into the same list without an '=', so that their place among the
    // keywords can be checked as well.
    void begin_stanza(const ustring &n) override { lines.push_back("[" + text(n)); }
    void end_stanza() override { lines.push_back("]"); }

    // The keywords alone, in order.
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        // Cuts at the first '=', so "s:before_prog_env=A=1" gives "s:before_prog_env". A stanza
        // mark has no '=': find returns npos and substr keeps the whole line.
        for (const std::string &l : lines) k.push_back(l.substr(0, l.find('=')));
        return k;
    }
    std::string value(const std::string &kind_key) const {
        for (const std::string &l : lines) {
            // Comparing with the '=' included keeps a keyword from matching a longer one that
            // starts the same way. The rest of the line is returned whole: "s:after_prog_env=B=2"
            // gives "B=2". The first matching line wins.
            if (l.compare(0, kind_key.size() + 1, kind_key + "=") == 0) return l.substr(kind_key.size() + 1);
        }
        return "<absent>";
    }
};

// The import order of the package's own keywords.
const std::vector<std::string> k_import_order = {
    "s:name", "s:title", "s:description", "i:web_view_mode", "s:version", "s:copyright", "i:undoable",
    "i:committable", "b:save_default_variables", "b:history_reset", "o:creation_time", "o:last_modification_time",
    "p:spb_path", "s:source_host_name", "p:stage_area", "b:move_removing_host", "b:no_check_source_host",
    "b:lenient_distribution", "s:default_operation", "i:server_mode", "i:operation_mode", "p:log_path",
    "i:log_mode", "i:log_user_id", "b:post_notice", "s:mail_id", "p:before_program_path", "p:before_input_path",
    "i:before_as_uid", "b:skip_non_zero", "p:after_program_path", "p:after_input_path", "i:after_as_uid",
    "s:before_prog_env", "s:after_prog_env", "b:no_chk_on_rm", "s:log_host_name", "i:log_gid", "o:log_object_list",
    "o:default_variables", "i:versioning_type", "i:package_type", "s:dependency", "o:nested_software_package"};

// The export order, every conditional keyword present.
const std::vector<std::string> k_export_order = {
    "[package", "s:name", "s:title", "s:description", "s:version", "s:copyright", "i:web_view_mode", "i:undoable",
    "i:committable", "b:history_reset", "b:save_default_variables", "s:creation_time", "s:last_modification_time",
    "o:default_variables", "o:log_object_list", "p:spb_path", "s:source_host_name", "p:stage_area",
    "b:move_removing_host", "b:no_check_source_host", "b:lenient_distribution", "s:default_operation",
    "i:server_mode", "i:operation_mode", "p:log_path", "i:log_mode", "i:log_user_id", "i:log_gid", "b:post_notice",
    "s:mail_id", "p:before_program_path", "p:before_input_path", "i:before_as_uid", "b:skip_non_zero",
    "p:after_program_path", "p:after_input_path", "i:after_as_uid", "s:before_prog_env", "s:after_prog_env",
    "b:no_chk_on_rm", "s:log_host_name", "o:nested_software_package", "i:versioning_type", "i:package_type",
    "s:dependency"};

// Builds a list on the heap for the caller, with no defaults behind it. A test either keeps and
// deletes it, chains it behind another list or hands it over through an importer.
variable_list *list_of(std::initializer_list<std::pair<const char *, const char *>> entries) {
    variable_list *l = new variable_list(nullptr);
    for (const auto &e : entries) l->put(ustring(e.first), ustring(e.second));
    return l;
}

// The own entries of a list as name=value, sorted.
std::map<std::string, std::string> entries_of(const variable_list *l) {
    // A sorted map makes two lists comparable even when their hash tables hold the same entries in
    // a different order.
    std::map<std::string, std::string> m;
    Keyslist keys(l->get_table(), l->get_length());
    while (HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement())) {
        const ustring *k = dynamic_cast<const ustring *>(e->key);
        const ustring *v = dynamic_cast<const ustring *>(e->value);
        // An entry whose key or value is not a ustring is left out, so a caller that must notice
        // this also has to check the number of entries.
        if (k != nullptr && v != nullptr) m[text(*k)] = text(*v);
    }
    return m;
}

// Shows each id as name^version in list order, since the tests check the place of the package's
// own id as well as its presence. A package without name and version shows as "^".
std::vector<std::string> ids_of(cm_package &p) {
    std::vector<std::string> ids;
    nested_package_list *l = p.get_package_id_list();
    for (int i = 0; i < l->size(); ++i) {
        const pair *x = dynamic_cast<const pair *>((*l)[i]);
        // An element of another type gets a visible mark instead of being skipped, so that it
        // makes the comparison fail.
        ids.push_back(x != nullptr ? text(x->get_x()) + "^" + text(x->get_y()) : "<not a pair>");
    }
    return ids;
}

// Keeps the order given. The pairs and the list are on the heap, because the list is handed over
// through recording_importer::objects.
nested_package_list *nested_of(const std::vector<std::pair<const char *, const char *>> &ids) {
    nested_package_list *l = new nested_package_list();
    for (const auto &i : ids) l->push_back(new pair(ustring(i.first), ustring(i.second)));
    return l;
}

// A package with every keyword set to a value other than its default.
void fill(cm_package &p) {
    // The times and the variable list are not set here; each caller sets those to values it can
    // compare.
    p.set_name(ustring("editor"));
    p.set_title(ustring("An editor"));
    // The quotes, comma and blanks matter in the plug-in test, where the text has to survive being
    // written to a file and read back.
    p.set_description(ustring("edits, with \"quotes\" and blanks"));
    p.set_version(ustring("4.2"));
    p.set_copyright(ustring("(c) nobody"));
    p.set_web_view_mode((cm_package::web_view_mode)2);
    p.set_undoable(1);
    p.set_committable(2);
    p.set_save_default_variables(1);
    p.set_history_reset(1);
    p.set_source_path(zq_pathname("/spb/editor.spb"));
    p.set_src_host(ustring("server"));
    p.set_stage_area(zq_pathname("/stage"));
    p.set_mv_on_rm_host(1);
    p.set_check_no_src_host(1);
    p.set_lenient_distribution(1);
    p.set_default_cm_operation(ustring("install"));
    p.set_default_srvr_mode(3);
    // These two bits together are 0x14, the "20" that the import test gives as operation_mode.
    p.set_default_cmop_mode(mode::transactional | mode::undoable);
    p.set_log_path(zq_pathname("/var/log/editor"));
    // Octal here, but exported as a decimal integer: 0644 is 6*64 + 4*8 + 4 = 420.
    p.set_log_mode(0644);
    // User id 0 is a real setting and must be exported. The value for "not set" is -1, so a test
    // for zero in the export would lose it.
    p.set_log_uid(0);
    p.set_log_gid(12);
    p.set_post_notice(1);
    p.set_mail_id(ustring("root@host"));
    p.set_before_prog_path(zq_pathname("/bin/before"));
    p.set_before_input_path(zq_pathname("/etc/before.in"));
    p.set_src_before_as_uid(7);
    p.set_src_before_skip_non_zero(1);
    p.set_src_after_prog_path(zq_pathname("/bin/after"));
    p.set_src_after_input_path(zq_pathname("/etc/after.in"));
    p.set_src_after_as_uid(8);
    p.set_before_prog_env(ustring("A=1"));
    p.set_after_prog_env(ustring("B=2"));
    p.set_no_chk_on_rm(1);
    p.set_log_host(ustring("loghost"));
    p.set_versioning_type(5);
    p.set_package_type(6);
    p.set_dependency(ustring("$(installed_software) >= 'base^1.0'"));
    // The package's own id comes first, followed by another one. The second id is what makes the
    // export write the nested list; a list with a single id is left out.
    p.insert_package_id(pair(ustring("editor"), ustring("4.2")));
    p.insert_package_id(pair(ustring("spell"), ustring("1.1")));
    log_object_list *logs = new log_object_list();
    recording_importer settings;
    settings.values = {{"location", "/var/log/editor"}, {"unix_user_id", "3"}, {"unix_group_id", "4"}};
    // The list gets its settings by running its own import on a small importer. It is then handed
    // to the package and not deleted here.
    logs->import(settings);
    p.set_log_object_list(logs);
}

// Runs an import in which every question goes unanswered. The importer still records each keyword,
// which gives the full order, and the package shows which values an empty definition leaves
// behind.
TEST(PackageDefinition, ImportAsksEveryKeywordInOrder) {
    run_isolated([](const std::string &) {
        recording_importer imp;
        cm_package p;
        p.import(imp);
        // Checked first because the range below is built from that many elements and would run
        // past the end of a shorter list.
        ASSERT_GE(imp.asked.size(), k_import_order.size());
        std::vector<std::string> own(imp.asked.begin(), imp.asked.begin() + k_import_order.size());
        EXPECT_EQ(k_import_order, own);
        // Then the composite part: its flag, then the command base's condition.
        EXPECT_EQ("b:stop_on_failure", imp.asked[k_import_order.size()]);
        EXPECT_EQ("s:condition", imp.asked[k_import_order.size() + 1]);

        // Nothing in the definition: the defaults stay, except what is
        // always set.
        cm_package fresh;
        EXPECT_EQ(text(fresh.get_title()), text(p.get_title()));
        EXPECT_EQ(-1, p.get_log_mode());
        EXPECT_EQ(mode::not_transactional, p.get_default_cmop_mode());
        EXPECT_EQ(&p, p.get_package());
        // Compares pointers: the package refers to the very chain that the builder gives out, not
        // to a copy of it.
        EXPECT_EQ(variable_list_builder::get_importer_variables(nullptr), p.get_variable_list());
        // The import puts the package's own id in the list even when name and version are empty,
        // hence "" + "^" + "".
        EXPECT_EQ((std::vector<std::string>{"^"}), ids_of(p));
        variable_list_builder::free_variables();
    });
}

// Gives each keyword a value that can be told from the default and reads it back through the
// getters. The numbers differ where two fields could be mixed up, such as 7 and 8 for the two
// as_uid keywords.
TEST(PackageDefinition, ImportReadsEveryKeyword) {
    run_isolated([](const std::string &) {
        recording_importer imp;
        imp.values = {{"name", "editor"}, {"title", "T"}, {"description", "D"}, {"web_view_mode", "2"},
                      {"version", "4.2"}, {"copyright", "C"}, {"undoable", "1"}, {"committable", "2"},
                      {"save_default_variables", "1"}, {"history_reset", "1"}, {"spb_path", "/spb"},
                      {"source_host_name", "@ManagedNode:alpha"}, {"stage_area", "/stage"},
                      {"move_removing_host", "1"}, {"no_check_source_host", "1"}, {"lenient_distribution", "1"},
                      {"default_operation", "install"}, {"server_mode", "3"}, {"operation_mode", "20"},
                      {"log_path", "/log"}, {"log_mode", "420"}, {"log_user_id", "0"}, {"post_notice", "1"},
                      {"mail_id", "m"}, {"before_program_path", "/b"}, {"before_input_path", "/bi"},
                      {"before_as_uid", "7"}, {"skip_non_zero", "1"}, {"after_program_path", "/a"},
                      {"after_input_path", "/ai"}, {"after_as_uid", "8"}, {"before_prog_env", "BE"},
                      {"after_prog_env", "AE"}, {"no_chk_on_rm", "1"}, {"log_host_name", "@beta"},
                      {"log_gid", "12"}, {"versioning_type", "5"}, {"package_type", "6"}, {"dependency", "dep"}};
        // These are no time values. The import has to take them, free them and set the times from
        // the clock.
        imp.objects["creation_time"] = new counted();
        imp.objects["last_modification_time"] = new counted();
        // The clock is read before and after the import, so the check holds even if a second
        // passes in between.
        const int before = (int)std::time(nullptr);
        cm_package p;
        // A creation time far in the past, so that an import that left the old value standing
        // would fail the lower bound below.
        p.set_creation_time(1);
        p.import(imp);
        const int after = (int)std::time(nullptr);
        EXPECT_EQ(0, counted::live);  // both time objects freed
        EXPECT_GE(p.get_creation_time(), before);
        EXPECT_LE(p.get_creation_time(), after);
        EXPECT_EQ(p.get_creation_time(), p.get_last_modification_time());

        EXPECT_EQ("editor", text(p.get_name()));
        EXPECT_EQ("T", text(p.get_title()));
        EXPECT_EQ("D", text(p.get_description()));
        EXPECT_EQ(2, (int)p.get_web_view_mode());
        EXPECT_EQ("4.2", text(p.get_version()));
        EXPECT_EQ("C", text(p.get_copyright()));
        EXPECT_EQ(1, p.get_undoable());
        EXPECT_EQ(2, p.get_committable());
        EXPECT_EQ(1, p.get_save_default_variables());
        EXPECT_EQ(1, p.get_history_reset());
        EXPECT_EQ("/spb", text(p.get_source_path().to_string()));
        // Both the '@' and the "ManagedNode:" after it are cut here, while the log host "@beta"
        // below loses just its '@'. HostPrefixCut goes through the other forms.
        EXPECT_EQ("alpha", text(p.get_src_host()));
        EXPECT_EQ("/stage", text(p.get_stage_area().to_string()));
        EXPECT_EQ(1, p.get_mv_on_rm_host());
        EXPECT_EQ(1, p.get_check_no_src_host());
        EXPECT_EQ(1, p.get_lenient_distribution());
        EXPECT_EQ("install", text(p.get_default_cm_operation()));
        EXPECT_EQ(3, p.get_default_srvr_mode());
        // The decimal text "20" comes back as the two bits. The import also applies this default
        // mode to the package's own flags, which is why the three getters below follow it.
        EXPECT_EQ(mode::transactional | mode::undoable, p.get_default_cmop_mode());
        EXPECT_EQ(1, p.get_is_transactional());  // 0x14: transactional and undoable
        EXPECT_EQ(1, p.get_is_undoable());
        EXPECT_EQ(0, p.get_is_auto_commit());
        EXPECT_EQ("/log", text(p.get_log_path().to_string()));
        EXPECT_EQ(420, p.get_log_mode());
        EXPECT_EQ(0, p.get_log_uid());
        EXPECT_EQ(1, p.get_post_notice());
        EXPECT_EQ("m", text(p.get_mail_id()));
        EXPECT_EQ("/b", text(p.get_before_prog_path().to_string()));
        EXPECT_EQ("/bi", text(p.get_before_input_path().to_string()));
        EXPECT_EQ(7, p.get_src_before_as_uid());
        EXPECT_EQ(1, p.get_src_before_skip_non_zero());
        EXPECT_EQ("/a", text(p.get_src_after_prog_path().to_string()));
        EXPECT_EQ("/ai", text(p.get_src_after_input_path().to_string()));
        EXPECT_EQ(8, p.get_src_after_as_uid());
        EXPECT_EQ("BE", text(p.get_before_prog_env()));
        EXPECT_EQ("AE", text(p.get_after_prog_env()));
        EXPECT_EQ(1, p.get_no_chk_on_rm());
        EXPECT_EQ("beta", text(p.get_log_host()));
        EXPECT_EQ(12, p.get_log_gid());
        EXPECT_EQ(5u, p.get_versioning_type());
        EXPECT_EQ(6u, p.get_package_type());
        EXPECT_EQ("dep", text(p.get_dependency()));
        // No nested list was given, so the list consists of the id made from the imported name and
        // version.
        EXPECT_EQ((std::vector<std::string>{"editor^4.2"}), ids_of(p));
        variable_list_builder::free_variables();
    });
}

// Pins down what each direction removes. The import cuts one leading '@' and then "ManagedNode:",
// matched by case and only after an '@'. The export cuts the '@' alone: "@ManagedNode:alpha" is
// imported as "alpha" but exported as "ManagedNode:alpha".
TEST(PackageDefinition, HostPrefixCut) {
    struct row {
        const char *given;  // null: no keyword
        // Expected for the source host and the log host alike, as both keywords get the same text.
        const char *imported;
        const char *exported_source;
    };
    const row rows[] = {
        {"@ManagedNode:alpha", "alpha", "ManagedNode:alpha"},
        {"@alpha", "alpha", "alpha"},
        {"alpha", "alpha", "alpha"},
        {nullptr, "", ""},
        {"@ManagedNode:", "", "ManagedNode:"},
        {"@@alpha", "@alpha", "@alpha"},
        {"@managednode:alpha", "managednode:alpha", "managednode:alpha"},
        {"@", "", ""},
        {"ManagedNode:alpha", "ManagedNode:alpha", "ManagedNode:alpha"},
    };
    run_isolated([&](const std::string &) {
        for (const row &r : rows) {
            SCOPED_TRACE(r.given != nullptr ? r.given : "(absent)");
            recording_importer imp;
            if (r.given != nullptr) {
                imp.values["source_host_name"] = r.given;
                imp.values["log_host_name"] = r.given;
            }
            cm_package p;
            p.import(imp);
            EXPECT_EQ(r.imported, text(p.get_src_host()));
            EXPECT_EQ(r.imported, text(p.get_log_host()));

            // The export cuts one '@' of the source host; the log host goes
            // out unchanged.
            cm_package q;
            // With no variable list the export is independent of the chain that the import above
            // has just built.
            q.set_variable_list(nullptr);
            q.set_src_host(ustring(r.given != nullptr ? r.given : ""));
            q.set_log_host(ustring(r.given != nullptr ? r.given : ""));
            recording_exporter e;
            q.export_(e);
            EXPECT_EQ(r.exported_source, e.value("s:source_host_name"));
            EXPECT_EQ(r.given != nullptr ? r.given : "", e.value("s:log_host_name"));
        }
        variable_list_builder::free_variables();
    });
}

// Exports a full package to check the order, the formats and the end of the stanza, then a sparse
// one to check which keywords are left out.
TEST(PackageDefinition, ExportWritesEveryKeywordInOrder) {
    run_isolated([](const std::string &) {
        // The times are written in local time, so the zone is fixed to make the expected text the
        // same on every machine. tzset makes the change take effect.
        setenv("TZ", "UTC", 1);
        tzset();
        cm_package p;
        fill(p);
        p.set_creation_time(1015218367);  // 2002-03-04 05:06:07 UTC
        p.set_last_modification_time(1015218368);
        // The last list of the chain is written, whichever list it is.
        variable_list *chain = list_of({{"first", "1"}});
        // The chain is "first" and behind it "last", so the list to be written is not the head
        // that the package holds.
        chain->set_defaults(list_of({{"last", "2"}}));
        p.set_variable_list(chain);
        recording_exporter e;
        p.export_(e);
        std::vector<std::string> keys = e.keys();
        // The two extra places are for the keywords of the composite part and the command base,
        // which are read by index below.
        ASSERT_GE(keys.size(), k_export_order.size() + 2);
        EXPECT_EQ(k_export_order, std::vector<std::string>(keys.begin(), keys.begin() + k_export_order.size()));
        // The stanza is closed after the inherited parts have written theirs, so their keywords
        // belong to the package's stanza.
        EXPECT_EQ("]", keys.back());
        // Then the composite part: its flag, then the command base.
        EXPECT_EQ("b:stop_on_failure", keys[k_export_order.size()]);
        EXPECT_EQ("s:condition", keys[k_export_order.size() + 1]);

        EXPECT_EQ("2002-03-04 05:06:07", e.value("s:creation_time"));
        EXPECT_EQ("2002-03-04 05:06:08", e.value("s:last_modification_time"));
        EXPECT_EQ("420", e.value("i:log_mode"));
        EXPECT_EQ("0", e.value("i:log_user_id"));
        EXPECT_EQ("2", e.value("i:web_view_mode"));
        EXPECT_EQ("com.corvex.zq.cmObjects.NestedPackageList", e.value("o:nested_software_package"));
        EXPECT_EQ("com.corvex.zq.cmObjects.LogObjectList", e.value("o:log_object_list"));

        // -1 log settings, a package id list of the package alone, a chain
        // ending in an empty list and no log object list.
        cm_package q;
        // One id is not enough for the nested_software_package keyword to be written.
        q.insert_package_id(pair(ustring("x"), ustring("1")));
        variable_list *empty_tail = list_of({{"head", "1"}});
        // The head has an entry but the last list has none. Since the last list decides,
        // default_variables is left out.
        empty_tail->set_defaults(new variable_list(nullptr));
        q.set_variable_list(empty_tail);
        recording_exporter e2;
        q.export_(e2);
        for (const char *absent : {"i:log_mode", "i:log_user_id", "i:log_gid", "o:nested_software_package",
                                   "o:default_variables"}) {
            EXPECT_EQ("<absent>", e2.value(absent)) << absent;
        }
        // Unlike the keywords above, this one is written even without an object.
        EXPECT_EQ("null", e2.value("o:log_object_list"));
        // set_variable_list leaves the list with the caller, so the test deletes the heads it
        // made.
        delete chain;
        delete empty_tail;
    });
}

// The nested list read replaces the one held, and the package's own id is put in front unless the
// list already has it. With no keyword the list held is kept and gets the own id in front in the
// same way.
TEST(PackageDefinition, NestedPackageList) {
    struct row {
        const char *what;
        std::vector<std::pair<const char *, const char *>> nested;  // empty: no keyword
        // The ids expected after the import, in order. An id matches only if name and version are
        // both equal: "editor^4.1" does not stand for "editor^4.2", so both are in the last row's
        // list.
        std::vector<std::string> ids;
    };
    const std::vector<row> rows = {
        {"no nested list: the list held stays", {}, {"editor^4.2", "stale^0"}},
        {"the package not listed", {{"spell", "1.1"}, {"dict", "2"}}, {"editor^4.2", "spell^1.1", "dict^2"}},
        {"the package listed second", {{"spell", "1.1"}, {"editor", "4.2"}}, {"spell^1.1", "editor^4.2"}},
        {"another version of it", {{"editor", "4.1"}}, {"editor^4.2", "editor^4.1"}},
    };
    run_isolated([&](const std::string &) {
        for (const row &r : rows) {
            SCOPED_TRACE(r.what);
            recording_importer imp;
            imp.values = {{"name", "editor"}, {"version", "4.2"}};
            // An empty row must leave the keyword out altogether. An empty list object would be a
            // different case, a list read with nothing in it.
            if (r.nested.size() > 0) imp.objects["nested_software_package"] = nested_of(r.nested);
            cm_package p;
            // An id from before the import, which shows whether the list was kept or replaced: it
            // survives in the first row only.
            p.insert_package_id(pair(ustring("stale"), ustring("0")));
            p.import(imp);
            EXPECT_EQ(r.ids, ids_of(p));
        }
        // An object of another kind under the keyword is freed and ignored.
        recording_importer imp;
        imp.values = {{"name", "editor"}, {"version", "4.2"}};
        imp.objects["nested_software_package"] = new counted();
        cm_package p;
        p.import(imp);
        EXPECT_EQ(0, counted::live);
        EXPECT_EQ((std::vector<std::string>{"editor^4.2"}), ids_of(p));
        variable_list_builder::free_variables();
    });
}

// Covers the object keywords and the mode in separate blocks, each with its own importer and
// package, so that nothing carries over but the variables held by the builder.
TEST(PackageDefinition, VariablesAndLogObjects) {
    run_isolated([](const std::string &) {
        {
            recording_importer imp;
            imp.objects["default_variables"] = list_of({{"color", "blue"}});
            cm_package p;
            p.import(imp);
            variable_list *chain = p.get_variable_list();
            ASSERT_NE(nullptr, chain);
            EXPECT_EQ(variable_list_builder::get_importer_variables(nullptr), chain);
            // get_value returns a string that the caller has to free, hence the unique_ptr.
            std::unique_ptr<ustring> v(chain->get_value(ustring("color")));
            ASSERT_NE(nullptr, v);
            EXPECT_EQ("blue", text(*v));
            // The variables read are not merged into the head of the chain; they hang behind it as
            // its defaults, and get_value on the head finds them there.
            EXPECT_EQ(1, chain->get_defaults()->contains(ustring("color")));
        }
        {
            // Not a variable list: freed; the chain is the one built last.
            recording_importer imp;
            imp.objects["default_variables"] = new counted();
            cm_package p;
            p.import(imp);
            EXPECT_EQ(0, counted::live);
            EXPECT_EQ(variable_list_builder::get_importer_variables(nullptr), p.get_variable_list());
        }
        {
            // A log object list replaces the one held; another kind is dropped.
            recording_importer imp;
            log_object_list *read = new log_object_list();
            imp.objects["log_object_list"] = read;
            cm_package p;
            p.set_log_object_list(new log_object_list());
            p.import(imp);
            // The same pointer, so the package takes over the object itself. The importer has
            // emptied its entry and won't delete it.
            EXPECT_EQ(read, p.get_log_object_list());
            recording_importer other;
            other.objects["log_object_list"] = new counted();
            // A second import into the same package: the object of the wrong kind is freed, and
            // the list from the first import must stay in place.
            p.import(other);
            EXPECT_EQ(0, counted::live);
            EXPECT_EQ(read, p.get_log_object_list());
        }
        {
            // Absent operation mode: the attribute's value is applied.
            recording_importer imp;
            cm_package p;
            // Two flags that a new package's default mode does not include, so the checks below
            // can only succeed if the import applied this value.
            p.set_default_cmop_mode(mode::force | mode::auto_commit);
            p.import(imp);
            EXPECT_EQ(1, p.get_is_force());
            EXPECT_EQ(1, p.get_is_auto_commit());
            EXPECT_EQ(0, p.get_is_transactional());
        }
        variable_list_builder::free_variables();
    });
}

// ---- through the plug-in -------------------------------------------------------

const std::string k_plugin = ULVEX_TEST_DEFINITION_PLUGIN;

// Finds a function in the plug-in that the importer factory has already loaded. Returns null if
// the library is not loaded or has no such symbol, so callers check the result before the first
// call.
template <typename F>
F plugin_function(const char *name) {
    // RTLD_NOLOAD gives a handle only for a library already in the process and never loads one.
    // The test therefore shares the plug-in's counters with the factory and has to load an
    // exporter or importer first.
    void *h = dlopen((k_plugin + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return nullptr;
    F f = reinterpret_cast<F>(dlsym(h, name));
    // Gives back only the reference taken above. The function returned stays usable for as long as
    // the factory keeps the library loaded.
    dlclose(h);
    return f;
}

// Writes the settings that tie the name "tdef" to the test plug-in. It has to run before the
// factory is asked for "tdef". The library is named without ".so", which plugin_function adds
// itself.
void configure_tdef(const std::string &home) {
    std::string dir = home + "/.zrpis";
    mkdir(dir.c_str(), 0700);
    ulvex_test::write_file(dir + "/zrpis.ini",
                           "[#MOBILE]\nproduct_dir=" + home + "/pd\nimport_libraries=tdef," + k_plugin + "\n");
}

// Takes a full package through a real file: export, write, read, import. The two packages are then
// compared by their encoded form, and what that form leaves out is compared separately.
TEST(PackageDefinitionPlugin, ExportThenImportGivesAnEqualPackage) {
    run_isolated([](const std::string &home) {
        configure_tdef(home);
        exporter *exp = importer_factory::load_exporter(ustring("tdef"));
        ASSERT_NE(nullptr, exp);
        // Looked up only now because the library must be loaded first. live() is called again
        // after both the exporter and the importer are unloaded, so the library has to remain
        // loaded until then.
        auto write = plugin_function<int (*)(exporter *, const char *)>("tdef_write");
        auto read = plugin_function<int (*)(importer *, const char *)>("tdef_read");
        auto live = plugin_function<int (*)()>("tdef_live");
        ASSERT_NE(nullptr, write);
        ASSERT_NE(nullptr, read);
        ASSERT_NE(nullptr, live);

        cm_package original;
        fill(original);
        original.set_creation_time(1015218367);
        original.set_last_modification_time(1015218367);
        // What the import gives the definition's operation mode.
        original.set_operation_option(original.get_default_cmop_mode());
        // "$(color) big" has to come back as written, not expanded, and the variable with an empty
        // value must not get lost on the way.
        variable_list *vars = list_of({{"color", "blue"}, {"size", "$(color) big"}, {"empty", ""}});
        original.set_variable_list(vars);

        original.export_(*exp);
        const std::string file = home + "/editor.tdef";
        ASSERT_EQ(1, write(exp, file.c_str()));
        // Only after the write, which takes its content from this exporter.
        importer_factory::unload_exporter(exp);

        importer *imp = importer_factory::load_importer(ustring("tdef"));
        ASSERT_NE(nullptr, imp);
        ASSERT_EQ(1, read(imp, file.c_str()));
        ustring stanza;
        // Moves the importer to the first stanza of the file. The import reads keywords from the
        // current stanza, so this has to come first.
        ASSERT_EQ(1, imp->next_stanza(stanza));
        EXPECT_EQ("package", text(stanza));
        cm_package copy;
        const int before = (int)std::time(nullptr);
        copy.import(*imp);
        const int after = (int)std::time(nullptr);
        EXPECT_EQ(importer::import_ok, imp->get_result());
        importer_factory::unload_importer(imp);
        // The count is taken after both are unloaded and the import is done, so it also covers
        // time values that the package should have freed.
        EXPECT_EQ(0, live()) << "importer, exporter or time values left";

        // The times are the import's; with those the two are equal.
        EXPECT_GE(copy.get_creation_time(), before);
        EXPECT_LE(copy.get_last_modification_time(), after);
        // The import sets the clock's time and not the 1015218367 in the file, so the copy's times
        // are put into the original. Otherwise the encoded forms would differ in these fields
        // alone.
        original.set_creation_time(copy.get_creation_time());
        original.set_last_modification_time(copy.get_last_modification_time());
        // Comparing the encoded bytes covers the encoded members in one step, and the hex text
        // makes a difference readable in the failure message.
        EXPECT_EQ(ulvex_test::show_hex(ulvex_test::encoded(&original)),
                  ulvex_test::show_hex(ulvex_test::encoded(&copy)));

        // What the wire form leaves out: the variables (their table's order
        // may differ) and the flags.
        variable_list *last = copy.get_variable_list()->get_defaults();
        EXPECT_EQ(entries_of(vars), entries_of(last));
        // Guards the comparison above, which would also succeed if both maps were empty or had
        // lost the same entries.
        EXPECT_EQ(3u, entries_of(last).size());
        // These flags are equal only because the original was given its default mode as operation
        // option before the export, as the import does for the copy.
        EXPECT_EQ(original.get_is_transactional(), copy.get_is_transactional());
        EXPECT_EQ(original.get_is_undoable(), copy.get_is_undoable());
        // The list was written with the own id in first place, so the import finds it there and
        // does not add it a second time.
        EXPECT_EQ((std::vector<std::string>{"editor^4.2", "spell^1.1"}), ids_of(copy));

        delete vars;
        variable_list_builder::free_variables();
    });
}

}  // namespace
