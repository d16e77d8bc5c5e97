// Helpers of the zip archive tests: a private temporary directory, whole-file
// reads and writes, outside tools (unzip, zip, python3), byte sources, and
// reading every member of an archive through the library's reader.
#ifndef ULVEX_TESTS_ZIP_ZIP_TEST_SUPPORT_H
#define ULVEX_TESTS_ZIP_ZIP_TEST_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "codable/input_channel.h"
#include "codable/output_channel.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"

namespace ziptest {

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it.
class temp_dir {
public:
    temp_dir() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-zip-XXXXXX";
        char *made = ::mkdtemp(&tmpl[0]);
        if (made) path_ = made;
    }
    ~temp_dir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void store(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool present(const std::string &path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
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

// Serves a byte string in pieces of at most `chunk` bytes, like a network stream.
class chunked_input : public input_channel {
public:
    chunked_input(std::string data, int chunk) : data_(std::move(data)), chunk_(chunk) {}
    int read() override {
        if (pos_ >= data_.size()) return -1;
        return (unsigned char)data_[pos_++];
    }
    int read(unsigned char *buf, int n) override {
        if (n < 1) return 0;
        if (pos_ >= data_.size()) return -1;
        size_t k = std::min({(size_t)n, (size_t)chunk_, data_.size() - pos_});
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
    int get_error() override { return 0; }
    size_t position() const { return pos_; }
    int closes = 0;

private:
    std::string data_;
    size_t pos_ = 0;
    int chunk_;
};

// Collects written bytes; can be told to fail after a number of bytes.
class memory_output : public output_channel {
public:
    explicit memory_output(size_t fail_after = (size_t)-1) : fail_after_(fail_after) {}
    int write(int c) override {
        unsigned char b = (unsigned char)c;
        return write(&b, 1);
    }
    int write(unsigned char *buf, int n) override {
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

private:
    size_t fail_after_;
};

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
