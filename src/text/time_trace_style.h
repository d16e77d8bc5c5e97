// Styles 4 and 5: files numbered afresh in every period of a time stamp.
#ifndef ULVEX_TEXT_TIME_TRACE_STYLE_H
#define ULVEX_TEXT_TIME_TRACE_STYLE_H

#include "text/trace_style.h"

#include "text/ustring.h"

class time_trace_style : public trace_style {
public:
    int get_next_file(int n, char **part, char **text, int advance) override;

    void set_current_time(const ustring &t);
    const ustring &get_current_time() const;
    void set_fmt(const ustring &f);
    const ustring &get_fmt() const;

private:
    ustring current_time;
    ustring fmt;
};

#endif
