/*
 * Splices nodes into and out of a ring by rewriting the neighbours' links, so a node must be in a
 * ring before attach or detach is called on it.
 */
#include "actions/newlink.h"

newlink::newlink(newlink *p, newlink *n) : codable(), prev(p), next(n) {}

newlink::newlink(const newlink &other) : codable(other), prev(nullptr), next(nullptr) {}

// This node's own links stay, so a node assigned to keeps its place in its list.
newlink &newlink::operator=(const newlink &other) {
    codable::operator=(other);
    return *this;
}

codable *newlink::clone() const { return nullptr; }

newlink::~newlink() {}

const char *newlink::codable_name() const { return nullptr; }

codable *newlink::decode_object(decoder &, zlong) { return nullptr; }

void newlink::encode_object(encoder &) const {}

void newlink::import(importer &) {}

void newlink::export_(exporter &) {}

zlong newlink::codable_version() const { return 1; }

void newlink::attach(newlink *x) {
    x->next = this;
    // Has to read prev before the last line overwrites it.
    x->prev = prev;
    prev->next = x;
    prev = x;
}

void newlink::detach() {
    prev->next = next;
    next->prev = prev;
}
