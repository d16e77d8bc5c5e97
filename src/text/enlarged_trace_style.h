// Styles 10 and above: files 1 to the style number in a cycle.
#ifndef ULVEX_TEXT_ENLARGED_TRACE_STYLE_H
#define ULVEX_TEXT_ENLARGED_TRACE_STYLE_H

#include "text/trace_style.h"

class enlarged_trace_style : public trace_style {
public:
    int get_next_file(int n, char **part, char **text, int advance) override;

    void set_limit(unsigned int l);
    unsigned int get_limit() const;

private:
    unsigned int limit = 0;
};

#endif
