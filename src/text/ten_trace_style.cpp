#include "text/ten_trace_style.h"

#include <cstdio>

int ten_trace_style::get_next_file(int n, char **part, char **text, int advance) {
    int number = n;
    if (advance) {
        // Unsigned arithmetic: the comparison is unsigned, and it keeps n+1 defined.
        unsigned decade = (unsigned)(n / 10) * 10u;
        unsigned next = (unsigned)n + 1u;
        number = (int)(next > decade + 9u ? decade + 1u : next);
    }
    snprintf(*text, text_size, "%d", number);
    snprintf(*part, part_size, "%d", number);
    return number;
}
