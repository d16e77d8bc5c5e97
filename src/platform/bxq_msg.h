// Message sequences of the framework (stand-in): messages collected by
// catalogue name and number with their text arguments, and their binding to
// text.
//
// This stand-in has no installed catalogues: every message binds to the
// default text it was added with. Binding fills positional markers:
// "%N$s" (a text), "%N$d" (a number, passed as its text) and "%N$M" (a
// message, passed as its text), N from 1 to 13. The k-th argument of a
// message fills the k-th lowest marker number that its text uses, wherever
// the numbering starts ("%7$s %8$s" takes the same two arguments as
// "%1$s %2$s"), and a marker may occur several times. A marker without an
// argument binds as an empty text; anything else that starts with '%' (a
// marker number outside 1..13, another conversion) is left as it stands.
//
// Texts handed out are framework blocks (mg_malloc) that the caller releases
// with mg_free.
#ifndef ULVEX_PLATFORM_BXQ_MSG_H
#define ULVEX_PLATFORM_BXQ_MSG_H

#include <cstdarg>

#include "base/ulvex_types.h"

extern "C" {

// Kinds of a bxq_any value.
enum {
    bxq_any_unset = 0,
    bxq_any_texts = 1  // value: null-terminated array of const char *
};

// A tagged value of the framework.
struct bxq_any {
    int kind;
    const void *value;
};

// One collected message. Every text is owned by the element.
struct bxq_msg {
    char *catalog;       // catalogue name, or null
    zlong number;        // message number within the catalogue
    char *default_text;  // text used when no catalogue has one, or null
    zulong arg_count;
    char **args;         // arg_count texts (a null entry binds as empty)
};

// A sequence of messages: room, messages held, and the messages.
struct bxq_msg_seq {
    zulong maximum;
    zulong length;
    bxq_msg *elements;
};

// Result record of real_msg_bind. Only the text is filled; the other members
// are the caller's and kept as they are.
struct bxq_msg_result {
    const char *text;
    const void *extra1;
    const void *extra2;
    int flags;
};

// Most arguments that one message takes (its markers run up to 13).
const int bxq_msg_max_args = 13;

// A new sequence holding one message whose arguments are the texts of
// `args` (kind bxq_any_texts), or none. Null when memory is short.
ULVEX_EXPORT bxq_msg_seq *bxq_msg_new(const char *catalog, const char *default_text,
                                      zlong number, bxq_any args);

// Appends a message to `seq` (null: a new sequence) and returns the
// sequence. Its arguments are read from `args` as const char * values up to
// the first null, and never more than its default text has distinct markers.
// When memory is short the message is dropped and `seq` returned as it was.
ULVEX_EXPORT bxq_msg_seq *vAddMsg(bxq_msg_seq *seq, const char *catalog, zlong number,
                                  const char *default_text, va_list args);

// The texts of all messages of `seq`, bound and joined without separator.
// The two further arguments (locale and options of the framework) are not
// used here. Null for a null sequence or when memory is short.
ULVEX_EXPORT char *bxq_msg_bind(const bxq_msg_seq *seq, void *locale, void *options);

// Releases the sequence and its messages; null is ignored.
ULVEX_EXPORT void bxq_msg_destroy(bxq_msg_seq *seq);

// Looks up entry (set_id, msg_id) of `catalog` and stores its text in
// result->text, or `default_text` when the catalogue has none (always, here).
// The stored text is borrowed: nothing is to be released. `args` is unused.
ULVEX_EXPORT void real_msg_bind(const char *catalog, const char *default_text, int set_id,
                                int msg_id, bxq_any args, bxq_msg_result *result);

}  // extern "C"

#endif
