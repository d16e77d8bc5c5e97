/*
 * Finds the value of a $(MIN) or $(MAX) token by looking at the files on disk. substitute_MinMax
 * picks the token, evaluate_MinMax turns the file name around it into a wildcard filter and scans
 * the directory for the smallest or greatest match, and get_resolve_key cuts the varying part out
 * of that name. The operations share no state, so each call lists the directory anew.
 */
#include "config/minmax_variable_list.h"

#include <cstring>

#include "codable/vector.h"
#include "fs/file.h"
#include "fs/zq_pathname.h"
#include "text/text_of.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const zulong token_length = 6;  // "$(MIN)" or "$(MAX)"

// Length in bytes of the local code set.
zulong local_length(const ustring &s) { return (zulong)std::strlen(text_of(s)); }

}  // namespace

// Returns the value of the token alone, not the text with the token replaced. When both tokens
// occur, only $(MIN) is resolved and $(MAX) stays in the filter as plain text.
ustring minmax_variable_list::substitute_MinMax(ustring text) {
    TRACED("minmax_line_variable_list::substitute_new_keys()", own_level);
    if (text.find("$(MIN)") != ustring::npos) {
        TLOG(4, "Token to resolve is MIN = <%s>", text_of(text));
        return evaluate_MinMax(text, 1);
    }
    if (text.find("$(MAX)") != ustring::npos) {
        TLOG(4, "Token to resolve is MAX = <%s>", text_of(text));
        return evaluate_MinMax(text, 2);
    }
    return ustring();
}

ustring minmax_variable_list::evaluate_MinMax(ustring text, int mode) {
    TRACED("minmax_line_variable_list::evaluate_MinMax", own_level);
    const ustring token(mode == 1 ? "$(MIN)" : "$(MAX)");
    TLOG(4, "File name to resolved = <%s>", text_of(text));

    zq_pathname path(text);
    ustring name = path.get_file().to_string();
    zq_pathname dir = path.get_parent();

    // A token outside the file name would be part of the directory listed.
    zulong p = name.find(token);
    // For "/a/$(MIN)/x" the last component is "x", so the token comes back unresolved.
    if (p == ustring::npos) {
        TLOG(2, "File MIN or MAX not found");
        return token;
    }
    ustring pre = name.substr(0, p);
    ustring post = name.substr(p + token_length);
    TLOG(4, "Filter pre_string= <%s>", text_of(pre));
    TLOG(4, "Filter post_string= <%s>", text_of(post));
    ustring pattern(pre);
    // Example: "log$(MAX).txt" gives pre "log", post ".txt" and the filter "log*.txt".
    pattern += "*";
    pattern += post;
    TLOG(4, "Filter = <%s>", text_of(pattern));

    vector entries(1);
    file(dir).list(entries, pattern);
    if (entries.size() == 0) {
        TLOG(2, "File MIN or MAX not found");
        return token;
    }

    auto is_regular = [&](const ustring &entry) {
        zq_pathname p(dir);
        p += entry;
        TLOG(4, "Check is file = <%s>", text_of(p.mbcs_str()));
        return file(p).is_file();
    };
    const zulong pre_length = local_length(pre);
    ustring min, max;
    // Both results start from a real file name. An empty min would sort before every name, so the
    // scan below could never replace it.
    for (int i = 0; i < entries.size(); ++i) {
        const ustring *e = dynamic_cast<const ustring *>(entries[i]);
        if (e == nullptr || local_length(*e) < pre_length) continue;
        if (!is_regular(*e)) continue;
        min = *e;
        max = *e;
        break;
    }
    for (int i = 0; i < entries.size(); ++i) {
        const ustring *e = dynamic_cast<const ustring *>(entries[i]);
        if (e == nullptr) continue;
        if (min.compare(*e) > 0) {
            if (local_length(*e) < pre_length) continue;
            if (is_regular(*e)) min = *e;
        }
        // The comparison comes first so that the file system is asked only about names that would
        // change the result. Names compare as text, not as numbers: of "log9.txt" and "log10.txt"
        // the greatest is "log9.txt", because '9' sorts after '1'.
        if (max.compare(*e) < 0 && is_regular(*e)) max = *e;
    }

    const ustring &chosen = mode == 1 ? min : max;
    if (chosen.empty()) {
        TLOG(2, "File MIN or MAX not found");
        return token;
    }
    if (mode == 1) {
        TLOG(4, "File with token $(MIN) resolved in  = <%s>", text_of(chosen));
    } else {
        TLOG(4, "File with token $(MAX) resolved in  = <%s>", text_of(chosen));
    }
    ustring resolved(dir.to_string());
    // get_resolve_key cuts at the last '\' or '/', so this separator need not match the one used
    // in dir.
    resolved += "\\";
    resolved += chosen;
    return get_resolve_key(text, resolved);
}

// The chosen name matched pre*post, so its varying part is what lies
// between the lengths of pre and post. The name is taken from the last
// component of both texts, so that directory parts (which the path form may
// have rewritten) play no part in the count.
ustring minmax_variable_list::get_resolve_key(ustring text, ustring resolved) {
    TRACED("minmax_line_variable_list::get_resolve_key()", own_level);
    TLOG(4, "String before= <%s>", text_of(text));
    TLOG(4, "String after = <%s>", text_of(resolved));

    ustring name = zq_pathname(text).get_file().to_string();
    ustring chosen(resolved);
    zulong sep = resolved.find_last_of(ustring("\\/"));
    if (sep != ustring::npos) chosen = resolved.substr(sep + 1);

    zulong open = name.find("$(MIN)");
    if (open == ustring::npos) open = name.find("$(MAX)");
    ustring key;
    if (open == ustring::npos) {
        key = chosen;
    } else {
        // Example: "log$(MAX).txt" has 13 characters and its token at 3, so post_length is 13 - 3
        // - 6 = 4. From "log9.txt", with 8 characters, 8 - 3 - 4 = 1 character is taken at 3: "9".
        zulong post_length = name.size() - open - token_length;
        if (chosen.size() >= open + post_length) {
            key = chosen.substr(open, chosen.size() - open - post_length);
        } else {
            key = chosen;
        }
    }
    TLOG(4, "s2 = <%s>", text_of(chosen));
    TLOG(4, "dif_str = <%s>", text_of(key));
    return ustring(text_of(key));
}
