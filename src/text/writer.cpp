#include "text/writer.h"

#include "text/traced.h"

writer::writer(output_channel *ch) : channel(ch) { TRACED("writer::writer", 5); }

writer::~writer() { TRACED("writer::~writer", 5); }

int writer::write(int b) {
    TRACED("writer::write", 5);
    if (channel == nullptr) return -1;
    return channel->write(b);
}

int writer::write(unsigned char *buf, int n) {
    TRACED("writer::write", 5);
    if (channel == nullptr) return -1;
    return channel->write(buf, n);
}

void writer::flush() {
    TRACED("writer::flush", 5);
    if (channel != nullptr) channel->flush();
}

int writer::get_error() {
    TRACED("writer::get_error", 5);
    if (channel == nullptr) return 0;
    return channel->get_error();
}
