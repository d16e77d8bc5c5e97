/*
 * Walks the chains by keeping current one step ahead of the entry last handed out.
 */
#include "codable/Keyslist.h"

#include "codable/HashtableEntry.h"

Keyslist::Keyslist(HashtableEntry **table, int length)
    : index(table != nullptr && length > 0 ? length : 0), table(table), current(nullptr) {}

int Keyslist::hasMoreElements() {
    // An entry already waiting is kept, so repeated calls without nextElement() skip nothing.
    if (current != nullptr) return 1;
    while (index > 0) {
        --index;
        if (table[index] != nullptr) {
            current = table[index];
            return 1;
        }
    }
    return 0;
}

codable *Keyslist::nextElement() {
    if (!hasMoreElements()) return nullptr;
    HashtableEntry *e = current;
    current = e->next;
    return e;
}

Keyslist::~Keyslist() {}
