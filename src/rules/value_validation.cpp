/*
 * Converts rule texts into type numbers, flags and owning lists, and tests whether a value fits an
 * attribute. The list conversions build on each other: value_to_pair_list splits the parts that
 * value_to_list cuts. is_a_valid_default picks one test by the attribute's type and hands it the
 * attribute's values, which the choice tests read as pairs and the range test as texts. The
 * multichoice and range tests compare numbers through leading_integer. No state is kept between
 * calls.
 */
#include "rules/value_validation.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "codable/pair.h"
#include "rules/attribute_descriptor.h"
#include "codable/text_utilities.h"
#include "text/traced.h"

namespace {

// The order is part of the result: value_to_type returns the index plus one, so "string" at index
// 2 gives 3. A word inserted before others would renumber those after it.
const char *const type_words[] = {"boolean",     "numeric",      "string",         "pathname",
                                  "hex_buffer",  "single_choice", "multi_choice", "character_mask",
                                  "object",      "range"};

// An optional sign as first character, then digits only; also the empty text.
int is_a_number(const ustring &value) {
    zulong i = 0;
    if (value.size() > 0 && (value[0] == '+' || value[0] == '-')) i = 1;
    // A sign alone passes, since no characters are left to check.
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return 0;
    }
    return 1;
}

}  // namespace

int equals_word(const ustring &text, const char *word) {
    zulong i = 0;
    for (; word[i] != 0; ++i) {
        // The size is tested before the unit is read, so a text shorter than the word fails here;
        // a longer one fails at the final length test.
        if (i >= text.size() || text[i] != (zunit)(unsigned char)word[i]) return 0;
    }
    return i == text.size();
}

zlong leading_integer(const ustring &text) {
    const char *s = text.mbcs_str();
    if (s == nullptr) return 0;
    // strtol rather than atoi, whose overflow is undefined: out-of-range
    // numbers stop at the 32-bit limits, as on a platform with a 32-bit long.
    long v = std::strtol(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (zlong)v;
}

zlong value_to_type(const ustring &text) {
    for (zlong i = 0; i < (zlong)(sizeof type_words / sizeof type_words[0]); ++i) {
        if (equals_word(text, type_words[i])) return i + 1;
    }
    return 0;
}

zlong value_to_boolean(const ustring &text) { return equals_word(text, "y"); }

vector value_to_list(const ustring &text) {
    vector parts(1);
    tokenize(text, parts, ',');
    return parts;
}

vector value_to_pair_list(const ustring &text) {
    vector parts = value_to_list(text);
    vector pairs(1);
    pairs.reserve(parts.size());
    for (int i = 0; i < parts.size(); ++i) {
        // The cast needs no check because value_to_list fills the vector with ustring parts only.
        const ustring *part = static_cast<const ustring *>(parts[i]);
        zulong colon = part->find((zunit)':');
        // Only the first ':' divides: "a:b:c" gives "a" and "b:c", while "a" gives "a" and "a".
        pair *p = colon == ustring::npos
                      ? new (std::nothrow) pair(*part, *part)
                      : new (std::nothrow) pair(part->substr(0, colon), part->substr(colon + 1));
        // A pair that could not be allocated is skipped, so the result can be shorter than parts.
        if (p != nullptr) pairs.push_back(p);
    }
    return pairs;
}

int is_a_choice(const ustring &value, const vector &choices) {
    TRACED("::is_a_choice", 5);
    for (int i = 0; i < choices.size(); ++i) {
        const pair *p = dynamic_cast<const pair *>(choices[i]);
        if (p != nullptr && p->equal_y(value)) {
            TRETURN(1);
        }
    }
    TRETURN(0);
}

int is_a_multichoice(const ustring &value, const vector &choices) {
    TRACED("::is_a_multichoice", 5);
    // Unsigned: the bit sum of many large flags wraps instead of overflowing.
    zulong n = (zulong)leading_integer(value);
    zulong s = 0;
    for (int i = 0; i < choices.size(); ++i) {
        const pair *p = dynamic_cast<const pair *>(choices[i]);
        if (p != nullptr) s += (zulong)leading_integer(p->get_y());
    }
    // Choices 1, 2 and 4 sum to 7: 5 passes, 8 does not. A value of 0, or one without leading
    // digits, passes with any choices.
    int r = (n & s) == n;
    TRETURN(r);
}

int is_a_valid_range(const ustring &value, const vector &bounds) {
    TRACED("::is_a_valid_range", 5);
    if (bounds.size() < 2) {
        TLOG(4, "the range has fewer than two bounds");
        return 0;
    }
    const ustring *low = dynamic_cast<const ustring *>(bounds[0]);
    const ustring *high = dynamic_cast<const ustring *>(bounds[1]);
    if (low == nullptr || high == nullptr) {
        TLOG(4, "the range bounds are no texts");
        return 0;
    }
    vector parts = value_to_list(value);
    // An empty value yields no parts and is refused here.
    if (parts.size() < 1 || parts.size() > 2) {
        TRETURN(0);
    }
    zlong a = leading_integer(*static_cast<const ustring *>(parts[0]));
    // A single number stands for both ends: with bounds 1 and 10, "5" passes, while "3,12" fails
    // on 12.
    zlong b = parts.size() == 2 ? leading_integer(*static_cast<const ustring *>(parts[1])) : a;
    // Only these two comparisons: the first number against the lower bound,
    // the second against the upper one.
    int r = a >= leading_integer(*low) && b <= leading_integer(*high);
    TRETURN(r);
}

int is_a_valid_default(ustring value, attribute_descriptor *attribute) {
    TRACED("::is_a_valid_default", 5);
    if (attribute == nullptr) return 0;
    int r;
    switch (attribute->get_type()) {
    case attribute_descriptor::t_boolean: r = equals_word(value, "y") || equals_word(value, "n"); break;
    case attribute_descriptor::t_numeric: r = is_a_number(value); break;
    case attribute_descriptor::t_single_choice: r = is_a_choice(value, attribute->get_values()); break;
    case attribute_descriptor::t_multi_choice: r = is_a_multichoice(value, attribute->get_values()); break;
    case attribute_descriptor::t_range: r = is_a_valid_range(value, attribute->get_values()); break;
    // Types without a test of their own accept any text.
    default: r = 1; break;
    }
    TRETURN(r);
}
