/*
 * Steps a file number from 1 up to the set limit and then back to 1, writing it in decimal into
 * both buffers.
 */
#include "text/enlarged_trace_style.h"

#include <cstdio>

int enlarged_trace_style::get_next_file(int n, char **part, char **text, int advance) {
    int number = n;
    if (advance) {
        // Unsigned, so that INT_MAX plus 1 is defined.
        unsigned next = (unsigned)n + 1u;
        number = next > limit ? 1 : (int)next;
    }
    snprintf(*text, text_size, "%d", number);
    snprintf(*part, part_size, "%d", number);
    return number;
}

void enlarged_trace_style::set_limit(unsigned int l) { limit = l; }

unsigned int enlarged_trace_style::get_limit() const { return limit; }
