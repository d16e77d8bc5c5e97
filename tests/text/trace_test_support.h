// Helpers of the trace tests. Trace state is static and initialise acts once
// per process, so every scenario that sets tracing up runs in a forked child
// whose exit status says whether its checks passed. The general helpers come
// from the shared test support.
#ifndef ULVEX_TESTS_TEXT_TRACE_TEST_SUPPORT_H
#define ULVEX_TESTS_TEXT_TRACE_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "text/trace.h"

namespace trace_test {

using ::ulvex_test::exists;
using ::ulvex_test::read_file;
using ::ulvex_test::run_in_child;
using ::ulvex_test::temp_dir;
using ::ulvex_test::write_file;

// Exit status of a child that cannot check its case (the hour changed under it).
const int child_skipped = 77;

// The child's checks are gtest assertions; its body returns 0 or child_skipped.
#define EXPECT_CHILD_PASSES(...)                                               \
    do {                                                                       \
        int child_rc_ = ::ulvex_test::run_in_child(__VA_ARGS__);              \
        if (child_rc_ == ::trace_test::child_skipped) {                         \
            GTEST_SKIP() << "period changed";                                  \
        }                                                                      \
        EXPECT_EQ(0, child_rc_);                                               \
    } while (0)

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
