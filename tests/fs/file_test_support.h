// Helpers of the file tests beyond the shared ones: a temp directory per test
// under a known umask, the mode of an entry, and a directory that the
// ordinary user of as_ordinary_user may write in.
#ifndef ULVEX_TESTS_FS_FILE_TEST_SUPPORT_H
#define ULVEX_TESTS_FS_FILE_TEST_SUPPORT_H

#include "fs/file_handle.h"  // before <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "fs/file.h"
#include "support/test_support.h"

namespace file_test {

using namespace ::ulvex_test;

// The whole st_mode of the entry itself (a link is not followed); 0 when
// there is none.
inline mode_t mode_of(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Runs its tests under umask 022, so that the modes of new entries are known.
class TempDirTest : public temp_dir_test {
protected:
    const char *tag() const override { return "file"; }
    void SetUp() override {
        old_mask = ::umask(022);
        temp_dir_test::SetUp();
    }
    void TearDown() override {
        ::umask(old_mask);
        temp_dir_test::TearDown();
    }
    // A subdirectory that the ordinary user of as_ordinary_user may write in;
    // empty when it cannot be handed over.
    std::string nobody_dir(const std::string &name) {
        std::string d = at(name);
        ::mkdir(d.c_str(), 0755);
        if (::chown(d.c_str(), nobody, nobody) != 0) return std::string();
        ::chmod(dir.c_str(), 0755);
        return d;
    }

    mode_t old_mask = 0;
};

}  // namespace file_test

#endif
