/*
 * Maps the keywords of a listing format to token kinds and lists them for display. A token is a
 * plain pair of kind and text; its codable methods are stubs that exist only because the list
 * holding tokens takes codable elements. Two tables hold the same words, one ordered by kind and
 * one by display, and a new keyword has to be added to both.
 */
#include "report/formatter_token.h"

#include "text/traced.h"

namespace {

// The keywords of kinds 3 to 25, in kind order.
const char *const k_keywords[] = {
    "distribution_id", "logger_name",    "endpoint_name", "operation_type", "operation_mode",
    "endpoint_id",     "endpoint_guid",  "spo_oid",       "base_name",      "base_version",
    "base_oid",        "origin_user",    "exec_time",     "message",        "exit_codes_msg",
    "state",           "name",           "version",       "spname",         "pathname",
    "exception",       "primary",        "listeners",
};
const int k_keyword_count = sizeof(k_keywords) / sizeof(k_keywords[0]);

// The order in which kind_list shows them: listeners before primary.
const char *const k_shown[] = {
    "distribution_id", "logger_name",    "endpoint_name", "operation_type", "operation_mode",
    "endpoint_id",     "endpoint_guid",  "spo_oid",       "base_name",      "base_version",
    "base_oid",        "origin_user",    "exec_time",     "message",        "exit_codes_msg",
    "state",           "name",           "version",       "spname",         "pathname",
    "exception",       "listeners",      "primary",
};
const int k_shown_count = sizeof(k_shown) / sizeof(k_shown[0]);

}  // namespace

formatter_token::formatter_token() : kind(literal) {}

formatter_token::formatter_token(zlong k, const ustring &t) : kind(k), text(t) {}

formatter_token::~formatter_token() {}

codable *formatter_token::clone() const { return nullptr; }

const char *formatter_token::codable_name() const { return nullptr; }

codable *formatter_token::decode_object(decoder &, zlong) { return nullptr; }

void formatter_token::encode_object(encoder &) const {}

void formatter_token::import(importer &) {}

void formatter_token::export_(exporter &) {}

zlong formatter_token::codable_version() const { return 1; }

zlong formatter_token::choose_kind(const ustring &keyword) {
    TRACED("formatter_token::choose_kind", 5);
    for (int i = 0; i < k_keyword_count; ++i) {
        // For example, "message" stands at index 13 and gets kind 16.
        if (keyword == k_keywords[i]) return first_keyword + i;
    }
    TLOG(4, "unknown keyword '%s'", keyword.mbcs_str());
    return literal;
}

void formatter_token::kind_list(ustring &out) {
    // Stops one short of the end, since _format adds a separator after its word and the last word
    // must have none.
    for (int i = 0; i + 1 < k_shown_count; ++i) _format(k_shown[i], out);
    out += k_shown[k_shown_count - 1];
}

void _format(const char *word, ustring &out) {
    out += word;
    out += ", ";
}
