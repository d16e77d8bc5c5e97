/*
 * Implements a command whose outcomes are plain fields, so that a test can dictate how each step
 * ends and check afterwards which steps ran. The execute, backup, save and load overrides share
 * one shape: they log the call through record(), then hand a field to set_result(), while the
 * timeout and bootable queries return their field directly. The fields are encoded and decoded
 * with the command, so a scripted outcome travels with it. The log, the recording switch and the
 * instance count belong to the process and carry over from one test to the next.
 */
#include "test_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/library_loader.h"

namespace {
int live_count = 0;

// A null mbcs_str() becomes an empty text, since a std::string must not be built from null.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

// "a:p=r;..." for the pair (action, phase); -1 when no entry matches.
int scripted(const std::string &script, int action, int phase) {
    // With "1:2=9;2:*=3", the pair (2, 7) fails the first entry on its action, then matches the
    // second and gives 3. An earlier entry hides later ones, so a specific pair must stand before
    // a wildcard that covers it.
    size_t pos = 0;
    while (pos < script.size()) {
        size_t end = script.find(';', pos);
        if (end == std::string::npos) end = script.size();
        std::string item = script.substr(pos, end - pos);
        pos = end + 1;
        size_t colon = item.find(':'), eq = item.find('=');
        // Skips an entry without both marks in this order, including the empty one that ";;"
        // leaves.
        if (colon == std::string::npos || eq == std::string::npos || eq < colon) continue;
        std::string a = item.substr(0, colon), p = item.substr(colon + 1, eq - colon - 1);
        if ((a == "*" || std::atoi(a.c_str()) == action) && (p == "*" || std::atoi(p.c_str()) == phase))
            return std::atoi(item.c_str() + eq + 1);
    }
    return -1;
}
}  // namespace

const char *const test_command::cod_name = "com.corvex.zq.cmObjects.TestCommand";

test_command::test_command(const char *n, int r)
    : cm_command(), name(n), do_result(r), can_result(0), skip_result(0), bootable(0), timeout(0),
      script(), undoable(0), backup_result(0), save_result(0), delta_result(0), load_result(0),
      undo_result(0) {
    ++live_count;
}

test_command::test_command(const test_command &o)
    : cm_command(o), name(o.name), do_result(o.do_result), can_result(o.can_result),
      skip_result(o.skip_result), bootable(o.bootable), timeout(o.timeout), script(o.script),
      undoable(o.undoable), backup_result(o.backup_result), save_result(o.save_result),
      delta_result(o.delta_result), load_result(o.load_result), undo_result(o.undo_result) {
    // A copy counts itself because the destructor runs for it too; otherwise clone() and a delete
    // would leave the count one too low.
    ++live_count;
}

codable *test_command::clone() const { return new test_command(*this); }

test_command::~test_command() { --live_count; }

const char *test_command::codable_name() const { return cod_name; }

// Reads in the order encode_object writes, the base's fields first; the numbers here and there
// must change together.
codable *test_command::decode_object(decoder &d, zlong v) {
    cm_command::decode_object(d, v);
    d.decode_string_field(150, name);
    d.decode_integer_field(151, do_result);
    d.decode_integer_field(152, can_result);
    d.decode_integer_field(153, skip_result);
    d.decode_integer_field(154, bootable);
    d.decode_integer_field(155, timeout);
    d.decode_string_field(156, script);
    d.decode_integer_field(157, undoable);
    d.decode_integer_field(158, backup_result);
    d.decode_integer_field(159, save_result);
    d.decode_integer_field(160, delta_result);
    d.decode_integer_field(161, load_result);
    d.decode_integer_field(162, undo_result);
    return this;
}

void test_command::encode_object(encoder &e) const {
    cm_command::encode_object(e);
    e.encode_string_field(150, name);
    // Zero and empty values are left out because a default-constructed command already holds them,
    // so a new default in the constructor needs a matching test here. The name is written even
    // when empty.
    if (do_result != 0) e.encode_integer_field(151, do_result);
    if (can_result != 0) e.encode_integer_field(152, can_result);
    if (skip_result != 0) e.encode_integer_field(153, skip_result);
    if (bootable != 0) e.encode_integer_field(154, bootable);
    if (timeout != 0) e.encode_integer_field(155, timeout);
    if (!script.empty()) e.encode_string_field(156, script);
    if (undoable != 0) e.encode_integer_field(157, undoable);
    if (backup_result != 0) e.encode_integer_field(158, backup_result);
    if (save_result != 0) e.encode_integer_field(159, save_result);
    if (delta_result != 0) e.encode_integer_field(160, delta_result);
    if (load_result != 0) e.encode_integer_field(161, load_result);
    if (undo_result != 0) e.encode_integer_field(162, undo_result);
}

bool test_command::recording = true;

void test_command::record(const char *operation, int a, int b) {
    if (!recording) return;
    std::string line = text(name) + " " + operation;
    // A negative argument counts as not given, so load_command logs no number, while action 0 is
    // still logged.
    if (a >= 0) line += " " + std::to_string(a);
    if (b >= 0) line += " " + std::to_string(b);
    calls().push_back(line);
}

void test_command::can_execute(int action, int phase) {
    record("can_execute", action, phase);
    set_result((result)can_result);
}

void test_command::do_execute(int action, int phase) {
    record("do_execute", action, phase);
    int r = scripted(text(script), action, phase);
    // A scripted 0 still overrides do_result: with script "1:2=0" and do_result 5, the pair (1, 2)
    // answers 0 and (1, 3) answers 5.
    set_result((result)(r >= 0 ? r : do_result));
}

void test_command::can_backup(int action) {
    record("can_backup", action);
    set_result((result)backup_result);
}

cm_command *test_command::get_undo_command(int action) {
    record("get_undo_command", action);
    set_result((result)undo_result);
    // The call is logged and the result set before this test, so a null return leaves both behind
    // as well.
    if (!undoable) return nullptr;
    std::string n = "undo-" + text(name);
    test_command *u = new test_command(n.c_str());
    u->undoable = 1;
    return u;
}

void test_command::delta_save_command(zq_pathname *, unzipping_channel *, zipping_channel *) {
    record("delta_save_command");
    set_result((result)delta_result);
}

void test_command::save_command(unzipping_channel *, zipping_channel *) {
    record("save_command", 2);
    set_result((result)save_result);
}

void test_command::save_command(zipping_channel *) {
    record("save_command", 1);
    set_result((result)save_result);
}

void test_command::load_command() {
    record("load_command");
    set_result((result)load_result);
}

int test_command::get_timeout(int *, int, int, int) {
    record("get_timeout");
    return timeout;
}

void test_command::skip_data() {
    record("skip_data");
    set_result((result)skip_result);
}

int test_command::is_bootable(int action, int phase) {
    record("is_bootable", action, phase);
    return bootable;
}

std::vector<std::string> &test_command::calls() {
    // Built on first use and returned by reference, so a caller can clear the log between checks.
    static std::vector<std::string> log;
    return log;
}

int test_command::live() { return live_count; }

codable *make_TestCommand() { return new test_command(); }

void register_test_commands() {
    static bool done = false;
    if (done) return;
    // Later calls return early, so the library is added at most once.
    done = true;
#ifdef ULVEX_TEST_COMMANDS_LIB
    library_loader::instance()->add_library(ustring(ULVEX_TEST_COMMANDS_LIB), 0);
#endif
}
