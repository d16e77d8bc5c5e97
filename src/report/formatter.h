// The text layout of listed reports. A format holds literal text, the
// escapes \n and \t, and %keyword% fields naming report values (see
// formatter_token); it is parsed once, when the formatter is built.
#ifndef ULVEX_REPORT_FORMATTER_H
#define ULVEX_REPORT_FORMATTER_H

#include "codable/vector.h"
#include "base/ulvex_types.h"

class codable;
class ustring;
class ustring_writer;
class zq_pathname;

class formatter {
public:
    static const char *const default_format;  // "%distribution_id% %logger_name% [ %listeners% ] %endpoint_name%"

    // A null format stands for the default one.
    explicit formatter(const char *format);

    // virtual slots, in order
    virtual ~formatter();
    // Texts for an operation type and mode; the empty text here, a host's
    // subclass may supply its own. Never null.
    virtual const char *_get_optype_str(zlong operation_type);
    virtual const char *_get_cmop_mode_str(zlong operation_mode, int flags);

    // Writes one report: each \n ends a line, and the last line always gets
    // its line end. The final argument is not used.
    void write_formatted(ustring_writer &w, const ustring &logger_name, const ustring &distribution_id,
                         const ustring &endpoint_name, zlong operation_type, zlong operation_mode,
                         const ustring &endpoint_id, const ustring &endpoint_guid, const ustring &spo_oid,
                         const ustring &base_name, const ustring &base_version, const ustring &base_oid,
                         const ustring &origin_user, const ustring &exec_time, const ustring &message,
                         const ustring &exit_codes_msg, zlong state, const ustring &name,
                         const ustring &version, const ustring &spname, const zq_pathname &pathname,
                         int exception, int primary, const ustring &listeners, codable *unused);

    // The tokens of the format, in order (formatter_token elements).
    const vector &get_tokens() const { return tokens; }

private:
    formatter(const formatter &) = delete;
    formatter &operator=(const formatter &) = delete;
    void parse(const char *format);

    vector tokens;  // owning
};

#endif
