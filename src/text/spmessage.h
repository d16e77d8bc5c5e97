// The user messages of one operation: catalogue messages added by number
// with their text arguments, bound to text (each with its identifier, such
// as "KOLVE0005E Operation unsuccessful.\n") when someone asks for it.
#ifndef ULVEX_MESSAGE_SPMESSAGE_H
#define ULVEX_MESSAGE_SPMESSAGE_H

#include <cstdarg>
#include <cstdio>

#include "base/ulvex_types.h"

struct bxq_msg_seq;

class ULVEX_EXPORT spmessage {
public:
    spmessage();
    ~spmessage();

    // Frees the bound text and the collected messages; numbering starts
    // again from 0.
    void reset();

    // Appends message `number` (1 to 569) of the built-in catalogue. The
    // arguments are null-terminated texts, the first for the text's lowest
    // marker number, the list ended by a null pointer. Returns the message's
    // index (0 for the first), or -1 for a number outside the catalogue.
    zlong add(zlong number, ...);

    // The same with the caller's catalogue table: entry 0 its name, entry
    // `number` the default text. -1 for a null table or a number below 1.
    zlong add(const char *const *catalogue, zlong number, ...);

    // Binds every collected message again and returns the text (owned by
    // this object), or null when nothing was added.
    char *bind();

    // Prints the messages on `stream` after a newline. A text bound earlier
    // is printed as it is; otherwise the messages are bound now and runs of
    // newlines shortened first. Returns what fprintf returned, 0 when there
    // is nothing to print, -1 for a null stream.
    int display(FILE *stream);

    // The bound text, binding first when there is none; null when nothing
    // was added.
    char *get_msgstr();

private:
    spmessage(const spmessage &) = delete;
    spmessage &operator=(const spmessage &) = delete;

    zlong append(const char *catalog, zlong number, const char *default_text, va_list args);

    char *bound_text;       // framework block, owned; null until bound
    bxq_msg_seq *sequence;  // null until the first add
    zlong count;            // messages added since construction or reset
    int owns_sequence;
};

#endif
