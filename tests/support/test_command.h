// A scripted action for the tests of the action tree, the package and the
// engine: a real codable with a factory (make_TestCommand, in the library
// ulvex_test_commands), whose answers come from its fields and which
// records every call it gets in one process-wide log.
//
// Results: do_execute answers `do_result`, unless `script` names the
// (action, phase) pair: "1:2=9;2:*=3" ('*' matches any value, the first
// matching entry wins). can_execute answers `can_result`, can_backup
// `backup_result`, skip_data `skip_result`; is_bootable gives `bootable`,
// get_timeout gives `timeout`; get_undo_command makes a new test command
// named "undo-" + name when `undoable` is set (its own undoable 1, so that
// an undo tree can be backed up again) and leaves `undo_result`. Both
// save_command forms answer `save_result` (recorded as "save_command 1" for
// one channel, "save_command 2" for two), delta_save_command
// `delta_result`, load_command `load_result`.
//
// Fields on the wire, after the command's: 150 name, then only those that
// differ from their defaults: 151 do_result, 152 can_result, 153
// skip_result, 154 bootable, 155 timeout, 156 script, 157 undoable, 158
// backup_result, 159 save_result, 160 delta_result, 161 load_result, 162
// undo_result.
#ifndef ULVEX_TESTS_SUPPORT_TEST_COMMAND_H
#define ULVEX_TESTS_SUPPORT_TEST_COMMAND_H

#include <string>
#include <vector>

#include "actions/cm_command.h"
#include "text/ustring.h"

class test_command : public cm_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.TestCommand"

    explicit test_command(const char *name = "", int do_result = 0);
    test_command(const test_command &other);

    codable *clone() const override;
    ~test_command() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    zlong codable_version() const override { return 1; }

    void can_execute(int action, int phase) override;
    void do_execute(int action, int phase) override;
    void can_backup(int action) override;
    cm_command *get_undo_command(int action) override;
    int get_timeout(int *value, int a, int b, int c) override;
    void delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out) override;
    void save_command(unzipping_channel *in, zipping_channel *out) override;
    void save_command(zipping_channel *out) override;
    void load_command() override;
    void skip_data() override;
    int is_bootable(int action, int phase) override;
    ustring get_name() override { return name; }

    // Every call as "<name> <operation> <arguments>", in order, while
    // `recording` is set (the default; benchmarks turn it off).
    static std::vector<std::string> &calls();
    static bool recording;
    // Live instances, to see that the tree frees its commands.
    static int live();

    ustring name;
    int do_result;
    int can_result;
    int skip_result;
    int bootable;
    int timeout;
    ustring script;
    int undoable;
    int backup_result;
    int save_result;
    int delta_result;
    int load_result;
    int undo_result;

private:
    void record(const char *operation, int a = -1, int b = -1);
};

extern "C" ULVEX_EXPORT codable *make_TestCommand();

// Registers the library with the decoder's loader (once per process).
void register_test_commands();

#endif
