// Style 1: file numbers that grow without bound.
#ifndef ULVEX_TEXT_UNLIMITED_TRACE_STYLE_H
#define ULVEX_TEXT_UNLIMITED_TRACE_STYLE_H

#include "text/trace_style.h"

class unlimited_trace_style : public trace_style {
public:
    int get_next_file(int n, char **part, char **text, int advance) override;
};

#endif
