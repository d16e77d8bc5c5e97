/*
 * Runs the 1 to 9 cycle of style 0 with the process id in the part: pid 42 and number 3 give
 * ".42.3", the text "3".
 */
#include "text/process_trace_style.h"

#include <cstdio>

#include "text/default_trace_style.h"

int process_trace_style::get_next_file(int n, char **part, char **text, int advance) {
    int number = default_trace_style::next_number(n, advance);
    snprintf(*text, text_size, "%d", number);
    snprintf(*part, part_size, ".%lu.%d", (unsigned long)pid, number);
    return number;
}

void process_trace_style::set_process_pid(zulong p) { pid = p; }

zulong process_trace_style::get_process_pid() const { return pid; }
