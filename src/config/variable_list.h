// Variable names and their values, with a chain of further lists (the
// defaults) for names this list does not hold, the substitution of $(name)
// references in texts and the reverse substitution of values by references.
#ifndef ULVEX_CONFIG_VARIABLE_LIST_H
#define ULVEX_CONFIG_VARIABLE_LIST_H

#include "codable/Hashtable.h"
#include "text/ustring.h"

class vector;

class ULVEX_EXPORT variable_list : public Hashtable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.VariableList"

    // The list owns `defaults` (may be null) and with it the chain behind it.
    explicit variable_list(variable_list *defaults);
    // The table and a clone of the chain behind it.
    variable_list(const variable_list &other);
    // The table and a clone of the other's chain; the chain this list held
    // before is deleted.
    variable_list &operator=(const variable_list &other);

    // codable slots, in order
    codable *clone() const override;
    ~variable_list() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    // Writes the entries of the last list of the chain only.
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // Slots added here, after the Hashtable ones. Each lookup gives a new
    // copy of the value with its references substituted (the caller deletes
    // it), or null when no list of the chain defines the name, when the
    // value refers to the name itself, or when resolving it comes back to
    // the name through other names.
    virtual ustring *get_value(const ustring &name) const;
    virtual ustring *check_defined(const ustring &name) const;
    // A key of this list or of a later one; no substitution.
    virtual int contains(const ustring &name) const;

    static codable *build();

    using Hashtable::contains;
    using Hashtable::get;
    using Hashtable::put;
    using Hashtable::update;

    // The previous defaults list is neither deleted nor changed.
    void set_defaults(variable_list *list);
    // The last list of the chain (this list when it has no defaults).
    variable_list *get_defaults();
    // Deletes the last list of the chain and puts `list` in its place; a
    // list without defaults takes `list` as its defaults.
    void change_defaults(variable_list *list);

    // Replaces each $(name) reference of text in place, from the right,
    // through the active chain; an undefined reference stays. 0 when a
    // reference stayed unresolved, else 1.
    int substitute_variables(ustring &text) const;
    // The substituted copy, or the empty text when a reference stayed.
    ustring substitute_variables(const ustring &text) const;

    // Reverse substitution: values become references, longest values first.
    // The pairs are gathered once (leaving out the names in `excluded`) and
    // kept until end_substitute_values.
    void start_substitute_values(const vector &excluded) const;
    void substitute_values(ustring &text) const;
    ustring substitute_values(const ustring &text) const;
    void end_substitute_values() const;

    // The name of the first reference, from the right, that this list's
    // check_defined does not know, or the empty text.
    ustring lookup_undefined_variables(const ustring &text) const;

    // "$(" + name + ")"
    static ustring variable_name(const ustring &name);

    // The head of the chain through which substitution resolves names,
    // whatever list it is called on; installed by the code that builds the
    // process-wide chains. While no source is installed, the list that the
    // outermost lookup or substitution was called on stands in; once one
    // is installed and gives null, references stay unresolved.
    typedef variable_list *(*chain_source)();
    static void set_active_chain_source(chain_source source);

private:
    // The value this list itself holds for name (still the table's), or null.
    const ustring *own_value(const ustring &name) const;
    // Shared by get_value and check_defined: `through` picks the call made
    // on the defaults list.
    ustring *lookup(const ustring &name, int through_check) const;
    // The scan of substitute_variables; `check_self` looks names up with
    // this list's check_defined instead of the active chain and stops at
    // the first undefined name, which it stores in `undefined`.
    int scan(ustring &text, int check_self, ustring *undefined) const;
    void drop_chain();

    variable_list *defaults;  // owned
    mutable vector *value_pairs;  // owning, pairs of the reverse substitution
    mutable vector *wire_pairs;   // owning, the pairs of the last encoding
};

extern "C" ULVEX_EXPORT codable *make_VariableList();

#endif
