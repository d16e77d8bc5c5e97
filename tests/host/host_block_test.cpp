// The sample host's block check, counted through the system-call table: a
// check and the install that follows open the block once, and the check
// reads each member's local header (with the descriptor in front of it) in
// one positioned read, without a seek a member; a damaged descriptor is
// still named by its member.
#include "package/execute_files_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "base/sys_calls.h"
#include "support/call_watch.h"
#include "host_block.h"
#include "package/package_session.h"

namespace {

using namespace execute_files_test;

using call_watch_counts::counts;

class HostBlock : public ExecuteFiles {
protected:
    const char *tag() const override { return "hostblock"; }
    // A tree of n small files, ten to a directory, built into a block.
    std::string built_block(int n, block_info &info) {
        const std::string tree = at("tree");
        ::mkdir(tree.c_str(), 0755);
        for (int i = 0; i < n; ++i) {
            const std::string d = tree + "/d" + std::to_string(i / 10);
            if (i % 10 == 0) ::mkdir(d.c_str(), 0755);
            write_file(d + "/file" + std::to_string(i) + ".txt", std::string(100 + i * 7, 'a' + i % 26));
        }
        const std::string block = at("tree.spb");
        block_error err;
        EXPECT_TRUE(build_block(tree, block, "tree", "1.0", progress_fn(), info, err)) << err.reason;
        return block;
    }
};

TEST_F(HostBlock, CheckAndInstallOpenTheBlockOnce) {
    in_child([&] {
        block_info built;
        const std::string block = built_block(40, built);
        ASSERT_EQ(40, built.members);
        Persistent_Hashtable catalog(path_of(catalog_path()), 0);
        spmessage messages;
        call_watch watch("tree.spb");
        int checked_preads = 0, checked_seeks = 0;
        {
            package_session session;
            block_info info;
            block_error err;
            ASSERT_TRUE(check_block(block, false, progress_fn(), info, err, session)) << err.reason;
            checked_preads = counts.preads;
            checked_seeks = counts.seeks;
            EXPECT_EQ(1u, watch.open());
            session.bind(&catalog, &messages, 1);
            EXPECT_EQ(result::success, session.package()->execute(action::install, mode::none, 0));
        }
        EXPECT_EQ(1, counts.openings);
        EXPECT_EQ(0u, watch.open());
        // One read a member (the package's own among them) and one for the
        // last member's descriptor.
        EXPECT_EQ(built.members + 2, checked_preads);
        // Those of the end record and the directory, and the reader's return
        // to the first byte: none a member.
        EXPECT_LE(checked_seeks, 4);
        EXPECT_EQ(checked_seeks, counts.seeks);
        EXPECT_TRUE(present(root() + "/d3/file39.txt"));
    });
}

// The members' data descriptors, found with the next member's header or
// alone after the last: a changed one is named by its own member.
TEST_F(HostBlock, DamagedDataDescriptorNamesItsMember) {
    in_child([&] {
        block_info built;
        const std::string block = built_block(3, built);
        const std::string whole = read_file(block);
        // The descriptor of a member ends where the next header starts, or
        // where the directory starts for the last member.
        auto header_at = [&](int k) {  // the k-th local header, from 0
            size_t at = 0;
            for (int i = 0; i <= k; ++i) at = whole.find("PK\x03\x04", i == 0 ? 0 : at + 4);
            return at;
        };
        const size_t directory = whole.find("PK\x01\x02");
        struct damage {
            const char *what;
            size_t crc_at;
            const char *named;
        };
        const damage cases[] = {
            {"the package member's descriptor", header_at(1) - 12, "member 1 (SoftwarePackage)"},
            {"a middle member's descriptor", header_at(3) - 12, "member 3 (d0/file1.txt)"},
            {"the last member's descriptor", directory - 12, "member 4 (d0/file2.txt)"},
        };
        for (const damage &c : cases) {
            std::string bytes = whole;
            bytes[c.crc_at] ^= 0x01;
            const std::string copy = at("damaged.spb");
            write_file(copy, bytes);
            package_session session;
            block_info info;
            block_error err;
            EXPECT_FALSE(check_block(copy, false, progress_fn(), info, err, session)) << c.what;
            EXPECT_EQ(block_error::damaged, err.kind) << c.what;
            EXPECT_NE(std::string::npos,
                      err.reason.find(std::string(c.named) + ": its data descriptor does not agree"))
                << c.what << ": " << err.reason;
            EXPECT_EQ(nullptr, session.package()) << c.what;
        }
    });
}

}  // namespace
