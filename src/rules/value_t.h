// A value of the condition language: a string, a number, a boolean, a
// variable not yet resolved (or undefined), an installed-software list, or
// the error value that an operator gives for operands it does not accept.
// A codable only so that a stack can hold it; it is never written or read.
#ifndef ULVEX_RULES_VALUE_T_H
#define ULVEX_RULES_VALUE_T_H

#include "base/codable.h"
#include "text/ustring.h"

class value_t : public codable {
public:
    enum kind_t { k_string = 0, k_number = 1, k_boolean = 2, k_variable = 3, k_list = 4, k_error = 5 };

    // The text that opens the value of an installed-software variable.
    static const char *const installed_prefix;  // "#installed_software#"

    value_t();  // the error value
    explicit value_t(const ustring &s);
    explicit value_t(int b);
    explicit value_t(double n);
    value_t(const value_t &other);
    value_t &operator=(const value_t &other);

    // codable slots, in order
    codable *clone() const override;
    ~value_t() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    void set_variable(const ustring &name);
    void set_boolean(int b);

    int is_string() const { return kind == k_string; }
    int is_number() const { return kind == k_number; }
    int is_boolean() const { return kind == k_boolean; }
    int is_variable() const { return kind == k_variable; }
    int is_list() const { return kind == k_list; }
    int is_error() const { return kind == k_error; }
    int get_kind() const { return kind; }
    int get_boolean() const { return boolean; }
    double get_number() const { return number; }
    // The string, the variable's name or the list without its prefix.
    const ustring &get_text() const { return text; }

    // Both kinds equal and not the error value.
    int same_type(const value_t &other) const;
    // A list against a string; else same_type when strict is 0, false otherwise.
    int equivalent_type(const value_t &other, int strict) const;

    // A variable takes the value the expressions' variable list gives it: a
    // number, a boolean, a list or a string; it stays a variable when the
    // name is undefined. Other kinds are left alone.
    value_t &resolve();
    // The form of the postfix text, always ending in one blank (except the
    // error value's "error "). Numbers are written with six decimals and '.'.
    ustring to_string() const;

    value_t like(const value_t &pattern) const;
    value_t contains(const value_t &item) const;

private:
    int kind;
    double number;
    int boolean;
    ustring text;
};

// Every character a digit or '.', with at most one '.'; the empty text too.
int is_constant_number(const ustring &s);
// Exactly "true" or "false".
int is_constant_boolean(const ustring &s);

// The operators of the language over two values; each gives a boolean or the
// error value. A list counts only as the left operand.
value_t operator==(const value_t &a, const value_t &b);
value_t operator!=(const value_t &a, const value_t &b);
value_t operator>(const value_t &a, const value_t &b);
value_t operator<(const value_t &a, const value_t &b);
value_t operator>=(const value_t &a, const value_t &b);
value_t operator<=(const value_t &a, const value_t &b);
value_t operator&&(const value_t &a, const value_t &b);
value_t operator||(const value_t &a, const value_t &b);
value_t operator!(const value_t &a);

#endif
