// Style 0: files 1 to 9 in a cycle.
#ifndef ULVEX_TEXT_DEFAULT_TRACE_STYLE_H
#define ULVEX_TEXT_DEFAULT_TRACE_STYLE_H

#include "text/trace_style.h"

class default_trace_style : public trace_style {
public:
    int get_next_file(int n, char **part, char **text, int advance) override;

    // The number after n in the cycle 1..9 (n itself without advance).
    static int next_number(int n, int advance);
};

#endif
