// The null-safe text of a trace line or message: "" where there is none.
#ifndef ULVEX_TEXT_TEXT_OF_H
#define ULVEX_TEXT_TEXT_OF_H

#include "text/ustring.h"

inline const char *text_of(const char *s) { return s != nullptr ? s : ""; }
inline const char *text_of(const ustring &s) { return text_of(s.mbcs_str()); }

#endif
