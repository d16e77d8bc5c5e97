// Style 3: the cycle of style 0, in files that this process alone writes.
#ifndef ULVEX_TEXT_PROCESS_TRACE_STYLE_H
#define ULVEX_TEXT_PROCESS_TRACE_STYLE_H

#include "text/trace_style.h"

#include "base/ulvex_types.h"

class process_trace_style : public trace_style {
public:
    int get_next_file(int n, char **part, char **text, int advance) override;

    void set_process_pid(zulong pid);
    zulong get_process_pid() const;

private:
    zulong pid = 0;
};

#endif
