// Style 2: files d1 to d9 of the decade the counter stands in.
#ifndef ULVEX_TEXT_TEN_TRACE_STYLE_H
#define ULVEX_TEXT_TEN_TRACE_STYLE_H

#include "text/trace_style.h"

class ten_trace_style : public trace_style {
public:
    int get_next_file(int n, char **part, char **text, int advance) override;
};

#endif
