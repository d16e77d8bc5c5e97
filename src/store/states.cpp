/*
 * Keeps a journal of finished steps so that an interrupted job can skip them when it is run again.
 * Opening takes a semaphore and then opens a persistent table; a non-null table means that this
 * object holds the semaphore. For each step the caller asks current_operation, does the work if
 * the answer is 1, and calls commit, which records the step held in pending. Closing forgets an
 * uncommitted step, deletes the table and then releases the semaphore. Named values live in the
 * same table.
 */
#include "store/states.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "base/sys_calls.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "fs/semaphore.h"
#include "store/Persistent_Hashtable.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Keeps variables apart from steps in the shared table: the variable "key" is stored under
// "__env_key".
const char *const env_prefix = "__env_";

// Turns a null text into an empty one, so the result can go to a %s format.
const char *text_of(const ustring &s) {
    const char *p = s.mbcs_str();
    return p ? p : "";
}

// What open and tryopen check first: a journal open already, or one without
// a valid name, cannot be opened. Traced under the calling method's name.
int open_refused(bool is_open, bool has_lock, const char *method) {
    // These two locals stand in for the ones TRACED declares, which the log macro needs in scope.
    const char *const ztr_name_ = method;
    const int ztr_own_ = own_level;
    if (is_open) {
        TLOG(2, "open called on already opened states");
        return 1;
    }
    if (!has_lock) {
        TLOG(2, "the journal has no valid name");
        return 1;
    }
    return 0;
}

// A journal name names one file of the states directory, never a path.
int is_one_component(const ustring &name) {
    // Refuses an empty name, "a/b", "a\b", "." and "..", since the name is appended to the states
    // directory and later unlinked there.
    if (name.empty()) return 0;
    if (name.find((zunit)'/') != ustring::npos || name.find((zunit)'\\') != ustring::npos)
        return 0;
    if (name == "." || name == "..") return 0;
    return 1;
}

zq_pathname make_states_dir() {
    TRACED("::make_states_dir", own_level);
    zq_pathname dir = base_configuration().get_work_directory();
    dir += "states";
    file d(dir);
    // A failure is only logged, and the directory name is returned all the same.
    if (!d.exists() && !d.mk_tree()) TLOG(2, "cannot create '%s'", dir.mbcs_str());
    return dir;
}

}  // namespace

// The directory is worked out once per process, so a later change of the work directory has no
// effect here.
zq_pathname states::get_states_dir() {
    // Built on the first call and destroyed at process exit.
    static const zq_pathname dir = make_states_dir();
    return dir;
}

states::states(const zq_pathname &name) : path(), lock(nullptr), table(nullptr), pending() {
    set_up(name.to_string());
}

states::states(const ustring &name) : path(), lock(nullptr), table(nullptr), pending() {
    set_up(name);
}

states::states(const char *name) : path(), lock(nullptr), table(nullptr), pending() {
    set_up(name != nullptr ? ustring(name) : ustring());
}

void states::set_up(const ustring &name) {
    TRACED("states::states", own_level);
    // A refused name leaves lock null, which is how the other methods recognise a journal that
    // cannot be used. A semaphore that could not be allocated looks the same to them.
    if (!is_one_component(name)) {
        TLOG(2, "journal name '%s' is not a file name", text_of(name));
        return;
    }
    path = get_states_dir();
    path += name;
    lock = new (std::nothrow) semaphore(path, 1);
    TLOG(4, "states file:%s", path.mbcs_str());
}

states::~states() {
    TRACED("states::~states", own_level);
    // Closing comes before the delete because it may still have to signal the semaphore.
    if (close() == 0) TLOG(2, "error closing hashtable");
    delete lock;
}

int states::exists() {
    TRACED("states::exists", own_level);
    if (lock == nullptr) return 0;
    return file(path).exists() ? 1 : 0;
}

// Must be called with the semaphore held. It keeps it only when it returns 0; every other return
// gives it up first. Returns 1 for a missing file that may not be created and 3 for an error.
int states::open_locked(int create) {
    TRACED("states::open_locked", own_level);
    // The file is looked for under the semaphore, so another user of the same journal cannot
    // create or remove it between this test and the opening.
    if (!exists() && !create) {
        TLOG(3, "file not existing");
        return lock->signal() ? 1 : 3;
    }
    table = new (std::nothrow) Persistent_Hashtable(path, 0);
    // A table object can exist and still report an error, so it is deleted and the pointer
    // cleared; otherwise the journal would pass for open.
    if (table == nullptr || table->get_error() != 0) {
        TLOG(2, "cannot open the journal file '%s' (error %d)", path.mbcs_str(),
             table != nullptr ? (int)table->get_error() : -1);
        delete table;
        table = nullptr;
        if (!lock->signal()) TLOG(2, "error unlocking sem");
        return 3;
    }
    return 0;
}

int states::open(int create, int timeout) {
    TRACED("states::open", own_level);
    if (open_refused(table != nullptr, lock != nullptr, ztr_name_)) return 3;
    // The wait results are not the method's own codes: a wait result of 1, a timeout, is returned
    // as 2, and a wait result of 2, an error, as 3.
    int w = lock->wait2(timeout);
    if (w == 1) {
        TLOG(1, "timeout locking semaphore");
        return 2;
    }
    if (w == 2) {
        TLOG(1, "error locking semaphore");
        return 3;
    }
    if (w != 0) {
        TLOG(1, "unexpected error locking semaphore");
        return 3;
    }
    int r = open_locked(create);
    TRETURN(r);
}

int states::tryopen(int create) {
    TRACED("states::tryopen", own_level);
    if (open_refused(table != nullptr, lock != nullptr, ztr_name_)) return 3;
    // Unlike open, this does not wait: a semaphore held elsewhere returns 2 at once.
    int w = lock->trylock();
    if (w == 2) {
        TLOG(1, "error locking semaphore");
        return 3;
    }
    if (w != 0) {
        TLOG(4, " exiting as locked ... ");
        return 2;
    }
    int r = open_locked(create);
    if (r == 0) TLOG(4, " exiting as ok ... ");
    TRETURN(r);
}

// Returns 0 when the step is already recorded and 1 when it has to be done. Only in the second
// case does the step become pending, so commit belongs after a 1.
int states::current_operation(const ustring &step) {
    TRACED("states::current_operation", own_level);
    TLOG(4, "op=%s", text_of(step));
    if (table == nullptr) {
        // Without the journal nothing is known to be done.
        TLOG(2, "the journal is not open");
    } else if (table->get(step) != nullptr) {
        TRETURN(0);
    }
    TLOG(4, "op still to be done");
    // Just one step can be pending: the earlier one is replaced and will not be recorded.
    if (!pending.empty()) TLOG(2, "previous operation not committed");
    pending = step;
    TRETURN(1);
}

int states::current_operation(const char *step) {
    return current_operation(step != nullptr ? ustring(step) : ustring());
}

int states::commit() {
    TRACED("states::commit", own_level);
    if (table == nullptr) {
        TLOG(2, "commit of op=%s on a closed journal", text_of(pending));
        TRETURN(0);
    }
    ustring *key = new (std::nothrow) ustring(pending);
    // The value is empty because only the presence of the key counts.
    ustring *value = new (std::nothrow) ustring();
    // A put that fails leaves both objects with the caller, hence the deletes. This differs from
    // update in setenv.
    if (key == nullptr || value == nullptr || !table->put(key, value)) {
        delete key;
        delete value;
        // Refused as recorded already is no failure.
        if (table->get(pending) == nullptr) {
            TLOG(2, "cannot record op=%s (error %d)", text_of(pending), (int)table->get_error());
            // The step stays pending after a failure, so commit can be tried again.
            TRETURN(0);
        }
    }
    TLOG(4, "op=%s", text_of(pending));
    pending = ustring();
    TRETURN(1);
}

void states::rollback() {
    TRACED("states::rollback", own_level);
    TLOG(4, "op=%s", text_of(pending));
    pending = ustring();
}

int states::close() {
    TRACED("states::close", own_level);
    // A step still pending at this point was not committed, so it is dropped and will be offered
    // again next time.
    rollback();
    if (table != nullptr) {
        TLOG(4, "deleting hashtable");
        // The table goes before the signal, so the next holder does not open the file while this
        // object still has it open.
        delete table;
        table = nullptr;
        if (!lock->signal()) {
            TLOG(2, "error unlocking sem");
            // The table pointer is null by now, so a second close returns 1 and does not signal
            // again.
            TRETURN(0);
        }
    }
    TLOG(4, "exiting... OK");
    TRETURN(1);
}

int states::close_and_remove() {
    TRACED("states::close_and_remove", own_level);
    if (lock == nullptr) {
        TLOG(2, "the journal has no valid name");
        return 0;
    }
    int r = 1;
    // Both branches lead on with the semaphore held: an open journal has it already, a closed one
    // takes it here without waiting.
    if (table != nullptr) {
        TLOG(4, "deleting hashtable");
        delete table;
        table = nullptr;
    } else if (lock->trylock() != 0) {
        // Another holder is using the journal: it is not removed under it.
        TLOG(2, "the journal is open elsewhere");
        TRETURN(0);
    }
    // Only the journal's own file goes; a directory at its name stays.
    int removed = 0;
    const char *p = path.mbcs_str();
    if (p != nullptr) {
        struct stat st;
        // lstat does not follow a link, so a link at this name is removed itself and its target
        // stays. A file that is missing, now or by the time of the unlink, counts as removed.
        if (sys::lstat(p, &st) != 0)
            removed = errno == ENOENT;
        else if (!S_ISDIR(st.st_mode))
            removed = sys::unlink(p) == 0 || errno == ENOENT;
    }
    if (!removed) {
        TLOG(1, "error removing hashtable");
        r = 0;
    }
    // Released even when the removal failed, or later opens would find the journal locked.
    if (!lock->signal()) {
        TLOG(2, "error unlocking sem");
        r = 0;
    }
    TRETURN(r);
}

int states::getenv(const ustring &name, ustring &value) {
    TRACED("states::getenv", own_level);
    ustring key(env_prefix);
    key += name;
    const ustring *found =
        table != nullptr ? dynamic_cast<const ustring *>(table->get(key)) : nullptr;
    // A closed journal, a missing key and an entry that is not a string all end here, with the
    // caller's value unchanged.
    if (found == nullptr) {
        TLOG(4, "NOT found:%s", text_of(name));
        TRETURN(0);
    }
    value = *found;
    TLOG(4, "found:%s=%s", text_of(name), text_of(value));
    TRETURN(1);
}

int states::setenv(const ustring &name, const ustring &value) {
    TRACED("states::setenv", own_level);
    if (table == nullptr) {
        TLOG(2, "set:%s on a closed journal", text_of(name));
        TRETURN(0);
    }
    ustring *key = new (std::nothrow) ustring(env_prefix);
    ustring *text = new (std::nothrow) ustring(value);
    if (key == nullptr || text == nullptr) {
        delete key;
        delete text;
        TLOG(2, "cannot set:%s", text_of(name));
        TRETURN(0);
    }
    *key += name;
    // update takes both whatever the outcome.
    if (!table->update(key, text)) {
        TLOG(2, "cannot set:%s=%s (error %d)", text_of(name), text_of(value),
             (int)table->get_error());
        TRETURN(0);
    }
    TLOG(4, "set:%s=%s", text_of(name), text_of(value));
    TRETURN(1);
}

// A null value is stored as empty text, so getenv afterwards finds it and returns 1.
int states::setenv(const ustring &name, const char *value) {
    return setenv(name, value != nullptr ? ustring(value) : ustring());
}

// Runs numbered checks on a journal called "test" and prints the number of the first that fails.
// The checks build on each other, so a failure skips the rest.
void states::test() {
    TRACED("states::test", own_level);
    const char *const failed = "errors have been found: please report the problem\n";
    std::printf("testing...\n");
    states s("test");
    char step[32];
    int n = 0;
    int ok = 1;
    ustring value;

    // Expects 1, so no journal file of this name may exist beforehand. The comma sets n before the
    // check is made.
    if (ok && !(n = 1, s.open(0, -1) == 1)) ok = 0;
    if (ok && !(n = 2, s.open(1, -1) == 0)) ok = 0;
    if (ok && !(n = 3, s.close() != 0)) ok = 0;
    if (ok && !(n = 4, s.tryopen(1) == 0)) ok = 0;
    if (ok) {
        n = 5;
        for (int i = 0; ok && i < 50; ++i) {
            std::snprintf(step, sizeof step, "dino%d", i);
            if (s.current_operation(step) == 0) ok = 0;
            s.commit();
        }
    }
    if (ok) {
        n = 6;
        states *other = new (std::nothrow) states("test");
        // The first object still holds the semaphore, so a second one must get 2.
        if (other == nullptr || other->tryopen(1) != 2) ok = 0;
        delete other;
    }
    if (ok) {
        n = 7;
        for (int i = 0; ok && i < 50; ++i) {
            std::snprintf(step, sizeof step, "dino%d", i);
            if (s.current_operation(step) != 0) ok = 0;
        }
    }
    if (ok) {
        n = 8;
        for (int i = 50; ok && i < 100; ++i) {
            std::snprintf(step, sizeof step, "dino%d", i);
            if (s.current_operation(step) == 0) ok = 0;
            s.commit();
        }
    }
    // Opening twice through the same object is refused with 3, before the semaphore is tried.
    if (ok && !(n = 9, s.tryopen(1) == 3)) ok = 0;
    if (ok && !(n = 10, s.getenv(ustring("key"), value) == 0)) ok = 0;
    if (ok) {
        n = 11;
        s.setenv(ustring("key"), step);
        if (s.getenv(ustring("key"), value) == 0) ok = 0;
    }
    // The buffer still holds "dino99", the last step of check 8.
    if (ok && !(n = 12, value == ustring(step))) ok = 0;
    if (ok) {
        n = 13;
        s.setenv(ustring("key"), "test");
        if (s.getenv(ustring("key"), value) == 0) ok = 0;
    }
    if (ok && !(n = 14, value == ustring("test"))) ok = 0;
    if (ok && !(n = 15, s.close_and_remove() != 0)) ok = 0;
    if (ok && !(n = 16, s.exists() == 0)) ok = 0;

    if (!ok) {
        std::printf("(%d) %s", n, failed);
    } else {
        std::printf("... done\n");
    }
    std::fflush(stdout);
}
