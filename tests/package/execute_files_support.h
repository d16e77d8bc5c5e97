// The engine's operations on real files through the file kind: a fixture
// whose cases run in a configured child with the kind's root and copies in
// the test's directory; a block of three files.
#ifndef ULVEX_TESTS_PACKAGE_EXECUTE_FILES_SUPPORT_H
#define ULVEX_TESTS_PACKAGE_EXECUTE_FILES_SUPPORT_H

#include "actions/file_kind_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions/cm_add_object.h"
#include "actions/operation_vocabulary.h"
#include "config/base_configuration.h"
#include "package/cm_package.h"
#include "package/configured_child_test.h"
#include "package/dynamic_variable_list.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"
#include "support/test_support.h"
#include "text/spmessage.h"

namespace execute_files_test {

using namespace file_kind_test;
using namespace ulvex_test;

inline zq_pathname path_of(const std::string &s) { return zq_pathname(s.c_str()); }

// The five letters of the entry's database status ("IC---").
inline std::string letters(const cm_catalog_entry &e) {
    char buf[16] = {0};
    dbstatus_to_str(e.get_dbstatus(), buf);
    return buf;
}

// A copy of the record of (name, version) as the catalogue file holds it.
inline std::unique_ptr<cm_catalog_entry> on_disk(const std::string &path, const char *name = "files",
                                                 const char *version = "1.0") {
    Persistent_Hashtable catalog(path_of(path), 0);
    cm_catalog_key key{ustring(name), ustring(version)};
    cm_catalog_entry *e = dynamic_cast<cm_catalog_entry *>(catalog.get(key));
    return std::unique_ptr<cm_catalog_entry>(e != nullptr ? static_cast<cm_catalog_entry *>(e->clone()) : nullptr);
}

inline const std::vector<file_spec> three_files = {
    {"readme.txt", 0, 0644, "hello\n"},
    {"bin/tool", 0, 0755, std::string("#!/bin/sh\necho tool\n") + std::string(70000, 'x')},
    {"etc/deep/secret.conf", 0, 0600, std::string("key=\0value\n", 11)},
};

// The package "files" 1.0 of one add action per file.
inline std::unique_ptr<cm_package> package_of(const std::vector<file_spec> &files) {
    std::unique_ptr<cm_package> p(new cm_package());
    p->set_name(ustring("files"));
    p->set_version(ustring("1.0"));
    for (const file_spec &f : files) p->add(new cm_add_object(make_object(f)), nullptr);
    return p;
}

inline std::unique_ptr<cm_package> files_package() { return package_of(three_files); }

// The block of the package with one member per file (the data of `files`).
inline bool write_files_block(const std::string &block, const std::vector<file_spec> &files) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const file_spec &f : files) members.push_back({f.path, f.data});
    std::unique_ptr<cm_package> p = package_of(files);
    return write_block(block, p.get(), members);
}

class ExecuteFiles : public package_test::configured_child_test {
protected:
    const char *tag() const override { return "execfiles"; }
    std::string root() const { return at("root"); }
    // The copies that the kind's undo objects keep.
    std::vector<std::string> copies() const { return entry_names(at("copies")); }

    // The block of the three files, written once per test.
    std::string three_files_block() {
        const std::string block = at("files.spb");
        if (!present(block)) {
            EXPECT_TRUE(write_files_block(block, three_files));
        }
        return block;
    }
    // An execute of the block's package with `m`, bound as a host binds it.
    int execute_block(Persistent_Hashtable &catalog, spmessage &messages, int action, int m) {
        std::unique_ptr<cm_package> p = files_package();
        p->set_catalog(&catalog);
        p->set_error_message(&messages);
        int r;
        if (action == action::install) {
            bound_block b(*p, three_files_block());
            r = p->execute(action, m, 0);
        } else {
            r = p->execute(action, m, 0);
        }
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    // The package of the entry's profile, as a host loads it to commit,
    // roll back, accept or verify, bound to the catalogue.
    std::unique_ptr<cm_package> profile_package(Persistent_Hashtable &catalog, spmessage *messages = nullptr) {
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        EXPECT_TRUE(e);
        if (!e) return nullptr;
        cm_package *loaded = nullptr;
        std::unique_ptr<cm_package> any = files_package();
        zq_pathname profile = e->get_profile_name();
        EXPECT_EQ(1, any->load_list(profile, loaded));
        if (loaded == nullptr) return nullptr;
        delete loaded->get_input_channel();
        loaded->set_input_channel(nullptr);
        loaded->set_catalog(&catalog);
        if (messages != nullptr) loaded->set_error_message(messages);
        return std::unique_ptr<cm_package>(loaded);
    }
    // A host operation on the package of the entry's profile; its error
    // type is kept in error_type.
    template <class Op>
    int host(Persistent_Hashtable &catalog, Op op) {
        spmessage messages;
        std::unique_ptr<cm_package> p = profile_package(catalog, &messages);
        if (!p) return -1;
        int r = op(*p);
        error_type = p->get_error_type();
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    int error_type = error_type::none;
    // Staged files and their directories' leftovers under the root.
    std::vector<std::string> stages() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().compare(0, 7, ".ulvex-") == 0) found.push_back(it->path().string());
        return found;
    }
    // Installed as the block says, with nothing staged beside.
    void expect_installed() {
        for (const file_spec &f : three_files) {
            EXPECT_EQ(f.data, read_file(root() + "/" + f.path)) << f.path;
            EXPECT_EQ(f.mode, mode_of(root() + "/" + f.path)) << f.path;
        }
        EXPECT_TRUE(stages().empty());
    }

    template <class F>
    void in_child(F body, const std::string &settings = "") {
        in_configured_child(settings, [&]() -> int {
            if (::mkdir(root().c_str(), 0755) != 0 || ::mkdir(at("copies").c_str(), 0700) != 0) return 101;
            if (api().make == nullptr) return 104;
            api().set_root(root().c_str());
            api().set_copies_dir(at("copies").c_str());
            ::umask(022);
            body();
            api().sync();
            return 0;
        });
    }
};

// What a tree holds: each entry's relative path with its mode and, for a
// file, its bytes. The temporaries that a killed writer of the file kind
// leaves beside its target, and the stages (".ulvex-..."), are left out.
typedef std::map<std::string, std::pair<int, std::string>> tree_view;

inline tree_view view_of(const std::string &top) {
    tree_view v;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        if (it->path().filename().string().rfind(".ulvex-", 0) == 0) continue;
        v[p.substr(top.size())] = {mode_of(p), it->is_regular_file() ? read_file(p) : std::string("<dir>")};
    }
    return v;
}

// The paths whose mode or bytes differ, for a short failure message.
inline std::string differences(const tree_view &want, const tree_view &got) {
    std::string d;
    for (const auto &w : want) {
        auto g = got.find(w.first);
        if (g == got.end())
            d += " missing " + w.first;
        else if (g->second != w.second)
            d += " changed " + w.first + " (mode " + std::to_string(g->second.first) + ")";
    }
    for (const auto &g : got)
        if (want.find(g.first) == want.end()) d += " extra " + g.first;
    return d;
}

}  // namespace execute_files_test

#endif
