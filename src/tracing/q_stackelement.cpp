#include "tracing/q_stackelement.h"

#include "tracing/q_profiler.h"

// No tracing here: elements are made and dropped on every recorded call,
// while the profiler is halted anyway.

q_stackelement::q_stackelement(const ustring &n) : codable(), name(n), start(now_msec()) {}

q_stackelement::q_stackelement(const ustring &n, zlong s) : codable(), name(n), start(s) {}

codable *q_stackelement::clone() const { return new q_stackelement(name); }

q_stackelement::~q_stackelement() {}

const char *q_stackelement::codable_name() const { return nullptr; }

codable *q_stackelement::decode_object(decoder &, zlong) { return nullptr; }

void q_stackelement::encode_object(encoder &) const {}

void q_stackelement::import(importer &) {}

void q_stackelement::export_(exporter &) {}

zlong q_stackelement::codable_version() const { return 1; }
