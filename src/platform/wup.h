// Wide-character and code-set services of the framework (stand-in).
//
// Text units are 16 bits. A code-set handle `cs` of null means the local code
// set (the process's LC_CTYPE); no other handle is supported and every handle
// is treated as null.
//
// Local code set rules:
// - C/POSIX locale (ASCII): bytes 0x80..0xFF map one to one to the units
//   0x80..0xFF and back, so every byte can be read and written again.
// - other locales: the C library's conversions; a byte that starts no valid
//   character is taken as the unit of its value. A character beyond 0xFFFF
//   becomes a surrogate pair where a string is converted, 0xFFFD where a
//   single unit is asked for.
// - a unit with no local form (a lone surrogate, a unit above 0xFF in the C
//   locale) is written as '?'.
#ifndef ULVEX_PLATFORM_WUP_H
#define ULVEX_PLATFORM_WUP_H

#include <cstddef>
#include <cstdio>

#include "base/ulvex_types.h"

// The value of wup_fgetwc at the end of the file (its low 16 bits are 0xFFFF).
#define WUP_EOF 0xFFFFFFFFu

extern "C" {

// Units before the first 0.
ULVEX_EXPORT zulong wup_wcslen(const zunit *s);

// Compares at most n units; stops after a 0 unit that both share.
ULVEX_EXPORT int wup_wcsncmp(const zunit *a, const zunit *b, zulong n);

// The same comparing the lower-case mapping of both units.
ULVEX_EXPORT int wup_wcsnicmp(void *cs, const zunit *a, const zunit *b, zulong n);

ULVEX_EXPORT zunit wup_towupper(void *cs, zunit c);
ULVEX_EXPORT zunit wup_towlower(void *cs, zunit c);

// Converts the character at s (at most n bytes) into *u. Returns the bytes
// used (0 for a 0 byte), or -1 while the n bytes are only the start of a
// character, so that a caller may add a byte and retry.
ULVEX_EXPORT int wup_mbtowc(void *cs, zunit *u, const char *s, zulong n);

// Converts the first n bytes of s (fewer at a 0 byte) into units at d, or
// only counts them when d is null. Returns the unit count, the same with or
// without d. No terminator is written.
ULVEX_EXPORT zlong wup_mbstowcs(void *cs, zunit *d, const char *s, zulong n);

// Without d: the byte count of the zero-terminated units u (n is ignored).
// With d: writes the text, at most n bytes, never splitting a character, and
// a 0 byte when room is left; returns the bytes written without the 0.
ULVEX_EXPORT zlong wup_wcstombs(void *cs, char *d, const zunit *u, zulong n);

// The next character of f as a unit, or WUP_EOF at the end.
ULVEX_EXPORT zulong wup_fgetwc(void *cs, FILE *f);

// Gives the unit c back to f so that the next wup_fgetwc returns it.
// Returns c, or WUP_EOF when it cannot be pushed back.
ULVEX_EXPORT zulong wup_ungetwc(void *cs, zulong c, FILE *f);

// The first c in s that starts a character, or null.
ULVEX_EXPORT char *wup_strchr(void *cs, const char *s, int c);

// Convert between the local code set and UTF-8 as far as input and output
// room allow, advancing *in and *out and lowering *in_left and *out_left.
// An incomplete character at the end of the input stays counted in *in_left.
// Return 0 when all input was converted, -1 otherwise.
ULVEX_EXPORT int wup_to_utf8_r(void *cs, const char **in, size_t *in_left, char **out,
                               size_t *out_left);
ULVEX_EXPORT int wup_from_utf8_r(void *cs, const char **in, size_t *in_left, char **out,
                                 size_t *out_left);

}  // extern "C"

#endif
