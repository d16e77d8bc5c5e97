// The package's own records in the catalogue: finding and reading its entry,
// and dropping its references (records and files) and those of its undo
// package.
#include "package/cm_package.h"

#include <memory>
#include <new>
#include <vector>

#include "actions/object_data_sync.h"
#include "fs/file.h"
#include "package/package_operation_support.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/text_of.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Every undo package is catalogued under this version.
const char *const undo_version = "1.0.0";

std::unique_ptr<cm_catalog_entry> entry_copy(Persistent_Hashtable &catalog, codable &key) {
    codable *got = catalog.get(&key);
    cm_catalog_entry *entry = dynamic_cast<cm_catalog_entry *>(got);
    if (entry == nullptr) delete got;
    return std::unique_ptr<cm_catalog_entry>(entry);
}

// Removes the file or link at path (never what a link names). `removed`
// tells whether something was there and is gone now.
int remove_file(const zq_pathname &path, int &removed) {
    removed = 0;
    if (path.empty()) return 1;
    file f(path);
    int there = f.exists() || f.is_link();
    if (!f.remove(0)) return 0;
    removed = there;
    return 1;
}

}  // namespace

int cm_package::find_catalog_entry(int create) {
    TRACED("cm_package::find_catalog_entry", own_level);
    TLOG(3, "Check that the package with name %s and version %s is in catalog", text_of(name),
         text_of(version_text));
    if (catalog == nullptr) {
        TLOG(2, "cm_catalog is not set ... error!!!!");
        result_code = fatal_failure;
        TRETURN(0);
    }
    if (catalog->contains(&catalog_key)) {
        TLOG(3, "Package already exists in catalog");
        delete catalog_entry;
        catalog_entry = entry_copy(*catalog, catalog_key).release();
        if (catalog_entry == nullptr) {
            result_code = fatal_failure;
            TLOG(2, "Error: failur in geting the entry in the catalog");
            TRETURN(0);
        }
        const cm_catalog_entry &e = *catalog_entry;
        TLOG(3, "cm status is %d", (int)e.get_cm_status());
        TLOG(3, "current cm status is %d", (int)e.get_current_cm_status());
        TLOG(3, "last action executed is %d", e.get_last_action());
        TLOG(3, "mode is %d", e.get_mode());
        TLOG(3, "operation requested is %d", (int)e.get_operation_requested());
        TLOG(3, "operation in progress is %d", (int)e.get_operation_progress());
        TLOG(3, "internal package is %d", e.get_internal_package());
        TLOG(3, "backup package is %d", e.get_backup_package());
        TLOG(3, "backup availability is %d", e.get_backup_available());
        TLOG(3, "operation_result is %d", e.get_operation_result());
        TLOG(3, "current result is %d", e.get_current_result());
        TLOG(3, "already_committed is %d", e.get_committed());
        TLOG(3, "inverse_action is %d", e.get_inverse_action());
        TLOG(3, "package profile name is %s", text_of(e.get_profile_name().mbcs_str()));
        TLOG(3, "undo package name is %s", text_of(e.get_backup_name().mbcs_str()));
        TRETURN(1);
    }
    if (create) {
        cm_catalog_entry *fresh = new (std::nothrow) cm_catalog_entry();
        if (fresh == nullptr) {
            result_code = fatal_failure;
            TRETURN(0);
        }
        delete catalog_entry;
        catalog_entry = fresh;
    }
    TRETURN(0);
}

cm_catalog_entry *cm_package::get_entry_in_catalog() {
    TRACED("cm_package::get_entry_in_catalog", own_level);
    cm_catalog_key key(name, version_text);
    if (catalog == nullptr) {
        TLOG(4, "catalog entry not available");
        return nullptr;
    }
    if (!catalog->contains(&key)) {
        TLOG(4, "catalog entry not found");
        return nullptr;
    }
    return entry_copy(*catalog, key).release();
}

int cm_package::check_package_existence(zq_pathname path) {
    TRACED("cm_package::check_package_existence", own_level);
    TLOG(3, "package file name = %s", text_of(path.mbcs_str()));
    int r = path.empty() ? 0 : file(path).exists();
    TRETURN(r);
}

namespace {

// The records that dropping a package's references took out of the
// catalogue, and the files removed since: after a failure a removed record
// goes back only while no file that it names is gone.
struct reference_removal {
    trace_site site;  // the caller's, for the lines traced here
    Persistent_Hashtable &catalog;
    cm_catalog_key &package_key;
    const zq_pathname backup_name;
    cm_catalog_key undo_key;
    int &error_type;
    // The undo package's record and the package's, as stored, once removed.
    std::unique_ptr<cm_catalog_entry> undo_record;
    std::unique_ptr<cm_catalog_entry> package_record;
    std::vector<zq_pathname> gone;

    reference_removal(const trace_site &at, Persistent_Hashtable &c, cm_catalog_key &key,
                      const zq_pathname &backup, int &error)
        : site(at), catalog(c), package_key(key), backup_name(backup),
          undo_key(backup.to_string(), ustring(undo_version)), error_type(error) {}

    // Puts a removed record back; 0 (error type 12) when it cannot be.
    int put_back(const codable &key, const cm_catalog_entry &record, const char *what) {
        TRACE_FOR(site);
        if (catalog.update(key, record)) return 1;
        TLOG(1, "%s", what);
        error_type = e_catalog_update;
        return 0;
    }
    void put_back_undo() {
        if (undo_record) put_back(undo_key, *undo_record, "Error putting again the undo package catalog entry");
    }
    void put_back_package(const cm_catalog_entry &record) {
        put_back(package_key, record, "Error putting again the package catalog entry");
    }

    // Takes out the undo package's record (`undo`) and the package's
    // (`package_too`), then makes the removals durable: 0, or 10 with
    // whatever was taken out put back.
    int take_records(int package_too, int undo) {
        TRACE_FOR(site);
        if (undo) {
            TLOG(3, "delete undo_package");
            if (!backup_name.empty() && catalog.contains(&undo_key)) {
                TLOG(3, "Undo package exists in catalog");
                std::unique_ptr<cm_catalog_entry> kept = entry_copy(catalog, undo_key);
                if (!kept) return result::fatal_failure;
                if (!catalog.remove(&undo_key)) {
                    TLOG(1, "Error: removing the undo package catalog entry");
                    error_type = e_catalog_remove;
                    return result::fatal_failure;
                }
                undo_record = std::move(kept);
            }
        }
        if (package_too) {
            TLOG(3, "delete package");
            std::unique_ptr<cm_catalog_entry> kept;
            if (catalog.contains(&package_key)) kept = entry_copy(catalog, package_key);
            if (!kept || !catalog.remove(&package_key)) {
                TLOG(1, "Error: removing the package catalog entry");
                error_type = e_catalog_remove;
                put_back_undo();
                return result::fatal_failure;
            }
            package_record = std::move(kept);
        }
        // The removals are on the disk before any file they named goes:
        // after a power cut the catalogue must not name a removed file.
        if ((undo_record || package_record) && !package_operations::sync_catalog(catalog)) {
            TLOG(1, "Error: the catalogue cannot be synced");
            put_back_undo();
            if (package_record) put_back_package(*package_record);
            error_type = e_catalog_remove;
            return result::fatal_failure;
        }
        return result::success;
    }

    int names_gone(const zq_pathname &a, const zq_pathname &b) const {
        for (const zq_pathname &g : gone)
            if ((!a.empty() && g == a) || (!b.empty() && g == b)) return 1;
        return 0;
    }
    void undo_back() {
        if (undo_record && !names_gone(undo_record->get_profile_name(), backup_name)) put_back_undo();
    }
    void package_back(cm_catalog_entry &record) {
        if (!names_gone(record.get_profile_name(), record.get_backup_name())) put_back_package(record);
    }
    int remove_one(const zq_pathname &path) {
        int removed = 0;
        if (!remove_file(path, removed)) return 0;
        if (removed) gone.push_back(path);
        return 1;
    }

    // The files: the undo profile, the package's profile (named by `entry`),
    // the undo file. 0, or 10 with each removed record put back unless a
    // file it names is gone; the package's record in the error variant of
    // state 0 when its own profile is what stayed.
    int remove_files(int package_too, int undo, cm_catalog_entry &entry) {
        TRACE_FOR(site);
        if (undo_record && !remove_one(undo_record->get_profile_name())) {
            TLOG(2, "Error: backup profile package failed to be removed");
            undo_back();
            if (package_record) package_back(*package_record);
            return result::fatal_failure;
        }
        if (package_too && !remove_one(entry.get_profile_name())) {
            TLOG(3, "package profile failed to be removed");
            undo_back();
            entry.set_current_cm_status(0x10000);
            package_back(entry);
            return result::fatal_failure;
        }
        if (undo && !remove_one(backup_name)) {
            TLOG(2, "Error: undo package failed to be removed");
            undo_back();
            if (package_record) package_back(*package_record);
            return result::fatal_failure;
        }
        return result::success;
    }
};

}  // namespace

// Both records go first and the files after them: a record is put back
// after a failure only while every file it names is still there, so the
// catalogue never names a file that this call removed.
int cm_package::delete_package_reference(int package_too, int undo) {
    TRACED("cm_package::delete_package_reference", own_level);
    if (catalog == nullptr || catalog_entry == nullptr) {
        TLOG(2, "Error: no catalog or no catalog entry bound to the package");
        TRETURN(result::fatal_failure);
    }
    const zq_pathname backup_name = catalog_entry->get_backup_name();
    reference_removal removal(TRACE_SITE, *catalog, catalog_key, backup_name, error_type);
    if (removal.take_records(package_too, undo) != 0) TRETURN(result::fatal_failure);
    if (removal.remove_files(package_too, undo, *catalog_entry) != 0) TRETURN(result::fatal_failure);
    // What the object kinds kept for the undo package goes with it.
    if (undo && !backup_name.empty()) release_undo_data(get_name().mbcs_str(), get_version().mbcs_str());
    if (package_too) clear_service_directory();

    if (package_too && undo) {
        catalog_entry->set_current_cm_status(s_initial);
        catalog_entry->set_cm_status(s_initial);
    }
    TRETURN(result::success);
}
