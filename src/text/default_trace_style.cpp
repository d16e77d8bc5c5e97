/*
 * Steps a file number through the cycle 1 to 9, where 9 gives 10 and so 1, and writes the result
 * in decimal into both buffers.
 */
#include "text/default_trace_style.h"

#include <cstdio>

int default_trace_style::next_number(int n, int advance) {
    if (!advance) return n;
    long long next = (long long)n + 1;  // no overflow at INT_MAX
    if (next >= 10 || next < 0) return 1;
    return (int)next;
}

int default_trace_style::get_next_file(int n, char **part, char **text, int advance) {
    int number = next_number(n, advance);
    snprintf(*text, text_size, "%d", number);
    snprintf(*part, part_size, "%d", number);
    return number;
}
