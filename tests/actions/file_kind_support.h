// Support of the file kind tests: what file_kind_blocks.h offers, and a
// package bound to a block the way the engine binds it (its input channel
// past the block's first member).
#ifndef ULVEX_TESTS_ACTIONS_FILE_KIND_SUPPORT_H
#define ULVEX_TESTS_ACTIONS_FILE_KIND_SUPPORT_H

#include "file_kind_blocks.h"

#include <memory>
#include <string>

#include "actions/cm_add_object.h"
#include "fs/file_input_channel.h"
#include "support/test_support.h"
#include "zip/unzipping_channel.h"

namespace file_kind_test {

// The package's data stream over a block: past its first member.
struct bound_block {
    std::unique_ptr<unzipping_channel> in;
    bound_block(cm_package &pkg, const std::string &path) {
        in.reset(new unzipping_channel(new file_input_channel(zq_pathname(path.c_str()))));
        zip_entry *first = in->get_next_entry();
        EXPECT_NE(nullptr, first);
        pkg.set_input_channel(in.get());
        pkg_ = &pkg;
    }
    ~bound_block() { pkg_->set_input_channel(nullptr); }
    // The name of the next member, or "" at the end.
    std::string next_name() {
        zip_entry *e = in->get_next_entry();
        return e != nullptr && e->get_name() != nullptr ? e->get_name() : "";
    }
    cm_package *pkg_;
};

}  // namespace file_kind_test

#endif
