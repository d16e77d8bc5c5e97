// The tokens "$(MIN)" and "$(MAX)" in the file name of a path: they stand
// for the varying part of the smallest or greatest name, in code-unit order,
// among the regular files of that directory that match the text around the
// token. Only static operations; no instance is made.
#ifndef ULVEX_CONFIG_MINMAX_VARIABLE_LIST_H
#define ULVEX_CONFIG_MINMAX_VARIABLE_LIST_H

#include "config/variable_list.h"
#include "text/ustring.h"

class minmax_variable_list : public variable_list {
public:
    // What replaces the token of the whole text: "$(MIN)" is resolved when
    // the text holds it, else "$(MAX)"; the token itself when no file fits,
    // the empty text when the text holds neither.
    static ustring substitute_MinMax(ustring text);
    // mode 1: "$(MIN)", mode 2: "$(MAX)".
    static ustring evaluate_MinMax(ustring text, int mode);
    // The part of the chosen name in `resolved` (its last component) that
    // stands where the file name of `text` has its token.
    static ustring get_resolve_key(ustring text, ustring resolved);

private:
    minmax_variable_list() = delete;
};

#endif
