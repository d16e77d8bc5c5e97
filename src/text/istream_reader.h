// Reader over the bytes of an input channel, decoded in the local code set.
//
// Bytes that form no character within MB_CUR_MAX bytes, and an incomplete
// character at the end of the channel, are not an error: each such byte is
// delivered as the unit of its own value (the way the code-set services map
// them in whole strings), so nothing is lost and the process goes on.
#ifndef ULVEX_TEXT_ISTREAM_READER_H
#define ULVEX_TEXT_ISTREAM_READER_H

#include <climits>

#include "base/input_channel.h"
#include "text/reader.h"

class istream_reader : public reader {
public:
    // With close_channel not 0 the reader closes ch when it is given another
    // channel, closed or destroyed. It never deletes a channel.
    istream_reader(input_channel *ch, int close_channel);
    ~istream_reader() override;
    using reader::read;
    int read(zunit *buf, int off, int len) override;
    void close() override;

    void reset_stream(input_channel *ch);

private:
    istream_reader(const istream_reader &) = delete;
    istream_reader &operator=(const istream_reader &) = delete;

    int fill();

    input_channel *channel;
    zunit *buffer;      // owned, block_units units
    int count;          // units in the buffer; -1 after a fill that met the end
    int position;       // next unit of the buffer
    int close_channel;
    // Bytes of a character not yet complete when a fill stopped.
    unsigned char pending[MB_LEN_MAX];
    int pending_count;
};

#endif
