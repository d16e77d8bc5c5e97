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
const int error_no_backup = 14;
// The undo phase that saves a profile rather than a block.
const int phase_profile = 4;
const int phase_rebuild = 5;
// Execution of the undo package while it is being saved.
const int phase_saving = 11;

// Undo packages hold copies of the replaced files: the backup directory is
// the owner's alone. A missing one is made so; an existing one is made so.
int private_directory(const zq_pathname &dir) {
    if (dir.empty()) return 0;
    const char *p = dir.mbcs_str();
    if (sys::mkdir(p, 0700) != 0 && errno != EEXIST) {
        file(dir.get_parent()).mk_tree();
        if (sys::mkdir(p, 0700) != 0 && errno != EEXIST) return 0;
    }
    struct stat st;
    if (sys::lstat(p, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if ((st.st_mode & 077) != 0 && sys::chmod(p, st.st_mode & 0700) != 0) return 0;
    return 1;
}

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

void cm_package::build_undo_package(int action, int phase) {
    TRACED("cm_package::build_undo_package", own_level);
    if (catalog_entry == nullptr) {
        TLOG(2, "no catalogue entry: the undo package has nowhere to be recorded");
        set_result(fatal_failure);
        return;
    }
    if (phase == phase_rebuild) {
        zq_pathname backup(catalog_entry->get_backup_name());
        zq_pathname block(backup);
        block.change_extension("spb");
        if (backup.empty() || !file(backup).exists()) {
            TLOG(2, "error: cannot find the backup sp profile");
            error_type = error_no_backup;
            return;
        }
        if (build_from_sp_file(backup, block) != 0) {
            TLOG(2, "error: cannot build the backup package");
            error_type = error_no_backup;
            return;
        }
        // One rename replaces the profile by the block: at every instant the
        // backup name holds one of the two whole.
        if (sys::rename(block.mbcs_str(), backup.mbcs_str()) != 0 ||
            !sys::sync_directory(backup.get_parent().mbcs_str())) {
            TLOG(2, "error: cannot build the backup package: rename errno %d", errno);
            file(block).remove(0);
            error_type = error_no_backup;
            return;
        }
        catalog_entry->set_current_cm_status(s_prepared_undoable);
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
    std::unique_ptr<file> made_file(private_directory(dir) ? file::get_temp_name(dir, ustring("UP"), 1) : nullptr);
    if (made_file == nullptr) {
        TLOG(2, "Error: obtaining backup_temp_file");
        set_result(failure);
        return;
    }
    zq_pathname path = made_file->get_path();
    TLOG(3, "backup file name  = %s", path.mbcs_str());

    undo->set_name(ustring(path.mbcs_str()));
    undo->set_version(ustring(undo_version));
    undo->set_title(title);
    ustring full(name);
    full += ustring("^");
    full += version_text;
    undo->set_description(full);
    undo->set_web_view_mode(view_mode);
    undo->set_copyright(copyright);
    undo->set_creation_time(creation_time);
    undo->set_last_modification_time(last_modification_time);
    undo->set_installation_duration(installation_duration);
    undo->set_package_type(package_type);
    undo->set_versioning_type(versioning_type);
    undo->set_dependency(dependency);
    undo->set_connected(0);
    undo->set_spb_name(path);
    undo->set_error_message(error_message);
    if (!exit_codes_msg.empty()) undo->append_exit_codes_msg(exit_codes_msg);

    // The empty "UP" file holds the name; the undo package replaces it
    // whole (0600), so a failure never leaves half a block under it. It is
    // written unnamed: a kill while it is written leaves no temporary.
    int saved = failure, reached = 0;
    auto fill = [&](int fd) -> int {
        reached = 1;
        descriptor_output_channel out(fd);
        {
            zipping_channel zip(&out);
            if (zip.get_error() != 0) {
                TLOG(2, "Error: initializing backup package");
                saved = failure;
                return 0;
            }
            if (phase == phase_profile) {
                undo->do_execute(a_execute, phase_saving);
                saved = undo->save_sp(&zip);
            } else {
                saved = undo->save(&zip);
            }
        }
        if (saved == success && out.get_error() != 0) saved = failure;
        return saved == success;
    };
    sys::replace_options options;
    options.mode = 0600;
    options.unnamed_temporary = 1;
    if (!sys::replace_atomically(path.mbcs_str(), fill, options)) {
        if (!reached) TLOG(2, "Error: initializing backup package");
        if (saved == success) saved = failure;
    }
    set_result((result)saved);
    TLOG(3, "undo package save returned = %d", saved);
    if (saved == success) {
        catalog_entry->set_backup_name(path);
    } else {
        made_file->remove(0);
        if (made_file->exists()) TLOG(3, "undo package temporary file failed to be removed");
    }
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
