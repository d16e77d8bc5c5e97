/*
 * Holds one operand of a rule expression and computes the operators on it. The kind tells which
 * field counts: number, boolean or text, the last shared by strings, variables and lists; copies
 * and setters keep the others at zero or empty. A variable holds a name until resolve replaces it
 * in place with its value from the current variable list, so resolve has to come before the
 * operators. Operand kinds that do not go together give an error value, which the logical
 * operators and != pass on.
 */
#include "rules/value_t.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>

#include "codable/vector.h"
#include "config/variable_list.h"
#include "rules/ascii_text.h"
#include "rules/expression.h"
#include "rules/version_functions.h"
#include "codable/text_utilities.h"
#include "text/traced.h"

// Marks a variable's value as a list of installed packages; resolve cuts it off and keeps what
// follows.
const char *const value_t::installed_prefix = "#installed_software#";

namespace {

// Must stay equal to the length of the prefix, or resolve would cut the list in the wrong place.
const zulong k_prefix_length = 20;  // of installed_prefix

// The C locale for reading numbers; made on first use and kept for the
// process, so a comma locale of the host never changes what "1.5" means.
locale_t c_numeric_locale = (locale_t)0;

// atof of the text's multibyte form, read in the C locale.
double c_atof(const ustring &s) {
    const char *mb = s.mbcs_str();
    if (mb == nullptr) return 0.0;
    if (c_numeric_locale == (locale_t)0) c_numeric_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    // If the locale cannot be made, the host's locale is used; the handle is still null, so the
    // next call tries again.
    if (c_numeric_locale == (locale_t)0) return std::atof(mb);
    // Reads the leading number and ignores the rest: 12abc gives 12 and abc gives 0, without an
    // error.
    return strtod_l(mb, nullptr, c_numeric_locale);
}

// "%f" with '.' whatever the locale.
ustring fixed_text(double v) {
    char buf[400];  // the largest double has 309 digits before the point
    // The last byte is kept out of the range because to_chars writes no terminating null; it is
    // added below. 1.5 becomes 1.500000.
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, 6);
    ustring s;
    if (r.ec != std::errc()) {
        ascii_text::append(s, "0.000000");
        return s;
    }
    *r.ptr = 0;
    ascii_text::append(s, buf);
    return s;
}

// A nonzero int becomes 1, so that two true results compare equal in ==.
value_t boolean_value(int b) { return value_t(b != 0 ? 1 : 0); }

// The items of a list or of a string read as one: the pieces between ';',
// empty ones dropped, each stripped of blanks at both ends.
class item_list {
public:
    // The text "a; b ;;c" gives the items a, b and c.
    explicit item_list(const ustring &text) : items(1) {
        tokenize(text, items, ';');
        for (int i = 0; i < items.size(); ++i) static_cast<ustring *>(items[i])->strip(strip_both, ' ');
    }
    int size() const { return items.size(); }
    const ustring &operator[](int i) const { return *static_cast<const ustring *>(items[i]); }

private:
    vector items;  // owning
};

// Some item of the list, split into name and version, passes `test`
// against the name and version of `full`.
template <class Test>
int any_item(const ustring &list, const ustring &full, Test test) {
    // The full name is split once, the items one by one until the first that passes; an empty list
    // gives 0. The test gets the item's parts first, then those of full.
    ustring name, version;
    sp_split_name(full, name, version);
    item_list items(list);
    for (int i = 0; i < items.size(); ++i) {
        ustring n, v;
        sp_split_name(items[i], n, v);
        if (test(n, v, name, version)) return 1;
    }
    return 0;
}

// Some item of the list has exactly the name and version of `full`.
int list_has(const ustring &list, const ustring &full) {
    return any_item(list, full, [](const ustring &n, const ustring &v, const ustring &name, const ustring &version) {
        return n.compare(name, 0) == 0 && v.compare(version, 0) == 0;
    });
}

// Both parts must match within one item: a name from one and a version from another make no match.
int list_like(const ustring &list, const ustring &patterns) {
    return any_item(list, patterns,
                    [](const ustring &n, const ustring &v, const ustring &name, const ustring &version) {
                        return n.matches_pattern(name, 0) && v.matches_pattern(version, 0);
                    });
}

enum order_test { t_greater, t_greater_equal, t_less, t_less_equal };

// Here c is a three-way result, as from compare: below, at or above zero.
int holds(order_test t, int c) {
    switch (t) {
    case t_greater: return c > 0;
    case t_greater_equal: return c >= 0;
    case t_less: return c < 0;
    default: return c <= 0;
    }
}

int holds(order_test t, double a, double b) {
    switch (t) {
    case t_greater: return a > b;
    case t_greater_equal: return a >= b;
    case t_less: return a < b;
    default: return a <= b;
    }
}

// The versions of the items named as in `full` against its version. A
// package that is not installed counts as lower than every version of it.
int list_order(const ustring &list, const ustring &full, order_test t) {
    // One item is enough. With versions 1 and 3 of a package listed, a test against version 2
    // holds for less and for greater alike, so over a list the two do not exclude each other.
    return any_item(list, full, [t](const ustring &n, const ustring &v, const ustring &name, const ustring &version) {
        return n.compare(name, 0) == 0 && holds(t, compare_versions_zrp(v, version));
    });
}

int no_item_named(const ustring &list, const ustring &full) {
    return !any_item(list, full, [](const ustring &n, const ustring &, const ustring &name, const ustring &) {
        return n.compare(name, 0) == 0;
    });
}

// Two strings compare as text even when both hold digits. If one side is a number, the string is
// read as one too, so the string 10 is above the number 9. Two booleans have no order and give the
// error value.
value_t order(const value_t &a, const value_t &b, order_test t) {
    if (a.is_number() && b.is_number()) return boolean_value(holds(t, a.get_number(), b.get_number()));
    if (a.is_string() && b.is_string()) return boolean_value(holds(t, a.get_text().compare(b.get_text(), 0)));
    if (a.is_number() && b.is_string()) return boolean_value(holds(t, a.get_number(), c_atof(b.get_text())));
    if (a.is_string() && b.is_number()) return boolean_value(holds(t, c_atof(a.get_text()), b.get_number()));
    if (a.equivalent_type(b, 1)) {
        if (list_order(a.get_text(), b.get_text(), t)) return value_t(1);
        // For an absent package the two less tests give 1 and the two greater tests 0. A package
        // listed with higher versions only is still named in the list, so this stays 0 for it.
        int none_counts = (t == t_less || t == t_less_equal) && no_item_named(a.get_text(), b.get_text());
        return boolean_value(none_counts);
    }
    return value_t();
}

}  // namespace

value_t::value_t() : kind(k_error), number(0.0), boolean(0) {}

value_t::value_t(const ustring &s) : kind(k_string), number(0.0), boolean(0), text(s) {}

value_t::value_t(int b) : kind(k_boolean), number(0.0), boolean(b) {}

value_t::value_t(double n) : kind(k_number), number(n), boolean(0) {}

value_t::value_t(const value_t &other)
    : codable(other),
      kind(other.kind),
      number(other.kind == k_number ? other.number : 0.0),
      boolean(other.kind == k_boolean ? other.boolean : 0) {
    if (kind == k_string || kind == k_variable || kind == k_list) text = other.text;
}

value_t &value_t::operator=(const value_t &other) {
    if (this == &other) return *this;
    kind = other.kind;
    number = kind == k_number ? other.number : 0.0;
    boolean = kind == k_boolean ? other.boolean : 0;
    if (kind == k_string || kind == k_variable || kind == k_list)
        text = other.text;
    else
        text.remove();
    return *this;
}

codable *value_t::clone() const { return new (std::nothrow) value_t(*this); }

value_t::~value_t() {}

const char *value_t::codable_name() const { return nullptr; }

codable *value_t::decode_object(decoder &, zlong) { return nullptr; }

void value_t::encode_object(encoder &) const {}

void value_t::import(importer &) {}

void value_t::export_(exporter &) {}

zlong value_t::codable_version() const { return 1; }

// Keeps the name alone; the value is fetched by resolve.
void value_t::set_variable(const ustring &name) {
    kind = k_variable;
    number = 0.0;
    boolean = 0;
    text = name;
}

void value_t::set_boolean(int b) {
    kind = k_boolean;
    number = 0.0;
    boolean = b;
    text.remove();
}

// Two error values do not count as the same type.
int value_t::same_type(const value_t &other) const { return kind == other.kind && kind != k_error; }

// Not symmetric: the list must be on this side and the string on the other. With strict nonzero
// that pair is the single case that gives 1; with zero, equal kinds count as well.
int value_t::equivalent_type(const value_t &other, int strict) const {
    if (kind == k_list && other.kind == k_string) return 1;
    return strict == 0 ? same_type(other) : 0;
}

value_t &value_t::resolve() {
    TRACED("value_t::resolve", 5);
    if (kind != k_variable) return *this;
    variable_list *vl = expression::get_variable_list();
    if (vl == nullptr) return *this;  // no list: every name is undefined
    std::unique_ptr<ustring> fetched(vl->get_value(text));
    if (!fetched) {
        TLOG(4, "variable '%s' is undefined", text.mbcs_str());
        return *this;
    }
    // Refers to the fetched text and not to the member, so the assignments below can replace the
    // member while this one is still needed.
    const ustring &v = *fetched;
    // The order of the tests picks the kind: 4.2 becomes a number, whereas 4.2.1, with its second
    // dot, falls through to a string, and so does -1.
    if (is_constant_number(v)) {
        *this = value_t(c_atof(v));
    } else if (is_constant_boolean(v)) {
        *this = value_t(ascii_text::equals(v, "true") ? 1 : 0);
    } else if (ascii_text::starts_with(v, installed_prefix)) {
        ustring rest(v, k_prefix_length, ustring::npos);
        *this = value_t(rest);
        // Set last, because the assignment before it makes the value a string.
        kind = k_list;
    } else {
        *this = value_t(v);
    }
    return *this;
}

// Each form ends in a blank, so that several can be put one after another. A list is written by
// its name, not by its items.
ustring value_t::to_string() const {
    ustring s;
    switch (kind) {
    case k_string:
        // Room for two quotes and the blank.
        s.reserve(text.size() + 3);
        s += (zunit)'"';
        s += text;
        ascii_text::append(s, "\" ");
        break;
    case k_number:
        s = fixed_text(number);
        s += (zunit)' ';
        break;
    case k_boolean: ascii_text::append(s, boolean != 0 ? "true " : "false "); break;
    case k_variable:
        s.reserve(text.size() + 4);
        ascii_text::append(s, "$(");
        s += text;
        ascii_text::append(s, ") ");
        break;
    case k_list: ascii_text::append(s, "$(installed_software) "); break;
    default: ascii_text::append(s, "error "); break;
    }
    return s;
}

// Two strings are matched as whole texts; with a list, the pattern is split into name and version
// and one item has to match both.
value_t value_t::like(const value_t &pattern) const {
    if (is_string() && pattern.is_string()) return boolean_value(text.matches_pattern(pattern.text, 0));
    if (equivalent_type(pattern, 1)) return boolean_value(list_like(text, pattern.text));
    return value_t();
}

value_t value_t::contains(const value_t &item) const {
    if (is_string() && item.is_string()) {
        // The string is read as a list: "a; b;c" contains b, but "abc" does not, since whole items
        // are compared. The sought text is not stripped, so one with a leading blank matches
        // nothing.
        item_list items(text);
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].compare(item.text, 0) == 0) return value_t(1);
        }
        return value_t(0);
    }
    if (equivalent_type(item, 1)) return boolean_value(list_has(text, item.text));
    return value_t();
}

// Accepts digits with at most one dot; a sign, an exponent or a blank gives 0, so -1 and 1e3 stay
// strings in resolve.
int is_constant_number(const ustring &s) {
    int dots = 0;
    for (zulong i = 0; i < s.size(); ++i) {
        zunit c = s[i];
        if (c == '.') {
            if (++dots > 1) return 0;
        } else if (c < '0' || c > '9') {
            return 0;
        }
    }
    return 1;
}

int is_constant_boolean(const ustring &s) {
    return ascii_text::equals(s, "true") || ascii_text::equals(s, "false");
}

// The mixed cases read the string as a number, so the string 1.50 equals the number 1.5. For a
// list on the left, equal means that one item has the name and version of the string.
value_t operator==(const value_t &a, const value_t &b) {
    if (a.is_number() && b.is_number()) return boolean_value(a.get_number() == b.get_number());
    if (a.is_string() && b.is_string()) return boolean_value(a.get_text().compare(b.get_text(), 0) == 0);
    if (a.is_boolean() && b.is_boolean()) return boolean_value(a.get_boolean() == b.get_boolean());
    if (a.is_number() && b.is_string()) return boolean_value(a.get_number() == c_atof(b.get_text()));
    if (a.is_string() && b.is_number()) return boolean_value(c_atof(a.get_text()) == b.get_number());
    if (a.equivalent_type(b, 1)) return boolean_value(list_has(a.get_text(), b.get_text()));
    return value_t();
}

value_t operator!=(const value_t &a, const value_t &b) {
    // Built on == so that an error passes through. For a list the result means that no item has
    // that name and version, not that some item differs.
    value_t r = a == b;
    if (r.is_error()) return r;
    return boolean_value(!r.get_boolean());
}

value_t operator>(const value_t &a, const value_t &b) { return order(a, b, t_greater); }

value_t operator<(const value_t &a, const value_t &b) { return order(a, b, t_less); }

value_t operator>=(const value_t &a, const value_t &b) { return order(a, b, t_greater_equal); }

value_t operator<=(const value_t &a, const value_t &b) { return order(a, b, t_less_equal); }

// An overloaded && has no short circuit: both operands are evaluated first. Both must be boolean,
// so false with an error gives an error, not false.
value_t operator&&(const value_t &a, const value_t &b) {
    if (a.is_boolean() && b.is_boolean()) return boolean_value(a.get_boolean() && b.get_boolean());
    return value_t();
}

// Likewise, true with an error gives an error, not true.
value_t operator||(const value_t &a, const value_t &b) {
    if (a.is_boolean() && b.is_boolean()) return boolean_value(a.get_boolean() || b.get_boolean());
    return value_t();
}

// An error stays an error and does not turn into true.
value_t operator!(const value_t &a) {
    if (a.is_boolean()) return boolean_value(!a.get_boolean());
    return value_t();
}
