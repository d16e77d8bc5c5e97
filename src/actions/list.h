// Circular list of newlink nodes around a sentinel head. The list owns its
// nodes: it deletes those it still holds when it is destroyed, through
// their virtual destructor; remove only unlinks.
#ifndef ULVEX_ACTIONS_LIST_H
#define ULVEX_ACTIONS_LIST_H

#include "actions/newlink.h"
#include "base/ulvex_types.h"

class ULVEX_EXPORT list {
public:
    list();
    ~list();

    int size() const { return count; }
    int empty() const { return count == 0 ? 1 : 0; }
    // Counts the nodes again, after links were changed through attach and
    // detach directly.
    int update_size();

    newlink *first() const { return head.next; }
    newlink *last() const { return head.prev; }
    // The sentinel: a walk ends when it comes back here.
    const newlink *end() const { return &head; }

    // a right before b.
    void insert(newlink *a, newlink *b);
    // a right after b.
    void append(newlink *a, newlink *b);
    // a as the last node.
    void append(newlink *a);
    // Unlinks a; the caller deletes it.
    void remove(newlink *a);
    void reverse();

private:
    list(const list &) = delete;
    list &operator=(const list &) = delete;

    newlink head;
    zlong count;
};

#endif
