#include "config/variable_list.h"

#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "codable/pair.h"
#include "codable/vector.h"
#include "codable/vector_iterator.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "config/minmax_variable_list.h"
#include "text/text_of.h"
#include "text/traced.h"

const char *const variable_list::cod_name = "com.corvex.zq.cmObjects.VariableList";

namespace {

const int own_level = default_own_level;

// Resolution nests through get_value and substitute_variables. The names
// being resolved are kept on a stack so that a name met again inside its
// own resolution (a -> b -> a) reads as undefined; the depth and the number
// of lookups of one outermost call are bounded too, so that no set of lists
// makes resolution run without end.
const int max_depth = 256;
const zlong max_lookups = 100000;
// No text grows past this many units by substitution (4 MiB): past it the
// outermost substitution fails and leaves its text as it was.
const zulong max_result_units = 2u * 1024u * 1024u;

const ustring *resolving[max_depth];
int resolving_count = 0;
int busy = 0;
zlong lookups_left = 0;
// Set when a text would pass max_result_units; ends the whole outermost call.
int too_large = 0;
const variable_list *outermost = nullptr;

variable_list::chain_source active_source = nullptr;

class resolve_scope {
public:
    explicit resolve_scope(const variable_list *self) {
        if (busy++ == 0) {
            lookups_left = max_lookups;
            too_large = 0;
            outermost = self;
        }
    }
    ~resolve_scope() {
        if (--busy == 0) outermost = nullptr;
    }
    resolve_scope(const resolve_scope &) = delete;
    resolve_scope &operator=(const resolve_scope &) = delete;
};

int is_being_resolved(const ustring &name) {
    for (int i = 0; i < resolving_count; ++i) {
        if (resolving[i]->compare(name) == 0) return 1;
    }
    return 0;
}

// The list whose get_value answers every lookup of a substitution.
const variable_list *active_chain() {
    if (active_source != nullptr) return active_source();
    return outermost;
}

// A text under substitution. The scan moves from the right to the left and
// replaces only at its position, so the part left of the position is still
// a prefix of the original text, and the part from the position on is kept
// reversed: stepping left and replacing at the position then cost only the
// units they move, and the first ')' after the position is known from the
// stack of ')' positions, so a text full of unclosed "$(" is scanned in
// linear time.
class scan_text {
public:
    explicit scan_text(const ustring &text) : src(text.data()), left(text.size()) {}

    zulong size() const { return left + (zulong)right.size(); }

    // Moves the position left to the next "$(", 0 when there is none. The
    // units passed over are taken once; a text without a reference is
    // never copied.
    int step_to_open() {
        if (left == 0) return 0;
        if (!right.empty() && right.back() == '(' && src[left - 1] == '$') {
            push(src[--left]);
            return 1;
        }
        for (zulong p = left - 1; p-- > 0;) {
            if (src[p] == '$' && src[p + 1] == '(') {
                while (left > p) push(src[--left]);
                return 1;
            }
        }
        return 0;
    }

    // A "$(" starts at the position.
    int at_open() const {
        size_t n = right.size();
        return n >= 2 && right[n - 1] == '$' && right[n - 2] == '(';
    }

    // The distance from the position to the first ')' at or after
    // position + 2, or -1. Only the two units at the position can lie
    // above that limit, so at most three entries are looked at.
    zlong close_of_open() const {
        zlong limit = (zlong)right.size() - 3;
        if (limit < 0) return -1;
        for (size_t k = closes.size(); k-- > 0;) {
            if (closes[k] <= limit) return (zlong)right.size() - 1 - closes[k];
        }
        return -1;
    }

    // n units from the distance `from` after the position.
    ustring units(zulong from, zulong n) const {
        ustring out;
        out.append(n, 0);
        zulong top = (zulong)right.size() - 1;
        for (zulong i = 0; i < n; ++i) out[i] = right[top - from - i];
        return out;
    }

    // Replaces the n units from the position by v.
    void replace(zulong n, const ustring &v) {
        size_t base = right.size() - (size_t)n;
        while (!closes.empty() && closes.back() >= (zlong)base) closes.pop_back();
        const zunit *d = v.data();
        size_t m = (size_t)v.size();
        right.resize(base + m);
        for (size_t i = 0; i < m; ++i) {
            zunit u = d[m - 1 - i];
            right[base + i] = u;
            if (u == ')') closes.push_back((zlong)(base + i));
        }
    }

    void copy_to(ustring &out) const {
        ustring t(src, left);
        zulong n = (zulong)right.size();
        zulong base = t.size();
        t.append(n, 0);
        for (zulong i = 0; i < n; ++i) t[base + i] = right[n - 1 - i];
        out = t;
    }

private:
    void push(zunit u) {
        if (u == ')') closes.push_back((zlong)right.size());
        right.push_back(u);
    }

    const zunit *src;
    zulong left;                // units of src left of the position
    std::vector<zunit> right;   // the rest, its last unit at the position
    std::vector<zlong> closes;  // indexes of ')' in right, ascending
};

// The file-token step: a last reference named MIN or MAX that no list
// defines is resolved against the files of its directory. 1 when the text
// held such a token.
int minmax_step(ustring &text) {
    // Its lines are those of substitute_variables.
    TRACE_FOR((trace_site{"variable_list::substitute_variables", own_level}));
    const ustring open("$(");
    zulong s = text.rfind(open, ustring::npos);
    if (s == ustring::npos) return 0;
    zulong close = text.find(static_cast<zunit>(')'), s + 2);
    if (close == ustring::npos) return 0;
    ustring name = text.substr(s + 2, close - s - 2);
    if (!(name == "MIN") && !(name == "MAX")) return 0;
    TLOG(4, "Found token = <%s>", text_of(name.mbcs_str()));
    ustring key = minmax_variable_list::substitute_MinMax(text);
    // No file fits: the text keeps its token as it stands.
    if (!(key == "$(MIN)") && !(key == "$(MAX)")) text.replace(s, close - s + 1, key);
    TLOG(4, "Replaced token = <%s>", text_of(name.mbcs_str()));
    return 1;
}

// Longer values first.
int sort_pair_by_value_length(const void *a, const void *b) {
    const pair *pa = static_cast<const pair *>(*static_cast<codable *const *>(a));
    const pair *pb = static_cast<const pair *>(*static_cast<codable *const *>(b));
    zulong la = pa->get_y().size(), lb = pb->get_y().size();
    if (la > lb) return -1;
    if (la < lb) return 1;
    return 0;
}

int same_pairs(const vector &a, const vector &b) {
    if (a.size() != b.size()) return 0;
    for (int i = 0; i < a.size(); ++i) {
        if (!(*a[i] == *b[i])) return 0;
    }
    return 1;
}

}  // namespace

variable_list::variable_list(variable_list *defaults_list)
    : defaults(defaults_list), value_pairs(nullptr), wire_pairs(nullptr) {}

variable_list::variable_list(const variable_list &other)
    : Hashtable(other),
      defaults(other.defaults ? static_cast<variable_list *>(other.defaults->clone()) : nullptr),
      value_pairs(nullptr),
      wire_pairs(nullptr) {}

variable_list &variable_list::operator=(const variable_list &other) {
    TRACED("variable_list::operator=", own_level);
    if (this == &other) return *this;
    // Cloned before anything changes: other may lie in this list's chain.
    variable_list *chain = other.defaults ? static_cast<variable_list *>(other.defaults->clone()) : nullptr;
    Hashtable::operator=(other);
    variable_list *old = defaults;
    set_defaults(chain);
    delete old;
    end_substitute_values();
    return *this;
}

codable *variable_list::clone() const { return new (std::nothrow) variable_list(*this); }

variable_list::~variable_list() {
    delete defaults;
    delete value_pairs;
    delete wire_pairs;
}

const char *variable_list::codable_name() const { return cod_name; }

zlong variable_list::codable_version() const { return 1; }

codable *variable_list::build() { return new (std::nothrow) variable_list(nullptr); }

extern "C" codable *make_VariableList() { return variable_list::build(); }

void variable_list::set_active_chain_source(chain_source source) { active_source = source; }

// --- chain -----------------------------------------------------------------

void variable_list::set_defaults(variable_list *list) { defaults = list; }

variable_list *variable_list::get_defaults() {
    variable_list *last = this;
    while (last->defaults != nullptr) last = last->defaults;
    return last;
}

void variable_list::change_defaults(variable_list *list) {
    TRACED("variable_list::change_defaults", own_level);
    if (defaults == nullptr) {
        defaults = list;
        return;
    }
    variable_list *before = this;
    while (before->defaults->defaults != nullptr) before = before->defaults;
    if (before->defaults == list) return;  // already the tail
    delete before->defaults;
    before->defaults = list;
}

// --- lookup ----------------------------------------------------------------

ustring variable_list::variable_name(const ustring &name) {
    ustring ref("$(");
    ref += name;
    ref += ")";
    return ref;
}

const ustring *variable_list::own_value(const ustring &name) const {
    HashtableEntry *prev = nullptr;
    HashtableEntry *e = find_entry(name, name.hash_code(), &prev);
    return e != nullptr ? dynamic_cast<const ustring *>(e->value) : nullptr;
}

ustring *variable_list::lookup(const ustring &name, int through_check) const {
    resolve_scope scope(this);
    if (too_large || lookups_left <= 0 || resolving_count >= max_depth || is_being_resolved(name))
        return nullptr;
    --lookups_left;

    ustring *v = nullptr;
    const ustring *own = own_value(name);
    if (own != nullptr) {
        v = new (std::nothrow) ustring(*own);
    } else if (defaults != nullptr) {
        v = through_check ? defaults->check_defined(name) : defaults->get_value(name);
    }
    if (v == nullptr) return nullptr;

    const ustring self = variable_name(name);
    if (v->find(self) != ustring::npos) {
        delete v;
        return nullptr;
    }
    const variable_list *chain = active_chain();
    if (chain != nullptr) {
        resolving[resolving_count++] = &name;
        chain->scan(*v, 0, nullptr);
        --resolving_count;
        // The value is substituted as a text of its own, file token included.
        if (!too_large) minmax_step(*v);
        // What is left of the name itself came back through other names.
        if (too_large || v->find(self) != ustring::npos) {
            delete v;
            return nullptr;
        }
    }
    return v;
}

ustring *variable_list::get_value(const ustring &name) const {
    TRACED("variable_list::get_value", own_level);
    return lookup(name, 0);
}

ustring *variable_list::check_defined(const ustring &name) const {
    TRACED("variable_list::check_defined", own_level);
    return lookup(name, 1);
}

int variable_list::contains(const ustring &name) const {
    TRACED("variable_list::contains", own_level);
    HashtableEntry *prev = nullptr;
    int r = find_entry(name, name.hash_code(), &prev) != nullptr;
    if (!r && defaults != nullptr) r = defaults->contains(name);
    TRETURN(r);
}

// --- substitution ----------------------------------------------------------

int variable_list::scan(ustring &text, int check_self, ustring *undefined) const {
    int result = 1;
    scan_text t(text);
    int stay = 0;  // look at the same position again
    int replaced = 0;
    for (;;) {
        if (too_large) return 0;
        if (!stay && !t.step_to_open()) break;
        stay = 0;
        if (!t.at_open()) continue;
        zlong close = t.close_of_open();
        // No ')' follows: the "$(" stays literal text.
        if (close < 0) continue;
        ustring name = t.units(2, (zulong)close - 2);
        ustring *v = nullptr;
        if (check_self) {
            v = check_defined(name);
        } else {
            const variable_list *chain = active_chain();
            if (chain != nullptr) v = chain->get_value(name);
        }
        if (too_large) {
            delete v;
            return 0;
        }
        if (v == nullptr) {
            result = 0;
            if (check_self) {
                if (undefined != nullptr) *undefined = name;
                return 0;
            }
            continue;
        }
        zulong now = t.size();
        zulong after = now - ((zulong)close + 1) + v->size();
        if (after > max_result_units && after > now) {
            const char *const ztr_name_ = "variable_list::substitute_variables";
            const int ztr_own_ = own_level;
            TLOG(2, "substitution would make a text of more than %u units: the text is left as it was",
                 (unsigned)max_result_units);
            too_large = 1;
            delete v;
            return 0;
        }
        // The value is looked at again from the same place: it may itself
        // begin a reference together with the text after it.
        t.replace((zulong)close + 1, *v);
        delete v;
        stay = 1;
        replaced = 1;
    }
    if (replaced) t.copy_to(text);
    return result;
}

int variable_list::substitute_variables(ustring &text) const {
    TRACED("variable_list::substitute_variables", own_level);
    resolve_scope scope(this);
    int result = scan(text, 0, nullptr);
    // Past the size cap the text is as it was: the scan wrote nothing back.
    if (!too_large && minmax_step(text)) result = 1;
    TRETURN(result);
}

ustring variable_list::substitute_variables(const ustring &text) const {
    TRACED("variable_list::substitute_variables", own_level);
    ustring copy(text);
    if (substitute_variables(copy)) return copy;
    return ustring();
}

ustring variable_list::lookup_undefined_variables(const ustring &text) const {
    TRACED("variable_list::lookup_undefined_variables", own_level);
    resolve_scope scope(this);
    ustring copy(text);
    ustring undefined;
    scan(copy, 1, &undefined);
    return undefined;
}

// --- reverse substitution --------------------------------------------------

void variable_list::start_substitute_values(const vector &excluded) const {
    TRACED("variable_list::start_substitute_values", own_level);
    end_substitute_values();
    resolve_scope scope(this);
    vector *pairs = new (std::nothrow) vector(1);
    if (pairs == nullptr) return;
    for (const variable_list *l = this; l != nullptr; l = l->defaults) {
        Keyslist keys(l->table, l->length);
        while (HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement())) {
            const ustring *name = dynamic_cast<const ustring *>(e->key);
            const ustring *value = dynamic_cast<const ustring *>(e->value);
            if (name == nullptr || value == nullptr) continue;
            // Only the value that a lookup would find first.
            int shadowed = 0;
            for (const variable_list *m = this; m != l && !shadowed; m = m->defaults) {
                HashtableEntry *prev = nullptr;
                shadowed = m->find_entry(*name, name->hash_code(), &prev) != nullptr;
            }
            if (shadowed || excluded.index_of(*name) >= 0) continue;
            ustring v(*value);
            substitute_variables(v);
            // Replacing an empty value, or one that its own reference holds
            // or that holds its own reference, would never end.
            const ustring ref = variable_name(*name);
            if (v.empty() || ref.find(v) != ustring::npos || v.find(ref) != ustring::npos) {
                TLOG(4, "'%s' is not used to replace values", text_of(name->mbcs_str()));
                continue;
            }
            pair *p = new (std::nothrow) pair(*name, v);
            if (p != nullptr) pairs->push_back(p);
        }
    }
    pairs->sort(sort_pair_by_value_length);
    value_pairs = pairs;
}

void variable_list::substitute_values(ustring &text) const {
    TRACED("variable_list::substitute_values", own_level);
    if (value_pairs == nullptr) {
        vector none(0);
        start_substitute_values(none);
        if (value_pairs == nullptr) return;
    }
    for (int i = 0; i < value_pairs->size(); ++i) {
        const pair *p = static_cast<const pair *>((*value_pairs)[i]);
        const ustring &value = p->get_y();
        const ustring ref = variable_name(p->get_x());
        // Each replacement takes at least one unit of the text it was given
        // unless one made the value appear anew across its edges; the bound
        // stops such a pair.
        zulong rounds = text.size() + 1;
        zulong at = text.find(value);
        while (at != ustring::npos && rounds-- > 0) {
            text.replace(at, value.size(), ref);
            at = text.find(value);
        }
    }
}

ustring variable_list::substitute_values(const ustring &text) const {
    ustring copy(text);
    substitute_values(copy);
    return copy;
}

void variable_list::end_substitute_values() const {
    delete value_pairs;
    value_pairs = nullptr;
}

// --- wire form and package definitions -------------------------------------

void variable_list::encode_object(encoder &e) const {
    TRACED("variable_list::encode_object", own_level);
    // A package's list heads its chain; what it saves is the chain's tail.
    if (defaults != nullptr) {
        defaults->encode_object(e);
        return;
    }
    codable::encode_object(e);
    // An encoder knows an object it wrote before by its address, so the
    // pairs written must outlive the encoding: pairs freed at once would let
    // a later object at a reused address go out as a reference to them.
    vector *fresh = new (std::nothrow) vector(1);
    if (fresh == nullptr) return;
    Keyslist keys(table, length);
    while (HashtableEntry *entry = static_cast<HashtableEntry *>(keys.nextElement())) {
        const ustring *name = dynamic_cast<const ustring *>(entry->key);
        const ustring *value = dynamic_cast<const ustring *>(entry->value);
        if (name == nullptr || value == nullptr) continue;
        pair *p = new (std::nothrow) pair(*name, *value);
        if (p != nullptr) fresh->push_back(p);
    }
    // The same pairs again are the same objects again for an encoder that
    // wrote them before.
    if (wire_pairs != nullptr && same_pairs(*wire_pairs, *fresh)) {
        delete fresh;
    } else {
        delete wire_pairs;
        wire_pairs = fresh;
    }
    vector_iterator it(wire_pairs, 0);
    e.encode_iterator(100, it);
}

codable *variable_list::decode_object(decoder &d, zlong version) {
    TRACED("variable_list::decode_object", own_level);
    codable::decode_object(d, version);
    iterator *it = nullptr;
    d.decode_iterator(100, &it);
    if (it == nullptr) return this;
    vector arrived(0);
    while (it->hasMoreElements()) arrived.push_back(it->nextElement());
    delete it;

    // Elements may be references to objects read before this list, which
    // others hold: only the objects read inside this list's record (after
    // the list itself) are the list's to free. A list that the decoder did
    // not register frees nothing.
    std::unordered_map<const codable *, zlong> first_id;
    for (int i = 0; i < arrived.size(); ++i) first_id.emplace(arrived[i], -1);
    size_t unseen = first_id.size();
    zlong own_id = -1;
    for (zlong id = 0; unseen > 0 && id < 0x7FFFFFFF; ++id) {
        const codable *o = d.find(id);
        if (o == nullptr) continue;
        if (o == this && own_id < 0) own_id = id;
        auto f = first_id.find(o);
        if (f != first_id.end() && f->second < 0) {
            f->second = id;
            --unseen;
        }
    }

    for (int i = 0; i < arrived.size(); ++i) {
        const pair *p = dynamic_cast<const pair *>(arrived[i]);
        if (p == nullptr) {
            TLOG(2, "decoding error: foreign object in the variable list");
            continue;
        }
        put(p->get_x(), p->get_y());
    }
    std::unordered_set<const codable *> freed;
    for (int i = 0; i < arrived.size(); ++i) {
        codable *o = arrived[i];
        if (o == this || freed.count(o)) continue;
        auto f = first_id.find(o);
        if (own_id < 0 || f == first_id.end() || f->second <= own_id) continue;
        freed.insert(o);
        d.forget(o);
        delete o;
    }
    return this;
}

void variable_list::import(importer &in) {
    TRACED("variable_list::import", own_level);
    ustring name, value;
    while (in.next_variable(name, value)) {
        put(name, value);
        name = ustring();
        value = ustring();
    }
}

void variable_list::export_(exporter &out) {
    TRACED("variable_list::export_", own_level);
    Keyslist keys(table, length);
    while (HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement())) {
        const ustring *name = dynamic_cast<const ustring *>(e->key);
        const ustring *value = dynamic_cast<const ustring *>(e->value);
        if (name != nullptr && value != nullptr) out.put_variable(*name, *value);
    }
}

namespace {

int substitute_in(const variable_list &list, ustring &text) { return list.substitute_variables(text); }

}  // namespace

int (*const decoder_substitute)(const variable_list &, ustring &) = &substitute_in;
