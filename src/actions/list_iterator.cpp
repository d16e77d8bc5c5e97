#include "actions/list_iterator.h"

#include "actions/list.h"

list_iterator::list_iterator(const list *l, int from_end)
    : the_list(l), current(from_end ? l->last() : l->first()) {}

int list_iterator::hasMoreElements() { return current != the_list->end() ? 1 : 0; }

codable *list_iterator::nextElement() {
    // Past the last node there is nothing to hand out: the head is no element.
    if (current == the_list->end()) return nullptr;
    newlink *c = current;
    current = current->next;
    return c;
}

list_iterator::~list_iterator() {}

void list_iterator::first() { current = the_list->first(); }

void list_iterator::last() { current = the_list->last(); }

list_iterator::operator int() const { return current != the_list->end() ? 1 : 0; }

newlink *list_iterator::operator++(int) {
    current = current->next;
    return current;
}

newlink *list_iterator::operator--(int) {
    current = current->prev;
    return current;
}

void list_iterator::remove() {
    newlink *p = current->prev;
    // The list keeps the count; the node is unlinked through it.
    const_cast<list *>(the_list)->remove(current);
    current = p;
}
