// A plug-in library that supplies a package-definition importer and
// exporter; built once per format name (TEST_PLUGIN_TAG) so that the tests
// can tell whose objects they were given.
#include "support/blank_plugins.h"

#ifndef TEST_PLUGIN_TAG
#error "TEST_PLUGIN_TAG names the format of this plug-in"
#endif

namespace {

int live_objects = 0;

class test_importer : public ulvex_test::blank_importer {
public:
    test_importer() { ++live_objects; }
    void release() override { delete this; }
    ustring get_action_keyword() override { return ustring(TEST_PLUGIN_TAG); }

private:
    ~test_importer() override { --live_objects; }
};

class test_exporter : public ulvex_test::blank_exporter {
public:
    test_exporter() { ++live_objects; }
    void release() override { delete this; }
    ustring get_action_keyword() override { return ustring(TEST_PLUGIN_TAG); }

private:
    ~test_exporter() override { --live_objects; }
};

}  // namespace

extern "C" ULVEX_EXPORT importer *make_importer() { return new test_importer(); }
extern "C" ULVEX_EXPORT exporter *make_exporter() { return new test_exporter(); }
extern "C" ULVEX_EXPORT const char *test_plugin_name() { return TEST_PLUGIN_TAG; }
// Importers and exporters of this library not yet released.
extern "C" ULVEX_EXPORT int test_plugin_live() { return live_objects; }
