// Node of an intrusive, circular, doubly linked list. Every command of an
// action tree is one, so a composite holds its children without a
// container of its own.
#ifndef ULVEX_ACTIONS_NEWLINK_H
#define ULVEX_ACTIONS_NEWLINK_H

#include "base/codable.h"

class ULVEX_EXPORT newlink : public codable {
public:
    newlink(newlink *prev = nullptr, newlink *next = nullptr);
    // Links are not copied: a copy is in no list.
    newlink(const newlink &other);
    newlink &operator=(const newlink &other);

    // codable slots, in order. A bare node has no name and nothing on the
    // wire; the classes derived from it replace what they use.
    codable *clone() const override;
    // Does not unlink: the list removes a node before deleting it.
    ~newlink() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // Inserts x before this node.
    void attach(newlink *x);
    // Unlinks this node from its neighbours; its own links stay as they were.
    void detach();

    newlink *prev;  // not owned
    newlink *next;  // not owned
};

#endif
