#include "config/library_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "loader_test_support.h"

namespace {

using loader_test::read_file;
using loader_test::run_exec_isolated;
using loader_test::run_isolated;
using loader_test::write_file;

typedef std::vector<std::string> names;

// Puts a libraries file where the "#MOBILE" section looks for it.
void set_libraries_file(const std::string &home, const std::string &text) {
    std::string dir = home + "/lib";
    mkdir(dir.c_str(), 0700);
    write_file(dir + "/libs.zrp", text);
    setenv("MORVANE_LIB_PATH", dir.c_str(), 1);
}

names table() { return library_loader_inspector::table(library_loader::instance()); }

// Whether the process has the library loaded, without loading it.
bool loaded(const char *file) {
    void *h = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

std::vector<std::string> symbol_names(Hashtable &t) {
    std::vector<std::string> out;
    Keyslist keys(t.get_table(), t.get_length());
    while (HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement())) {
        out.push_back(static_cast<ustring *>(e->key)->mbcs_str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct table_case {
    const char *file;   // the libraries file, or null for none
    names expected;
};

TEST(LibraryLoaderTable, LibrariesFileLines) {
    const table_case cases[] = {
        {"liba\nlibb\n", {"liba.so", "libb.so"}},
        {"liba\nlibb\nlibc", {"liba.so", "libb.so", "libc.so"}},
        {"libx\n", {"libx.so", ""}},
        {"liba\r\nlibb\r", {"liba.so", "libb.so"}},
        // A line is taken as it stands: an empty one names ".so".
        {"liba\n\nlibb\n", {"liba.so", ".so", "libb.so"}},
        {" liba \n", {" liba .so", ""}},
        // Lines that the linker would open as paths are refused.
        {"liba\n../x/libb\n/abs/libc\nsub/libd\nlibe\n", {"liba.so", "libe.so"}},
        {"", {"", ""}},
    };
    for (const table_case &c : cases) {
        SCOPED_TRACE(c.file);
        run_isolated([&](const std::string &home) {
            set_libraries_file(home, c.file);
            EXPECT_EQ(c.expected, table());
            library_loader::discard();
        });
    }
}

TEST(LibraryLoaderTable, AddingAtTheFrontAndTheEnd) {
    run_isolated([](const std::string &home) {
        set_libraries_file(home, "libx\n");
        library_loader *l = library_loader::instance();
        l->add_library(ustring("libimp"), 1);
        EXPECT_EQ((names{"libimp.so", "libx.so"}), table());
        l->add_library(ustring("libimp"), 1);
        EXPECT_EQ((names{"libimp.so", "libimp.so", "libx.so"}), table());
        l->add_library(ustring("liby"), 0);
        EXPECT_EQ((names{"libimp.so", "libimp.so", "libx.so", "liby.so"}), table());
        EXPECT_EQ(4u, l->find_pos(0));  // no free entry: grows by one
        EXPECT_EQ((names{"libimp.so", "libimp.so", "libx.so", "liby.so", ""}), table());
        library_loader::discard();
    });
}

TEST(LibraryLoaderTable, RelativeDirectoriesAreTakenFromTheCurrentDirectory) {
    run_isolated([](const std::string &home) {
        // MORVANE_LIB_PATH names a directory below the current one.
        mkdir((home + "/rel").c_str(), 0700);
        write_file(home + "/rel/libs.zrp", "liba\n");
        setenv("MORVANE_LIB_PATH", "rel", 1);
        EXPECT_EQ((names{"liba.so", ""}), table());
        library_loader::discard();
    });
    run_isolated([](const std::string &home) {
        // An endpoint section without the framework: NDX_CACHEDIR, relative.
        setenv("ZRPIS_INI_SECTION", "ep1", 1);
        hrn_test_set_interp("test-interp");
        std::string dir = home + "/cache";
        for (const char *d : {"", "/lib", "/lib/test-interp"}) mkdir((dir + d).c_str(), 0700);
        write_file(dir + "/lib/test-interp/libs.zrp", "libb\nlibc\n");
        setenv("NDX_CACHEDIR", "cache", 1);
        EXPECT_EQ((names{"libb.so", "libc.so"}), table());
        library_loader::discard();
        hrn_test_set_interp(nullptr);
    });
    run_isolated([](const std::string &home) {
        // The directory variable is unset, or empty: the libraries file of
        // the current directory, which others may write, is not taken.
        write_file(home + "/libs.zrp", "liba\n");
        EXPECT_EQ((names{"", ""}), table());
        library_loader::discard();
        setenv("MORVANE_LIB_PATH", "", 1);
        EXPECT_EQ((names{"", ""}), table());
        library_loader::discard();
    });
}

TEST(LibraryLoaderTable, NoLibrariesFileWithoutItsDirectory) {
    run_isolated([](const std::string &) {
        // Nothing named and no libs.zrp here: an empty table.
        EXPECT_EQ((names{"", ""}), table());
        EXPECT_EQ(nullptr, library_loader::instance()->get_api(ustring("make_LoaderProbe")));
        library_loader::discard();
    });
    run_isolated([](const std::string &home) {
        // The "#SERVER" section takes it from the current directory.
        write_file(home + "/libs.zrp", "liba\n");
        setenv("ZRPIS_INI_SECTION", "#SERVER", 1);
        EXPECT_EQ((names{"liba.so", ""}), table());
        library_loader::discard();
    });
    run_isolated([](const std::string &home) {
        // A libraries file that cannot be read leaves the table empty.
        std::string dir = home + "/lib";
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/libs.zrp").c_str(), 0700);
        setenv("MORVANE_LIB_PATH", dir.c_str(), 1);
        EXPECT_EQ((names{"", ""}), table());
        library_loader::discard();
    });
}

TEST(LibraryLoaderTable, DiscardAndInstance) {
    run_isolated([](const std::string &home) {
        library_loader::discard();  // without a loader: nothing
        set_libraries_file(home, "liba\n");
        library_loader *first = library_loader::instance();
        EXPECT_EQ(first, library_loader::instance());
        first->add_library(ustring("libz"), 0);
        library_loader::discard();
        // A new loader reads the libraries file again.
        write_file(home + "/lib/libs.zrp", "libb\nlibc\n");
        EXPECT_EQ((names{"libb.so", "libc.so"}), table());
        library_loader::discard();
    });
}

// The plug-ins are named by base name, as in a real libraries file, so the
// scenario runs in a process whose library path holds their directory.
TEST(LibraryLoaderPlugins, LazyLoadingInFileOrderAndDiscard) {
    if (!loader_test::in_exec_child()) {
        run_exec_isolated(ULVEX_TEST_PLUGIN_DIR, {});
        return;
    }
    const char *factory = "libulvex_test_factory.so";
    const char *alpha = "libulvex_test_imp_alpha.so";
    const char *beta = "libulvex_test_imp_beta.so";
    set_libraries_file(std::getenv("HOME"),
                       "libulvex_test_missing\n"
                       "./libulvex_test_imp_beta\n"
                       "libulvex_test_factory\n"
                       "libulvex_test_imp_alpha\n");
    library_loader *l = library_loader::instance();
    EXPECT_EQ((names{"libulvex_test_missing.so", "libulvex_test_factory.so", "libulvex_test_imp_alpha.so"}),
              table());
    EXPECT_FALSE(loaded(factory));
    EXPECT_FALSE(loaded(alpha));

    // Found in the second entry: the missing library is tried and skipped,
    // and nothing after the hit is opened.
    void *probe = l->get_api(ustring("make_LoaderProbe"));
    ASSERT_NE(nullptr, probe);
    EXPECT_TRUE(loaded(factory));
    EXPECT_FALSE(loaded(alpha));
    codable *made = reinterpret_cast<codable *(*)()>(probe)();
    ASSERT_NE(nullptr, made);
    EXPECT_STREQ("made by the factory plug-in", static_cast<ustring *>(made)->mbcs_str());
    delete made;

    // Opened libraries are searched first, in table order.
    void *name_fn = l->get_api(ustring("test_plugin_name"));
    ASSERT_NE(nullptr, name_fn);
    EXPECT_STREQ("factory", reinterpret_cast<const char *(*)()>(name_fn)());
    EXPECT_FALSE(loaded(alpha));

    void *make_importer = l->get_api(ustring("make_importer"));
    ASSERT_NE(nullptr, make_importer);
    EXPECT_TRUE(loaded(alpha));
    EXPECT_FALSE(loaded(beta));

    // A name that no library has: null, and nothing is remembered for it.
    EXPECT_EQ(nullptr, l->get_api(ustring("no_such_entry_point")));
    Hashtable symbols = l->get_symbols();
    EXPECT_EQ((std::vector<std::string>{"make_LoaderProbe", "make_importer", "test_plugin_name"}),
              symbol_names(symbols));
    ustring key("make_importer");
    EXPECT_EQ(make_importer, static_cast<func_ptr *>(symbols.get(static_cast<const codable &>(key)))->get_value());

    // A remembered name is answered from the table of resolved names.
    int marker = 0;
    Hashtable fake;
    fake.put(new ustring("make_importer"), new func_ptr(&marker));
    l->set_symbols(fake);
    EXPECT_EQ(&marker, l->get_api(ustring("make_importer")));
    EXPECT_EQ(nullptr, l->get_api(ustring("no_such_entry_point")));

    library_loader::discard();
    EXPECT_FALSE(loaded(factory));
    EXPECT_FALSE(loaded(alpha));

    // A new loader starts from the libraries file with nothing opened.
    l = library_loader::instance();
    EXPECT_EQ(3u, table().size());
    Hashtable empty = l->get_symbols();
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_NE(nullptr, l->get_api(ustring("make_importer")));
    EXPECT_TRUE(loaded(alpha));
    library_loader::discard();
}

TEST(LibraryLoaderPlugins, LookupInOneLibrary) {
    run_isolated([](const std::string &) {
        library_loader *l = library_loader::instance();
        std::string dir = ULVEX_TEST_PLUGIN_DIR;
        ustring alpha((dir + "/libulvex_test_imp_alpha").c_str());
        ustring beta((dir + "/libulvex_test_imp_beta").c_str());
        l->add_library(alpha, 0);
        l->add_library(beta, 0);
        void *a = l->get_api(alpha, ustring("test_plugin_name"));
        void *b = l->get_api(beta, ustring("test_plugin_name"));
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_STREQ("alpha", reinterpret_cast<const char *(*)()>(a)());
        EXPECT_STREQ("beta", reinterpret_cast<const char *(*)()>(b)());
        // Each library keeps its own answer; the plain lookup, its first.
        EXPECT_EQ(b, l->get_api(beta, ustring("test_plugin_name")));
        EXPECT_EQ(a, l->get_api(ustring("test_plugin_name")));
        EXPECT_EQ(nullptr, l->get_api(beta, ustring("no_such_entry_point")));
        EXPECT_EQ(nullptr, l->get_api(ustring("libnot_in_table"), ustring("test_plugin_name")));
        library_loader::discard();
    });
}

}  // namespace
