// One text of the condition language: $(name) variables, literals and the
// operators NOT, > >= < <= == != LIKE CONTAINS AND OR with parentheses.
// The syntax check converts the text to postfix form; the evaluation
// converts it again and computes the postfix sequence on a value stack,
// resolving variables through the one variable list of all expressions.
#ifndef ULVEX_RULES_EXPRESSION_H
#define ULVEX_RULES_EXPRESSION_H

#include <memory>
#include <vector>

#include "rules/operator_t.h"
#include "rules/value_t.h"
#include "text/ustring.h"

class tokenizer;
class variable_list;

// Told of every operator application: for a unary operator `right` is null.
typedef void (*expression_callback)(const value_t *left, const operator_t *op, const value_t *right,
                                    const value_t *result);

class expression {
public:
    // Both set the variable list of all expressions to the decoder chain.
    expression();
    explicit expression(const ustring &text);
    ~expression();

    // 1 for an empty text; otherwise infix2postfix.
    int check_syntax();
    // The value of the text, or the error value with the error message set.
    // An empty text has no value: the error value, with message 288.
    value_t evaluate(expression_callback cb);

    const ustring &get_expression() const { return text; }
    const ustring &get_error_message() const { return error_message; }
    // The postfix text of the last conversion: every operand and operator
    // in its text form, each ending in a blank.
    const ustring &get_postfix() const { return postfix; }

    static variable_list *get_variable_list() { return _vl; }
    static void set_variable_list(variable_list *vl) { _vl = vl; }

    // Sets the variable list of all expressions for its lifetime and puts
    // the previous one back when it ends, so no expression keeps a list
    // its owner has freed. Construct the expression first: constructing one
    // sets the decoder chain again.
    class variable_scope {
    public:
        explicit variable_scope(variable_list *vl) : saved(_vl) { _vl = vl; }
        ~variable_scope() { _vl = saved; }

    private:
        variable_scope(const variable_scope &) = delete;
        variable_scope &operator=(const variable_scope &) = delete;
        variable_list *saved;
    };

    // The steps of a conversion.
    void init_tokenizer(const ustring &s);
    // A new value for the operand at the current token, or null.
    value_t *check_operand();
    // A new copy of the table operator at the current token, of the type
    // the operand-expected flag asks for; null with the message set.
    operator_t *get_operator();
    // 1 on success; 0 with the message set.
    int infix2postfix();

    static variable_list *_vl;

protected:
    // The bound text of catalogue message `number` becomes the error message.
    void report(zlong number, const char *argument);

private:
    expression(const expression &) = delete;
    expression &operator=(const expression &) = delete;

    // One element of the postfix sequence, kept beside its text so that the
    // evaluation computes exactly what the conversion checked.
    struct postfix_item {
        std::unique_ptr<operator_t> op;  // null for an operand
        value_t operand;
    };

    void emit(const value_t &v);
    void emit(const operator_t &op);

    ustring error_message;
    ustring text;
    ustring postfix;
    std::unique_ptr<tokenizer> tok;
    int token;
    int operand_expected;
    std::vector<postfix_item> items;
};

#endif
