#include "text/time_trace_style.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

int time_trace_style::get_next_file(int n, char **part, char **text, int advance) {
    // The stamp is taken only when a file is chosen: a process keeps writing
    // to a file of an earlier period until that file is full.
    char stamp[20];
    time_t now = time(nullptr);
    struct tm local;
    const char *format = fmt.mbcs_str();
    if (format == nullptr || localtime_r(&now, &local) == nullptr ||
        strftime(stamp, sizeof stamp, format, &local) == 0)
        stamp[0] = 0;

    const char *current = current_time.mbcs_str();
    int number;
    if (strcmp(stamp, current ? current : "") != 0)
        number = 1;
    else if (advance)
        number = (n < 0 || n == INT_MAX) ? 1 : n + 1;
    else
        number = n;
    current_time = stamp;

    snprintf(*text, text_size, "%d", number);
    snprintf(*part, part_size, ".%s.%d", stamp, number);
    return number;
}

void time_trace_style::set_current_time(const ustring &t) { current_time = t; }

const ustring &time_trace_style::get_current_time() const { return current_time; }

void time_trace_style::set_fmt(const ustring &f) { fmt = f; }

const ustring &time_trace_style::get_fmt() const { return fmt; }
