// The reference counts of the objects that several packages share, kept in
// "rct.kvo" in a directory of the host's choice, with the crash backup
// "rctbak.kvo" beside it. Each file holds one encoded Hashtable of object
// names (ustring) to counter objects and nothing else.
//
// Opened with the flag 0, a backup left by a run that did not commit is put
// back over the table; otherwise the table is loaded and a snapshot of it
// written to the backup. A commit after changes moves the table to the
// backup, writes the new table and deletes the backup, so that a crash at
// any point leaves either the old or the new counts for the next opening.
#ifndef ULVEX_STORE_CM_REF_COUNT_TABLE_H
#define ULVEX_STORE_CM_REF_COUNT_TABLE_H

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"

class Hashtable;
class ustring;

class ULVEX_EXPORT cm_ref_count_table {
public:
    // flag 0: recovery from a left-over backup, or load and snapshot.
    // Non-zero: no file work until the first use.
    cm_ref_count_table(const zq_pathname &directory, int flag);

    // Loads the table from "rct.kvo", or starts an empty one. Always 1.
    int init();

    // slots, in order
    // Frees the table; writes nothing.
    virtual ~cm_ref_count_table();
    // Makes the changes permanent: 1 on success, 0 on failure (the changes
    // stay pending for a later commit).
    virtual int commit();
    // Sets that package's count for the object; a count below 1 removes it
    // (reset_counter). 1, or 0 when the table refused the entry.
    virtual int set_counter(const ustring &object, const ustring &name, const ustring &version,
                            int count);
    // Removes that package's count, and the object's entry when no count is
    // left. 1, or 0 when the table refused the updated entry.
    virtual int reset_counter(const ustring &object, const ustring &name, const ustring &version);
    // The object's total over all packages; 0 when it is not positive.
    virtual int get_ref_count(const ustring &object);
    // The count that one package holds on the object.
    virtual int get_ref_count(const ustring &object, const ustring &name, const ustring &version);
    // Nothing to do on this platform: 1.
    virtual int update_registry();

private:
    cm_ref_count_table(const cm_ref_count_table &) = delete;
    cm_ref_count_table &operator=(const cm_ref_count_table &) = delete;

    zq_pathname table_path() const;
    zq_pathname backup_path() const;
    // Restores "rct.kvo" from the backup at a flag-0 opening.
    void recover();
    // Moves a damaged file out of the way under a name of its own; 1 on success.
    int put_aside(const zq_pathname &damaged);

    Hashtable *table;  // owned; null until loaded
    zq_pathname directory;
    int modified;
    // The backup holds the counts and "rct.kvo" could not be restored from
    // it: the table was loaded from the backup, which stays until a commit.
    int restore_pending;
    // A table file could not be read, or a damaged one not put aside:
    // nothing may overwrite it, so commits after changes fail.
    int unusable;
};

#endif
