/*
 * Keeps the state of one package as a plain record, copies and compares it, moves it through a
 * decoder or encoder as numbered fields, and composes a status word from it. Bits 0 to 27 of that
 * word are computed anew from the state, action and result fields whenever it is asked for or
 * encoded, while bits 28 to 31 live only in db_status. Decoding puts the whole word into
 * db_status, whose low bits then go stale as fields change. A new field has to be added to the
 * constructors, assignment, comparison, decode_object and encode_object alike.
 */
#include "store/cm_catalog_entry.h"

#include <ctime>
#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "store/dbstatus.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
// Bits 28 to 31 exist only in the stored word; the others are composed.
const zulong stored_bits = 0xF0000000u;
const zulong hidden_bit = 0x80000000u;
const zulong discovered_bit = 0x40000000u;

// A path field read as text: the member changes only when the field came.
void decode_path_field(decoder &d, int id, zq_pathname &path) {
    // The text starts as the present path, so a decode that leaves it alone compares equal below
    // and the path is not assigned again.
    ustring text(path.to_string());
    d.decode_string_field(id, text);
    if (text.compare(path.to_string(), 0) != 0) path = text;
}

}  // namespace

const char *const cm_catalog_entry::cod_name = "com.corvex.zq.cmObjects.cm_catalog_entry";

extern "C" ULVEX_EXPORT codable *make_cm_catalog_entry() { return cm_catalog_entry::build(); }

// Yields null when the memory for the entry cannot be had, so callers must test the result; clone
// does the same.
codable *cm_catalog_entry::build() { return new (std::nothrow) cm_catalog_entry(); }

// The numbers need explicit zeros, since plain integers would otherwise start indeterminate and a
// field that is not decoded would keep that garbage. Paths and texts rely on their own default
// constructors. A db_status of 0 means neither hidden nor discovered.
cm_catalog_entry::cm_catalog_entry()
    : cm_status(0),
      current_cm_status(0),
      last_cm_status(0),
      last_action(0),
      mode(0),
      operation_requested(0),
      operation_progress(0),
      internal_package(0),
      current_result(0),
      operation_result(0),
      backup_package(0),
      backup_available(0),
      committed(0),
      inverse_action(0),
      installed_filepack_time(0),
      filepack_activation_time(0),
      error(0),
      operation_mode(0),
      operation_type(0),
      db_status(0),
      package_type(0),
      versioning_type(0) {}

// Unlike assignment this takes the error along, so a clone reports the same error as its source.
cm_catalog_entry::cm_catalog_entry(const cm_catalog_entry &other)
    : codable(other),
      cm_status(other.cm_status),
      current_cm_status(other.current_cm_status),
      last_cm_status(other.last_cm_status),
      last_action(other.last_action),
      mode(other.mode),
      operation_requested(other.operation_requested),
      operation_progress(other.operation_progress),
      internal_package(other.internal_package),
      current_result(other.current_result),
      operation_result(other.operation_result),
      backup_package(other.backup_package),
      backup_available(other.backup_available),
      committed(other.committed),
      inverse_action(other.inverse_action),
      profile_name(other.profile_name),
      backup_name(other.backup_name),
      action_completed(other.action_completed),
      installed_filepack_path(other.installed_filepack_path),
      installed_filepack_time(other.installed_filepack_time),
      filepack_activation_time(other.filepack_activation_time),
      error(other.error),
      distribution_id(other.distribution_id),
      message(other.message),
      operation_mode(other.operation_mode),
      operation_type(other.operation_type),
      db_status(other.db_status),
      package_type(other.package_type),
      versioning_type(other.versioning_type),
      dependency(other.dependency) {}

// The target keeps its own error, because that member is deliberately absent from the list below;
// comparison and encoding pass over it too.
cm_catalog_entry &cm_catalog_entry::operator=(const cm_catalog_entry &other) {
    if (this == &other) return *this;
    cm_status = other.cm_status;
    current_cm_status = other.current_cm_status;
    last_cm_status = other.last_cm_status;
    last_action = other.last_action;
    mode = other.mode;
    operation_requested = other.operation_requested;
    operation_progress = other.operation_progress;
    internal_package = other.internal_package;
    current_result = other.current_result;
    operation_result = other.operation_result;
    backup_package = other.backup_package;
    backup_available = other.backup_available;
    committed = other.committed;
    inverse_action = other.inverse_action;
    profile_name = other.profile_name;
    backup_name = other.backup_name;
    action_completed = other.action_completed;
    installed_filepack_path = other.installed_filepack_path;
    installed_filepack_time = other.installed_filepack_time;
    filepack_activation_time = other.filepack_activation_time;
    distribution_id = other.distribution_id;
    message = other.message;
    operation_mode = other.operation_mode;
    operation_type = other.operation_type;
    db_status = other.db_status;
    package_type = other.package_type;
    versioning_type = other.versioning_type;
    dependency = other.dependency;
    return *this;
}

cm_catalog_entry::~cm_catalog_entry() {}

codable *cm_catalog_entry::clone() const { return new (std::nothrow) cm_catalog_entry(*this); }

// Flags are compared by raw value, so 1 and 5 differ here although both are encoded as true.
// db_status is compared with its low 28 bits as last set or read, so entries that agree in all
// other fields can still differ through it.
int cm_catalog_entry::operator==(const cm_catalog_entry &o) const {
    return cm_status == o.cm_status && current_cm_status == o.current_cm_status &&
           last_cm_status == o.last_cm_status && last_action == o.last_action &&
           mode == o.mode && operation_requested == o.operation_requested &&
           operation_progress == o.operation_progress &&
           internal_package == o.internal_package && current_result == o.current_result &&
           operation_result == o.operation_result && backup_package == o.backup_package &&
           backup_available == o.backup_available && committed == o.committed &&
           inverse_action == o.inverse_action && profile_name.compare(o.profile_name) == 0 &&
           backup_name.compare(o.backup_name) == 0 &&
           action_completed.compare(o.action_completed, 0) == 0 &&
           installed_filepack_path.compare(o.installed_filepack_path, 0) == 0 &&
           installed_filepack_time == o.installed_filepack_time &&
           filepack_activation_time == o.filepack_activation_time &&
           distribution_id.compare(o.distribution_id, 0) == 0 &&
           message.compare(o.message, 0) == 0 && operation_mode == o.operation_mode &&
           operation_type == o.operation_type && db_status == o.db_status &&
           package_type == o.package_type && versioning_type == o.versioning_type &&
           dependency.compare(o.dependency, 0) == 0;
}

int cm_catalog_entry::operator!=(const cm_catalog_entry &other) const {
    return !operator==(other);
}

const char *cm_catalog_entry::codable_name() const { return cod_name; }

// The version argument is ignored: every record is read by the same field numbers. The calls
// follow the order in encode_object, including 21 before 20, and the two lists must be kept in
// step.
codable *cm_catalog_entry::decode_object(decoder &d, zlong) {
    TRACED("cm_catalog_entry::decode_object", own_level);
    d.decode_integer_field(0, cm_status);
    d.decode_integer_field(1, current_cm_status);
    d.decode_integer_field(2, last_action);
    d.decode_integer_field(3, mode);
    d.decode_integer_field(4, operation_requested);
    d.decode_integer_field(5, operation_progress);
    d.decode_integer_field(6, internal_package);
    d.decode_integer_field(7, current_result);
    d.decode_integer_field(8, operation_result);
    d.decode_boolean_field(9, backup_package);
    d.decode_boolean_field(10, backup_available);
    d.decode_boolean_field(11, committed);
    d.decode_boolean_field(12, inverse_action);
    decode_path_field(d, 13, profile_name);
    decode_path_field(d, 14, backup_name);
    d.decode_string_field(15, action_completed);
    d.decode_string_field(16, installed_filepack_path);
    d.decode_long_field(17, installed_filepack_time);
    d.decode_long_field(18, filepack_activation_time);
    d.decode_string_field(19, distribution_id);
    d.decode_integer_field(21, operation_type);
    d.decode_integer_field(20, operation_mode);
    d.decode_string_field(22, message);
    d.decode_integer_field(23, last_cm_status);
    d.decode_long_field(24, db_status);
    // The decoder fills a signed int while the member is unsigned, so the value passes through a
    // local. Loading the local from the member first means that a field which leaves it untouched
    // gives the member its old value back; the same local is reloaded before field 26 for that
    // reason.
    int type = (int)package_type;
    d.decode_integer_field(25, type);
    package_type = (unsigned int)type;
    type = (int)versioning_type;
    d.decode_integer_field(26, type);
    versioning_type = (unsigned int)type;
    d.decode_string_field(27, dependency);
    return this;
}

void cm_catalog_entry::encode_object(encoder &e) const {
    TRACED("cm_catalog_entry::encode_object", own_level);
    e.encode_integer_field(0, cm_status);
    e.encode_integer_field(1, current_cm_status);
    e.encode_integer_field(2, last_action);
    e.encode_integer_field(3, mode);
    e.encode_integer_field(4, operation_requested);
    e.encode_integer_field(5, operation_progress);
    e.encode_integer_field(6, internal_package);
    e.encode_integer_field(7, current_result);
    e.encode_integer_field(8, operation_result);
    // Any non-zero flag is written as true, so the exact number held in the member is not
    // preserved.
    e.encode_boolean_field(9, backup_package != 0);
    e.encode_boolean_field(10, backup_available != 0);
    e.encode_boolean_field(11, committed != 0);
    e.encode_boolean_field(12, inverse_action != 0);
    e.encode_string_field(13, profile_name.to_string());
    e.encode_string_field(14, backup_name.to_string());
    e.encode_string_field(15, action_completed);
    e.encode_string_field(16, installed_filepack_path);
    e.encode_long_field(17, installed_filepack_time);
    e.encode_long_field(18, filepack_activation_time);
    e.encode_string_field(19, distribution_id);
    e.encode_integer_field(21, operation_type);
    e.encode_integer_field(20, operation_mode);
    e.encode_string_field(22, message);
    e.encode_integer_field(23, last_cm_status);
    // The low bits of db_status are dropped in favour of freshly composed ones, so the written
    // word agrees with fields 0, 1, 2 and 7 of the same record. This is the same expression as in
    // get_status_word, and both must change together.
    e.encode_long_field(24, (zlong)(((zulong)db_status & stored_bits) | (zulong)get_dbstatus()));
    e.encode_integer_field(25, (int)package_type);
    e.encode_integer_field(26, (int)versioning_type);
    e.encode_string_field(27, dependency);
}

// Import and export do nothing, so the entry's content travels only through decode_object and
// encode_object.
void cm_catalog_entry::import(importer &) {}

void cm_catalog_entry::export_(exporter &) {}

zlong cm_catalog_entry::codable_version() const { return 1; }

// The OR merges both states into one number that cannot be split again: 2 and 4 give 6, as do 6
// and 0. With the error value, 0x10000 and 2 give 0x10002.
void cm_catalog_entry::set_last_cm_status() { last_cm_status = cm_status | current_cm_status; }

void cm_catalog_entry::update_installed_filepack_time() {
    TRACED("cm_catalog_entry::update_installed_filepack_time", own_level);
    // The clock's failure value of -1 would be stored like any other time.
    installed_filepack_time = (zlong)std::time(nullptr);
}

zlong cm_catalog_entry::get_dbstatus() const {
    TRACED("cm_catalog_entry::get_dbstatus", own_level);
    zulong s;
    // Equal states are converted once, as they are, an error state included.
    if (current_cm_status == cm_status) {
        s = (zulong)cmstatus_to_dbstatus(current_cm_status);
    } else if (((current_cm_status | cm_status) & cm_state_error_flag) != 0) {
        // The states differ and at least one carries the error flag: converting their OR keeps the
        // error visible whichever of the two fields holds it.
        s = (zulong)cmstatus_to_dbstatus(current_cm_status | cm_status);
    } else {
        // The states differ without an error: only the current one is converted, and bit 0 is set
        // to mark the difference.
        s = (zulong)cmstatus_to_dbstatus(current_cm_status) | 0x1u;
    }
    s |= (zulong)lastaction_to_dbstatus(last_action);
    s |= (zulong)current_result_to_dbstatus(current_result);
    // Clears whatever the conversions may have put into bits 28 to 31, so that callers can OR in
    // the stored bits without a computed value faking a hidden or discovered entry.
    s &= ~stored_bits;
    TRETURN_HEX((zlong)s);
}

// No method here sets bit 31 on its own; it arrives with a whole word, through set_db_status,
// decoding or a copy.
int cm_catalog_entry::is_hidden() const { return ((zulong)db_status & hidden_bit) != 0; }

int cm_catalog_entry::is_discovered() const { return ((zulong)db_status & discovered_bit) != 0; }

// Works on the unsigned form so that the top bit is handled as a plain bit. A stored 0x80000000
// becomes 0xC0000000 when switched on and returns to 0x80000000 when switched off.
void cm_catalog_entry::set_discovered(int on) {
    zulong s = (zulong)db_status;
    s = on ? (s | discovered_bit) : (s & ~discovered_bit);
    db_status = (zlong)s;
}

int cm_catalog_entry::invisible() const {
    return is_hidden() || backup_package != 0 || internal_package != 0;
}

// With 0x40000005 stored and 0x3 composed the result is 0x40000003: the stale 5 is masked away and
// the discovered bit stays.
zlong cm_catalog_entry::get_status_word() const {
    return (zlong)(((zulong)db_status & stored_bits) | (zulong)get_dbstatus());
}

// Uses the combined word instead of db_status, so the letters follow field changes made since the
// entry was last read.
char *cm_catalog_entry::get_status_text(char *buf) const { return dbstatus_to_str(get_status_word(), buf); }
