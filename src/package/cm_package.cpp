/*
 * Holds the package, a composite command that is its own package, and moves its settings between
 * three forms: the object in memory, the numbered fields of a codable record and the keyed entries
 * of a definition stanza. Construction and decoding share init(), which puts attributes and run
 * state back to their defaults before a record is read. Decoding tracks which objects the tree
 * already holds, so that an object does not end up with two owners. Importing reads the package's
 * own keys first and then leaves the rest to the composite base class. Further methods answer
 * questions about status, targets and checkpoints during a run.
 */
#include "package/cm_package.h"

#include <ctime>
#include <memory>
#include <new>

#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "codable/pair.h"
#include "codable/vector_iterator.h"
#include "config/base_configuration.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"
#include "package/operation_run.h"
#include "package/package_keywords.h"
#include "store/cm_catalog_entry.h"
#include "package/log_object_list.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"

namespace {

const int own_level = default_own_level;

// Reads through a text and builds a new path only if that text differs from the present one, so an
// unchanged path keeps its object as it is.
void decode_path(decoder &d, int id, zq_pathname &path) {
    ustring text(path.to_string());
    d.decode_string_field(id, text);
    if (text.compare(path.to_string()) != 0) path = zq_pathname(text);
}

}  // namespace

const char *const cm_package::cod_name = "com.corvex.zq.cmObjects.CmPackage";

// Members that init() leaves alone, such as mode, offset, connected, exec_action and the vectors,
// get their start values in this list. init() sets many null pointers a second time because
// decode_object() also runs it, on a package that may have been used.
cm_package::cm_package()
    : cm_composite_command(1),
      package_id_list(),
      install_date(0),
      net_channel(nullptr),
      input(nullptr),
      catalog(nullptr),
      ref_count_table(nullptr),
      error_message(nullptr),
      variables(nullptr),
      base_package(nullptr),
      webgate_properties(nullptr),
      inv_data(nullptr),
      undo_package(nullptr),
      catalog_entry(nullptr),
      _previous_catalog_entry(nullptr),
      log_objects(nullptr),
      cen_vector(nullptr),
      remove_extraneous(nullptr),
      catalog_key(),
      fail_dev_vector(1),
      good_dev_vector(1),
      commit_phase(0),
      exec_action(from_start),
      temp_action(from_start),
      mode(m_not_transactional),
      offset(0),
      check_point_offset(0),
      block_size(0),
      restart_offset(0),
      skipping_flag(0),
      connected(0),
      auto_reboot(0),
      expiration_timestamp(0),
      priority(0),
      being_decoded(0) {
    view_mode = (web_view_mode)1;
    // Owned, and freed by the destructor. init() must not clear this pointer: it also runs at the
    // start of each decoding, and the vector would be lost.
    remove_extraneous = new vector(1);
    init();
}

// Runs at construction and again at the start of each decoding. The names, the mode, the offsets
// and the vectors are not touched, so what they hold before a decoding stays until a field
// replaces it or adds to it.
void cm_package::init() {
    TRACED("cm_package::init", own_level);
    init_attributes();
    init_run_state();

    // The package is its own package; its own children run first to last.
    package = this;
    executed = 0;
    result_code = success;
    reverse_walk = 0;
}

void cm_package::init_attributes() {
    undoable = 2;
    committable = 2;
    creation_time = 0;
    last_modification_time = 0;
    installation_duration = 0;
    history_reset = 0;
    gwtimeout = 0;
    package_type = 0;
    versioning_type = 1;
    dependency = ustring();
    save_default_variables_flag = 0;
    source_path = zq_pathname();
    src_host = ustring();
    mv_on_rm_host = 1;
    check_no_src_host = 1;
    lenient_distribution = 0;
    default_cm_operation = ustring("install");
    default_srvr_mode = 1;
    default_cmop_mode = m_not_transactional;
    log_path = zq_pathname();
    log_host = ustring();
    // In the log's mode, user and group, -1 stands for not set, and export_() leaves out a key
    // with that value. 0 could not serve, being a valid user and group id.
    log_mode = -1;
    log_uid = -1;
    log_gid = -1;
    post_notice = 0;
    mail_id = ustring();
    before_prog_path = zq_pathname();
    before_input_path = zq_pathname();
    src_before_as_uid = 0;
    src_before_skip_non_zero = 0;
    src_after_prog_path = zq_pathname();
    src_after_input_path = zq_pathname();
    src_after_as_uid = 0;
    before_prog_env = ustring();
    after_prog_env = ustring();
    stage_area = zq_pathname();
    no_chk_on_rm = 1;
    is_delta_package = 0;
    internal_package = 0;
    spare_flag = 0;
    mv_on_rm_spo = 1;
    nm_chg_no_check = 1;
}

void cm_package::init_run_state() {
    // Cleared, not deleted: the engine hands these over itself.
    undo_package = nullptr;
    catalog_entry = nullptr;
    _previous_catalog_entry = nullptr;
    log_objects = nullptr;
    cen_vector = nullptr;
    net_channel = nullptr;
    input = nullptr;
    catalog = nullptr;
    ref_count_table = nullptr;
    error_message = nullptr;
    variables = nullptr;
    base_package = nullptr;
    inv_data = nullptr;

    curr_result = 0;
    last_result = 0;
    error_type = e_none;
    backup_package = 0;
    external_call = 1;
    restart_internal = 0;
    inside_device_action = 0;
    command_mask = 1;
    // Bit 1 alone, so neither of the bits 2 and 4 that is_mixed_package() looks for is set.
    package_target = (targets)1;
    operation_result = ustring("success");
    exit_codes_msg = ustring();
    is_transactional = 0;
    is_preferably_not_transactional = 0;
    is_undoable = 0;
    is_preferably_undoable = 0;
    is_undo_ability_transactional = 0;
    is_auto_commit = 0;
    is_auto_accept = 0;
    is_preferably_not_in_reboot = 0;
    is_in_a_reboot = 0;
    is_auto_reboot = 0;
    is_force = 0;
    base_is_built = 0;
    delta_compression_done = 0;
    signature_warning = 0;
}

// Frees what the package owns. The channel, the input, the catalogue, the variables and the base
// package are not freed here, so code that sets them must not count on this destructor.
cm_package::~cm_package() {
    delete undo_package;
    delete catalog_entry;
    delete _previous_catalog_entry;
    delete log_objects;
    delete cen_vector;
    delete remove_extraneous;
}

// A failed allocation of the package itself comes back as null, so the caller has to test the
// result. Allocations made inside the constructor use plain new and can still throw.
codable *cm_package::build() { return new (std::nothrow) cm_package(); }

codable *make_CmPackage() { return cm_package::build(); }

const char *cm_package::codable_name() const { return cod_name; }

zlong cm_package::codable_version() const { return 1; }

// Appends the elements of one list field to target and notes them in held. Null elements are
// skipped; a refused one raises the decoder's error flag while the loop goes on, so one bad
// element does not cost the others. from is not tested here, only moved past the records that the
// elements brought in.
void cm_package::take_elements(decoder &d, int id, vector &target, int pairs_only, zlong &from,
                               std::unordered_set<const codable *> &held) {
    TRACED("cm_package::take_elements", own_level);
    iterator *it = nullptr;
    // Which elements are records of their own: the decoder tells, since
    // an element's records may hold further ones that a later element can
    // name again.
    std::vector<int> own;
    d.decode_iterator(id, &it, own);
    if (it == nullptr) return;
    // i also counts null and refused elements, which keeps it in step with own. target.size()
    // would fall behind at the first element left out.
    for (size_t i = 0; it->hasMoreElements(); ++i) {
        codable *o = it->nextElement();
        if (o == nullptr) continue;
        // Only a record of its own is taken.
        if (i >= own.size() || !own[i] || held.count(o)) {
            // Such an element belongs to something else or was taken before, so it is neither
            // stored nor deleted here: either could end in a second delete.
            TLOG(2, "decoding error: element %d of field %d is not a record of its own",
                 target.size(), id);
            d.flag_error();
            continue;
        }
        if (pairs_only && dynamic_cast<pair *>(o) == nullptr) {
            TLOG(2, "decoding error: field %d holds a '%s'", id,
                 o->codable_name() ? o->codable_name() : "");
            // The element passed the test above and has no other holder, so it is deleted here.
            // The decoder must forget it first, or a later reference could reach freed memory.
            d.forget(o);
            delete o;
            d.flag_error();
            continue;
        }
        target.push_back(o);
        // From now on the same object counts as taken, also for the list fields read after this
        // one.
        held.insert(o);
    }
    delete it;
    // Past whatever the elements read inside them.
    from = record_end_from(d, from);
}

// Restores the package in the order of its record: the base class part, the plain fields, the log
// list, then the settings with the three lists. It returns this even after an error, so a caller
// must ask the decoder whether decoding went well.
codable *cm_package::decode_object(decoder &d, zlong v) {
    TRACED("cm_package::decode_object", own_level);
    // A log list of an earlier decoding would be lost by init().
    delete log_objects;
    log_objects = nullptr;
    init();
    zlong own_id = record_own_id(d, this);
    // The flag stands only while the base class reads its part and is down again before the
    // package's own fields.
    being_decoded = 1;
    cm_composite_command::decode_object(d, v);
    being_decoded = 0;
    // init() set package to this, and the base class part may have replaced it. The pointer is put
    // right and decoding goes on with the error flagged.
    if (package != this) {
        TLOG(2, "decoding error: the package's field 100 is not the package itself");
        package = this;
        d.flag_error();
    }
    decode_identity_fields(d);

    // Objects read from here on are this package's own unless the tree
    // holds them already.
    std::unordered_set<const codable *> held;
    // Starts with the objects that the base class part brought in. A later field that names one of
    // them again is then refused instead of giving it a second owner.
    collect_held(this, held);
    // from is the record id at which the log list of field 320 has to stand. It starts past the
    // records read so far, so it must be worked out after the base class part and before the log
    // list.
    zlong from = record_end_from(d, own_id >= 0 ? own_id + 1 : 0x7FFFFFFF);
    decode_log_objects(TRACE_SITE, d, from, held);
    decode_setting_fields(d, from, held);
    return this;
}

// Fields 300 to 319: the names, the attributes and the progress of a run.
void cm_package::decode_identity_fields(decoder &d) {
    d.decode_string_field(300, name);
    d.decode_string_field(301, version_text);
    d.decode_string_field(302, title);
    d.decode_string_field(303, description);
    d.decode_string_field(304, copyright);
    d.decode_integer_field(305, undoable);
    d.decode_integer_field(306, committable);
    d.decode_integer_field(307, creation_time);
    d.decode_integer_field(308, last_modification_time);
    d.decode_integer_field(309, installation_duration);
    d.decode_boolean_field(310, history_reset);
    d.decode_integer_field(311, error_type);
    // Where a member's type differs from the one the decoder fills, a local goes between: it
    // starts with the present value and is cast back afterwards. exec_action, view_mode,
    // package_type and others below work the same way.
    int r = (int)last_result;
    d.decode_integer_field(312, r);
    last_result = r;
    d.decode_boolean_field(313, backup_package);
    d.decode_boolean_field(314, spare_flag);
    // The stage at which execution resumes. It is restored together with mode, offset and
    // connected, which describe the same run.
    int a = (int)exec_action;
    d.decode_integer_field(315, a);
    exec_action = (execute_action)a;
    d.decode_integer_field(316, mode);
    d.decode_long_field(317, offset);
    d.decode_boolean_field(318, connected);
    decode_path(d, 319, spb_name);
}

// Field 320: a log object list read inside this record, or none.
void cm_package::decode_log_objects(const trace_site &site, decoder &d, zlong &from,
                                    std::unordered_set<const codable *> &held) {
    TRACE_FOR(site);
    codable *log = nullptr;
    d.decode_object_field(320, log);
    if (log == nullptr) return;
    log_objects = dynamic_cast<log_object_list *>(log);
    // Own means two things: the tree does not hold the object yet, and it is the very record found
    // at from. A list that was read earlier and is merely referred to by this field fails the
    // second test.
    int own = !held.count(log) && d.find(from) == log;
    if (log_objects == nullptr || !own) {
        TLOG(2, "decoding error: field 320 is not a log object list of its own");
        // An object that is not this record's own is let go without a delete, as its holder still
        // uses it. One of the wrong kind that is its own has no other holder and is deleted below.
        log_objects = nullptr;
        if (own) {
            d.forget(log);
            delete log;
        }
        d.flag_error();
    } else {
        held.insert(log);
        // Skips the list's own record and whatever was read inside it.
        from = record_end_from(d, from + 1);
    }
}

// Fields 322 to 362: the settings of the operations and the sequences.
void cm_package::decode_setting_fields(decoder &d, zlong &from, std::unordered_set<const codable *> &held) {
    decode_path(d, 322, source_path);
    d.decode_string_field(323, src_host);
    d.decode_boolean_field(324, mv_on_rm_host);
    d.decode_boolean_field(325, check_no_src_host);
    d.decode_boolean_field(326, lenient_distribution);
    d.decode_string_field(327, default_cm_operation);
    d.decode_integer_field(328, default_srvr_mode);
    d.decode_integer_field(329, default_cmop_mode);
    decode_path(d, 330, log_path);
    d.decode_string_field(331, log_host);
    d.decode_integer_field(332, log_mode);
    d.decode_integer_field(333, log_uid);
    d.decode_boolean_field(334, post_notice);
    d.decode_string_field(335, mail_id);
    decode_path(d, 336, before_prog_path);
    decode_path(d, 337, before_input_path);
    zlong before_uid = src_before_as_uid;
    d.decode_long_field(338, before_uid);
    src_before_as_uid = before_uid;
    d.decode_boolean_field(339, src_before_skip_non_zero);
    decode_path(d, 340, src_after_prog_path);
    decode_path(d, 341, src_after_input_path);
    d.decode_long_field(342, src_after_as_uid);
    d.decode_string_field(343, after_prog_env);
    d.decode_string_field(344, before_prog_env);
    decode_path(d, 345, stage_area);
    zlong gid = log_gid;
    d.decode_long_field(346, gid);
    log_gid = gid;
    d.decode_boolean_field(349, no_chk_on_rm);
    d.decode_boolean_field(350, save_default_variables_flag);
    zlong view = (zlong)view_mode;
    d.decode_long_field(351, view);
    view_mode = (web_view_mode)view;
    // The 1 admits pairs only, since each element stands for a package's name and version. The two
    // device lists below pass 0 and accept other kinds as well.
    take_elements(d, 352, package_id_list, 1, from, held);
    d.decode_integer_field(353, gwtimeout);
    int type = (int)package_type;
    d.decode_integer_field(354, type);
    package_type = (zulong)type;
    int versioning = (int)versioning_type;
    d.decode_integer_field(355, versioning);
    versioning_type = (zulong)versioning;
    d.decode_boolean_field(356, is_delta_package);
    // The dependency keeps its $(name) references until it is tested.
    variable_list *vars = d.get_variable_list();
    d.set_variable_list(nullptr);
    d.decode_string_field(357, dependency);
    // Put back at once, so that the fields from 358 on are read with the variables in force again.
    d.set_variable_list(vars);
    d.decode_boolean_field(358, internal_package);
    d.decode_integer_field(359, command_mask);
    d.decode_boolean_field(360, inside_device_action);
    take_elements(d, 361, fail_dev_vector, 0, from, held);
    take_elements(d, 362, good_dev_vector, 0, from, held);
}

// Writes what decode_object() reads, so a field's number, type and place must change in both
// together. Numbers 321, 347 and 348 occur in neither. The variables, check_point_offset and
// block_size are not written and so do not travel with the record.
void cm_package::encode_object(encoder &e) const {
    TRACED("cm_package::encode_object", own_level);
    cm_composite_command::encode_object(e);
    e.encode_string_field(300, name);
    e.encode_string_field(301, version_text);
    e.encode_string_field(302, title);
    e.encode_string_field(303, description);
    e.encode_string_field(304, copyright);
    e.encode_integer_field(305, undoable);
    e.encode_integer_field(306, committable);
    e.encode_integer_field(307, creation_time);
    e.encode_integer_field(308, last_modification_time);
    e.encode_integer_field(309, installation_duration);
    e.encode_boolean_field(310, history_reset);
    e.encode_integer_field(311, error_type);
    e.encode_integer_field(312, (int)last_result);
    e.encode_boolean_field(313, backup_package);
    e.encode_boolean_field(314, spare_flag);
    e.encode_integer_field(315, (int)exec_action);
    e.encode_integer_field(316, mode);
    e.encode_long_field(317, offset);
    e.encode_boolean_field(318, connected);
    // Paths travel as text, and decode_path() builds them again on the other side.
    e.encode_string_field(319, spb_name.to_string());
    e.encode_object_field(320, log_objects);
    e.encode_string_field(322, source_path.to_string());
    e.encode_string_field(323, src_host);
    e.encode_boolean_field(324, mv_on_rm_host);
    e.encode_boolean_field(325, check_no_src_host);
    e.encode_boolean_field(326, lenient_distribution);
    e.encode_string_field(327, default_cm_operation);
    e.encode_integer_field(328, default_srvr_mode);
    e.encode_integer_field(329, default_cmop_mode);
    e.encode_string_field(330, log_path.to_string());
    e.encode_string_field(331, log_host);
    e.encode_integer_field(332, log_mode);
    e.encode_integer_field(333, log_uid);
    e.encode_boolean_field(334, post_notice);
    e.encode_string_field(335, mail_id);
    e.encode_string_field(336, before_prog_path.to_string());
    e.encode_string_field(337, before_input_path.to_string());
    e.encode_long_field(338, src_before_as_uid);
    e.encode_boolean_field(339, src_before_skip_non_zero);
    e.encode_string_field(340, src_after_prog_path.to_string());
    e.encode_string_field(341, src_after_input_path.to_string());
    e.encode_long_field(342, src_after_as_uid);
    e.encode_string_field(343, after_prog_env);
    e.encode_string_field(344, before_prog_env);
    e.encode_string_field(345, stage_area.to_string());
    e.encode_long_field(346, log_gid);
    e.encode_boolean_field(349, no_chk_on_rm);
    e.encode_boolean_field(350, save_default_variables_flag);
    e.encode_long_field(351, (zlong)view_mode);
    {
        vector_iterator it(&package_id_list, 0);
        e.encode_iterator(352, it);
    }
    e.encode_integer_field(353, gwtimeout);
    e.encode_integer_field(354, (int)package_type);
    e.encode_integer_field(355, (int)versioning_type);
    e.encode_boolean_field(356, is_delta_package);
    e.encode_string_field(357, dependency);
    e.encode_boolean_field(358, internal_package);
    e.encode_integer_field(359, command_mask);
    e.encode_boolean_field(360, inside_device_action);
    {
        vector_iterator it(&fail_dev_vector, 0);
        e.encode_iterator(361, it);
    }
    {
        vector_iterator it(&good_dev_vector, 0);
        e.encode_iterator(362, it);
    }
}

// Stores a clone, so p stays the caller's. A pair that is already listed is added a second time,
// and the answer is true either way; import_nested_packages() makes its own test for duplicates.
bool cm_package::insert_package_id(const pair &p) {
    package_id_list.push_back(p.clone());
    return true;
}

// The base is borrowed: the destructor does not free it, so it has to live as long as this package
// uses it. m_delta is added to mode and the other bits stay as they are.
void cm_package::set_base_package(cm_package *base) {
    base_package = base;
    mode |= m_delta;
}

// Hands out a clone, so the caller does not hold the member itself.
cm_catalog_key *cm_package::get_catalog_key() const {
    return static_cast<cm_catalog_key *>(catalog_key.clone());
}

// The mask counts if the package is connected or the mask is 2; otherwise the answer is -1. A new
// package has mask 1 and connected 0 and so answers -1, and once connected it answers 1.
int cm_package::get_command_mask() const {
    return (connected || command_mask == 2) ? command_mask : -1;
}

// Adds bits and never clears one: from the starting value 1, adding 2 and then 4 gives 3 and then
// 7.
void cm_package::set_package_target(targets t) {
    package_target = (targets)((zlong)package_target | (zlong)t);
}

// Both bits 2 and 4 must be set, hence the comparison with 6. A target of 7 gives 7 & 6 = 6 and so
// 1; a target of 3 gives 3 & 6 = 2 and so 0.
int cm_package::is_mixed_package() const {
    return ((zlong)package_target & 6) == 6 ? 1 : 0;
}

// Without a catalogue entry the bare 0x10000 comes back. If the entry's own status is 0x10000, its
// current status is merged into that bit, so a current status of 5 gives 0x10005. Another status
// passes through unchanged.
unsigned cm_package::get_cm_status() const {
    if (catalog_entry == nullptr) return 0x10000;
    unsigned s = (unsigned)catalog_entry->get_cm_status();
    if (s == 0x10000) return (unsigned)catalog_entry->get_current_cm_status() | 0x10000;
    return s;
}

// Gives -1 without a catalogue entry, so a caller must rule that out before using the result as an
// action code.
int cm_package::get_last_action() const {
    return catalog_entry == nullptr ? -1 : (int)catalog_entry->get_last_action();
}

// The separator goes between texts, not in front of the first: "a" and then "b" give "a; b". An
// empty t after an earlier text still adds the separator.
void cm_package::append_exit_codes_msg(const ustring &t) {
    if (!exit_codes_msg.empty()) exit_codes_msg += ustring("; ");
    exit_codes_msg += t;
}

// Answers 1 once the input has moved at least one checkpoint distance past check_point_offset. It
// only answers: check_point_offset is not moved here, so as reading goes on the answer stays 1
// until other code moves it.
int cm_package::is_checkpoint_to_be_executed() {
    // The cheap test first: most packages are not read from a live stream.
    if (!connected) return 0;
    TRACED("cm_package::is_checkpoint_to_be_executed", quiet_own_level);
    base_configuration config;
    if (config.is_checkpoint_disabled()) {
        TLOG(5, "checkpoint disabled");
        TRETURN(0);
    }
    // A configured size is used as it stands, without the limits below. 0 means that the distance
    // is derived from block_size.
    zulong distance = (zulong)config.get_checkpoint_buffer_size();
    if (distance == 0) {
        if (block_size == 0) {
            TLOG(5, "block size is zero");
            TRETURN(0);
        }
        // A tenth of block_size, held between the two limits: 40000000 gives 4000000, while
        // 6000000 gives 600000 and is raised to 1000000. The lower limit keeps small packages from
        // taking checkpoints all the time.
        distance = block_size / 10;
        if (distance < 1000000) distance = 1000000;
        if (distance > 2000000000) distance = 2000000000;
    }
    if (input == nullptr) TRETURN(0);
    // Unsigned, as the counters are: a counter below the last checkpoint
    // (a stream read again from an earlier offset) takes none.
    const zulong read = (zulong)input->get_bytes_read();
    const zulong last = (zulong)check_point_offset;
    // read > last has to come first, because the unsigned difference would wrap to a huge number
    // for a lower counter. With last at 10000000 and a distance of 4000000, 14000000 bytes answer
    // 1 and 13999999 answer 0.
    if (read > last && read - last >= distance) {
        TLOG(4, "more bytes than %lu have been already read..", (unsigned long)distance);
        TRETURN(1);
    }
    TRETURN(0);
}

// Leaves the work on the mode bits to operation_run, which gets this package to set them on.
// import_sources() applies a definition's default mode this way.
void cm_package::set_operation_option(int m) {
    TRACED("cm_package::set_operation_option", own_level);
    TLOG(5, "mode = 0x%x", m);
    operation_run::set_flags(*this, m);
}

void set(int &word, int bits) { word |= bits; }

// Clears the named bits and leaves the others: 7 with bits 2 becomes 5.
void reset(int &word, int bits) { word &= ~bits; }

// All the bits must be present, not just some: for bits 6, word 7 gives 1 and word 4 gives 0. With
// bits 0 the answer is 1 for any word, so an empty mask tells nothing.
int test_all(int word, int bits) { return (word & bits) == bits ? 1 : 0; }

// ---- package definitions ------------------------------------------------------

namespace {

namespace kw = package_keywords;

// "@ManagedNode:" or a single '@' in front of a host name is cut.
ustring cut_host_prefix(const ustring &host) {
    // The longer prefix is tested first, because cutting only the '@' would turn
    // "@ManagedNode:alpha" into "ManagedNode:alpha". This way it becomes "alpha", and "@beta"
    // becomes "beta".
    static const char managed_node[] = "@ManagedNode:";
    // sizeof counts the closing zero too; without it the prefix has 13 characters.
    const zulong managed_length = sizeof managed_node - 1;
    if (host.size() >= managed_length && host.compare(0, managed_length, ustring(managed_node), 0) == 0) {
        return host.substr(managed_length, ustring::npos);
    }
    if (!host.empty() && host[0] == (zunit)'@') return host.substr(1, ustring::npos);
    return host;
}

// The local time of t as "%Y-%m-%d %H:%M:%S", without trailing blanks.
ustring time_stamp_text(int t) {
    char buffer[80];
    const time_t when = (time_t)t;
    get_time_stamp(&when, buffer, sizeof buffer);
    ustring text(buffer);
    text.strip(strip_trailing, ' ');
    return text;
}

// Takes the present value and returns the result by value, so that members which are not an int,
// such as view_mode or package_type, can be read with a cast on each side.
int get_int(importer &imp, const char *key, int current) {
    int v = current;
    imp.get_integer(ustring(key), v);
    return v;
}

}  // namespace

// Reads a definition over whatever the package holds, as init() is not called here.
// import_identity() has to run before import_nested_packages(), which needs the name and the
// version.
void cm_package::import(importer &imp) {
    TRACED("cm_package::import", own_level);
    set_package(this);

    import_identity(imp);
    import_sources(imp);
    import_programs(imp);
    import_log_objects(TRACE_SITE, imp);
    import_default_variables(TRACE_SITE, imp);
    versioning_type = (zulong)get_int(imp, kw::versioning_type, (int)versioning_type);
    package_type = (zulong)get_int(imp, kw::package_type, (int)package_type);
    imp.get_string(ustring(kw::dependency), dependency);

    import_nested_packages(imp);

    // Comes last, so the package's own settings already stand when the base class imports its
    // part.
    cm_composite_command::import(imp);
}

// The names, the texts and the attributes; both times become the import's.
void cm_package::import_identity(importer &imp) {
    imp.get_string(ustring(kw::name), name);
    imp.get_string(ustring(kw::title), title);
    imp.get_string(ustring(kw::description), description);
    view_mode = (web_view_mode)get_int(imp, kw::web_view_mode, (int)view_mode);
    imp.get_string(ustring(kw::version), version_text);
    imp.get_string(ustring(kw::copyright), copyright);
    imp.get_integer(ustring(kw::undoable), undoable);
    imp.get_integer(ustring(kw::committable), committable);
    imp.get_boolean(ustring(kw::save_default_variables), save_default_variables_flag);
    imp.get_boolean(ustring(kw::history_reset), history_reset);

    // The definition's times are asked for and dropped: an imported package
    // carries the time of its import. What the importer hands back is freed.
    {
        codable *holder = nullptr;
        imp.get_object(ustring(kw::creation_time), holder);
        delete holder;
        // Reset because the object it pointed to is gone, and a dangling pointer must not go into
        // the next request.
        holder = nullptr;
        imp.get_object(ustring(kw::last_modification_time), holder);
        delete holder;
        // The clock is read once, so both times are equal.
        const int now = (int)std::time(nullptr);
        set_creation_time(now);
        set_last_modification_time(now);
    }
}

// Where the package comes from and how the operations run by default.
void cm_package::import_sources(importer &imp) {
    imp.get_pathname(ustring(kw::spb_path), source_path);
    imp.get_string(ustring(kw::source_host_name), src_host);
    if (!get_src_host().empty()) set_src_host(cut_host_prefix(get_src_host()));

    imp.get_pathname(ustring(kw::stage_area), stage_area);
    imp.get_boolean(ustring(kw::move_removing_host), mv_on_rm_host);
    imp.get_boolean(ustring(kw::no_check_source_host), check_no_src_host);
    imp.get_boolean(ustring(kw::lenient_distribution), lenient_distribution);
    imp.get_string(ustring(kw::default_operation), default_cm_operation);
    imp.get_integer(ustring(kw::server_mode), default_srvr_mode);
    imp.get_integer(ustring(kw::operation_mode), default_cmop_mode);
    // Must follow the reading of the operation mode above, as it applies that value to the package
    // itself.
    set_operation_option(get_default_cmop_mode());
}

// The programs run around an operation, and where the log goes.
void cm_package::import_programs(importer &imp) {
    imp.get_pathname(ustring(kw::log_path), log_path);
    imp.get_integer(ustring(kw::log_mode), log_mode);
    imp.get_integer(ustring(kw::log_user_id), log_uid);
    imp.get_boolean(ustring(kw::post_notice), post_notice);
    imp.get_string(ustring(kw::mail_id), mail_id);
    imp.get_pathname(ustring(kw::before_program_path), before_prog_path);
    imp.get_pathname(ustring(kw::before_input_path), before_input_path);
    imp.get_integer(ustring(kw::before_as_uid), src_before_as_uid);
    imp.get_boolean(ustring(kw::skip_non_zero), src_before_skip_non_zero);
    imp.get_pathname(ustring(kw::after_program_path), src_after_prog_path);
    imp.get_pathname(ustring(kw::after_input_path), src_after_input_path);
    // The member is a zlong while the importer fills an int, hence the way through get_int().
    src_after_as_uid = (zlong)get_int(imp, kw::after_as_uid, (int)src_after_as_uid);
    imp.get_string(ustring(kw::before_prog_env), before_prog_env);
    imp.get_string(ustring(kw::after_prog_env), after_prog_env);
    imp.get_boolean(ustring(kw::no_chk_on_rm), no_chk_on_rm);
    imp.get_string(ustring(kw::log_host_name), log_host);
    if (!get_log_host().empty()) set_log_host(cut_host_prefix(get_log_host()));
}

// The log's group and the log object list.
void cm_package::import_log_objects(const trace_site &site, importer &imp) {
    TRACE_FOR(site);
    imp.get_integer(ustring(kw::log_gid), log_gid);
    // Only a log object list is kept; it replaces the one held before.
    codable *holder = log_objects;
    // holder goes in with the present list, so getting the same pointer back means there is
    // nothing to replace.
    imp.get_object(ustring(kw::log_object_list), holder);
    if (holder != log_objects) {
        log_object_list *l = dynamic_cast<log_object_list *>(holder);
        if (l != nullptr) {
            // The old list is deleted only after the new object has proved to be a log object
            // list, so an object of the wrong kind does not cost the list already held.
            delete log_objects;
            log_objects = l;
        } else {
            // A null holder ends here as well if a list was held before. Deleting null does
            // nothing, and the old list stays.
            TLOG(3, "'%s' is no log object list: dropped", kw::log_object_list);
            delete holder;
        }
    }
}

void cm_package::import_default_variables(const trace_site &site, importer &imp) {
    TRACE_FOR(site);
    // The chain takes the list read; anything else is freed.
    codable *holder = nullptr;
    imp.get_object(ustring(kw::default_variables), holder);
    variable_list *read = dynamic_cast<variable_list *>(holder);
    if (holder != nullptr && read == nullptr) {
        TLOG(3, "'%s' is no variable list: dropped", kw::default_variables);
        delete holder;
    }
    // Also called when no list was read. read is null then, so the object deleted above is not
    // passed on.
    set_variable_list(variable_list_builder::get_importer_variables(read));
}

void cm_package::import_nested_packages(importer &imp) {
    codable *holder = nullptr;
    imp.get_object(ustring(kw::nested_software_package), holder);
    // Owns whatever came back, so it is freed at the end of the method even if the cast below
    // gives null.
    std::unique_ptr<codable> read(holder);
    nested_package_list *nested = dynamic_cast<nested_package_list *>(holder);
    if (nested != nullptr) set_package_id_list(*nested, 0);

    // The package itself is in the list, first unless the definition
    // named it already.
    std::unique_ptr<pair> self(new pair(ustring(), ustring()));
    self->set_x(get_name());
    self->set_y(get_version());
    // The pair is added to a copy, which then replaces the package's list through the same setter
    // as above.
    nested_package_list copy(package_id_list);
    // release() gives the pair to the list only if it is inserted; otherwise self keeps it and
    // frees it. For package A, a definition naming B and C ends as A, B, C, while one naming B and
    // A keeps its order.
    if (copy.index_of(*self) == -1) copy.insert(self.release(), 0);
    set_package_id_list(copy, 0);
}

// Writes under the keys that import() reads, so a key added to one normally belongs in the other
// too.
void cm_package::export_(exporter &exp) {
    TRACED("cm_package::export_", own_level);
    exp.begin_stanza(ustring(kw::stanza));

    exp.put_string(ustring(kw::name), get_name());
    exp.put_string(ustring(kw::title), get_title());
    exp.put_string(ustring(kw::description), get_description());
    exp.put_string(ustring(kw::version), get_version());
    exp.put_string(ustring(kw::copyright), get_copyright());
    exp.put_integer(ustring(kw::web_view_mode), (int)get_web_view_mode());
    exp.put_integer(ustring(kw::undoable), get_undoable());
    exp.put_integer(ustring(kw::committable), get_committable());
    exp.put_boolean(ustring(kw::history_reset), get_history_reset());
    exp.put_boolean(ustring(kw::save_default_variables), get_save_default_variables());

    // Both times are for the reader of the definition. import_identity() drops them and sets the
    // time of the import instead.
    exp.put_string(ustring(kw::creation_time), time_stamp_text(get_creation_time()));
    exp.put_string(ustring(kw::last_modification_time), time_stamp_text(get_last_modification_time()));

    // Only the defaults out of the variables are exported. There may be no variables at all, and
    // an empty list leaves the key out.
    variable_list *last = variables != nullptr ? variables->get_defaults() : nullptr;
    if (last != nullptr && !last->isEmpty()) exp.put_object(ustring(kw::default_variables), last);

    exp.put_object(ustring(kw::log_object_list), log_objects);
    exp.put_pathname(ustring(kw::spb_path), get_source_path());

    // Only a leading '@' goes; "@ManagedNode:" is cut on import alone.
    ustring host(get_src_host());
    if (!host.empty() && host[0] == (zunit)'@') host = host.substr(1, ustring::npos);
    exp.put_string(ustring(kw::source_host_name), host);

    exp.put_pathname(ustring(kw::stage_area), get_stage_area());
    exp.put_boolean(ustring(kw::move_removing_host), get_mv_on_rm_host());
    exp.put_boolean(ustring(kw::no_check_source_host), get_check_no_src_host());
    exp.put_boolean(ustring(kw::lenient_distribution), get_lenient_distribution());
    exp.put_string(ustring(kw::default_operation), get_default_cm_operation());
    exp.put_integer(ustring(kw::server_mode), get_default_srvr_mode());
    exp.put_integer(ustring(kw::operation_mode), get_default_cmop_mode());
    exp.put_pathname(ustring(kw::log_path), get_log_path());

    // -1 is the unset value from init_attributes(). Writing it out would make it look like a
    // chosen mode, user or group.
    if (get_log_mode() != -1) exp.put_integer(ustring(kw::log_mode), get_log_mode());
    if (get_log_uid() != -1) exp.put_integer(ustring(kw::log_user_id), get_log_uid());
    if (get_log_gid() != -1) exp.put_integer(ustring(kw::log_gid), get_log_gid());

    exp.put_boolean(ustring(kw::post_notice), get_post_notice());
    exp.put_string(ustring(kw::mail_id), get_mail_id());
    exp.put_pathname(ustring(kw::before_program_path), get_before_prog_path());
    exp.put_pathname(ustring(kw::before_input_path), get_before_input_path());
    exp.put_integer(ustring(kw::before_as_uid), get_src_before_as_uid());
    exp.put_boolean(ustring(kw::skip_non_zero), get_src_before_skip_non_zero());
    exp.put_pathname(ustring(kw::after_program_path), get_src_after_prog_path());
    exp.put_pathname(ustring(kw::after_input_path), get_src_after_input_path());
    exp.put_integer(ustring(kw::after_as_uid), (int)get_src_after_as_uid());
    exp.put_string(ustring(kw::before_prog_env), get_before_prog_env());
    exp.put_string(ustring(kw::after_prog_env), get_after_prog_env());
    exp.put_boolean(ustring(kw::no_chk_on_rm), get_no_chk_on_rm());

    exp.put_string(ustring(kw::log_host_name), get_log_host());

    // After an import the list holds at least the package itself, so a single entry says nothing
    // about nested packages and is left out. From two entries on, the package's own pair is
    // written as well, and the next import finds it there instead of inserting it again.
    if (package_id_list.size() >= 2) exp.put_object(ustring(kw::nested_software_package), &package_id_list);

    exp.put_integer(ustring(kw::versioning_type), (int)get_versioning_type());
    exp.put_integer(ustring(kw::package_type), (int)get_package_type());
    exp.put_string(ustring(kw::dependency), get_dependency());

    // Has to come before end_stanza(), so that what the base class writes falls inside this
    // package's stanza.
    cm_composite_command::export_(exp);
    exp.end_stanza();
}
