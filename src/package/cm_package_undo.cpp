// cm_package: its undo package, built before an undoable operation and saved
// in the backup directory, and the lookup of the file to load it from.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <new>

#include "base/sys_calls.h"
#include "base/codable.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "package/cm_package.h"
#include "package/descriptor_output_channel.h"
#include "package/log_object_list.h"
#include "package/package_files.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/cm_state.h"
#include "text/traced.h"
#include "zip/zipping_channel.h"

namespace {

const int own_level = default_own_level;

const char *const undo_version = "1.0.0";
// The entry's error type when the undo block cannot be rebuilt.
const int error_no_backup = e_undo_package_build;
// The undo phase that saves a profile rather than a block.
const int phase_profile = p_commit_keep_references;
const int phase_rebuild = p_commit_after_reboot;
// Execution of the undo package while it is being saved.
const int phase_saving = p_undo_package_save;

// Undo packages hold copies of the replaced files: the backup directory is
// the owner's alone. A missing one is made so; an existing one is made so.
int private_directory(const zq_pathname &dir) {
    if (dir.empty()) return 0;
    const char *p = dir.mbcs_str();
    int made = sys::mkdir(p, 0700) == 0;
    if (!made && errno != EEXIST) {
        file(dir.get_parent()).mk_tree();
        made = sys::mkdir(p, 0700) == 0;
        if (!made && errno != EEXIST) return 0;
    }
    // A new directory lasts only once its parent is synced: the undo
    // packages the catalogue names lie in it.
    if (made && !sys::sync_directory(dir.get_parent().mbcs_str())) return 0;
    struct stat st;
    if (sys::lstat(p, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if ((st.st_mode & 077) != 0 && sys::chmod(p, st.st_mode & 0700) != 0) return 0;
    return 1;
}

// Writes the undo package, which names its own file, as the block `path`.
struct undo_writer {
    cm_package *undo;
    int phase;
    int saved = cm_command::failure;
    int reached = 0;
    int executed = 0;
    static int write(int fd, const char *path, void *context) {
        TRACED("undo_writer::write", own_level);
        undo_writer *w = static_cast<undo_writer *>(context);
        w->reached = 1;
        w->undo->set_name(ustring(path));
        w->undo->set_spb_name(zq_pathname(path));
        descriptor_output_channel out(fd);
        {
            zipping_channel zip(&out);
            if (zip.get_error() != 0) {
                TLOG(2, "Error: initializing backup package");
                w->saved = cm_command::failure;
                return 0;
            }
            if (w->phase == phase_profile) {
                // Once, should a name taken meanwhile make it write again.
                if (!w->executed) w->undo->do_execute(cm_command::a_execute, phase_saving);
                w->executed = 1;
                w->saved = w->undo->save_sp(&zip);
            } else {
                w->saved = w->undo->save(&zip);
            }
        }
        if (w->saved == cm_command::success && out.get_error() != 0) w->saved = cm_command::failure;
        return w->saved == cm_command::success;
    }
};

}  // namespace

cm_command *cm_package::get_undo_command(int) {
    TRACED("cm_package::get_undo_command", own_level);
    cm_package *undo = new (std::nothrow) cm_package();
    if (undo == nullptr) {
        TLOG(1, "new failed to allocate memory for the undo package");
        set_result(fatal_failure);
        return nullptr;
    }
    undo->set_backup_package(1);
    if (log_objects != nullptr) {
        codable *copy = log_objects->clone();
        log_object_list *list = dynamic_cast<log_object_list *>(copy);
        if (list == nullptr) delete copy;
        undo->set_log_object_list(list);
    }
    return undo;
}

namespace {

// Phase 5: the undo profile that the entry's backup name holds becomes the
// block itself, under the same name. 0 when it cannot.
int rebuild_undo_block(const trace_site &site, cm_catalog_entry &entry) {
    TRACE_FOR(site);
    zq_pathname backup(entry.get_backup_name());
    zq_pathname block(backup);
    block.change_extension("spb");
    if (backup.empty() || !file(backup).exists()) {
        TLOG(2, "error: cannot find the backup sp profile");
        return 0;
    }
    if (build_from_sp_file(backup, block) != 0) {
        TLOG(2, "error: cannot build the backup package");
        return 0;
    }
    // One rename replaces the profile by the block: at every instant the
    // backup name holds one of the two whole.
    if (sys::rename(block.mbcs_str(), backup.mbcs_str()) != 0 ||
        !sys::sync_directory(backup.get_parent().mbcs_str())) {
        TLOG(2, "error: cannot build the backup package: rename errno %d", errno);
        file(block).remove(0);
        return 0;
    }
    entry.set_current_cm_status(s_prepared_undoable);
    return 1;
}

// The undo package describes the package it undoes.
void describe_undo_package(cm_package &undo, const cm_package &of) {
    undo.set_version(ustring(undo_version));
    undo.set_title(of.get_title());
    ustring full(of.get_name());
    full += ustring("^");
    full += of.get_version();
    undo.set_description(full);
    undo.set_web_view_mode(of.get_web_view_mode());
    undo.set_copyright(of.get_copyright());
    undo.set_creation_time(of.get_creation_time());
    undo.set_last_modification_time(of.get_last_modification_time());
    undo.set_installation_duration(of.get_installation_duration());
    undo.set_package_type(of.get_package_type());
    undo.set_versioning_type(of.get_versioning_type());
    undo.set_dependency(of.get_dependency());
    undo.set_connected(0);
    undo.set_error_message(of.get_error_message());
    if (!of.get_exit_codes_msg().empty()) undo.append_exit_codes_msg(of.get_exit_codes_msg());
}

// Saves the undo package as a new block "UP" in dir; the result of the
// save, with the block's path in the entry when it succeeded.
int save_undo_block(const trace_site &site, cm_package &undo, int phase, const zq_pathname &dir,
                    cm_catalog_entry &entry) {
    TRACE_FOR(site);
    // The undo package names its own file, and the "UP" name appears only
    // with the whole block (0600): a kill while it is written leaves
    // nothing, and a failure never leaves half a block under the name.
    undo_writer writer{&undo, phase};
    std::unique_ptr<file> made_file(file::write_temp_name(dir, ustring("UP"), undo_writer::write, &writer, 0600));
    int saved = writer.saved;
    if (made_file == nullptr) {
        if (!writer.reached) TLOG(2, "Error: obtaining backup_temp_file");
        if (saved == cm_command::success) saved = cm_command::failure;
    }
    TLOG(3, "undo package save returned = %d", saved);
    if (saved == cm_command::success) {
        zq_pathname path = made_file->get_path();
        TLOG(3, "backup file name  = %s", path.mbcs_str());
        entry.set_backup_name(path);
    }
    return saved;
}

}  // namespace

void cm_package::build_undo_package(int action, int phase) {
    TRACED("cm_package::build_undo_package", own_level);
    if (catalog_entry == nullptr) {
        TLOG(2, "no catalogue entry: the undo package has nowhere to be recorded");
        set_result(fatal_failure);
        return;
    }
    if (phase == phase_rebuild) {
        if (!rebuild_undo_block(TRACE_SITE, *catalog_entry)) error_type = error_no_backup;
        return;
    }

    cm_command *made = do_backup(this, nullptr, action);
    cm_package *undo = dynamic_cast<cm_package *>(made);
    if (made != nullptr && undo == nullptr) {
        TLOG(2, "the undo tree's root is not a package");
        delete made;
        set_result(fatal_failure);
    }
    delete undo_package;
    undo_package = undo;
    if (variables != nullptr && undo != nullptr) undo->set_variable_list(variables);
    TLOG(3, "do_backup returned = %d", (int)get_result());
    if (get_result() != success) return;
    if (undo == nullptr) {
        set_result(fatal_failure);
        return;
    }

    base_configuration config;
    zq_pathname dir = config.get_backup_directory();
    if (!private_directory(dir)) {
        TLOG(2, "Error: obtaining backup_temp_file");
        set_result(failure);
        return;
    }

    describe_undo_package(*undo, *this);
    set_result((result)save_undo_block(TRACE_SITE, *undo, phase, dir, *catalog_entry));
    undo->set_error_message(nullptr);
    delete undo_package;
    undo_package = nullptr;
}

void get_backup_filename(Persistent_Hashtable *catalog, zq_pathname &path) {
    TRACED("get_backup_filename", own_level);
    if (catalog == nullptr) return;
    cm_catalog_key key(ustring(path.mbcs_str()), ustring(undo_version));
    codable *got = catalog->get(&key);
    cm_catalog_entry *entry = dynamic_cast<cm_catalog_entry *>(got);
    if (entry != nullptr) path = entry->get_profile_name();
    delete got;
}
