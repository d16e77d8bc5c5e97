// A plug-in library that supplies a package-definition importer and
// exporter; built once per format name (TEST_PLUGIN_TAG) so that the tests
// can tell whose objects they were given.
#include "config/exporter.h"
#include "config/importer.h"
#include "fs/zq_pathname.h"

#ifndef TEST_PLUGIN_TAG
#error "TEST_PLUGIN_TAG names the format of this plug-in"
#endif

namespace {

int live_objects = 0;

class test_importer : public importer {
public:
    test_importer() { ++live_objects; }
    void release() override { delete this; }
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
    ustring get_action_keyword() override { return ustring(TEST_PLUGIN_TAG); }
    cm_command *get_current_container() override { return nullptr; }
    void set_current_container(cm_command *) override {}
    int get_line_number() override { return 0; }
    int next_variable(ustring &, ustring &) override { return 0; }

private:
    ~test_importer() override { --live_objects; }
};

class test_exporter : public exporter {
public:
    test_exporter() { ++live_objects; }
    void release() override { delete this; }
    void put_boolean(const ustring &, int) override {}
    void put_string(const ustring &, const ustring &) override {}
    void put_pathname(const ustring &, const zq_pathname &) override {}
    void put_integer(const ustring &, int) override {}
    void put_object(const ustring &, const codable *) override {}
    void set_action_kind(int) override {}
    int is_shared_supported() override { return 0; }
    ustring get_action_keyword() override { return ustring(TEST_PLUGIN_TAG); }
    ustring get_stanza_name() override { return ustring(); }
    void begin_stanza(const ustring &) override {}
    void end_stanza() override {}
    void put_variable(const ustring &, const ustring &) override {}

private:
    ~test_exporter() override { --live_objects; }
};

}  // namespace

extern "C" ULVEX_EXPORT importer *make_importer() { return new test_importer(); }
extern "C" ULVEX_EXPORT exporter *make_exporter() { return new test_exporter(); }
extern "C" ULVEX_EXPORT const char *test_plugin_name() { return TEST_PLUGIN_TAG; }
// Importers and exporters of this library not yet released.
extern "C" ULVEX_EXPORT int test_plugin_live() { return live_objects; }
