// Walks a list in either direction; serves the encoder as a collection.
#ifndef ULVEX_ACTIONS_LIST_ITERATOR_H
#define ULVEX_ACTIONS_LIST_ITERATOR_H

#include "codable/iterator.h"

class list;
class newlink;

class list_iterator : public iterator {
public:
    // Starts at the first node, or at the last one when from_end is non-zero.
    list_iterator(const list *l, int from_end);

    // iterator slots, in order
    int hasMoreElements() override;
    // The current node, then steps forward; null at the end.
    codable *nextElement() override;
    ~list_iterator() override;

    void first();
    void last();
    operator int() const;
    newlink *operator*() const { return current; }
    newlink *operator++(int);
    newlink *operator--(int);
    // Unlinks the current node (the caller deletes it) and makes its
    // predecessor current, so that ++ reaches the node after it.
    void remove();

private:
    list_iterator(const list_iterator &) = delete;
    list_iterator &operator=(const list_iterator &) = delete;

    const list *the_list;  // not owned
    newlink *current;
};

#endif
