#include "rules/dependency_check.h"

#include <memory>

#include "config/variable_list.h"
#include "rules/ascii_text.h"
#include "rules/condition.h"
#include "rules/installed_sw_endpoint_variable_list.h"
#include "rules/operator_t.h"
#include "rules/value_t.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// A blank, 28 '-', a blank.
const char *const k_separator = " ---------------------------- ";

// The explanation lines of the current check (created on first use, deleted
// when the check ends) and whether an operand stayed an undefined variable.
ustring *collected = nullptr;
int unresolved = 0;

// Deletes the collected text however the check ends.
struct collected_scope {
    collected_scope() {
        if (collected == nullptr) collected = new ustring();
        *collected = ustring();
        unresolved = 0;
    }
    ~collected_scope() {
        delete collected;
        collected = nullptr;
    }
};

// Records each comparison with its resolved operands and its result;
// operators over booleans (the logical ones) are not recorded.
void dependency_callback(const value_t *left, const operator_t *op, const value_t *right,
                         const value_t *result) {
    if (left == nullptr || op == nullptr || result == nullptr) return;
    if (unresolved == 0 && (left->is_variable() || (right != nullptr && right->is_variable()))) {
        unresolved = 1;
    }
    if (collected == nullptr) return;
    ustring &c = *collected;
    if (right == nullptr) {
        if (left->is_boolean() || left->is_error()) return;
        ustring name = op->to_string();
        c += name.substr(1, ustring::npos);  // without the '{' of a unary operator
        c += left->to_string();
        ascii_text::append(c, " ");
    } else {
        if (left->is_boolean() || left->is_error() || right->is_boolean() || right->is_error()) return;
        c += left->to_string();
        c += op->to_string();
        c += right->to_string();
    }
    ascii_text::append(c, " [ ");
    c += result->to_string();
    ascii_text::append(c, "] \n");
}

// The condition's error message, then the recorded comparisons between two
// separator lines when there are any.
ustring explain(const condition &c) {
    ustring m = c.get_error_message();
    if (collected != nullptr && !collected->empty()) {
        ascii_text::append(m, "\n");
        ascii_text::append(m, k_separator);
        ascii_text::append(m, "\n");
        m += *collected;
        ascii_text::append(m, k_separator);
    }
    return m;
}

const char *verdict_text(int holds) { return holds ? "OK" : "INVALID !"; }

}  // namespace

int is_valid_dependency(variable_list *variables, const ustring &dependency, const ustring &package,
                        int style, int &rc, ustring &message) {
    TRACED("is_valid_dependency", own_level);
    TLOG(4, "dependency ustring     : %s ... ", dependency.mbcs_str());
    TLOG(4, "dependency check style : %d ... ", style);
    TLOG(4, "dependency for pkg     : %s ... ", package.mbcs_str());

    condition cond(dependency);
    // Constructing the condition set the decoder chain; the check's list
    // holds until it returns, then the previous one is back.
    expression::variable_scope scope(variables);
    collected_scope texts;

    int without = cond.evaluate(&dependency_callback);
    if (style == 1 || package.empty()) {
        if (without) {
            TLOG(4, "dependency check ok ... ");
            TRETURN(1);
        }
        TLOG(2, "dependency check failed !");
        message = explain(cond);
        rc = unresolved;
        TRETURN(0);
    }

    ustring without_message;
    if (!without) without_message = explain(cond);
    TLOG(4, "without result : %s ... ", verdict_text(without));

    // The package counts as installed for the second evaluation. A list
    // without the variable reads as the bare prefix, and is left without it.
    ustring key(installed_software_name);
    const ustring *stored = nullptr;
    if (variables != nullptr) stored = dynamic_cast<const ustring *>(variables->get(key));
    const int had_value = stored != nullptr;
    ustring saved;
    if (had_value) {
        saved = *stored;
    } else {
        ascii_text::append(saved, value_t::installed_prefix);
    }
    if (variables != nullptr) {
        ustring with_value(saved);
        with_value += package;
        with_value += (zunit)';';
        variables->update(key, with_value);
    }

    *collected = ustring();
    int with = cond.evaluate(&dependency_callback);
    ustring with_message;
    if (!with) with_message = explain(cond);
    TLOG(4, "with result : %s ... ", verdict_text(with));

    if (variables != nullptr) {
        if (had_value) {
            variables->update(key, saved);
        } else {
            variables->remove(&key);
        }
    }

    if (without == with) {
        TLOG(4, "dependency check ok ... ");
        TRETURN(1);
    }
    TLOG(3, "rc_with != rc_without");
    // Style 2 goes by the result without the package, style 3 by the one with it.
    if (style == 2 || style == 3) {
        const bool by_without = style == 2;
        if (by_without ? without : with) {
            TLOG(4, "dependency check ok ... ");
            TRETURN(1);
        }
        TLOG(2, "dependency check '%s' fails", by_without ? "without" : "with");
        message = by_without ? without_message : with_message;
        rc = unresolved;
        TRETURN(0);
    }
    TRETURN(1);
}

int get_check_dependency_style(zlong, zlong operation, zlong status) {
    TRACED("get_check_dependency_style", own_level);
    const zulong s = (zulong)status;
    const zulong install_bit = 0x04000000u;
    const zulong committed_bit = 0x00020000u;
    const zulong remove_bit = 0x08000000u;
    int style = 0;
    switch (operation) {
    case 0:
    case 16:
        style = 3;
        break;
    case 6:
        if ((s & remove_bit) != 0) {
            style = 3;
        } else if ((s & install_bit) != 0 && (s & committed_bit) != 0) {
            style = 2;
        }
        break;
    case 10:
        style = (s & install_bit) != 0 ? 3 : 0;
        break;
    case 1000:
        style = (s & install_bit) != 0 ? 2 : 0;
        break;
    default:
        break;
    }
    TRETURN(style);
}
