// The name=value texts that the host passes on its command line.
#ifndef ULVEX_CONFIG_COMMAND_LINE_VARIABLE_LIST_H
#define ULVEX_CONFIG_COMMAND_LINE_VARIABLE_LIST_H

#include "config/variable_list.h"
#include "base/ulvex_types.h"

// The framework's counted sequence of NUL-terminated multibyte strings.
struct _sequence_string {
    zulong _maximum;
    zulong _length;
    char **_buffer;
};

class command_line_variable_list : public variable_list {
public:
    // The singleton, built from the arguments on the first call; later
    // arguments are ignored until terminate.
    static command_line_variable_list *get_list(_sequence_string *arguments);
    static void build(_sequence_string *arguments);
    static void terminate();
    // The singleton if it exists, without building it.
    static command_line_variable_list *peek() { return _vl; }

    ~command_line_variable_list() override;

private:
    command_line_variable_list();

    static command_line_variable_list *_vl;
};

#endif
