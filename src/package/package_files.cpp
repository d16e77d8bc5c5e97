// The package's further traces on the endpoint: its service directories
// listed in "service.ctl", the history of the other packages, the default
// variables it adds to the user variables file; and the replacement of its
// id list.
#include "package/package_files.h"

#include "package/cm_package.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/sys_calls.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/pair.h"
#include "codable/vector.h"
#include "config/base_configuration.h"
#include "config/variable_list.h"
#include "fs/file.h"
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "fs/text_file.h"
#include "package/descriptor_output_channel.h"
#include "package/dynamic_variable_list.h"
#include "package/sp_object.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_key.h"
#include "text/spmessage.h"
#include "text/text_of.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"
#include "zip/zipping_channel.h"

namespace {

// Edits plain-text control files line by line and does package housekeeping around them. Both
// clearings of service directories run through remove_service_entries, which hands back an outcome
// and the entry it stopped at; each caller turns these into its own trace and return code. Success
// is 1 for the cm_package members that return a value, but 0 for cleanup_backup and
// build_from_sp_file. reset_history needs the catalogue set on the package beforehand, and
// rebuilding a block decodes a package and saves it again inside an atomic file replacement.
const int own_level = default_own_level;

const char *const service_file_name = "service.ctl";
const char *const reset_file_name = "reset";

// A line starts with `prefix`, compared unit by unit: a '*' or '?' in a
// package's name or version is no wildcard.
int starts_with(const ustring &line, const ustring &prefix) {
    // The size test comes first, so a line shorter than the prefix is never compared.
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix, 0) == 0;
}

// Gives the index of the first match at or after `from`, or -1. Callers must test the sign,
// because index 0 is a real match.
zlong find_line_starting(const text_file &f, const ustring &prefix, zlong from) {
    for (zlong i = from; i < f.lines(); ++i)
        if (starts_with(f[i].get_text(), prefix)) return i;
    return -1;
}

// A directory that may be removed with all it holds: an absolute path with
// at least one component, none of them "..", and no NUL (which would cut
// the path short on its way to the system).
int removable_directory(const ustring &dir) {
    if (dir.empty() || dir[0] != '/') return 0;
    int components = 0;
    zulong start = 1;
    // The bound includes dir.size() so that the part after the last slash is looked at too, even
    // when empty. For "/a/b" the parts are "a" (1 to 2) and "b" (3 to 4), then start becomes 5 and
    // the loop ends with two components.
    while (start <= dir.size()) {
        zulong end = dir.find((zunit)'/', start, 0);
        if (end == ustring::npos) end = dir.size();
        ustring part = dir.substr(start, end - start);
        if (part.find((zunit)0, 0, 0) != ustring::npos) return 0;
        if (part == "..") return 0;
        // Empty parts come from doubled or trailing slashes, and "." names the same directory, so
        // neither counts. "/", "//" and "/./" therefore end at 0 and are refused, which keeps the
        // root from being removed.
        if (!part.empty() && !(part == ".")) ++components;
        start = end + 1;
    }
    return components > 0;
}

// service_unreadable and service_refused are traced where they arise; the two failed outcomes are
// not, so the callers trace those in their own words.
enum service_outcome { service_done, service_unreadable, service_refused, service_remove_failed,
                       service_commit_failed };

// What a failed clearing was at.
struct service_failure {
    // Both fields are set before the directory is checked, so they name the entry at hand for a
    // refusal as well as for a failed removal or commit. They stay empty when the control file
    // cannot be read.
    ustring line;
    ustring directory;
};

// Removes, line by line from the first, each line of the control file that
// starts with `prefix`, after the directory it names behind `separator`
// (stripped of blanks when `strip`). A line without the separator names no
// directory and stays.
service_outcome remove_service_entries(text_file &ctl, const ustring &prefix, const char *separator,
                                       int strip, service_failure &failure, trace_site site) {
    TRACE_FOR(site);
    if (!ctl.read(0)) {
        TLOG(2, "cannot read %s", service_file_name);
        return service_unreadable;
    }
    // Moves only past lines that stay in the file. After a removal the next line takes index i, so
    // the search goes on from the same `from` without skipping it.
    zlong from = 0;
    for (;;) {
        zlong i = find_line_starting(ctl, prefix, from);
        if (i < 0) return service_done;
        const ustring line = ctl[i].get_text();
        // The first separator in the line counts. In "app 1.0 :: /opt/x" the text "::" is at 8, so
        // the directory starts at 10 as " /opt/x" and needs stripping; with ":: " it starts at 11
        // as "/opt/x".
        zulong at = line.find(separator, 0, 0);
        if (at == ustring::npos) {
            TLOG(3, "no service directory in the line %s", text_of(line));
            // Without this step the same line would be found again and the loop would not end.
            from = i + 1;
            continue;
        }
        ustring dir = line.substr(at + (zulong)std::strlen(separator));
        if (strip) dir.strip(strip_both, ' ');
        failure.line = line;
        failure.directory = dir;
        if (!removable_directory(dir)) {
            TLOG(2, "refusing to remove the service directory '%s' of the line %s", text_of(dir),
                 text_of(line));
            return service_refused;
        }
        // A link is removed itself; nothing below the directory is followed.
        if (!file(zq_pathname(dir)).remove(1)) return service_remove_failed;
        // The line goes only after its directory: if the removal fails, the line still names what
        // is left and a later call can try again. Committing after each entry keeps the file in
        // step with the disk when a later entry fails.
        ctl.remove_line_at_index((zulong)i);
        if (!ctl.commit_changes()) return service_commit_failed;
        // The lines before `from` hold no directory of this package.
    }
}

zq_pathname in_work_directory(const char *name) {
    zq_pathname path(base_configuration().get_work_directory());
    path += name;
    return path;
}

}  // namespace

// Gives 1 also when no line matches, so a package without service directories is no error. After a
// 0, entries handled before the failing one are already gone from the disk and from the control
// file.
int cm_package::clear_service_directory() {
    TRACED("cm_package::clear_service_directory", own_level);
    ustring prefix(name);
    prefix += (zunit)' ';
    prefix += version_text;
    zq_pathname path = in_work_directory(service_file_name);
    text_file ctl(path);
    service_failure failure;
    switch (remove_service_entries(ctl, prefix, "::", 1, failure, TRACE_SITE)) {
    case service_done:
        TRETURN(1);
    case service_remove_failed:
        TLOG(2, "failure removing the service directory %s", text_of(failure.line));
        break;
    case service_commit_failed:
        TLOG(2, "failure removing %s from %s", text_of(failure.line), text_of(path.mbcs_str()));
        break;
    default:
        break;
    }
    TRETURN(0);
}

int cleanup_backup(ustring name, ustring version) {
    TRACED("::cleanup_backup", own_level);
    ustring prefix(name);
    prefix += (zunit)' ';
    prefix += version;
    // The blank closes the version: "1.0.0 " does not match a line for version "1.0.01".
    prefix += (zunit)' ';
    zq_pathname path = in_work_directory(service_file_name);
    text_file ctl(path);
    service_failure failure;
    // Nothing is stripped here, so the separator includes its blank and the rest of the line is
    // taken as the path exactly as written.
    switch (remove_service_entries(ctl, prefix, ":: ", 0, failure, TRACE_SITE)) {
    case service_done:
        TRETURN(0);
    case service_remove_failed:
        TLOG(2, "failure removing the service directory %s", text_of(failure.directory));
        break;
    case service_commit_failed:
        TLOG(2, "failure committing_changes on %s", text_of(path.mbcs_str()));
        break;
    default:
        break;
    }
    TRETURN(8);
}

// Drops every catalogued package but this one, together with its undo package. It stops with 0 at
// the first failure, and what was dropped before that stays dropped.
int cm_package::reset_history() {
    TRACED("cm_package::reset_history", own_level);
    if (catalog == nullptr) {
        TLOG(4, "cm_catalog is not set ... error!!!!");
        TRETURN(0);
    }
    // Collected first: the walk must not see the table change.
    std::vector<cm_catalog_key> others;
    {
        Keyslist entries(catalog->get_table(), catalog->get_length());
        while (entries.hasMoreElements()) {
            HashtableEntry *e = static_cast<HashtableEntry *>(entries.nextElement());
            const cm_catalog_key *key = e ? dynamic_cast<const cm_catalog_key *>(e->key) : nullptr;
            if (key == nullptr) continue;
            // Stored names may be padded with blanks, so stripped copies are compared: a key "app
            // " with "1.0 " is still this package and must not be dropped.
            ustring n(key->get_name()), v(key->get_version());
            n.strip(strip_both, ' ');
            v.strip(strip_both, ' ');
            if (n == name && v == version_text) continue;
            // The key's own texts, blanks and all: they find its record.
            others.push_back(*key);
        }
    }
    for (const cm_catalog_key &key : others) {
        cm_package other;
        other.set_name(key.get_name());
        other.set_version(key.get_version());
        other.set_catalog_key_name(key.get_name());
        other.set_catalog_key_version(key.get_version());
        other.set_catalog(catalog);
        // This also binds the entry that delete_package_reference needs; without it that call
        // fails at once.
        if (!other.find_catalog_entry(0)) {
            // A 0 from find_catalog_entry has two meanings: a failed lookup sets fatal_failure,
            // while a missing record leaves the result untouched.
            if (other.get_result() != cm_command::success) {
                TLOG(2, "Error: failur in geting the entry in the catalog");
                TRETURN(0);
            }
            // The keys were taken from the catalogue: one that has gone went
            // with a package removed before it (an undo package's record).
            TLOG(3, "package entry does not exist in the catalog");
            continue;
        }
        if (other.delete_package_reference(1, 1) != 0) {
            TLOG(2, "Error Deleting Entry from Catalog: name %s -- version %s",
                 text_of(key.get_name()), text_of(key.get_version()));
            TRETURN(0);
        }
    }
    if (connected && !others.empty()) {
        zq_pathname marker = in_work_directory(reset_file_name);
        // Nothing is written to the marker here, so only the opening is checked.
        file_output_channel out(marker, 0);
        int ok = out.get_error() == 0;
        out.close();
        if (!ok) {
            TLOG(2, "cannot create the history reset file %s", text_of(marker.mbcs_str()));
            TRETURN(0);
        }
        TLOG(4, "history reset file created!");
    }
    TRETURN(1);
}

namespace {

// CR, LF or NUL would make a line of the file that reads back as another.
int fits_one_line(const ustring &text) {
    for (zulong i = 0; i < text.size(); ++i) {
        zunit c = text[i];
        if (c == '\r' || c == '\n' || c == 0) return 0;
    }
    return 1;
}

}  // namespace

// Adds the defaults that the user's file lacks, as "key = value". A variable already there keeps
// the user's value.
void cm_package::save_default_variables() {
    TRACED("cm_package::save_default_variables", own_level);
    if (variables == nullptr) {
        TLOG(4, "no variables to save");
        return;
    }
    zq_pathname path(base_configuration().get_user_file_variables());
    if (path.empty()) {
        TLOG(2, "no user variables file is set");
        return;
    }
    text_file vars(path);
    if (!vars.read(0)) {
        TLOG(2, "cannot read %s", text_of(path.mbcs_str()));
        return;
    }
    variable_list *own = variables->get_defaults();
    Keyslist entries(own->get_table(), own->get_length());
    while (entries.hasMoreElements()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(entries.nextElement());
        const ustring *key = e ? dynamic_cast<const ustring *>(e->key) : nullptr;
        const ustring *value = e ? dynamic_cast<const ustring *>(e->value) : nullptr;
        if (key == nullptr || value == nullptr) continue;
        if (!fits_one_line(*key) || !fits_one_line(*value)) {
            TLOG(2, "variable %s not saved: a line end or NUL in its name or value", text_of(*key));
            continue;
        }
        // Two forms are looked for, "port " and "port=", so "port = 80" and "port=80" both count
        // as present while "ports = 1" does not.
        ustring spaced(*key), joined(*key);
        spaced += (zunit)' ';
        joined += (zunit)'=';
        if (find_line_starting(vars, spaced, 0) >= 0 || find_line_starting(vars, joined, 0) >= 0) {
            TLOG(3, "key =%s already present in zrpis.var", text_of(*key));
            if (error_message != nullptr) error_message->add(568, text_of(*key), (const char *)nullptr);
        } else {
            ustring line(*key);
            line += " = ";
            line += *value;
            vars.add_line(line, text_file::at_end, ustring());
        }
        // A failed write is traced and the loop goes on with the next variable.
        if (!vars.commit_changes()) TLOG(2, "cannot write %s", text_of(path.mbcs_str()));
    }
}

// Elements that are not pairs are left out. With `take` the caller gives up `ids`, which must have
// been made with new, because it is deleted here.
void cm_package::set_package_id_list(vector &ids, int take) {
    TRACED("cm_package::set_package_id_list", own_level);
    // Copies first: ids may be the list itself.
    vector copies(1);
    for (int i = 0; i < ids.size(); ++i) {
        const pair *p = dynamic_cast<const pair *>(ids[i]);
        if (p != nullptr) copies.push_back(p->clone());
    }
    package_id_list.resize(0);
    for (int i = 0; i < copies.size(); ++i) insert_package_id(*static_cast<const pair *>(copies[i]));
    if (take) {
        // The list was just refilled from the copies; emptying it now would lose them, and a
        // member cannot be deleted on its own.
        if (&ids == &package_id_list) {
            TLOG(2, "the package's own id list cannot be taken");
            return;
        }
        ids.resize(0);
        delete &ids;
    }
}

namespace {

const zlong msg_unsuccessful = 5;
const zlong msg_cannot_open = 24;
const zlong msg_cannot_create = 25;
const zlong msg_invalid_package = 184;

std::string decimal(int n) {
    // Room for the longest 32-bit value, "-2147483648", which takes 11 characters and the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    return text;
}

int rebuild_block(const zq_pathname &source, const zq_pathname &target, spmessage &messages) {
    TRACED("build_from_sp_file", own_level);
    std::unique_ptr<file_input_channel> in(new file_input_channel(source));
    if (in->get_error() != 0) {
        messages.add(msg_cannot_open, source.mbcs_str(), decimal(in->get_fd()->get_errno()).c_str(),
                     (const char *)nullptr);
        TRETURN(cm_command::failure);
    }
    // The channel's error must be read before this, since release leaves `in` null.
    unzipping_channel zip(in.release());
    if (zip.get_error() != 0 || zip.get_next_entry() == nullptr) {
        TLOG(2, "[%s %d]: Can't get next entry from zip file", __FILE__, __LINE__);
        messages.add(msg_invalid_package, (const char *)nullptr);
        TRETURN(cm_command::failure);
    }
    cm_package *decoded = nullptr;
    sp_object sp;
    sp.set_message(&messages);
    if (sp.decode(decoded, &zip, 0, sp_object::SP) != sp_object::success || decoded == nullptr) {
        TLOG(2, "[%s %d]: Can't create package due to decode", __FILE__, __LINE__);
        TRETURN(cm_command::failure);
    }
    // The decoding bound the package to the dynamic variables: unbind it
    // before it goes.
    auto release = [](cm_package *p) {
        dynamic_variable_list::set_package(nullptr);
        delete p;
    };
    // Declared after zip and sp, so the package is destroyed before them on every way out.
    std::unique_ptr<cm_package, decltype(release)> package(decoded, release);
    package->set_error_message(&messages);
    // Starts as failure because the replacement may give up before it ever calls fill; `reached`
    // records whether it did.
    int result = cm_command::failure, reached = 0;
    auto fill = [&](int fd) -> int {
        reached = 1;
        descriptor_output_channel out(fd);
        {
            // The inner block ends the zipping channel before out's error is read, so anything
            // written as it closes is covered by that test.
            zipping_channel block(&out);
            result = package->save(&block);
        }
        if (result == cm_command::success && out.get_error() != 0) result = cm_command::failure;
        return result == cm_command::success;
    };
    sys::replace_options options;
    options.mode = 0600;
    if (!sys::replace_atomically(target.mbcs_str(), fill, options)) {
        // Saved at once, since the calls below may change errno.
        int err = errno;
        if (!reached)
            messages.add(msg_cannot_create, target.mbcs_str(), decimal(err).c_str(), (const char *)nullptr);
        // The save may succeed and the replacement still fail afterwards; that must not be
        // reported as success. A failed save keeps its own code.
        if (result == cm_command::success) result = cm_command::failure;
    }
    package->set_error_message(nullptr);
    TRETURN(result);
}

}  // namespace

int build_from_sp_file(zq_pathname source, zq_pathname target) {
    spmessage messages;
    int result = rebuild_block(source, target, messages);
    if (result != cm_command::success) {
        // Added last, so the general message follows the specific ones gathered on the way.
        messages.add(msg_unsuccessful, (const char *)nullptr);
        messages.display(stderr);
    }
    return result;
}
