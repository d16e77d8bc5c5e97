#include "config/variable_list.h"

#include "text/traced.h"

const char *const variable_list::cod_name = "com.corvex.zq.cmObjects.VariableList";

namespace {

// Resolution of references nests through get_value and substitute_variables.
// The names being resolved are kept on a stack so that a name met again
// inside its own resolution (a cycle a -> b -> a) reads as undefined; the
// depth and the number of lookups of one outermost call are bounded as well,
// so that no list can make resolution run without end.
const int k_max_depth = 256;
const zlong k_max_lookups = 100000;

const ustring *resolving[k_max_depth];
int resolving_count = 0;
int busy = 0;
zlong lookups_left = 0;
const variable_list *outermost = nullptr;

class resolve_scope {
public:
    explicit resolve_scope(const variable_list *self) {
        if (busy++ == 0) {
            lookups_left = k_max_lookups;
            outermost = self;
        }
    }
    ~resolve_scope() {
        if (--busy == 0) outermost = nullptr;
    }
};

int is_being_resolved(const ustring &name) {
    for (int i = 0; i < resolving_count; ++i) {
        if (resolving[i]->compare(name) == 0) return 1;
    }
    return 0;
}

}  // namespace

variable_list::variable_list(variable_list *defaults_list) : defaults(defaults_list) {}

variable_list::variable_list(const variable_list &other)
    : codable(other),
      entries(other.entries),
      defaults(other.defaults ? static_cast<variable_list *>(other.defaults->clone()) : nullptr) {}

codable *variable_list::clone() const { return new variable_list(*this); }

variable_list::~variable_list() { delete defaults; }

const char *variable_list::codable_name() const { return cod_name; }

void variable_list::import(importer &) {}

void variable_list::export_(exporter &) {}

const variable_list *variable_list::active_chain() const {
    return outermost != nullptr ? outermost : this;
}

ustring variable_list::variable_name(const ustring &name) {
    ustring ref("$(");
    ref += name;
    ref += ")";
    return ref;
}

const ustring *variable_list::own_value(const ustring &name) const {
    for (const entry &e : entries) {
        if (e.name.compare(name) == 0) return &e.value;
    }
    return nullptr;
}

int variable_list::put(const ustring &name, const ustring &value) {
    TRACED("variable_list::put", 5);
    if (own_value(name) != nullptr) {
        TRETURN_INT(0);
        return 0;
    }
    entries.push_back(entry{name, value});
    TRETURN_INT(1);
    return 1;
}

ustring *variable_list::get_value(const ustring &name) const {
    TRACED("variable_list::get_value", 5);
    resolve_scope scope(this);
    if (lookups_left <= 0 || resolving_count >= k_max_depth || is_being_resolved(name)) return nullptr;
    --lookups_left;

    ustring *v = nullptr;
    const ustring *own = own_value(name);
    if (own != nullptr) {
        v = new ustring(*own);
    } else if (defaults != nullptr) {
        v = defaults->get_value(name);
    }
    if (v == nullptr) return nullptr;

    const ustring self = variable_name(name);
    if (v->find(self) != ustring::npos) {
        delete v;
        return nullptr;
    }
    resolving[resolving_count++] = &name;
    active_chain()->substitute_variables(*v);
    --resolving_count;
    // What is left of the name itself came back through a cycle.
    if (v->find(self) != ustring::npos) {
        delete v;
        return nullptr;
    }
    return v;
}

int variable_list::substitute_variables(ustring &text) const {
    TRACED("variable_list::substitute_variables", 5);
    resolve_scope scope(this);
    const ustring open("$(");
    int result = 1;
    zulong s = text.rfind(open, ustring::npos);
    while (s != ustring::npos) {
        zulong from = s;  // where the next search starts, at or before it
        int moved_left = 1;
        zulong close = text.find(static_cast<zunit>(')'), s + 2);
        if (close != ustring::npos) {
            ustring name = text.substr(s + 2, close - s - 2);
            ustring *v = active_chain()->get_value(name);
            if (v != nullptr) {
                text.replace(s, close - s + 1, *v);
                delete v;
                moved_left = 0;
            } else {
                result = 0;
            }
        }
        if (moved_left) {
            if (from == 0) break;
            from -= 1;
        }
        s = text.rfind(open, from);
    }
    TRETURN_INT(result);
    return result;
}
