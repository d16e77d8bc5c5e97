/*
 * Gives every action of a package its default behaviour: state kept in six members, a record and
 * configuration form of that state, and slots that mostly do nothing or report success. An
 * operation returns nothing; it leaves its outcome in result_code, which the caller reads straight
 * after the call. Whether a command takes part in an operation follows from its scope, its
 * executed flag and the two matching values of its package. The package is referred to and not
 * owned, so a command without one is selected for nothing and reports no messages. Undo commands
 * and merged copies change owner here, which makes the order of linking and deleting matter.
 */
#include "actions/cm_command.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "actions/command_hooks.h"
#include "actions/filter_command_algorithm.h"
#include "actions/preview_operation.h"
#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "text/spmessage.h"
#include "package/cm_package.h"
#include "actions/operation_vocabulary.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Indexed by the number of the result, so the order must match the enumeration: 0 gives "success",
// 7 gives "warning", 10 gives "fatal_failure". A result added to the enumeration needs its name at
// the same position.
const char *const result_names[] = {
    "success",
    "success_reboot_now",
    "success_reboot_now_reexecute",
    "success_reboot_after",
    "success_reboot_after_reexecute",
    "success_in_a_reboot",
    "success_retry",
    "warning",
    "temporary_failure",
    "failure",
    "fatal_failure",
};
const int result_count = sizeof(result_names) / sizeof(result_names[0]);

// Adds a message with the command's name to the package's messages, when
// the package has a message object bound.
void add_named_message(cm_package *pkg, zlong number, const ustring &name) {
    spmessage *m = pkg != nullptr ? pkg->get_error_message() : nullptr;
    if (m == nullptr) return;
    m->add(number, cm_text(name), (const char *)nullptr);
}

}  // namespace

const char *cm_text(const ustring &s) {
    const char *t = s.mbcs_str();
    return t != nullptr ? t : "";
}

cm_command::cm_command()
    : newlink(), package(nullptr), executed(0), condition(), result_code(success), caption(),
      scope(1) {}

cm_command::cm_command(const cm_command &other)
    : newlink(other),
      package(other.package),
      executed(other.executed),
      condition(other.condition),
      result_code(other.result_code),
      caption(other.caption),
      scope(other.scope) {}

// The base's assignment is not called, so a node that sits in a list keeps its place there while
// its members change.
cm_command &cm_command::operator=(const cm_command &other) {
    if (this != &other) {
        package = other.package;
        executed = other.executed;
        condition = other.condition;
        result_code = other.result_code;
        caption = other.caption;
        scope = other.scope;
    }
    return *this;
}

codable *cm_command::clone() const { return new (std::nothrow) cm_command(*this); }

cm_command::~cm_command() {}

codable *cm_command::decode_object(decoder &d, zlong v) {
    TRACED("cm_command::decode_object", own_level);
    // Field 100 is the first field that can bring a record: one of its own
    // would get the id right after this command's.
    zlong own_id = record_own_id(d, this);
    codable::decode_object(d, v);

    // Starts as the present package, so a field that leaves it unchanged, or names that same
    // package, passes without further tests.
    codable *got = package;
    d.decode_object_field(100, got);
    if (got != static_cast<codable *>(package)) {
        // The cast gives null for a record of another kind. A package is accepted while its own
        // record is still being read, which means that it encloses this command.
        cm_package *p = dynamic_cast<cm_package *>(got);
        if (got == nullptr || (p != nullptr && p->is_being_decoded())) {
            package = p;
        } else {
            // Not the package around this record: a record of its own is
            // freed here, a reference stays with its holder.
            TLOG(2, "decoding error: field 100 is not the package being read");
            // If this command has id 7, a record first read in field 100 has id 8, and finding the
            // object there shows that nobody else holds it. A negative own id means that this
            // cannot be told, so nothing is deleted. The decoder has to forget the object before
            // it is freed.
            if (own_id >= 0 && d.find(own_id + 1) == got) {
                d.forget(got);
                delete got;
            }
            package = nullptr;
            d.flag_error();
        }
    }
    d.decode_boolean_field(101, executed);
    // A condition keeps its $(name) references until it is evaluated.
    variable_list *vars = d.get_variable_list();
    d.set_variable_list(nullptr);
    d.decode_string_field(102, condition);
    // Put back at once, so the fields after the condition are read with the list in place.
    d.set_variable_list(vars);
    int r = (int)result_code;
    d.decode_integer_field(103, r);
    // Any number is kept. One outside the enumeration gets the empty text from map_result, and the
    // walk of a composite treats it as fatal.
    result_code = (result)r;
    d.decode_string_field(104, caption);
    d.decode_integer_field(105, scope);
    return this;
}

// Numbers, kinds and order of the fields must mirror decode_object, which reads them back in the
// same sequence.
void cm_command::encode_object(encoder &e) const {
    TRACED("cm_command::encode_object", own_level);
    codable::encode_object(e);
    e.encode_object_field(100, package);
    e.encode_boolean_field(101, executed);
    e.encode_string_field(102, condition);
    e.encode_integer_field(103, (int)result_code);
    e.encode_string_field(104, caption);
    e.encode_integer_field(105, scope);
}

void cm_command::import(importer &imp) {
    TRACED("cm_command::import", own_level);
    if (imp.get_string(ustring("condition"), condition)) {
        const command_hooks &h = get_command_hooks();
        if (h.check_condition_syntax != nullptr) {
            // The checked text starts as a copy of the condition, so a hook that rewrites nothing
            // leaves the condition as it was. It is stored after a failed check too; the error
            // travels in the importer's result.
            ustring expression(condition), error;
            if (!h.check_condition_syntax(condition, expression, error)) {
                char line[16];
                std::snprintf(line, sizeof line, "%d", imp.get_line_number());
                spmessage *m = imp.get_message_handle();
                if (m != nullptr) m->add(185, line, cm_text(error), (const char *)nullptr);
                imp.set_result(importer::import_wrong_condition);
            }
            condition = expression;
        }
    }
    int per_user = 0;
    imp.get_boolean(ustring("is_per_user"), per_user);
    // The scope is a bit tested against the package's command mask: with mask 1 a command of scope
    // 2 is left out (1 & 2 is 0), with mask 3 both scopes are selected.
    scope = per_user ? 2 : 1;
}

void cm_command::export_(exporter &e) {
    TRACED("cm_command::export_", own_level);
    e.put_string(ustring("condition"), condition);
}

void cm_command::add(cm_command *, cm_command *) {}

void cm_command::remove(cm_command *) {}

// Leaves result_code alone, so a caller that reads the result afterwards sees what an earlier
// operation left there.
void cm_command::can_execute(int, int) {}

void cm_command::do_execute(int, int) {}

void cm_command::can_backup(int) {}

cm_command *cm_command::do_backup(cm_command *cmd, cm_command *parent, int action) {
    TRACED("cm_command::do_backup", own_level);
    if (cmd == nullptr) return nullptr;
    cm_command *u = cmd->get_undo_command(action);
    // Without success, or without a parent, the undo command comes back in no list, and the caller
    // has to free it.
    if (parent != nullptr && u != nullptr && cmd->get_result() == success) {
        parent->add(u, nullptr);
        // This is the scope of the command the call is made on, which is also cmd's when a
        // composite calls child->do_backup(child, ...).
        u->set_scope(get_scope());
    }
    result_code = cmd->get_result();
    return u;
}

cm_command *cm_command::get_undo_command(int) { return nullptr; }

int cm_command::get_size() { return 0; }

int cm_command::get_timeout(int *, int, int, int) { return 0; }

// A command without data still has to set success: the composites read the result after each child
// and stop at anything else, so a result left from an earlier operation would end their loop.
void cm_command::delta_save_command(zq_pathname *, unzipping_channel *, zipping_channel *) {
    result_code = success;
}

void cm_command::save_command(unzipping_channel *, zipping_channel *) { result_code = success; }

void cm_command::save_command(zipping_channel *) { result_code = success; }

void cm_command::load_command() { result_code = success; }

void cm_command::skip_data() { result_code = success; }

void cm_command::set_data_source(const ustring &, int) {}

int cm_command::is_bootable(int, int) { return 0; }

void cm_command::set_package(cm_package *p) { package = p; }

cm_package *cm_command::get_package() { return package; }

void cm_command::set_executed(int e) { executed = e; }

void cm_command::set_executed_all(int e) { executed = e; }

int cm_command::get_executed() { return executed; }

int cm_command::is_to_be_executed() {
    TRACED("cm_command::is_to_be_executed", own_level);
    // A command outside any package is selected by no operation.
    if (package == nullptr) return 0;
    if ((package->get_command_mask() & get_scope()) == 0) return 0;
    // While the package's flag is 0, the commands not yet done are selected. Once it is set, the
    // done ones are selected instead, together with those that asked to run again: executed 0 with
    // result 2 or 4 is selected, executed 0 with result 0 is not.
    if (package->get_executed() == 0) return executed == 0 ? 1 : 0;
    if (executed == 1) return 1;
    if (executed == 0 &&
        (result_code == success_reboot_now_reexecute || result_code == success_reboot_after_reexecute))
        return 1;
    return 0;
}

void cm_command::reset_command_status() {
    executed = 0;
    result_code = success;
}

void cm_command::set_container(cm_command *) {}

void cm_command::set_name(const ustring &) {}

ustring cm_command::get_name() { return ustring(); }

ustring cm_command::get_log(int) {
    TRACED("cm_command::get_log", own_level);
    return get_name();
}

int cm_command::get_scope() const { return scope; }

cm_command *cm_command::find(const ustring &name, int exact) {
    TRACED("cm_command::find", own_level);
    ustring mine = get_name();
    if (exact == 1) return mine.compare(name) == 0 ? this : nullptr;
    return mine.matches_pattern(name, 0) ? this : nullptr;
}

void cm_command::iserr_can_execute() {
    TRACED("cm_command::iserr_can_execute", own_level);
    if (result_code == success || result_code == warning || result_code == temporary_failure) return;
    add_named_message(package, 199, get_name());
}

void cm_command::iserr_can_backup() {
    TRACED("cm_command::iserr_can_backup", own_level);
    if (result_code == success || result_code == warning) return;
    add_named_message(package, 200, get_name());
}

int cm_command::preview(preview_operation &op) { return op(*this); }

int cm_command::not_verify(filter_command_algorithm &f) { return f(*this) == 0 ? 1 : 0; }

int cm_command::is_to_be_reexecuted() { return 0; }

// The filter's answer decides whether the command survives: a composite removes and deletes a
// child that answers 0.
int cm_command::select_commands(filter_command_algorithm &f, int) { return f(*this); }

void cm_command::add_to_package(cm_package *pkg) {
    TRACED("cm_command::add_to_package", own_level);
    if (pkg == nullptr) return;
    cm_command *f = pkg->find(get_name(), 1);
    // Replacing this command (or the package) by a copy of itself would
    // delete what is being copied.
    if (f == this || f == static_cast<cm_command *>(pkg)) return;
    if (f != nullptr && f->next == nullptr) return;  // not in a list: nothing to replace
    // The copy is made before anything is taken out, so a failed clone leaves the package as it
    // was.
    codable *c = clone();
    cm_command *copy = dynamic_cast<cm_command *>(c);
    if (copy == nullptr) {
        delete c;
        return;
    }
    if (f != nullptr) {
        // Unlinked and relinked directly: the list's size stays as it was.
        newlink *after = f->next;
        f->detach();
        delete f;
        after->attach(copy);
    } else {
        pkg->add(copy, nullptr);
    }
    // The clone still carries the package pointer of its source, and the replacing branch does not
    // pass through add, which would have set it.
    copy->set_package(pkg);
}

const char *result::name(int r) { return r >= 0 && r < result_count ? result_names[r] : ""; }

ustring cm_command::map_result() {
    TRACED("cm_command::map_result", own_level);
    int r = (int)result_code;
    if (r < 0 || r >= result_count) return ustring();
    return ustring(result_names[r]);
}

cm_command *cm_command::find_by_codable_name(const char *name) {
    const char *mine = codable_name();
    if (name == nullptr || mine == nullptr) return nullptr;
    return std::strcmp(mine, name) == 0 ? this : nullptr;
}
