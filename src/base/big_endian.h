// The byte order of the wire and store formats: most significant byte first.
#ifndef ULVEX_BASE_BIG_ENDIAN_H
#define ULVEX_BASE_BIG_ENDIAN_H

#include "base/ulvex_types.h"

inline void put_be16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

inline void put_be32(unsigned char *p, zulong v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

inline unsigned get_be16(const unsigned char *p) { return ((unsigned)p[0] << 8) | p[1]; }

inline zulong get_be32(const unsigned char *p) {
    return ((zulong)p[0] << 24) | ((zulong)p[1] << 16) | ((zulong)p[2] << 8) | (zulong)p[3];
}

#endif
