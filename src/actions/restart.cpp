/*
 * Serves two largely separate jobs. As an action, a restart never reboots anything itself:
 * do_execute marks the package and sets a result. The restart condition is reached through
 * prepare_restart_condition and remove_restart_condition, which both end in change_autoexncf; that
 * finds the boot script in the configuration, reads it whole and hands the text to add_reload_line
 * or remove_reload_line. What arming did is remembered on disk alone, in the marker file, so
 * removing works from a later process. The marker is written before the line is added and deleted
 * after the line is gone.
 */
#include "actions/restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "actions/operation_vocabulary.h"
#include "base/sys_calls.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/base_configuration.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

const char *const reload_line = "load resinit";
// Used only to decide whether arming must add a line; removing compares with reload_line exactly.
const char *const present_pattern = "load *resinit*";
// Beside the script while the line that arming added is in it; its content
// says whether a newline was added before the line as well.
const char *const marker_suffix = ".ulvex";
// Removing compares the marker's content with this text byte for byte, so a changed wording would
// no longer recognise markers already on disk and would leave the added newline behind.
const char *const marker_with_newline = "added after a newline\n";
const char *const marker_plain = "added\n";

// The whole file; 0 when it cannot be read (errno tells).
int read_whole(const std::string &path, std::string &out) {
    int fd = sys::open_regular_nofollow(path.c_str(), O_RDONLY);
    if (fd == -1) return 0;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = sys::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // Closing may overwrite errno, and the caller is promised the error of the read.
            int e = errno;
            sys::close(fd);
            errno = e;
            return 0;
        }
        out.append(buf, (size_t)n);
    }
    sys::close(fd);
    return 1;
}

// Gives the result of sys::replace_atomically, nonzero on success. The callback borrows content by
// reference, so it is valid only during this call.
int write_whole(const std::string &path, const std::string &content) {
    auto fill = [&](int fd) { return sys::write_all(fd, content.data(), content.size()); };
    sys::replace_options o;
    o.mode = 0644;
    o.remove_leftovers = 1;
    return sys::replace_atomically(path.c_str(), fill, o);
}

// A line as text_file holds it: without leading and trailing blanks and
// tabs (and the carriage return of a CR LF script).
std::string trimmed(const std::string &line) {
    // The range b to e shrinks from both ends and stops when they meet, so a line of blanks gives
    // an empty string. A carriage return is dropped at the end only.
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
    return line.substr(b, e - b);
}

bool line_present(const std::string &script) {
    ustring pattern(present_pattern);
    size_t pos = 0;
    while (pos < script.size()) {
        size_t end = script.find('\n', pos);
        // A last line without a newline still counts: end becomes the script's size, and pos then
        // moves past it and ends the loop.
        if (end == std::string::npos) end = script.size();
        if (ustring(trimmed(script.substr(pos, end - pos)).c_str()).matches_pattern(pattern, 0)) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

const char *const restart::cod_name = "com.corvex.zq.cmObjects.CmRestart";

ustring from_reboot_option(restart::reboot_option o) {
    switch (o) {
    case 1: return ustring("after");
    case 2: return ustring("immediately");
    default: return ustring("none");
    }
}

// A new restart has mode 1, shut down, while decode_object starts from 0, so a stored object
// without field 200 comes back as a restart of the system.
restart::restart() : cm_command(), mode(1), execute_option(0), reverse_option(0), undo_option(0) {}

restart::restart(const restart &o) : cm_command(o) { init(o); }

restart &restart::operator=(const restart &o) {
    cm_command::operator=(o);
    init(o);
    return *this;
}

void restart::init(const restart &o) {
    mode = o.mode;
    execute_option = o.execute_option;
    reverse_option = o.reverse_option;
    undo_option = o.undo_option;
}

codable *restart::build() { return new (std::nothrow) restart(); }

// The name is fixed by cod_name: builder_name turns a class name ending in ".CmRestart" into
// "make_CmRestart", so the two must change together.
codable *make_CmRestart() { return restart::build(); }

codable *restart::clone() const { return new (std::nothrow) restart(*this); }

restart::~restart() {}

const char *restart::codable_name() const { return cod_name; }

zlong restart::codable_version() const { return 1; }

bool restart::operator==(const restart &o) const {
    return mode == o.mode && execute_option == o.execute_option && reverse_option == o.reverse_option &&
           undo_option == o.undo_option;
}

codable *restart::decode_object(decoder &d, zlong v) {
    TRACED("restart::decode_object", own_level);
    // The command's own fields come first because encode_object writes them first; the numbers 200
    // to 203 must stay the same in both methods.
    cm_command::decode_object(d, v);
    mode = 0;
    execute_option = 0;
    reverse_option = 0;
    undo_option = 0;
    d.decode_integer_field(200, mode);
    d.decode_integer_field(201, execute_option);
    d.decode_integer_field(202, reverse_option);
    d.decode_integer_field(203, undo_option);
    return this;
}

void restart::encode_object(encoder &e) const {
    TRACED("restart::encode_object", own_level);
    cm_command::encode_object(e);
    e.encode_integer_field(200, mode);
    e.encode_integer_field(201, execute_option);
    e.encode_integer_field(202, reverse_option);
    e.encode_integer_field(203, undo_option);
}

void restart::import(importer &imp) {
    TRACED("restart::import", own_level);
    imp.get_integer(ustring("during_install"), execute_option);
    imp.get_integer(ustring("during_remove"), reverse_option);
    imp.get_integer(ustring("during_undo"), undo_option);
    cm_command::import(imp);
}

void restart::export_(exporter &exp) {
    TRACED("restart::export_", own_level);
    exp.begin_stanza(ustring("restart"));
    exp.put_string(ustring("during_install"), from_reboot_option(execute_option));
    exp.put_string(ustring("during_remove"), from_reboot_option(reverse_option));
    exp.put_string(ustring("during_undo"), from_reboot_option(undo_option));
    // Called before the stanza is closed so that the command's attributes land inside it. The mode
    // has no attribute here; only the three options are written.
    cm_command::export_(exp);
    exp.end_stanza();
}

void restart::can_execute(int, int) { set_result(success); }

void restart::can_backup(int) { set_result(success); }

// Success is set first and overwritten where a phase is refused. Only a reverse checks its phase:
// it fails for p_commit_keep_references, for p_commit_after_reboot and for values outside p_do to
// p_accept_cleanup. An execute accepts any phase.
void restart::do_execute(int action, int phase) {
    TRACED("restart::do_execute", own_level);
    if (package == nullptr) {
        TLOG(2, "error: the restart belongs to no package");
        set_result(failure);
        return;
    }
    if (package->get_mode() & 0x400000) {
        TLOG(4, "the distribution is for devices");
        set_result(failure);
        return;
    }
    package->set_restart_internal(1);
    set_result(success);
    if (action == a_execute) {
        TLOG(4, "a_execute");
        if (phase == p_do) TLOG(4, "p_do phase");
    } else if (action == a_reverse) {
        TLOG(4, "a_reverse");
        if (phase == p_do)
            TLOG(4, "p_do phase");
        else if (phase == p_commit_keep_references || phase == p_commit_after_reboot || phase < p_do ||
                 phase > p_accept_cleanup)
            set_result(failure);
    }
}

// A null return is not always an error: for an action other than execute or reverse it comes with
// the result success, and only a failed clone sets fatal_failure.
cm_command *restart::get_undo_command(int action) {
    TRACED("restart::get_undo_command", own_level);
    set_result(success);
    if (action != a_execute && action != a_reverse) return nullptr;
    restart *c = static_cast<restart *>(clone());
    if (c == nullptr) {
        set_result(fatal_failure);
        return nullptr;
    }
    // The undo runs as an ordinary execute, so the undo choice must stand in the execute option.
    // With execute 1, reverse 0 and undo 2, the clone has 2, 0 and 2, and this object keeps its
    // own values.
    c->set_execute_option(undo_option);
    return c;
}

void restart::save_command(zipping_channel *) {}

ustring restart::get_name() { return ustring("restart"); }

ustring restart::get_log(int) { return get_name(); }

int restart::prepare_restart_condition() {
    TRACED("restart::prepare_restart_condition", own_level);
    cm_package *p = package;
    if (p != nullptr && p->get_connected()) {
        int in_reboot = p->get_is_in_a_reboot();
        int at_5 = p->get_result() == success_in_a_reboot;
        // A connected package needs the script only when it is in a reboot or its result is
        // success_in_a_reboot; otherwise this reports success with the script untouched. A package
        // that is not connected, or no package at all, goes straight on to arming.
        if (!in_reboot && !at_5) TRETURN(1);
        if (in_reboot) TLOG(4, "connected and in_a_reboot");
        if (at_5) TLOG(4, "connected and success_in_a_reboot");
    } else {
        TLOG(4, "not connected");
    }
    if (!change_autoexncf(add_line)) {
        TLOG(4, "error during restart prepare");
        TRETURN(0);
    }
    TRETURN(1);
}

// Unlike preparing, this does not look at the package's state: change_autoexncf succeeds by itself
// when there is no script or no marker.
int restart::remove_restart_condition() {
    TRACED("restart::remove_restart_condition", own_level);
    if (!change_autoexncf(remove_line)) {
        TLOG(4, "error during remove prepare");
        TRETURN(0);
    }
    TRETURN(1);
}

namespace {

// Keeps a copy of the script as "$NC", then appends the reload line, its
// marker written first.
int add_reload_line(const trace_site &site, const zq_pathname &script_path, const std::string &script,
                    const std::string &marker, const std::string &text) {
    TRACE_FOR(site);
    zq_pathname copy(script_path);
    copy.change_extension("$NC");
    // The copy is made before looking for the line, so each arming replaces it, and after a
    // repeated arming it contains the reload line too. Failing here leaves script and marker as
    // they were.
    if (!write_whole(copy.mbcs_str(), text)) {
        TLOG(4, "error during back-up");
        TRETURN(0);
    }
    // The marker is deliberately left alone here. A line that somebody else put in gets no marker,
    // so removing will not touch it; a line from an earlier arming keeps its marker and can still
    // be removed.
    if (line_present(text)) {
        TLOG(4, "the load module statement is already present in the autoexec.ncf");
        TRETURN(1);
    }
    // An empty script needs no newline, and testing for that first keeps back() from being called
    // on an empty string.
    int needs_newline = !text.empty() && text.back() != '\n';
    // The marker first: a crash between the two leaves a marker without
    // its line, which removing ignores.
    if (!write_whole(marker, needs_newline ? marker_with_newline : marker_plain)) {
        TLOG(4, "error saving changes in %s", script.c_str());
        TRETURN(0);
    }
    std::string changed = text;
    if (needs_newline) changed += '\n';
    changed += reload_line;
    changed += '\n';
    if (!write_whole(script, changed)) {
        // A marker left behind would claim a line that was never added, and a later removal could
        // take out an identical line written by someone else.
        sys::unlink(marker.c_str());
        TLOG(4, "error saving changes in %s", script.c_str());
        TRETURN(0);
    }
    TRETURN(1);
}

// Takes out the line that the marker says arming added, with the newline
// added before it, and then the marker.
int remove_reload_line(const trace_site &site, const std::string &script, const std::string &marker,
                       const std::string &text) {
    TRACE_FOR(site);
    TLOG(4, "remove the device statement");
    std::string how;
    if (!read_whole(marker, how)) {
        TLOG(4, "the reload line was not added by a restart condition: the script stays as it is");
        TRETURN(1);
    }
    // The last line that is exactly the reload line: the one appended.
    std::string line = std::string(reload_line) + "\n";
    size_t at = std::string::npos;
    // The sizes are unsigned: without this test a script shorter than the line would wrap the
    // start index round to a huge value.
    if (text.size() >= line.size()) {
        // The decrement happens in the condition, so the first index tried is text.size() -
        // line.size() and the last is 0. The line is 13 bytes with its newline; in the 15 bytes of
        // "a", newline, "load resinit", newline, the first try is 2, which matches.
        for (size_t i = text.size() - line.size() + 1; i-- > 0;) {
            // The match must begin at the start of the script or just after a newline, so an
            // indented line or the tail of a longer one is passed over.
            if ((i == 0 || text[i - 1] == '\n') && text.compare(i, line.size(), line) == 0) {
                at = i;
                break;
            }
        }
    }
    if (at != std::string::npos) {
        size_t from = at, len = line.size();
        // In that example at is 2: with the newline marker the cut starts at 1 and is 14 bytes
        // long, which leaves "a", the script as it was before arming.
        if (how == marker_with_newline && from > 0) {
            --from;
            ++len;
        }
        std::string changed = text;
        changed.erase(from, len);
        if (!write_whole(script, changed)) {
            TLOG(4, "error saving changes in %s", script.c_str());
            TRETURN(0);
        }
    }
    // Reached also when the line was already gone, which clears a marker without its line. A
    // failed write returns earlier and keeps the marker, so removing can be tried again.
    sys::unlink(marker.c_str());
    TRETURN(1);
}

}  // namespace

int restart::change_autoexncf(action a) {
    TRACED("restart::change_config", own_level);
    base_configuration config;
    ustring setting = config.get_var(ustring("restart_boot_script"));
    if (setting.empty()) {
        TLOG(4, "no boot script is set (restart_boot_script): no restart condition is needed");
        TRETURN(1);
    }
    zq_pathname script_path(setting);
    std::string script = script_path.mbcs_str() != nullptr ? script_path.mbcs_str() : "";
    std::string marker = script + marker_suffix;
    std::string text;
    if (!read_whole(script, text)) {
        // An unreadable script fails arming, because the condition cannot be put in place, but
        // counts as success for removing.
        if (a == add_line) {
            TLOG(4, "error during back-up");
            TRETURN(0);
        }
        // Nothing to take out of a script that is not there.
        TRETURN(1);
    }
    if (a == add_line) return add_reload_line(TRACE_SITE, script_path, script, marker, text);
    return remove_reload_line(TRACE_SITE, script, marker, text);
}

void restart::execute_restart() {
    TRACED("restart::execute_restart", own_level);
    TLOG(4, mode == 1 ? "shutdown_machine" : "restart_os");
}

void restart::remove_restart() { TRACED("restart::remove_restart", own_level); }

void restart::test_and_restart(int) { TRACED("restart::test_and_restart", own_level); }
