// The action that asks for a reboot of the endpoint (it marks the package;
// the engine decides when the machine restarts), and the restart condition:
// the reload line "load resinit" in the boot script, which resumes an
// interrupted operation when the machine comes back.
//
// On this platform the boot script is named by the setting
// "restart_boot_script"; without it the restart condition is not needed and
// arming or removing it succeeds without touching anything. The script is
// edited through a temporary file renamed over it: every other byte stays
// as it was, the script is never deleted, and removing takes out only the
// line that arming added (a marker beside the script, "<script>.ulvex",
// remembers it across reboots).
#ifndef ULVEX_ACTIONS_RESTART_H
#define ULVEX_ACTIONS_RESTART_H

#include "actions/cm_command.h"
#include "base/ulvex_types.h"

class ULVEX_EXPORT restart : public cm_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmRestart"

    typedef int restart_mode;   // 1 shut down, anything else restart the system
    typedef int reboot_option;  // 0 none, 1 after, 2 immediately
    enum action { add_line = 0, remove_line = 1 };

    restart();
    restart(const restart &other);
    restart &operator=(const restart &other);
    // Copies the restart mode and the three options only.
    void init(const restart &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    ~restart() override;
    const char *codable_name() const override;
    // Fields 200 to 203 after the command's; an absent field gives 0.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // command slots that restart replaces, in order
    void can_execute(int action, int phase) override;
    void do_execute(int action, int phase) override;
    void can_backup(int action) override;
    cm_command *get_undo_command(int action) override;
    void save_command(zipping_channel *out) override;
    ustring get_name() override;
    ustring get_log(int action) override;

    // slots added, in order
    // 1 when the condition is in place or not needed, 0 on failure.
    virtual int prepare_restart_condition();
    // 1 on success, 0 on failure.
    virtual int remove_restart_condition();

    // Mode and options equal; the command part is not compared.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    bool operator==(const restart &other) const;
#pragma GCC diagnostic pop

    // 1 on success, 0 on failure.
    int change_autoexncf(action a);
    void execute_restart();
    void remove_restart();
    void test_and_restart(int flag);

    void set_execute_option(reboot_option o) { execute_option = o; }
    void set_reverse_option(reboot_option o) { reverse_option = o; }
    void set_undo_option(reboot_option o) { undo_option = o; }
    reboot_option get_execute_option() const { return execute_option; }
    reboot_option get_reverse_option() const { return reverse_option; }
    reboot_option get_undo_option() const { return undo_option; }
    void set_restart_mode(restart_mode m) { mode = m; }
    restart_mode get_restart_mode() const { return mode; }

private:
    restart_mode mode;
    reboot_option execute_option;
    reboot_option reverse_option;
    reboot_option undo_option;
};

// "none", "after", "immediately"; "none" for any other value.
ustring from_reboot_option(restart::reboot_option o);

extern "C" ULVEX_EXPORT codable *make_CmRestart();

#endif
