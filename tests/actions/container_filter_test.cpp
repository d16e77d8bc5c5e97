// The object containers and the filter algorithms, on real files in a
// temporary root through the file kind plug-in: the undo tree of an add
// container run back, selections by change and by time, verification,
// sizes, and the containers' wire form, definition form and data slots.
#include "file_kind_support.h"

#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/cm_add_object_container.h"
#include "actions/cm_remove_object.h"
#include "actions/cm_remove_object_container.h"
#include "actions/detect_any_change.h"
#include "actions/detect_changes_after_time.h"
#include "actions/empty.h"
#include "actions/estimate_size.h"
#include "actions/list_iterator.h"
#include "actions/command_hooks.h"
#include "actions/operation_vocabulary.h"
#include "actions/verify_operation.h"
#include "test_command.h"

namespace {

using namespace file_kind_test;
using ulvex_test::read_file;
using ulvex_test::write_file;

// mbcs_str may answer null, which std::string cannot be built from; such a string reads as empty
// here, so the tests cannot tell the two apart.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

cm_command *first(cm_composite_command &c) { return static_cast<cm_command *>(c.get_list_ptr()->first()); }

std::vector<std::string> names_in(cm_composite_command &c) {
    std::vector<std::string> n;
    for (list_iterator it(c.get_list_ptr(), 0); it; it++) n.push_back(text(static_cast<cm_command *>(*it)->get_name()));
    return n;
}

// Each row is path, kind, mode and data. The second has its length given because it holds a zero
// byte, at which a plain literal would be cut: "new b" is five characters and three more bytes
// follow. The modes all differ, so a mixed-up one shows.
const std::vector<file_spec> abc = {
    {"a.txt", 0, 0644, "new a\n"},
    {"dir/b.bin", 0, 0600, std::string("new b\0\1\2", 8)},
    {"c.txt", 0, 0640, std::string(5000, 'c')},
};

class Containers : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "containers"; }
    void SetUp() override {
        // The base set-up comes first, as at() hands out paths in the temporary directory it
        // makes.
        temp_dir_test::SetUp();
        ASSERT_NE(nullptr, api().make) << "the file kind plug-in was not found by the loader";
        root = at("root");
        copies = at("copies");
        ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(copies.c_str(), 0700));
        api().set_root(root.c_str());
        api().set_copies_dir(copies.c_str());
        api().set_sync("batch");
        ::umask(022);
    }
    void TearDown() override {
        // The plug-in is synced while the files it wrote still exist, before the base class takes
        // the directory down.
        api().sync();
        temp_dir_test::TearDown();
    }
    // A package with one add container holding an add action per file.
    std::unique_ptr<cm_package> package(const std::vector<file_spec> &files, cm_add_object_container **box = nullptr) {
        // The package owns the container and its actions; box only lends a pointer, valid as long
        // as the package lives and keeps the container.
        std::unique_ptr<cm_package> p(new cm_package());
        p->set_name(ustring("p1"));
        p->set_version(ustring("1.0"));
        cm_add_object_container *c = new cm_add_object_container();
        p->add(c, nullptr);
        for (const file_spec &f : files) c->add(new cm_add_object(make_object(f)), nullptr);
        if (box != nullptr) *box = c;
        return p;
    }
    // Kind 0 rows only, in the same order as the actions, since the block is read member by
    // member.
    std::vector<std::pair<std::string, std::string>> members(const std::vector<file_spec> &files) {
        std::vector<std::pair<std::string, std::string>> m;
        for (const file_spec &f : files)
            if (f.kind == 0) m.push_back({f.path, f.data});
        return m;
    }
    // Writes the block and runs the install phase on it, giving back the package's result for the
    // caller to judge. The block write is checked with EXPECT, as ASSERT can only be used in
    // functions returning void. The counter gives every call its own block file, so a test may
    // install more than once.
    int install(cm_package &pkg, const std::vector<file_spec> &files) {
        std::string block = at("block-" + std::to_string(++blocks) + ".spb");
        EXPECT_TRUE(write_block(block, &pkg, members(files)));
        bound_block b(pkg, block);
        pkg.do_execute(action::install, phase::do_phase);
        return (int)pkg.get_result();
    }
    std::string in_root(const std::string &rel) const { return root + "/" + rel; }

    std::string root, copies;
    int blocks = 0;
};

// The undo tree of an add container [a, b, c] for an install is
// [undo c, undo b, undo a]; saved as a block and run, it puts every old
// file back byte for byte.
TEST_F(Containers, UndoOfAnInstallRestoresTheOldFiles) {
    // Old contents differ from the new in bytes and length, one with a zero byte inside, so a file
    // that was not put back cannot pass for restored.
    const std::vector<std::string> old = {"old a", std::string("old\0b", 5), "old c, longer than before"};
    ASSERT_EQ(0, ::mkdir(in_root("dir").c_str(), 0755));
    for (size_t i = 0; i < abc.size(); ++i) write_file(in_root(abc[i].path), old[i]);
    ::chmod(in_root("c.txt").c_str(), 0604);

    auto pkg = package(abc);
    // The backup has to be taken before the install, while the old files are still in the root;
    // do_backup hands back a tree that the caller owns.
    pkg->can_backup(action::install);
    ASSERT_EQ(result::success, (int)pkg->get_result());
    std::unique_ptr<cm_command> undo(pkg->do_backup(pkg.get(), nullptr, action::install));
    ASSERT_NE(nullptr, undo.get());
    ASSERT_EQ(result::success, (int)pkg->get_result());
    cm_composite_command *undo_root = dynamic_cast<cm_composite_command *>(undo.get());
    ASSERT_NE(nullptr, undo_root);
    cm_composite_command *undo_box = dynamic_cast<cm_composite_command *>(first(*undo_root));
    ASSERT_NE(nullptr, undo_box);
    EXPECT_EQ((std::vector<std::string>{"add c.txt", "add dir/b.bin", "add a.txt"}), names_in(*undo_box));

    ASSERT_EQ(result::success, install(*pkg, abc));
    for (const file_spec &f : abc) ASSERT_EQ(f.data, read_file(in_root(f.path)));

    // The undo package: the undo tree's actions, their old bytes saved as
    // the members of a block.
    cm_package undo_pkg;
    // The container is taken out of the undo tree's list before the new package adopts it; left in
    // both, it would have two owners.
    undo_root->get_list_ptr()->remove(undo_box);
    undo_pkg.add(undo_box, nullptr);
    std::string block = at("undo.spb");
    {
        file_output_channel out(zq_pathname(block.c_str()), 0);
        zipping_channel zip(&out);
        // Method 8 is deflate in the zip format.
        zip.set_method(8);
        // The block opens with an entry of this name ahead of the members. One byte is enough
        // here, because the install below takes its actions from undo_pkg in memory.
        ASSERT_TRUE(zip.put_next_entry(new zip_entry("SoftwarePackage")));
        zip.write(reinterpret_cast<unsigned char *>(const_cast<char *>("x")), 1);
        // By now the root holds the new files, so the old bytes must come from what do_backup
        // kept, not from the root.
        undo_pkg.save_command(&zip);
        EXPECT_EQ(result::success, (int)undo_pkg.get_result());
        // finish completes the archive and must come before the channel under it is closed.
        ASSERT_TRUE(zip.finish());
        out.close();
    }
    bound_block b(undo_pkg, block);
    undo_pkg.do_execute(action::install, phase::do_phase);
    EXPECT_EQ(result::success, (int)undo_pkg.get_result());
    for (size_t i = 0; i < abc.size(); ++i) EXPECT_EQ(old[i], read_file(in_root(abc[i].path))) << abc[i].path;
    // 0604 is neither the mode in abc nor what a fresh file would get, so it can only come from
    // the backup.
    EXPECT_EQ(0604, mode_of(in_root("c.txt")));
    // An empty name means that every member of the block was used up.
    EXPECT_EQ("", b.next_name());
}

// select_commands(detect_any_change) keeps exactly the changed files.
TEST_F(Containers, SelectingTheChangedFiles) {
    const std::vector<file_spec> five = {abc[0], abc[1], abc[2], {"d.txt", 0, 0644, "d"}, {"e.txt", 0, 0644, "e"}};
    auto pkg = package(five);
    ASSERT_EQ(result::success, install(*pkg, five));
    write_file(in_root("dir/b.bin"), "changed");
    ::chmod(in_root("d.txt").c_str(), 0600);  // a mode counts too
    ::unlink(in_root("e.txt").c_str());

    // Selecting prunes the package it runs on, so each selection here starts from a newly built
    // one.
    auto selected = package(five);
    detect_any_change changed;
    EXPECT_EQ(1, selected->select_commands(changed, 0));
    cm_composite_command *box = static_cast<cm_composite_command *>(first(*selected));
    EXPECT_EQ((std::vector<std::string>{"add dir/b.bin", "add d.txt", "add e.txt"}), names_in(*box));
    for (list_iterator it(box->get_list_ptr(), 0); it; it++) {
        cm_add_object *a = static_cast<cm_add_object *>(*it);
        // What is kept is meant to be installed over files that differ or are newer, which is why
        // both replace flags have to be 1.
        EXPECT_EQ(1, a->get_replace_if_existing());
        EXPECT_EQ(1, a->get_replace_if_newer());
    }

    // Nothing changed: nothing is kept, the emptied container goes too.
    auto again = package({abc[0], abc[2]});
    detect_any_change none;
    EXPECT_EQ(0, again->select_commands(none, 0));
    EXPECT_TRUE(again->is_empty());

    // empty keeps nothing.
    auto all = package(five);
    empty keep_nothing;
    EXPECT_EQ(0, all->select_commands(keep_nothing, 0));
    EXPECT_TRUE(all->is_empty());
}

TEST_F(Containers, SelectingByModificationTime) {
    auto pkg = package(abc);
    ASSERT_EQ(result::success, install(*pkg, abc));
    const time_t t = 1500000000;
    for (const file_spec &f : abc) {
        struct utimbuf u = {t, t};
        ASSERT_EQ(0, ::utime(in_root(f.path).c_str(), &u));
    }
    struct utimbuf later = {t + 10, t + 10};
    ASSERT_EQ(0, ::utime(in_root("c.txt").c_str(), &later));
    struct row {
        zlong time;
        std::vector<std::string> kept;
    };
    // c.txt is ten seconds newer than the other two. Asked for t, it alone is later; asked for t -
    // 1, all three are; asked for t + 10, even c.txt is merely equal and nothing stays.
    const row rows[] = {
        {(zlong)t, {"add c.txt"}},                                     // equal is not after
        {(zlong)t - 1, {"add a.txt", "add dir/b.bin", "add c.txt"}},   // one second earlier
        {(zlong)t + 10, {}},
    };
    for (const row &r : rows) {
        auto p = package(abc);
        detect_changes_after_time after(r.time);
        EXPECT_EQ(r.kept.empty() ? 0 : 1, p->select_commands(after, 0)) << r.time;
        std::vector<std::string> kept;
        // With nothing kept the container goes too, so there is no first child to look into.
        if (!p->is_empty()) kept = names_in(*static_cast<cm_composite_command *>(first(*p)));
        EXPECT_EQ(r.kept, kept) << r.time;
    }
}

// verify_operation collects exactly the failing actions, in walk order.
TEST_F(Containers, VerificationCollectsTheFailingActions) {
    const std::vector<file_spec> five = {abc[0], abc[1], abc[2], {"d.txt", 0, 0644, "d"}, {"e.txt", 0, 0644, "e"}};
    auto pkg = package(five);
    ASSERT_EQ(result::success, install(*pkg, five));
    write_file(in_root("dir/b.bin"), "changed");
    ::unlink(in_root("d.txt").c_str());
    // Clears what the install left on the commands, so the results read below come from the
    // verification.
    pkg->reset_command_status();

    cm_package failed;
    verify_operation verify(&failed, 0, 0);
    verify.set_action(cm_command::a_verify_execute);
    verify.set_phase(phase::do_phase);
    EXPECT_EQ(1, pkg->not_verify(verify));
    EXPECT_EQ(result::failure, (int)pkg->get_result());
    // The failing actions land directly in the package, without the container they came from.
    EXPECT_EQ((std::vector<std::string>{"add dir/b.bin", "add d.txt"}), names_in(failed));
    for (list_iterator it(failed.get_list_ptr(), 0); it; it++) {
        cm_command *c = static_cast<cm_command *>(*it);
        EXPECT_EQ(cm_command::failure, c->get_result());
        EXPECT_EQ(&failed, c->get_package());
    }

    // An action that is not to be run counts as verified.
    cm_package quiet;
    pkg->set_executed_all(1);  // a package not executed runs nothing done
    pkg->set_executed(0);
    // dir/b.bin and d.txt are still wrong on disk here, so the 0 shows that neither action was
    // looked at.
    verify_operation skipping(&quiet, cm_command::a_verify_execute, 1);
    EXPECT_EQ(0, pkg->not_verify(skipping));
    EXPECT_TRUE(quiet.is_empty());
    // Without a package to collect into, a failure is only answered.
    pkg->set_executed_all(0);
    verify_operation nowhere(nullptr, cm_command::a_verify_execute, 1);
    EXPECT_EQ(1, pkg->not_verify(nowhere));
}

// An action without its object is passed over by a selection and fails a
// verification; nothing dereferences the missing object.
TEST_F(Containers, AnActionWithoutItsObject) {
    auto pkg = package({abc[0]});
    ASSERT_EQ(result::success, install(*pkg, {abc[0]}));
    write_file(in_root("a.txt"), "changed");
    cm_add_object_container *box = static_cast<cm_add_object_container *>(first(*pkg));
    box->add(new cm_add_object(nullptr), nullptr);
    pkg->reset_command_status();
    cm_package failed;
    verify_operation verify(&failed, action::verify_install, phase::do_phase);
    EXPECT_EQ(1, pkg->not_verify(verify));
    // Two failures: a.txt, whose content changed, and the action with no object.
    EXPECT_EQ(2, failed.get_list_ptr()->size());
    detect_any_change changed;
    EXPECT_EQ(1, pkg->select_commands(changed, 0));
    // The selection drops the action with no object, so the preview that follows sees a.txt alone
    // and its 6 bytes.
    EXPECT_EQ((std::vector<std::string>{"add a.txt"}), names_in(*box));
    estimate_size size;
    pkg->preview(size);
    EXPECT_EQ((int)abc[0].data.size(), size.get_estimated_size());
}

// estimate_size matches the bytes that the install writes.
TEST_F(Containers, EstimatedSizeIsTheBytesWritten) {
    auto pkg = package(abc);
    estimate_size size;
    // Taken before the install, from the actions alone: 6 + 8 + 5000 gives 5014 bytes.
    pkg->preview(size);
    ASSERT_EQ(result::success, install(*pkg, abc));
    long written = 0;
    for (const file_spec &f : abc) {
        struct stat st;
        ASSERT_EQ(0, ::stat(in_root(f.path).c_str(), &st));
        written += (long)st.st_size;
    }
    EXPECT_EQ(written, size.get_estimated_size());
    estimate_size nothing;
    cm_package no_adds;
    // A command that adds no object contributes nothing.
    no_adds.add(new test_command("t"), nullptr);
    no_adds.preview(nothing);
    EXPECT_EQ(0, nothing.get_estimated_size());
}

// ---- the containers themselves ----------------------------------------------

TEST_F(Containers, FactoriesAndWireForm) {
    register_test_commands();
    for (int remove : {0, 1}) {
        std::unique_ptr<codable> made(remove ? make_CmRemoveObjectsContainer() : make_CmAddObjectsContainer());
        cm_composite_command *c = dynamic_cast<cm_composite_command *>(made.get());
        ASSERT_NE(nullptr, c);
        EXPECT_STREQ(remove ? "com.corvex.zq.cmObjects.CmRemoveObjectsContainer"
                            : "com.corvex.zq.cmObjects.CmAddObjectsContainer",
                     c->codable_name());
        EXPECT_EQ(1, c->codable_version());
        EXPECT_EQ(1, c->get_stop_on_failure());
        EXPECT_TRUE(c->is_empty());
        // Field 300 with a null record ends the record.
        ulvex_test::bytes b = ulvex_test::encoded(c);
        // The size is checked first because the comparison steps back six bytes from the end. The
        // field number leads them, high byte first: 0x012C is 300.
        ASSERT_GE(b.size(), 6u);
        EXPECT_EQ((ulvex_test::bytes{0x01, 0x2C, 0x09, 0x00, 0xFF, 0xFF}), ulvex_test::bytes(b.end() - 6, b.end()));
    }

    // With defaults and children: back as they went.
    cm_add_object_container box;
    box.add(new test_command("t1"), nullptr);
    cm_add_object *defaults = new cm_add_object(make_object(abc[0]));
    defaults->set_replace_if_existing(0);
    box.set_global_defaults(defaults);
    std::unique_ptr<codable> back(ulvex_test::decoded_cleanly(ulvex_test::encoded(&box)));
    cm_add_object_container *got = dynamic_cast<cm_add_object_container *>(back.get());
    ASSERT_NE(nullptr, got);
    ASSERT_NE(nullptr, got->get_global_defaults());
    EXPECT_EQ(0, got->get_global_defaults()->get_replace_if_existing());
    EXPECT_EQ("add a.txt", text(got->get_global_defaults()->get_name()));
    EXPECT_EQ((std::vector<std::string>{"t1"}), names_in(*got));
    // Encoding the decoded copy again also compares the fields that no getter above looks at.
    EXPECT_EQ(ulvex_test::encoded(&box), ulvex_test::encoded(got));

    // Decoding again without field 300 drops the defaults held before.
    cm_composite_command plain(1);
    // Only the composite's own fields are encoded, which gives a record that stops short of field
    // 300.
    ulvex_test::bytes composite_part = ulvex_test::encoded_with([&](encoder &e) { plain.encode_object(e); });
    decode_channel channel(new array_input_channel(composite_part.data(), (int)composite_part.size()), nullptr);
    decoder d(&channel);
    // Decoding goes into an object that already has defaults; keeping them would mix two records.
    got->decode_object(d, 1);
    EXPECT_EQ(nullptr, got->get_global_defaults());

    // A defaults object of another kind is a decoding error, and is freed.
    struct posing : cm_composite_command {
        posing() : cm_composite_command(1) {}
        // Under the add container's name the decoder builds a real add container, which then meets
        // a test_command in field 300 where an add action is expected.
        const char *codable_name() const override { return cm_add_object_container::cod_name; }
        void encode_object(encoder &e) const override {
            cm_composite_command::encode_object(e);
            test_command t("stray");
            e.encode_object_field(300, &t);
        }
    };
    posing p;
    int before = test_command::live();
    int error = 0;
    std::unique_ptr<codable> bad(ulvex_test::decoded(ulvex_test::encoded(&p), &error));
    EXPECT_NE(0, error);
    // Decoding may give back no object or a partly filled one; in the second case the stray must
    // not be held as defaults.
    if (bad != nullptr) {
        EXPECT_EQ(nullptr, static_cast<cm_add_object_container *>(bad.get())->get_global_defaults());
    }
    // Freed before the count, so that a stray still held by the result is not taken for a leak.
    bad.reset();
    EXPECT_EQ(before, test_command::live());
}

TEST_F(Containers, CopiesAssignmentAndPackage) {
    cm_add_object_container a;
    a.add(new test_command("x"), nullptr);
    a.set_global_defaults(new cm_add_object(make_object(abc[0])));
    cm_add_object_container copy(a);
    ASSERT_NE(nullptr, copy.get_global_defaults());
    // Different pointers: each container owns a copy of its defaults, or two destructors would
    // free the same object.
    EXPECT_NE(a.get_global_defaults(), copy.get_global_defaults());
    EXPECT_EQ((std::vector<std::string>{"x"}), names_in(copy));

    cm_add_object_container b;
    b.add(new test_command("y"), nullptr);
    b = a;  // only the defaults are assigned
    EXPECT_EQ((std::vector<std::string>{"y"}), names_in(b));
    ASSERT_NE(nullptr, b.get_global_defaults());
    EXPECT_NE(a.get_global_defaults(), b.get_global_defaults());
    // Self-assignment has to keep the defaults; freeing the old ones before copying would leave
    // nothing to copy from.
    b = b;
    ASSERT_NE(nullptr, b.get_global_defaults());

    cm_package pkg;
    // The package has to reach the children and also the defaults, which are held apart from the
    // list.
    b.set_package(&pkg);
    EXPECT_EQ(&pkg, b.get_global_defaults()->get_package());
    EXPECT_EQ(&pkg, first(b)->get_package());

    // Without defaults everything works and none appears.
    cm_remove_object_container none;
    cm_remove_object_container none_copy(none);
    std::unique_ptr<codable> cloned(none.clone());
    none = none_copy;
    none.set_package(&pkg);
    EXPECT_EQ(nullptr, none.get_global_defaults());
    EXPECT_EQ(nullptr, static_cast<cm_remove_object_container *>(cloned.get())->get_global_defaults());
    ulvex_test::blank_importer imp;
    none.import(imp);
    EXPECT_EQ(nullptr, none.get_global_defaults());
}

// Keys from one stanza; records the action kinds announced.
struct stanza_importer : ulvex_test::blank_importer {
    std::map<std::string, std::string> keys;
    std::vector<int> kinds;
    int get_string(const ustring &k, ustring &v) override {
        auto f = keys.find(text(k));
        // For a missing key the answer is 0 and v is left alone, so the caller's value stands.
        if (f == keys.end()) return 0;
        v = ustring(f->second.c_str());
        return 1;
    }
    int get_boolean(const ustring &k, int &v) override {
        auto f = keys.find(text(k));
        if (f == keys.end()) return 0;
        // Any text but "true" reads as 0, and still counts as found.
        v = f->second == "true";
        return 1;
    }
    void set_action_kind(int k) override { kinds.push_back(k); }
};

// Records the keys written and the action kinds announced.
struct line_exporter : ulvex_test::blank_exporter {
    std::vector<std::string> lines;
    void put_boolean(const ustring &k, int v) override { lines.push_back(text(k) + "=" + std::to_string(v)); }
    void put_string(const ustring &k, const ustring &v) override { lines.push_back(text(k) + "=" + text(v)); }
    void set_action_kind(int k) override { lines.push_back("kind " + std::to_string(k)); }
};

TEST_F(Containers, DefinitionsOfContainers) {
    // The hooks are shared by the whole process. Nothing up to the restore below uses ASSERT,
    // which would return early and leave the changed hooks to later tests.
    command_hooks h = get_command_hooks();
    h.check_condition_syntax = nullptr;  // conditions kept as written
    command_hooks saved = set_command_hooks(h);
    for (int with_condition : {1, 0}) {
        stanza_importer imp;
        imp.keys = {{"replace_if_existing", "false"}, {"stop_on_failure", "false"}};
        if (with_condition) imp.keys["condition"] = "$(x) == 1";
        cm_add_object_container box;
        box.set_global_defaults(new cm_add_object(make_object(abc[0])));
        box.import(imp);
        EXPECT_EQ(1, imp.kinds.front());
        EXPECT_EQ(0, box.get_stop_on_failure());
        EXPECT_EQ(0, box.get_global_defaults()->get_replace_if_existing());
        // A condition on the stanza is the container's, never its defaults'.
        EXPECT_EQ(with_condition ? "$(x) == 1" : "", text(box.get_condition()));
        EXPECT_EQ("", text(box.get_global_defaults()->get_condition()));
    }
    set_command_hooks(saved);
    {
        stanza_importer imp;
        cm_remove_object_container box;
        box.set_global_defaults(new cm_remove_object(make_object(abc[0])));
        box.import(imp);
        EXPECT_EQ(0, imp.kinds.front());
    }

    // The remove container writes its children last first and keeps that
    // order; the add container writes its own order.
    cm_remove_object_container rm;
    cm_add_object_container add;
    for (const char *c : {"1", "2", "3"}) {
        rm.add(new test_command(c), nullptr);
        // Each child's condition is its own number, so the exported lines show which child wrote
        // them.
        static_cast<cm_command *>(rm.get_list_ptr()->last())->set_condition(ustring(c));
        add.add(new test_command(c), nullptr);
        static_cast<cm_command *>(add.get_list_ptr()->last())->set_condition(ustring(c));
    }
    rm.set_global_defaults(new cm_remove_object(make_object(abc[0])));
    // After the kind come the container's own two lines, its condition being empty, and then one
    // condition per child.
    const std::vector<std::string> reversed = {"kind 0", "stop_on_failure=1", "condition=", "condition=3",
                                               "condition=2", "condition=1"};
    line_exporter first_export;
    rm.export_(first_export);
    EXPECT_EQ(reversed, first_export.lines);  // no defaults written
    EXPECT_EQ((std::vector<std::string>{"3", "2", "1"}), names_in(rm));
    line_exporter second_export;
    rm.export_(second_export);
    // Index 3 is the first child's line, after the kind and the container's two. Export reverses
    // the list itself, so a second export turns 3, 2, 1 back into 1, 2, 3.
    EXPECT_EQ("condition=1", second_export.lines[3]);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), names_in(rm));
    line_exporter add_export;
    add.export_(add_export);
    EXPECT_EQ((std::vector<std::string>{"kind 1", "stop_on_failure=1", "condition=", "condition=1", "condition=2",
                                        "condition=3"}),
              add_export.lines);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), names_in(add));
}

TEST_F(Containers, DataSlotsWriteNothing) {
    register_test_commands();
    for (int remove : {0, 1}) {
        std::unique_ptr<cm_composite_command> c(remove ? static_cast<cm_composite_command *>(new cm_remove_object_container)
                                                       : new cm_add_object_container);
        test_command *t = new test_command("t");
        // With 9 set for each call, a child that was asked would turn the container's result to
        // failure, as the last check shows.
        t->save_result = 9;
        t->delta_result = 9;
        t->load_result = 9;
        c->add(t, nullptr);
        // The call log is shared by all test commands, so it is emptied before the calls that
        // matter.
        test_command::calls().clear();
        // Starting from failure shows whether a slot sets the result: the one-channel save and the
        // delta save make it success, while load_command leaves it as it is.
        c->set_result(cm_command::failure);
        // The cast picks the overload for a single output channel; null will do, as nothing is
        // written to it.
        c->save_command((zipping_channel *)nullptr);
        EXPECT_EQ(result::success, (int)c->get_result());
        c->set_result(cm_command::failure);
        c->delta_save_command(nullptr, nullptr, nullptr);
        EXPECT_EQ(result::success, (int)c->get_result());
        c->set_result(cm_command::failure);
        c->load_command();
        EXPECT_EQ(result::failure, (int)c->get_result());
        EXPECT_TRUE(test_command::calls().empty());
        // The two-channel save is the composite's: it asks the child.
        c->save_command((unzipping_channel *)nullptr, nullptr);
        EXPECT_EQ(result::failure, (int)c->get_result());
        EXPECT_EQ((std::vector<std::string>{"t save_command 2"}), test_command::calls());
    }
}

}  // namespace
