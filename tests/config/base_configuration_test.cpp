// The configuration file: where it lies, the sections made with defaults,
// the backup and its restore, the lock, the getters and the time stamp.
// Every scenario runs in a forked child, as the ordinary user with a HOME in
// the test's temp directory, or as the super-user in a private namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/base_configuration.h"
#include "config_test_support.h"
#include "fs/semaphore.h"
#include "fs/zq_pathname.h"
#include "platform/hrn.h"
#include "platform/osl.h"
#include "text/ustring.h"

namespace {

using namespace config_test;

std::string str(const ustring &s) { return std::string(s.mbcs_str()); }
std::string str(const zq_pathname &p) { return std::string(p.mbcs_str()); }

// Builds the items of a freshly made section, byte for byte and in the order they are written,
// since the tests compare whole files. The staging directory loses its leading slashes: for
// "/h/.zrpis" the line is "staging_dir=h/.zrpis/service", while the other paths stay absolute.
std::string default_lines(const std::string &pd) {
    std::string staging = pd + "/service";
    while (!staging.empty() && staging.front() == '/') staging.erase(0, 1);
    return "product_dir=" + pd + "\nworking_dir=" + pd + "/work\nbackup_dir=" + pd +
           "/backup\ntrace_level=0\ntrace_size=1000000\nsend_timeout=300\nautopack_dir=" + pd +
           "/autopack\nstaging_dir=" + staging + "\nuser_file_variables=" + pd +
           "/zrpis.var\nimport_libraries=spd,libvodra\n";
}

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file as Python's configparser reads it, written back in our form.
std::string through_configparser(const std::string &path) {
    // Interpolation is off so that values come back raw, and optionxform keeps the case of the
    // keys, which configparser would otherwise lower. The printed form has no blank lines or
    // spaces around '=', so a file in our form comes back unchanged. With 2>&1 a Python error
    // lands in the result and shows up in the failed comparison.
    const char *script =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "for s in c.sections():\n"
        "    print('[' + s + ']')\n"
        "    for k, v in c.items(s):\n"
        "        print(k + '=' + v)\n";
    std::string script_path = path + ".py";
    write_file(script_path, script);
    std::string out = ulvex_test::command_output("python3 '" + script_path + "' '" + path + "' 2>&1");
    ::unlink(script_path.c_str());
    return out;
}

// SetUp only works out the paths and creates nothing below the temp directory. A test either calls
// prepare() for a file with known content or lets the configuration code make its own.
class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        home = dir.path + "/home";
        cfg_dir = home + "/.zrpis";
        ini = cfg_dir + "/zrpis.ini";
        bak = cfg_dir + "/zrpis.bak";
    }

    // Makes HOME/.zrpis holding the given file; as root the tree goes to the
    // ordinary user.
    void prepare(const std::string &content) {
        // Both mkdir calls insist that the directories are new, so a second prepare() in one test
        // needs the home tree removed first. A failed ASSERT leaves prepare() only; the calling
        // test goes on.
        ASSERT_EQ(0, ::mkdir(home.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(cfg_dir.c_str(), 0700));
        write_file(ini, content);
        // The child gives up root before it runs the body, so it could not write a file or
        // directory that still belonged to root.
        if (::geteuid() == 0) {
            for (const std::string &p : {home, cfg_dir, ini}) ASSERT_EQ(0, ::chown(p.c_str(), nobody, nobody));
        }
    }

    // The body runs in another process: environment changes, test labels and loaded settings end
    // with it, and assignments to captured variables never reach the test. Results come back
    // through the files and the child's exit status.
    int user(const std::function<int()> &body) { return as_user(dir.path, home, body); }

    temp_dir dir;
    std::string home, cfg_dir, ini, bak;
};

TEST_F(ConfigurationTest, FreshFileHoldsExactlyTheDefaults) {
    EXPECT_CHILD_OK(user([&] {
        base_configuration cfg;
        // Constructing the object reads nothing. The first getter does the load, which is why the
        // flag turns true only after the next line.
        EXPECT_FALSE(cfg.get_initialized());
        EXPECT_EQ(cfg_dir, str(cfg.get_prod_directory()));
        EXPECT_TRUE(cfg.get_initialized());
        EXPECT_EQ(cfg_dir + "/work", str(cfg.get_work_directory()));
        EXPECT_EQ(cfg_dir + "/backup", str(cfg.get_backup_directory()));
        EXPECT_EQ(cfg_dir + "/zrpis.var", str(cfg.get_user_file_variables()));
        // This item has no default, so a fresh section does not hold it and the getter gives an
        // empty path.
        EXPECT_EQ("", str(cfg.get_inventory_scan_file()));
        EXPECT_EQ("#MOBILE", str(cfg.get_current_section()));
        EXPECT_EQ(0, cfg.get_trace_level());
        EXPECT_EQ(1000000, cfg.get_trace_size());
        EXPECT_EQ(300, cfg.get_gw_timeout());
        return 0;
    }));
    // #MOBILE is filled with the defaults, while #GENERIC is made as a bare header after it.
    const std::string expected = "[#MOBILE]\n" + default_lines(cfg_dir) + "[#GENERIC]\n";
    EXPECT_EQ(expected, read_file(ini));
    EXPECT_TRUE(is_dir(cfg_dir + "/work"));
    EXPECT_EQ(expected, through_configparser(ini));

    // The backup: the same bytes, the file's own permission bits less write.
    EXPECT_EQ(expected, read_file(bak));
    // The mask 0555 drops the three write bits and keeps the rest, so a file of mode 0600 gets a
    // backup of mode 0400.
    EXPECT_EQ(mode_of(ini) & 0555, mode_of(bak));
    EXPECT_EQ(0u, mode_of(bak) & 0222);
}

TEST_F(ConfigurationTest, BackupIsRestoredAndRenewed) {
    EXPECT_CHILD_OK(user([] {
        // The value is of no interest here; any getter makes the load happen, and the load creates
        // both the file and its backup.
        base_configuration().get_var(ustring("product_dir"));
        return 0;
    }));
    const std::string original = read_file(ini);
    ASSERT_FALSE(original.empty());

    ASSERT_EQ(0, ::unlink(ini.c_str()));
    EXPECT_CHILD_OK(user([&] {
        EXPECT_EQ(cfg_dir, str(base_configuration().get_prod_directory()));
        return 0;
    }));
    EXPECT_EQ(original, read_file(ini));
    EXPECT_EQ(original, read_file(bak));
    // The restored file takes the backup's bits plus the owner's write bit, for example 0400
    // becomes 0600. Without that bit the next change to the settings could not be written by its
    // owner.
    EXPECT_EQ(mode_of(bak) | 0200, mode_of(ini));  // writable again

    // A changed file is backed up at the next load, over the read-only copy.
    const std::string changed = original + "extra=1\n";
    write_file(ini, changed);
    // A mode other than the one the file was created with shows that the backup's bits are taken
    // anew: 0640 & 0555 gives the 0440 expected below.
    ASSERT_EQ(0, ::chmod(ini.c_str(), 0640));
    EXPECT_CHILD_OK(user([] {
        EXPECT_EQ("1", str(base_configuration().get_var(ustring("extra"))));
        return 0;
    }));
    EXPECT_EQ(changed, read_file(bak));
    EXPECT_EQ(0440u, mode_of(bak));
}

TEST_F(ConfigurationTest, EndpointSectionCopiesMobile) {
    prepare("[#MOBILE]\nproduct_dir=/custom\nworking_dir=/custom/work\n[#GENERIC]\n");
    EXPECT_CHILD_OK(user([&] {
        // The label names a section the file lacks, so the load appends [ep1] with a copy of the
        // items of #MOBILE.
        hrn_test_set_label("ep1");
        base_configuration cfg;
        EXPECT_EQ("ep1", str(cfg.get_current_section()));
        EXPECT_EQ("/custom", str(cfg.get_prod_directory()));
        EXPECT_EQ("", str(cfg.get_import_library(ustring("spd"))));
        // The copied section gets import_libraries at the next load only.
        EXPECT_EQ("[#MOBILE]\nproduct_dir=/custom\nworking_dir=/custom/work\n[#GENERIC]\n"
                  "[ep1]\nproduct_dir=/custom\nworking_dir=/custom/work\n",
                  read_file(ini));
        // Drops the loaded settings so that the next getter reads the file again. That second load
        // finds ep1 already there and adds the missing import_libraries to it, but not to #MOBILE,
        // which is not the current section.
        cfg.deinitialize();
        EXPECT_EQ("libvodra", str(cfg.get_import_library(ustring("spd"))));
        return 0;
    }));
    EXPECT_EQ("[#MOBILE]\nproduct_dir=/custom\nworking_dir=/custom/work\n[#GENERIC]\n"
              "[ep1]\nproduct_dir=/custom\nworking_dir=/custom/work\nimport_libraries=spd,libvodra\n",
              read_file(ini));
}

// With no #MOBILE to copy, the endpoint section is made from defaults, and its product directory
// depends on the cache base. In the first case the last four components, /a/b/c/d, give way to
// /zrpis and the first free number; 1 exists, so the result is /zrpis/2. A base of three
// components, or none, leaves the directory under HOME.
TEST_F(ConfigurationTest, EndpointSectionNumbersAProductDirectory) {
    const std::string fw = dir.path + "/fw";
    const struct {
        const char *name;
        std::string cache;      // empty: none
        std::string expected;   // product directory
    } cases[] = {
        {"under the cache base", fw + "/a/b/c/d", fw + "/zrpis/2"},
        {"no cache base", "", cfg_dir},
        {"cache base too short", "/x/y/z", cfg_dir},
    };
    ASSERT_EQ(0, ::mkdir(fw.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((fw + "/zrpis").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((fw + "/zrpis/1").c_str(), 0755));  // taken
    if (::geteuid() == 0) {
        // The child creates the numbered directory inside this one, so this is the only part of
        // the tree that must belong to the ordinary user.
        ASSERT_EQ(0, ::chown((fw + "/zrpis").c_str(), nobody, nobody));
    }
    prepare("[#GENERIC]\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case has appended [ep1] to the file. Unless it is put back, the next case
        // would find the section and keep its old product directory.
        write_file(ini, "[#GENERIC]\n");
        EXPECT_CHILD_OK(user([&] {
            hrn_test_set_label("ep1");
            if (!c.cache.empty()) hrn_test_set_cache_base(c.cache.c_str());
            base_configuration cfg;
            EXPECT_EQ(c.expected, str(cfg.get_prod_directory()));
            EXPECT_TRUE(is_dir(c.expected + "/work"));
            // The new section goes after the existing #GENERIC, and no #MOBILE is made along the
            // way.
            EXPECT_EQ("[#GENERIC]\n[ep1]\n" + default_lines(c.expected), read_file(ini));
            return 0;
        }));
    }
}

// When #MOBILE is missing, its source is the first section whose name does not start with '#'.
// Here #SERVER is passed over and ep1 is taken before ep2. The copy includes the comment line, and
// the missing #GENERIC is added after it.
TEST_F(ConfigurationTest, MobileCopiesTheFirstOrdinarySection) {
    prepare("[#SERVER]\nserver=1\n[ep1]\nproduct_dir=/p1\n; note\n[ep2]\nproduct_dir=/p2\n");
    EXPECT_CHILD_OK(user([&] {
        base_configuration cfg;
        EXPECT_EQ("/p1", str(cfg.get_prod_directory()));
        // Neither the new #MOBILE nor #GENERIC holds this key, so an item of #SERVER stays out of
        // reach.
        EXPECT_EQ("", str(cfg.get_var(ustring("server"))));
        return 0;
    }));
    EXPECT_EQ("[#SERVER]\nserver=1\n[ep1]\nproduct_dir=/p1\n; note\n[ep2]\nproduct_dir=/p2\n"
              "[#MOBILE]\nproduct_dir=/p1\n; note\n[#GENERIC]\n",
              read_file(ini));
}

// The label wins over ZRPIS_INI_SECTION, which wins over #MOBILE. Each step adds a stronger source
// while the weaker ones stay set, and deinitialize() makes the items come from the newly chosen
// section.
TEST_F(ConfigurationTest, SectionChoice) {
    prepare("[#MOBILE]\nwho=mobile\n[env]\nwho=env\n[label]\nwho=label\n[#GENERIC]\n");
    EXPECT_CHILD_OK(user([] {
        base_configuration cfg;
        EXPECT_EQ("mobile", str(cfg.get_var(ustring("who"))));
        ::setenv("ZRPIS_INI_SECTION", "env", 1);
        cfg.deinitialize();
        EXPECT_EQ("env", str(cfg.get_var(ustring("who"))));
        hrn_test_set_label("label");
        cfg.deinitialize();
        EXPECT_EQ("label", str(cfg.get_var(ustring("who"))));
        // A name that would break the file's lines is not used.
        hrn_test_set_label("bad\nname=1");
        // There is no deinitialize() before this call and the section loaded last was "label", so
        // the name is worked out at each call. The label with a line break is passed over and the
        // environment variable comes next.
        EXPECT_EQ("env", str(cfg.get_current_section()));
        hrn_test_set_label("");
        ::setenv("ZRPIS_INI_SECTION", "", 1);
        // An empty label and an empty variable both count as not set.
        EXPECT_EQ("#MOBILE", str(cfg.get_current_section()));
        return 0;
    }));
}

TEST_F(ConfigurationTest, SettingsAndGetters) {
    prepare("");
    EXPECT_CHILD_OK(user([&] {
        base_configuration cfg;
        // Replaces the whole file and then drops the loaded settings, so that the next getter sees
        // the new text. The import_libraries line is there because a load would otherwise add it
        // to #MOBILE and change the file under test.
        auto load = [&](const std::string &mobile, const std::string &generic) {
            write_file(ini, "[#MOBILE]\nimport_libraries=spd,libvodra\n" + mobile + "[#GENERIC]\n" + generic);
            cfg.deinitialize();
        };

        // Covers four rules of reading: the first of two equal keys wins, #MOBILE goes before
        // #GENERIC, blanks around key and value are dropped, and a line without '=' is no item of
        // that name.
        load("k=mobile\nk=second\n  spaced  =  value  \ntrace_level\n", "k=generic\ng=generic\ntrace_level=4\n");
        EXPECT_EQ("mobile", str(cfg.get_var(ustring("k"))));
        EXPECT_EQ("generic", str(cfg.get_var(ustring("g"))));
        EXPECT_EQ("value", str(cfg.get_var(ustring("spaced"))));
        // A line without '=' is kept as a value under the empty key, so asking for the empty name
        // returns the whole line.
        EXPECT_EQ("trace_level", str(cfg.get_var(ustring(""))));
        EXPECT_EQ(4, cfg.get_trace_level());  // the line without '=' set nothing
        EXPECT_EQ("", str(cfg.get_var(ustring("K"))));  // keys are exact

        // A reference may point to an item further down, as b does with p. One that leads back to
        // itself, directly as in a or through another item as in c and d, yields an empty value
        // instead of an endless loop.
        load("a=$(a)\nb=$(p)/x\np=/p\nc=$(d)\nd=$(c)\n", "");
        EXPECT_EQ("", str(cfg.get_var(ustring("a"))));
        EXPECT_EQ("/p/x", str(cfg.get_var(ustring("b"))));
        EXPECT_EQ("", str(cfg.get_var(ustring("c"))));

        // Each row holds the settings and then the result of every getter checked in the loop. A
        // checkpoint size of 5 or -5 is raised to 1000000, and 3000000000, too large for an int,
        // is cut to 2000000000. Zero or "abc" gives 0 and sets the disabled flag, whereas an empty
        // value acts like a missing item. A restart timeout of -1 becomes 60000, and " 12abc" is
        // read as its leading number, 12.
        const struct {
            const char *settings;
            int checkpoint, disabled, profiler_size, profiler_on, restart, trace_size, style, timeout;
        } cases[] = {
            {"", 0, 0, 2, 0, 180, 1000000, 0, 300},
            {"checkpoint_buffer_size=5\n", 1000000, 0, 2, 0, 180, 1000000, 0, 300},
            {"checkpoint_buffer_size=0\n", 0, 1, 2, 0, 180, 1000000, 0, 300},
            {"checkpoint_buffer_size=-5\n", 1000000, 0, 2, 0, 180, 1000000, 0, 300},
            {"checkpoint_buffer_size=3000000000\n", 2000000000, 0, 2, 0, 180, 1000000, 0, 300},
            {"checkpoint_buffer_size=abc\n", 0, 1, 2, 0, 180, 1000000, 0, 300},
            {"checkpoint_buffer_size=\n", 0, 0, 2, 0, 180, 1000000, 0, 300},
            {"profiler_buffer_size=8\nprofiler_enabled=1\n", 0, 0, 8, 1, 180, 1000000, 0, 300},
            {"profiler_enabled=0\nnm_restart_timeout=-1\n", 0, 0, 2, 0, 60000, 1000000, 0, 300},
            {"nm_restart_timeout=90\ntrace_size= 12abc\ntrace_style=3\nsend_timeout=10\n", 0, 0, 2, 0, 90, 12, 3,
             10},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.settings);
            load(c.settings, "");
            EXPECT_EQ(c.checkpoint, cfg.get_checkpoint_buffer_size());
            EXPECT_EQ(c.disabled, cfg.is_checkpoint_disabled());
            EXPECT_EQ(c.profiler_size, cfg.get_profiler_buffer_size());
            EXPECT_EQ(c.profiler_on, cfg.get_profiler_enabled());
            EXPECT_EQ(c.restart, cfg.get_restart_timeout());
            EXPECT_EQ(c.trace_size, cfg.get_trace_size());
            EXPECT_EQ(c.style, cfg.get_trace_style());
            EXPECT_EQ(c.timeout, cfg.get_gw_timeout());
        }
        return 0;
    }));
}

TEST_F(ConfigurationTest, ImportLibraries) {
    prepare("");
    EXPECT_CHILD_OK(user([&] {
        base_configuration cfg;
        // The value is a list of kind,library pairs divided by ';'. Leading dots of the asked kind
        // are ignored, its case is not, and a kind without a pair gets the library of the first
        // one: "txt" and "XML" both give libvodra. Empty entries are skipped, and an entry without
        // a comma is itself the library.
        const struct {
            const char *value;
            const char *kind;
            const char *library;
        } cases[] = {
            {"spd,libvodra;xml,libx", ".xml", "libx"},
            {"spd,libvodra;xml,libx", "xml", "libx"},
            {"spd,libvodra;xml,libx", "..xml", "libx"},
            {"spd,libvodra;xml,libx", "txt", "libvodra"},
            {"spd,libvodra;xml,libx", "XML", "libvodra"},
            {";;xml,libx;", "xml", "libx"},
            {"justone", "other", "justone"},
            {"", "spd", ""},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.value) + " / " + c.kind);
            write_file(ini, std::string("[#MOBILE]\nimport_libraries=") + c.value + "\n[#GENERIC]\n");
            cfg.deinitialize();
            EXPECT_EQ(c.library, str(cfg.get_import_library(ustring(c.kind))));
        }
        return 0;
    }));
}

TEST_F(ConfigurationTest, RulesAndLibrariesFiles) {
    // The sections used below already hold import_libraries, so a load has nothing to add to them.
    prepare("[#MOBILE]\nimport_libraries=spd,libvodra\n[#SERVER]\nimport_libraries=spd,libvodra\n"
            "[ep9]\nimport_libraries=spd,libvodra\n[#GENERIC]\n");
    const std::string libdir = dir.path + "/mlib";
    const std::string cache = dir.path + "/cache";
    EXPECT_CHILD_OK(user([&] {
        base_configuration cfg;
        // "#SERVER": bare names from the current directory (the temp dir).
        ::setenv("ZRPIS_INI_SECTION", "#SERVER", 1);
        EXPECT_EQ("", str(cfg.get_cfg_files_path()));
        EXPECT_EQ("rules.spr", str(cfg.get_rules_file()));
        // The libraries file is reported only if it exists, as the next two lines show. The rules
        // file is named without that check: no rules.spr is ever written in this test.
        EXPECT_EQ("", str(cfg.get_library_file()));
        write_file(dir.path + "/libs.zrp", "lib1\n");
        EXPECT_EQ("libs.zrp", str(cfg.get_library_file()));

        // "#MOBILE": MORVANE_LIB_PATH; unset, no libraries file at all,
        // not the one of the current directory.
        ::setenv("ZRPIS_INI_SECTION", "#MOBILE", 1);
        EXPECT_EQ("", str(cfg.get_cfg_files_path()));
        EXPECT_EQ("rules.spr", str(cfg.get_rules_file()));
        EXPECT_EQ("", str(cfg.get_library_file()));
        ::setenv("MORVANE_LIB_PATH", libdir.c_str(), 1);
        // The directory does not exist yet; the path is taken from the variable as it stands, and
        // only the libraries file has to be present.
        EXPECT_EQ(libdir, str(cfg.get_cfg_files_path()));
        EXPECT_EQ("", str(cfg.get_library_file()));
        ::mkdir(libdir.c_str(), 0700);
        write_file(libdir + "/libs.zrp", "lib1\n");
        EXPECT_EQ(libdir + "/libs.zrp", str(cfg.get_library_file()));

        // An endpoint section: the cache base, else NDX_CACHEDIR.
        ::setenv("ZRPIS_INI_SECTION", "ep9", 1);
        hrn_test_set_interp("test-interp");
        hrn_test_set_cache_base(cache.c_str());
        EXPECT_EQ(cache + "/lib/test-interp", str(cfg.get_cfg_files_path()));
        EXPECT_EQ(cache + "/lib/test-interp/rules.spr", str(cfg.get_rules_file()));
        // A null pointer takes the cache base away again, so the steps below see first the
        // variable and then neither source, which leaves a relative path.
        hrn_test_set_cache_base(nullptr);
        ::setenv("NDX_CACHEDIR", "/ndx", 1);
        EXPECT_EQ("/ndx/lib/test-interp", str(cfg.get_cfg_files_path()));
        ::unsetenv("NDX_CACHEDIR");
        EXPECT_EQ("lib/test-interp", str(cfg.get_cfg_files_path()));
        hrn_test_set_interp(nullptr);
        // Without the test value the platform's own name is returned; only its first six
        // characters are compared, as the rest depends on the machine.
        EXPECT_EQ(0, std::strncmp(get_interp(0, 2), "linux-", 6));
        return 0;
    }));
}

TEST_F(ConfigurationTest, InventoryScanFileIsWrittenInPlace) {
    prepare("[#MOBILE]\nimport_libraries=spd,libvodra\n[ep5]\nINVENTORY_SCAN_FILE=/old\nx=1\n"
            "import_libraries=spd,libvodra\n[#GENERIC]\n");
    EXPECT_CHILD_OK(user([&] {
        ::setenv("ZRPIS_INI_SECTION", "ep5", 1);
        base_configuration cfg;
        EXPECT_EQ("", str(cfg.get_inventory_scan_file()));  // keys are exact
        // The item is written to #MOBILE as well as to the current section. Writing matches the
        // old key without regard to case, unlike reading: INVENTORY_SCAN_FILE=/old is replaced on
        // its own line by the lower-case key. In #MOBILE, which had no such item, the line goes at
        // the end of the section.
        cfg.set_inventory_scan_file(zq_pathname("/new/scan.nfo"));
        EXPECT_EQ("/new/scan.nfo", str(cfg.get_inventory_scan_file()));
        return 0;
    }));
    EXPECT_EQ("[#MOBILE]\nimport_libraries=spd,libvodra\ninventory_scan_file=/new/scan.nfo\n"
              "[ep5]\ninventory_scan_file=/new/scan.nfo\nx=1\nimport_libraries=spd,libvodra\n[#GENERIC]\n",
              read_file(ini));
}

// A child of the test that holds the configuration lock for `seconds`; it
// writes one byte to `ready` once it holds the lock.
pid_t hold_lock(const std::string &home, const std::string &ini, int ready, int seconds) {
    // Text still waiting in the buffer would be copied into the child by the fork and could then
    // be printed twice.
    std::fflush(stdout);
    pid_t pid = ::fork();
    // The caller gets the child's pid, or -1 if the fork failed. Below this line only the child
    // runs, and it must leave through _exit so that it never returns into the test framework. Its
    // codes 2, 3 and 4 tell which step failed.
    if (pid != 0) return pid;
    if (!ulvex_test::become_ordinary_user()) ::_exit(2);
    plain_environment(home);
    semaphore lock(zq_pathname(ini.c_str()), 0);
    if (lock.wait2(5) != 0) ::_exit(3);
    char c = 'L';
    if (::write(ready, &c, 1) != 1) ::_exit(4);
    ::sleep((unsigned)seconds);
    // The lock is given back by hand because _exit runs no destructors.
    lock.signal();
    ::_exit(0);
}

// Turns the end of a child into one number: its exit code, or 128 plus the signal that killed it,
// such as 137 for SIGKILL (9). If waitpid itself fails the result is -1.
int wait_for(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ConfigurationTest, SecondLoaderWaitsForTheLock) {
    prepare("[#MOBILE]\nproduct_dir=/locked\nimport_libraries=spd,libvodra\n[#GENERIC]\n");
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    pid_t holder = hold_lock(home, ini, fds[1], 2);
    ASSERT_GT(holder, 0);
    ::close(fds[1]);
    EXPECT_CHILD_OK(user([&] {
        char c = 0;
        // Blocks until the holder has the lock, so the timing starts while it is held. The parent
        // closed its write end before this child was forked; if the holder dies early, read
        // returns 0 at once instead of hanging.
        if (::read(fds[0], &c, 1) != 1) return child_setup_failed;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("/locked", str(base_configuration().get_prod_directory()));
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The lock is held for two seconds after the byte is sent. The bound is lower because some
        // of that time may pass before the clock is started here.
        EXPECT_GE(waited, 0.9);
        return 0;
    }));
    ::close(fds[0]);
    EXPECT_EQ(0, wait_for(holder));
    EXPECT_TRUE(exists(bak));  // loaded under the lock after the wait
}

TEST_F(ConfigurationTest, LockTimeOutReadsWithoutWriting) {
    const std::string content = "[#GENERIC]\nworking_dir=/w\n";
    prepare(content);
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    // Four seconds is well beyond the wait limit of 1 set below, so the loader gives up while the
    // lock is still held.
    pid_t holder = hold_lock(home, ini, fds[1], 4);
    ASSERT_GT(holder, 0);
    ::close(fds[1]);
    EXPECT_CHILD_OK(user([&] {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) return child_setup_failed;
        base_configuration_test_set_lock_wait(1);
        base_configuration cfg;
        EXPECT_EQ("/w", str(cfg.get_work_directory()));  // the process goes on
        cfg.set_inventory_scan_file(zq_pathname("/scan"));
        // The new value is seen by this object although it could not be written; the file is
        // compared with its old content once the child has ended.
        EXPECT_EQ("/scan", str(cfg.get_inventory_scan_file()));
        return 0;
    }));
    ::close(fds[0]);
    EXPECT_EQ(0, wait_for(holder));
    EXPECT_EQ(content, read_file(ini));  // no section made, no item written
    EXPECT_FALSE(exists(bak));
}

TEST_F(ConfigurationTest, SuperUserUsesEtcCorvex) {
    if (::geteuid() != 0) GTEST_SKIP() << "the super-user's file needs the tests to run as root";
    const bool real_existed = exists("/etc/Corvex/zrpis.ini");
    // The file and its backup lie under /etc here, but the product directory still comes from
    // HOME. The checks on /etc have to be made inside the child, since its private mounts cannot
    // be seen from the test process.
    int rc = as_root_in_private_etc(home, [&] {
        base_configuration cfg;
        EXPECT_EQ(cfg_dir, str(cfg.get_prod_directory()));
        EXPECT_EQ("[#MOBILE]\n" + default_lines(cfg_dir) + "[#GENERIC]\n", read_file("/etc/Corvex/zrpis.ini"));
        EXPECT_TRUE(exists("/etc/Corvex/zrpis.bak"));
        EXPECT_FALSE(exists(ini));
        return 0;
    });
    // A skip has to be declared in the test process, so the child only reports it through its exit
    // status.
    if (rc == child_skipped) GTEST_SKIP() << "no private mount namespace can be made here";
    EXPECT_EQ(0, rc);
    EXPECT_EQ(real_existed, exists("/etc/Corvex/zrpis.ini")) << "the test must not touch the real /etc/Corvex";
}

TEST_F(ConfigurationTest, UnwritableHomeIsReadWithoutWaiting) {
    // No lock file can be made there: the settings are read (there are
    // none) at once instead of waiting an hour for a lock.
    const std::string closed = dir.path + "/closed";
    // No write bit for anyone: the child can enter and read this HOME but cannot create .zrpis in
    // it.
    ASSERT_EQ(0, ::mkdir(closed.c_str(), 0555));
    EXPECT_CHILD_OK(as_user(dir.path, closed, [&] {
        auto start = std::chrono::steady_clock::now();
        base_configuration cfg;
        // No section could be made: the paths are the defaults, never empty.
        EXPECT_EQ(closed + "/.zrpis", str(cfg.get_prod_directory()));
        EXPECT_EQ(closed + "/.zrpis/work", str(cfg.get_work_directory()));
        EXPECT_EQ(0, cfg.get_trace_level());
        EXPECT_TRUE(cfg.get_initialized());
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 5.0);
        return 0;
    }));
    EXPECT_FALSE(exists(closed + "/.zrpis"));
}

// --- sections that a failure or a crash left behind ------------------------------

// The keys of a section of the file, in order.
std::vector<std::string> keys_of(const std::string &file, const std::string &section) {
    std::vector<std::string> keys;
    std::istringstream in(read_file(file));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        if (inside) keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

// Must name the same items in the same order as default_lines(), because the vectors are compared
// element by element.
const std::vector<std::string> default_keys = {
    "product_dir", "working_dir", "backup_dir", "trace_level", "trace_size", "send_timeout",
    "autopack_dir", "staging_dir", "user_file_variables", "import_libraries"};

// The line end belongs to the search, so a header cut off in the middle does not count as a
// section.
bool has_section(const std::string &file, const std::string &section) {
    return read_file(file).find("[" + section + "]\n") != std::string::npos;
}

// A disk that fills while the new section is written: the section goes in
// whole or not at all.
TEST_F(ConfigurationTest, NewSectionIsOneCommit) {
    // Room for the header and the first item, not for the second.
    const std::string room = "[#MOBILE]\nproduct_dir=" + cfg_dir + "\n";
    EXPECT_CHILD_OK(user([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        // Past this limit a write fails with an error, as on a full disk, because SIGXFSZ is
        // ignored and does not kill the process. The 10 spare bytes cannot hold even
        // "working_dir=", which has 12. The limit is set in the child, so the second run below is
        // free of it.
        rl.rlim_cur = rl.rlim_max = room.size() + 10;
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return child_setup_failed;
        base_configuration().get_var(ustring("product_dir"));
        return 0;
    }));
    EXPECT_FALSE(has_section(ini, "#MOBILE")) << read_file(ini);
    EXPECT_CHILD_OK(user([&] {
        EXPECT_EQ(cfg_dir + "/work", str(base_configuration().get_work_directory()));
        return 0;
    }));
    // The failed run must not stand in the way of the next one, which writes the section with all
    // its items.
    EXPECT_EQ(default_keys, keys_of(ini, "#MOBILE"));
}

TEST_F(ConfigurationTest, ItemsASectionLacksReadTheirDefaults) {
    // A missing or empty path is derived from the product directory that was read, not from HOME:
    // product_dir=/pd gives /pd/work. #GENERIC is asked before that default is used, so its
    // working_dir=/gw wins. Only when the product directory is missing too does the one under HOME
    // take its place.
    const struct {
        const char *name;
        std::string file;
        const char *section;  // ZRPIS_INI_SECTION, or null
        std::string pd;       // the product directory read
        std::string work;     // the working directory read
    } cases[] = {
        {"only the product directory", "[#MOBILE]\nproduct_dir=/pd\n", nullptr, "/pd", "/pd/work"},
        {"an empty working directory", "[#MOBILE]\nproduct_dir=/pd\nworking_dir=\n", nullptr, "/pd",
         "/pd/work"},
        {"no product directory", "[#MOBILE]\ntrace_level=2\n", nullptr, cfg_dir, cfg_dir + "/work"},
        {"an endpoint section", "[ep7]\nproduct_dir=/ep\n", "ep7", "/ep", "/ep/work"},
        {"#GENERIC supplies it first", "[#MOBILE]\nproduct_dir=/pd\n[#GENERIC]\nworking_dir=/gw\n", nullptr,
         "/pd", "/gw"},
        {"a complete section stays as written", "[#MOBILE]\nproduct_dir=/pd\nworking_dir=/w\n", nullptr, "/pd",
         "/w"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // prepare() needs a home that does not exist, and the backup of the previous case must not
        // be restored into this one.
        ulvex_test::remove_tree(home);
        prepare(c.file);
        EXPECT_CHILD_OK(user([&] {
            if (c.section != nullptr) ::setenv("ZRPIS_INI_SECTION", c.section, 1);
            base_configuration cfg;
            EXPECT_EQ(c.pd, str(cfg.get_prod_directory()));
            EXPECT_EQ(c.work, str(cfg.get_work_directory()));
            EXPECT_EQ(c.pd + "/backup", str(cfg.get_backup_directory()));
            EXPECT_EQ(c.pd + "/zrpis.var", str(cfg.get_user_file_variables()));
            return 0;
        }));
    }
}

// First runs killed at random instants: the file never holds a section
// without its items.
TEST_F(ConfigurationTest, KilledFirstRunsLeaveNoPartialSection) {
    // The fixed seed repeats the same series of delays in each run, though the point the child has
    // reached at the kill still depends on the machine.
    std::mt19937 random(20261227);
    const int trials = 40;
    for (int trial = 0; trial < trials; ++trial) {
        ulvex_test::remove_tree(home);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The killed process is the one that writes.
            if (!ulvex_test::become_ordinary_user()) _exit(ulvex_test::exit_not_dropped);
            // The home is made after the change of user, so that it belongs to the process that
            // has to write in it.
            if (::mkdir(home.c_str(), 0700) != 0 || ::chdir(dir.path.c_str()) != 0) _exit(child_setup_failed);
            plain_environment(home);
            base_configuration().get_var(ustring("product_dir"));
            _exit(0);
        }
        ::usleep(std::uniform_int_distribution<int>(0, 15000)(random));
        ::kill(pid, SIGKILL);
        // The kill came 0 to 15 milliseconds after the fork. Waiting for the child makes sure that
        // it has stopped writing before the file is read.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // No section at all is a valid outcome, as the child may die before it writes; a section
        // with items missing is not.
        if (has_section(ini, "#MOBILE")) {
            EXPECT_EQ(default_keys, keys_of(ini, "#MOBILE")) << "trial " << trial << ":\n" << read_file(ini);
        }
    }
}

// --- time stamps ---------------------------------------------------------------

TEST(TimeStamp, FormatsAndStaysInItsBuffer) {
    // The time zone is set inside a child so that the expected text does not depend on the machine
    // and the test process keeps its own zone.
    EXPECT_EQ(0, in_child([] {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        time_t t = 86400 + 3661;  // 1970-01-02 01:01:01
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(buf, get_time_stamp(&t, buf, 32));
        // The whole buffer is filled: 19 characters of text, a zero byte, blanks in bytes 20 to 30
        // and a final zero in byte 31. None of the 'x' bytes may remain.
        EXPECT_EQ(0, std::memcmp(buf, "1970-01-02 01:01:01\0           \0", 32));

        // Smaller buffers are cut short and never overrun.
        for (int size : {0, 1, 2, 10, 19, 20, 21}) {
            SCOPED_TRACE(size);
            // The tested buffer starts at byte 8, with '#' on both sides as a guard. The largest
            // size, 21, ends at byte 28 and leaves 11 guard bytes behind it; with size 0 all 40
            // bytes must stay untouched.
            char guarded[40];
            std::memset(guarded, '#', sizeof guarded);
            get_time_stamp(&t, guarded + 8, size);
            for (int i = 0; i < 8; ++i) EXPECT_EQ('#', guarded[i]);
            for (int i = 8 + size; i < 40; ++i) EXPECT_EQ('#', guarded[i]);
            if (size > 0) {
                EXPECT_EQ(0, guarded[8 + size - 1]);
                std::string shown(guarded + 8);
                // One byte goes to the closing zero, so the text has size - 1 characters but no
                // more than 19: size 10 shows "1970-01-0", and size 21 shows the full stamp.
                EXPECT_EQ(std::string("1970-01-02 01:01:01").substr(0, size - 1 < 19 ? size - 1 : 19), shown);
            }
        }
        EXPECT_EQ(nullptr, get_time_stamp(&t, nullptr, 32));

        // Without a time: the framework's clock.
        struct timeval tv;
        tv.tv_sec = 2 * 86400;
        tv.tv_usec = 0;
        osl_test_set_time(&tv);
        char now[80];
        get_time_stamp(nullptr, now, sizeof now);
        // The comparison stops at the first zero byte, so the blanks after the text do not matter
        // here.
        EXPECT_STREQ("1970-01-03 00:00:00", now);
        osl_test_set_time(nullptr);
        return 0;
    }));
}

}  // namespace
