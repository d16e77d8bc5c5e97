// Collection fields whose elements the reading object owns. An element may
// be a back-reference to an object read before the collection, to an
// earlier element, or to an object that an earlier element holds: the reader
// gets a clone of such an element, so every object keeps exactly one owner.
#ifndef ULVEX_REPORT_OWNED_COLLECTION_H
#define ULVEX_REPORT_OWNED_COLLECTION_H

#include <vector>

class codable;
class decoder;
class encoder;
class vector;

// Reads collection field `id` when it comes next and appends its elements
// to out, in order, each an object that the caller owns. An element that
// `accept` refuses is a decoding error: it is freed when it was the
// collection's own, and left alone otherwise. Nothing is appended when the
// field is absent.
void decode_owned_collection(decoder &d, int id, int (*accept)(const codable *), std::vector<codable *> &out);

// The same, appending to a list that takes the elements over.
void decode_owned_collection(decoder &d, int id, int (*accept)(const codable *), vector &list);

// Writes the list's elements as collection field `id`.
void encode_collection(encoder &e, int id, const vector &list);

// Element tests: a ustring, a pair.
int is_ustring_element(const codable *c);
int is_pair_element(const codable *c);

#endif
