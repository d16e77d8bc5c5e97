// The owner of one operation's resources: a block opened once and its
// first member decoded once per install or removal, counted through the
// system-call table; everything it opened closed and unbound when it goes,
// on the paths from a block, from a profile and through an undo package.
#include "package/execute_files_support.h"

#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "actions/operation_vocabulary.h"
#include "base/sys_calls.h"
#include "support/call_watch.h"
#include "codable/array_output_channel.h"
#include "package/sp_object.h"
#include "package/package_session.h"
#include "text/text_of.h"
#include "zip/unzipping_channel.h"

namespace {

using namespace execute_files_test;

using call_watch_counts::counts;

long long size_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// A block as a host writes it: the first member holds `first`, then one
// member per file of `files`.
bool write_host_block(const std::string &path, const std::vector<unsigned char> &first,
                      const std::vector<file_spec> &files) {
    file_output_channel out(path_of(path), 0);
    if (out.get_error() != 0) return false;
    zipping_channel zip(&out);
    zip.set_method(zipping_channel::DEFLATED);
    std::vector<unsigned char> bytes = first;
    if (!zip.put_next_entry(new zip_entry("SoftwarePackage")) ||
        zip.write(bytes.data(), (int)bytes.size()) != (int)bytes.size())
        return false;
    for (const file_spec &f : files) {
        std::string d = f.data;
        if (!zip.put_next_entry(new zip_entry(f.path.c_str())) ||
            (!d.empty() && zip.write(reinterpret_cast<unsigned char *>(&d[0]), (int)d.size()) != (int)d.size()))
            return false;
    }
    bool ok = zip.finish() && zip.get_error() == 0;
    out.close();
    return ok;
}

class PackageSession : public ExecuteFiles {
protected:
    const char *tag() const override { return "session"; }
    // The block of the three files with the package encoded as a software
    // package (the signature and the variables), as a host builds it.
    std::string host_block() {
        const std::string block = at("host.spb");
        std::unique_ptr<cm_package> p = files_package();
        array_output_channel encoded(4096);
        EXPECT_EQ(sp_object::success, sp_object().encode(p.get(), nullptr, encoded, sp_object::SP));
        std::vector<unsigned char> first(encoded.get_buffer(), encoded.get_buffer() + encoded.get_index());
        EXPECT_TRUE(write_host_block(block, first, three_files));
        return block;
    }
};

// An install, its removal and an undoable install: each opens the block once
// and reads it front to back without a seek, so that its first member is
// read, and decoded, once.
TEST_F(PackageSession, EachOperationOpensTheBlockOnceAndReadsItOnce) {
    struct run {
        const char *what;
        int action;
        int mode;
    };
    const run runs[] = {
        {"install", action::install, mode::none},
        {"remove", action::remove, mode::none},
        {"undoable install", action::install, mode::undoable},
    };
    in_child([&] {
        const std::string block = host_block();
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        for (const run &r : runs) {
            call_watch watch("host.spb");
            int result = -1;
            {
                package_session session;
                ASSERT_EQ(1, session.open_block(path_of(block))) << r.what;
                ASSERT_NE(nullptr, session.package()) << r.what;
                session.bind(&catalog, &messages, r.action == action::install);
                result = session.package()->execute(r.action, r.mode, 0);
                EXPECT_EQ(1u, watch.open()) << r.what;
            }
            EXPECT_EQ(result::success, result) << r.what;
            EXPECT_EQ(1, counts.openings) << r.what;
            EXPECT_EQ(0, counts.seeks) << r.what;
            EXPECT_EQ(0, counts.preads) << r.what;
            EXPECT_LE(counts.bytes, size_of(block)) << r.what;
            EXPECT_GT(counts.reads, 0) << r.what;
            EXPECT_EQ(0u, watch.open()) << r.what << ": the block is still open";
        }
        for (const file_spec &f : three_files) EXPECT_TRUE(present(root() + "/" + f.path)) << f.path;
    });
}

// From a profile: the package comes without its profile held open, runs a
// commit, and the session lets go of every file it opened.
TEST_F(PackageSession, ProfilePackageHoldsNoFileOpen) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        ASSERT_EQ(result::success, execute_block(catalog, messages, action::install, mode::transactional));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        const std::string profile = text_of(e->get_profile_name().mbcs_str());
        const std::string profile_name = profile.substr(profile.rfind('/') + 1);
        call_watch watch(profile_name.c_str());
        {
            package_session session;
            ASSERT_EQ(1, session.load_profile(e->get_profile_name(), &catalog));
            EXPECT_EQ(1, counts.openings);
            EXPECT_EQ(0u, watch.open());
            EXPECT_EQ(nullptr, session.package()->get_input_channel());
            session.bind(&catalog, &messages, 0);
            EXPECT_EQ(result::success, session.package()->commit(mode::none, 0));
        }
        EXPECT_EQ(0u, watch.open());
        expect_installed();
    });
}

// An undo runs the undo package read from its own block: once the session
// goes, that block is closed too.
TEST_F(PackageSession, UndoPackageBlockClosedWithTheSession) {
    in_child([&] {
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        ASSERT_EQ(result::success, execute_block(catalog, messages, action::install, mode::undoable));
        std::unique_ptr<cm_catalog_entry> e = on_disk(catalog_path());
        ASSERT_TRUE(e);
        call_watch watch("backup/UP");
        {
            package_session session;
            ASSERT_EQ(1, session.load_profile(e->get_profile_name(), &catalog));
            session.bind(&catalog, &messages, 0);
            EXPECT_EQ(result::success, session.package()->undo(mode::none, 0));
            EXPECT_GE(counts.openings, 1);
        }
        EXPECT_EQ(0u, watch.open());
        for (const file_spec &f : three_files) EXPECT_FALSE(present(root() + "/" + f.path)) << f.path;
    });
}

// A first member that is no package: nothing is kept but the reader, and
// the signature tells why.
TEST_F(PackageSession, FirstMemberThatIsNoPackage) {
    in_child([&] {
        const std::string block = at("other.spb");
        const std::string text = "not a package\n";
        ASSERT_TRUE(write_host_block(block, std::vector<unsigned char>(text.begin(), text.end()), {}));
        call_watch watch("other.spb");
        {
            package_session session;
            EXPECT_EQ(0, session.open_block(path_of(block)));
            EXPECT_EQ(nullptr, session.package());
            EXPECT_NE(0, session.bad_signature());
            EXPECT_NE(nullptr, session.reader());
        }
        EXPECT_EQ(1, counts.openings);
        EXPECT_EQ(0u, watch.open());
        package_session missing;
        EXPECT_EQ(0, missing.open_block(path_of(at("missing.spb"))));
        EXPECT_EQ(nullptr, missing.package());
    });
}

}  // namespace
