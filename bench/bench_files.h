// What the file benchmarks share: their directories, timing, and
// the plain C anchor that writes and reads a directory of small files.
#ifndef ULVEX_BENCH_BENCH_FILES_H
#define ULVEX_BENCH_BENCH_FILES_H

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bench_files {

// $TMPDIR or /tmp.
inline std::string temp_base() {
    const char *b = std::getenv("TMPDIR");
    return b && *b ? b : "/tmp";
}

// $ULVEX_BENCH_DIR, else /dev/shm, else $TMPDIR or /tmp.
inline std::string bench_base() {
    const char *b = std::getenv("ULVEX_BENCH_DIR");
    if (b && *b) return b;
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return temp_base();
}

// A new directory "ulvex-<tag>-XXXXXX" under base; empty when none could be made.
inline std::string make_dir_in(const std::string &base, const std::string &tag) {
    std::string t = base + "/ulvex-" + tag + "-XXXXXX";
    return ::mkdtemp(&t[0]) != nullptr ? t : std::string();
}

inline void remove_dir(const std::string &dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

// The i-th file of the benchmarks' package trees: a hundred a directory,
// 200 to 2,000 bytes each, so that every block and root is laid out alike.
inline std::string tree_file_path(int i) {
    return "d" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt";
}
inline std::string tree_file_data(int i) {
    return std::string(200 + (i * 37) % 1800, (char)('a' + i % 26)) + std::to_string(i) + "\n";
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One round of the anchor in root: create, write and close n files with
// text(i), then list the directory and open, read and close each of them.
template <class Text>
void plain_files_round(benchmark::State &state, const std::string &root, int n, Text text, double &write_s,
                       double &read_s) {
    auto t0 = std::chrono::steady_clock::now();
    char name[512];
    for (int i = 0; i < n; ++i) {
        const std::string &t = text(i);
        std::snprintf(name, sizeof name, "%s/MSA%011d", root.c_str(), i);
        int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd == -1 || ::write(fd, t.data(), t.size()) != (ssize_t)t.size()) state.SkipWithError("write");
        ::close(fd);
    }
    write_s += seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    DIR *d = ::opendir(root.c_str());
    int count = 0;
    static char buf[8192];
    while (struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::snprintf(name, sizeof name, "%s/%s", root.c_str(), e->d_name);
        int fd = ::open(name, O_RDONLY);
        if (fd != -1 && ::read(fd, buf, sizeof buf) > 0) ++count;
        ::close(fd);
    }
    ::closedir(d);
    read_s += seconds_since(t0);
    if (count != n) state.SkipWithError("read");
}

}  // namespace bench_files

#endif
