/*
 * Holds the operators of the condition language in one shared table and finds them by name and
 * type. The first lookup_operator builds the table through initialize_statics, and
 * terminate_statics frees it. The table owns its entries; `null`, `open_parenthesis` and
 * `close_parenthesis` only point into it. An expression copies the entry it finds, orders the
 * copies by in_p and out_p, and applies them through evaluate, which calls the stored function.
 */
#include "rules/operator_t.h"

#include <memory>
#include <new>

#include "rules/ascii_text.h"
#include "text/traced.h"

operator_t **operator_t::_table = nullptr;
operator_t *operator_t::null = nullptr;
operator_t *operator_t::open_parenthesis = nullptr;
operator_t *operator_t::close_parenthesis = nullptr;

// Stands in for a function that was not given. A binary operator applied to one operand, or a
// unary one to two, thus yields the error value instead of a call through a null pointer.
value_t default_binary_fn(const value_t &, const value_t &) { return value_t(); }
value_t default_unary_fn(const value_t &) { return value_t(); }
value_t equal_to(const value_t &a, const value_t &b) { return a == b; }
value_t not_equal_to(const value_t &a, const value_t &b) { return a != b; }
value_t greater(const value_t &a, const value_t &b) { return a > b; }
value_t greater_equal(const value_t &a, const value_t &b) { return a >= b; }
value_t less(const value_t &a, const value_t &b) { return a < b; }
value_t less_equal(const value_t &a, const value_t &b) { return a <= b; }
value_t like(const value_t &a, const value_t &b) { return a.like(b); }
value_t contains(const value_t &a, const value_t &b) { return a.contains(b); }
// Both operands are already computed when this is called, so the left one cannot spare the work of
// the right one.
value_t logical_and(const value_t &a, const value_t &b) { return a && b; }
value_t logical_or(const value_t &a, const value_t &b) { return a || b; }
value_t logical_not(const value_t &a) { return !a; }

// Gives a nameless binary operator with both precedences 0. The table uses one as its end entry,
// and the parentheses start from one.
operator_t::operator_t()
    : op_type(binary), in_precedence(0), out_precedence(0), bfn(default_binary_fn), ufn(default_unary_fn) {}

operator_t::operator_t(const char *n, type t, int precedence, int left, binary_fn bf, unary_fn uf)
    : op_type(t),
      in_precedence(0),
      out_precedence(0),
      name(n),
      bfn(bf != nullptr ? bf : default_binary_fn),
      ufn(uf != nullptr ? uf : default_unary_fn) {
    set_precedence(precedence, left);
}

operator_t::operator_t(const operator_t &other)
    : codable(other),
      op_type(other.op_type),
      in_precedence(other.in_precedence),
      out_precedence(other.out_precedence),
      name(other.name),
      bfn(other.bfn),
      ufn(other.ufn) {}

operator_t &operator_t::operator=(const operator_t &other) {
    if (this != &other) {
        op_type = other.op_type;
        in_precedence = other.in_precedence;
        out_precedence = other.out_precedence;
        name = other.name;
        bfn = other.bfn;
        ufn = other.ufn;
    }
    return *this;
}

codable *operator_t::clone() const { return new (std::nothrow) operator_t(*this); }

// Precedences and functions are not compared. An object of another codable class is unequal,
// because the cast gives null.
int operator_t::operator==(const codable &other) const {
    const operator_t *o = dynamic_cast<const operator_t *>(&other);
    return o != nullptr && o->op_type == op_type && o->name.compare(name, 0) == 0;
}

operator_t::~operator_t() {}

// An operator has no stored form: there is no class name, decoding gives null, and encoding,
// import and export do nothing.
const char *operator_t::codable_name() const { return nullptr; }

codable *operator_t::decode_object(decoder &, zlong) { return nullptr; }

void operator_t::encode_object(encoder &) const {}

void operator_t::import(importer &) {}

void operator_t::export_(exporter &) {}

zlong operator_t::codable_version() const { return 1; }

int operator_t::operator!=(const operator_t &other) const {
    return !operator==(static_cast<const codable &>(other));
}

// The out precedence counts while the operator waits on the stack, the in precedence when it
// arrives. Left-associative == gets 11 in and 12 out, so a waiting == goes before a new one. NOT
// gets 20 in and 19 out, so in NOT NOT a the first one waits for the second.
void operator_t::set_precedence(int precedence, int left) {
    in_precedence = precedence;
    out_precedence = left != 0 ? precedence + 1 : precedence - 1;
}

ustring operator_t::to_string() const {
    ustring s;
    // The 2 covers the brace and the blank: NOT becomes "{NOT " and AND becomes "AND ".
    s.reserve(name.size() + 2);
    if (op_type == unary) s += (zunit)'{';
    s += name;
    s += (zunit)' ';
    return s;
}

// The two values are set directly because set_precedence keeps them one apart. At 1000 on arrival,
// "(" pushes no waiting operator out; at 0 on the stack, it stays below the operators inside the
// parentheses until ")" removes it.
operator_t *operator_t::init_open_parenthesis() {
    operator_t *p = new (std::nothrow) operator_t();
    if (p == nullptr) return nullptr;
    p->op_type = unary;
    p->in_precedence = 1000;
    p->out_precedence = 0;
    p->name = "(";
    return p;
}

// infix2postfix handles ")" before it compares precedences and does not push it, so there these
// two values decide nothing.
operator_t *operator_t::init_close_parenthesis() {
    operator_t *p = new (std::nothrow) operator_t();
    if (p == nullptr) return nullptr;
    p->op_type = binary;
    p->in_precedence = 0;
    p->out_precedence = 999;
    p->name = ")";
    return p;
}

void operator_t::initialize_statics() {
    TRACED("operator_t::initialize_statics", 5);
    // The entries are constant: an existing table stays, and with it every
    // entry pointer handed out before.
    if (_table != nullptr) return;
    // The trailing () sets the slots to null.
    std::unique_ptr<operator_t *[]> t(new (std::nothrow) operator_t *[table_size]());
    if (!t) return;
    // The levels are two or more apart, so the one added for left association does not reach the
    // next level: OR has out precedence 8, still below 9 for AND. NOT binds tightest, then the
    // order comparisons, then equality with LIKE and CONTAINS, then AND, then OR.
    t[0] = new (std::nothrow) operator_t("NOT", unary, 20, 0, nullptr, logical_not);
    t[1] = new (std::nothrow) operator_t(">", binary, 13, 1, greater, nullptr);
    t[2] = new (std::nothrow) operator_t(">=", binary, 13, 1, greater_equal, nullptr);
    t[3] = new (std::nothrow) operator_t("<", binary, 13, 1, less, nullptr);
    t[4] = new (std::nothrow) operator_t("<=", binary, 13, 1, less_equal, nullptr);
    t[5] = new (std::nothrow) operator_t("==", binary, 11, 1, equal_to, nullptr);
    t[6] = new (std::nothrow) operator_t("!=", binary, 11, 1, not_equal_to, nullptr);
    t[7] = new (std::nothrow) operator_t("LIKE", binary, 11, 1, like, nullptr);
    t[8] = new (std::nothrow) operator_t("CONTAINS", binary, 11, 1, contains, nullptr);
    t[9] = new (std::nothrow) operator_t("AND", binary, 9, 1, logical_and, nullptr);
    t[10] = new (std::nothrow) operator_t("OR", binary, 7, 1, logical_or, nullptr);
    t[11] = init_open_parenthesis();
    t[12] = init_close_parenthesis();
    t[13] = new (std::nothrow) operator_t();
    for (int i = 0; i < table_size; ++i) {
        if (t[i] == nullptr) {
            TLOG(2, "no memory for the operator table");
            // Deleting a null slot does nothing, so one loop clears a partly filled table. The
            // array itself is freed by `t`.
            for (int j = 0; j < table_size; ++j) delete t[j];
            return;
        }
    }
    // The statics are set only after all entries exist, so a lookup does not meet a partial table,
    // and after a failure the next lookup tries again.
    open_parenthesis = t[11];
    close_parenthesis = t[12];
    null = t[13];
    _table = t.release();
}

// Entry pointers from earlier lookups are dead after this, while copies stay usable. Setting
// `null` back to nullptr is what makes the next lookup build the table again.
void operator_t::terminate_statics() {
    TRACED("operator_t::terminate_statics", 5);
    if (_table == nullptr) return;
    for (int i = 0; i < table_size; ++i) delete _table[i];
    delete[] _table;
    _table = nullptr;
    null = nullptr;
    open_parenthesis = nullptr;
    close_parenthesis = nullptr;
}

// A failed lookup has two results, and callers must test for both: nullptr when there is no table,
// and the `null` entry when the name and type match nothing. ")" asked for as unary gives the
// `null` entry, since the type has to match too.
operator_t *operator_t::lookup_operator(const ustring &n, type t) {
    TRACED("operator_t::lookup_operator", 5);
    if (null == nullptr) initialize_statics();
    if (_table == nullptr) return nullptr;  // no memory for the table
    // The end entry is recognised by its address, so it must stay last in the table and is itself
    // not compared by name.
    for (int i = 0; _table[i] != null; ++i) {
        if (_table[i]->op_type == t && _table[i]->name.compare(n, 0) == 0) return _table[i];
    }
    return null;
}
