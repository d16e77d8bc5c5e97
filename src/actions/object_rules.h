// What the add and remove actions share: the name and version under which
// a package counts its shared objects, the reads of the reference-count
// table (an unbound table means that no other package holds the object),
// the counter updates that report their failure, and the package queries
// that tolerate a command without a package.
#ifndef ULVEX_ACTIONS_OBJECT_RULES_H
#define ULVEX_ACTIONS_OBJECT_RULES_H

#include "base/ulvex_types.h"
#include "text/ustring.h"

class cm_command;
class cm_object;
class cm_package;
class cm_ref_count_table;

// The package's name and version; for an undo package those of the package
// that it undoes, from its description "name^version".
void set_package_name_and_version(cm_package *pkg, ustring &name, ustring &version);

namespace object_rules {

// The device bit 0x400000 of the package's mode.
int for_devices(cm_package *pkg);
int inside_device_action(cm_package *pkg);
cm_ref_count_table *table(cm_package *pkg);
// The table's total for the object; 0 without a table.
int total(cm_package *pkg, cm_object &obj);
// The counter that the package holds under its counting name and version
// (for an undo package: the undone package's); 0 without a table.
int own_count(cm_package *pkg, cm_object &obj);
// A bound table, and the object marked shared or counted by someone.
int shared_in_table(cm_package *pkg, cm_object &obj);
// Adds a catalogue message without arguments, when a message object is bound.
void add_message(cm_package *pkg, int number);
// Sets (count >= 1) or resets (count < 1, or reset) the package's counter
// for the object under its counting name and version. A refused update is
// traced, reported with a message and turns a success of `cmd` into a
// warning. Without a table there is nothing to count.
void update_counter(cm_command &cmd, cm_package *pkg, cm_object &obj, int reset, int count);

}  // namespace object_rules


class decoder;

namespace object_rules {
// Reads the object field `id` of an action whose own record id is own_id
// (-1 when unknown): a new object record of its own, or a decoding error
// (flagged, and a wrong record of its own freed). Null on an error.
cm_object *decode_object_field(decoder &d, int id, zlong own_id);
}  // namespace object_rules

#endif
