// The package-definition rules read from the rules file ("rules.spr"): the
// accepted definition versions, the signature, and one stanza descriptor per
// action block. Hosts initialise it once and then look descriptors up.
#ifndef ULVEX_RULES_RULES_CHECKER_H
#define ULVEX_RULES_RULES_CHECKER_H

#include "codable/Hashtable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class attribute_descriptor;
class stanza_descriptor;
class tokenizer;
class zq_pathname;

class ULVEX_EXPORT rules_checker {
public:
    rules_checker();

    // Reads the rules file. 1 when it was read to its end (or to a token that
    // ends the action blocks); 0 on any failure, with error_line -1 when the
    // file cannot be read, else the line of the first syntax error. What was
    // stored before a failure, or by an earlier call, stays.
    int initialize(const zq_pathname &path);

    // The descriptor stored under the key (borrowed), or null.
    const stanza_descriptor *get_stanza_descriptor(const ustring &key) const;
    // The descriptor of action `name` inside `context`: the one stored under
    // the name when it has no contexts or lists this one; else the one stored
    // under name.context, and `name` becomes that key; else null.
    const stanza_descriptor *get_stanza_descriptor(ustring &name, const ustring &context) const;
    // The attribute of the stanza stored under the key `stanza`, else the
    // first one found through its inherited stanzas, depth-first; null when
    // there is none. An inherited name that closes a cycle is passed.
    const attribute_descriptor *get_attribute_descriptor(const ustring &attribute,
                                                         const ustring &stanza) const;
    // 1 when `version` is one of the versions; then every "4.2" of the
    // signature becomes `version`, for good. Else 0 and `version` becomes the
    // last version of the list (empty when the list is empty).
    int validate_version(ustring &version);

    const ustring &get_versions() const { return versions; }
    const ustring &get_signature() const { return signature; }
    const ustring &get_root_stanza() const { return root_stanza; }
    const Hashtable &get_stanzas() const { return stanzas; }
    // 0 before any failure.
    zlong get_error_line() const { return error_line; }

private:
    rules_checker(const rules_checker &) = delete;
    rules_checker &operator=(const rules_checker &) = delete;

    int process_versions(tokenizer &t);
    int process_signature(tokenizer &t);
    int process_stanza(tokenizer &t, stanza_descriptor &stanza);
    int process_stanza_keyword(tokenizer &t, stanza_descriptor &stanza, const ustring &keyword);
    int process_stanza_attribute(tokenizer &t, stanza_descriptor &stanza, const ustring &name);
    // Stores the descriptor under its name, else under name.context; deletes
    // it when that key is taken too.
    void store_stanza(const ustring &name, stanza_descriptor *stanza);

    ustring versions;
    ustring signature;
    ustring root_stanza;
    Hashtable stanzas;
    zlong error_line;
};

#endif
