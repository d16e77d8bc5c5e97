#include "text/unlimited_trace_style.h"

#include <climits>
#include <cstdio>

int unlimited_trace_style::get_next_file(int n, char **part, char **text, int advance) {
    int number = n;
    // The end of the int range starts again at 1 rather than overflow.
    if (advance) number = (n < 0 || n == INT_MAX) ? 1 : n + 1;
    snprintf(*text, text_size, "%d", number);
    snprintf(*part, part_size, "%d", number);
    return number;
}
