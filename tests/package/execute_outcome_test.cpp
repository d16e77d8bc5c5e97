// What a failing execute, a refused removal and a refused host commit or
// accept report and leave in the catalogue, on real files through the file
// kind: every failure carries its result and an error type, and files that
// a run wrote are always named by a record that a repair run settles.
#include "package/execute_files_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "base/sys_fault.h"
#include "package/dynamic_variable_list.h"
#include "text/spmessage.h"

namespace {

using namespace execute_files_test;

int failed(int r) { return r != cm_command::success && r != cm_command::warning; }

std::string text(const zq_pathname &p) { return p.mbcs_str() ? p.mbcs_str() : ""; }

class ExecuteOutcome : public ExecuteFiles {
protected:
    const char *tag() const override { return "execoutcome"; }

    // An install of the three files; the package stays for the caller to
    // read its result and error type.
    int install(std::unique_ptr<cm_package> &p, int m) {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        p = files_package();
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r;
        {
            bound_block b(*p, three_files_block());
            r = p->execute(action::install, m, 0);
        }
        p->set_catalog(nullptr);
        p->set_error_message(nullptr);
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    int install(int m) {
        std::unique_ptr<cm_package> p;
        return install(p, m);
    }
    // Nothing installed and no record: the root, the working and backup
    // directories and the kind's copies emptied (the directories stay: the
    // kind holds the root open).
    void start_afresh() {
        for (const std::string &d : {root(), work(), backup(), at("copies")})
            for (const std::string &n : entry_names(d)) remove_tree(d + "/" + n);
    }
    // "" when every file that the record names is there and anything
    // written in the root is named by a record with its profile.
    std::string unnamed_files() {
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        if (e) {
            for (const zq_pathname &named : {e->get_profile_name(), e->get_backup_name()})
                if (!named.empty() && !present(text(named))) return "the record names a missing " + text(named);
        }
        if (entry_names(root()).empty()) return "";
        if (!e) return "files in the root and no record";
        if (e->get_profile_name().empty()) return "files in the root and a record without profile";
        return "";
    }
};

// A failure at any write, sync, link, rename or directory made by a fresh
// install, the profile writes among them: a failed run reports its result and an error type,
// whatever it wrote is named by a record, and a repair run settles it.
TEST_F(ExecuteOutcome, AFailingWriteOfAnInstallLeavesARecordThatARepairSettles) {
    in_child([&] {
        int calls[sys::fault::kind_count] = {0};
        {
            sys::fault::scope counting;
            ASSERT_EQ(result::success, install(mode::none));
            for (int k = 0; k < sys::fault::kind_count; ++k) calls[k] = sys::fault::count((sys::fault::call_kind)k);
        }
        ASSERT_GT(calls[sys::fault::write_call], 0);
        ASSERT_GT(calls[sys::fault::fsync_call], 0);
        int failures = 0;
        for (sys::fault::call_kind kind : {sys::fault::write_call, sys::fault::fsync_call, sys::fault::link_call,
                                           sys::fault::rename_call, sys::fault::mkdir_call}) {
            for (int n = 1; n <= calls[kind]; ++n) {
                SCOPED_TRACE("call kind " + std::to_string(kind) + ", call " + std::to_string(n));
                start_afresh();
                std::unique_ptr<cm_package> p;
                int r;
                {
                    sys::fault::scope faults;
                    sys::fault::fail_nth(kind, n, ENOSPC);
                    r = install(p, mode::none);
                }
                if (failed(r)) {
                    ++failures;
                    EXPECT_EQ(r, (int)p->get_result());
                    EXPECT_NE(error_type::none, p->get_error_type());
                }
                EXPECT_EQ("", unnamed_files());
                EXPECT_EQ(result::success, install(mode::repair));
                EXPECT_EQ("IC---", letters(*on_disk(catalog_path())));
                expect_installed();
                EXPECT_EQ("", unnamed_files());
            }
        }
        EXPECT_GT(failures, 0);
    });
}

// A write limit below the size of the profile: the run fails with its
// result and an error type and leaves nothing that no record names.
TEST_F(ExecuteOutcome, AWriteLimitBelowTheProfileFailsTheInstallCleanly) {
    in_child([&] {
        three_files_block();
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit was;
        ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &was));
        struct rlimit limited = was;
        limited.rlim_cur = 600;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
        std::unique_ptr<cm_package> p;
        const int r = install(p, mode::none);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &was));
        EXPECT_EQ(result::fatal_failure, r);
        EXPECT_EQ(result::fatal_failure, (int)p->get_result());
        EXPECT_EQ(e_catalog_update, p->get_error_type());
        EXPECT_EQ("", unnamed_files());
        EXPECT_EQ(result::success, install(mode::repair));
        expect_installed();
    });
}

// A repair of a package that the catalogue does not hold has no former
// profile to keep: it installs, and runs again as often as asked.
TEST_F(ExecuteOutcome, RepairOfAPackageTheCatalogueDoesNotHold) {
    in_child([&] {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            std::unique_ptr<cm_package> p;
            EXPECT_EQ(result::success, install(p, mode::repair));
            EXPECT_EQ(error_type::none, p->get_error_type());
            std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
            ASSERT_TRUE(e);
            EXPECT_EQ("IC---", letters(*e));
            expect_installed();
            // One profile, the record's.
            EXPECT_EQ((std::vector<std::string>{text(e->get_profile_name()).substr(work().size() + 1)}),
                      entry_names(work(), "PP"));
        }
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        EXPECT_EQ(result::success, execute_block(catalog, messages, action::remove, mode::none));
        for (const file_spec &f : three_files) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
        EXPECT_FALSE(on_disk(catalog_path()));
        EXPECT_TRUE(entry_names(work(), "PP").empty());
    });
}

// A removal whose package names an installed file at a path that the kind
// refuses, or over a directory or a file swapped for a link: it fails
// before anything goes, and the record of the installation stays with
// every file it names.
TEST_F(ExecuteOutcome, ARemovalOverARefusedPathFailsAndKeepsTheRecord) {
    struct row {
        const char *what;
        std::string readme;          // the removal's path of readme.txt
        const char *swapped;         // a path of the root replaced by a link to a copy
    };
    in_child([&] {
        const std::vector<row> rows = {
            {"a path up out of the root", "../readme.txt", nullptr},
            {"an absolute path", root() + "/readme.txt", nullptr},
            {"a directory swapped for a link", "readme.txt", "etc/deep"},
            {"a file swapped for a link", "readme.txt", "readme.txt"},
        };
        for (const row &w : rows) {
            SCOPED_TRACE(w.what);
            start_afresh();
            ASSERT_EQ(result::success, install(mode::none));
            std::unique_ptr<cm_catalog_entry> before = on_disk(catalog_path());
            ASSERT_TRUE(before);
            std::vector<std::string> kept = {root() + "/readme.txt", root() + "/bin/tool",
                                             root() + "/etc/deep/secret.conf"};
            if (w.swapped != nullptr) {
                const std::string at_root = root() + "/" + w.swapped;
                ASSERT_EQ(0, ::rename(at_root.c_str(), (at_root + ".moved").c_str()));
                ASSERT_EQ(0, ::symlink((std::string(w.swapped).substr(std::string(w.swapped).rfind('/') + 1) + ".moved").c_str(),
                                       at_root.c_str()));
                for (std::string &k : kept)
                    if (k.compare(0, at_root.size(), at_root) == 0) k.insert(at_root.size(), ".moved");
            }
            std::vector<file_spec> files = three_files;
            files[0].path = w.readme;
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            spmessage messages;
            std::unique_ptr<cm_package> p = package_of(files);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            const int r = p->execute(action::remove, mode::none, 0);
            EXPECT_EQ(result::failure, r);
            EXPECT_EQ(e_do_check, p->get_error_type());
            dynamic_variable_list::set_package(nullptr);
            std::unique_ptr<cm_catalog_entry> after = on_disk(catalog_path());
            ASSERT_TRUE(after);
            EXPECT_TRUE(*before == *after);
            EXPECT_TRUE(present(text(after->get_profile_name())));
            for (const std::string &k : kept) EXPECT_TRUE(present(k)) << k;
        }
    });
}

// A host commit of a committed entry and a host accept of a prepared one
// without an undo ability are refused with the error types of their state
// checks, and the entry stays as it was.
TEST_F(ExecuteOutcome, RefusedHostCommitAndAcceptGiveTheirErrorTypes) {
    struct row {
        int install_mode;
        const char *letters;
        const char *operation;
        int error_type;
    };
    const row rows[] = {
        {mode::none, "IC---", "commit", e_already_committed},
        {mode::undoable, "ICU--", "commit", e_already_committed},
        {mode::transactional, "IP---", "accept", e_invalid_state},
    };
    in_child([&] {
        for (const row &w : rows) {
            SCOPED_TRACE(std::string(w.operation) + " of " + w.letters);
            start_afresh();
            ASSERT_EQ(result::success, install(w.install_mode));
            std::unique_ptr<cm_catalog_entry> before = on_disk(catalog_path());
            ASSERT_TRUE(before);
            ASSERT_EQ(w.letters, letters(*before));
            Persistent_Hashtable catalog(path_of(catalog_path()), 0);
            spmessage messages;
            std::unique_ptr<cm_package> p = profile_package(catalog, &messages);
            ASSERT_TRUE(p);
            const int r = std::string(w.operation) == "commit" ? p->commit(mode::none, 0) : p->accept(mode::none, 0);
            EXPECT_EQ(result::failure, r);
            EXPECT_EQ(w.error_type, p->get_error_type());
            dynamic_variable_list::set_package(nullptr);
            EXPECT_TRUE(*before == *on_disk(catalog_path()));
        }
    });
}

}  // namespace
