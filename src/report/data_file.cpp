/*
 * Supports reports that keep their text in a data file: one function passes a report's values and
 * the file's path to its protocol, the other decides whether a path read from a stream may be
 * used. Refusal is expressed as an empty path.
 */
#include "report/data_file.h"

#include "report/log_protocol.h"
#include "report/queue_directory.h"
#include "report/report.h"
#include "text/traced.h"
#include "text/ustring.h"

void initialize_with_data_file(log_protocol *p, const report &r, const zq_pathname &path) {
    if (p == nullptr) return;
    p->initialize(r.get_operation_type(), r.get_operation_mode(), r.get_endpoint_name(), r.get_endpoint_id(),
                  r.get_endpoint_guid(), r.get_spo_oid(), r.get_base_name(), r.get_base_version(), r.get_base_oid(),
                  r.get_origin_user(), r.get_exec_time(), r.get_user_name(), r.get_message(),
                  r.get_exit_codes_msg(), r.get_state(), r.get_distribution_id(), r.get_name(), r.get_version(),
                  r.get_spname(), path, r.get_exception(), r.get_primary(), nullptr);
}

namespace {

// "vn2" or "dm" and exactly six digits.
int is_data_file_name(const ustring &name) {
    static const char *const prefixes[] = {"vn2", "dm"};
    for (const char *prefix : prefixes) {
        ustring pre(prefix);
        const zulong n = pre.size();
        // The length is tested first, so a prefix match leaves exactly six characters for the
        // loop. Example: "dm000123" has 2 + 6 characters.
        if (name.size() != n + 6 || name.substr(0, n).compare(pre, 0) != 0) continue;
        int digits = 1;
        for (zulong i = n; i < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9') digits = 0;
        if (digits) return 1;
    }
    return 0;
}

}  // namespace

zq_pathname queued_data_file(const ustring &text) {
    TRACED("::queued_data_file", 5);
    // An empty text means no data file, so it is not logged as refused.
    if (text.empty()) return zq_pathname();
    zq_pathname given(text);
    ustring name = given.get_file().to_string();
    if (is_data_file_name(name)) {
        zq_pathname expected = queue_directory::get_work_dir() + name;
        // The path rebuilt from the queue directory must equal the text itself, so another
        // spelling of the same place is refused too.
        if (expected.to_string().compare(text, 0) == 0) return given;
    }
    TLOG(2, "refused data file path '%s'", text.mbcs_str());
    return zq_pathname();
}
