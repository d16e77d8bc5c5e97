// An expression whose value must be a boolean: the condition of an action,
// a container or a package, and the dependency text of a package.
#ifndef ULVEX_RULES_CONDITION_H
#define ULVEX_RULES_CONDITION_H

#include "rules/expression.h"

class condition : public expression {
public:
    explicit condition(const ustring &text);
    ~condition();

    // 1 true, 0 false. An empty text is true. An error, or a value that is
    // not a boolean, is false with the error message set.
    int evaluate(expression_callback cb);
};

// What the action walk needs of one condition text: condition_true,
// condition_false, or condition_unevaluable with the condition's error
// message in `message`. With `variables` null the decoder chain resolves
// the variables; otherwise `variables` does, for this call only.
enum condition_verdict { condition_false = 0, condition_true = 1, condition_unevaluable = 2 };
condition_verdict evaluate_condition(const ustring &text, variable_list *variables,
                                                  ustring &message);

#endif
