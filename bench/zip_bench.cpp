// Zip archives: extraction of deflated text, of stored data and of many small
// members, against Info-ZIP's `unzip -o -q` on the same archive and raw zlib
// inflate of the same deflate data; archive creation against `zip -q -6`.
//
// The data size is ULVEX_ZIP_BENCH_MB megabytes (20 by default, so that a run
// takes seconds); the full run uses 100:
//     ULVEX_ZIP_BENCH_MB=100 build/bench/zip_bench
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "fs/zq_pathname.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"

namespace {

const int small_members = 10000;

size_t data_size() {
    const char *mb = std::getenv("ULVEX_ZIP_BENCH_MB");
    long n = mb != nullptr ? std::atol(mb) : 20;
    return (size_t)(n > 0 ? n : 20) << 20;
}

std::string text(size_t n, unsigned seed) {
    static const char *words[] = {"package ", "install ", "endpoint ", "archive ", "member ",
                                  "the ", "of ", "zip\n", "data ", "block ", "catalogue ",
                                  "distribution ", "undo ", "commit\n"};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) s += words[gen() % 14];
    s.resize(n);
    return s;
}

void store(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

zulong le32(const std::string &s, size_t off) {
    zulong v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (unsigned char)s[off + (size_t)i];
    return v;
}

int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Archives and their sources, made once per process.
struct fixture {
    std::string dir;
    std::string deflated_zip, stored_zip, small_zip;
    std::string source_dir;  // what the creation benchmarks pack
    std::string deflate_stream;  // the deflated member's raw deflate data
    size_t text_size = 0;

    fixture() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-zipb-XXXXXX";
        char *made = ::mkdtemp(&tmpl[0]);
        dir = made ? made : "/tmp";
        size_t n = data_size();
        text_size = n;
        source_dir = dir + "/src";
        store(source_dir + "/big.txt", text(n, 1));
        std::string stored_file = dir + "/stored.bin";
        store(stored_file, text(n, 2));
        for (int i = 0; i < small_members; ++i) {
            store(dir + "/small/d" + std::to_string(i % 100) + "/m" + std::to_string(i), text(300 + i % 700, 100 + i));
        }
        deflated_zip = dir + "/deflated.zip";
        stored_zip = dir + "/stored.zip";
        small_zip = dir + "/small.zip";
        write_archive(deflated_zip, {{source_dir + "/big.txt", "big.txt"}}, 1);
        write_archive(stored_zip, {{stored_file, "stored.bin"}}, 0);
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < small_members; ++i) {
            std::string rel = "d" + std::to_string(i % 100) + "/m" + std::to_string(i);
            files.push_back({dir + "/small/" + rel, rel});
        }
        write_archive(small_zip, files, 1);
        // The deflate data lies between the local header and the descriptor.
        std::string a = load(deflated_zip);
        size_t start = 30 + 7;
        size_t cen = le32(a, a.size() - 6);
        size_t csize = le32(a, cen - 16 + 8);
        deflate_stream = a.substr(start, csize);
    }
    ~fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static void write_archive(const std::string &path,
                              const std::vector<std::pair<std::string, std::string>> &files, int deflate) {
        file_output_channel out(zq_pathname(path.c_str()), 0);
        zipping_channel z(&out);
        for (const auto &f : files) z.add(zq_pathname(f.first.c_str()), deflate, f.second.c_str());
        z.close();
    }
};

fixture &fix() {
    static fixture f;
    return f;
}

void extract_ulvex(benchmark::State &state, const std::string &archive) {
    std::string out = fix().dir + "/out-ulvex";
    for (auto _ : state) {
        unzipping_channel z(new file_input_channel(archive.c_str()));
        int members = 0;
        for (;;) {
            zip_entry *e = z.get_next_entry();
            if (e == nullptr) break;
            std::string target = out + "/" + e->get_name();
            if (!z.copy_file(zq_pathname(target.c_str()))) state.SkipWithError("extraction failed");
            ++members;
        }
        if (z.get_error() != 0) state.SkipWithError("archive error");
        benchmark::DoNotOptimize(members);
    }
}

void extract_unzip(benchmark::State &state, const std::string &archive) {
    std::string out = fix().dir + "/out-unzip";
    for (auto _ : state) {
        if (sh("unzip -o -q " + archive + " -d " + out) != 0) state.SkipWithError("unzip failed");
    }
}

void BM_ExtractDeflated_ulvex(benchmark::State &state) {
    extract_ulvex(state, fix().deflated_zip);
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}
void BM_ExtractDeflated_unzip(benchmark::State &state) {
    extract_unzip(state, fix().deflated_zip);
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}

// Inflate of the same deflate data straight through zlib, from memory into
// a reused buffer: the floor under any extraction.
void BM_ExtractDeflated_zlib_inflate(benchmark::State &state) {
    // The library links zlib itself; the benchmark reaches it at run time.
    void *z = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (z == nullptr) {
        state.SkipWithError("no libz.so.1");
        return;
    }
    struct stream {  // zlib's z_stream, laid out as zlib.h declares it
        const unsigned char *next_in;
        unsigned avail_in;
        unsigned long total_in;
        unsigned char *next_out;
        unsigned avail_out;
        unsigned long total_out;
        const char *msg;
        void *state;
        void *zalloc;
        void *zfree;
        void *opaque;
        int data_type;
        unsigned long adler;
        unsigned long reserved;
    };
    typedef int (*init_fn)(stream *, int, const char *, int);
    typedef int (*inflate_fn)(stream *, int);
    typedef int (*end_fn)(stream *);
    typedef const char *(*version_fn)();
    init_fn init = (init_fn)::dlsym(z, "inflateInit2_");
    inflate_fn inflate = (inflate_fn)::dlsym(z, "inflate");
    end_fn end = (end_fn)::dlsym(z, "inflateEnd");
    version_fn version = (version_fn)::dlsym(z, "zlibVersion");
    const std::string &data = fix().deflate_stream;
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        stream s;
        std::memset(&s, 0, sizeof s);
        init(&s, -15, version(), (int)sizeof s);
        s.next_in = (const unsigned char *)data.data();
        s.avail_in = (unsigned)data.size();
        int r;
        do {
            s.next_out = out.data();
            s.avail_out = (unsigned)out.size();
            r = inflate(&s, 0);
        } while (r == 0);
        if (r != 1) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(s.total_out);
        end(&s);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
    ::dlclose(z);
}

void BM_ExtractStored_ulvex(benchmark::State &state) {
    extract_ulvex(state, fix().stored_zip);
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}
void BM_ExtractStored_unzip(benchmark::State &state) {
    extract_unzip(state, fix().stored_zip);
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}

void BM_ExtractSmallMembers_ulvex(benchmark::State &state) {
    extract_ulvex(state, fix().small_zip);
    state.SetItemsProcessed(state.iterations() * small_members);
}
void BM_ExtractSmallMembers_unzip(benchmark::State &state) {
    extract_unzip(state, fix().small_zip);
    state.SetItemsProcessed(state.iterations() * small_members);
}

void BM_CreateDeflated_ulvex(benchmark::State &state) {
    std::string archive = fix().dir + "/created-ulvex.zip";
    for (auto _ : state) {
        fixture::write_archive(archive, {{fix().source_dir + "/big.txt", "big.txt"}}, 1);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}
void BM_CreateDeflated_zip(benchmark::State &state) {
    std::string archive = fix().dir + "/created-zip.zip";
    for (auto _ : state) {
        ::unlink(archive.c_str());
        if (sh("cd " + fix().source_dir + " && zip -q -6 " + archive + " big.txt") != 0) {
            state.SkipWithError("zip failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}

#define ZIP_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
ZIP_BENCH(BM_ExtractDeflated_ulvex);
ZIP_BENCH(BM_ExtractDeflated_unzip);
ZIP_BENCH(BM_ExtractDeflated_zlib_inflate);
ZIP_BENCH(BM_ExtractStored_ulvex);
ZIP_BENCH(BM_ExtractStored_unzip);
ZIP_BENCH(BM_ExtractSmallMembers_ulvex);
ZIP_BENCH(BM_ExtractSmallMembers_unzip);
ZIP_BENCH(BM_CreateDeflated_ulvex);
ZIP_BENCH(BM_CreateDeflated_zip);

}  // namespace
