/*
 * Reduces an expression to a yes or no and, for callers that need it, separates a plain no from a
 * failed evaluation.
 */
#include "rules/condition.h"

#include "text/traced.h"

namespace {

const zlong m_not_boolean = 290;

}  // namespace

condition::condition(const ustring &text) : expression(text) {}

condition::~condition() {}

int condition::evaluate(expression_callback cb) {
    TRACED("condition::evaluate", 5);
    if (get_expression().empty()) return 1;
    // The qualified name is needed: a bare evaluate would call this method again without end.
    value_t v = expression::evaluate(cb);
    if (v.is_error()) return 0;
    if (v.is_boolean()) {
        TRETURN(v.get_boolean());
    }
    report(m_not_boolean, nullptr);
    return 0;
}

condition_verdict evaluate_condition(const ustring &text, variable_list *variables, ustring &message) {
    TRACED("evaluate_condition", 5);
    condition c(text);
    int holds;
    if (variables != nullptr) {
        expression::variable_scope scope(variables);
        holds = c.evaluate(nullptr);
    } else {
        holds = c.evaluate(nullptr);
    }
    // Copied on each path, since an empty message is what tells false from unevaluable below.
    message = c.get_error_message();
    if (holds) return condition_true;
    return message.empty() ? condition_false : condition_unevaluable;
}
