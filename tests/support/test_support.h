// Helpers shared by the test folders: private temporary directories, whole
// files, outside commands, forked children (also as an ordinary user), byte
// texts in hex, codable records in memory, small channels over memory, and
// (from blank_plugins.h) an importer and an exporter that do nothing.
//
// Nothing here includes <fcntl.h>, so a test may include it (or
// "fs/file_handle.h") before or after this header.
#ifndef ULVEX_TESTS_SUPPORT_TEST_SUPPORT_H
#define ULVEX_TESTS_SUPPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "base/codable.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "base/input_channel.h"
#include "base/output_channel.h"
#include "support/blank_plugins.h"

#if defined(__SANITIZE_ADDRESS__)
#define ULVEX_TEST_SUPPORT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULVEX_TEST_SUPPORT_LSAN 1
#endif
#endif
#ifdef ULVEX_TEST_SUPPORT_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace ulvex_test {

// ---- temporary directories --------------------------------------------------

// A new directory "ulvex-<tag>-XXXXXX" under $TMPDIR (or /tmp); empty when
// none could be made.
inline std::string make_temp_dir(const std::string &tag) {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-" + tag + "-XXXXXX";
    return ::mkdtemp(&tmpl[0]) != nullptr ? tmpl : std::string();
}

// Removes `dir` with everything in it, also entries a test left without
// permissions (the owner gets them back first). Links are removed, never
// followed. True when nothing is left.
inline bool remove_tree(const std::string &dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each directory is opened only after it got its permissions back.
    fs::recursive_directory_iterator it(dir, ec), end;
    while (!ec && it != end) {
        std::error_code kind_ec;
        if (!it->is_symlink(kind_ec)) {
            std::error_code perm_ec;
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, perm_ec);
        }
        it.increment(ec);
    }
    ec.clear();
    fs::remove_all(dir, ec);
    std::error_code gone_ec;
    return fs::symlink_status(dir, gone_ec).type() == fs::file_type::not_found;
}

// A directory of its own, removed with everything in it. When none could be
// made the test fails, and the path names a place where nothing can be
// written.
class temp_dir {
public:
    explicit temp_dir(const std::string &tag = "test") : path_(make_temp_dir(tag)) {
        if (path_.empty()) {
            ADD_FAILURE() << "mkdtemp failed";
            path_ = "/nonexistent/ulvex-" + tag;
            ok_ = false;
        }
    }
    ~temp_dir() {
        if (ok_) {
            EXPECT_TRUE(remove_tree(path_)) << "cannot remove " << path_;
        }
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool ok_ = true;
};

// A fixture with a fresh directory `dir` per test.
class temp_dir_test : public ::testing::Test {
protected:
    // Part of the directory's name.
    virtual const char *tag() const { return "test"; }
    void SetUp() override {
        dir = make_temp_dir(tag());
        ASSERT_FALSE(dir.empty()) << "mkdtemp failed";
    }
    void TearDown() override {
        if (!dir.empty()) {
            EXPECT_TRUE(remove_tree(dir)) << "cannot remove " << dir;
        }
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }

    std::string dir;
};

// ---- whole files ------------------------------------------------------------

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a text without their '\n'; a last line without one counts.
inline std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Replaces the file's content; gives the path back.
inline std::string write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

// Something is there, a link counting by what it points to.
inline bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Something is there under the name, a dangling link too.
inline bool present(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a directory, sorted, "." and ".." left out; those that start
// with `prefix` when one is given.
inline std::vector<std::string> entry_names(const std::string &dir, const std::string &prefix = "") {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (n.compare(0, prefix.size(), prefix) == 0) r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
}

// The texts of the trace files (*.trc) of a directory, in name order.
inline std::vector<std::string> trace_files(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &n : entry_names(dir))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".trc") == 0) out.push_back(read_file(dir + "/" + n));
    return out;
}

// All of them as one text.
inline std::string trace_text(const std::string &dir) {
    std::string all;
    for (const std::string &t : trace_files(dir)) all += t;
    return all;
}

// ---- outside commands -------------------------------------------------------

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

// Runs a shell command and gives its standard output; *status gets its exit
// status, -1 when it could not run or did not end normally.
inline std::string command_output(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    if (status) *status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// ---- forked children --------------------------------------------------------

const uid_t nobody = 65534;

inline bool is_root() { return ::geteuid() == 0; }

// Runs body() in a forked child; gives the child's exit status: body's
// result, 1 when body gave 0 but a gtest check in the child failed, 128 plus
// the signal when the child was killed, -1 when there was no child.
template <class F>
int run_in_child(F body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int rc = body();
        if (rc == 0 && ::testing::Test::HasFailure()) rc = 1;
        std::fflush(nullptr);
        ::_exit(rc & 0xFF);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A kill harness's round: kills the child `pid` with SIGKILL after `us`
// microseconds (lets it end when `us` is negative) and reaps it. Gives its
// wait status, -1 when it could not be reaped; `took` receives the time
// from the call to the reaping, in microseconds.
inline int kill_after(pid_t pid, long us, long *took = nullptr) {
    struct timespec a, b;
    ::clock_gettime(CLOCK_MONOTONIC, &a);
    if (us >= 0) {
        struct timespec pause = {us / 1000000, (us % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, 0);
    ::clock_gettime(CLOCK_MONOTONIC, &b);
    if (took != nullptr) *took = (b.tv_sec - a.tv_sec) * 1000000L + (b.tv_nsec - a.tv_nsec) / 1000;
    return reaped == pid ? status : -1;
}

// One trial of a kill harness: trial -1 lets the child run to its end and
// measures that into full_us; every later trial kills the child at a random
// instant between a tenth of full_us and full_us. 1 when the child was
// reaped (and, in trial -1, exited with 0).
inline int run_or_kill(pid_t pid, int trial, long &full_us, std::mt19937 &rng) {
    if (trial < 0) {
        const int status = kill_after(pid, -1, &full_us);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return kill_after(pid, std::uniform_int_distribution<long>(full_us / 10, full_us)(rng)) != -1;
}

// Under the leak checker: nonzero when the process holds leaked memory now.
// A forked child ends with _exit, so its leaks are looked for before that.
inline int child_leaks() {
#ifdef ULVEX_TEST_SUPPORT_LSAN
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

// Exit status of a child that could not give up the super-user's rights.
const int exit_not_dropped = 100;

// In a child: the super-user drops to the ids of `nobody` (and all its
// groups); any other user stays who it is. False when the drop failed.
inline bool become_ordinary_user() {
    return !is_root() ||
           (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0);
}

// run_in_child for an ordinary user, as become_ordinary_user makes it.
template <class F>
int as_ordinary_user(F body) {
    return run_in_child([&]() -> int {
        if (!become_ordinary_user()) return exit_not_dropped;
        return body();
    });
}

// as_ordinary_user with a temporary HOME of its own: the settings that the
// library reads (and makes when missing) are made there, never in the real
// home nor, for the super-user, in "/etc/Corvex".
template <class F>
int with_own_home(F body) {
    temp_dir home("home");
    if (!home.ok() || (is_root() && ::chown(home.path().c_str(), nobody, nobody) != 0)) return -1;
    return as_ordinary_user([&]() -> int {
        if (::setenv("HOME", home.path().c_str(), 1) != 0) return -1;
        return body();
    });
}

// ---- bytes ------------------------------------------------------------------

typedef std::vector<unsigned char> bytes;

// "01 00 1F", "0003 616263": pairs of hex digits, blanks anywhere between.
inline bytes from_hex(const std::string &text) {
    bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<unsigned char>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

// "01 00 1F " for display in a failed check.
inline std::string show_hex(const bytes &b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// The bytes of a C text, without its terminator.
inline bytes bytes_of(const char *s) { return bytes(s, s + std::strlen(s)); }

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The wire's UTF form of an ASCII text: a 2-byte length, then the bytes.
inline bytes utf_form(const std::string &ascii) {
    bytes b;
    b.reserve(ascii.size() + 2);
    b.push_back((unsigned char)(ascii.size() >> 8));
    b.push_back((unsigned char)ascii.size());
    for (char c : ascii) b.push_back((unsigned char)c);
    return b;
}

// ---- codable records in memory ----------------------------------------------

// What `write` puts through an encoder into memory.
inline bytes encoded_with(const std::function<void(encoder &)> &write) {
    array_output_channel out(16);
    {
        encode_channel channel(&out);
        encoder e(&channel);
        EXPECT_EQ(0, e.get_error());
        write(e);
        e.flush();
    }
    return bytes(out.get_buffer(), out.get_buffer() + out.get_index());
}

// The record of one object.
inline bytes encoded(const codable *obj) {
    return encoded_with([&](encoder &e) { e.encode_object(obj); });
}

// The object of the first record, or null; the caller deletes it.
inline codable *decoded(bytes data, int *error = nullptr) {
    decode_channel channel(
        new array_input_channel(data.empty() ? nullptr : &data[0], static_cast<int>(data.size())),
        nullptr);
    decoder d(&channel);
    codable *obj = nullptr;
    d.decode_object(obj);
    if (error != nullptr) *error = d.get_error();
    return obj;
}

// The object of the first record as a T, or null (the object freed) when it
// is none or not one.
template <class T>
std::unique_ptr<T> decoded_as(bytes data, int *error = nullptr) {
    codable *c = decoded(std::move(data), error);
    T *t = dynamic_cast<T *>(c);
    if (t == nullptr) delete c;
    return std::unique_ptr<T>(t);
}

// The object of the first record when it decodes without an error, else null.
inline codable *decoded_cleanly(bytes data) {
    int error = 0;
    codable *obj = decoded(std::move(data), &error);
    if (error == 0) return obj;
    delete obj;
    return nullptr;
}

// The records of several objects written by one encoder (later ones may refer
// to earlier ones).
inline bytes encoded_objects(const std::vector<const codable *> &objects) {
    return encoded_with([&](encoder &e) {
        for (const codable *o : objects) e.encode_object(o);
    });
}

// The objects of the first n records read by one decoder; the caller deletes them.
inline std::vector<codable *> decoded_objects(bytes data, int n, int *error = nullptr) {
    decode_channel channel(
        new array_input_channel(data.empty() ? nullptr : &data[0], static_cast<int>(data.size())),
        nullptr);
    decoder d(&channel);
    std::vector<codable *> out;
    for (int i = 0; i < n; ++i) {
        codable *o = nullptr;
        d.decode_object(o);
        out.push_back(o);
    }
    if (error != nullptr) *error = d.get_error();
    return out;
}

// The record of a ustring of fewer than 256 bytes: kind 1, the class name,
// version 1, string field 1, the end mark.
inline bytes ustring_record(const char *s) {
    bytes b = from_hex("01 00 1F") + bytes_of("com.corvex.zq.cmObjects.ustring") +
              from_hex("00 00 00 01 00 01 08 00");
    b.push_back(static_cast<unsigned char>(std::strlen(s)));
    return b + bytes_of(s) + from_hex("FF FF");
}

// ---- channels over memory ---------------------------------------------------

// Serves a byte string in pieces, like a slow or network source: each block
// read gets at most the next of `chunks` bytes (the last size repeats; no
// size, or one below 1: no limit). At the end get_error() reports `end_error`.
class chunked_input : public input_channel {
public:
    explicit chunked_input(std::string data, int chunk = 0, int end_error = 0)
        : data_(std::move(data)), chunks_{chunk}, end_error_(end_error) {}
    chunked_input(std::string data, std::vector<int> chunks, int end_error = 0)
        : data_(std::move(data)), chunks_(std::move(chunks)), end_error_(end_error) {}
    int read() override {
        unsigned char b;
        return read(&b, 1) == 1 ? b : -1;
    }
    int read(unsigned char *buf, int n) override {
        ++block_reads;
        if (n < 1) return 0;
        if (pos_ >= data_.size()) return -1;
        int chunk = chunks_.empty() ? 0 : chunks_[std::min(step_, chunks_.size() - 1)];
        ++step_;
        size_t k = chunk < 1 ? (size_t)n : (size_t)chunk;
        k = std::min({k, (size_t)n, data_.size() - pos_});
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return (int)k;
    }
    zlong ignore(zlong n) override {
        size_t k = std::min((size_t)n, data_.size() - pos_);
        pos_ += k;
        return (zlong)k;
    }
    void close() override { ++closes; }
    int get_error() override { return pos_ >= data_.size() ? end_error_ : 0; }
    size_t position() const { return pos_; }

    int block_reads = 0;  // single-byte reads count too
    int closes = 0;

private:
    std::string data_;
    std::vector<int> chunks_;
    int end_error_;
    size_t pos_ = 0;
    size_t step_ = 0;
};

// Collects written bytes; fails with error 5 once more than `fail_after`
// bytes would be held.
class memory_output : public output_channel {
public:
    explicit memory_output(size_t fail_after = (size_t)-1) : fail_after_(fail_after) {}
    int write(int c) override {
        if (data.size() + 1 > fail_after_) {
            error = 5;
            return 0;
        }
        data += (char)c;
        return 1;
    }
    int write(unsigned char *buf, int n) override {
        ++block_writes;
        if (n <= 0) return 0;
        if (data.size() + (size_t)n > fail_after_) {
            error = 5;
            return 0;
        }
        data.append(reinterpret_cast<char *>(buf), (size_t)n);
        return n;
    }
    void flush() override {}
    void close() override { ++closes; }
    int get_error() override { return error; }

    std::string data;
    int error = 0;
    int closes = 0;
    int block_writes = 0;

private:
    size_t fail_after_;
};

}  // namespace ulvex_test

#endif
