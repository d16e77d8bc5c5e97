// Writes a catalogue for the host's tests: catalog_fixture PATH NAME VERSION
// LETTERS [NAME VERSION LETTERS ...] stores an entry per triple whose states
// and last action are those the five letters name, and prints for each the
// letters that the stored entry gives back, one "NAME VERSION LETTERS" a line.
#include <cstdio>

#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"

int main(int argc, char **argv) {
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: catalog_fixture PATH NAME VERSION LETTERS ...\n");
        return 1;
    }
    // No lock: the table reads no configuration.
    Persistent_Hashtable catalog(zq_pathname(argv[1]), 0);
    if (catalog.get_error() != 0) return 2;
    for (int i = 2; i + 2 < argc; i += 3) {
        cm_catalog_entry entry;
        int s = (int)dbstatus_to_cmstatus(argv[i + 2]);
        entry.set_cm_status(s);
        entry.set_current_cm_status(s);
        entry.set_last_action(dbstatus_to_lastaction(argv[i + 2]));
        if (!catalog.update(cm_catalog_key(ustring(argv[i]), ustring(argv[i + 1])), entry)) return 3;
        char letters[6];
        dbstatus_to_str(entry.get_dbstatus(), letters);
        std::printf("%s %s %s\n", argv[i], argv[i + 1], letters);
    }
    return 0;
}
