// What the walk of an action tree reads and records in its package: the
// outcome bits of the walk, the position in the package data stream, the
// progress saved before a child that may reboot, the operation's result text
// and log. The walk reaches its package through this object alone; every
// value stays where the package keeps it. Without a package (a tree being
// built) there is no data stream, log, message collection or flag, and
// nothing is recorded.
#ifndef ULVEX_ACTIONS_WALK_BOOKKEEPING_H
#define ULVEX_ACTIONS_WALK_BOOKKEEPING_H

#include "base/ulvex_types.h"
#include "text/ustring.h"

class cm_package;
class log_object_list;
class spmessage;
struct trace_site;

class walk_bookkeeping {
public:
    explicit walk_bookkeeping(cm_package *package) : package(package) {}

    // ---- the operation ------------------------------------------------------
    // The operation log; null when the package keeps none.
    log_object_list *log() const;
    // The start of the package's own walk: the bits that an interrupted walk
    // saved become this walk's, the saved ones are cleared, and with
    // `logging` the log gets the operation's header (a log that cannot be
    // written does not stop the walk).
    void begin(int logging) const;
    // The package's own stop-on-failure flag.
    int stops_on_failure() const;
    // The package's skipping flag: a child stopped by a network retry counts
    // as done.
    int skipping() const;
    // The package's messages (conditions that fail); may be null.
    spmessage *messages() const;
    // The operation's result text.
    void set_outcome(const ustring &text) const;
    // The host's view of the package's own list: `done` of `total` actions.
    void report(long done, long total) const;

    // ---- the outcome bits (1 warning, 2 reboot after, 4 reboot after and
    // run again, 8 in a reboot) ------------------------------------------------
    void add_bits(zlong bits) const;
    // Saves the bits gathered so far for the walk that resumes this one.
    void keep_bits() const;
    // The end of a complete walk: the strongest pending bit (4, 2, 1, then
    // 8) is consumed, its bits cleared, the rest saved, and its result
    // given (4, 3, 7 or 5); 0, with nothing touched, when no bit is set.
    int finish() const;

    // ---- the package data stream --------------------------------------------
    // 1 when the run reads a data stream.
    int has_data() const;
    // The stream's position becomes the package's offset.
    void note_offset() const;
    // A download resumed past the data of what was done.
    int resuming() const;
    // 1 when a download checkpoint is due before the next child.
    int checkpoint_due() const;

    // ---- progress before a child that may reboot or at a checkpoint ---------
    // Makes the package resume here: a fresh profile with the progress as it
    // stands, named by the catalogue entry in place of the old one (removed);
    // with `bootable` the restart condition is armed (`armed` set), with
    // `checkpoint` the checkpoint moves to the stream's position. 0 when a
    // step failed, traced under `site`.
    int save_progress(const trace_site &site, int bootable, int checkpoint, int &armed) const;
    // Removes the restart condition armed for a child: 1 on success.
    int disarm_restart() const;

private:
    cm_package *package;  // not owned
};

#endif
