/*
 * Holds the values of one report, tells whether a filter selects it, writes it through a formatter
 * and drives its delivery over several channels. Delivery progress is not kept in the object:
 * do_log updates a status that the caller passes in, with one bit per channel, and to_text and
 * get_listeners read such a status. The table k_channels ties each bit to a delivery method and
 * its names, so delivery and listener texts follow one order. The delivery methods here do nothing
 * and report success.
 */
#include "report/log_protocol.h"

#include "codable/vector.h"
#include "fs/file.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/queue_directory.h"
#include "text/traced.h"

// The value is given in the class. This definition provides the storage needed, before C++17,
// wherever the constant's address is taken or a reference is bound to it.
const zlong log_protocol::finished;
const char *const log_protocol::test_marker = "test";

namespace {

struct channel_entry {
    zlong bit;
    const char *word;      // in the delivery trace
    const char *listener;  // in get_listeners
    int (log_protocol::*deliver)();
};

// Row order is both the order of delivery and the order of names in get_listeners. A pointer to a
// virtual member still reaches a subclass's override.
const channel_entry k_channels[] = {
    {log_protocol::channel_file, "file", "file", &log_protocol::do_file_log},
    {log_protocol::channel_db, "db", "db", &log_protocol::do_db_log},
    {log_protocol::channel_mail, "mail", "mail", &log_protocol::do_mail_log},
    {log_protocol::channel_event, "event", "qev", &log_protocol::do_event_log},
    {log_protocol::channel_notice, "notice", "notice", &log_protocol::do_notice_log},
};
const int k_channel_count = sizeof(k_channels) / sizeof(k_channels[0]);

// Prefix before the first '.', suffix after it; without a '.' the prefix is
// empty and the suffix is the whole id.
void split_id(const ustring &id, ustring &prefix, ustring &suffix) {
    // Later dots stay in the suffix: "a.b.c" gives "a" and "b.c".
    zulong dot = id.find((zunit)'.');
    if (dot == ustring::npos) {
        prefix = ustring();
        suffix = id;
    } else {
        prefix = id.substr(0, dot);
        suffix = id.substr(dot + 1);
    }
}

// Null entries match nothing, so a list holding only nulls selects no report.
int lists(const vector &v, const ustring &text) {
    for (int i = 0; i < v.size(); ++i) {
        const ustring *entry = static_cast<const ustring *>(v[i]);
        if (entry != nullptr && entry->compare(text, 0) == 0) return 1;
    }
    return 0;
}

}  // namespace

log_protocol::log_protocol()
    : operation_type(0), operation_mode(0), state(0), exception(0), primary(0), opt_params(nullptr) {}

// opt_params is taken over without a clone here; a class that owns its parameters has to make its
// own copy.
log_protocol::log_protocol(const log_protocol &o)
    : codable(o),
      operation_type(o.operation_type),
      operation_mode(o.operation_mode),
      message(o.message),
      endpoint_name(o.endpoint_name),
      endpoint_id(o.endpoint_id),
      endpoint_guid(o.endpoint_guid),
      spo_oid(o.spo_oid),
      base_name(o.base_name),
      base_version(o.base_version),
      base_oid(o.base_oid),
      origin_user(o.origin_user),
      exec_time(o.exec_time),
      state(o.state),
      distribution_id(o.distribution_id),
      spname(o.spname),
      name(o.name),
      version(o.version),
      pathname(o.pathname),
      exception(o.exception),
      primary(o.primary),
      opt_params(o.opt_params),
      exit_codes_msg(o.exit_codes_msg),
      user_name(o.user_name) {}

log_protocol::~log_protocol() {}

void log_protocol::set_values(zlong op_type, zlong op_mode, const ustring &ep_name, const ustring &ep_id,
                              const ustring &ep_guid, const ustring &oid, const ustring &b_name,
                              const ustring &b_version, const ustring &b_oid, const ustring &o_user,
                              const ustring &e_time, const ustring &u_name, const ustring &msg,
                              const ustring &exit_codes, zlong st, const ustring &dist_id, const ustring &n,
                              const ustring &v, const ustring &sp, const zq_pathname &path, int exc, int prim,
                              codable *params) {
    operation_type = op_type;
    operation_mode = op_mode;
    endpoint_name = ep_name;
    endpoint_id = ep_id;
    endpoint_guid = ep_guid;
    spo_oid = oid;
    base_name = b_name;
    base_version = b_version;
    base_oid = b_oid;
    origin_user = o_user;
    exec_time = e_time;
    user_name = u_name;
    message = msg;
    exit_codes_msg = exit_codes;
    state = st;
    distribution_id = dist_id;
    name = n;
    version = v;
    spname = sp;
    pathname = path;
    exception = exc;
    primary = prim;
    opt_params = params;
}

// The arguments follow the parameter order of set_values. Many neighbours are all ustring, so two
// swapped by mistake would still compile and land in the wrong fields.
void log_protocol::pass_values(log_protocol &t) const {
    t.initialize(operation_type, operation_mode, endpoint_name, endpoint_id, endpoint_guid, spo_oid, base_name,
                 base_version, base_oid, origin_user, exec_time, user_name, message, exit_codes_msg, state,
                 distribution_id, name, version, spname, pathname, exception, primary, opt_params);
}

// Returns 1 when every list that counts has a match, else 0: entries within a list are
// alternatives, while the lists must all agree. Empty lists do not count, nor does the target list
// when with_targets is 0.
int log_protocol::test(filter &f, int with_targets) {
    TRACED("log_protocol::test", 5);
    const vector &ids = f.get_distribution_ids();
    const vector &targets = f.get_target_names();
    const vector &loggers = f.get_logger_names();
    if (ids.size() == 0 && targets.size() == 0 && loggers.size() == 0) return 1;

    ustring ep_name, dist_id, logger;
    get_endpoint_name(ep_name);
    get_distribution_id(dist_id);
    get_logger_name(logger);

    if (ids.size() != 0) {
        ustring prefix, suffix;
        split_id(dist_id, prefix, suffix);
        int found = 0;
        for (int i = 0; i < ids.size() && !found; ++i) {
            const ustring *entry = static_cast<const ustring *>(ids[i]);
            if (entry == nullptr) continue;
            ustring e_prefix, e_suffix;
            split_id(*entry, e_prefix, e_suffix);
            // An entry without a prefix matches on the suffix alone: "12" selects both "a.12" and
            // "b.12", while "a.12" selects only the first.
            found = e_suffix.compare(suffix, 0) == 0 && (e_prefix.empty() || e_prefix.compare(prefix, 0) == 0);
        }
        if (!found) {
            TLOG(4, "distribution id '%s' not selected", dist_id.mbcs_str());
            return 0;
        }
    }
    if (with_targets != 0 && targets.size() != 0 && !lists(targets, ep_name)) {
        TLOG(4, "target '%s' not selected", ep_name.mbcs_str());
        return 0;
    }
    if (loggers.size() != 0 && !lists(loggers, logger)) {
        TLOG(4, "logger '%s' not selected", logger.mbcs_str());
        return 0;
    }
    return 1;
}

// The %listeners% field receives the channels still pending; the delivered names are collected but
// not shown. The filter is not consulted here, so a caller that wants a selection runs test first.
void log_protocol::to_text(filter &, ustring_writer &w, formatter &fmt, zlong status) {
    TRACED("log_protocol::to_text", 5);
    ustring logger;
    get_logger_name(logger);
    ustring delivered, pending;
    get_listeners(status, delivered, pending);
    fmt.write_formatted(w, logger, distribution_id, endpoint_name, operation_type, operation_mode, endpoint_id,
                        endpoint_guid, spo_oid, base_name, base_version, base_oid, origin_user, exec_time,
                        message, exit_codes_msg, state, name, version, spname, pathname, exception, primary,
                        pending, nullptr);
}

// Can be called again with the status it left. If only mail fails, the other four bits are set,
// and the next call tries mail alone.
void log_protocol::do_log(zlong &status) {
    TRACED("log_protocol::do_log", 5);
    for (int i = 0; i < k_channel_count; ++i) {
        const channel_entry &c = k_channels[i];
        TLOG(4, "%s log %s ...", c.word, (status & c.bit) ? "NOT to do" : "to do");
        // The bit is tested before the call, so a channel already done is not delivered twice. A
        // result of 0 leaves the bit clear for a later attempt.
        if ((status & c.bit) == 0 && (this->*c.deliver)() != 0) status |= c.bit;
        TLOG(4, "%s log %s - status = %ld", c.word, (status & c.bit) ? "done" : "NOT done", (long)status);
    }
    TLOG(4, "status %ld - complete logging %s ...", (long)status, (status & all_channels) ? "done" : "NOT done");
    // Compares the whole value rather than testing a mask: a status with a channel missing or a
    // further bit set stays as it is.
    if (status == all_channels) status = finished;
    TLOG(4, "final status %ld ", (long)status);
}

// A result of 1 counts as delivered, so a channel without an override is marked done the first
// time do_log reaches it.
int log_protocol::do_file_log() { return 1; }

int log_protocol::do_notice_log() { return 1; }

int log_protocol::do_db_log() { return 1; }

int log_protocol::do_mail_log() { return 1; }

int log_protocol::do_event_log() { return 1; }

// This method and do_send_log have no row in k_channels, so do_log never calls them.
int log_protocol::do_initiate_log() { return 1; }

int log_protocol::do_send_log() { return 1; }

void log_protocol::set_factory(log_protocol_factory *) {}

// Gives 0 once the marker file exists and 1 while it does not. The marker's path is the work
// directory's text with test_marker appended directly, no separator being added here.
int log_protocol::is_executable() {
    TRACED("log_protocol::is_executable", 5);
    ustring marker(queue_directory::get_work_dir().to_string());
    marker += test_marker;
    int r = file(zq_pathname(marker)).exists() ? 0 : 1;
    TRETURN(r);
}

void log_protocol::get_logger_name(ustring &out) { out = "(none)"; }

// Appends to both texts without clearing them, so pass empty ones. With only the db and mail bits
// set, delivered becomes "db, mail" and pending "file, qev, notice".
void log_protocol::get_listeners(zlong status, ustring &delivered, ustring &pending) {
    TRACED("log_protocol::get_listeners ()", 5);
    TLOG(4, "actual status is %ld ", (long)status);
    for (int i = 0; i < k_channel_count; ++i) {
        const channel_entry &c = k_channels[i];
        int done = (status & c.bit) != 0;
        TLOG(4, "%s log %s ...", c.listener, done ? "delivered" : "to be delivered");
        ustring &into = done ? delivered : pending;
        // "file" is the first name: it never gets a separator.
        if (i > 0 && !into.empty()) into += ", ";
        into += c.listener;
    }
}
