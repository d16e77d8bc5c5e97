// The package's undo package on real files through the file kind: an
// undoable install over existing files leaves an undo block in the private
// backup directory under the entry's backup name, and running it puts the
// old files back byte for byte; a failed save leaves nothing; the rebuild
// after a reboot; the lookup of the file to load it from. The backup
// directory comes from the configuration, so each case runs isolated.
#include "file_kind_support.h"
#include "config/loader_test_support.h"

#include <dirent.h>
#include <cstring>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/cm_add_object_container.h"
#include "actions/operation_vocabulary.h"
#include "base/sys_fault.h"
#include "config/base_configuration.h"
#include "config/variable_list_builder.h"
#include "package/dynamic_variable_list.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"

namespace {

using namespace file_kind_test;
using loader_test::run_isolated;
using ulvex_test::read_file;
using ulvex_test::write_file;

// Saves three old files as an undo package, installs new ones over them and checks that running
// the saved package brings the old bytes back. The order matters: prepare lays out the directories
// and old files, package builds the tree and its catalogue entry, build_undo_package must save
// before install overwrites, and run_undo loads and executes the saved file. Other tests break the
// save on purpose, build it in two steps, or look up names in a small catalogue. The text helpers
// turn a null string into an empty one, since std::string can't be built from null.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }
std::string text(const zq_pathname &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

// The order here is the order of the package's children and so of the members in the saved file.
// The explicit length 8 keeps the bytes from the NUL onwards, which a plain literal would lose.
const std::vector<file_spec> abc = {
    {"a.txt", 0, 0644, "new a\n"},
    {"dir/b.bin", 0, 0600, std::string("new b\0\1\2", 8)},
    {"c.txt", 0, 0640, std::string(5000, 'c')},
};
// Matched to abc by index: old[1] is the earlier dir/b.bin. The sizes differ from the new ones, 25
// bytes against 5000 for c.txt, so a restore that left the tail of the new file would be noticed.
const std::vector<std::string> old = {"old a", std::string("old\0b", 5), "old c, longer than before"};

// Reads the file with Python's zipfile, independently of the code under test. The first line lists
// the members; the second is a string in the first member, whose length is byte 4 and whose text
// starts at byte 5. For the 34 characters ending in SPB that is d[5:39]. Errors are folded into
// the output and come back after "failed: ", so a mismatch shows the cause.
std::string outside_view(const std::string &path) {
    int status = -1;
    std::string out = ulvex_test::command_output(
        "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
        "print(','.join(i.filename for i in z.infolist())); d=z.read(z.infolist()[0]); "
        "print(d[5:5+d[4]].decode())\" " + ulvex_test::shell_quote(path) + " 2>&1",
        &status);
    return status == 0 ? out : "failed: " + out;
}

// Lets unzip check the archive's members; 0 means that it found no error.
int unzip_test(const std::string &path) {
    int status = -1;
    ulvex_test::command_output("unzip -tq " + ulvex_test::shell_quote(path) + " >/dev/null 2>&1", &status);
    return status;
}

// Lists whatever is in the directory, temporary files included, in no particular order. A
// directory that can't be opened gives the same empty list as an empty one.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Holds the paths of one case. They are empty until prepare runs inside the isolated child, so a
// test has to call it first there.
class UndoPackage : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "undo-package"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the plug-in's functions
        // are not called when it wasn't found.
        ASSERT_NE(nullptr, api().make) << "the file kind plug-in was not found by the loader";
    }
    // In the isolated child, whose user owns `home`: the kind's root with
    // the old files, and its copies.
    void prepare(const std::string &home) {
        work = home;
        root = home + "/root";
        copies = home + "/copies";
        ASSERT_EQ(0, ::mkdir(root.c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(copies.c_str(), 0700));
        api().set_root(root.c_str());
        api().set_copies_dir(copies.c_str());
        api().set_sync("batch");
        ::umask(022);
        // Made after the umask is set, so its mode is 0755 whatever mask was inherited, and before
        // the loop, which writes a file into it.
        ASSERT_EQ(0, ::mkdir(in_root("dir").c_str(), 0755));
        for (size_t i = 0; i < abc.size(); ++i) write_file(in_root(abc[i].path), old[i]);
    }
    std::unique_ptr<cm_package> package() {
        std::unique_ptr<cm_package> p(new cm_package());
        p->set_name(ustring("p1"));
        p->set_version(ustring("2.1"));
        p->set_title(ustring("the title"));
        for (const file_spec &f : abc) p->add(new cm_add_object(make_object(f)), nullptr);
        p->set_catalog_entry(new cm_catalog_entry());
        // A marker name: a successful save replaces it, and a failed one must leave it as it is.
        p->get_catalog_entry()->set_backup_name(zq_pathname("/earlier/backup"));
        return p;
    }
    // Writes the new contents to a block in the order of abc, binds it to the package and runs the
    // install. The binding is a local object, so it lasts until the function returns.
    int install(cm_package &pkg) {
        std::string block = work + "/block.spb";
        std::vector<std::pair<std::string, std::string>> m;
        for (const file_spec &f : abc) m.push_back({f.path, f.data});
        // EXPECT is needed here because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(write_block(block, &pkg, m)) << ::strerror(errno) << " " << block;
        bound_block b(pkg, block);
        pkg.do_execute(action::install, phase::do_phase);
        return (int)pkg.get_result();
    }
    // Loads the undo package from its file and runs it.
    int run_undo(cm_package &pkg, const std::string &path, std::string *description = nullptr) {
        zq_pathname from(path.c_str());
        cm_package *undo = nullptr;
        // A failed load gives -1, which no result uses, as those start at 0.
        if (pkg.load_list(from, undo) != 1) return -1;
        if (description) *description = text(undo->get_name()) + "|" + text(undo->get_version()) + "|" +
                                        text(undo->get_description()) + "|" + text(undo->get_title());
        undo->do_execute(action::install, phase::do_phase);
        int r = (int)undo->get_result();
        // The result was copied first because undo is about to go. The input channel is deleted
        // through the package while that still exists, and the variable list is made to forget its
        // package before the delete, so it can't keep a dangling pointer.
        delete undo->get_input_channel();
        dynamic_variable_list::set_package(nullptr);
        delete undo;
        return r;
    }
    std::string in_root(const std::string &rel) const { return root + "/" + rel; }
    std::string work, root, copies;
};

TEST_F(UndoPackage, AnUndoableInstallLeavesABlockThatRestoresTheFiles) {
    run_isolated([&](const std::string &home) {
        prepare(home);
        auto pkg = package();
        pkg->can_backup(action::install);
        ASSERT_EQ(result::success, (int)pkg->get_result());
        // With 0 as the second argument the whole undo package is built in one call; the rebuild
        // test passes 4 and then 5 to do it in two.
        pkg->build_undo_package(1, 0);
        ASSERT_EQ(result::success, (int)pkg->get_result());

        base_configuration config;
        std::string dir = config.get_backup_directory().mbcs_str();
        std::string backup = text(pkg->get_catalog_entry()->get_backup_name());
        std::vector<std::string> in_dir = entries(dir);
        ASSERT_EQ(1u, in_dir.size());
        EXPECT_EQ(dir + "/" + in_dir[0], backup);
        // The name is UP and six more characters, as in UP000001.
        EXPECT_EQ(8u, in_dir[0].size());
        EXPECT_EQ("UP", in_dir[0].substr(0, 2));
        EXPECT_EQ(0700, mode_of(dir));
        EXPECT_EQ(0600, mode_of(backup));
        // The package, then one member per old file, in tree order.
        EXPECT_EQ("SoftwarePackage,a.txt,dir/b.bin,c.txt\nCORVEX Software Package v4.2 - SPB\n", outside_view(backup));
        EXPECT_EQ(0, unzip_test(backup));

        ASSERT_EQ(result::success, install(*pkg));
        for (const file_spec &f : abc) ASSERT_EQ(f.data, read_file(in_root(f.path)));
        std::string description;
        EXPECT_EQ(result::success, run_undo(*pkg, backup, &description));
        // The undo package is named after its own file and has version 1.0.0; the original's name
        // and version are joined by ^ in the description, and the title is carried over.
        EXPECT_EQ(backup + "|1.0.0|p1^2.1|the title", description);
        for (size_t i = 0; i < abc.size(); ++i) EXPECT_EQ(old[i], read_file(in_root(abc[i].path))) << abc[i].path;
        api().sync();
        variable_list_builder::free_variables();
    });
}

TEST_F(UndoPackage, AFailedSaveLeavesNoFileAndTheOldBackupName) {
    run_isolated([&](const std::string &home) {
        prepare(home);
        base_configuration config;
        std::string dir = config.get_backup_directory().mbcs_str();
        // Each kind of call gets a package of its own, so that one failed save can't influence the
        // next.
        for (sys::fault::call_kind kind : {sys::fault::write_call, sys::fault::fsync_call, sys::fault::link_call}) {
            auto pkg = package();
            {
                sys::fault::scope faults;
                // The first call of this kind fails with EIO. The faults end with the inner block,
                // so the checks after it run on normal calls.
                sys::fault::fail_nth(kind, 1, EIO);
                pkg->build_undo_package(1, 0);
                // Shows that the save really reached such a call, so the failure below comes from
                // the injected fault.
                EXPECT_TRUE(sys::fault::triggered()) << kind;
            }
            EXPECT_NE(result::success, (int)pkg->get_result()) << kind;
            EXPECT_EQ("/earlier/backup", text(pkg->get_catalog_entry()->get_backup_name())) << kind;
            EXPECT_EQ(std::vector<std::string>{}, entries(dir)) << kind;
        }
        api().sync();
    });
}

TEST_F(UndoPackage, RebuiltAfterARebootFromItsProfile) {
    run_isolated([&](const std::string &home) {
        prepare(home);
        auto pkg = package();
        // Phase 5 without the file: error type 14, the result untouched.
        pkg->get_catalog_entry()->set_backup_name(zq_pathname((work + "/missing").c_str()));
        // A value other than success, so that it can be seen to survive the call.
        pkg->set_result(cm_command::warning);
        pkg->build_undo_package(1, 5);
        EXPECT_EQ(error_type::undo_package_build, pkg->get_error_type());
        EXPECT_EQ(cm_command::warning, pkg->get_result());

        auto fresh = package();
        fresh->can_backup(action::install);
        // With 4 only the package itself is saved, as one member with an SP header. The call with
        // 5 then adds the three old files, still unchanged on disk, and the header becomes SPB
        // under the same backup name.
        fresh->build_undo_package(1, 4);
        ASSERT_EQ(result::success, (int)fresh->get_result());
        std::string backup = text(fresh->get_catalog_entry()->get_backup_name());
        EXPECT_EQ("SoftwarePackage\nCORVEX Software Package v4.2 - SP\n", outside_view(backup));
        fresh->build_undo_package(1, 5);
        EXPECT_EQ(error_type::none, fresh->get_error_type());
        EXPECT_EQ(4, fresh->get_catalog_entry()->get_current_cm_status());
        EXPECT_EQ("SoftwarePackage,a.txt,dir/b.bin,c.txt\nCORVEX Software Package v4.2 - SPB\n", outside_view(backup));
        EXPECT_EQ(0600, mode_of(backup));
        zq_pathname block(backup.c_str());
        block.change_extension("spb");
        // No file with the backup's name and the extension spb may be left beside it after the
        // rebuild.
        EXPECT_NE(0, ::access(block.mbcs_str(), F_OK));

        ASSERT_EQ(result::success, install(*fresh));
        EXPECT_EQ(result::success, run_undo(*fresh, backup));
        for (size_t i = 0; i < abc.size(); ++i) EXPECT_EQ(old[i], read_file(in_root(abc[i].path))) << abc[i].path;
        api().sync();
        variable_list_builder::free_variables();
    });
}

TEST(UndoPackageLookup, BackupFilename) {
    ulvex_test::temp_dir dir("backup-lookup");
    Persistent_Hashtable catalog(zq_pathname((dir.path() + "/catalog").c_str()), 0);
    cm_catalog_entry *entry = new cm_catalog_entry();
    entry->set_profile_name(zq_pathname("/work/PP000007"));
    // The key is built the way the undo package is identified: the backup path as the name and
    // 1.0.0 as the version.
    ASSERT_EQ(1, catalog.put(new cm_catalog_key(ustring("/backup/UP000001"), ustring("1.0.0")), entry));
    zq_pathname found("/backup/UP000001"), other("/backup/UP000002");
    // The name is replaced in place when the catalogue has an entry for it. Without an entry, or
    // without a catalogue, it stays as it was; other goes through both cases.
    get_backup_filename(&catalog, found);
    get_backup_filename(&catalog, other);
    get_backup_filename(nullptr, other);
    EXPECT_STREQ("/work/PP000007", found.mbcs_str());
    EXPECT_STREQ("/backup/UP000002", other.mbcs_str());
}

}  // namespace
