// An importer and an exporter that do nothing, for tests and test plug-ins
// to override only what they use. No gtest here: plug-ins include it too.
#ifndef ULVEX_TESTS_SUPPORT_BLANK_PLUGINS_H
#define ULVEX_TESTS_SUPPORT_BLANK_PLUGINS_H

#include "config/exporter.h"
#include "config/importer.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"

namespace ulvex_test {

// Every look-up finds nothing and every setting is dropped. release()
// deletes nothing: the test owns the object.
class blank_importer : public importer {
public:
    void release() override {}
    int get_boolean(const ustring &, int &) override { return 0; }
    int get_string(const ustring &, ustring &) override { return 0; }
    int get_pathname(const ustring &, zq_pathname &) override { return 0; }
    int get_integer(const ustring &, int &) override { return 0; }
    void get_object(const ustring &, codable *&) override {}
    int next_stanza(ustring &) override { return 0; }
    void unread_stanza() override {}
    cm_command *next_command() override { return nullptr; }
    int is_shared_supported() override { return 0; }
    void set_action_kind(int) override {}
    ustring get_action_keyword() override { return ustring(); }
    cm_command *get_current_container() override { return nullptr; }
    void set_current_container(cm_command *) override {}
    int get_line_number() override { return 0; }
    int next_variable(ustring &, ustring &) override { return 0; }
};

// Every value put is dropped; no stanza has a name.
class blank_exporter : public exporter {
public:
    void release() override {}
    void put_boolean(const ustring &, int) override {}
    void put_string(const ustring &, const ustring &) override {}
    void put_pathname(const ustring &, const zq_pathname &) override {}
    void put_integer(const ustring &, int) override {}
    void put_object(const ustring &, const codable *) override {}
    void set_action_kind(int) override {}
    int is_shared_supported() override { return 0; }
    ustring get_action_keyword() override { return ustring(); }
    ustring get_stanza_name() override { return ustring(); }
    void begin_stanza(const ustring &) override {}
    void end_stanza() override {}
    void put_variable(const ustring &, const ustring &) override {}
};

}  // namespace ulvex_test

#endif
