/*
 * Turns an infix condition into a postfix sequence with an operator stack, then computes that
 * sequence on a value stack. infix2postfix drives the conversion: where an operand is due it tries
 * check_operand first, and otherwise, or when that gives null, get_operator; both judge the shared
 * `token` field. `operand_expected` carries the grammar between them, separating prefix positions
 * from infix ones. evaluate converts afresh, so it needs no earlier check_syntax, and it walks
 * `items`, not the postfix text. Failures go through report, which leaves the catalogue message
 * for get_error_message.
 */
#include "rules/expression.h"

#include <charconv>
#include <new>
#include <string>

#include "config/variable_list_builder.h"
#include "text/spmessage.h"
#include "rules/ascii_text.h"
#include "rules/stack.h"
#include "text/string_reader.h"
#include "text/tokenizer.h"
#include "text/traced.h"

variable_list *expression::_vl = nullptr;

namespace {

const zlong m_operator_expected = 284;
const zlong m_unknown_operator = 285;
const zlong m_unmatched_close = 286;
const zlong m_unmatched_open = 287;
const zlong m_operand_expected = 288;
const zlong m_incompatible = 289;

// No operator name is longer than "CONTAINS": a longer candidate needs no lookup.
const zulong k_longest_name = 8;

// "(" is unary and ")" is binary, so the operand flag decides which one a lookup can find: "("
// where an operand may start, ")" after a complete operand.
int is_open(const operator_t &op) {
    const ustring &n = op.get_name();
    return !op.is_binary() && n.size() == 1 && n[0] == '(';
}

int is_close(const operator_t &op) {
    const ustring &n = op.get_name();
    return op.is_binary() && n.size() == 1 && n[0] == ')';
}

// A quote starts a literal, so it ends an operator's name: in =="x" the name stops after the
// second "=".
int is_character(int token) { return token >= 0 && token != '"' && token != '\''; }

// Appends with doubling growth, so a long text is built in linear time.
void append_growing(ustring &to, const ustring &s) {
    zulong need = to.size() + s.size();
    if (need > to.capacity()) to.reserve(need > to.capacity() * 2 ? need : to.capacity() * 2);
    to += s;
}

void append_growing(ustring &to, zunit c) {
    // The added 1 lets the growth start from capacity zero: it asks for 1, then 3, then 7.
    if (to.size() + 1 > to.capacity()) to.reserve(to.capacity() * 2 + 1);
    to += c;
}

// A number as the postfix text gives it back: rounded to six decimals. The
// text form is plain ASCII.
double as_written(const ustring &text_form) {
    std::string digits(text_form.size(), ' ');
    for (zulong i = 0; i < text_form.size(); ++i) digits[i] = (char)text_form[i];
    // from_chars ignores the locale and leaves v at 0.0 when the text does not start with a
    // number.
    double v = 0.0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
    return v;
}

// Joins the two ways a lookup can fail: nullptr when the table could not be built,
// operator_t::null when no entry matches.
operator_t *found(operator_t *op) { return op == nullptr || op == operator_t::null ? nullptr : op; }

}  // namespace

expression::expression() : token(tokenizer::token_end), operand_expected(1) {
    _vl = variable_list_builder::get_internal_variables();
}

expression::expression(const ustring &t) : text(t), token(tokenizer::token_end), operand_expected(1) {
    _vl = variable_list_builder::get_internal_variables();
}

expression::~expression() {}

void expression::report(zlong number, const char *argument) {
    TRACED("expression::report", 5);
    spmessage m;
    if (argument != nullptr)
        m.add(number, argument, (const char *)nullptr);
    else
        m.add(number, (const char *)nullptr);
    const char *bound = m.get_msgstr();
    error_message = bound != nullptr ? bound : "";
    m.reset();
    TLOG(2, "%s", error_message.mbcs_str());
}

// Extends the postfix text and `items` together, so the two stay in step. A number is stored as
// read back from its own text: 0.1234567 is written as 0.123457 and also evaluated as 0.123457.
void expression::emit(const value_t &v) {
    postfix_item item;
    item.operand = v;
    if (v.is_number()) {
        ustring form = v.to_string();
        append_growing(postfix, form);
        item.operand = value_t(as_written(form));
    } else {
        append_growing(postfix, v.to_string());
    }
    items.push_back(std::move(item));
}

void expression::emit(const operator_t &op) {
    append_growing(postfix, op.to_string());
    postfix_item item;
    // The item needs its own copy, because infix2postfix pops the stack entry right after emitting
    // it.
    item.op.reset(new operator_t(op));
    items.push_back(std::move(item));
}

void expression::init_tokenizer(const ustring &s) {
    tok.reset(new tokenizer(new string_reader(s)));
    tok->parse_numbers(0);
    // These characters arrive one at a time and get_operator joins them: ">=" comes as ">" and
    // then "=".
    static const char ordinary[] = {'$', '>', '=', '<', '!', '(', ')', '-', '+', '*', '/'};
    for (char c : ordinary) tok->set_ordinary_char(c);
    tok->set_word_chars('#', '#');
    tok->set_word_chars('%', '&');
    tok->set_word_chars(',', ',');
    tok->set_word_chars('.', '.');
    tok->set_word_chars(':', ';');
    tok->set_word_chars('?', '@');
    // The range also takes in the backslash, "]", "^" and "_", so the "^" of an unquoted
    // name^version does not split the word.
    tok->set_word_chars('[', '`');
    tok->set_word_chars('|', '~');
}

// Null is not yet an error: infix2postfix then offers the current token to get_operator, which
// finds a prefix operator or sets the message.
value_t *expression::check_operand() {
    TRACED("expression::check_operand", 5);
    if (!tok) return nullptr;  // only inside a conversion
    if (token == '"' || token == '\'') return new value_t(tok->get_token_string());
    if (token == tokenizer::token_number) return new value_t(tok->get_token_number());
    if (token == tokenizer::token_word) {
        const ustring &w = tok->get_token_string();
        // Both types are looked up, so an operator's name cannot pass as unquoted text. "AND x"
        // gives null here, and get_operator, wanting a unary operator, reports message 285 for
        // AND. A quoted "AND" has already been returned as text above.
        if (found(operator_t::lookup_operator(w, operator_t::unary)) != nullptr ||
            found(operator_t::lookup_operator(w, operator_t::binary)) != nullptr)
            return nullptr;
        if (ascii_text::equals(w, "true")) return new value_t(1);
        if (ascii_text::equals(w, "false")) return new value_t(0);
        return new value_t(w);
    }
    if (token != '$') return nullptr;
    // $( word { token } ): the tokens that break the pattern stay read.
    token = tok->next_token();
    if (token != '(') return nullptr;
    token = tok->next_token();
    if (token != tokenizer::token_word) return nullptr;
    ustring name(tok->get_token_string());
    // The words of a name are joined by one blank: $(a b) names the variable "a b". If the text
    // ends before ")", `token` is left at token_end and get_operator reports message 288.
    for (;;) {
        token = tok->next_token();
        if (token == ')') break;
        if (token == tokenizer::token_end) return nullptr;
        append_growing(name, (zunit)' ');
        if (token == tokenizer::token_word || token == '"' || token == '\'')
            append_growing(name, tok->get_token_string());
    }
    value_t *v = new value_t();
    v->set_variable(name);
    return v;
}

operator_t *expression::get_operator() {
    TRACED("expression::get_operator", 5);
    if (!tok) return nullptr;  // only inside a conversion
    operator_t::type wanted = operand_expected != 0 ? operator_t::unary : operator_t::binary;
    // Reached by a second operand in a row: a "b" gives message 284, while in a b the word b is
    // looked up as an operator below and gives 285.
    if (token == tokenizer::token_number || token == '"' || token == '\'') {
        report(m_operator_expected, nullptr);
        return nullptr;
    }
    if (token == tokenizer::token_end) {
        // Only after a variable reference that the text's end cut short.
        report(m_operand_expected, nullptr);
        return nullptr;
    }
    if (token == tokenizer::token_word) {
        const ustring &w = tok->get_token_string();
        operator_t *op = found(operator_t::lookup_operator(w, wanted));
        if (op == nullptr) {
            report(m_unknown_operator, w.mbcs_str());
            return nullptr;
        }
        return new operator_t(*op);
    }
    ustring candidate;
    append_growing(candidate, (zunit)token);
    operator_t *op = found(operator_t::lookup_operator(candidate, wanted));
    // Reads on until the characters form a known name: "=" alone is none, "==" is. Beyond eight
    // characters the lookups stop but the reading goes on, so message 285 shows the whole run.
    while (op == nullptr) {
        token = tok->next_token();
        if (!is_character(token)) {
            report(m_unknown_operator, candidate.mbcs_str());
            return nullptr;
        }
        append_growing(candidate, (zunit)token);
        if (candidate.size() <= k_longest_name) op = found(operator_t::lookup_operator(candidate, wanted));
    }
    // The longest name that is still an operator.
    for (;;) {
        token = tok->next_token();
        if (!is_character(token)) break;
        ustring longer(candidate);
        longer += (zunit)token;
        operator_t *next = longer.size() <= k_longest_name ? found(operator_t::lookup_operator(longer, wanted))
                                                           : nullptr;
        if (next == nullptr) break;
        candidate = longer;
        op = next;
    }
    // The token that ended the name was read ahead and must be delivered again by the next
    // next_token. In ">(" the name is ">" and the "(" starts the next round of infix2postfix.
    tok->push_back();
    return new operator_t(*op);
}

int expression::infix2postfix() {
    TRACED("expression::infix2postfix", 5);
    error_message.remove();
    postfix.remove();
    items.clear();
    init_tokenizer(text);
    operand_expected = 1;
    stack ops;
    int ok = 0;
    for (;;) {
        token = tok->next_token();
        if (token == tokenizer::token_end) {
            ok = 1;
            // The operators still waiting go out from the top down. An open parenthesis among them
            // is reported before a missing operand, so "a == (" gives message 287, not 288.
            while (!ops.is_empty()) {
                const operator_t &top = *static_cast<operator_t *>(ops.peek());
                if (is_open(top)) {
                    report(m_unmatched_open, nullptr);
                    ok = 0;
                    break;
                }
                emit(top);
                ops.pop();
            }
            // An operand is still due after a trailing operator, as in "a AND", and for an empty
            // text.
            if (ok && operand_expected != 0) {
                report(m_operand_expected, nullptr);
                ok = 0;
            }
            break;
        }
        if (operand_expected != 0) {
            std::unique_ptr<value_t> v(check_operand());
            if (v) {
                emit(*v);
                operand_expected = 0;
                continue;
            }
        }
        std::unique_ptr<operator_t> op(get_operator());
        if (!op) break;
        // An empty pair "()" does not get here: after "(" an operand is due, so ")" is looked up
        // as a unary operator and is unknown.
        if (is_close(*op)) {
            int opened = 0;
            while (!ops.is_empty()) {
                const operator_t &top = *static_cast<operator_t *>(ops.peek());
                if (is_open(top)) {
                    ops.pop();
                    opened = 1;
                    break;
                }
                emit(top);
                ops.pop();
            }
            if (!opened) {
                report(m_unmatched_close, nullptr);
                break;
            }
            operand_expected = 0;
            continue;
        }
        // Waiting operators that bind at least as tightly go out first. In a OR b AND c, OR has
        // out precedence 8 against 9 for AND, so it waits and the order is a b c AND OR. In a == b
        // != c, 12 against 11 sends == out first, which groups from the left.
        while (!ops.is_empty() && static_cast<operator_t *>(ops.peek())->out_p() >= op->in_p()) {
            emit(*static_cast<operator_t *>(ops.peek()));
            ops.pop();
        }
        ops.push(op.release());
        operand_expected = 1;
    }
    tok.reset();
    // After a failure no items remain, but the postfix text keeps what was emitted before the
    // error.
    if (!ok) items.clear();
    TLOG(5, "postfix '%s'", postfix.mbcs_str());
    TRETURN(ok);
}

int expression::check_syntax() {
    TRACED("expression::check_syntax", 5);
    // Returns before any conversion, so the message and postfix text of an earlier one stay.
    if (text.empty()) return 1;
    return infix2postfix();
}

// Each operator takes its operands from the value stack and pushes its result, so a sound sequence
// ends with one value. Both sides of AND and OR are computed; nothing is skipped.
value_t expression::evaluate(expression_callback cb) {
    TRACED("expression::evaluate", 5);
    value_t result;
    // An empty text converts to nothing: message 288.
    if (!infix2postfix()) return result;
    stack values;
    int broken = 0;
    for (const postfix_item &item : items) {
        if (!item.op) {
            values.push(new value_t(item.operand));
            continue;
        }
        const operator_t &op = *item.op;
        value_t r;
        if (op.is_binary()) {
            if (values.size() < 2) {
                broken = 1;
                break;
            }
            // The right operand was pushed last, so it comes off first; swapping the two pops
            // would turn a > b into b > a.
            value_t right(*static_cast<value_t *>(values.peek()));
            values.pop();
            value_t left(*static_cast<value_t *>(values.peek()));
            values.pop();
            int variable = 0;
            if (left.is_variable()) {
                left.resolve();
                // The flag records that an operand was a variable, whether or not it was defined.
                // An error between two literals therefore stays an error and can end in message
                // 289.
                variable = 1;
            }
            if (right.is_variable()) {
                right.resolve();
                variable = 1;
            }
            r = op.evaluate(left, right);
            // A comparison with an undefined variable is false, not an error.
            if (r.is_error() && variable) r = value_t(0);
            // The callback sees the resolved operands and the final result. The pointers to the
            // values lead to locals of this round, so it must not keep them.
            if (cb != nullptr) cb(&left, &op, &right, &r);
        } else {
            if (values.is_empty()) {
                broken = 1;
                break;
            }
            value_t operand(*static_cast<value_t *>(values.peek()));
            values.pop();
            if (operand.is_variable()) operand.resolve();
            r = op.evaluate(operand);
            if (cb != nullptr) cb(&operand, &op, nullptr, &r);
        }
        values.push(new value_t(r));
    }
    if (!broken && values.size() == 1) {
        result = *static_cast<value_t *>(values.peek());
        // A text that is just one variable meets no operator, so it is resolved here.
        if (result.is_variable()) result.resolve();
    } else {
        result = value_t();  // a sequence the conversion never makes
    }
    if (result.is_error()) report(m_incompatible, nullptr);
    TLOG(5, "result '%s'", result.to_string().mbcs_str());
    return result;
}
