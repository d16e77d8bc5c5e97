/*
 * Keeps a ring of nodes closed by the sentinel head, so no end or empty list needs a special case.
 */
#include "actions/list.h"

list::list() : head(), count(0) {
    head.prev = &head;
    head.next = &head;
}

list::~list() {
    // Unlinks before deleting, as a node's destructor leaves its neighbours pointing at it.
    while (head.next != &head) {
        newlink *n = head.next;
        remove(n);
        delete n;
    }
}

int list::update_size() {
    zlong n = 0;
    for (newlink *p = head.next; p != &head; p = p->next) ++n;
    count = n;
    return count;
}

void list::insert(newlink *a, newlink *b) {
    b->attach(a);
    ++count;
}

void list::append(newlink *a, newlink *b) { insert(a, b->next); }

void list::append(newlink *a) { append(a, last()); }

void list::remove(newlink *a) {
    a->detach();
    --count;
}

// Swaps both links of each node, the head included, so 1 2 3 becomes 3 2 1.
void list::reverse() {
    newlink *p = &head;
    for (;;) {
        newlink *old_next = p->next;
        p->next = p->prev;
        p->prev = old_next;
        // The node that was before p is now after it.
        p = p->next;
        if (p == &head) break;
    }
}
