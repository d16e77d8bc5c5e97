// Facts of the zip archive format shared by the reader and the writer:
// record signatures, the sizes of the fixed parts of the records, the
// methods and flags we know, and the little-endian numbers of every record.
#ifndef ULVEX_ZIP_ZIP_FORMAT_H
#define ULVEX_ZIP_ZIP_FORMAT_H

#include "base/ulvex_types.h"

namespace zip_format {

const zulong LOCSIG = 0x04034b50;  // local file header
const zulong EXTSIG = 0x08074b50;  // data descriptor
const zulong CENSIG = 0x02014b50;  // central directory header
const zulong ENDSIG = 0x06054b50;  // end of central directory record

const int LOCHDR = 30;
const int EXTHDR = 16;
const int CENHDR = 46;
const int ENDHDR = 22;

const int STORED = 0;
const int DEFLATED = 8;

const int FLAG_ENCRYPTED = 0x0001;
const int FLAG_DESCRIPTOR = 0x0008;

inline zulong get16(const unsigned char *b) { return (zulong)b[0] | (zulong)b[1] << 8; }
inline zulong get32(const unsigned char *b) { return get16(b) | get16(b + 2) << 16; }

}  // namespace zip_format

#endif
