// Helpers of the zip archive tests beyond the shared ones: files in made
// directories, little-endian fields, test data, outside tools (unzip, zip,
// python3), and reading every member of an archive through the library's
// reader.
#ifndef ULVEX_TESTS_ZIP_ZIP_TEST_SUPPORT_H
#define ULVEX_TESTS_ZIP_ZIP_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "base/input_channel.h"
#include "support/test_support.h"
#include "base/ulvex_types.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"

namespace ziptest {

using ::ulvex_test::chunked_input;
using ::ulvex_test::memory_output;
using ::ulvex_test::present;
using ::ulvex_test::read_file;
using ::ulvex_test::temp_dir;

// Writes a whole file, making the directories it needs.
inline void store(const std::string &path, const std::string &content) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    ::ulvex_test::write_file(path, content);
}

// Little-endian fields of archive bytes.
inline zulong le16(const std::string &s, size_t off) {
    return (zulong)(unsigned char)s[off] | (zulong)(unsigned char)s[off + 1] << 8;
}

inline zulong le32(const std::string &s, size_t off) { return le16(s, off) | le16(s, off + 2) << 16; }

inline void put16(std::string &s, size_t off, zulong v) {
    s[off] = (char)(v & 0xFF);
    s[off + 1] = (char)((v >> 8) & 0xFF);
}

inline void put32(std::string &s, size_t off, zulong v) {
    for (int i = 0; i < 4; ++i) s[off + i] = (char)((v >> (8 * i)) & 0xFF);
}

inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)(gen() & 0xFF);
    return s;
}

inline std::string text_bytes(size_t n, unsigned seed) {
    static const char *words[] = {"package ", "install ", "endpoint ", "archive ", "member ",
                                  "the ", "of ", "zip\n", "data ", "block "};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) s += words[gen() % 10];
    s.resize(n);
    return s;
}

// The deflate tests' data as bytes: random, or text of a few words.
inline ::ulvex_test::bytes random_block(size_t n, unsigned seed) {
    std::string s = random_bytes(n, seed);
    return ::ulvex_test::bytes(s.begin(), s.end());
}

inline ::ulvex_test::bytes text_block(size_t n, unsigned seed) {
    static const char *words[] = {"package ", "block ", "member ", "deflate ", "endpoint ",
                                  "install\n", "zip ", "the ", "of ", "channel\n"};
    std::mt19937 gen(seed);
    ::ulvex_test::bytes b;
    while (b.size() < n) {
        const char *w = words[gen() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

inline void write_bytes(const std::string &path, const ::ulvex_test::bytes &b) {
    ::ulvex_test::write_file(path, std::string(b.begin(), b.end()));
}

inline ::ulvex_test::bytes read_bytes(const std::string &path) {
    std::string s = read_file(path);
    return ::ulvex_test::bytes(s.begin(), s.end());
}

// Runs python3 -c code with the arguments (no shell between); its exit
// status, -1 when it did not run or did not end normally.
inline int run_python(const std::string &code, const std::vector<std::string> &args) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back((char *)"python3");
        argv.push_back((char *)"-c");
        argv.push_back((char *)code.c_str());
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        ::execvp("python3", argv.data());
        ::_exit(127);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// Runs a shell command; its exit status, or -1. Output goes to `log`.
inline int run(const std::string &cmd, const std::string &log = "/dev/null") {
    std::string full = cmd + " >" + log + " 2>&1";
    int st = std::system(full.c_str());
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

inline bool have_tool(const char *name) {
    return run(std::string("command -v ") + name) == 0;
}

// Runs a python3 script with the arguments; its exit status.
inline int python(const temp_dir &dir, const std::string &script, const std::string &args,
                  const std::string &log) {
    std::string file = dir / "script.py";
    store(file, script);
    return run("python3 " + file + " " + args, log);
}

struct member {
    std::string name;
    std::string data;
    int method = -1;
    long boundary = -1;  // get_bytes_read() after the member
};

struct read_result {
    std::vector<member> members;
    int error = 0;
    long end_offset = -1;  // get_bytes_read() when no member was left
};

// Reads every member through the library's reader (source owned by it).
inline read_result read_archive(input_channel *source, int block = 1000) {
    read_result r;
    unzipping_channel z(source);
    std::vector<unsigned char> buf((size_t)block);
    for (;;) {
        zip_entry *e = z.get_next_entry();
        if (e == nullptr) break;
        member m;
        m.name = e->get_name();
        m.method = e->get_method();
        int n;
        while ((n = z.read(buf.data(), block)) > 0) m.data.append((char *)buf.data(), (size_t)n);
        m.boundary = z.get_bytes_read();
        r.members.push_back(m);
        if (z.get_error() != 0) break;
    }
    r.error = z.get_error();
    r.end_offset = z.get_bytes_read();
    return r;
}

inline read_result read_archive(const std::string &bytes, int chunk = 1 << 20, int block = 1000) {
    return read_archive(new chunked_input(bytes, chunk), block);
}

}  // namespace ziptest

#endif
