/*
 * Implements a codable node with an owned child and a borrowed ref, and counts the live instances.
 * encode_object leaves out an empty label and null pointers, and decode_object asks for the fields
 * in the same rising order. Constructors raise live_count and the destructor lowers it, so live()
 * shows leaks.
 */
#include "test_node.h"

#include "codable/decoder.h"
#include "codable/encoder.h"

namespace {
int live_count = 0;
}

const char *const test_node::cod_name = "com.corvex.zq.cmObjects.TestNode";

test_node::test_node() : number(0), child(nullptr), ref(nullptr) { ++live_count; }

test_node::test_node(int n, const char *l) : number(n), label(l), child(nullptr), ref(nullptr) {
    ++live_count;
}

// The child is cloned because a node deletes its child; sharing it would delete it twice. The
// borrowed ref is copied as a pointer.
test_node::test_node(const test_node &other)
    : codable(other), number(other.number), label(other.label),
      child(other.child ? other.child->clone() : nullptr), ref(other.ref) {
    ++live_count;
}

codable *test_node::clone() const { return new test_node(*this); }

// Compares number and label; child and ref do not count.
int test_node::operator==(const codable &other) const {
    const test_node *o = dynamic_cast<const test_node *>(&other);
    return o != nullptr && o->number == number && o->label.compare(label) == 0;
}

test_node::~test_node() {
    delete child;
    --live_count;
}

const char *test_node::codable_name() const { return cod_name; }

codable *test_node::decode_object(decoder &d, zlong version) {
    codable::decode_object(d, version);
    d.decode_integer_field(100, number);
    d.decode_string_field(101, label);
    d.decode_object_field(102, child);
    d.decode_object_field(103, ref);
    return this;
}

void test_node::encode_object(encoder &e) const {
    codable::encode_object(e);
    e.encode_integer_field(100, number);
    if (!label.empty()) e.encode_string_field(101, label);
    if (child != nullptr) e.encode_object_field(102, child);
    if (ref != nullptr) e.encode_object_field(103, ref);
}

int test_node::live() { return live_count; }

codable *make_TestNode() { return new test_node(); }
