/*
 * Reads a rules file into memory and answers lookups from what it stored. initialize must run
 * first: it passes one tokenizer down through the versions line, the signature line and then the
 * action blocks, each step going on where the one before stopped. A block becomes a
 * stanza_descriptor, filled by the keyword and attribute readers and handed to store_stanza, which
 * puts it in the shared table under its name or under name.context. The lookups borrow descriptors
 * from that table, and the attribute search follows inherited names through it. validate_version
 * works on the versions and signature texts instead.
 */
#include "rules/rules_checker.h"

#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "codable/buffered_input_channel.h"
#include "codable/vector.h"
#include "fs/file.h"
#include "fs/file_input_channel.h"
#include "fs/zq_pathname.h"
#include "rules/attribute_descriptor.h"
#include "rules/stanza_descriptor.h"
#include "rules/value_validation.h"
#include "text/istream_reader.h"
#include "codable/text_utilities.h"
#include "text/tokenizer.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const int read_block = 65536;

// mbcs_str may give null, and a null argument for %s is undefined behaviour, so the log lines get
// an empty text in its place.
const char *text_of(const ustring &s) {
    const char *t = s.mbcs_str();
    return t != nullptr ? t : "";
}

// For a quoted text the tokenizer gives the quote character as the token type.
int is_quote(int type) { return type == '"' || type == '\''; }

// The next token's text when it is a word or a quoted text; any other token
// gives the empty value and is consumed all the same.
ustring get_value(tokenizer &t) {
    // The token text is used for these kinds alone, so a caller sees a stray '=' or '}' as an
    // empty value, not as an error.
    int type = t.next_token();
    if (type == tokenizer::token_word || is_quote(type)) return t.get_token_string();
    return ustring();
}

// Word characters beyond the defaults, so that lists and names are one word.
void set_up(tokenizer &t) {
    // Without this a value such as a,b:c would come as several tokens, and get_value, which takes
    // one token, would return just the a.
    t.set_word_chars('*', '*');
    t.set_word_chars(',', ',');
    t.set_word_chars(':', ':');
    t.set_word_chars('_', '_');
    t.set_word_chars('-', '-');
    t.set_comment_char('#');
    // These three must stay tokens of their own, because the parsers compare the token type with
    // the character itself.
    t.set_ordinary_char('=');
    t.set_ordinary_char('{');
    t.set_ordinary_char('}');
}

// Null when the list is empty or its first element is no ustring, so one null test covers both
// cases for the callers.
const ustring *first_text(const vector &v) {
    return v.size() > 0 ? dynamic_cast<const ustring *>(v[0]) : nullptr;
}

}  // namespace

#define QUITTING() TLOG(4, "<><><><><> QUITTING")

rules_checker::rules_checker() : error_line(0) {}

int rules_checker::initialize(const zq_pathname &path) {
    TRACED("rules_checker::initialize", own_level);
    file rules(path);
    // Tested before a channel is opened; error_line -1 tells this failure apart from a syntax
    // error.
    if (!rules.can_read() || !rules.exists()) {
        error_line = -1;
        TLOG(2, "rulefile '%s' cannot be read. errno = %d", text_of(path.to_string()), rules.error());
        TRETURN(0);
    }
    file_input_channel channel(path);
    if (channel.get_error() != 0) {
        error_line = -1;
        TLOG(2, "rulefile '%s' cannot be read. errno = %d", text_of(path.to_string()),
             channel.get_fd()->get_errno());
        TRETURN(0);
    }
    // The reader takes the bytes one by one: a buffer spares a system call
    // per byte. The file channel stays ours (inhibited), for its error.
    channel.inhibit(1);
    // Declared between the channel and the tokenizer on purpose: locals die in reverse order, so
    // the tokenizer and its reader go first, while the buffer they close still exists, and the
    // buffer goes before the channel it reads.
    buffered_input_channel buffered(&channel, read_block);
    // The tokenizer closes and frees the reader; the reader closes the buffer.
    tokenizer t(new istream_reader(&buffered, 1));
    set_up(t);

    // A read error looks like the end of the file to the tokenizer: it must
    // not pass for a short file, nor for a syntax error.
    auto unreadable = [&]() {
        // Without a read error error_line is left alone. With one, the -1 replaces the line
        // number, so the failure paths below set the line first and call this afterwards.
        if (channel.get_error() == 0) return 0;
        error_line = -1;
        TLOG(2, "rulefile '%s' cannot be read. errno = %d", text_of(path.to_string()),
             channel.get_fd()->get_errno());
        return 1;
    };

    // The order is fixed: versions, signature, blocks. A signature line placed first fails here,
    // since process_versions looks at the very next token.
    if (!process_versions(t)) {
        error_line = t.get_line_number();
        TLOG(2, "ERROR IN PROCESS VERSIONS.");
        unreadable();
        TRETURN(0);
    }
    if (!process_signature(t)) {
        error_line = t.get_line_number();
        TLOG(2, "ERROR IN PROCESS SIGNATURE.");
        unreadable();
        TRETURN(0);
    }
    // The blocks end at the end of the file or at the first token that is no
    // word; whatever follows such a token is not read.
    while (t.next_token() == tokenizer::token_word) {
        // Copied now, because the next call moves the tokenizer on to the brace.
        ustring name(t.get_token_string());
        int brace = t.next_token();
        if (brace != '{') {
            error_line = t.get_line_number();
            TLOG(2, "SYNTAX ERROR PROCESSING RULES FILE. EXPECTED { AND FOUND '%c'", brace);
            unreadable();
            TRETURN(0);
        }
        // Held by a unique_ptr so that a block that fails halfway is freed on return; blocks
        // stored earlier stay in the table.
        std::unique_ptr<stanza_descriptor> stanza(new stanza_descriptor());
        if (!process_stanza(t, *stanza)) {
            error_line = t.get_line_number();
            TLOG(2, "ERROR IN PROCESS ACTION '%s'", text_of(name));
            unreadable();
            TRETURN(0);
        }
        // The contexts are read before store_stanza, which may delete the descriptor. If several
        // blocks have root as their first context, the last one gives root_stanza.
        const ustring *first = first_text(stanza->get_contexts());
        if (first != nullptr && equals_word(*first, "root")) root_stanza = name;
        store_stanza(name, stanza.release());
    }
    // A read error can also end the loop as if the file were finished, so the channel is asked
    // once more before success is returned.
    if (unreadable()) {
        TRETURN(0);
    }
    TRETURN(1);
}

int rules_checker::process_versions(tokenizer &t) {
    TRACED("rules_checker::process_versions", own_level);
    t.next_token();
    if (!equals_word(t.get_token_string(), "versions")) {
        TLOG(2, "SYNTAX ERROR PROCESSING VERSIONS. EXPECTED 'version' AND FOUND '%s'",
             text_of(t.get_token_string()));
        return 0;
    }
    if (t.next_token() != '=') {
        TLOG(2, "SYNTAX ERROR PROCESSING VERSIONS. EXPECTED '=' SYMBOL");
        return 0;
    }
    ustring value = get_value(t);
    // At least three characters are needed: 4.2 passes, 42 fails, and so does the empty value that
    // get_value gives for a token that is no text. The member is assigned after the test, so a
    // failure leaves its earlier value.
    if (value.size() < 3) return 0;
    versions = value;
    TLOG(4, "versions '%s'", text_of(versions));
    return 1;
}

int rules_checker::process_signature(tokenizer &t) {
    TRACED("rules_checker::process_signature", own_level);
    t.next_token();
    if (!equals_word(t.get_token_string(), "signature")) {
        TLOG(2, "SYNTAX ERROR PROCESSING SIGNATURE. EXPECTED signature AND FOUND '%s'",
             text_of(t.get_token_string()));
        return 0;
    }
    if (t.next_token() != '=') {
        TLOG(2, "SYNTAX ERROR PROCESSING SIGNATURE. EXPECTED = SYMBOL");
        return 0;
    }
    // Unlike versions, the signature has no minimum length and may be empty.
    signature = get_value(t);
    TLOG(4, "signature '%s'", text_of(signature));
    return 1;
}

// Called with the opening brace consumed. The token after a word decides: '=' leads to the keyword
// reader, '{' to the attribute reader. Both return with their entry fully consumed, so the loop
// goes on at the next word or at the closing brace. An empty block is accepted.
int rules_checker::process_stanza(tokenizer &t, stanza_descriptor &stanza) {
    TRACED("rules_checker::process_stanza", own_level);
    for (;;) {
        int type = t.next_token();
        if (type == '}') return 1;
        // The end of the file lands here too, so a block without its closing brace fails.
        if (type != tokenizer::token_word) {
            TLOG(2, "ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '%d'", type);
            QUITTING();
            return 0;
        }
        ustring word(t.get_token_string());
        int next = t.next_token();
        if (next == '=') {
            if (!process_stanza_keyword(t, stanza, word)) {
                TLOG(2, "ERROR PROCESSING ACTION KEYWORD '%s'", text_of(word));
                QUITTING();
                return 0;
            }
        } else if (next == '{') {
            if (!process_stanza_attribute(t, stanza, word)) {
                TLOG(2, "ERROR PROCESSING ACTION ATTRIBUTE '%s'", text_of(word));
                QUITTING();
                return 0;
            }
        } else {
            TLOG(2, "ERROR PROCESSING ACTION. INVALID TOKEN ID '%d'", next);
            QUITTING();
            return 0;
        }
    }
}

// Called with the '=' consumed. A keyword given twice is no error: the setters assign, so the
// later value replaces the earlier one.
int rules_checker::process_stanza_keyword(tokenizer &t, stanza_descriptor &stanza,
                                          const ustring &keyword) {
    TRACED("rules_checker::process_stanza_keyword", own_level);
    // The value is taken before the keyword is known.
    ustring value = get_value(t);
    if (equals_word(keyword, "context")) {
        stanza.set_contexts(value_to_list(value));
    } else if (equals_word(keyword, "inherits")) {
        stanza.set_inherits(value_to_list(value));
    } else if (equals_word(keyword, "builder")) {
        stanza.set_builder(value);
    } else {
        TLOG(2, "ERROR PROCESSING ACTION'S KEYWORD: INVALID KEY '%s'", text_of(keyword));
        return 0;
    }
    return 1;
}

// Called with the opening brace consumed; takes key = value entries up to the closing brace. Until
// then the descriptor belongs to the unique_ptr, so an error return frees it and the stanza never
// receives a half-read attribute.
int rules_checker::process_stanza_attribute(tokenizer &t, stanza_descriptor &stanza,
                                            const ustring &name) {
    TRACED("rules_checker::process_stanza_attribute", own_level);
    std::unique_ptr<attribute_descriptor> attribute(new attribute_descriptor());
    for (;;) {
        int type = t.next_token();
        if (type == '}') {
            // The result is not used: for a name given twice add_attribute deletes the new
            // descriptor and keeps the first, and parsing goes on.
            stanza.add_attribute(name, attribute.release());
            return 1;
        }
        if (type != tokenizer::token_word) {
            TLOG(2, "ERROR PROCESSING ACTION. EXPECTED '}' AND FOUND '%d'", type);
            QUITTING();
            return 0;
        }
        ustring key(t.get_token_string());
        if (t.next_token() != '=') {
            TLOG(2, "ERROR PROCESSING ACTION ATTRIBUTE '%s'. EXPECTED = SYMBOL", text_of(name));
            QUITTING();
            return 0;
        }
        ustring value = get_value(t);
        if (equals_word(key, "type")) {
            // Zero stands for a text that names no type, so it never reaches set_type.
            zlong kind = value_to_type(value);
            if (kind == 0) {
                TLOG(2, "ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE TYPE '%s'", text_of(value));
                QUITTING();
                return 0;
            }
            attribute->set_type(kind);
        } else if (equals_word(key, "mandatory")) {
            // Tested before the conversion, so that a misspelt value is an error and is not taken
            // for one of the two answers.
            if (!equals_word(value, "y") && !equals_word(value, "n")) {
                TLOG(2, "ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE BOOLEAN VALUE '%s'",
                     text_of(value));
                QUITTING();
                return 0;
            }
            attribute->set_mandatory(value_to_boolean(value));
        } else if (equals_word(key, "choice")) {
            // choice, range and mask all go to set_values: choice as pairs, the other two as a
            // plain list.
            attribute->set_values(value_to_pair_list(value));
        } else if (equals_word(key, "default")) {
            // Checked against the type and values given so far.
            if (!is_a_valid_default(value, attribute.get())) {
                TLOG(2, "ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE DEFAULT VALUE '%s'",
                     text_of(value));
                QUITTING();
                return 0;
            }
            attribute->set_default_value(value);
        } else if (equals_word(key, "range") || equals_word(key, "mask")) {
            attribute->set_values(value_to_list(value));
        } else if (equals_word(key, "validation_rule")) {
            attribute->set_validation_rule(value);
        } else if (equals_word(key, "object_builder")) {
            attribute->set_object_builder(value);
        } else {
            TLOG(2, "ERROR PROCESSING ACTION ATTRIBUTE. INVALID ATTRIBUTE '%s'", text_of(key));
            QUITTING();
            return 0;
        }
    }
}

// Two blocks may share a name if the later one has a context. Given copy twice, the second with
// contexts a and b, the first is stored as copy and the second as copy.a, since the first context
// alone enters the key. A third copy with first context a finds copy.a taken and is deleted.
void rules_checker::store_stanza(const ustring &name, stanza_descriptor *stanza) {
    TRACED("rules_checker::store_stanza", own_level);
    std::unique_ptr<stanza_descriptor> held(stanza);
    std::unique_ptr<ustring> key(new ustring(name));
    if (stanzas.contains(key.get())) {
        const ustring *first = first_text(held->get_contexts());
        if (first == nullptr) {
            TLOG(4, "action '%s' given before: not stored", text_of(name));
            return;
        }
        *key += (zunit)'.';
        *key += *first;
    }
    // The table takes key and descriptor over only when put succeeds, so they are released after
    // it; released before, a refused pair would leak.
    if (!stanzas.put(key.get(), held.get())) {
        TLOG(4, "action '%s' given before: not stored", text_of(*key));
        return;
    }
    key.release();
    held.release();
}

const stanza_descriptor *rules_checker::get_stanza_descriptor(const ustring &key) const {
    TRACED("rules_checker::get_stanza_descriptor", own_level);
    // A missing key and an element of another type both end as null.
    return dynamic_cast<const stanza_descriptor *>(stanzas.get(key));
}

const stanza_descriptor *rules_checker::get_stanza_descriptor(ustring &name,
                                                              const ustring &context) const {
    TRACED("rules_checker::get_stanza_descriptor", own_level);
    const stanza_descriptor *stanza = get_stanza_descriptor(name);
    // No need to try the longer key here: store_stanza builds name.context only when the plain
    // name is already taken.
    if (stanza == nullptr) return nullptr;
    if (stanza->get_contexts().size() == 0 || stanza->has_context(context)) return stanza;
    ustring key(name);
    key += (zunit)'.';
    key += context;
    const stanza_descriptor *other = get_stanza_descriptor(key);
    // Changed on a hit alone, so the caller can then pass name to get_attribute_descriptor as a
    // key; on a miss it keeps its text.
    if (other != nullptr) name = key;
    return other;
}

const attribute_descriptor *rules_checker::get_attribute_descriptor(const ustring &attribute,
                                                                    const ustring &stanza) const {
    TRACED("rules_checker::get_attribute_descriptor", own_level);
    const stanza_descriptor *start = get_stanza_descriptor(stanza);
    if (start == nullptr) return nullptr;
    // The stanza's own attribute comes before an inherited one of the same name.
    const attribute_descriptor *found = start->get_attribute(attribute);
    if (found != nullptr) return found;

    // Depth-first through the inherited stanzas with a stack of our own, so
    // that a long chain cannot exhaust the call stack. A stanza met again on
    // the current path closes a cycle: that edge is passed and the search
    // goes on with the next inherited name. A stanza searched to the end
    // before lacks the attribute: it is passed too.
    struct frame {
        const stanza_descriptor *stanza;
        int next;  // the next of its inherited names to try
    };
    std::vector<frame> path;
    std::unordered_set<const stanza_descriptor *> on_path;
    std::unordered_set<const stanza_descriptor *> searched;
    // Example: A inherits B and C, and B inherits A. B is tested and pushed; its A is on the path
    // and is passed; B is popped into searched; then C is tried. A stanza is tested before it is
    // pushed, so those on the path are known to lack the attribute.
    path.push_back(frame{start, 0});
    on_path.insert(start);
    while (!path.empty()) {
        // push_back below may move the frames, so this reference is not used after it, and the
        // counter is advanced before it.
        frame &top = path.back();
        const vector &inherits = top.stanza->get_inherits();
        if (top.next >= inherits.size()) {
            on_path.erase(top.stanza);
            searched.insert(top.stanza);
            path.pop_back();
            continue;
        }
        const ustring *name = dynamic_cast<const ustring *>(inherits[top.next++]);
        const stanza_descriptor *next = name != nullptr ? get_stanza_descriptor(*name) : nullptr;
        // An inherited name without a stored stanza is passed over and is no error.
        if (next == nullptr || searched.count(next) != 0) continue;
        if (on_path.count(next) != 0) {
            TLOG(3, "stanza '%s' inherits itself: passed in the search for '%s'", text_of(*name),
                 text_of(attribute));
            continue;
        }
        found = next->get_attribute(attribute);
        if (found != nullptr) return found;
        path.push_back(frame{next, 0});
        on_path.insert(next);
    }
    return nullptr;
}

int rules_checker::validate_version(ustring &version) {
    TRACED("rules_checker::validate_version", own_level);
    vector accepted(1);
    // With versions 4.1:4.2:5.0, the version 5.0 matches and gives 1, whereas 6.0 gives 0 and
    // comes back as 5.0.
    tokenize(versions, accepted, ':');
    for (int i = 0; i < accepted.size(); ++i) {
        if (static_cast<const ustring *>(accepted[i])->compare(version, 0) == 0) {
            signature.change(ustring("4.2"), version);
            TRETURN(1);
        }
    }
    // Copied, because the list owns its pieces and deletes them on return.
    version = accepted.size() > 0 ? *static_cast<const ustring *>(accepted[accepted.size() - 1]) : ustring();
    TRETURN(0);
}
