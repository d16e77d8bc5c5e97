// The package's records and files on the endpoint: its catalogue entry, the
// removal of its references and its undo package's (with a failure at every
// step), the history reset, the service directories of "service.ctl", the
// default variables and the id list.
#include "package/cm_package.h"
#include "package/package_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "base/sys_fault.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/pair.h"
#include "config/base_configuration.h"
#include "config/user_file_variable_list.h"
#include "config/variable_list.h"
#include "package/configured_child_test.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "support/test_support.h"
#include "text/spmessage.h"

using namespace ulvex_test;

namespace {

std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }
std::string text(const zq_pathname &p) { return p.mbcs_str() ? p.mbcs_str() : ""; }
zq_pathname path_of(const std::string &s) { return zq_pathname(s.c_str()); }

// A record with both statuses 2 (installed) naming its files.
cm_catalog_entry record(const std::string &profile, const std::string &backup) {
    cm_catalog_entry e;
    e.set_cm_status(2);
    e.set_current_cm_status(2);
    e.set_profile_name(path_of(profile));
    e.set_backup_name(path_of(backup));
    return e;
}

void store(Persistent_Hashtable &catalog, const std::string &name, const std::string &version,
           const cm_catalog_entry &e) {
    cm_catalog_key key(ustring(name.c_str()), ustring(version.c_str()));
    ASSERT_EQ(1, catalog.update(key, e)) << name;
}

// The catalogue as its file holds it: "name|version" to record.
std::map<std::string, cm_catalog_entry> on_disk(const std::string &path) {
    std::map<std::string, cm_catalog_entry> out;
    Persistent_Hashtable catalog(path_of(path), 0);
    Keyslist it(catalog.get_table(), catalog.get_length());
    while (it.hasMoreElements()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(it.nextElement());
        const cm_catalog_key *k = dynamic_cast<const cm_catalog_key *>(e->key);
        const cm_catalog_entry *v = dynamic_cast<const cm_catalog_entry *>(e->value);
        if (k && v) out[text(k->get_name()) + "|" + text(k->get_version())] = *v;
    }
    return out;
}

// Every record names files that are there: its profile, its undo package,
// and for an undo package's record the file its key names.
std::string dangling(const std::map<std::string, cm_catalog_entry> &records) {
    std::string bad;
    for (const auto &r : records) {
        std::string profile = text(r.second.get_profile_name());
        std::string backup = text(r.second.get_backup_name());
        if (!profile.empty() && !present(profile)) bad += r.first + " names " + profile + "; ";
        if (!backup.empty() && !present(backup)) bad += r.first + " names " + backup + "; ";
        size_t bar = r.first.find('|');
        if (r.first.substr(bar + 1) == "1.0.0" && !present(r.first.substr(0, bar)))
            bad += r.first + " is the record of a file that is gone; ";
    }
    return bad;
}

// Runs the body in a child as an ordinary user whose configuration puts the
// working directory, the backup directory and the user variables file in
// the test's directory (the configuration is process-wide, and the
// super-user's lies outside).
class PackageFiles : public package_test::configured_child_test {
protected:
    const char *tag() const override { return "pkgfiles"; }
    std::string vars_file() const { return at("zrpis.var"); }

    template <class F>
    void in_child(F body) {
        in_configured_child("user_file_variables=" + vars_file() + "\n", [&]() -> int {
            body();
            return 0;
        });
    }
};

// ---- finding the entry ------------------------------------------------------------

TEST_F(PackageFiles, FindCatalogEntry) {
    Persistent_Hashtable catalog(path_of(at("catalog")), 0);
    store(catalog, "pkg", "1.0", record(at("PP000001"), ""));
    cm_package p;
    p.set_name(ustring("pkg"));
    p.set_version(ustring("1.0"));

    // No catalogue: no entry, a fatal result, no crash.
    EXPECT_EQ(0, p.find_catalog_entry(1));
    EXPECT_EQ(cm_command::fatal_failure, p.get_result());
    EXPECT_EQ(nullptr, p.get_entry_in_catalog());
    p.set_result(cm_command::success);
    p.set_catalog(&catalog);

    // Not stored: 0; the entry stays as it was without create, a new empty
    // one (not stored) with it.
    p.set_catalog_key_name(ustring("other"));
    p.set_catalog_key_version(ustring("1.0"));
    cm_catalog_entry *mine = new cm_catalog_entry(record("/x", "/y"));
    p.set_catalog_entry(mine);
    EXPECT_EQ(0, p.find_catalog_entry(0));
    EXPECT_EQ(mine, p.get_catalog_entry());
    EXPECT_EQ(0, p.find_catalog_entry(1));
    ASSERT_NE(nullptr, p.get_catalog_entry());
    EXPECT_EQ("", text(p.get_catalog_entry()->get_profile_name()));
    EXPECT_EQ(0, (int)p.get_catalog_entry()->get_cm_status());
    EXPECT_EQ(cm_command::success, p.get_result());
    EXPECT_EQ(1u, on_disk(at("catalog")).size());

    // Stored: a copy of the record, whose changes stay in memory.
    p.set_catalog_key_name(ustring("pkg"));
    EXPECT_EQ(1, p.find_catalog_entry(0));
    ASSERT_NE(nullptr, p.get_catalog_entry());
    EXPECT_EQ(at("PP000001"), text(p.get_catalog_entry()->get_profile_name()));
    p.get_catalog_entry()->set_cm_status(5);
    cm_catalog_entry *stored = p.get_entry_in_catalog();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(2, (int)stored->get_cm_status());
    delete stored;

    // get_entry_in_catalog looks under the name and version, not the key.
    p.set_version(ustring("2.0"));
    EXPECT_EQ(nullptr, p.get_entry_in_catalog());
    EXPECT_EQ(5, (int)p.get_catalog_entry()->get_cm_status());

    EXPECT_EQ(0, p.check_package_existence(zq_pathname()));
    EXPECT_EQ(0, p.check_package_existence(path_of(at("PP000001"))));
    write_file(at("PP000001"), "x");
    EXPECT_EQ(1, p.check_package_existence(path_of(at("PP000001"))));
}

// ---- removing the references -----------------------------------------------------

// A package "pkg 1.0" with its profile, its undo package (file, record and
// the undo package's own profile) and a bystander, all under `root`.
struct references {
    std::string root, catalog, profile, undo_file, undo_profile;
    explicit references(const std::string &r)
        : root(r),
          catalog(r + "/catalog"),
          profile(r + "/PP000001"),
          undo_file(r + "/backup/UP000001"),
          undo_profile(r + "/PP000002") {
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/backup").c_str(), 0700);
        write_file(profile, "profile");
        write_file(undo_file, "undo block");
        write_file(undo_profile, "undo profile");
        write_file(root + "/PP000009", "bystander");
        Persistent_Hashtable c(path_of(catalog), 0);
        store(c, "pkg", "1.0", record(profile, undo_file));
        store(c, undo_file, "1.0.0", record(undo_profile, ""));
        store(c, "other", "2.0", record(root + "/PP000009", ""));
    }
    std::string package_key() const { return "pkg|1.0"; }
    std::string undo_key() const { return undo_file + "|1.0.0"; }
};

// Runs delete_package_reference on the package of `r`; its result, error
// type and in-memory entry.
struct outcome {
    int result = -1, error_type = -1;
    cm_catalog_entry entry;
};
outcome drop(const references &r, int package, int undo) {
    outcome o;
    Persistent_Hashtable catalog(path_of(r.catalog), 0);
    cm_package p;
    p.set_name(ustring("pkg"));
    p.set_version(ustring("1.0"));
    p.set_catalog_key_name(ustring("pkg"));
    p.set_catalog_key_version(ustring("1.0"));
    p.set_catalog(&catalog);
    EXPECT_EQ(1, p.find_catalog_entry(0));
    o.result = p.delete_package_reference(package, undo);
    o.error_type = p.get_error_type();
    if (p.get_catalog_entry()) o.entry = *p.get_catalog_entry();
    return o;
}

// A non-empty directory where a file is to be removed: the removal fails,
// also for the super-user.
void block(const std::string &path) {
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0700);
    write_file(path + "/inside", "x");
}

TEST_F(PackageFiles, DeleteReferencesOfPackageAndUndoPackage) {
    in_child([&] {
        references r(at("ok"));
        outcome o = drop(r, 1, 1);
        EXPECT_EQ(result::success, o.result);
        EXPECT_EQ(error_type::none, o.error_type);
        EXPECT_EQ(0, (int)o.entry.get_cm_status());
        EXPECT_EQ(0, (int)o.entry.get_current_cm_status());
        auto records = on_disk(r.catalog);
        EXPECT_EQ(1u, records.size());
        EXPECT_EQ(1u, records.count("other|2.0"));
        EXPECT_FALSE(present(r.profile));
        EXPECT_FALSE(present(r.undo_file));
        EXPECT_FALSE(present(r.undo_profile));
        EXPECT_TRUE(present(r.root + "/PP000009"));
    });
}

TEST_F(PackageFiles, DeleteReferencesEdgeCases) {
    in_child([&] {
        {
            // The undo package without a record: only its file goes.
            references r(at("a"));
            {
                Persistent_Hashtable c(path_of(r.catalog), 0);
                cm_catalog_key k(ustring(r.undo_file.c_str()), ustring("1.0.0"));
                ASSERT_EQ(1, c.remove(&k));
            }
            outcome o = drop(r, 0, 1);
            EXPECT_EQ(result::success, o.result);
            EXPECT_FALSE(present(r.undo_file));
            EXPECT_TRUE(present(r.undo_profile));
            EXPECT_TRUE(present(r.profile));
            EXPECT_EQ(1u, on_disk(r.catalog).count(r.package_key()));
            // (0, 1) leaves the statuses alone.
            EXPECT_EQ(2, (int)o.entry.get_cm_status());
        }
        {
            // An empty backup name: nothing to remove.
            references r(at("b"));
            {
                Persistent_Hashtable c(path_of(r.catalog), 0);
                store(c, "pkg", "1.0", record(r.profile, ""));
            }
            EXPECT_EQ(result::success, drop(r, 0, 1).result);
            EXPECT_EQ(3u, on_disk(r.catalog).size());
            EXPECT_TRUE(present(r.undo_file));
        }
        {
            // The package not in the catalogue: 10, error type 10, no file
            // removed, the undo record back where it was.
            references r(at("c"));
            Persistent_Hashtable catalog(path_of(r.catalog), 0);
            cm_package p;
            p.set_catalog_key_name(ustring("absent"));
            p.set_catalog_key_version(ustring("1.0"));
            p.set_catalog(&catalog);
            p.set_catalog_entry(new cm_catalog_entry(record(r.profile, r.undo_file)));
            EXPECT_EQ(10, p.delete_package_reference(1, 0));
            EXPECT_EQ(error_type::catalog_remove, p.get_error_type());
            EXPECT_EQ(10, p.delete_package_reference(1, 1));
            EXPECT_TRUE(present(r.profile));
            EXPECT_TRUE(present(r.undo_file));
            EXPECT_TRUE(present(r.undo_profile));
            cm_catalog_key undo_key(ustring(r.undo_file.c_str()), ustring("1.0.0"));
            EXPECT_EQ(1, catalog.contains(&undo_key));
        }
        {
            // No entry bound: refused.
            references r(at("d"));
            {
                Persistent_Hashtable catalog(path_of(r.catalog), 0);
                cm_package p;
                p.set_catalog(&catalog);
                EXPECT_EQ(10, p.delete_package_reference(1, 1));
            }
            EXPECT_EQ(3u, on_disk(r.catalog).size());
        }
    });
}

// A file that cannot be removed, at each of the three files in turn: the
// result is 10, and every record left names files that are there. What goes
// back: both records when nothing was removed yet; the package's record (in
// the error variant of state 0) once the undo profile went; nothing once the
// package's profile went too.
TEST_F(PackageFiles, DeleteReferencesWithAFileThatStays) {
    in_child([&] {
        struct row {
            const char *blocked;
            bool package_back, undo_back;
            int current_status;
        };
        const row rows[] = {
            {"undo profile", true, true, 2},
            {"package profile", true, false, 0x10000},
            {"undo file", false, false, 0},
        };
        int n = 0;
        for (const row &w : rows) {
            SCOPED_TRACE(w.blocked);
            references r(at("blocked" + std::to_string(n++)));
            std::string target = std::string(w.blocked) == "undo profile"      ? r.undo_profile
                                 : std::string(w.blocked) == "package profile" ? r.profile
                                                                               : r.undo_file;
            block(target);
            outcome o = drop(r, 1, 1);
            EXPECT_EQ(result::fatal_failure, o.result);
            EXPECT_EQ(error_type::none, o.error_type);
            auto records = on_disk(r.catalog);
            EXPECT_EQ("", dangling(records));
            EXPECT_EQ(w.package_back, records.count(r.package_key()) == 1);
            EXPECT_EQ(w.undo_back, records.count(r.undo_key()) == 1);
            EXPECT_EQ(1u, records.count("other|2.0"));
            if (w.package_back) {
                EXPECT_EQ(w.current_status, (int)records[r.package_key()].get_current_cm_status());
            }
        }
        // Only the undo package, its file blocked: its record goes back while
        // its profile is there, and the package's record was never touched.
        references r(at("undo-only"));
        block(r.undo_file);
        {
            Persistent_Hashtable c(path_of(r.catalog), 0);
            store(c, r.undo_file, "1.0.0", record("", ""));
        }
        EXPECT_EQ(result::fatal_failure, drop(r, 0, 1).result);
        auto records = on_disk(r.catalog);
        EXPECT_EQ("", dangling(records));
        EXPECT_EQ(1u, records.count(r.undo_key()));
        EXPECT_EQ(1u, records.count(r.package_key()));
    });
}

// Every write and every sync of the catalogue failed in turn (removing a
// record, putting one back), alone and with the package's profile blocked:
// never a record that names a file that is gone, a failure always 10, and a
// put-back that failed shows as error type 12.
TEST_F(PackageFiles, DeleteReferencesWithEveryCatalogueWriteFailing) {
    in_child([&] {
        const sys::fault::call_kind kinds[] = {sys::fault::write_call, sys::fault::fsync_call};
        int run = 0, failures = 0, lost_put_backs = 0;
        for (int blocked = 0; blocked < 2; ++blocked) {
            for (sys::fault::call_kind kind : kinds) {
                for (int k = 1; k < 40; ++k) {
                    SCOPED_TRACE("blocked " + std::to_string(blocked) + " kind " +
                                 std::to_string((int)kind) + " call " + std::to_string(k));
                    references r(at("run" + std::to_string(run++)));
                    if (blocked) block(r.profile);
                    outcome o;
                    int triggered = 0;
                    {
                        sys::fault::scope faulty;
                        sys::fault::fail_nth(kind, k, EIO);
                        o = drop(r, 1, 1);
                        triggered = sys::fault::triggered();
                    }
                    auto records = on_disk(r.catalog);
                    EXPECT_EQ("", dangling(records));
                    EXPECT_EQ(1u, records.count("other|2.0"));
                    if (!triggered && !blocked) {
                        EXPECT_EQ(result::success, o.result);
                        break;
                    }
                    if (!triggered) {
                        EXPECT_EQ(result::fatal_failure, o.result);
                        break;
                    }
                    ++failures;
                    EXPECT_TRUE(o.result == 10 || o.result == 0) << o.result;
                    if (o.result == 0) {
                        // A failed sync after a change that stands.
                        EXPECT_EQ(0u, records.count(r.package_key()));
                    }
                    if (o.error_type == 12) ++lost_put_backs;
                    if (o.result == 10 && o.error_type == 0) {
                        // Nothing was removed, or what went back is there.
                        EXPECT_TRUE(records.count(r.package_key()) == 1 || !present(r.undo_profile));
                    }
                }
            }
        }
        EXPECT_GT(failures, 3);
        EXPECT_GT(lost_put_backs, 0);
    });
}

// ---- service directories ---------------------------------------------------------

// A directory with a file in it.
std::string service_dir(const std::string &path) {
    EXPECT_EQ(0, ::mkdir(path.c_str(), 0755)) << path;
    write_file(path + "/data", "x");
    return path;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct service_row {
    const char *line;  // %D: the row's own directory
    bool cleared;      // its directory and line gone
};

// Lines of "service.ctl" for the package "pkg" version "1.0".
const service_row clear_rows[] = {
    {"pkg 1.0 :: %D", true},
    {"pkg 1.0 extra words :: %D", true},
    {"pkg 1.0.1 :: %D", true},  // a version that begins with 1.0
    {"pkg 1.0 ::     %D   ", true},
    {"  pkg 1.0 :: %D", true},  // the reading drops the leading blanks
    {"pkg 1.1 :: %D", false},
    {"pkgx 1.0 :: %D", false},
    {"xpkg 1.0 :: %D", false},
    {"Pkg 1.0 :: %D", false},
    {"other 1.0 :: %D", false},
    {"pkg 1.0 with no separator %D", false},
    {"pkg1.0 :: %D", false},
};

// Lines for the package "p*" version "1.?": no wildcards.
const service_row wildcard_rows[] = {
    {"pkg 1.0 :: %D", false},
    {"p 1.0 :: %D", false},
    {"p* 1.0 :: %D", false},
    {"p* 1.? :: %D", true},
    {"p* 1.?.3 :: %D", true},
};

// Writes the control file of `rows`; the directories in order.
std::vector<std::string> write_control(const std::string &ctl, const std::string &base,
                                       const service_row *rows, size_t n) {
    std::vector<std::string> dirs;
    std::string content;
    ::mkdir(base.c_str(), 0755);
    for (size_t i = 0; i < n; ++i) {
        dirs.push_back(service_dir(base + "/svc" + std::to_string(i)));
        content += replace_all(rows[i].line, "%D", dirs.back()) + "\n";
    }
    write_file(ctl, content);
    return dirs;
}

void check_rows(const std::string &ctl, const std::vector<std::string> &dirs, const service_row *rows,
                size_t n) {
    std::string kept;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].line);
        EXPECT_EQ(!rows[i].cleared, present(dirs[i]));
        if (!rows[i].cleared) {
            std::string l = replace_all(rows[i].line, "%D", dirs[i]);
            l.erase(0, l.find_first_not_of(' '));
            l.erase(l.find_last_not_of(' ') + 1);
            kept += l + "\n";
        }
    }
    EXPECT_EQ(kept, read_file(ctl));
}

cm_package *package_named(const char *name, const char *version) {
    cm_package *p = new cm_package();
    p->set_name(ustring(name));
    p->set_version(ustring(version));
    return p;
}

TEST_F(PackageFiles, ServiceDirectoriesMatchedByLine) {
    in_child([&] {
        const std::string ctl = work() + "/service.ctl";
        {
            std::unique_ptr<cm_package> p(package_named("pkg", "1.0"));
            auto dirs = write_control(ctl, at("a"), clear_rows, std::size(clear_rows));
            EXPECT_EQ(1, p->clear_service_directory());
            check_rows(ctl, dirs, clear_rows, std::size(clear_rows));
        }
        {
            std::unique_ptr<cm_package> p(package_named("p*", "1.?"));
            auto dirs = write_control(ctl, at("b"), wildcard_rows, std::size(wildcard_rows));
            EXPECT_EQ(1, p->clear_service_directory());
            check_rows(ctl, dirs, wildcard_rows, std::size(wildcard_rows));
        }
        {
            // The last line goes, and the file with it; then there is no file,
            // which is no failure and is not made.
            std::unique_ptr<cm_package> p(package_named("pkg", "1.0"));
            std::string d = service_dir(at("last"));
            write_file(ctl, "pkg 1.0 :: " + d + "\npkg 1.0 :: " + d + "2\n");
            EXPECT_EQ(1, p->clear_service_directory());
            EXPECT_FALSE(present(d));
            EXPECT_FALSE(present(ctl));
            EXPECT_EQ(1, p->clear_service_directory());
            EXPECT_FALSE(present(ctl));
        }
    });
}

TEST_F(PackageFiles, ServiceDirectoriesNeverFollowLinks) {
    in_child([&] {
        const std::string ctl = work() + "/service.ctl";
        std::string outside = service_dir(at("outside"));
        std::string link = at("link");
        ASSERT_EQ(0, ::symlink(outside.c_str(), link.c_str()));
        std::string holder = service_dir(at("holder"));
        ASSERT_EQ(0, ::symlink(outside.c_str(), (holder + "/to-outside").c_str()));
        write_file(ctl, "pkg 1.0 :: " + link + "\npkg 1.0 :: " + holder + "\nkeep 1 :: /x\n");
        std::unique_ptr<cm_package> p(package_named("pkg", "1.0"));
        EXPECT_EQ(1, p->clear_service_directory());
        EXPECT_FALSE(present(link));
        EXPECT_FALSE(present(holder));
        EXPECT_EQ("x", read_file(outside + "/data"));
        EXPECT_EQ("keep 1 :: /x\n", read_file(ctl));
    });
}

// A directory that is empty, the root, relative or climbs with "..", or a
// NUL in its text: nothing removed, the line stays, the clearing fails.
TEST_F(PackageFiles, ServiceDirectoriesRefused) {
    in_child([&] {
        const std::string ctl = work() + "/service.ctl";
        ASSERT_EQ(0, ::chdir(dir.c_str()));
        std::string relative = service_dir(at("relative"));
        std::string deep = service_dir(at("deep"));
        std::string target = service_dir(at("target"));
        const std::string refused[] = {
            "pkg 1.0 :: ",
            "pkg 1.0 ::",
            "pkg 1.0 :: /",
            "pkg 1.0 :: ///",
            "pkg 1.0 :: /./.",
            "pkg 1.0 :: relative",
            "pkg 1.0 :: ./relative",
            "pkg 1.0 :: " + deep + "/..",
            "pkg 1.0 :: " + deep + "/../target",
            "pkg 1.0 :: /..",
            "pkg 1.0 :: " + target + std::string(1, '\0') + "/x",
        };
        std::unique_ptr<cm_package> p(package_named("pkg", "1.0"));
        for (const std::string &line : refused) {
            SCOPED_TRACE(line);
            write_file(ctl, line + "\n");
            std::string before = read_file(ctl);
            EXPECT_EQ(0, p->clear_service_directory());
            EXPECT_EQ(before, read_file(ctl));
            EXPECT_TRUE(present(relative + "/data"));
            EXPECT_TRUE(present(deep + "/data"));
            EXPECT_TRUE(present(target + "/data"));
            EXPECT_TRUE(present(work()));
        }
        // A failed rewrite: the directory is gone, its line stays.
        std::string d = service_dir(at("rewrite"));
        write_file(ctl, "pkg 1.0 :: " + d + "\nother 1 :: /x\n");
        {
            sys::fault::scope faulty;
            sys::fault::fail_nth(sys::fault::rename_call, 1, EIO);
            EXPECT_EQ(0, p->clear_service_directory());
        }
        EXPECT_FALSE(present(d));
        EXPECT_EQ("pkg 1.0 :: " + d + "\nother 1 :: /x\n", read_file(ctl));
    });
}

// The undo package's lines: its path, exactly "1.0.0", then ":: " and the
// directory.
TEST_F(PackageFiles, CleanupBackupMatchesTheExactVersion) {
    in_child([&] {
        const std::string ctl = work() + "/service.ctl";
        const std::string name = at("backup/UP000001");
        EXPECT_EQ(0, cleanup_backup(ustring(name.c_str()), ustring("1.0.0")));
        EXPECT_FALSE(present(ctl));

        std::string gone1 = service_dir(at("c1")), gone2 = service_dir(at("c2"));
        std::string kept1 = service_dir(at("c3")), kept2 = service_dir(at("c4"));
        std::string kept3 = service_dir(at("c5"));
        std::string lines = name + " 1.0.0 :: " + gone1 + "\n" + name + " 1.0.0 more :: " + gone2 +
                            "\n" + name + " 1.0.0.1 :: " + kept1 + "\n" + name + "x 1.0.0 :: " +
                            kept2 + "\n" + name + " 1.0.0 ::" + kept3 + "\n";
        write_file(ctl, lines);
        EXPECT_EQ(0, cleanup_backup(ustring(name.c_str()), ustring("1.0.0")));
        EXPECT_FALSE(present(gone1));
        EXPECT_FALSE(present(gone2));
        EXPECT_TRUE(present(kept1));
        EXPECT_TRUE(present(kept2));
        EXPECT_TRUE(present(kept3));
        EXPECT_EQ(name + " 1.0.0.1 :: " + kept1 + "\n" + name + "x 1.0.0 :: " + kept2 + "\n" + name +
                      " 1.0.0 ::" + kept3 + "\n",
                  read_file(ctl));

        write_file(ctl, name + " 1.0.0 :: /\n");
        EXPECT_EQ(8, cleanup_backup(ustring(name.c_str()), ustring("1.0.0")));
        std::string d = service_dir(at("c6"));
        write_file(ctl, name + " 1.0.0 :: " + d + "\nkeep 1 :: /x\n");
        {
            sys::fault::scope faulty;
            sys::fault::fail_nth(sys::fault::rename_call, 1, EIO);
            EXPECT_EQ(8, cleanup_backup(ustring(name.c_str()), ustring("1.0.0")));
        }
    });
}

// ---- history reset ------------------------------------------------------------------

// The package "main 1.0" and three others ("b 2.0" with its undo package and
// a service directory, "c 3.0", " d " / "4.0" whose key has blanks), and
// " main " / "1.0 ", which counts as the package itself.
struct history {
    std::string root, catalog;
    explicit history(const std::string &r, const std::string &work) : root(r), catalog(r + "/catalog") {
        ::mkdir(root.c_str(), 0755);
        for (const char *f : {"PPmain", "PPmain2", "PPb", "UPb", "PPbundo", "PPc", "PPd"})
            write_file(root + "/" + f, f);
        service_dir(root + "/svc-b");
        service_dir(root + "/svc-main");
        write_file(work + "/service.ctl",
                   "b 2.0 :: " + root + "/svc-b\nmain 1.0 :: " + root + "/svc-main\n");
        Persistent_Hashtable c(path_of(catalog), 0);
        store(c, "main", "1.0", record(root + "/PPmain", ""));
        store(c, " main ", "1.0 ", record(root + "/PPmain2", ""));
        store(c, "b", "2.0", record(root + "/PPb", root + "/UPb"));
        store(c, root + "/UPb", "1.0.0", record(root + "/PPbundo", ""));
        store(c, "c", "3.0", record(root + "/PPc", ""));
        store(c, " d ", "4.0", record(root + "/PPd", ""));
    }
};

int reset(const std::string &catalog_path, int connected, const char *name = "main") {
    Persistent_Hashtable catalog(path_of(catalog_path), 0);
    cm_package p;
    p.set_name(ustring(name));
    p.set_version(ustring("1.0"));
    p.set_catalog(&catalog);
    p.set_connected(connected);
    return p.reset_history();
}

TEST_F(PackageFiles, ResetHistoryOverThreePackages) {
    in_child([&] {
        history h(at("h"), work());
        EXPECT_EQ(1, reset(h.catalog, 1));
        auto records = on_disk(h.catalog);
        EXPECT_EQ(2u, records.size());
        EXPECT_EQ(1u, records.count("main|1.0"));
        EXPECT_EQ(1u, records.count(" main |1.0 "));
        for (const char *f : {"PPb", "UPb", "PPbundo", "PPc", "PPd", "svc-b"})
            EXPECT_FALSE(present(h.root + "/" + f)) << f;
        for (const char *f : {"PPmain", "PPmain2", "svc-main"}) EXPECT_TRUE(present(h.root + "/" + f)) << f;
        EXPECT_EQ("main 1.0 :: " + h.root + "/svc-main\n", read_file(work() + "/service.ctl"));
        EXPECT_TRUE(present(work() + "/reset"));
        EXPECT_EQ("", read_file(work() + "/reset"));
    });
}

TEST_F(PackageFiles, ResetHistoryMarkerAndFailures) {
    in_child([&] {
        {
            // Not connected: no marker, whatever went.
            history h(at("a"), work());
            EXPECT_EQ(1, reset(h.catalog, 0));
            EXPECT_EQ(2u, on_disk(h.catalog).size());
            EXPECT_FALSE(present(work() + "/reset"));
            // Only the package itself left: nothing removed, no marker.
            EXPECT_EQ(1, reset(h.catalog, 1));
            EXPECT_EQ(2u, on_disk(h.catalog).size());
            EXPECT_FALSE(present(work() + "/reset"));
        }
        {
            // No catalogue.
            cm_package p;
            p.set_connected(1);
            EXPECT_EQ(0, p.reset_history());
        }
        {
            // A package whose profile cannot go stops the reset: its record
            // stays, in the error variant of state 0, and no marker is left.
            history h(at("b"), work());
            block(h.root + "/PPc");
            EXPECT_EQ(0, reset(h.catalog, 1));
            auto records = on_disk(h.catalog);
            ASSERT_EQ(1u, records.count("c|3.0"));
            EXPECT_EQ(0x10000, (int)records["c|3.0"].get_current_cm_status());
            EXPECT_EQ("", dangling(records));
            EXPECT_FALSE(present(work() + "/reset"));
        }
        {
            // The marker cannot be made: the reset says so.
            history h(at("c"), work());
            ::mkdir((work() + "/reset").c_str(), 0700);
            EXPECT_EQ(0, reset(h.catalog, 1));
            ::rmdir((work() + "/reset").c_str());
        }
    });
}

// ---- default variables ------------------------------------------------------------

TEST_F(PackageFiles, DefaultVariablesRoundTrip) {
    in_child([&] {
        write_file(vars_file(), "b=2\nab = 3\nx*y = 4\n");
        // The package's own list is the last of its chain.
        variable_list *own = new variable_list(nullptr);
        variable_list chain(own);
        chain.put(new ustring("front"), new ustring("not saved"));
        own->put(new ustring("a"), new ustring("1"));            // "ab" does not hide it
        own->put(new ustring("b"), new ustring("9"));            // present as "b=2"
        own->put(new ustring("c"), new ustring("three words"));
        own->put(new ustring("x"), new ustring("5"));            // "x*y" is no pattern
        own->put(new ustring("d"), new ustring("x\ny"));        // refused
        own->put(new ustring("e\r"), new ustring("1"));         // refused
        const zunit nul_value[] = {'v', 0, 'w'};
        own->put(new ustring("f"), new ustring(nul_value, 3));   // refused
        spmessage messages;
        cm_package p;
        p.set_variable_list(&chain);
        p.set_error_message(&messages);
        p.save_default_variables();

        user_file_variable_list back(path_of(vars_file()));
        auto value = [&](const char *name) {
            std::unique_ptr<ustring> v(back.get_value(ustring(name)));
            return v ? text(*v) : std::string("<none>");
        };
        EXPECT_EQ("1", value("a"));
        EXPECT_EQ("2", value("b"));
        EXPECT_EQ("3", value("ab"));
        EXPECT_EQ("three words", value("c"));
        EXPECT_EQ("5", value("x"));
        EXPECT_EQ("<none>", value("front"));
        EXPECT_EQ("<none>", value("d"));
        EXPECT_EQ("<none>", value("f"));
        std::string content = read_file(vars_file());
        EXPECT_EQ(0u, content.find("b=2\nab = 3\nx*y = 4\n"));
        EXPECT_NE(std::string::npos, content.find("\na = 1\n"));
        EXPECT_NE(std::string::npos, content.find("\nc = three words\n"));
        EXPECT_EQ(std::string::npos, content.find('\r'));
        EXPECT_EQ(std::string::npos, content.find("x\ny"));
        EXPECT_EQ(6, (int)std::count(content.begin(), content.end(), '\n'));
        const char *bound = messages.get_msgstr();
        ASSERT_NE(nullptr, bound);
        EXPECT_NE(nullptr, std::strstr(bound, "(b)"));
        EXPECT_EQ(nullptr, std::strstr(bound, "(a)"));

        // Saved again: everything is present now, nothing changes.
        p.save_default_variables();
        EXPECT_EQ(content, read_file(vars_file()));
    });
}

TEST_F(PackageFiles, DefaultVariablesReplaceTheFileWhole) {
    in_child([&] {
        write_file(vars_file(), "old = 1\n");
        variable_list vars(nullptr);
        vars.put(new ustring("n"), new ustring("v"));
        cm_package p;
        p.set_variable_list(&vars);
        {
            sys::fault::scope faulty;
            sys::fault::fail_nth(sys::fault::rename_call, 1, EIO);
            p.save_default_variables();
        }
        EXPECT_EQ("old = 1\n", read_file(vars_file()));
        EXPECT_EQ(std::vector<std::string>{"zrpis.var"}, entry_names(dir, "zrpis"));
        EXPECT_TRUE(entry_names(dir, ".zrpis.var").empty());
        // No variable list: nothing written.
        cm_package none;
        none.save_default_variables();
        EXPECT_EQ("old = 1\n", read_file(vars_file()));
        p.save_default_variables();
        EXPECT_EQ("old = 1\nn = v\n", read_file(vars_file()));
    });
}

// ---- package id list --------------------------------------------------------------

TEST(PackageIdList, ReplacedByCopies) {
    cm_package p;
    p.insert_package_id(pair(ustring("old"), ustring("0")));
    vector ids(1);
    ids.push_back(new pair(ustring("a"), ustring("1")));
    ids.push_back(new pair(ustring("b"), ustring("2")));
    p.set_package_id_list(ids, 0);
    ASSERT_EQ(2, p.get_package_id_list()->size());
    EXPECT_EQ("a", text(static_cast<pair *>((*p.get_package_id_list())[0])->get_x()));
    EXPECT_EQ("2", text(static_cast<pair *>((*p.get_package_id_list())[1])->get_y()));
    EXPECT_NE((*p.get_package_id_list())[0], ids[0]);
    EXPECT_EQ(2, ids.size());

    // Taken: emptied and deleted (the leak checker sees the rest).
    vector *taken = new vector(1);
    taken->push_back(new pair(ustring("c"), ustring("3")));
    p.set_package_id_list(*taken, 1);
    ASSERT_EQ(1, p.get_package_id_list()->size());
    EXPECT_EQ("c", text(static_cast<pair *>((*p.get_package_id_list())[0])->get_x()));

    // Its own list given back to it keeps its pairs.
    p.set_package_id_list(*p.get_package_id_list(), 0);
    ASSERT_EQ(1, p.get_package_id_list()->size());
    EXPECT_EQ("c", text(static_cast<pair *>((*p.get_package_id_list())[0])->get_x()));
}

}  // namespace
