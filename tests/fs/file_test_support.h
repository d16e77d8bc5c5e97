// Helpers shared by the file tests: a temp directory per test, small file
// utilities, outside tools, and a forked child that runs as an ordinary user.
#ifndef ULVEX_TESTS_FS_FILE_TEST_SUPPORT_H
#define ULVEX_TESTS_FS_FILE_TEST_SUPPORT_H

#include "fs/file_handle.h"  // before <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs/file.h"

namespace file_test {

const uid_t nobody = 65534;

inline std::string make_temp_dir(const char *tag) {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-" + tag + "-XXXXXX";
    char *made = ::mkdtemp(&tmpl[0]);
    return made ? std::string(made) : std::string();
}

inline void put_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string get_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool present(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Runs a shell command and gives its standard output; status in *rc.
inline std::string run(const std::string &cmd, int *rc = nullptr) {
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (rc) *rc = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline std::string shell_quote(const std::string &s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

// Runs body in a forked child with the ids of `nobody`; the child's exit
// status is body's result (0 for success), 100 when the ids cannot be
// dropped, 101 when the child died otherwise.
inline int as_nobody(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(100);
        ::_exit(body() & 0xFF);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 101;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

class TempDirTest : public ::testing::Test {
protected:
    virtual const char *tag() const { return "file"; }
    void SetUp() override {
        dir = make_temp_dir(tag());
        ASSERT_FALSE(dir.empty());
        old_mask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_mask);
        std::error_code ec;
        // Entries a test left without permissions go too.
        run("chmod -R u+rwx " + shell_quote(dir) + " 2>/dev/null");
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }
    // A subdirectory that the ordinary user of as_nobody may write in.
    std::string nobody_dir(const std::string &name) {
        std::string d = at(name);
        ::mkdir(d.c_str(), 0755);
        if (::chown(d.c_str(), nobody, nobody) != 0) return std::string();
        ::chmod(dir.c_str(), 0755);
        return d;
    }

    std::string dir;
    mode_t old_mask = 0;
};

inline bool is_root() { return ::geteuid() == 0; }

}  // namespace file_test

#endif
