#include "store/cm_ref_count_table.h"

#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include "base/sys_calls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "codable/Hashtable.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "fs/file.h"
#include "fs/file_input_channel.h"
#include "store/counter.h"
#include "store/counter_element.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;

const char *const table_name = "rct.kvo";
const char *const backup_name = "rctbak.kvo";
const int max_aside_names = 100;

const char *text_of(const ustring &s) {
    const char *p = s.mbcs_str();
    return p ? p : "";
}

int exists(const zq_pathname &p) {
    struct stat st;
    return sys::lstat(p.mbcs_str(), &st) == 0;
}

// 1 when nothing is left at the path.
int remove_file(const zq_pathname &p) {
    if (sys::unlink(p.mbcs_str()) == 0 || errno == ENOENT) return 1;
    return 0;
}

// A rename is durable only once the directory is on the disk.
void sync_directory(const zq_pathname &dir) { sys::sync_directory(dir.mbcs_str()); }

// The copy that Hashtable::get hands out, as a counter (else freed).
counter *as_counter(codable *copy) {
    counter *c = dynamic_cast<counter *>(copy);
    if (c == nullptr) delete copy;
    return c;
}

enum load_result { load_ok, load_unreadable, load_damaged, load_entangled };

// Checks that a decoded table holds ustring keys and counter values, and
// that no object is reachable twice (which only a forged file can do).
load_result check_table(Hashtable *t) {
    std::unordered_set<const codable *> seen;
    seen.insert(t);
    int typed = 1;
    Keyslist entries(t->get_table(), t->get_length());
    for (;;) {
        HashtableEntry *e = static_cast<HashtableEntry *>(entries.nextElement());
        if (e == nullptr) break;
        if (!seen.insert(e->key).second || !seen.insert(e->value).second) return load_entangled;
        if (dynamic_cast<ustring *>(e->key) == nullptr) typed = 0;
        counter *c = dynamic_cast<counter *>(e->value);
        if (c == nullptr) {
            typed = 0;
            continue;
        }
        const vector &refs = c->get_references();
        for (int i = 0; i < refs.size(); ++i)
            if (!seen.insert(refs[i]).second) return load_entangled;
    }
    return typed ? load_ok : load_damaged;
}

// Decodes the one table record of a file, with no variable substitution.
load_result read_table(const zq_pathname &path, Hashtable *&out) {
    TRACED("::read_table", own_level);
    out = nullptr;
    file_input_channel *in = new (std::nothrow) file_input_channel(path);
    if (in == nullptr) return load_unreadable;
    if (in->get_error() != 0) {
        TLOG(2, "cannot open '%s'", path.mbcs_str());
        delete in;
        return load_unreadable;
    }
    codable *obj = nullptr;
    int read_failed = 0;
    int decode_failed = 0;
    {
        decode_channel channel(in, nullptr);  // deletes `in`
        decoder d(&channel);
        d.decode_object(obj);
        read_failed = in->get_error() != 0;
        decode_failed = d.get_error() != 0;
    }
    if (read_failed) {
        TLOG(2, "cannot read '%s'", path.mbcs_str());
        if (!decode_failed) delete obj;
        return load_unreadable;
    }
    if (decode_failed || obj == nullptr) return load_damaged;
    Hashtable *t = dynamic_cast<Hashtable *>(obj);
    if (t == nullptr) {
        TLOG(2, "'%s' holds a '%s' record, not a table", path.mbcs_str(),
             obj->codable_name() ? obj->codable_name() : "");
        delete obj;
        return load_damaged;
    }
    load_result r = check_table(t);
    if (r == load_entangled) {
        // Freeing it would free shared objects twice: it is left alone.
        TLOG(2, "'%s' holds objects that are referenced twice", path.mbcs_str());
        return load_damaged;
    }
    if (r != load_ok) {
        delete t;
        return r;
    }
    out = t;
    return load_ok;
}

// The table's record, as it goes into a table file.
int encode_table(const Hashtable *t, array_output_channel &out) {
    TRACED("::encode_table", own_level);
    int err = 0;
    {
        encode_channel channel(&out);
        encoder e(&channel);
        e.encode_object(t);
        e.flush();
        err = channel.get_error();
        if (err == 0 && e.get_error() != 0) err = (int)e.get_error();
        channel.close();
        if (err == 0) err = out.get_error();
    }
    if (err != 0) {
        TLOG(4, "error encoding the reference count table ..");
        TLOG(4, "error = %d", err);
        return 0;
    }
    return 1;
}

sys::replace_options table_file_options(int durable) {
    sys::replace_options o;
    o.mode = 0600;
    o.sync_dir = durable;
    // Temporaries of commits that were killed.
    o.remove_leftovers = 1;
    return o;
}

// Replaces target with the table: a temporary file beside it, created
// exclusively, is written, synced and renamed over it, so that target holds
// either its old content or the whole new one. With `durable` the directory
// is synced too, so that the rename itself survives a power loss.
int replace_with_table(const Hashtable *t, const zq_pathname &target, int durable) {
    TRACED("::replace_with_table", own_level);
    array_output_channel out(4096);
    if (!encode_table(t, out)) return 0;
    auto fill = [&out](int fd) {
        return sys::write_all(fd, out.get_buffer(), (size_t)out.get_index());
    };
    if (!sys::replace_atomically(target.mbcs_str(), fill, table_file_options(durable))) {
        TLOG(2, "cannot write '%s'. errno = %d", target.mbcs_str(), errno);
        return 0;
    }
    return 1;
}

// Byte copy of source onto target through a temporary file and a rename.
int copy_over(const zq_pathname &source, const zq_pathname &target) {
    TRACED("::copy_over", own_level);
    int in = sys::open(source.mbcs_str(), O_RDONLY);
    if (in == -1) return 0;
    auto fill = [in](int fd) { return sys::copy_fd(in, fd) >= 0; };
    // No directory sync: should the rename be lost, the backup is still
    // there and restores the table again.
    int ok = sys::replace_atomically(target.mbcs_str(), fill, table_file_options(0));
    int err = errno;
    sys::close(in);
    errno = err;
    return ok;
}

}  // namespace

cm_ref_count_table::cm_ref_count_table(const zq_pathname &dir, int flag)
    : table(nullptr), directory(dir), modified(0), restore_pending(0), unusable(0) {
    TRACED("cm_ref_count_table::cm_ref_count_table", own_level);
    if (flag != 0) return;
    if (exists(backup_path())) {
        recover();
        return;
    }
    init();
    if (unusable) return;
    // The snapshot that the next opening restores when this run ends
    // without a commit.
    // Should the snapshot's rename be lost, there is no backup and the
    // table file is the same state: no directory sync is needed.
    replace_with_table(table, backup_path(), 0);
}

cm_ref_count_table::~cm_ref_count_table() {
    TRACED("cm_ref_count_table::~cm_ref_count_table", own_level);
    delete table;
}

zq_pathname cm_ref_count_table::table_path() const {
    zq_pathname p(directory);
    p += table_name;
    return p;
}

zq_pathname cm_ref_count_table::backup_path() const {
    zq_pathname p(directory);
    p += backup_name;
    return p;
}

void cm_ref_count_table::recover() {
    TRACED("cm_ref_count_table::recover", own_level);
    zq_pathname backup = backup_path();
    zq_pathname path = table_path();
    TLOG(4, "Backup reference count table '%s' found. Restoring '%s' from it", backup.mbcs_str(),
         path.mbcs_str());
    Hashtable *saved = nullptr;
    load_result r = read_table(backup, saved);
    if (r == load_damaged) {
        // A backup that does not decode never replaces the table.
        TLOG(2, "Backup reference count table '%s' is damaged; the table '%s' is kept",
             backup.mbcs_str(), path.mbcs_str());
        put_aside(backup);
        init();
        if (!unusable && !exists(backup)) replace_with_table(table, backup, 0);
        return;
    }
    if (r != load_ok) {
        TLOG(2, "Backup reference count table '%s' cannot be read; nothing is committed",
             backup.mbcs_str());
        unusable = 1;
        return;
    }
    if (copy_over(backup, path)) {
        // The table is loaded again from the restored file at first use.
        delete saved;
        return;
    }
    TLOG(2, "Cannot restore '%s' from '%s'. errno = %d; the backup is kept", path.mbcs_str(),
         backup.mbcs_str(), errno);
    table = saved;
    restore_pending = 1;
}

int cm_ref_count_table::put_aside(const zq_pathname &damaged) {
    TRACED("cm_ref_count_table::put_aside", own_level);
    for (int i = 0; i < max_aside_names; ++i) {
        char suffix[32];
        if (i == 0)
            std::snprintf(suffix, sizeof suffix, ".damaged");
        else
            std::snprintf(suffix, sizeof suffix, ".damaged.%d", i);
        ustring name(damaged.get_file().to_string());
        name += suffix;
        zq_pathname aside(directory);
        aside += name;
        if (exists(aside)) continue;
        if (sys::rename(damaged.mbcs_str(), aside.mbcs_str()) == 0) {
            TLOG(2, "'%s' is kept as '%s'", damaged.mbcs_str(), aside.mbcs_str());
            return 1;
        }
        TLOG(2, "cannot rename '%s' to '%s'. errno = %d", damaged.mbcs_str(), aside.mbcs_str(),
             errno);
        return 0;
    }
    TLOG(2, "no free name to keep '%s' aside", damaged.mbcs_str());
    return 0;
}

int cm_ref_count_table::init() {
    TRACED("cm_ref_count_table::init", own_level);
    zq_pathname path = table_path();
    delete table;
    table = nullptr;
    int damaged = 0;
    if (!exists(path)) {
        TLOG(4, "Reference count table file '%s' does not exist. Create an empty Hashtable",
             path.mbcs_str());
    } else {
        TLOG(4, "Reference count table file '%s' found. Decoding the Hashtable", path.mbcs_str());
        load_result r = read_table(path, table);
        if (r == load_unreadable) {
            TLOG(2, "Reference count table file '%s' cannot be read; nothing is committed",
                 path.mbcs_str());
            unusable = 1;
        } else if (r != load_ok) {
            damaged = 1;
            TLOG(4, "hash file is CORRUPTED!!!!!!!!!!!!");
            // Replacing it silently would lose every count: later removals
            // would delete objects that other packages still use.
            TLOG(2, "Reference count table file '%s' cannot be decoded", path.mbcs_str());
            if (!put_aside(path)) unusable = 1;
        }
    }
    // A missing or damaged table with a backup beside it: the backup holds
    // the counts, and stays until a commit has put a table in place.
    if (table == nullptr && !unusable && exists(backup_path())) {
        Hashtable *saved = nullptr;
        if (read_table(backup_path(), saved) == load_ok) {
            TLOG(2, "Reference count table '%s' restored from the backup '%s'", path.mbcs_str(),
                 backup_path().mbcs_str());
            table = saved;
            restore_pending = 1;
            modified = 1;
        }
    }
    if (table == nullptr) {
        table = new (std::nothrow) Hashtable();
        if (damaged) TLOG(4, "new empty hashtable created!!");
    }
    TRETURN(1);
}

int cm_ref_count_table::set_counter(const ustring &object, const ustring &name,
                                    const ustring &version, int count) {
    TRACED("cm_ref_count_table::set_counter", own_level);
    if (count <= 0) return reset_counter(object, name, version);
    if (table == nullptr) init();
    if (table == nullptr) return 0;
    ustring key(object);
    counter *c = as_counter(table->get(&key));
    if (c == nullptr) {
        TLOG(4, "%s is not present in the hashtable", text_of(object));
        counter fresh;
        fresh.set_counter(name, version, count);
        if (!table->put(key, fresh)) {
            TLOG(4, "error on put");
            TRETURN(0);
        }
        modified = 1;
        TRETURN(1);
    }
    TLOG(4, "The object '%s' is already present in the hashtable", text_of(object));
    c->set_counter(name, version, count);
    ustring *k = new (std::nothrow) ustring(object);
    if (k == nullptr || !table->update(k, c)) {
        TLOG(4, "error on update");
        delete k;
        delete c;
        TRETURN(0);
    }
    modified = 1;
    TRETURN(1);
}

int cm_ref_count_table::reset_counter(const ustring &object, const ustring &name,
                                      const ustring &version) {
    TRACED("cm_ref_count_table::reset_counter", own_level);
    int r = 1;
    if (table == nullptr) init();
    if (table == nullptr) return 0;
    ustring key(object);
    counter *c = as_counter(table->get(&key));
    if (c == nullptr) {
        TRETURN(r);
    }
    TLOG(4, "%s is present in the hashtable. Resetting counter for %s^%s", text_of(object),
         text_of(name), text_of(version));
    c->reset_counter(name, version);
    if (c->is_empty()) {
        table->remove(&key);
        delete c;
    } else {
        ustring *k = new (std::nothrow) ustring(object);
        if (k == nullptr || !table->update(k, c)) {
            TLOG(4, "error on update");
            delete k;
            delete c;
            r = 0;
        }
    }
    modified = 1;
    TRETURN(r);
}

int cm_ref_count_table::get_ref_count(const ustring &object) {
    TRACED("cm_ref_count_table::get_ref_count", own_level);
    if (table == nullptr) init();
    TLOG(4, "getting reference counter for object '%s'", text_of(object));
    int r = 0;
    const counter *c = table ? dynamic_cast<const counter *>(table->get(ustring(object))) : nullptr;
    if (c != nullptr) {
        int sum = c->get_absolute_counter();
        if (sum > 0) r = sum;
    }
    TRETURN(r);
}

int cm_ref_count_table::get_ref_count(const ustring &object, const ustring &name,
                                      const ustring &version) {
    TRACED("cm_ref_count_table::get_ref_count", own_level);
    if (table == nullptr) init();
    TLOG(4, "getting reference counter for object '%s', '%s', '%s'", text_of(object), text_of(name),
         text_of(version));
    const counter *c = table ? dynamic_cast<const counter *>(table->get(ustring(object))) : nullptr;
    int r = c != nullptr ? c->get_counter(name, version) : 0;
    TRETURN(r);
}

int cm_ref_count_table::update_registry() {
    TRACED("cm_ref_count_table::update_registry", own_level);
    return 1;
}

int cm_ref_count_table::commit() {
    TRACED("cm_ref_count_table::commit", own_level);
    zq_pathname path = table_path();
    zq_pathname backup = backup_path();
    if (!modified) {
        // A backup that holds the only good counts stays for the next opening.
        if (!restore_pending && !unusable) remove_file(backup);
        TLOG(4, "Reference count table not modified. Nothing to do");
        TRETURN(1);
    }
    if (unusable) {
        TLOG(2, "The reference count table could not be read: the changes are not committed");
        TRETURN(0);
    }
    update_registry();
    if (table == nullptr) {
        if (!restore_pending) remove_file(backup);
        modified = 0;
        TRETURN(1);
    }
    // The backup stays until the new table is durably in place: after a
    // failed write it still holds the counts that the old table holds.
    if (!replace_with_table(table, path, 1)) {
        TLOG(4, "Failed to write reference count table '%s'", path.mbcs_str());
        restore_pending = restore_pending || !exists(path);
        TRETURN(0);
    }
    if (!remove_file(backup)) {
        TLOG(4, "Failed to remove backup reference count table '%s'", backup.mbcs_str());
        TRETURN(0);
    }
    sync_directory(directory);
    modified = 0;
    restore_pending = 0;
    TRETURN(1);
}
