// Checks and evaluates arbitrary condition texts: every text must give a
// verdict or a message, never a crash, a hang, a stack overflow or a leak,
// and the syntax check must agree with the conversion of the evaluation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/variable_list.h"
#include "rules/condition.h"
#include "rules/expression.h"
#include "rules/operator_t.h"
#include "rules/value_t.h"
#include "text/ustring.h"

namespace {

int g_applications = 0;

void count(const value_t *left, const operator_t *op, const value_t *, const value_t *result) {
    if (left == nullptr || op == nullptr || result == nullptr) std::abort();
    ++g_applications;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 16)) return 0;
    // The first byte picks how the rest becomes text: one unit per byte, or
    // two bytes big-endian per unit (units above 255 are word characters).
    std::vector<zunit> units;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2) units.push_back((zunit)((data[i] << 8) | data[i + 1]));
    } else {
        for (size_t i = 1; i < size; ++i) units.push_back(data[i]);
    }
    ustring text(units.empty() ? nullptr : units.data(), (zulong)units.size());

    variable_list vars(nullptr);
    vars.put(ustring("a"), ustring("x"));
    vars.put(ustring("n"), ustring("1.5"));
    vars.put(ustring("b"), ustring("true"));
    vars.put(ustring("e"), ustring(""));
    vars.put(ustring("sw"), ustring("#installed_software#a^1.0;b^2.0; c.3 ;;"));
    vars.put(ustring("self"), ustring("$(self)"));
    vars.put(ustring("r"), ustring("$(n)"));

    condition check(text);
    int syntax = check.check_syntax();
    if (syntax != 0 && !check.get_error_message().empty()) std::abort();
    if (syntax == 0 && check.get_error_message().empty()) std::abort();

    condition c(text);
    expression::variable_scope scope((data[0] & 2) ? &vars : nullptr);
    g_applications = 0;
    int verdict = c.evaluate((data[0] & 4) ? count : nullptr);
    if (verdict != 0 && verdict != 1) std::abort();
    if (verdict == 1 && !c.get_error_message().empty()) std::abort();
    // A text that fails the check fails the evaluation with the same message.
    if (syntax == 0 && (verdict != 0 || c.get_error_message().compare(check.get_error_message(), 0) != 0))
        std::abort();

    if (data[0] & 8) {
        expression e(text);
        value_t v = e.evaluate(nullptr);
        (void)v.to_string();
    }
    return 0;
}
