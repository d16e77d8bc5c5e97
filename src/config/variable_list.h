// Variable names and their values, with a chain of further lists (the
// defaults) for names this list does not hold, and the substitution of
// $(name) references in texts.
#ifndef ULVEX_CONFIG_VARIABLE_LIST_H
#define ULVEX_CONFIG_VARIABLE_LIST_H

#include <vector>

#include "codable/codable.h"
#include "text/ustring.h"

class variable_list : public codable {
public:
    static const char *const cod_name;

    // The list owns `defaults` (may be null) and with it the chain behind it.
    explicit variable_list(variable_list *defaults);
    variable_list(const variable_list &other);

    // codable slots, in order
    codable *clone() const override;
    ~variable_list() override;
    const char *codable_name() const override;
    void import(importer &i) override;
    void export_(exporter &e) override;

    // A new copy of the name's value with its references substituted (the
    // caller deletes it), or null when no list of the chain defines the name,
    // when the value refers to the name itself, or when resolving it runs in
    // a cycle of names.
    virtual ustring *get_value(const ustring &name) const;

    // Stores the pair unless the name is already present; 1 when stored.
    int put(const ustring &name, const ustring &value);

    // Replaces each $(name) reference of text in place, from the right; an
    // undefined reference stays. 0 when a reference stayed unresolved, else 1.
    int substitute_variables(ustring &text) const;

    // "$(" + name + ")"
    static ustring variable_name(const ustring &name);

private:
    variable_list &operator=(const variable_list &) = delete;
    const ustring *own_value(const ustring &name) const;
    // The list through which references are resolved: the one that the
    // outermost lookup or substitution in progress was asked on.
    const variable_list *active_chain() const;

    struct entry {
        ustring name;
        ustring value;
    };
    std::vector<entry> entries;
    variable_list *defaults;  // owned
};

#endif
