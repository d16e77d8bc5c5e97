// The software package: its identity, the texts and flags of the operation
// that runs on it, and what the host binds to it for that operation.
#ifndef ULVEX_PACKAGE_CM_PACKAGE_H
#define ULVEX_PACKAGE_CM_PACKAGE_H

#include "actions/cm_composite_command.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class spmessage;
class log_object_list;
class cm_ref_count_table;

// The root of its own action tree: the package is a composite command whose
// package link points at itself.
class cm_package : public cm_composite_command {
public:
    cm_package();
    // Also deletes the log object list.
    ~cm_package() override;

    // The package's own name; it hides, on purpose, the commands' name query,
    // which stays the command's (empty) for the package.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    const ustring &get_name() const { return name; }
#pragma GCC diagnostic pop
    void set_name(const ustring &n) override { name = n; }
    const ustring &get_version() const { return version; }
    void set_version(const ustring &v) { version = v; }
    // For an undo package: the name, '^' and the version of the package it undoes.
    const ustring &get_description() const { return description; }
    void set_description(const ustring &d) { description = d; }

    // Non-zero for an undo package.
    int get_backup_package() const { return backup_package; }
    void set_backup_package(int flag) { backup_package = flag; }

    // Operation mode bits of the running operation.
    int get_mode() const { return mode; }

    // Not owned: the host binds them for one operation.
    spmessage *get_error_message() const { return error_message; }
    void set_error_message(spmessage *m) { error_message = m; }
    cm_ref_count_table *get_ref_count_table() const { return ref_count_table; }
    void set_ref_count_table(cm_ref_count_table *t) { ref_count_table = t; }
    log_object_list *get_log_object_list() const { return log_objects; }
    void set_log_object_list(log_object_list *l) { log_objects = l; }

    // The texts that the operations assign while they run.
    const ustring &get_operation_name() const { return operation_name; }
    void set_operation_name(const ustring &t) { operation_name = t; }
    const ustring &get_operation_phase() const { return operation_phase; }
    void set_operation_phase(const ustring &t) { operation_phase = t; }
    const ustring &get_operation_result() const { return operation_result; }
    void set_operation_result(const ustring &t) { operation_result = t; }

    // Operation flags, one per operation mode bit.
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

private:
    cm_package(const cm_package &) = delete;
    cm_package &operator=(const cm_package &) = delete;

    ustring name;
    ustring version;
    ustring description;

    int backup_package;
    int mode;

    spmessage *error_message;
    cm_ref_count_table *ref_count_table;
    log_object_list *log_objects;

    ustring operation_name;
    ustring operation_phase;
    ustring operation_result;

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
};

// Bit helpers for the mode words.
void set(int &word, int bits);
void reset(int &word, int bits);
int test_all(int word, int bits);

#endif
