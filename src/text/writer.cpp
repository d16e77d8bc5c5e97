/*
 * Passes bytes, flushes and error queries on to a channel that the writer does not free. It also
 * works with none: writes then give -1, flush does nothing and get_error gives 0, so a missing
 * channel shows only in the write results.
 */
#include "text/writer.h"

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

writer::writer(output_channel *ch) : channel(ch) { TRACED("writer::writer", own_level); }

writer::~writer() { TRACED("writer::~writer", own_level); }

int writer::write(int b) {
    TRACED("writer::write", own_level);
    if (channel == nullptr) return -1;
    return channel->write(b);
}

int writer::write(unsigned char *buf, int n) {
    TRACED("writer::write", own_level);
    if (channel == nullptr) return -1;
    return channel->write(buf, n);
}

void writer::flush() {
    TRACED("writer::flush", own_level);
    if (channel != nullptr) channel->flush();
}

int writer::get_error() {
    TRACED("writer::get_error", own_level);
    if (channel == nullptr) return 0;
    return channel->get_error();
}
