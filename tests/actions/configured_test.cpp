// What depends on the endpoint's configuration, each in a child of its own
// as an ordinary user with its configuration file in a temporary home: the
// boot-script edit of the restart condition, and the file kind loaded from
// the libraries file with its root taken from the settings.
#include "config/loader_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "actions/cm_add_object.h"
#include "actions/cm_object.h"
#include "actions/operation_vocabulary.h"
#include "actions/restart.h"
#include "codable/decoder.h"
#include "config/library_loader.h"
#include "file_kind_support.h"
#include "package/cm_package.h"

namespace {

using loader_test::read_file;
using loader_test::run_exec_isolated;
using loader_test::run_isolated;
using loader_test::write_file;

// Puts the lines inside the [#MOBILE] section, ahead of [#GENERIC], so each setting passed in must
// bring its own newline or the next header would run on from it. An empty string gives a section
// with no settings.
void write_settings(const std::string &home, const std::string &lines) {
    std::string dir = home + "/.zrpis";
    ::mkdir(dir.c_str(), 0700);
    write_file(dir + "/zrpis.ini", "[#MOBILE]\n" + lines + "[#GENERIC]\n");
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RestartCondition, ArmedTwiceAddsOneLineAndRemovalRestoresTheScript) {
    // The scripts differ where a text edit could lose bytes: mixed line ends and stray blanks, a
    // last line with no newline, a plain line, and no content. Since removal is compared byte for
    // byte, whatever arming adds to close an unfinished last line has to go again too.
    const char *scripts[] = {
        "load foo\r\n   load other  \n# comment\nlast line without newline",
        "load foo\n",
        "",
    };
    for (const char *original : scripts) {
        SCOPED_TRACE(original);
        run_isolated([&](const std::string &home) {
            std::string script = home + "/AUTOEXEC.NCF";
            write_settings(home, "restart_boot_script=" + script + "\n");
            write_file(script, original);
            ::chmod(script.c_str(), 0640);
            restart r;
            EXPECT_EQ(1, r.prepare_restart_condition());
            // The copy of the script as it was before the edit.
            EXPECT_EQ(std::string(original), read_file(home + "/AUTOEXEC.$NC"));
            // Arming an armed script also answers 1, but must not add a second line; the count
            // below tells the two apart.
            EXPECT_EQ(1, r.prepare_restart_condition());
            std::string armed = read_file(script);
            EXPECT_EQ(1, count_of(armed, "load resinit"));
            // rfind from position 0 can only match at the start, which makes this a prefix test;
            // it holds for the empty script as well.
            EXPECT_EQ(0u, armed.rfind(original, 0)) << "the script's bytes before the line changed";
            EXPECT_EQ("load resinit\n", armed.substr(armed.size() - 13));
            EXPECT_EQ(1, r.remove_restart_condition());
            EXPECT_EQ(std::string(original), read_file(script));
            EXPECT_EQ(0640, file_kind_test::mode_of(script));
            // Removing again changes nothing.
            EXPECT_EQ(1, r.remove_restart_condition());
            EXPECT_EQ(std::string(original), read_file(script));
            EXPECT_FALSE(ulvex_test::present(script + ".ulvex"));
        });
    }
}

TEST(RestartCondition, ALineThatWasThereStays) {
    run_isolated([&](const std::string &home) {
        std::string script = home + "/AUTOEXEC.NCF";
        write_settings(home, "restart_boot_script=" + script + "\n");
        // Leading blanks, a volume prefix and the .nlm extension still make this a load of
        // resinit, so arming adds nothing. Removal must then spare the line, as it was not put
        // there by arming.
        const std::string original = "  load sys:resinit.nlm\nload x\n";
        write_file(script, original);
        restart r;
        EXPECT_EQ(1, r.prepare_restart_condition());
        EXPECT_EQ(original, read_file(script));
        EXPECT_EQ(1, r.remove_restart_condition());
        EXPECT_EQ(original, read_file(script));
    });
}

TEST(RestartCondition, MissingScriptAndNoSetting) {
    run_isolated([&](const std::string &home) {
        std::string script = home + "/AUTOEXEC.NCF";
        write_settings(home, "restart_boot_script=" + script + "\n");
        restart r;
        // A script that is not there cannot be armed; removing succeeds.
        EXPECT_EQ(0, r.prepare_restart_condition());
        EXPECT_EQ(1, r.remove_restart_condition());
        EXPECT_FALSE(ulvex_test::present(script));
    });
    run_isolated([&](const std::string &home) {
        // With no script named, both calls answer 1 and have nothing to edit; the directory
        // listing shows that no script or copy appeared in the home.
        write_settings(home, "");
        restart r;
        EXPECT_EQ(1, r.prepare_restart_condition());
        EXPECT_EQ(1, r.remove_restart_condition());
        EXPECT_EQ((std::vector<std::string>{".zrpis"}), ulvex_test::entry_names(home));
    });
}

TEST(RestartCondition, AConnectedPackageOutsideARebootNeedsNone) {
    run_isolated([&](const std::string &home) {
        std::string script = home + "/AUTOEXEC.NCF";
        write_settings(home, "restart_boot_script=" + script + "\n");
        write_file(script, "x\n");
        cm_package pkg;
        // A package that is connected but not in a reboot makes arming answer 1 without touching
        // the script; setting the reboot flag on the same package is enough to have the line
        // added.
        pkg.set_connected(1);
        restart r;
        r.set_package(&pkg);
        EXPECT_EQ(1, r.prepare_restart_condition());
        EXPECT_EQ("x\n", read_file(script));
        pkg.set_is_in_a_reboot(1);
        EXPECT_EQ(1, r.prepare_restart_condition());
        EXPECT_EQ("x\nload resinit\n", read_file(script));
        r.set_package(nullptr);
    });
}

// The plug-in comes from the libraries file, the root from the settings.
TEST(FileKindLoaded, FromTheLibrariesFileWithTheRootOfTheSettings) {
    // The body passes here twice: the first run starts an exec'd child, which runs this same test,
    // and returns; in the child the check is true and the work below is done.
    if (!loader_test::in_exec_child()) {
        run_exec_isolated(ULVEX_FILE_KIND_DIR, {});
        return;
    }
    const char *home_env = std::getenv("HOME");
    ASSERT_NE(nullptr, home_env);
    std::string home = home_env;
    std::string lib = home + "/lib", root = home + "/root", copies = home + "/copies";
    ::mkdir(lib.c_str(), 0700);
    ::mkdir(root.c_str(), 0755);
    ::mkdir(copies.c_str(), 0700);
    // The library list, the search path and the settings all have to be in place before the loader
    // is first asked for an API below.
    write_file(lib + "/libs.zrp", "libulvex_file_kind\n");
    setenv("MORVANE_LIB_PATH", lib.c_str(), 1);
    write_settings(home, "file_kind_root=" + root + "\nfile_kind_copies=" + copies + "\nfile_kind_sync=each\n");

    // A package whose file object arrives by its codable name.
    auto make = reinterpret_cast<codable *(*)()>(library_loader::instance()->get_api(ustring("make_CmFile")));
    ASSERT_NE(nullptr, make);
    std::unique_ptr<codable> proto(make());
    cm_package built;
    {
        // Fill the object through its record, as file_kind_support does.
        ulvex_test::bytes wire = ulvex_test::encoded_with([&](encoder &e) {
            e.encode_integer_field(0, 1);
            e.encode_object_field(100, nullptr);
            e.encode_integer_field(101, 0);
            e.encode_boolean_field(102, 0);
            // The length and checksum belong to the six bytes "a=1\nb\n" stored in the block
            // later; the path and mode 0640 come back in the checks at the end.
            e.encode_string_field(200, ustring("conf/app.ini"));
            e.encode_integer_field(201, 0);
            e.encode_integer_field(202, 0640);
            e.encode_integer_field(203, 6);
            e.encode_long_field(204, file_kind_test::crc_of("a=1\nb\n"));
        });
        decode_channel ch(new array_input_channel(wire.data(), (int)wire.size()), nullptr);
        decoder d(&ch);
        proto->decode_object(d, 1);
    }
    // release passes the object on, so proto no longer frees it; the cast relies on make_CmFile
    // yielding a cm_object.
    built.add(new cm_add_object(static_cast<cm_object *>(proto.release())), nullptr);
    // Encoding and decoding makes the file object be built anew from its name in the record, so
    // the install below runs on decoded commands and not on the ones assembled here.
    ulvex_test::bytes encoded = ulvex_test::encoded(&built);
    int error = -1;
    std::unique_ptr<codable> got(ulvex_test::decoded(encoded, &error));
    ASSERT_EQ(0, error);
    auto *pkg = dynamic_cast<cm_package *>(got.get());
    ASSERT_NE(nullptr, pkg);

    std::string block = home + "/p.spb";
    ASSERT_TRUE(file_kind_test::write_block(block, pkg, {{"conf/app.ini", "a=1\nb\n"}}));
    {
        file_kind_test::bound_block b(*pkg, block);
        pkg->do_execute(action::install, phase::do_phase);
    }
    EXPECT_EQ(result::success, (int)pkg->get_result());
    // Only root itself was created above, so the install also has to make the conf directory.
    EXPECT_EQ("a=1\nb\n", read_file(root + "/conf/app.ini"));
    EXPECT_EQ(0640, file_kind_test::mode_of(root + "/conf/app.ini"));
    loader_test::finish_child();
}

}  // namespace
