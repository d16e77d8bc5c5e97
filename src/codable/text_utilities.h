// Free functions over strings and byte texts: splitting at a separator and
// joining again, list differences, byte search and double-NUL string lists.
#ifndef ULVEX_CODABLE_TEXT_UTILITIES_H
#define ULVEX_CODABLE_TEXT_UTILITIES_H

#include "base/ulvex_types.h"

class ustring;
class vector;

// Appends to v one new heap ustring per non-empty piece of s between units
// equal to sep; v is not emptied first.
void tokenize(const ustring &s, vector &v, int sep);
// The same over exactly n bytes of s (a 0 byte is an ordinary byte); sep is
// compared as a signed char, so it must be below 128.
void tokenize(const char *s, unsigned n, vector &v, int sep);

// out becomes the strings of v joined by the unit sep.
void tokens_to_string(const vector &v, ustring &out, int sep);
// out becomes a new[] byte text (the caller delete[]s it) of the strings'
// multibyte forms joined by the byte sep, followed by two 0 bytes; len counts
// the text and one terminator. An empty v leaves out untouched and len 0.
void tokens_to_string(const vector &v, char *&out, unsigned &len, int sep);

// The next string of b that a lacks (compared with ic), in out. The position
// in b is one static value shared by all calls; restart != 0 resets it.
// Returns -1 for the first string of b, 1 for a later one, 0 when none is left.
int find_next_difference(const vector &a, const vector &b, ustring &out, int restart, int ic);

// Offset of the first occurrence of the plen pattern bytes in the dlen data
// bytes, or 0xFFFFFFFF.
zulong find_data(const char *pattern, zulong plen, const char *data, zulong dlen);

// out becomes the strings of the double-NUL-terminated list, each followed
// by the unit 0x01. Returns 0.
int multiSzToString(ustring &out, const char *list);
// *out becomes a new[] byte text holding the multibyte form of s and its
// terminator, every 0x01 byte turned into 0. Returns its size in bytes.
int stringToMultiSz(char **out, const ustring &s);

// Path macros mean nothing on this platform: both leave p alone and return 0.
int shortPathToMacro(ustring &p);
int macroToShortPath(ustring &p);

#endif
