// ulvex_host: a sample host of libulvex. It drives the library as an
// endpoint program does: one sub-command per operation on a package block,
// the catalogue listing with the five-letter statuses, delivery of the
// status queue through a host log protocol factory, and building a package
// block from a directory tree.
//
// Exit status: 0 success; 1 bad option or usage; 2 missing, damaged or
// refused block; 3 catalogue locked or unusable; 5 any other failure. A
// failure prints one line on stderr.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions/cm_command.h"
#include "host_block.h"
#include "host_state.h"
#include "package/cm_operation.h"
#include "package/cm_package.h"
#include "package/package_session.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"
#include "text/spmessage.h"
#include "text/text_of.h"

namespace {

// The process exit statuses. The enum is unscoped so that its values can be returned directly from
// the command functions, which return int.
enum exit_code { ok = 0, bad_usage = 1, bad_block = 2, bad_catalog = 3, failure = 5 };

const char *const program = "ulvex_host";

// The defaults named in this text live elsewhere: 5 seconds and 1.0 in the options struct,
// catalog.pht in catalog_path and reports.log in cmd_deliver. A change there needs the same change
// here.
const char *const help_text =
    "usage: ulvex_host [options] <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  build DIR BLOCK            build a package block from the tree under DIR\n"
    "                             (--name, --package-version name the package)\n"
    "  verify BLOCK               check the block's records and names, decode its\n"
    "                             package and read every member to check its CRC-32;\n"
    "                             an installed package is compared with its objects\n"
    "  install BLOCK              install the block's package (--undoable keeps an undo\n"
    "                             package, --transactional prepares it for a commit);\n"
    "                             the block's records and names are checked first and\n"
    "                             each member's CRC-32 as the install reads it\n"
    "  remove BLOCK               remove the block's package\n"
    "  commit NAME VERSION        commit a prepared operation\n"
    "  rollback NAME VERSION      roll a prepared operation back\n"
    "  undo NAME VERSION          undo an undoable operation (through its undo package)\n"
    "  accept NAME VERSION        accept an undoable operation (drop its undo package)\n"
    "  list                       list the catalogue with the five-letter statuses\n"
    "  deliver                    deliver the queued status messages (--log FILE)\n"
    "\n"
    "Options:\n"
    "  --catalog PATH             the catalogue file (default: catalog.pht in the\n"
    "                             working directory of the configuration)\n"
    "  --wait SECONDS             how long to wait for a locked catalogue (default 5)\n"
    "  --log FILE                 where the file protocol appends delivered reports\n"
    "                             (default: reports.log in the working directory)\n"
    "  --name NAME                the package that build writes (default: the\n"
    "  --package-version V        directory's name, 1.0; --version V is the old\n"
    "                             spelling of --package-version V)\n"
    "  --undoable, --transactional  operation modes of install and remove\n"
    "  --force, --repair          install or remove over what the catalogue records\n"
    "                             (a repair run completes an entry left in error)\n"
    "  --detail                   list: the states and the files each record names\n"
    "  --dist-id ID               the distribution id of the operation's report\n"
    "                             (default: local.<seconds>.<process id>)\n"
    "  --no-report                queue no status report for the operation\n"
    "  -h, --help                 this text\n"
    "  --version                  the version of ulvex_host\n"
    "\n"
    "An option's value follows it or an '=' (--catalog=PATH); '--' ends the\n"
    "options.\n"
    "\n"
    "The configuration is the library's: zrpis.ini in /etc/Corvex for the\n"
    "super-user, else in $HOME/.zrpis. Files are objects of the file kind, the\n"
    "plug-in libulvex_file_kind listed in the libraries file libs.zrp (in\n"
    "MORVANE_LIB_PATH; the plug-in itself on the library path); its root is\n"
    "the setting file_kind_root. Exit status: 0 success, 1 bad option,\n"
    "2 missing, damaged or refused block, 3 catalogue locked or unusable,\n"
    "5 other failure (an install whose member fails its CRC-32: the engine\n"
    "cleans up the walk).\n";

// Filled by parse and passed on as const. An empty catalog, log, name or dist_id means that the
// option was not given; the default is worked out where the value is used.
struct options {
    std::string command;
    std::vector<std::string> args;
    std::string catalog;
    std::string log;
    std::string name;
    std::string version = "1.0";
    std::string dist_id;
    int wait_seconds = 5;
    bool undoable = false;
    bool transactional = false;
    bool force = false;
    bool repair = false;
    bool detail = false;
    bool report = true;
};

// "members done of total" on one line, only on a terminal, at most ten
// times a second. A line that shows is cleared before anything else is
// printed to the terminal: by the line's end or by fail().
class progress_line {
public:
    explicit progress_line(const char *what, const char *unit = "members")
        : what(what), unit(unit), on_terminal(::isatty(STDOUT_FILENO) == 1) {}
    // The static pointer is reset when it names this object, so that a later fail() does not reach
    // into a destroyed line.
    ~progress_line() {
        clear();
        if (showing == this) showing = nullptr;
    }
    // The returned function captures this, so it must not be called after the progress_line is
    // gone. The callers keep both within one block.
    progress_fn fn() {
        return [this](long done, long total) { show(done, total); };
    }
    static void clear_showing() {
        if (showing != nullptr) showing->clear();
    }

private:
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line. Without a line shown nothing is written, so redirected output gets no control
    // characters.
    void clear() {
        if (!shown) return;
        std::printf("\r\033[K");
        std::fflush(stdout);
        shown = false;
    }
    void show(long done, long total) {
        if (!on_terminal) return;
        auto now = std::chrono::steady_clock::now();
        // The first call prints, and so does the one where done equals total, so the final count
        // is not lost to the limit. Between them, calls at 0, 40 and 120 ms print at 0 and 120.
        // With an unknown total of 0 the limit applies to members done.
        if (shown && done != total && now - last < std::chrono::milliseconds(100)) return;
        last = now;
        shown = true;
        // Remembers the line that printed last, which is the one fail() has to clear.
        showing = this;
        if (total > 0)
            std::printf("\r%s: %ld of %ld %s", what, done, total, unit);
        else
            std::printf("\r%s: %ld %s", what, done, unit);
        std::fflush(stdout);
    }
    // Shared by the whole program, which assumes that one progress line is in use at a time.
    static progress_line *showing;
    const char *what;
    const char *unit;
    bool on_terminal;
    // Also guards last, which is not read until a first line has set it.
    bool shown = false;
    std::chrono::steady_clock::time_point last;
};

progress_line *progress_line::showing = nullptr;

// Hands the code back so that a caller can report and leave in one return statement. The progress
// line goes first, since stderr is often the same terminal as stdout.
int fail(int code, const std::string &reason) {
    progress_line::clear_showing();
    std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
    return code;
}

// What the engine's error types say.
const char *error_type_words(int t) {
    // A number without a case gives an empty string, which outcome_text takes as a sign to print
    // the number alone.
    switch (t) {
    case 0: return "none";
    case 1: return "the action does not fit the entry's state or last action";
    case 3: return "no valid state for a commit, or not prepared";
    case 4: return "not committable, or not committed";
    case 5: return "not undoable";
    case 6: return "not prepared and undoable";
    case 8: return "already committed";
    case 9: return "the package has no catalogue entry";
    case 10: return "removing a catalogue entry failed";
    case 12: return "updating a catalogue entry failed";
    case 13: return "the actions cannot back up";
    case 14: return "the undo package cannot be built";
    case 15: return "the clean-up of the undo package's line in the service control file failed";
    case 16: return "the prepare-phase check failed";
    case 17: return "the do-phase check failed";
    case 18: return "the commit check failed";
    case 19: return "the walk failed and a rollback cleaned up";
    case 20: return "the walk failed in the do phase";
    case 21: return "a commit walk failed";
    case 22: return "no memory for a catalogue entry copy or an undo package, or no restart condition";
    case 23: return "removing the package's references for a forced run failed";
    case 24: return "internal error: an operation in progress it cannot handle";
    case 25: return "mode not undoable but the package must be undoable";
    case 26: return "mode not transactional but the package must be committed";
    default: return "";
    }
}

// "<operation> of NAME VERSION: success (result 0)", or on a failure
// "...: failure (result 9, error type 19: the walk failed ...)".
std::string outcome_text(const std::string &operation, const std::string &name, const std::string &version, int r,
                         int error_type, bool done) {
    // A result without a name is shown with the plain word "result" in its place.
    std::string word = result::name(r);
    std::string text = operation + " of " + name + " " + version + ": " + (word.empty() ? "result" : word) +
                       " (result " + std::to_string(r);
    if (!done) {
        text += ", error type " + std::to_string(error_type);
        // Error type 19 ends as ", error type 19: the walk failed and a rollback cleaned up)",
        // while 7, which has no words, ends as ", error type 7)".
        std::string why = error_type_words(error_type);
        if (!why.empty()) text += ": " + why;
    }
    return text + ")";
}

// The kind failed gives exit status 5. A missing, damaged or refused block gives 2, so a script
// can tell a bad block from trouble while working on it.
int block_exit(const block_error &err) {
    return fail(err.kind == block_error::failed ? failure : bad_block, err.reason);
}

// Relies on the final '/' that working_directory adds. A path given with --catalog is used as it
// stands.
std::string catalog_path(const options &o) {
    return o.catalog.empty() ? working_directory() + "catalog.pht" : o.catalog;
}

// Queues the outcome of an operation as a report (unless --no-report).
void report_outcome(const options &o, const std::string &name, const std::string &version, long status,
                    const std::string &outcome) {
    if (!o.report) return;
    std::string why;
    // A report that cannot be queued is mentioned on stderr but leaves the exit status alone,
    // because the operation itself has already run and its outcome stands.
    if (!queue_report(o.dist_id, o.command, name, version, status, outcome, why))
        std::fprintf(stderr, "%s: no report queued: %s\n", program, why.c_str());
    else
        std::printf("queued a report of the %s for delivery\n", o.command.c_str());
}

// Commit, rollback, accept or verify (action 3/4 of the engine) of the
// catalogue's entry for name and version, on the package the entry
// installed, loaded from its profile (the operations after execute walk the
// recorded actions; verify skips actions that a fresh decode of the block
// has not executed). The outcome is queued as a report.
int run_entry_operation(const options &o, Persistent_Hashtable &catalog, cm_catalog_entry &entry,
                        const std::string &name, const std::string &version) {
    // Declared before the session, so it is destroyed after it: the session is given its address
    // in bind.
    spmessage messages;
    package_session session;
    // The recorded profile is loaded here, not the block, so commit, rollback, undo and accept
    // work from a name and version without the block file.
    if (!session.load_profile(entry.get_profile_name(), &catalog))
        return fail(failure, name + " " + version + ": the profile of the entry cannot be loaded");
    // The 0 asks for no data stream; run_execute passes true here for an install, which has to
    // read members.
    session.bind(&catalog, &messages, 0);
    cm_package *p = session.package();
    cm_package *failing = nullptr;
    int r;
    // The last branch is the verify, reached by whatever command is not named above it. A new
    // entry operation therefore needs its own branch, or it would run as a verify.
    if (o.command == "commit") {
        r = p->commit(mode::none, 0);
    } else if (o.command == "rollback") {
        r = p->rollback(mode::none, 0);
    } else if (o.command == "accept") {
        r = p->accept(mode::none, 0);
    } else if (o.command == "undo") {
        r = p->undo(mode::none, 0);
    } else {
        // The verify collects the actions that do not match in this second package, whose list is
        // counted below. It stays null for the other operations.
        failing = session.failing();
        if (failing == nullptr) return fail(failure, name + " " + version + ": no memory for the verify");
        r = p->verify(failing, 0, 0);
    }
    // A warning counts as done, so it ends with exit status 0, and outcome_text leaves out the
    // error type.
    bool done = r == cm_command::success || r == cm_command::warning;
    std::string outcome = outcome_text(o.command, name, version, r, (int)p->get_error_type(), done);
    // Two collected actions add ", 2 failing action(s)" to the text, which then goes into the
    // report and to the terminal alike.
    if (failing != nullptr && failing->get_list_ptr() != nullptr && failing->get_list_ptr()->size() > 0)
        outcome += ", " + std::to_string((long)failing->get_list_ptr()->size()) + " failing action(s)";
    // Queued before the result is judged, so failed operations are reported as well.
    report_outcome(o, name, version, (long)p->get_cm_status(), outcome);
    if (!done) return fail(failure, outcome);
    std::printf("%s\n", outcome.c_str());
    return ok;
}

int cmd_build(const options &o) {
    if (o.args.size() != 2) return fail(bad_usage, "build takes a directory and a block path (see --help)");
    // Trailing slashes are dropped so that the last path component can serve as a name, while a
    // lone "/" is kept as the root directory.
    std::string dir = o.args[0];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string name = o.name;
    // Without --name, "/srv/tree/" has become "/srv/tree" and gives "tree"; a relative "tree" has
    // no slash and is used whole.
    if (name.empty()) {
        size_t slash = dir.find_last_of('/');
        name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    }
    block_info info;
    block_error err;
    {
        // Lives in its own block so that its destructor clears the terminal line before the
        // summary is printed. On an error, fail() clears it earlier.
        progress_line line("building");
        if (!build_block(dir, o.args[1], name, o.version, line.fn(), info, err)) return block_exit(err);
    }
    std::printf("built %s: package %s %s, %ld actions, %ld members, %lld bytes of data\n", o.args[1].c_str(),
                info.name.c_str(), info.version.c_str(), info.actions, info.members, info.bytes);
    return ok;
}

int cmd_verify(const options &o) {
    if (o.args.size() != 1) return fail(bad_usage, "verify takes a block path (see --help)");
    block_info info;
    block_error err;
    {
        // This session ends with the block: the comparison further down loads the installed
        // package from its profile and does not need the reader.
        package_session checked;
        progress_line line("verifying");
        // With true the check reads the data of the further members too, which is why this call
        // shows progress and the one in cmd_block_operation does not.
        if (!check_block(o.args[0], true, line.fn(), info, err, checked)) return block_exit(err);
    }
    std::printf("block %s is sound: package %s %s, %ld actions, %ld members, %lld bytes of data\n",
                o.args[0].c_str(), info.name.c_str(), info.version.c_str(), info.actions, info.members, info.bytes);
    // An installed package is compared with its objects by the engine.
    std::string path = catalog_path(o);
    // Tested before open_catalog, which opens the table for changes: a plain check of a block on
    // an endpoint without a catalogue ends here with success.
    if (::access(path.c_str(), F_OK) != 0) {
        std::printf("%s %s is not installed: no objects to compare\n", info.name.c_str(), info.version.c_str());
        return ok;
    }
    bool locked = false;
    std::string reason;
    std::unique_ptr<Persistent_Hashtable> catalog = open_catalog(path, o.wait_seconds, locked, reason);
    if (catalog == nullptr) return fail(bad_catalog, reason);
    cm_catalog_key key(ustring(info.name.c_str()), ustring(info.version.c_str()));
    // Null when the catalogue has no such key, and also when the value is of another type. The
    // entry is used in place and not freed here, so the catalogue has to stay open through the
    // run.
    auto *entry = dynamic_cast<cm_catalog_entry *>(catalog->get(static_cast<const codable &>(key)));
    if (entry == nullptr) {
        std::printf("%s %s is not installed: no objects to compare\n", info.name.c_str(), info.version.c_str());
        // Not being installed is no failure for a verify, since the block itself has passed. The
        // comparison is an extra step.
        return ok;
    }
    return run_entry_operation(o, *catalog, *entry, info.name, info.version);
}

// Install (action 1) or remove (2) of the checked block's package through
// the engine's execute, with the block's data stream bound for an install:
// the walk reads each file's member after the package's own, and the reader
// checks its CRC-32 at its end. The outcome is queued as a report. 0 on
// success or warning.
int run_execute(const options &o, Persistent_Hashtable &catalog, package_session &block) {
    // The variable has the same name as the scope that holds the constants. The expressions with
    // action:: still work, because name lookup before a :: ignores variables.
    int action = o.command == "install" ? action::install : action::remove;
    cm_package *decoded = block.package();
    spmessage messages;
    // A remove reads no member data, so the block's stream is bound for an install alone.
    block.bind(&catalog, &messages, action == action::install);
    // Each option adds its own flag: --undoable with --force gives m_undoable | m_force, and no
    // option gives 0.
    int mode = (o.undoable ? m_undoable : 0) | (o.transactional ? m_transactional : 0) | (o.force ? m_force : 0) |
               (o.repair ? m_repair : 0);
    int r;
    {
        progress_line line(action == action::install ? "installing" : "removing", "actions");
        // Has to be a named variable, because its address is handed to the package and is used for
        // as long as execute runs.
        progress_fn show = line.fn();
        // The hook takes a plain function and a context pointer. A lambda without captures
        // converts to such a function, and the progress_fn travels through the pointer.
        decoded->set_walk_progress([](void *c, long done, long total) { (*static_cast<progress_fn *>(c))(done, total); },
                                   &show);
        r = decoded->execute(action, mode, 0);
        // Unhooked before show and line leave this block, because the package belongs to the
        // caller's session and lives on with a pointer to show otherwise.
        decoded->set_walk_progress(nullptr, nullptr);
    }
    // The command line gave just a block path, so the name and version for the messages come from
    // the decoded package.
    std::string name = text_of(decoded->get_name());
    std::string version = text_of(decoded->get_version());
    bool done = r == cm_command::success || r == cm_command::warning;
    std::string outcome = outcome_text(o.command, name, version, r, (int)decoded->get_error_type(), done);
    // As in run_entry_operation, the report is queued for a failure too, with the package's state
    // after the run.
    report_outcome(o, name, version, (long)decoded->get_cm_status(), outcome);
    if (!done) return fail(failure, outcome);
    std::printf("%s\n", outcome.c_str());
    return ok;
}

// The block is checked from its records and names before the catalogue is
// touched; its data is read once, by the install itself.
int cmd_block_operation(const options &o) {
    if (o.args.size() != 1) return fail(bad_usage, o.command + " takes a block path (see --help)");
    block_info info;
    block_error err;
    package_session checked;
    // The session keeps the reader that did the check, so the install goes on with the same open
    // file, even if another file has been put at that path since. False leaves the member data
    // unread.
    if (!check_block(o.args[0], false, progress_fn(), info, err, checked)) return block_exit(err);
    bool locked = false;
    std::string reason;
    std::unique_ptr<Persistent_Hashtable> catalog = open_catalog(catalog_path(o), o.wait_seconds, locked, reason);
    // The locked flag is not consulted: a held lock and an unusable file both end with exit status
    // 3, and the reason tells them apart.
    if (catalog == nullptr) return fail(bad_catalog, reason);
    return run_execute(o, *catalog, checked);
}

int cmd_entry_operation(const options &o) {
    if (o.args.size() != 2) return fail(bad_usage, o.command + " takes a package name and version (see --help)");
    bool locked = false;
    std::string reason;
    std::unique_ptr<Persistent_Hashtable> catalog = open_catalog(catalog_path(o), o.wait_seconds, locked, reason);
    if (catalog == nullptr) return fail(bad_catalog, reason);
    cm_catalog_key key(ustring(o.args[0].c_str()), ustring(o.args[1].c_str()));
    auto *entry = dynamic_cast<cm_catalog_entry *>(catalog->get(static_cast<const codable &>(key)));
    // Unlike a verify, these operations have nothing to act on without an entry, so its absence is
    // a failure with exit status 5.
    if (entry == nullptr) return fail(failure, o.args[0] + " " + o.args[1] + " is not in the catalogue");
    return run_entry_operation(o, *catalog, *entry, o.args[0], o.args[1]);
}

int cmd_list(const options &o) {
    if (!o.args.empty()) return fail(bad_usage, "list takes no arguments");
    std::vector<catalog_line> lines;
    std::string reason;
    std::string path = catalog_path(o);
    // An absent catalogue file in an existing directory comes back as success with no lines, and
    // prints as "0 packages".
    if (!list_catalog(path, o.wait_seconds, lines, reason)) return fail(bad_catalog, reason);
    std::printf("catalogue %s: %zu package%s\n", path.c_str(), lines.size(), lines.size() == 1 ? "" : "s");
    for (const catalog_line &l : lines) {
        // The two spaces before the message are printed only with a message, so lines without one
        // have no trailing blanks.
        std::printf("  %s  %s %s%s%s\n", l.status.c_str(), l.name.c_str(), l.version.c_str(),
                    l.message.empty() ? "" : "  ", l.message.c_str());
        if (!o.detail) continue;
        // The # flag puts 0x before the current state and the mode, but a zero prints as a plain
        // 0.
        std::printf("    state %ld, current %#lx, last action %d, in progress %d, mode %#x\n", l.settled_state,
                    l.current_state, l.last_action, l.in_progress, (unsigned)l.mode);
        if (!l.profile.empty()) std::printf("    profile %s\n", l.profile.c_str());
        if (!l.undo_package.empty()) std::printf("    undo package %s\n", l.undo_package.c_str());
    }
    return ok;
}

int cmd_deliver(const options &o) {
    if (!o.args.empty()) return fail(bad_usage, "deliver takes no arguments");
    std::string log = o.log.empty() ? working_directory() + "reports.log" : o.log;
    delivery_counts counts;
    std::string reason;
    // The counts are printed before the result is looked at, so a partly failed delivery still
    // shows how far it got.
    bool done = deliver_queue(log, counts, reason);
    std::printf("delivered the queue to %s: %ld loaded, %ld finished, %ld pending, %ld failed\n", log.c_str(),
                counts.loaded, counts.finished, counts.pending, counts.failed);
    // An empty reason means that the queue was loaded but at least one message could not be
    // written back.
    if (!done) return fail(failure, reason.empty() ? "some messages could not be written back" : reason);
    return ok;
}

// 0 and o filled, or an exit code. An option's value is the next argument
// or follows an '='; "--" ends the options.
int parse(int argc, char **argv, options &o, bool &help, bool &version) {
    help = false;
    version = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is too short to be an option and counts as an argument. The first such word
        // becomes the command and later ones its arguments, so options may stand before, between
        // or after them.
        if (options_end || a.size() < 2 || a[0] != '-') {
            if (o.command.empty())
                o.command = a;
            else
                o.args.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        std::string given;
        bool has_given = false;
        size_t eq = a.find('=');
        // Only long options are split, and at the first '=': "--name=a=b" becomes the option
        // "--name" with the value "a=b".
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            given = a.substr(eq + 1);
            has_given = true;
            a.resize(eq);
        }
        // Without an '=' the next argument is consumed by moving i past it, and it is taken as it
        // stands even with a leading '-'. False means that the arguments have run out; the callers
        // check for an empty value themselves.
        auto value = [&](std::string &into) -> bool {
            if (has_given) {
                into = given;
            } else {
                if (i + 1 >= argc) return false;
                into = argv[++i];
            }
            return true;
        };
        // An option without a value refuses one: "--force=1" prints an error and gives 1, which
        // the check at the end of the loop returns.
        auto flag = [&](bool &into) -> int {
            if (has_given) return fail(bad_usage, a + " takes no value");
            into = true;
            return 0;
        };
        int rc = 0;
        if (a == "-h" || a == "--help") {
            rc = flag(help);
        } else if (a == "--version" && !has_given && (i + 1 >= argc || argv[i + 1][0] == '-')) {
            // Alone, as in any tool; with a value, the old spelling of
            // --package-version.
            version = true;
        } else if (a == "--package-version" || a == "--version") {
            // "--version 2.1" comes here and sets the package version to 2.1. "--version --name x"
            // was taken by the branch above, and "--version=" is refused here for its empty value.
            if (!value(o.version) || o.version.empty()) return fail(bad_usage, a + " needs a version");
        } else if (a == "--catalog") {
            if (!value(o.catalog) || o.catalog.empty()) return fail(bad_usage, "--catalog needs a path");
        } else if (a == "--log") {
            if (!value(o.log) || o.log.empty()) return fail(bad_usage, "--log needs a path");
        } else if (a == "--name") {
            if (!value(o.name) || o.name.empty()) return fail(bad_usage, "--name needs a name");
        } else if (a == "--dist-id") {
            if (!value(o.dist_id) || o.dist_id.empty()) return fail(bad_usage, "--dist-id needs an id");
        } else if (a == "--wait") {
            std::string w;
            char *end = nullptr;
            if (!value(w) || w.empty()) return fail(bad_usage, "--wait needs a number of seconds");
            // "5s" stops at the 's' and is refused by the test of *end. A number too large for
            // long is clamped by strtol and then fails the upper limit, so the cast to int below
            // cannot lose digits. A 0 is accepted, but the catalogue functions raise it to 1
            // second.
            long n = std::strtol(w.c_str(), &end, 10);
            if (*end != 0 || n < 0 || n > 3600) return fail(bad_usage, "--wait needs 0 to 3600 seconds");
            o.wait_seconds = (int)n;
        } else if (a == "--undoable") {
            rc = flag(o.undoable);
        } else if (a == "--transactional") {
            rc = flag(o.transactional);
        } else if (a == "--force") {
            rc = flag(o.force);
        } else if (a == "--repair") {
            rc = flag(o.repair);
        } else if (a == "--detail") {
            rc = flag(o.detail);
        } else if (a == "--no-report") {
            // The flag helper can only set a bool to true, while this option has to clear one, so
            // it goes through a temporary.
            bool no_report = false;
            rc = flag(no_report);
            o.report = !no_report;
        } else {
            return fail(bad_usage, "unknown option " + a + " (see --help)");
        }
        // Stops at the first bad option; fail() has already printed the reason.
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    bool help = false;
    bool version = false;
    // The reason for a non-zero code is already on stderr, so main just returns it.
    if (int rc = parse(argc, argv, o, help, version)) return rc;
    // Looked at before the version and before the test for a missing command, so --help works
    // alone and wins over --version.
    if (help) {
        std::fputs(help_text, stdout);
        return ok;
    }
    if (version) {
        std::printf("%s %s\n", program, ULVEX_HOST_VERSION);
        return ok;
    }
    if (o.command.empty()) return fail(bad_usage, "no command given (see --help)");
    if (o.command == "build") return cmd_build(o);
    if (o.command == "verify") return cmd_verify(o);
    // The command word is compared again further down: run_execute takes whatever is not "install"
    // as a remove, so a new word added to this line would run as one.
    if (o.command == "install" || o.command == "remove") return cmd_block_operation(o);
    if (o.command == "commit" || o.command == "rollback" || o.command == "undo" || o.command == "accept")
        return cmd_entry_operation(o);
    if (o.command == "list") return cmd_list(o);
    if (o.command == "deliver") return cmd_deliver(o);
    return fail(bad_usage, "unknown command " + o.command + " (see --help)");
}
