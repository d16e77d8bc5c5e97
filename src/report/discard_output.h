// An output channel that takes whatever is written and keeps nothing: an
// encoder over it is wanted only for its table of the objects it reached.
#ifndef ULVEX_REPORT_DISCARD_OUTPUT_H
#define ULVEX_REPORT_DISCARD_OUTPUT_H

#include "base/output_channel.h"

class discard_output : public output_channel {
public:
    int write(int) override { return 1; }
    int write(unsigned char *, int n) override { return n; }
    void flush() override {}
    void close() override {}
    int get_error() override { return 0; }
};

#endif
