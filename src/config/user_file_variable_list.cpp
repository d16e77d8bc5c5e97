/*
 * Holds the user's variables, backed by a text file of "name = value" lines. A file within the
 * size limit is loaded whole by the constructor; otherwise the list stays unloaded and get_value
 * searches the file for a name it does not hold yet, keeping what it finds. write merges the held
 * values back into the file's lines. One shared list is built on the first get_list and lasts
 * until terminate.
 */
#include "config/user_file_variable_list.h"

#include "base/sys_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "fs/text_file.h"
#include "fs/text_line.h"
#include "text/traced.h"

user_file_variable_list *user_file_variable_list::_vl = nullptr;

namespace {

const int own_level = default_own_level;

// Splits a definition line at its first '='; name and value lose the
// spaces at both ends. 0 for a line without '='.
int split_definition(const ustring &line, ustring &name, ustring &value) {
    // Only the first '=' splits: "opt = a=b" gives the name "opt" and the value "a=b".
    zulong eq = line.find(static_cast<zunit>('='));
    if (eq == ustring::npos) return 0;
    name = line.substr(0, eq);
    name.strip(strip_both, ' ');
    value = line.substr(eq + 1);
    value.strip(strip_both, ' ');
    return 1;
}

// A line without '=': skipped, with a warning unless it is blank.
void warn_invalid(const ustring &line) {
    TRACED("user_file_variable_list::read", own_level);
    ustring text(line);
    text.strip(strip_both, ' ');
    if (!text.empty()) TLOG(3, "Invalid variable specification. Line skipped:\n%s", text.mbcs_str());
}

// Only a '#' in the first column makes a comment; a line with a space before it goes on to
// split_definition.
int is_comment(const ustring &line) { return line.size() > 0 && line[0] == '#'; }

}  // namespace

user_file_variable_list::user_file_variable_list(const zq_pathname &p)
    : variable_list(nullptr), path(p), loaded(0) {
    TRACED("user_file_variable_list::user_file_variable_list", own_level);
    file f(path);
    if (!f.is_file() || !f.can_read()) {
        TLOG(3, "The input file %s does not exist or it cannot be read. user variables cannot be initialized",
             path.mbcs_str());
        // loaded stays 0, so get_value keeps trying the file and can find variables in one that
        // appears later.
        return;
    }
    if (f.get_size() > whole_file_limit) return;
    text_file lines(path);
    if (!lines.read(0)) return;
    for (zlong i = 0; i < lines.lines(); ++i) {
        const ustring &line = lines[i].get_text();
        if (is_comment(line)) continue;
        ustring name, value;
        if (!split_definition(line, name, value)) {
            warn_invalid(line);
            continue;
        }
        TLOG(4, "%s : %s", name.mbcs_str(), value.mbcs_str());
        put(name, value);
    }
    // Set only after every line was handled. From here on get_value no longer looks at the file,
    // so later changes to it go unseen.
    loaded = 1;
}

user_file_variable_list::~user_file_variable_list() {}

int user_file_variable_list::search_file(const ustring &wanted, ustring &found) const {
    TRACED("user_file_variable_list::search_file", own_level);
    file f(path);
    if (!f.is_file() || !f.can_read()) {
        TLOG(3, "Variable file '%s' does not exist or it could not be read.", path.mbcs_str());
        return 0;
    }
    FILE *in = sys::fopen(path.mbcs_str(), "r");
    if (in == nullptr) {
        TLOG(3, "Variable file '%s' could not be opened. errno = %d", path.mbcs_str(), errno);
        return 0;
    }
    int hit = 0;
    ustring line;
    while (line.getline(in)) {
        if (is_comment(line)) continue;
        ustring name, value;
        if (!split_definition(line, name, value)) {
            warn_invalid(line);
            continue;
        }
        if (name.compare(wanted) == 0) {
            // The first matching line wins, as the search ends here.
            found = value;
            // Found values stay, so the file is not searched for them again.
            const_cast<user_file_variable_list *>(this)->put(name, value);
            hit = 1;
            break;
        }
    }
    std::fclose(in);
    return hit;
}

ustring *user_file_variable_list::get_value(const ustring &name) const {
    TRACED("user_file_variable_list::get_value", own_level);
    // The result of the search is not needed: a hit was put into the list, where the lookup below
    // finds it. A name that the file lacks is not remembered, so each request for it reads the
    // file again.
    if (!loaded && get(static_cast<const codable &>(name)) == nullptr) {
        ustring value;
        search_file(name, value);
    }
    // The list's own value (or, lacking one, the chain's), substituted and
    // guarded against names that refer back to themselves.
    ustring *result = variable_list::get_value(name);
    TLOG(5, "return data = %x", (unsigned)(uintptr_t)result);
    return result;
}

void user_file_variable_list::write() {
    TRACED("user_file_variable_list::write", own_level);
    if (isEmpty()) return;
    text_file out(path);
    // A file that is there but cannot be read is not written over.
    if (!out.read(0)) {
        TLOG(2, "the variables file '%s' cannot be read: nothing is written", path.mbcs_str());
        return;
    }
    // Only lines of held variables are replaced or added; comments and other definitions stay.
    // That matters for an unloaded list, which holds just the names asked for so far.
    Keyslist keys(table, length);
    while (HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement())) {
        const ustring *name = dynamic_cast<const ustring *>(e->key);
        const ustring *value = dynamic_cast<const ustring *>(e->value);
        if (name == nullptr || value == nullptr) continue;
        // The value is taken from the entry and not through get_value, so references inside it are
        // written as references and not as their current values.
        ustring line(*name);
        line += " = ";
        line += *value;
        // The space or the '=' right after the name keeps PATH from matching the line of PATHS.
        // Two searches are needed because a line may read "PATH = x" or "PATH=x".
        ustring spaced(*name);
        spaced += " *";
        zlong at = out.find_line_matching_pattern(spaced, 0);
        if (at < 0) {
            ustring joined(*name);
            joined += "=*";
            at = out.find_line_matching_pattern(joined, 0);
        }
        if (at >= 0) {
            out.replace_line_at_index(line, (zulong)at);
        } else {
            out.add_line(line, text_file::at_end, ustring());
        }
    }
    // A failure is only logged; the caller gets no result to test.
    if (!out.commit_changes()) TLOG(2, "the variables cannot be written to '%s'", path.mbcs_str());
}

user_file_variable_list *user_file_variable_list::get_list() {
    if (_vl == nullptr) build();
    return _vl;
}

// Expects _vl to be null, as it stores the new list without looking at an old one.
void user_file_variable_list::build() {
    TRACED("user_file_variable_list::build", own_level);
    base_configuration cfg;
    _vl = new user_file_variable_list(cfg.get_user_file_variables());
}

void user_file_variable_list::terminate() {
    TRACED("user_file_variable_list::terminate", own_level);
    if (_vl != nullptr) {
        // Pointers from get_list are invalid after this. Clearing _vl lets the next get_list build
        // a new list from the file.
        delete _vl;
        _vl = nullptr;
    }
}
