// Package version texts: whether a text may serve as a version, how a full
// package name splits into name and version, and the order of two versions.
#ifndef ULVEX_RULES_VERSION_FUNCTIONS_H
#define ULVEX_RULES_VERSION_FUNCTIONS_H

#include "base/ulvex_types.h"
#include "text/ustring.h"

// 1 when the text is 1 to 64 bytes long in the local code set, neither
// begins nor ends with '.', holds no ".." and none of * ? ! , blank ; : ^ ' ".
ULVEX_EXPORT int sp_check_version(const ustring &version);

// Splits at the first '^', or when there is none at the first '.'; without
// either the whole text is the name and the version is empty.
ULVEX_EXPORT void sp_split_name(const ustring &full, ustring &name, ustring &version);

// Negative, 0 or positive as a orders before, equal to or after b. Versions
// are read as numbers, words and '.' separators; blanks and control
// characters are skipped. Two numbers that fit 32 bits give their
// difference; longer digit runs compare exactly and give -1 or 1.
ULVEX_EXPORT int compare_versions_zrp(const ustring &a, const ustring &b);

// The qsort form: a and b point to two elements of an array of ustring
// pointers.
ULVEX_EXPORT int compare_versions_zrp(const void *a, const void *b);

#endif
