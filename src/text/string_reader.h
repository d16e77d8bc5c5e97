// Reader over a copy of a string. It stops at the first 0 unit.
#ifndef ULVEX_TEXT_STRING_READER_H
#define ULVEX_TEXT_STRING_READER_H

#include "text/reader.h"
#include "text/ustring.h"

class string_reader : public reader {
public:
    explicit string_reader(const ustring &s);
    ~string_reader() override;
    using reader::read;
    int read(zunit *buf, int off, int len) override;
    void close() override;

    // Reads s from its start.
    void reset_stream(const ustring &s);

private:
    ustring text;
    int position;  // index of the next unit
};

#endif
