// The software package: the root composite of its own action tree, its
// attributes and wire form, and what the host binds to it for one
// operation (catalogue, reference counts, channels, messages) together with
// the progress that the walk records in it.
#ifndef ULVEX_PACKAGE_CM_PACKAGE_H
#define ULVEX_PACKAGE_CM_PACKAGE_H

#include <memory>

#include "actions/cm_composite_command.h"
#include "base/ulvex_types.h"
#include "codable/vector.h"
#include "fs/zq_pathname.h"
#include "package/cm_operation.h"
#include "package/nested_package_list.h"
#include "store/cm_catalog_key.h"
#include "text/ustring.h"

#include <unordered_set>

class Persistent_Hashtable;
class cm_catalog_entry;
class cm_ref_count_table;
class input_channel;
class log_object_list;
class operation_run;
class pair;
class spmessage;
class unzipping_channel;
class variable_list;
class zipping_channel;
class zrp_inv_data;

class ULVEX_EXPORT cm_package : public cm_composite_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmPackage"

    // Where execute starts: from the beginning, at the walk, at the
    // auto-accept decision, or at the auto-commit decision after the walk.
    // Any other value runs only the bookkeeping, with result 9.
    enum execute_action : zlong { from_start = 0, from_walk = 1, from_auto_accept = 2, from_auto_commit = 3 };
    enum web_view_mode : zlong {};
    // Kinds of target: 1 the default, 2 and 4 together for devices.
    enum targets : zlong {};

    cm_package();
    // Deletes the undo package, the catalogue entries, the log object list
    // and the two vectors it owns; the composite deletes the children.
    ~cm_package() override;

    static codable *build();

    // Defaults of every attribute and run-time member it covers; the package
    // link points at the package itself.
    void init();

    // codable slots, in order
    const char *codable_name() const override;
    // The composite's fields, then 300 to 362.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    zlong codable_version() const override;

    // The package's own name; it hides, on purpose, the commands' name query,
    // which stays the command's (empty) for the package.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    const ustring &get_name() const { return name; }
#pragma GCC diagnostic pop
    void set_name(const ustring &n) override { name = n; }

    // The package's own virtual operations, after the composite's.
    // Installs (action 1) or removes (2) the package: 0, 7 warning, 1 to 6
    // waiting for a reboot or a retry, 9, 10, 11 for an undo package that
    // failed before its walk. (cm_package_execute.cpp)
    virtual int execute(int action, int mode, int type);
    // The other operations, each with the mode and the type of the request
    // (verify: a package for the failing actions first). rollback, commit,
    // accept and verify: cm_package_operations.cpp; undo runs the undo
    // package: cm_package_backup.cpp.
    virtual int rollback(int mode, int type);
    virtual int undo(int mode, int type);
    virtual int accept(int mode, int type);
    virtual int commit(int mode, int type);
    virtual int verify(cm_package *&failing, int mode, int type);
    // ---- blocks, before save_sp (cm_package_profiles.cpp) ----------------------
    // A complete block after the actions load their data: "SoftwarePackage"
    // (SPB), then the actions' members in tree order; the archive is
    // finished, not closed. 0, or the failing step's result.
    virtual int save(zipping_channel *zip);
    // Writes the member "SoftwarePackage" (SP signature) into zip and
    // finishes the archive: 0, or 9. (cm_package_profiles.cpp)
    virtual int save_sp(zipping_channel *zip);
    // ---- blocks, after save_sp (cm_package_profiles.cpp) -----------------------
    // The same, the actions taking their data from the reader `source`.
    virtual int save(unzipping_channel *source, zipping_channel *zip);
    // The same through the actions' delta saves against the block at
    // `previous`; with no source the actions load their data first.
    virtual int delta_save(zq_pathname *previous, unzipping_channel *source, zipping_channel *zip);
    virtual unzipping_channel *get_input_channel() { return input; }
    virtual input_channel *get_net_channel() { return net_channel; }
    // ---- undo package, after get_net_channel (cm_package_undo.cpp) -------------
    // Builds the undo package and saves it as a block "UP" + six digits in
    // the backup directory (a profile for phase 4), whose path becomes the
    // entry's backup name; phase 5 rebuilds that block from its profile.
    virtual void build_undo_package(int action, int phase);

    // ---- attributes carried by the wire form --------------------------------
    const ustring &get_version() const { return version_text; }
    void set_version(const ustring &v) { version_text = v; }
    const ustring &get_title() const { return title; }
    void set_title(const ustring &v) { title = v; }
    // For an undo package: the name, '^' and the version of the package it undoes.
    const ustring &get_description() const { return description; }
    void set_description(const ustring &d) { description = d; }
    const ustring &get_copyright() const { return copyright; }
    void set_copyright(const ustring &v) { copyright = v; }
    int get_undoable() const { return undoable; }
    void set_undoable(int v) { undoable = v; }
    int get_committable() const { return committable; }
    void set_committable(int v) { committable = v; }
    int get_creation_time() const { return creation_time; }
    void set_creation_time(int v) { creation_time = v; }
    int get_last_modification_time() const { return last_modification_time; }
    void set_last_modification_time(int v) { last_modification_time = v; }
    int get_installation_duration() const { return installation_duration; }
    void set_installation_duration(int v) { installation_duration = v; }
    int get_history_reset() const { return history_reset; }
    void set_history_reset(int v) { history_reset = v; }
    int get_gwtimeout() const { return gwtimeout; }
    void set_gwtimeout(int v) { gwtimeout = v; }
    zulong get_package_type() const { return package_type; }
    void set_package_type(zulong v) { package_type = v; }
    zulong get_versioning_type() const { return versioning_type; }
    void set_versioning_type(zulong v) { versioning_type = v; }
    const ustring &get_dependency() const { return dependency; }
    void set_dependency(const ustring &v) { dependency = v; }
    int get_save_default_variables() const { return save_default_variables_flag; }
    void set_save_default_variables(int v) { save_default_variables_flag = v; }
    web_view_mode get_web_view_mode() const { return view_mode; }
    void set_web_view_mode(web_view_mode v) { view_mode = v; }
    const zq_pathname &get_source_path() const { return source_path; }
    void set_source_path(const zq_pathname &v) { source_path = v; }
    const ustring &get_src_host() const { return src_host; }
    void set_src_host(const ustring &v) { src_host = v; }
    int get_mv_on_rm_host() const { return mv_on_rm_host; }
    void set_mv_on_rm_host(int v) { mv_on_rm_host = v; }
    int get_check_no_src_host() const { return check_no_src_host; }
    void set_check_no_src_host(int v) { check_no_src_host = v; }
    int get_lenient_distribution() const { return lenient_distribution; }
    void set_lenient_distribution(int v) { lenient_distribution = v; }
    const ustring &get_default_cm_operation() const { return default_cm_operation; }
    void set_default_cm_operation(const ustring &v) { default_cm_operation = v; }
    int get_default_srvr_mode() const { return default_srvr_mode; }
    void set_default_srvr_mode(int v) { default_srvr_mode = v; }
    int get_default_cmop_mode() const { return default_cmop_mode; }
    void set_default_cmop_mode(int v) { default_cmop_mode = v; }
    const zq_pathname &get_log_path() const { return log_path; }
    void set_log_path(const zq_pathname &v) { log_path = v; }
    const ustring &get_log_host() const { return log_host; }
    void set_log_host(const ustring &v) { log_host = v; }
    int get_log_mode() const { return log_mode; }
    void set_log_mode(int v) { log_mode = v; }
    int get_log_uid() const { return log_uid; }
    void set_log_uid(int v) { log_uid = v; }
    int get_log_gid() const { return log_gid; }
    void set_log_gid(int v) { log_gid = v; }
    int get_post_notice() const { return post_notice; }
    void set_post_notice(int v) { post_notice = v; }
    const ustring &get_mail_id() const { return mail_id; }
    void set_mail_id(const ustring &v) { mail_id = v; }
    const zq_pathname &get_before_prog_path() const { return before_prog_path; }
    void set_before_prog_path(const zq_pathname &v) { before_prog_path = v; }
    const zq_pathname &get_before_input_path() const { return before_input_path; }
    void set_before_input_path(const zq_pathname &v) { before_input_path = v; }
    int get_src_before_as_uid() const { return src_before_as_uid; }
    void set_src_before_as_uid(int v) { src_before_as_uid = v; }
    int get_src_before_skip_non_zero() const { return src_before_skip_non_zero; }
    void set_src_before_skip_non_zero(int v) { src_before_skip_non_zero = v; }
    const zq_pathname &get_src_after_prog_path() const { return src_after_prog_path; }
    void set_src_after_prog_path(const zq_pathname &v) { src_after_prog_path = v; }
    const zq_pathname &get_src_after_input_path() const { return src_after_input_path; }
    void set_src_after_input_path(const zq_pathname &v) { src_after_input_path = v; }
    zlong get_src_after_as_uid() const { return src_after_as_uid; }
    void set_src_after_as_uid(zlong v) { src_after_as_uid = v; }
    const ustring &get_before_prog_env() const { return before_prog_env; }
    void set_before_prog_env(const ustring &v) { before_prog_env = v; }
    const ustring &get_after_prog_env() const { return after_prog_env; }
    void set_after_prog_env(const ustring &v) { after_prog_env = v; }
    const zq_pathname &get_stage_area() const { return stage_area; }
    void set_stage_area(const zq_pathname &v) { stage_area = v; }
    int get_no_chk_on_rm() const { return no_chk_on_rm; }
    void set_no_chk_on_rm(int v) { no_chk_on_rm = v; }
    int get_is_delta_package() const { return is_delta_package; }
    void set_is_delta_package(int v) { is_delta_package = v; }
    int get_internal_package() const { return internal_package; }
    void set_internal_package(int v) { internal_package = v; }
    nested_package_list *get_package_id_list() { return &package_id_list; }
    // Appends a copy of p to the package id list.
    bool insert_package_id(const pair &p);

    // ---- set by the host, not on the wire ----------------------------------
    int get_install_date() const { return install_date; }
    void set_install_date(int v) { install_date = v; }
    const ustring &get_software_element_state() const { return software_element_state; }
    void set_software_element_state(const ustring &v) { software_element_state = v; }
    const ustring &get_software_element_id() const { return software_element_id; }
    void set_software_element_id(const ustring &v) { software_element_id = v; }
    const ustring &get_target_os() const { return target_os; }
    void set_target_os(const ustring &v) { target_os = v; }
    const ustring &get_manufacturer() const { return manufacturer; }
    void set_manufacturer(const ustring &v) { manufacturer = v; }
    const ustring &get_build_number() const { return build_number; }
    void set_build_number(const ustring &v) { build_number = v; }
    const ustring &get_serial_number() const { return serial_number; }
    void set_serial_number(const ustring &v) { serial_number = v; }
    const ustring &get_code_set() const { return code_set; }
    void set_code_set(const ustring &v) { code_set = v; }
    const ustring &get_identification_code() const { return identification_code; }
    void set_identification_code(const ustring &v) { identification_code = v; }
    const ustring &get_locale() const { return locale; }
    void set_locale(const ustring &v) { locale = v; }
    int get_mv_on_rm_spo() const { return mv_on_rm_spo; }
    void set_mv_on_rm_spo(int v) { mv_on_rm_spo = v; }
    int get_nm_chg_no_check() const { return nm_chg_no_check; }
    void set_nm_chg_no_check(int v) { nm_chg_no_check = v; }

    // ---- bindings for one operation (not owned) -----------------------------
    void set_net_channel(input_channel *c) { net_channel = c; }
    void set_input_channel(unzipping_channel *c) { input = c; }
    void set_catalog(Persistent_Hashtable *c) { catalog = c; }
    Persistent_Hashtable *get_cm_catalog() const { return catalog; }
    cm_ref_count_table *get_ref_count_table() const { return ref_count_table; }
    void set_ref_count_table(cm_ref_count_table *t) { ref_count_table = t; }
    spmessage *get_error_message() const { return error_message; }
    void set_error_message(spmessage *m) { error_message = m; }
    variable_list *get_variable_list() const { return variables; }
    void set_variable_list(variable_list *l) { variables = l; }
    // The host's view of a long walk: after each action of the package's
    // own list in a walk that changes the disk (the do, prepare and commit
    // phases), fn gets the actions done and their number. Null: none.
    void set_walk_progress(void (*fn)(void *context, long done, long total), void *context) {
        progress_fn = fn;
        progress_context = context;
    }
    void report_walk_progress(long done, long total) const {
        if (progress_fn != nullptr) progress_fn(progress_context, done, total);
    }
    // Also adds the delta bit 0x40000 to the mode.
    void set_base_package(cm_package *base);
    cm_package *get_base_package() const { return base_package; }
    vector *get_webgate_properties() const { return webgate_properties; }
    void set_webgate_properties(vector *v) { webgate_properties = v; }
    zrp_inv_data *get_zrp_inv_data() const { return inv_data; }
    void set_zrp_inv_data(zrp_inv_data *d) { inv_data = d; }

    // ---- owned ----------------------------------------------------------------
    void set_undo_package(cm_package *u) { undo_package = u; }
    cm_package *get_undo_package() const { return undo_package; }
    cm_catalog_entry *get_catalog_entry() const { return catalog_entry; }
    void set_catalog_entry(cm_catalog_entry *e) { catalog_entry = e; }
    log_object_list *get_log_object_list() const { return log_objects; }
    void set_log_object_list(log_object_list *l) { log_objects = l; }
    void setCENvector(vector *v) { cen_vector = v; }
    vector *get_remove_extraneous_vector() const { return remove_extraneous; }
    void set_remove_extraneous_vector(vector *v) { remove_extraneous = v; }
    void set_catalog_key_name(const ustring &n) { catalog_key.set_name(n); }
    void set_catalog_key_version(const ustring &v) { catalog_key.set_version(v); }
    // A new copy for the caller to delete.
    cm_catalog_key *get_catalog_key() const;
    vector *get_fail_dev_vector() { return &fail_dev_vector; }
    vector *get_good_dev_vector() { return &good_dev_vector; }

    // ---- progress and results -------------------------------------------------
    zlong get_curr_result() const { return curr_result; }
    void set_curr_result(zlong r) { curr_result = r; }
    zlong get_last_result() const { return last_result; }
    void set_last_result(cm_command::result r) { last_result = (zlong)r; }
    int get_error_type() const { return error_type; }
    int get_backup_package() const { return backup_package; }
    void set_backup_package(int flag) { backup_package = flag; }
    execute_action get_execute_action() const { return exec_action; }
    void set_execute_action(execute_action a) { exec_action = a; }
    execute_action get_temp_action() const { return temp_action; }
    // Operation mode bits of the running operation.
    int get_mode() const { return mode; }
    zlong get_offset() const { return offset; }
    void set_offset(zlong o) { offset = o; }
    zlong get_check_point_offset() const { return check_point_offset; }
    void set_check_point_offset(zlong o) { check_point_offset = o; }
    zulong get_block_size() const { return block_size; }
    void set_block_size(zulong s) { block_size = s; }
    zulong get_restart_offset() const { return restart_offset; }
    void set_restart_offset(zulong o) { restart_offset = o; }
    int get_skipping_flag() const { return skipping_flag; }
    void set_skipping_flag(int f) { skipping_flag = f; }
    int get_connected() const { return connected; }
    void set_connected(int c) { connected = c; }
    const zq_pathname &get_spb_name() const { return spb_name; }
    void set_spb_name(const zq_pathname &p) { spb_name = p; }
    int check_restart_internal() const { return restart_internal; }
    void set_restart_internal(int f) { restart_internal = f; }
    int get_auto_reboot() const { return auto_reboot; }
    int get_inside_device_action() const { return inside_device_action; }
    void set_inside_device_action(int f) { inside_device_action = f; }
    // The stored mask for a package read from a live stream or whose mask
    // is 2; -1 (every scope) for any other.
    int get_command_mask() const;
    void set_command_mask(int m) { command_mask = m; }
    targets get_package_target() const { return package_target; }
    // ORs t in; bits are never removed.
    void set_package_target(targets t);
    // 1 when the target holds both 2 and 4.
    int is_mixed_package() const;
    int get_expiration_timestamp() const { return expiration_timestamp; }
    void set_expiration_timestamp(int t) { expiration_timestamp = t; }
    short get_priority() const { return priority; }
    void set_priority(short p) { priority = p; }
    // 0x10000 without a catalogue entry; the entry's status otherwise.
    unsigned get_cm_status() const;
    // -1 without a catalogue entry.
    int get_last_action() const;

    // ---- operation texts ------------------------------------------------------
    const ustring &get_operation_name() const { return operation_name; }
    void set_operation_name(const ustring &t) { operation_name = t; }
    const ustring &get_operation_phase() const { return operation_phase; }
    void set_operation_phase(const ustring &t) { operation_phase = t; }
    const ustring &get_operation_result() const { return operation_result; }
    void set_operation_result(const ustring &t) { operation_result = t; }
    const ustring &get_exit_codes_msg() const { return exit_codes_msg; }
    // Joins texts with "; ".
    void append_exit_codes_msg(const ustring &t);

    // ---- operation flags, one per operation mode bit ---------------------------
    int get_is_transactional() const { return is_transactional; }
    void set_is_transactional(int f) { is_transactional = f; }
    int get_is_preferably_not_transactional() const { return is_preferably_not_transactional; }
    int get_is_undoable() const { return is_undoable; }
    void set_is_undoable(int f) { is_undoable = f; }
    int get_is_preferably_undoable() const { return is_preferably_undoable; }
    int get_is_undo_ability_transactional() const { return is_undo_ability_transactional; }
    void set_is_undo_ability_transactional(int f) { is_undo_ability_transactional = f; }
    int get_is_auto_commit() const { return is_auto_commit; }
    void set_is_auto_commit(int f) { is_auto_commit = f; }
    int get_is_auto_accept() const { return is_auto_accept; }
    void set_is_auto_accept(int f) { is_auto_accept = f; }
    int get_is_preferably_not_in_reboot() const { return is_preferably_not_in_reboot; }
    int get_is_in_a_reboot() const { return is_in_a_reboot; }
    void set_is_in_a_reboot(int f) { is_in_a_reboot = f; }
    int get_is_auto_reboot() const { return is_auto_reboot; }
    void set_is_auto_reboot(int f) { is_auto_reboot = f; }
    int get_is_force() const { return is_force; }
    void set_is_force(int f) { is_force = f; }
    // Sets the flag of every mode bit present in `mode`; never clears one.
    void set_operation_option(int mode);

    // ---- delta and host-side members -----------------------------------------
    int get_base_is_built() const { return base_is_built; }
    void set_base_is_built(int f) { base_is_built = f; }
    int get_delta_compression_done() const { return delta_compression_done; }
    void set_delta_compression_done(int f) { delta_compression_done = f; }
    int get_signature_warning() const { return signature_warning; }
    void set_signature_warning(int f) { signature_warning = f; }
    const ustring &get_dist_id() const { return dist_id; }
    void set_dist_id(const ustring &v) { dist_id = v; }
    const ustring &get_webgate_appl_id() const { return webgate_appl_id; }
    void set_webgate_appl_id(const ustring &v) { webgate_appl_id = v; }

    // 1 when a download checkpoint is due before the next action.
    int is_checkpoint_to_be_executed();

    // ---- profiles and blocks (cm_package_profiles.cpp) -------------------------
    // Appends the working directory to path (callers pass it empty) and makes
    // it the path of a new empty file "PP" and six digits there (0600,
    // created exclusively). 1, or 0 when none could be made.
    int get_new_profile_name(zq_pathname &path);
    // Replaces the file at path with the package: a profile when zipped is
    // set, else the bare encoded package (SPB). Clears mode bit 0x8000
    // first. 1, or 0 with the old file left in place.
    int download_list(zq_pathname &path, int zipped);
    // Writes the package as a profile under a new name "PP" and six digits
    // in the working directory, stored in path. The name appears only once
    // the content is complete and synced: an interrupted write leaves no
    // file. Clears mode bit 0x8000 first. 1, or 0 with nothing left.
    int write_new_profile(zq_pathname &path);
    // Decodes a new package from the first member of the profile or block at
    // path and binds to it this package's catalogue and reference-count
    // table and the zip reader (standing after that member) as its input
    // channel, which the caller deletes. 1, or 0 with every channel freed.
    int load_list(zq_pathname &path, cm_package *&package);
    // The CRC-32 that the bound central directory list records for path, or 0.
    zlong get_crc_from_CEN(zq_pathname path);
    // ---- blocks, not virtual (cm_package_profiles.cpp) -------------------------
    // Writes the member "SoftwarePackage" (SPB) into zip; with load_first
    // the actions load their data first. 0, 9, 10 or the failed load's result.
    int save_profile(zipping_channel *zip, int load_first);
    // save(zip) into a block that replaces the file at path atomically
    // (0600; the old file stays on any failure). 0, or the failure's result.
    int save(const zq_pathname &path);
    // ---- undo package (cm_package_undo.cpp) -----------------------------------
    // A new empty package flagged as a backup package, with a copy of the log
    // settings; null with result 10 when it cannot be made.
    cm_command *get_undo_command(int action) override;
    // ---- package definitions ----------------------------------------------------
    // Fills the package from the importer's current "package" stanza, then
    // the composite part and the children. Both times become the time of the
    // import; the variable list becomes the importer chain; the package id
    // list always holds the package itself.
    void import(importer &imp) override;
    // Writes the "package" stanza: the keywords, the composite part and the
    // children. The variable list must be bound for "default_variables".
    void export_(exporter &exp) override;

    // While this package's record is being read: a command's field 100 may
    // name it.
    int is_being_decoded() const { return being_decoded; }

    // ---- catalogue lookups and package references (package_references.cpp) --
    // Makes a fresh copy of the stored record under the catalogue key the
    // current entry: 1. Not stored: 0, and with `create` a new empty entry
    // (not stored). 0 with result 10 when no entry can be had.
    int find_catalog_entry(int create);
    // A copy of the record under (name, version) for the caller to delete,
    // or null; the current entry is not touched.
    cm_catalog_entry *get_entry_in_catalog();
    // 1 when something exists at path.
    int check_package_existence(zq_pathname path);
    // Drops the undo package's records and files (`undo`) and the package's
    // (`package`). 0, or 10 on the first failure; the records go before any
    // file, so no record left behind names a file that is gone.
    int delete_package_reference(int package, int undo);

    // ---- service directories, history, default variables (package_files.cpp)
    // Removes the service directories of this name and version listed in
    // the working directory's "service.ctl", and their lines. 1, or 0.
    int clear_service_directory();
    // Drops every other package of the catalogue; for a connected package
    // that dropped any, leaves the marker "reset" in the working directory.
    // 1, or 0 on the first failure.
    int reset_history();
    // Appends the package's own variables to the user variables file; a
    // name already there is left as it is (message 568).
    void save_default_variables();
    // The id list becomes copies of the pairs of ids; with `take` ids is
    // emptied and deleted.
    void set_package_id_list(vector &ids, int take);

    // ---- operation state model (state_diagram.cpp, status_validation.cpp) ----
    // One cell of the state table: the next state, and the code
    // (0 where the operation applies) that no operation reads.
    struct state_pair {
        int next_state;
        int code;
    };
    // Rows by cm_operation 0 to 10, columns by cm_state.
    static const state_pair _state_diagram[cm_operation_rows][cm_state_columns];
    // The one way to read the table: 1 and `next` set from the cell of the
    // operation code at the stored state. A code or state without a cell
    // (an error value among them) gives 0 with error type 24 and result 10.
    int next_cm_state(int operation, cm_stored_status state, cm_state &next);
    // Whether the catalogue entry allows the operation (the action and the
    // mode of the request; the fourth argument is not read): 0 it does,
    // 1 refused by state, mode or kind of entry, 2 not in a final state,
    // 3 no entry, 4 waiting for a reboot, 5 hidden, -1 the lookup failed.
    // On a host call it first binds a fresh copy of the stored entry.
    // `status` (may be null) gets the state behind the answer, or -1.
    int validate_cm_status(int operation, int action, int mode, int unused, int *status);
    // 1 while the host called the running operation, 0 while the package's
    // own operations call each other.
    int get_external_call() const { return external_call; }
    void set_external_call(int v) { external_call = v; }
    // Phase of the coming commit walk: p_commit or p_commit_after_reboot.
    int get_commit_phase() const { return commit_phase; }
    void set_commit_phase(int p) { commit_phase = p; }
    void set_temp_action(execute_action a) { temp_action = a; }

    // ---- execute: preparation and phase runner (cm_package_execute.cpp) -----
    // Finds or creates the catalogue entry and decides whether the action
    // may run over its state; failures leave result and error type.
    void initialize_execute(int action, int mode);
    // Reconciles the mode with the undoable and committable attributes,
    // sets the operation flags and, for a new run, asks the tree whether it
    // can back up and execute, fixing the entry's operation.
    void check_execute(int action, int &mode);
    // Walks the tree once in the phase of the entry's operation, then the
    // cleanup walk; the outcome goes to result, error type and the entry.
    void execute_package(int action, int mode, int type);
    // Builds the undo package for an undoable operation (phase 0 from
    // execute, the commit phase) and records it in the entry (stored for
    // o_execute_undoable and o_commit); phase 9 clears the undo package's
    // service directory. Failures: result, error type 14 (message 324), 12
    // or 15. (cm_package_backup.cpp)
    void make_backup(int action, int phase);

    // ---- the undo package of an operation (cm_package_backup.cpp) -------------
    // Loads the undo package from the entry's backup name, or from the
    // profile of the undo package's own catalogue entry when it has one.
    // One already loaded is kept, unless `again` (then it is deleted first).
    // 1, or 0 with error type 22. The variable list reads the undo package
    // until it is released.
    int load_undo_package(int again);
    // Hands the undo package this package's catalogue, message collection
    // and command mask; with `run_context` also the reference-count table
    // and the connected mark, with `exit_codes` this package's exit codes.
    void bind_undo_package(int run_context, int exit_codes);
    // After the undo package's operation: its input channel deleted, its
    // channels cleared, the variable list reading this package again. The
    // undo package stays loaded.
    void release_undo_package();

private:
    // execute's last steps: the profile, the catalogue entry and the restart
    // condition for the run's outcome; its answer. (cm_package_execute.cpp)
    int execute_bookkeeping(operation_run &run);

public:
    // ---- commit's steps (cm_package_operations.cpp) ----------------------------
    // The entry and the phase of the commit walk (3, or 5 after a reboot).
    void initialize_commit(int mode);
    // Whether the tree can commit from the entry's state; failures leave
    // result and error type.
    void check_commit(int &mode);
    // The commit walk (or the backup it needs first); outcome in result.
    void commit_package(int mode, int type);

private:
    // The start shared by rollback, undo, accept and commit: the catalogue
    // key, the entry looked up and validated (host) or validated in memory
    // (internal call), the request recorded in the entry. 0 to go on.
    // former_last: the entry's last_cm_status before a host call's lookup;
    // prepare 0: a host call's entry is looked up and validated only.
    int start_operation(int operation, int mode, int type, int *former_last = nullptr, int prepare = 1);
    // The entry back to an installed package (after taking back a remove
    // that reversed an install).
    void reset_to_installed();
    // update_installed_filepack_time and the catalogue write; a failure is
    // traced and answers 0.
    int write_operation_entry();

public:

private:
    // The run of an operation writes the members it publishes.
    friend class operation_run;

    cm_package(const cm_package &) = delete;
    cm_package &operator=(const cm_package &) = delete;
    // Appends the elements of a decoded sequence that were read inside this
    // record and pass `accept`; anything else is a decoding error.
    void take_elements(decoder &d, int id, vector &target, int pairs_only, zlong &from,
                       std::unordered_set<const codable *> &held);
    // The steps of init, decode_object and import, in their order; a step
    // given a site traces as its caller (cm_package.cpp).
    void init_attributes();
    void init_run_state();
    void decode_identity_fields(decoder &d);
    void decode_log_objects(const trace_site &site, decoder &d, zlong &from,
                            std::unordered_set<const codable *> &held);
    void decode_setting_fields(decoder &d, zlong &from, std::unordered_set<const codable *> &held);
    void import_identity(importer &imp);
    void import_sources(importer &imp);
    void import_programs(importer &imp);
    void import_log_objects(const trace_site &site, importer &imp);
    void import_default_variables(const trace_site &site, importer &imp);
    void import_nested_packages(importer &imp);

    // wire attributes
    ustring name;
    ustring version_text;
    ustring title;
    ustring description;
    ustring copyright;
    int undoable;
    int committable;
    int creation_time;
    int last_modification_time;
    int installation_duration;
    int history_reset;
    int gwtimeout;
    zulong package_type;
    zulong versioning_type;
    ustring dependency;
    int save_default_variables_flag;
    web_view_mode view_mode;
    zq_pathname source_path;
    ustring src_host;
    int mv_on_rm_host;
    int check_no_src_host;
    int lenient_distribution;
    ustring default_cm_operation;
    int default_srvr_mode;
    int default_cmop_mode;
    zq_pathname log_path;
    ustring log_host;
    int log_mode;
    int log_uid;
    int log_gid;
    int post_notice;
    ustring mail_id;
    zq_pathname before_prog_path;
    zq_pathname before_input_path;
    int src_before_as_uid;
    int src_before_skip_non_zero;
    zq_pathname src_after_prog_path;
    zq_pathname src_after_input_path;
    zlong src_after_as_uid;
    ustring before_prog_env;
    ustring after_prog_env;
    zq_pathname stage_area;
    int no_chk_on_rm;
    int is_delta_package;
    int internal_package;
    nested_package_list package_id_list;
    int spare_flag;

    // host attributes
    int install_date;
    ustring software_element_state;
    ustring software_element_id;
    ustring target_os;
    ustring manufacturer;
    ustring build_number;
    ustring serial_number;
    ustring code_set;
    ustring identification_code;
    ustring locale;
    int mv_on_rm_spo;
    int nm_chg_no_check;

    // bindings
    input_channel *net_channel;
    unzipping_channel *input;
    Persistent_Hashtable *catalog;
    cm_ref_count_table *ref_count_table;
    spmessage *error_message;
    variable_list *variables;
    void (*progress_fn)(void *context, long done, long total) = nullptr;
    void *progress_context = nullptr;
    cm_package *base_package;
    vector *webgate_properties;
    zrp_inv_data *inv_data;

    // owned
    cm_package *undo_package;
    cm_catalog_entry *catalog_entry;
    cm_catalog_entry *_previous_catalog_entry;
    log_object_list *log_objects;
    vector *cen_vector;
    vector *remove_extraneous;
    cm_catalog_key catalog_key;
    vector fail_dev_vector;
    vector good_dev_vector;

    // progress
    zlong curr_result;
    zlong last_result;
    int error_type;
    int backup_package;
    int external_call;
    int commit_phase;
    execute_action exec_action;
    execute_action temp_action;
    int mode;
    zlong offset;
    zlong check_point_offset;
    zulong block_size;
    zulong restart_offset;
    int skipping_flag;
    int connected;
    zq_pathname spb_name;
    int restart_internal;
    int auto_reboot;
    int inside_device_action;
    int command_mask;
    targets package_target;
    int expiration_timestamp;
    short priority;

    ustring operation_name;
    ustring operation_phase;
    ustring operation_result;
    ustring exit_codes_msg;

    int is_transactional;
    int is_preferably_not_transactional;
    int is_undoable;
    int is_preferably_undoable;
    int is_undo_ability_transactional;
    int is_auto_commit;
    int is_auto_accept;
    int is_preferably_not_in_reboot;
    int is_in_a_reboot;
    int is_auto_reboot;
    int is_force;

    int base_is_built;
    int delta_compression_done;
    int signature_warning;
    ustring dist_id;
    ustring webgate_appl_id;

    int being_decoded;
};

// Bit helpers for the mode words.
void set(int &word, int bits);
void reset(int &word, int bits);
int test_all(int word, int bits);

extern "C" ULVEX_EXPORT codable *make_CmPackage();

// The profile services of the action walk (command_hooks).
int package_write_new_profile(cm_package *package, zq_pathname &name);

// The profile name of the undo package catalogued under (path, "1.0.0") in
// place of path; path is left as it is without such an entry.
void get_backup_filename(Persistent_Hashtable *catalog, zq_pathname &path);

#endif
