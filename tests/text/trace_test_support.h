// Helpers of the trace tests. Trace state is static and initialise acts once
// per process, so every scenario that sets tracing up runs in a forked child
// whose exit status says whether its checks passed.
#ifndef ULVEX_TESTS_TEXT_TRACE_TEST_SUPPORT_H
#define ULVEX_TESTS_TEXT_TRACE_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/trace.h"

namespace trace_test {

// Exit status of a child that cannot check its case (the hour changed under it).
const int child_skipped = 77;

template <class F>
int run_in_child(F body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int rc = body();
        if (rc == 0 && ::testing::Test::HasFailure()) rc = 1;
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child's checks are gtest assertions; its body returns 0 or child_skipped.
#define EXPECT_CHILD_PASSES(...)                                               \
    do {                                                                       \
        int child_rc_ = ::trace_test::run_in_child(__VA_ARGS__);              \
        if (child_rc_ == ::trace_test::child_skipped) {                         \
            GTEST_SKIP() << "period changed";                                  \
        }                                                                      \
        EXPECT_EQ(0, child_rc_);                                               \
    } while (0)

class temp_dir {
public:
    temp_dir() {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex_trace_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr) {
            path = buf.data();
        } else {
            ADD_FAILURE() << "mkdtemp failed";
            path = "/nonexistent/ulvex_trace";  // writes there fail, nothing lands elsewhere
        }
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

inline bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

inline std::string read_file(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::string &p, const std::string &content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Points standard error (descriptor 2) at file `p`.
inline void redirect_stderr(const std::string &p) {
    fflush(stderr);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    if (fd < 0) return;
    EXPECT_EQ(2, dup2(fd, 2));
    close(fd);
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

inline std::string pid_prefix(pid_t pid = getpid()) {
    return "[" + std::to_string(pid) + "] ";
}

// A line with its "[pid] " and date cut off: the tag, the name, the text.
// Empty when the line does not start with the id of process `pid`.
inline std::string body_of(const std::string &line, pid_t pid = getpid()) {
    std::string pfx = pid_prefix(pid);
    if (line.compare(0, pfx.size(), pfx) != 0) return "";
    size_t tag = line.find(" [", pfx.size());
    return tag == std::string::npos ? "" : line.substr(tag);
}

inline std::vector<std::string> bodies_of(const std::string &text, pid_t pid = getpid()) {
    std::vector<std::string> out;
    for (const std::string &l : lines_of(text)) out.push_back(body_of(l, pid));
    return out;
}

inline std::string strftime_of(time_t t, const char *fmt) {
    char buf[256];
    struct tm local;
    localtime_r(&t, &local);
    size_t n = strftime(buf, sizeof buf, fmt, &local);
    return std::string(buf, n);
}

}  // namespace trace_test

#endif
