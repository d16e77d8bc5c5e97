// The catalogue record of one package: its catalogue state and that of the
// operation under way, the last action, the requested and running
// operation with their results, its files on the endpoint, and the db
// status word that reports show.
#ifndef ULVEX_STORE_CM_CATALOG_ENTRY_H
#define ULVEX_STORE_CM_CATALOG_ENTRY_H

#include "base/codable.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

// The entry keeps its states and operation codes as the words it stores
// and sends (store/cm_state.h, store/cm_stored_status.h): a state 0 to 6 or
// the error value 0x10000 in the three status fields, a `cm_operation` code
// in the two operation fields. Any word read back is kept as it came.

class ULVEX_EXPORT cm_catalog_entry : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.cm_catalog_entry"

    // Every number 0, every text and path empty.
    cm_catalog_entry();
    // Copies every field, the error included.
    cm_catalog_entry(const cm_catalog_entry &other);
    // Copies every field but the error.
    cm_catalog_entry &operator=(const cm_catalog_entry &other);

    // codable slots, in order (hash_code and operator== are codable's)
    codable *clone() const override;
    ~cm_catalog_entry() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    // All fields but the error; db_status as stored, all 32 bits.
    using codable::operator==;
    int operator==(const cm_catalog_entry &other) const;
    int operator!=(const cm_catalog_entry &other) const;

    int get_cm_status() const { return cm_status; }
    int get_current_cm_status() const { return current_cm_status; }
    int get_last_cm_status() const { return last_cm_status; }
    int get_last_action() const { return last_action; }
    int get_mode() const { return mode; }
    int get_operation_requested() const { return operation_requested; }
    int get_operation_progress() const { return operation_progress; }
    int get_internal_package() const { return internal_package; }
    int get_current_result() const { return current_result; }
    int get_operation_result() const { return operation_result; }
    int get_backup_package() const { return backup_package; }
    int get_backup_available() const { return backup_available; }
    int get_committed() const { return committed; }
    int get_inverse_action() const { return inverse_action; }
    const zq_pathname &get_profile_name() const { return profile_name; }
    const zq_pathname &get_backup_name() const { return backup_name; }
    const ustring &get_action_completed() const { return action_completed; }
    const ustring &get_installed_filepack_path() const { return installed_filepack_path; }
    zlong get_installed_filepack_time() const { return installed_filepack_time; }
    zlong get_filepack_activation_time() const { return filepack_activation_time; }
    int get_error() const { return error; }
    const ustring &get_distribution_id() const { return distribution_id; }
    const ustring &get_message() const { return message; }
    int get_operation_mode() const { return operation_mode; }
    int get_operation_type() const { return operation_type; }
    zlong get_db_status() const { return db_status; }
    unsigned int get_package_type() const { return package_type; }
    unsigned int get_versioning_type() const { return versioning_type; }
    const ustring &get_dependency() const { return dependency; }

    void set_cm_status(int s) { cm_status = s; }
    void set_current_cm_status(int s) { current_cm_status = s; }
    void set_last_action(int a) { last_action = a; }
    void set_mode(int m) { mode = m; }
    void set_operation_requested(int o) { operation_requested = o; }
    void set_operation_progress(int o) { operation_progress = o; }
    void set_internal_package(int v) { internal_package = v; }
    void set_current_result(int r) { current_result = r; }
    void set_operation_result(int r) { operation_result = r; }
    void set_backup_package(int v) { backup_package = v; }
    void set_backup_available(int v) { backup_available = v; }
    void set_committed(int v) { committed = v; }
    void set_inverse_action(int v) { inverse_action = v; }
    void set_profile_name(const zq_pathname &p) { profile_name = p; }
    void set_backup_name(const zq_pathname &p) { backup_name = p; }
    void set_action_completed(const ustring &s) { action_completed = s; }
    void set_installed_filepack_path(const ustring &s) { installed_filepack_path = s; }
    void set_installed_filepack_time(zlong t) { installed_filepack_time = t; }
    void set_filepack_activation_time(zlong t) { filepack_activation_time = t; }
    void set_distribution_id(const ustring &s) { distribution_id = s; }
    void set_message(const ustring &s) { message = s; }
    void set_operation_mode(int m) { operation_mode = m; }
    void set_operation_type(int t) { operation_type = t; }
    void set_db_status(zlong s) { db_status = s; }
    void set_package_type(unsigned int t) { package_type = t; }
    void set_versioning_type(unsigned int t) { versioning_type = t; }
    void set_dependency(const ustring &s) { dependency = s; }

    // last_cm_status = cm_status | current_cm_status.
    void set_last_cm_status();
    // installed_filepack_time = now, in seconds since 1970.
    void update_installed_filepack_time();
    // The status word composed from the fields: bits 0 to 27 only.
    zlong get_dbstatus() const;
    // Bit 31 of the stored word.
    int is_hidden() const;
    // Bit 30 of the stored word.
    int is_discovered() const;
    // Sets or clears bit 30 of the stored word, nothing else.
    void set_discovered(int on);
    // Hidden, or an undo package's entry, or an internal package's.
    int invisible() const;
    // The word the entry writes as its db status: the stored bits 28 to 31
    // and the composed ones below. get_db_status() is the stored word only,
    // which matches it just after the entry was read back from its file.
    zlong get_status_word() const;
    // The five letters of get_status_word() ("IC---") and a NUL into buf (at
    // least 6 bytes); returns buf.
    char *get_status_text(char *buf) const;

private:
    int cm_status;
    int current_cm_status;
    int last_cm_status;
    int last_action;
    int mode;
    int operation_requested;
    int operation_progress;
    int internal_package;
    int current_result;
    int operation_result;
    int backup_package;
    int backup_available;
    int committed;
    int inverse_action;
    zq_pathname profile_name;
    zq_pathname backup_name;
    ustring action_completed;
    ustring installed_filepack_path;
    zlong installed_filepack_time;
    zlong filepack_activation_time;
    int error;
    ustring distribution_id;
    ustring message;
    int operation_mode;
    int operation_type;
    zlong db_status;
    unsigned int package_type;
    unsigned int versioning_type;
    ustring dependency;
};

extern "C" ULVEX_EXPORT codable *make_cm_catalog_entry();

#endif
