#include "package/cm_package.h"

#include "store/log_object_list.h"

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

cm_package::cm_package()
    : cm_composite_command(1),
      backup_package(0),
      mode(1),
      error_message(nullptr),
      ref_count_table(nullptr),
      log_objects(nullptr),
      operation_result("success"),
      is_transactional(0),
      is_preferably_not_transactional(0),
      is_undoable(0),
      is_preferably_undoable(0),
      is_undo_ability_transactional(0),
      is_auto_commit(0),
      is_auto_accept(0),
      is_preferably_not_in_reboot(0),
      is_in_a_reboot(0),
      is_auto_reboot(0),
      is_force(0) {
    // The package's own children are walked first to last in every direction.
    reverse_walk = 0;
    set_package(this);
}

cm_package::~cm_package() { delete log_objects; }

void cm_package::set_operation_option(int m) {
    TRACED("cm_package::set_operation_option", own_level);
    TLOG(5, "mode = 0x%x", m);
    if (test_all(m, 0x4)) is_transactional = 1;
    if (test_all(m, 0x2)) is_preferably_not_transactional = 1;
    if (test_all(m, 0x10)) is_undoable = 1;
    if (test_all(m, 0x20)) is_preferably_undoable = 1;
    if (test_all(m, 0x80)) is_undo_ability_transactional = 1;
    if (test_all(m, 0x8)) is_auto_commit = 1;
    if (test_all(m, 0x40)) is_auto_accept = 1;
    if (test_all(m, 0x100)) is_preferably_not_in_reboot = 1;
    if (test_all(m, 0x200)) is_in_a_reboot = 1;
    if (test_all(m, 0x400)) is_auto_reboot = 1;
    if (test_all(m, 0x1000)) is_force = 1;
}

void set(int &word, int bits) { word |= bits; }

void reset(int &word, int bits) { word &= ~bits; }

int test_all(int word, int bits) { return (word & bits) == bits ? 1 : 0; }
