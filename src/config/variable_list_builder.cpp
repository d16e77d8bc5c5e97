#include "config/variable_list_builder.h"

#include <new>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "config/base_configuration.h"
#include "config/built_in_variable_list.h"
#include "config/command_line_variable_list.h"
#include "config/environment_variable_list.h"
#include "config/user_file_variable_list.h"
#include "config/variable_list.h"
#include "platform/hrn.h"
#include "platform/mg_mem.h"
#include "text/traced.h"

variable_list *variable_list_builder::_importer_variables = nullptr;
variable_list *variable_list_builder::_decoder_variables = nullptr;
variable_list *variable_list_builder::_autopack_variables = nullptr;
variable_list *variable_list_builder::_dependency_variables = nullptr;

namespace {

const int own_level = default_own_level;

typedef variable_list *(*source_fn)();

// A member of a chain that stands for a process-wide list: it asks that
// list, then the rest of its own chain, and never owns or relinks the list.
// The list is fetched at every lookup, so a list that was terminated (or
// built anew) behind the chain's back is never used after its deletion.
class chain_link : public variable_list {
public:
    // The list is made now if it does not exist yet, as asking for it by
    // name would, so that it can be bound and filled before its first lookup.
    chain_link(source_fn s, variable_list *next) : variable_list(next), source(s) { source(); }
    chain_link(const chain_link &other) : variable_list(other), source(other.source) {}

    codable *clone() const override { return new (std::nothrow) chain_link(*this); }
    ~chain_link() override {}

    ustring *get_value(const ustring &name) const override {
        variable_list *s = source();
        ustring *v = s != nullptr ? s->get_value(name) : nullptr;
        return v != nullptr ? v : variable_list::get_value(name);
    }
    ustring *check_defined(const ustring &name) const override {
        variable_list *s = source();
        ustring *v = s != nullptr ? s->check_defined(name) : nullptr;
        return v != nullptr ? v : variable_list::check_defined(name);
    }
    int contains(const ustring &name) const override {
        variable_list *s = source();
        if (s != nullptr && s->contains(name)) return 1;
        return variable_list::contains(name);
    }

private:
    source_fn source;
};

// The command-line list keeps the arguments of the call that built it, so
// a chain never builds it again; the other lists are built on demand.
variable_list *command_line_source() { return command_line_variable_list::peek(); }
variable_list *user_file_source() { return user_file_variable_list::get_list(); }
variable_list *built_in_source() { return built_in_variable_list::get_list(); }
variable_list *dynamic_source() { return dynamic_list.get_list(); }
variable_list *environment_source() { return environment_variable_list::get_list(); }
variable_list *installed_source() { return installed_list.get_list(); }

// What each chain owns besides its links: the member in front of the tail,
// and the tail the caller handed over.
variable_list *importer_last = nullptr;
variable_list *importer_tail = nullptr;
variable_list *decoder_scan = nullptr;
variable_list *decoder_tail = nullptr;
variable_list *autopack_tail = nullptr;
variable_list *dependency_tail = nullptr;
variable_list *dependency_head = nullptr;

variable_list *active_chain_head() { return variable_list_builder::get_active_variables(); }

void install_active_chain() { variable_list::set_active_chain_source(&active_chain_head); }

source_fn singleton_source(const variable_list *list) {
    if (list == nullptr) return nullptr;
    if (list == command_line_variable_list::peek()) return &command_line_source;
    if (list == user_file_variable_list::peek()) return &user_file_source;
    if (list == built_in_variable_list::peek()) return &built_in_source;
    if (list == dynamic_list.peek()) return &dynamic_source;
    if (list == environment_variable_list::peek()) return &environment_source;
    if (list == installed_list.peek()) return &installed_source;
    return nullptr;
}

int held_by_a_chain(const variable_list *list) {
    const variable_list *held[] = {
        variable_list_builder::get_internal_variables(), importer_last, importer_tail, decoder_scan,
        decoder_tail, autopack_tail, dependency_tail, dependency_head};
    for (const variable_list *h : held) {
        if (h != nullptr && h == list) return 1;
    }
    return 0;
}

// The list that a chain can own in place of the one a caller hands over: a
// process-wide list is only referred to, and a list that another chain owns
// already is copied, so that every list is deleted once.
variable_list *adopt(variable_list *list) {
    TRACED("variable_list_builder::adopt", own_level);
    if (list == nullptr) return nullptr;
    source_fn s = singleton_source(list);
    if (s != nullptr) return new chain_link(s, nullptr);
    if (held_by_a_chain(list)) {
        TLOG(3, "the list is in another chain already: the chain takes a copy");
        return static_cast<variable_list *>(list->clone());
    }
    return list;
}

// A new list on the inventory scan file.
variable_list *scan_file_list(variable_list *next) {
    user_file_variable_list *scan = new user_file_variable_list(get_hwfile());
    scan->set_defaults(next);
    return scan;
}

}  // namespace

variable_list *variable_list_builder::get_active_variables() {
    if (_decoder_variables != nullptr) return _decoder_variables;
    if (_autopack_variables != nullptr) return _autopack_variables;
    return _importer_variables;
}

variable_list *variable_list_builder::get_importer_variables(variable_list *list) {
    TRACED("variable_list_builder::get_importer_variables", own_level);
    install_active_chain();
    if (_importer_variables != nullptr) {
        if (list == nullptr || list == importer_tail) return _importer_variables;
        variable_list *tail = adopt(list);
        delete importer_tail;
        importer_tail = tail;
        importer_last->set_defaults(tail);
        return _importer_variables;
    }
    importer_tail = adopt(list);
    importer_last = new chain_link(&installed_source, importer_tail);
    variable_list *dyn = new chain_link(&dynamic_source, importer_last);
    _importer_variables = new chain_link(&built_in_source, dyn);
    return _importer_variables;
}

variable_list *variable_list_builder::get_decoder_variables(_sequence_string *arguments,
                                                            variable_list *list) {
    TRACED("variable_list_builder::get_decoder_variables", own_level);
    install_active_chain();
    command_line_variable_list *c = command_line_variable_list::get_list(arguments);
    if (_decoder_variables == nullptr) {
        variable_list *tail = list != nullptr ? adopt(list) : nullptr;
        merge_variables(tail, c);
        decoder_tail = tail;
        decoder_scan = scan_file_list(tail);
        variable_list *env = new chain_link(&environment_source, decoder_scan);
        variable_list *dyn = new chain_link(&dynamic_source, env);
        variable_list *bi = new chain_link(&built_in_source, dyn);
        variable_list *uf = new chain_link(&user_file_source, bi);
        _decoder_variables = new chain_link(&command_line_source, uf);
        return _decoder_variables;
    }
    if (list != nullptr && list == decoder_tail) {
        merge_variables(decoder_tail, c);
        return _decoder_variables;
    }
    variable_list *tail = list != nullptr ? adopt(list) : nullptr;
    merge_variables(tail, c);
    delete decoder_tail;
    decoder_tail = tail;
    decoder_scan->set_defaults(tail);
    return _decoder_variables;
}

variable_list *variable_list_builder::get_autopack_variables(variable_list *list) {
    TRACED("variable_list_builder::get_autopack_variables", own_level);
    install_active_chain();
    if (_autopack_variables != nullptr) return _autopack_variables;
    autopack_tail = adopt(list);
    _autopack_variables = new chain_link(&built_in_source, autopack_tail);
    return _autopack_variables;
}

variable_list *variable_list_builder::get_dependency_variables(Persistent_Hashtable &catalog,
                                                               const ustring &package_name, int refresh,
                                                               variable_list *list) {
    TRACED("variable_list_builder::get_dependency_variables", own_level);
    TLOG(5, "package '%s', refresh %d", package_name.mbcs_str(), refresh);
    if (_dependency_variables != nullptr && refresh == 0) return _dependency_variables;
    if (_dependency_variables != nullptr) {
        delete _dependency_variables;
        _dependency_variables = nullptr;
        dependency_tail = dependency_head = nullptr;
    }
    // The user variables file is read anew by the next lookup that needs it.
    user_file_variable_list::terminate();
    // The chain's own list heads it, so that the dependency check finds the
    // installed software in the head's own table; the process-wide list
    // stays the one of the importer chain.
    dependency_tail = adopt(list);
    variable_list *scan = scan_file_list(dependency_tail);
    dependency_head = installed_list.make_from_catalog(catalog, package_name);
    dependency_head->set_defaults(scan);
    _dependency_variables = dependency_head;
    return _dependency_variables;
}

void variable_list_builder::free_variables() {
    TRACED("variable_list_builder::free_variables", own_level);
    variable_list **heads[] = {&_importer_variables, &_decoder_variables, &_autopack_variables,
                               &_dependency_variables};
    for (variable_list **h : heads) {
        delete *h;
        *h = nullptr;
    }
    importer_last = importer_tail = nullptr;
    decoder_scan = decoder_tail = nullptr;
    autopack_tail = dependency_tail = dependency_head = nullptr;
    built_in_variable_list::terminate();
    dynamic_list.terminate();
    user_file_variable_list::terminate();
    environment_variable_list::terminate();
    command_line_variable_list::terminate();
    installed_list.terminate();
}

zq_pathname get_hwfile() {
    TRACED("::get_hwfile", own_level);
    base_configuration cfg;
    if (hrn_get_cache_base() != nullptr) {
        char *base = hrn_expand_variable("IBASE");
        if (base != nullptr) {
            zq_pathname path(base);
            path += "inv\\SCANNER\\zq_scan.nfo";
            mg_free(base);
            cfg.set_inventory_scan_file(path);
            TLOG(4, "inventory scan file '%s'", path.mbcs_str());
            return path;
        }
    }
    return cfg.get_inventory_scan_file();
}

void merge_variables(variable_list *&dst, variable_list *src) {
    TRACED("::merge_variables", own_level);
    if (dst == nullptr) dst = new variable_list(nullptr);
    if (src == nullptr) return;
    Keyslist keys(src->get_table(), src->get_length());
    while (HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement())) {
        if (e->key == nullptr || e->value == nullptr) continue;
        dst->update(*e->key, *e->value);
    }
}
