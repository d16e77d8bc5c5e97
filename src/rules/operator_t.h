// An operator of the condition language with its precedences and function,
// and the process-wide table of the eleven operators and two parentheses.
#ifndef ULVEX_RULES_OPERATOR_T_H
#define ULVEX_RULES_OPERATOR_T_H

#include "base/codable.h"
#include "rules/value_t.h"
#include "text/ustring.h"

typedef value_t (*binary_fn)(const value_t &, const value_t &);
typedef value_t (*unary_fn)(const value_t &);

class operator_t : public codable {
public:
    enum type { binary = 0, unary = 1 };

    static constexpr int table_size = 14;

    operator_t();
    // A null function is replaced by one that gives the error value. The in
    // precedence is `precedence`; the out precedence one more for a
    // left-associative operator, one less otherwise.
    operator_t(const char *name, type t, int precedence, int left, binary_fn bf, unary_fn uf);
    operator_t(const operator_t &other);
    operator_t &operator=(const operator_t &other);

    // codable slots, in order
    codable *clone() const override;
    // Equal names (exact case) and types.
    int operator==(const codable &other) const override;
    ~operator_t() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    int operator!=(const operator_t &other) const;

    void set_precedence(int precedence, int left);
    int in_p() const { return in_precedence; }
    int out_p() const { return out_precedence; }
    int is_binary() const { return op_type == binary; }
    type get_type() const { return op_type; }
    const ustring &get_name() const { return name; }
    // '{' and the name for a unary operator, the name for a binary one;
    // then one blank.
    ustring to_string() const;

    value_t evaluate(const value_t &left, const value_t &right) const { return bfn(left, right); }
    value_t evaluate(const value_t &operand) const { return ufn(operand); }

    // The table: NOT, > >= < <= == != LIKE CONTAINS AND OR, then "(", ")"
    // and the entry that ends it, which `null` points to. Built on the
    // first lookup; terminate_statics frees it and a later lookup builds it
    // again.
    static void initialize_statics();
    static void terminate_statics();
    // The table entry of that exact name and type, else `null`.
    static operator_t *lookup_operator(const ustring &name, type t);

    static operator_t **_table;
    static operator_t *null;
    static operator_t *open_parenthesis;
    static operator_t *close_parenthesis;

private:
    static operator_t *init_open_parenthesis();
    static operator_t *init_close_parenthesis();

    type op_type;
    int in_precedence;
    int out_precedence;
    ustring name;
    binary_fn bfn;
    unary_fn ufn;
};

// The functions of the table's operators.
value_t default_binary_fn(const value_t &a, const value_t &b);
value_t default_unary_fn(const value_t &a);
value_t equal_to(const value_t &a, const value_t &b);
value_t not_equal_to(const value_t &a, const value_t &b);
value_t greater(const value_t &a, const value_t &b);
value_t greater_equal(const value_t &a, const value_t &b);
value_t less(const value_t &a, const value_t &b);
value_t less_equal(const value_t &a, const value_t &b);
value_t like(const value_t &a, const value_t &b);
value_t contains(const value_t &a, const value_t &b);
value_t logical_and(const value_t &a, const value_t &b);
value_t logical_or(const value_t &a, const value_t &b);
value_t logical_not(const value_t &a);

#endif
