// The package object: defaults, init, accessors that compute, and its wire
// form (golden bytes, round trip, cut streams, records that are not what
// their field needs).
#include "package/cm_package.h"

#include <gtest/gtest.h>

#include <string>

#include "actions/operation_vocabulary.h"
#include "codable/array_input_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/pair.h"
#include "config/variable_list.h"
#include "package/nested_package_list.h"
#include "package/zrp_inv_data.h"
#include "store/cm_catalog_key.h"
#include "package/log_object_list.h"
#include "support/test_support.h"
#include "test_command.h"

using namespace ulvex_test;

namespace {

// A null text becomes "", because a std::string may not be built from a null pointer. Checks made
// through this helper therefore cannot tell null from empty.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

// ---- wire fragments, written out independently of the encoder ------------------

bytes be16(int v) { return {(unsigned char)(v >> 8), (unsigned char)v}; }
// Goes through the unsigned type so that negative values shift in a defined way, and keeps the low
// 32 bits, high byte first: -7 becomes FF FF FF F9.
bytes be32(zlong v) {
    zulong u = (zulong)v;
    return {(unsigned char)(u >> 24), (unsigned char)(u >> 16), (unsigned char)(u >> 8), (unsigned char)u};
}
// Every field opens with a two-byte id and a one-byte tag that tells how its value is laid out.
// Field 352 with tag 21, a list, is 01 60 15.
bytes head(int id, int tag) { return be16(id) + bytes{(unsigned char)tag}; }
// Tag 4, then four bytes: field 305 holding 2 is 01 31 04 00 00 00 02.
bytes f_int(int id, zlong v) { return head(id, 4) + be32(v); }
// Tag 5, then eight bytes. The upper four are only the sign repeated, so this helper is right for
// values that fit in 32 bits with their sign: -1 gives eight bytes of FF.
bytes f_long(int id, zlong v) {
    unsigned char s = v < 0 ? 0xFF : 0;
    return head(id, 5) + bytes{s, s, s, s} + be32(v);
}
// Tag 0, then the value in a single byte.
bytes f_bool(int id, int v) { return head(id, 0) + bytes{(unsigned char)v}; }
bytes f_str(int id, const std::string &v) { return head(id, 8) + utf_form(v); }
// Tag 9 holds an object, and its next byte tells the form: 2 is a reference back to a record
// already begun. Records are numbered from 0 in the order in which they start, nested ones
// included, so f_ref(100, 0) points at the outermost record.
bytes f_ref(int id, zlong obj) { return head(id, 9) + bytes{2} + be32(obj); }
// The same object tag with the form byte 0, which stands for no object and has no number after it.
bytes f_null(int id) { return head(id, 9) + bytes{0}; }
// Form byte 1 opens a new record, which takes the next object number. The fields follow until the
// end mark.
bytes record_start(const std::string &cls) { return bytes{1} + utf_form(cls) + be32(1); }
// Stands where a field id would, and so ends the record. A list is closed differently, by a single
// 0 byte in the place of its next element.
const bytes end_mark = {0xFF, 0xFF};

// The fields that commands, composites and packages share, and which come before their own.
// package_id is an object number; a package passes its own, since its field 100 refers to itself.
bytes command_fields(zlong package_id, int executed, const std::string &cond, int result,
                     const std::string &caption, int scope) {
    return f_int(0, 1) + f_ref(100, package_id) + f_bool(101, executed) + f_str(102, cond) +
           f_int(103, result) + f_str(104, caption) + f_int(105, scope);
}

// Field 151 is present only when do_result is not 0, so a record with 0 ends right after the name.
bytes test_command_record(zlong package_id, const std::string &name, int do_result) {
    return record_start("com.corvex.zq.cmObjects.TestCommand") +
           command_fields(package_id, 0, "", 0, "", 1) + f_str(150, name) +
           (do_result != 0 ? f_int(151, do_result) : bytes{}) + end_mark;
}

// The package's fields 300 to 362 at their defaults but for name and version.
bytes package_fields(const std::string &name, const std::string &version) {
    // The ids 321, 347 and 348 are skipped on purpose, as they are never written. Fields 352, 361
    // and 362 are empty lists: a head and the closing 0 byte.
    return f_str(300, name) + f_str(301, version) + f_str(302, "") + f_str(303, "") +
           f_str(304, "") + f_int(305, 2) + f_int(306, 2) + f_int(307, 0) + f_int(308, 0) +
           f_int(309, 0) + f_bool(310, 0) + f_int(311, 0) + f_int(312, 0) + f_bool(313, 0) +
           f_bool(314, 0) + f_int(315, 0) + f_int(316, 1) + f_long(317, 0) + f_bool(318, 0) +
           f_str(319, "") + f_null(320) + f_str(322, "") + f_str(323, "") + f_bool(324, 1) +
           f_bool(325, 1) + f_bool(326, 0) + f_str(327, "install") + f_int(328, 1) +
           f_int(329, 1) + f_str(330, "") + f_str(331, "") + f_int(332, -1) + f_int(333, -1) +
           f_bool(334, 0) + f_str(335, "") + f_str(336, "") + f_str(337, "") + f_long(338, 0) +
           f_bool(339, 0) + f_str(340, "") + f_str(341, "") + f_long(342, 0) + f_str(343, "") +
           f_str(344, "") + f_str(345, "") + f_long(346, -1) + f_bool(349, 1) + f_bool(350, 0) +
           f_long(351, 1) + head(352, 21) + bytes{0} + f_int(353, 0) + f_int(354, 0) +
           f_int(355, 1) + f_bool(356, 0) + f_str(357, "") + f_bool(358, 0) + f_int(359, 1) +
           f_bool(360, 0) + head(361, 21) + bytes{0} + head(362, 21) + bytes{0};
}

// Package (id 0) > composite (id 1) > test command (id 2).
bytes golden_package() {
    // The children sit inside field 201, so the package's own fields come after the whole tree.
    // After the test command, one 0 closes the composite's list, the end mark closes the
    // composite, the next 0 closes the package's list, and only then do fields 300 and up follow.
    // Field 200 is 1 for the package and 0 for the composite.
    return record_start("com.corvex.zq.cmObjects.CmPackage") + command_fields(0, 0, "", 0, "", 1) +
           f_bool(200, 1) + head(201, 21) + record_start("com.corvex.zq.cmObjects.CmCompositeCommand") +
           command_fields(0, 0, "", 0, "", 1) + f_bool(200, 0) + head(201, 21) +
           test_command_record(0, "t", 3) + bytes{0} + end_mark + bytes{0} +
           package_fields("pkg", "1.0") + end_mark;
}

// Builds the tree that golden_package spells out by hand; the two must change together. Deleting
// the package is enough to free the whole tree.
cm_package *small_package() {
    cm_package *p = new cm_package();
    p->set_name(ustring("pkg"));
    p->set_version(ustring("1.0"));
    cm_composite_command *box = new cm_composite_command(0);
    p->add(box, nullptr);
    box->add(new test_command("t", 3), nullptr);
    return p;
}

// Decodes with a variable list bound.
codable *decoded_with(const bytes &data, variable_list *vars, int *error) {
    // The channel reads from this buffer instead of taking the bytes over, so the copy is declared
    // before it and outlives it. Empty input is passed as a null pointer with length 0.
    bytes copy = data;
    decode_channel channel(new array_input_channel(copy.empty() ? nullptr : copy.data(), (int)copy.size()),
                           nullptr);
    decoder d(&channel);
    d.set_variable_list(vars);
    // Starts as null, so a decoding that yields nothing returns null along with the error. The
    // caller deletes what it gets.
    codable *obj = nullptr;
    d.decode_object(obj);
    *error = d.get_error();
    return obj;
}

class PackageWire : public ::testing::Test {
protected:
    // The decoder finds classes by the name in the record, so the test command must be registered
    // before any stream that holds one is read.
    void SetUp() override { register_test_commands(); }
};

TEST(Package, DefaultsOfANewPackage) {
    cm_package p;
    EXPECT_EQ(2, p.get_undoable());
    EXPECT_EQ(2, p.get_committable());
    EXPECT_EQ(1u, p.get_versioning_type());
    EXPECT_EQ("install", text(p.get_default_cm_operation()));
    EXPECT_EQ(1, p.get_default_srvr_mode());
    EXPECT_EQ(mode::not_transactional, p.get_default_cmop_mode());
    EXPECT_EQ(1, p.get_mv_on_rm_host());
    EXPECT_EQ(1, p.get_check_no_src_host());
    EXPECT_EQ(1, p.get_no_chk_on_rm());
    EXPECT_EQ(1, p.get_mv_on_rm_spo());
    EXPECT_EQ(1, p.get_nm_chg_no_check());
    EXPECT_EQ(-1, p.get_log_mode());
    EXPECT_EQ(-1, p.get_log_uid());
    EXPECT_EQ(-1, p.get_log_gid());
    EXPECT_EQ(1, (int)p.get_web_view_mode());
    EXPECT_EQ(mode::not_transactional, p.get_mode());
    // The constructor leaves -1 here, whereas init sets 1; the init test checks the other value.
    EXPECT_EQ(-1, p.get_command_mask());
    EXPECT_EQ(1, (int)p.get_package_target());
    EXPECT_EQ(0, p.is_mixed_package());
    // A new package's operation texts: the result is "success", name and
    // phase are empty, and so is the exit-codes message.
    EXPECT_EQ("success", text(p.get_operation_result()));
    EXPECT_TRUE(p.get_operation_name().empty());
    EXPECT_TRUE(p.get_operation_phase().empty());
    EXPECT_TRUE(p.get_exit_codes_msg().empty());
    EXPECT_NE(0, p.get_stop_on_failure());
    // A package is its own package, which is why its field 100 on the wire refers to itself.
    EXPECT_EQ(&p, p.get_package());
    EXPECT_EQ(-1, p.get_last_action());
    EXPECT_EQ(0x10000u, p.get_cm_status());
    EXPECT_NE(nullptr, p.get_remove_extraneous_vector());
    EXPECT_EQ(nullptr, p.get_input_channel());
    EXPECT_EQ(0, p.is_checkpoint_to_be_executed());
    EXPECT_STREQ("com.corvex.zq.cmObjects.CmPackage", p.codable_name());
    codable *c = p.clone();
    EXPECT_EQ(nullptr, dynamic_cast<cm_package *>(c));  // a composite, not a package
    EXPECT_NE(nullptr, dynamic_cast<cm_composite_command *>(c));
    delete c;
}

TEST(Package, InitResetsWhatItCoversOnly) {
    cm_package p;
    // Every value set here differs from what init leaves. The result, mask, target, options and
    // undoable must fall back, while the operation's name and phase, the execute action, the
    // offset and the package's name must stay.
    p.set_operation_result(ustring("fatal_failure"));
    p.set_command_mask(4);
    p.set_package_target((cm_package::targets)6);
    p.set_operation_option(0x1FFF);
    p.set_operation_name(ustring("install"));
    p.set_operation_phase(ustring("prepare"));
    p.set_execute_action(cm_package::from_walk);
    p.set_offset(77);
    p.set_name(ustring("n"));
    p.set_undoable(4);
    p.init();
    EXPECT_EQ("success", text(p.get_operation_result()));
    // Passes only if init left connected at 0.
    EXPECT_EQ(1, p.get_connected() ? 0 : 1);
    p.set_connected(1);
    EXPECT_EQ(1, p.get_command_mask());
    EXPECT_EQ(1, (int)p.get_package_target());
    // The option word set above had many bits on; a sum of 0 shows in one check that none of the
    // five flags kept its 1.
    EXPECT_EQ(0, p.get_is_force() + p.get_is_transactional() + p.get_is_auto_reboot() +
                     p.get_is_preferably_not_transactional() + p.get_is_in_a_reboot());
    EXPECT_EQ("install", text(p.get_operation_name()));
    EXPECT_EQ("prepare", text(p.get_operation_phase()));
    EXPECT_EQ(cm_package::from_walk, p.get_execute_action());
    EXPECT_EQ(77, p.get_offset());
    EXPECT_EQ("n", text(p.get_name()));
    EXPECT_EQ(2, p.get_undoable());
}

TEST(Package, AccessorsThatCompute) {
    cm_package p;
    // The values 2 and, by default, 1 are not mixed, while 4 and 6 are; the latter two have the
    // bit 4 in common.
    p.set_package_target((cm_package::targets)2);
    EXPECT_EQ(0, p.is_mixed_package());
    p.set_package_target((cm_package::targets)4);
    EXPECT_EQ(1, p.is_mixed_package());
    cm_package q;
    q.set_package_target((cm_package::targets)6);
    EXPECT_EQ(1, q.is_mixed_package());

    p.append_exit_codes_msg(ustring("a"));
    EXPECT_EQ("a", text(p.get_exit_codes_msg()));
    // The separator goes in only when there is already a message, so the first text stands bare
    // and the second gives "a; b". What is appended is not looked at: an empty text still adds its
    // "; ".
    p.append_exit_codes_msg(ustring("b"));
    EXPECT_EQ("a; b", text(p.get_exit_codes_msg()));
    p.append_exit_codes_msg(ustring());
    EXPECT_EQ("a; b; ", text(p.get_exit_codes_msg()));

    cm_package base;
    // The mode is worked out when asked for: having a base package adds the delta bit to what a
    // new package reports.
    p.set_base_package(&base);
    EXPECT_EQ(mode::delta | mode::not_transactional, p.get_mode());

    p.set_catalog_key_name(ustring("k"));
    // Each call builds a new key that the caller must delete; k2 still holds its name after k1 is
    // gone.
    cm_catalog_key *k1 = p.get_catalog_key(), *k2 = p.get_catalog_key();
    EXPECT_NE(k1, k2);
    delete k1;
    EXPECT_EQ("k", text(k2->get_name()));
    delete k2;

    cm_package o;
    o.set_operation_option(mode::transactional | mode::undoable);
    EXPECT_EQ(1, o.get_is_transactional());
    EXPECT_EQ(1, o.get_is_undoable());
    EXPECT_EQ(0, o.get_is_preferably_not_transactional());
    // This option does not name transactional, yet the package reports that flag as 1 along with
    // the preference.
    o.set_operation_option(mode::preferably_not_transactional);
    EXPECT_EQ(1, o.get_is_transactional());
    EXPECT_EQ(1, o.get_is_preferably_not_transactional());

    EXPECT_TRUE(p.insert_package_id(pair(ustring("alpha"), ustring("1.0"))));
    EXPECT_EQ(1, p.get_package_id_list()->size());

    // set adds bits, 1 with 6 giving 7; reset takes them away, 7 without 3 leaving 4. test_all
    // wants every bit of the mask: 7 contains 5, but 4 lacks the bit 1 and so fails.
    int w = 1;
    set(w, 6);
    EXPECT_EQ(7, w);
    reset(w, 3);
    EXPECT_EQ(4, w);
    EXPECT_EQ(1, test_all(7, 5));
    EXPECT_EQ(0, test_all(4, 5));
}

TEST_F(PackageWire, GoldenBytesAndRoundTrip) {
    cm_package *p = small_package();
    bytes got = encoded(p);
    bytes want = golden_package();
    // Compared as hex text so that a mismatch shows the differing bytes. The expected side comes
    // from the hand-written fragments, so a mistake made alike in encoder and decoder is still
    // caught here.
    EXPECT_EQ(show_hex(want), show_hex(got));
    delete p;

    int error = -1;
    codable *obj = decoded(got, &error);
    ASSERT_EQ(0, error);
    cm_package *back = dynamic_cast<cm_package *>(obj);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(back, back->get_package());  // field 100 of the package is itself
    EXPECT_EQ("pkg", text(back->get_name()));
    ASSERT_EQ(1, back->get_list_ptr()->size());
    // The list's element is taken as a command first; the dynamic_cast then checks which class the
    // decoder really built.
    cm_composite_command *box = dynamic_cast<cm_composite_command *>(
        static_cast<cm_command *>(back->get_list_ptr()->first()));
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(0, box->get_stop_on_failure());
    // Field 100 of the children refers to object 0, and decoding must turn that into a pointer to
    // the new package, not to the one that was encoded.
    EXPECT_EQ(back, box->get_package());
    test_command *t = dynamic_cast<test_command *>(static_cast<cm_command *>(box->get_list_ptr()->first()));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(back, t->get_package());
    EXPECT_EQ(3, t->do_result);
    // Encoding the decoded tree again must give the same bytes, which also covers the fields not
    // checked one by one above.
    EXPECT_EQ(show_hex(want), show_hex(encoded(back)));
    delete back;
}

// Most numbers set below are distinct, so two fields swapped between encoder and decoder would
// show up as wrong values and not cancel out.
TEST_F(PackageWire, EveryWireMemberComesBack) {
    cm_package p;
    p.set_name(ustring("n"));
    p.set_version(ustring("v"));
    p.set_title(ustring("t"));
    p.set_description(ustring("d"));
    p.set_copyright(ustring("c"));
    p.set_undoable(4);
    p.set_committable(1);
    p.set_creation_time(11);
    p.set_last_modification_time(12);
    p.set_installation_duration(13);
    p.set_history_reset(1);
    p.set_last_result(cm_command::failure);
    p.set_backup_package(1);
    p.set_execute_action(cm_package::from_auto_commit);
    // Negative values, here and in the uid below, check that the sign survives the trip.
    p.set_offset(-5);
    p.set_connected(1);
    p.set_spb_name(zq_pathname("/b/spb"));
    p.set_log_object_list(new log_object_list());
    p.set_source_path(zq_pathname("/src"));
    p.set_src_after_as_uid(-7);
    p.set_src_before_as_uid(8);
    p.set_log_gid(9);
    p.set_web_view_mode((cm_package::web_view_mode)3);
    p.insert_package_id(pair(ustring("a"), ustring("1")));
    p.insert_package_id(pair(ustring("b"), ustring("2")));
    p.set_gwtimeout(14);
    p.set_package_type(15);
    p.set_versioning_type(16);
    p.set_is_delta_package(1);
    p.set_dependency(ustring("x"));
    p.set_internal_package(1);
    p.set_command_mask(2);
    p.set_inside_device_action(1);
    // The getter gives the package's own vector, so pushing to it changes what is encoded.
    p.get_fail_dev_vector()->push_back(new ustring("dev1"));
    p.get_good_dev_vector()->push_back(new ustring("dev2"));
    p.set_install_date(99);  // not on the wire
    // Like the install date, this is not carried over: the decoded package has an empty id and the
    // date 0.
    p.set_dist_id(ustring("dist"));
    int error = -1;
    codable *obj = decoded(encoded(&p), &error);
    ASSERT_EQ(0, error);
    cm_package *q = dynamic_cast<cm_package *>(obj);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ("n v t d c", text(q->get_name()) + " " + text(q->get_version()) + " " +
                               text(q->get_title()) + " " + text(q->get_description()) + " " +
                               text(q->get_copyright()));
    EXPECT_EQ(4, q->get_undoable());
    EXPECT_EQ(1, q->get_committable());
    EXPECT_EQ(11, q->get_creation_time());
    EXPECT_EQ(12, q->get_last_modification_time());
    EXPECT_EQ(13, q->get_installation_duration());
    EXPECT_EQ(1, q->get_history_reset());
    // 9 is the number behind cm_command::failure, so this also pins the value that other programs
    // would read from the stream.
    EXPECT_EQ(9, q->get_last_result());
    EXPECT_EQ(1, q->get_backup_package());
    EXPECT_EQ(cm_package::from_auto_commit, q->get_execute_action());
    EXPECT_EQ(-5, q->get_offset());
    EXPECT_EQ(1, q->get_connected());
    EXPECT_EQ("/b/spb", text(q->get_spb_name().to_string()));
    EXPECT_NE(nullptr, q->get_log_object_list());
    EXPECT_EQ("/src", text(q->get_source_path().to_string()));
    EXPECT_EQ(-7, q->get_src_after_as_uid());
    EXPECT_EQ(8, q->get_src_before_as_uid());
    EXPECT_EQ(9, q->get_log_gid());
    EXPECT_EQ(3, (int)q->get_web_view_mode());
    ASSERT_EQ(2, q->get_package_id_list()->size());
    // The second element is still "b": the list keeps its order on the wire.
    EXPECT_EQ("b", text(static_cast<pair *>((*q->get_package_id_list())[1])->get_x()));
    EXPECT_EQ(14, q->get_gwtimeout());
    EXPECT_EQ(15u, q->get_package_type());
    EXPECT_EQ(16u, q->get_versioning_type());
    EXPECT_EQ(1, q->get_is_delta_package());
    EXPECT_EQ("x", text(q->get_dependency()));
    EXPECT_EQ(1, q->get_internal_package());
    EXPECT_EQ(2, q->get_command_mask());
    EXPECT_EQ(1, q->get_inside_device_action());
    EXPECT_EQ(1, q->get_fail_dev_vector()->size());
    EXPECT_EQ(1, q->get_good_dev_vector()->size());
    EXPECT_EQ(0, q->get_install_date());
    EXPECT_TRUE(q->get_dist_id().empty());
    delete q;
}

TEST_F(PackageWire, DependencyKeepsItsVariablesAndIdsAreNeverWritten) {
    cm_package p;
    // The same variable goes into a dependency, a description and a condition, because decoding
    // with a variable list treats them differently: only the description comes back as "value".
    p.set_dependency(ustring("$(v)"));
    p.set_description(ustring("$(v)"));
    test_command *t = new test_command("t");
    t->set_condition(ustring("$(v) == 1"));
    p.add(t, nullptr);
    bytes data = encoded(&p);
    // Looks for each id followed by a string or int tag, for 321 the bytes 01 41 and then 08 or
    // 04. The search runs over every offset, not just field starts, so it cannot miss a field,
    // though a chance match inside a value would be reported as well.
    for (int id : {321, 347, 348}) {
        bytes h = be16(id);
        // Written as i + 2 < size because size is unsigned; subtracting from it would wrap around
        // for a very short stream.
        for (size_t i = 0; i + 2 < data.size(); ++i)
            if (data[i] == h[0] && data[i + 1] == h[1] && (data[i + 2] == 8 || data[i + 2] == 4))
                ADD_FAILURE() << "id " << id << " at " << i;
    }
    variable_list vars(nullptr);
    vars.put(ustring("v"), ustring("value"));
    int error = -1;
    codable *obj = decoded_with(data, &vars, &error);
    ASSERT_EQ(0, error);
    cm_package *q = static_cast<cm_package *>(obj);
    EXPECT_EQ("$(v)", text(q->get_dependency()));
    EXPECT_EQ("value", text(q->get_description()));
    EXPECT_EQ("$(v) == 1", text(static_cast<cm_command *>(q->get_list_ptr()->first())->get_condition()));
    delete q;
}

// A stream cut after any byte: a decoding error and nothing held, never a
// crash; the record ends only at its end mark.
TEST_F(PackageWire, CutStreamsFailCleanly) {
    bytes full = golden_package();
    // The number of test commands alive before any decoding. Returning to it after each cut shows
    // that commands built before the stream broke off were freed.
    int live = test_command::live();
    // Goes from the empty stream up to one byte short of the full one; the full stream is valid
    // and is left out.
    for (size_t n = 0; n < full.size(); ++n) {
        bytes cut(full.begin(), full.begin() + n);
        // Starts at 0, the value for success, so the check fails if the decoder does not report an
        // error.
        int error = 0;
        codable *obj = decoded(cut, &error);
        EXPECT_NE(0, error) << n;
        EXPECT_EQ(nullptr, obj) << n;
        // Does nothing for the expected null, and frees the object if a cut stream was accepted
        // after all.
        delete obj;
        EXPECT_EQ(live, test_command::live()) << n;
    }
}

// Later fields missing (an older writer): their defaults.
TEST_F(PackageWire, MissingTailFieldsGiveDefaults) {
    bytes full = golden_package();
    // Cuts at the head of field 352, found by its id and tag, and closes the record there with an
    // end mark. Everything up to field 351 is kept; the lists and fields from 352 on are missing.
    bytes tail = head(352, 21);
    auto at = std::search(full.begin(), full.end(), tail.begin(), tail.end());
    ASSERT_NE(full.end(), at);
    bytes older(full.begin(), at);
    older = older + end_mark;
    int error = -1;
    codable *obj = decoded(older, &error);
    ASSERT_EQ(0, error);
    cm_package *q = dynamic_cast<cm_package *>(obj);
    ASSERT_NE(nullptr, q);
    // The pairs of field 352 were cut off, so the list must exist and be empty, not null.
    EXPECT_EQ(0, q->get_package_id_list()->size());
    EXPECT_EQ(1u, q->get_versioning_type());
    EXPECT_EQ(1, q->get_command_mask() == -1 ? 1 : 0);
    EXPECT_EQ(0, q->get_gwtimeout());
    delete q;
}

// A command and a composite of no package, as the package's later fields
// can hold them.
bytes loose_command(const std::string &name) {
    // Fields 101 to 105 are left out, which a record may do: missing fields keep their defaults.
    return record_start("com.corvex.zq.cmObjects.TestCommand") + f_int(0, 1) + f_null(100) + f_str(150, name) +
           end_mark;
}
// children is a run of complete records; the closing 0 of the list is added here, so callers must
// not add their own.
bytes loose_box(const bytes &children) {
    return record_start("com.corvex.zq.cmObjects.CmCompositeCommand") + f_int(0, 1) + f_null(100) +
           f_bool(200, 0) + head(201, 21) + children + bytes{0} + end_mark;
}
// A package (id 0) with no children, up to its own fields.
const bytes package_head = record_start("com.corvex.zq.cmObjects.CmPackage") + command_fields(0, 0, "", 0, "", 1) +
                           f_bool(200, 1) + head(201, 21) + bytes{0};

// Field 101 here is the pair's second text, while for a command the same id is a bool: ids have
// meaning only within their class.
bytes pair_of(const std::string &x, const std::string &y) {
    return record_start("com.corvex.zq.cmObjects.Pair") + f_int(0, 1) + f_str(100, x) + f_str(101, y) + end_mark;
}

// Records that are not what their field must hold.
TEST_F(PackageWire, WrongObjectsAreDecodingErrors) {
    const std::string pkg_cls = "com.corvex.zq.cmObjects.CmPackage";
    const std::string box_cls = "com.corvex.zq.cmObjects.CmCompositeCommand";
    // The text names the row in the failure message, since the bytes alone would not tell which
    // case broke.
    struct row {
        const char *what;
        bytes data;
    };
    bytes pair_record = record_start("com.corvex.zq.cmObjects.Pair") + f_int(0, 1) + f_str(100, "k") +
                        f_str(101, "v") + end_mark;
    variable_list vars(nullptr);
    vars.put(ustring("a"), ustring("1"));
    vars.put(ustring("b"), ustring("2"));
    // Taken from the encoder, as there is no hand-written fragment for a variable list. It serves
    // as a child that is a valid record but no command.
    const bytes variables_record = encoded(&vars);
    // The numbers in back-references follow the order of the records in each row: the package is
    // 0, its first child 1, and what that child holds 2. In the last row, loose_box is 1 and its
    // command "a" is 2, so the reference to 2 names an object that the box already owns; accepting
    // it would give that command two owners.
    const row rows[] = {
        // the package's field 100 names nothing of the stream
        {"null package link", record_start(pkg_cls) + f_int(0, 1) + f_null(100) + end_mark},
        // a child that is no command
        {"pair child", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                           head(201, 21) + pair_record + bytes{0} + end_mark},
        // a child that is the package itself
        {"self child", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                           head(201, 21) + bytes{2} + be32(0) + bytes{0} + end_mark},
        // a command whose field 100 is a record of its own (a second package)
        {"stray package", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                              head(201, 21) + record_start(box_cls) + f_int(0, 1) + head(100, 9) +
                              record_start(pkg_cls) + f_int(0, 1) + f_ref(100, 2) + end_mark + end_mark +
                              bytes{0} + end_mark},
        // field 100 of a command is a pair
        {"pair package", record_start(box_cls) + f_int(0, 1) + head(100, 9) + pair_record + end_mark},
        // a package link to the composite, not a package
        {"composite link", record_start(box_cls) + f_int(0, 1) + f_ref(100, 0) + end_mark},
        // the pairs of field 352 hold a command
        {"command in 352", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                               head(201, 21) + bytes{0} + 
                               f_str(300, "") + head(352, 21) + test_command_record(0, "x", 0) + bytes{0} +
                               end_mark},
        // a package nested as a child (its field 100 names itself)
        {"nested package", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                               head(201, 21) + record_start(pkg_cls) + command_fields(1, 0, "", 0, "", 1) +
                               end_mark + bytes{0} + end_mark},
        // the same child twice: the second is a back-reference
        {"child twice", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                            head(201, 21) + record_start(box_cls) + command_fields(0, 0, "", 0, "", 1) +
                            end_mark + bytes{2} + be32(1) + bytes{0} + end_mark},
        // a grandchild named again as a child
        {"grandchild", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                           head(201, 21) + record_start(box_cls) + command_fields(0, 0, "", 0, "", 1) +
                           f_bool(200, 0) + head(201, 21) + record_start(box_cls) +
                           command_fields(0, 0, "", 0, "", 1) + end_mark + bytes{0} + end_mark +
                           bytes{2} + be32(2) + bytes{0} + end_mark},
        // a child named as the log object list
        {"child as log", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                             head(201, 21) + record_start(box_cls) + command_fields(0, 0, "", 0, "", 1) +
                             end_mark + bytes{0} + f_ref(320, 1) + end_mark},
        // field 320 is a pair
        {"pair log", record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) +
                         head(201, 21) + bytes{0} + head(320, 9) + pair_record + end_mark},
        // a child that is no command and took its entries' ids back, then a command
        {"command after a child that forgot its records",
         record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) + head(201, 21) +
             variables_record + test_command_record(0, "b", 0) + bytes{0} + end_mark},
        // the pairs of field 352: a composite holding a command (refused), then a command
        {"element after records held by the one before",
         package_head + head(352, 21) + loose_box(loose_command("a")) + loose_command("b") + bytes{0} + end_mark},
        // a device that the device before holds
        {"device held by the device before",
         package_head + head(361, 21) + loose_box(loose_command("a")) + bytes{2} + be32(2) + bytes{0} + end_mark},
    };
    // Rows that fail after a test command has been built must free it too, so the count is
    // compared after each row.
    int live = test_command::live();
    for (const row &r : rows) {
        int error = 0;
        codable *obj = decoded(r.data, &error);
        EXPECT_NE(0, error) << r.what;
        EXPECT_EQ(nullptr, obj) << r.what;
        delete obj;
        EXPECT_EQ(live, test_command::live()) << r.what;
    }
}

// The streams above without their fault decode: each row fails for its fault.
TEST_F(PackageWire, ControlsOfTheWrongRecords) {
    const std::string pkg_cls = "com.corvex.zq.cmObjects.CmPackage";
    const std::string box_cls = "com.corvex.zq.cmObjects.CmCompositeCommand";
    // Each row has the same shape as a refused one but with the offending part put right or
    // removed. If one of these failed, the matching refusal would prove nothing about its intended
    // fault.
    const bytes rows[] = {
        record_start(pkg_cls) + f_int(0, 1) + f_ref(100, 0) + end_mark,
        record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) + head(201, 21) +
            record_start(box_cls) + command_fields(0, 0, "", 0, "", 1) + end_mark + bytes{0} + end_mark,
        record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) + head(201, 21) +
            record_start(box_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 0) + head(201, 21) +
            record_start(box_cls) + command_fields(0, 0, "", 0, "", 1) + end_mark + bytes{0} + end_mark +
            bytes{0} + end_mark,
        record_start(pkg_cls) + command_fields(0, 0, "", 0, "", 1) + f_bool(200, 1) + head(201, 21) +
            bytes{0} + head(320, 9) + record_start("com.corvex.zq.cmObjects.LogObjectList") + end_mark +
            end_mark,
        record_start(box_cls) + f_int(0, 1) + f_null(100) + end_mark,
        package_head + head(352, 21) + pair_of("k", "v") + pair_of("l", "w") + bytes{0} + end_mark,
        package_head + head(361, 21) + loose_box(loose_command("a")) + loose_command("b") + bytes{0} + end_mark,
    };
    for (const bytes &r : rows) {
        // Starts at a value that is not success, so the decoder has to set 0 itself.
        int error = -1;
        codable *obj = decoded(r, &error);
        EXPECT_EQ(0, error) << show_hex(r);
        EXPECT_NE(nullptr, obj);
        delete obj;
    }
}

// A lone command without a package travels with a null field 100.
TEST_F(PackageWire, LoneCommandRoundTrip) {
    // No package is set, so field 100 is written as null and must come back as a null pointer. The
    // values 7 and 2 and the caption differ from the defaults, so a lost field would be noticed.
    test_command t("solo", 7);
    t.set_caption(ustring("cap"));
    t.set_scope(2);
    int error = -1;
    codable *obj = decoded(encoded(&t), &error);
    ASSERT_EQ(0, error);
    test_command *u = dynamic_cast<test_command *>(obj);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(nullptr, u->get_package());
    EXPECT_EQ(7, u->do_result);
    EXPECT_EQ(2, u->get_scope());
    EXPECT_EQ("cap", text(u->get_caption()));
    delete u;
}

TEST(NestedPackageList, WireAndCopies) {
    nested_package_list l;
    l.push_back(new pair(ustring("alpha"), ustring("1.0")));
    // Copying the list copies its elements: the sizes agree, but the pairs are different objects,
    // so each list can free its own.
    nested_package_list copy(l);
    EXPECT_EQ(1, copy.size());
    EXPECT_NE(l[0], copy[0]);
    bytes data = encoded(&l);
    // The record is just its start and its end mark, without even field 0. The pairs are not
    // written, so a list that held one element decodes as an empty one.
    EXPECT_EQ(show_hex(record_start("com.corvex.zq.cmObjects.NestedPackageList") + end_mark), show_hex(data));
    int error = -1;
    codable *obj = decoded(data, &error);
    ASSERT_EQ(0, error);
    nested_package_list *back = dynamic_cast<nested_package_list *>(obj);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, back->size());
    delete back;
}

TEST(InventoryData, SkippedPathsOnce) {
    zrp_inv_data inv;
    // Filled beforehand to show that the call replaces the text and does not append to it, even
    // when there is nothing to report.
    ustring out("old");
    inv.get_all_skipped(out);
    EXPECT_EQ("", text(out));
    inv.add_skipped(ustring("/a"));
    inv.add_skipped(ustring("/b"));
    // A path added twice is kept once. The result is therefore "/a" and "/b", each with a line
    // break, 3 + 3 = 6 characters; with the repeat it would be 9.
    inv.add_skipped(ustring("/a"));
    inv.get_all_skipped(out);
    std::string s = text(out);
    EXPECT_EQ(6u, s.size());
    // Each path is searched for on its own, so the test does not depend on the order in which they
    // are listed.
    EXPECT_NE(std::string::npos, s.find("/a\n"));
    EXPECT_NE(std::string::npos, s.find("/b\n"));
    // Skipped paths are kept apart from the inventory's main vector, which stays empty.
    EXPECT_EQ(0, inv.get_vector()->size());
}

}  // namespace
