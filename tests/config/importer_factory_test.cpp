/*
 * Checks that the plug-in library configured for a file format supplies its importers and
 * exporters, and that they can be handed back. Each scenario writes a configuration into an
 * isolated home, loads through the factory, and tells from the action keyword which library
 * answered. The loader's table and the plug-ins' live counts then confirm the search order and the
 * release. Objects are unloaded before the loader is discarded, since discarding closes the
 * libraries that hold their code.
 */
#include "config/importer_factory.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/exporter.h"
#include "config/importer.h"
#include "config/library_loader.h"
#include "loader_test_support.h"

namespace {

using loader_test::run_isolated;
using loader_test::write_file;

// The path has no ".so", because the loader appends it to the names it is given; code that opens
// or compares the file itself adds the suffix.
std::string plugin(const char *tag) { return std::string(ULVEX_TEST_PLUGIN_DIR) + "/libulvex_test_" + tag; }

// A configuration whose current section names the libraries of the formats.
void configure_imports(const std::string &home, const std::string &libraries) {
    std::string dir = home + "/.zrpis";
    mkdir(dir.c_str(), 0700);
    // The list holds "format,library" pairs separated by ";", the library again without its
    // suffix.
    write_file(dir + "/zrpis.ini", "[#MOBILE]\nproduct_dir=" + home + "/pd\nimport_libraries=" + libraries + "\n");
}

// Importers and exporters of a plug-in not yet handed back.
int live_objects(const char *tag) {
    std::string file = plugin(tag) + ".so";
    // RTLD_NOLOAD yields a handle only when the library is already loaded, so asking never loads
    // it. The handle counts as a reference and must be closed, or a later discard would not unload
    // the plug-in. An answer of -1 means not loaded or no counter, as distinct from 0 objects.
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return -1;
    int (*live)() = reinterpret_cast<int (*)()>(dlsym(h, "test_plugin_live"));
    int n = live != nullptr ? live() : -1;
    dlclose(h);
    return n;
}

TEST(ImporterFactory, EachFormatGetsItsOwnImporterAndExporter) {
    run_isolated([](const std::string &home) {
        configure_imports(home, "alpha," + plugin("imp_alpha") + ";beta," + plugin("imp_beta"));
        importer *a = importer_factory::load_importer(ustring("alpha"));
        // A leading dot is accepted, so a file extension can be passed as it is.
        importer *b = importer_factory::load_importer(ustring(".beta"));
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_STREQ("alpha", a->get_action_keyword().mbcs_str());
        EXPECT_STREQ("beta", b->get_action_keyword().mbcs_str());
        exporter *eb = importer_factory::load_exporter(ustring("beta"));
        exporter *ea = importer_factory::load_exporter(ustring("alpha"));
        ASSERT_NE(nullptr, eb);
        ASSERT_NE(nullptr, ea);
        EXPECT_STREQ("beta", eb->get_action_keyword().mbcs_str());
        EXPECT_STREQ("alpha", ea->get_action_keyword().mbcs_str());
        // An unknown format takes the first configured library.
        importer *other = importer_factory::load_importer(ustring("txt"));
        ASSERT_NE(nullptr, other);
        EXPECT_STREQ("alpha", other->get_action_keyword().mbcs_str());

        // Each load put its format's library at the front of the table.
        std::vector<std::string> t = library_loader_inspector::table(library_loader::instance());
        std::string la = plugin("imp_alpha") + ".so", lb = plugin("imp_beta") + ".so";
        // The loads ran alpha, beta, beta, alpha, then txt, which fell back to alpha. Read from
        // the last to the first they give this order, and repeated libraries keep an entry each.
        EXPECT_EQ((std::vector<std::string>{la, la, lb, lb, la}), t);

        // Alpha has made a, other and ea; beta has made b and eb.
        EXPECT_EQ(3, live_objects("imp_alpha"));
        EXPECT_EQ(2, live_objects("imp_beta"));
        importer_factory::unload_importer(a);
        importer_factory::unload_importer(other);
        importer_factory::unload_exporter(ea);
        EXPECT_EQ(0, live_objects("imp_alpha"));
        importer_factory::unload_importer(b);
        importer_factory::unload_exporter(eb);
        EXPECT_EQ(0, live_objects("imp_beta"));
        importer_factory::unload_importer(nullptr);
        importer_factory::unload_exporter(nullptr);
        library_loader::discard();
    });
}

TEST(ImporterFactory, LibraryWithoutTheBuilder) {
    run_isolated([](const std::string &home) {
        // The format's library lacks make_importer: the first library of
        // the table that has one supplies it.
        configure_imports(home, "gamma," + plugin("factory") + ";alpha," + plugin("imp_alpha"));
        // Added at the end, beta stays behind the factory library that the load puts in front, so
        // the search reaches it second. The alpha pair belongs to another format and never enters
        // the table.
        library_loader::instance()->add_library(ustring(plugin("imp_beta").c_str()), 0);
        importer *g = importer_factory::load_importer(ustring("gamma"));
        ASSERT_NE(nullptr, g);
        EXPECT_STREQ("beta", g->get_action_keyword().mbcs_str());
        importer_factory::unload_importer(g);
        library_loader::discard();
    });
    run_isolated([](const std::string &home) {
        // No library has it: null, and no crash.
        configure_imports(home, "gamma," + plugin("factory"));
        EXPECT_EQ(nullptr, importer_factory::load_importer(ustring("gamma")));
        EXPECT_EQ(nullptr, importer_factory::load_exporter(ustring("gamma")));
        library_loader::discard();
    });
    run_isolated([](const std::string &home) {
        // Nothing configured: the entry ".so", which opens nothing.
        configure_imports(home, "");
        EXPECT_EQ(nullptr, importer_factory::load_importer(ustring("spd")));
        // The empty library name becomes ".so" and takes one of the two free entries of a new
        // table, leaving the other empty.
        EXPECT_EQ((std::vector<std::string>{".so", ""}),
                  library_loader_inspector::table(library_loader::instance()));
        library_loader::discard();
    });
}

}  // namespace
