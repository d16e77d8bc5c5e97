/*
 * Turns a format into a list of tokens once and then replays that list for each report written.
 * The constructor runs parse, which cuts the text into literals, line ends, tabs and keyword
 * kinds; write_formatted walks the tokens and adds the matching value to a line buffer. The kind
 * numbers are the link to formatter_token: its keyword table decides which number a name gets, and
 * the switch here decides which value that number prints.
 */
#include "report/formatter.h"

#include <memory>
#include <string>

#include "fs/zq_pathname.h"
#include "store/dbstatus.h"
#include "report/formatter_token.h"
#include "text/traced.h"
#include "text/ustring.h"
#include "text/ustring_writer.h"

const char *const formatter::default_format = "%distribution_id% %logger_name% [ %listeners% ] %endpoint_name%";

namespace {

void push(vector &tokens, zlong kind, const ustring &text) {
    std::unique_ptr<formatter_token> t(new formatter_token(kind, text));
    // t owns the token until the list has taken it, so an exception in push_back leaks nothing;
    // without the release the token would be deleted twice.
    tokens.push_back(t.get());
    t.release();
}

// Pending literal bytes become text in the local code set, so a format in
// that code set keeps its characters.
void push_text(vector &tokens, std::string &pending) {
    push(tokens, formatter_token::literal, ustring(pending.c_str(), (zulong)pending.size()));
    pending.clear();
}

}  // namespace

formatter::formatter(const char *format) : tokens(1) {
    TRACED("formatter::formatter", 5);
    parse(format != nullptr ? format : default_format);
    TLOG(5, "%d tokens", (int)tokens.size());
}

formatter::~formatter() {}

// The empty text makes %operation_type% print nothing unless a subclass overrides this.
const char *formatter::_get_optype_str(zlong) { return ""; }

const char *formatter::_get_cmop_mode_str(zlong, int) { return ""; }

// Reads byte by byte with two flags: in_keyword between two '%', escape just after a backslash.
// pending collects either literal text or a keyword name. For example, [%name%]\n becomes literal
// "[", kind 19, literal "]" and a line end.
void formatter::parse(const char *format) {
    std::string pending;
    int in_keyword = 0;
    int escape = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        char c = *p;
        if (escape) {
            if (c == 'n')
                push(tokens, formatter_token::line_end, ustring());
            else if (c == 't')
                push(tokens, formatter_token::tab, ustring());
            // Any character other than n or t after a backslash is consumed without a token.
            escape = 0;
        } else if (c == '%' && in_keyword) {
            if (!pending.empty()) {
                ustring keyword(pending.c_str(), (zulong)pending.size());
                // An unknown keyword becomes a literal with no text: it writes nothing.
                push(tokens, formatter_token::choose_kind(keyword), ustring());
                pending.clear();
            } else {
                // Two '%' in a row stand for one: 100%% gives the literals "100" and "%".
                push(tokens, formatter_token::literal, ustring("%"));
            }
            in_keyword = 0;
        } else if (c == '%') {
            // The literal so far must go out first, because pending is used next for the keyword
            // name.
            if (!pending.empty()) push_text(tokens, pending);
            in_keyword = 1;
        } else if (c == '\\') {
            if (!pending.empty()) push_text(tokens, pending);
            escape = 1;
        } else {
            pending += c;
        }
    }
    // The text of an unfinished keyword is dropped.
    if (!pending.empty() && !in_keyword && !escape) push_text(tokens, pending);
}

// line holds the text since the last line end or tab. The closing writeln runs even when it is
// empty, so the format a\n writes "a" and then an empty line.
void formatter::write_formatted(ustring_writer &w, const ustring &logger_name, const ustring &distribution_id,
                                const ustring &endpoint_name, zlong operation_type, zlong operation_mode,
                                const ustring &endpoint_id, const ustring &endpoint_guid,
                                const ustring &spo_oid, const ustring &base_name, const ustring &base_version,
                                const ustring &base_oid, const ustring &origin_user, const ustring &exec_time,
                                const ustring &message, const ustring &exit_codes_msg, zlong state,
                                const ustring &name, const ustring &version, const ustring &spname,
                                const zq_pathname &pathname, int exception, int primary,
                                const ustring &listeners, codable *) {
    TRACED("formatter::write_formatted", 5);
    ustring line;
    for (int i = 0; i < tokens.size(); ++i) {
        const formatter_token *t = static_cast<const formatter_token *>(tokens[i]);
        // The numbers 3 to 25 must follow the order of k_keywords in formatter_token.cpp; moving a
        // keyword there without its case here prints the wrong value.
        switch (t->get_kind()) {
        case formatter_token::line_end:
            w.writeln(line);
            line = ustring();
            break;
        case formatter_token::tab: {
            w.write(line);
            w.write("\t");
            line = ustring();
            break;
        }
        case 3: line += distribution_id; break;
        case 4: line += logger_name; break;
        case 5: line += endpoint_name; break;
        case 6: {
            const char *s = _get_optype_str(operation_type);
            // The versions here give no null; the check covers an override that does.
            if (s != nullptr) line += s;
            break;
        }
        case 7: {
            const char *s = _get_cmop_mode_str(operation_mode, 0);
            if (s != nullptr) line += s;
            break;
        }
        case 8: line += endpoint_id; break;
        case 9: line += endpoint_guid; break;
        case 10: line += spo_oid; break;
        case 11: line += base_name; break;
        case 12: line += base_version; break;
        case 13: line += base_oid; break;
        case 14: line += origin_user; break;
        case 15: line += exec_time; break;
        case 16: line += message; break;
        case 17: line += exit_codes_msg; break;
        case 18: {
            char letters[8];
            line += dbstatus_to_str(state, letters);
            break;
        }
        case 19: line += name; break;
        case 20: line += version; break;
        case 21: line += spname; break;
        case 22: line += pathname.mbcs_str(); break;
        case 23: line += exception ? "exception" : "no_exception"; break;
        case 24: line += primary ? "primary" : "not_primary"; break;
        case 25: line += listeners; break;
        // Reached by literals, and by unknown keywords, whose token has kind 0 and an empty text.
        default: line += t->get_text(); break;
        }
    }
    w.writeln(line);
}
