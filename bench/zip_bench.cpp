// Zip archives: extraction of deflated text, of stored data and of 10,000
// small members, against Info-ZIP's `unzip -o -q` on the same archive and raw
// zlib inflate of the same deflate data; reading one large deflated member
// with the output discarded, against a plain C loop over zlib's inflate and
// crc32 with 64 KiB buffers; archive creation of one file against
// `zip -q -6` and of the 10,000-file tree against `zip -q -r -6`.
//
// The data size is ULVEX_ZIP_BENCH_MB megabytes (20 by default, so that a run
// takes seconds); the full run uses 100:
//     ULVEX_ZIP_BENCH_MB=100 build/bench/zip_bench
// The large member holds ULVEX_ZIP_BIG_MB megabytes (1024 by default); it is
// built only when its benchmarks run:
//     build/bench/zip_bench --benchmark_filter=BigMember
// Its label names the reader's inflate engine: ISA-L where the library was
// built with it, else zlib (configure with -DULVEX_WITH_ISAL=OFF for that).
// Extraction makes no file durable, and neither does unzip: the comparison
// holds no file sync on either side.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

#include "bench_files.h"

#include <fcntl.h>  // after the library headers: fs/file_handle.h comes first

namespace {

const int small_members = 10000;

// atol gives 0 for text that is no number, so such values, zero and negative ones all fall back to
// 20. The shift turns megabytes into bytes: 20 becomes 20971520.
size_t data_size() {
    const char *mb = std::getenv("ULVEX_ZIP_BENCH_MB");
    long n = mb != nullptr ? std::atol(mb) : 20;
    return (size_t)(n > 0 ? n : 20) << 20;
}

// The fixed seed gives the same text in each run. The last word may run past n, by at most 12
// characters for "distribution ", hence the spare room in reserve and the final cut to exactly n.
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

// Reads from the highest byte down, so the bytes 50 4b 03 04 give 0x04034b50. The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended into the higher bits.
zulong le32(const std::string &s, size_t off) {
    zulong v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (unsigned char)s[off + (size_t)i];
    return v;
}

// Returns the status of std::system, which is 0 when the command succeeded. The start of the shell
// and of the tool is part of what the callers measure.
int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Archives and their sources, made once per process.
struct fixture {
    std::string dir;
    std::string deflated_zip, stored_zip, small_zip;
    std::string source_dir;  // what the creation benchmarks pack
    std::string deflate_stream;  // the deflated member's raw deflate data
    size_t text_size = 0;

    fixture() {
        dir = bench_files::make_dir_in(bench_files::temp_base(), "zipb");
        if (dir.empty()) dir = "/tmp";
        size_t n = data_size();
        text_size = n;
        source_dir = dir + "/src";
        store(source_dir + "/big.txt", text(n, 1));
        std::string stored_file = dir + "/stored.bin";
        store(stored_file, text(n, 2));
        // The files spread over 100 directories of 100 files, with sizes from 300 to 999 bytes.
        // File 1234 is d34/m1234 with 834 bytes, made from seed 1334.
        for (int i = 0; i < small_members; ++i) {
            store(dir + "/small/d" + std::to_string(i % 100) + "/m" + std::to_string(i), text(300 + i % 700, 100 + i));
        }
        deflated_zip = dir + "/deflated.zip";
        stored_zip = dir + "/stored.zip";
        small_zip = dir + "/small.zip";
        write_archive(deflated_zip, {{source_dir + "/big.txt", "big.txt"}}, 1);
        write_archive(stored_zip, {{stored_file, "stored.bin"}}, 0);
        std::vector<std::pair<std::string, std::string>> files;
        // The same path formula as in the loop that stored the files. The member names are
        // relative, so extraction rebuilds d0 to d99 under whatever directory is current.
        for (int i = 0; i < small_members; ++i) {
            std::string rel = "d" + std::to_string(i % 100) + "/m" + std::to_string(i);
            files.push_back({dir + "/small/" + rel, rel});
        }
        write_archive(small_zip, files, 1);
        // The deflate data lies between the local header and the descriptor.
        std::string a = load(deflated_zip);
        // The fixed part of a local header is 30 bytes and the name "big.txt" adds 7. The sum
        // holds as long as the header carries no extra field.
        size_t start = 30 + 7;
        // The end record is 22 bytes long when it has no comment and keeps the offset of the
        // central directory at byte 16, which is 6 bytes before the end of the file.
        size_t cen = le32(a, a.size() - 6);
        // With a single member, its 16-byte data descriptor lies directly before the central
        // directory. The compressed size follows the signature and the CRC, at byte 8 of the
        // descriptor.
        size_t csize = le32(a, cen - 16 + 8);
        deflate_stream = a.substr(start, csize);
    }
    ~fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Static, so that the creation benchmark times the same code that builds the fixture. The
    // pairs are source path and member name. The output channel is declared first and so outlives
    // the zipping channel that writes to it.
    static void write_archive(const std::string &path,
                              const std::vector<std::pair<std::string, std::string>> &files, int deflate) {
        file_output_channel out(zq_pathname(path.c_str()), 0);
        zipping_channel z(&out);
        for (const auto &f : files) z.add(zq_pathname(f.first.c_str()), deflate, f.second.c_str());
        z.close();
    }
};

// Built on the first call. The benchmarks call it before their loops, so making the archives is
// not measured.
fixture &fix() {
    static fixture f;
    return f;
}

// Each iteration opens the archive anew and walks it to the end. The first pass creates the files
// and later passes write over them. A null entry ends the walk, and get_error then tells whether
// it ended because of an error.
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
        // The -o option makes unzip overwrite without asking; from the second iteration on the
        // files already exist.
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
    const std::string &data = fix().deflate_stream;
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        z_stream s;
        std::memset(&s, 0, sizeof s);
        // Negative window bits select raw deflate data without a zlib header or trailer, which is
        // how a zip member stores it. 15 allows the full 32 KiB window.
        inflateInit2(&s, -15);
        s.next_in = (unsigned char *)data.data();
        s.avail_in = (unsigned)data.size();
        int r;
        // The output buffer is overwritten in each round. Truncated data also ends the loop, with
        // a result other than Z_STREAM_END, and is reported below.
        do {
            s.next_out = out.data();
            s.avail_out = (unsigned)out.size();
            r = inflate(&s, Z_NO_FLUSH);
        } while (r == Z_OK);
        if (r != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(s.total_out);
        inflateEnd(&s);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}

void BM_ExtractStored_ulvex(benchmark::State &state) {
    extract_ulvex(state, fix().stored_zip);
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}
void BM_ExtractStored_unzip(benchmark::State &state) {
    extract_unzip(state, fix().stored_zip);
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}

// Members by their own names under the current directory, as a package
// is unpacked: the directories are walked without following links. Into an
// empty directory, or over the files of the run before.
void small_members_ulvex(benchmark::State &state, int overwrite) {
    // extract_file gets no target path, so the process has to stand in the output directory. The
    // old directory is remembered and restored, because the working directory belongs to the whole
    // process and later benchmarks run in it too.
    std::string out = fix().dir + "/out-small-ulvex";
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out);
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr || ::chdir(out.c_str()) != 0) {
        state.SkipWithError("no output directory");
        return;
    }
    for (auto _ : state) {
        if (!overwrite) {
            state.PauseTiming();
            // Just the contents are removed, not the directory itself: it is the current
            // directory, and without it the relative member names could not be created. The pause
            // keeps the clearing out of the measured time.
            for (auto &d : std::filesystem::directory_iterator(out)) std::filesystem::remove_all(d.path(), ec);
            state.ResumeTiming();
        }
        unzipping_channel z(new file_input_channel(fix().small_zip.c_str()));
        int members = 0;
        while (z.extract_file()) ++members;
        // The loop stops at the first false return, so the count must match exactly for the run to
        // be valid; an extraction that broke off early would otherwise look fast.
        if (members != small_members || z.get_error() != 0) state.SkipWithError("extraction failed");
    }
    if (::chdir(here) != 0) state.SkipWithError("cannot go back");
    state.SetItemsProcessed(state.iterations() * small_members);
}
void small_members_unzip(benchmark::State &state, int overwrite) {
    std::string out = fix().dir + "/out-small-unzip";
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    for (auto _ : state) {
        if (!overwrite) {
            state.PauseTiming();
            // Here the whole directory can go, since this process does not stand in it and unzip
            // creates it again. With overwrite set, the first pass fills it and the later ones
            // write over the files.
            std::filesystem::remove_all(out, ec);
            state.ResumeTiming();
        }
        if (sh("unzip -o -q " + fix().small_zip + " -d " + out) != 0) state.SkipWithError("unzip failed");
    }
    state.SetItemsProcessed(state.iterations() * small_members);
}
void BM_ExtractSmallMembers_ulvex(benchmark::State &state) { small_members_ulvex(state, 0); }
void BM_ExtractSmallMembers_unzip(benchmark::State &state) { small_members_unzip(state, 0); }
void BM_ExtractSmallMembersOverwrite_ulvex(benchmark::State &state) { small_members_ulvex(state, 1); }
void BM_ExtractSmallMembersOverwrite_unzip(benchmark::State &state) { small_members_unzip(state, 1); }

// One deflated member of ULVEX_ZIP_BIG_MB megabytes. Its data is one
// deflated block of text, ended by a full flush, repeated: the whole is a
// valid deflate stream that costs seconds, not minutes, to make.
struct big_member {
    std::string path;
    int64_t size = 0;
    int64_t data_offset = 0;
    int64_t csize = 0;
    zulong crc = 0;

    big_member() {
        const char *mb = std::getenv("ULVEX_ZIP_BIG_MB");
        long n = mb != nullptr ? std::atol(mb) : 1024;
        // The upper limit keeps the sizes within the 32-bit fields of the plain zip format: 2000
        // MB are 2097152000 bytes, still below 2^31.
        if (n <= 0 || n > 2000) n = 1024;
        const size_t chunk_size = 4 << 20;
        std::string chunk = text(chunk_size, 7);
        z_stream s;
        std::memset(&s, 0, sizeof s);
        deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // The bound plus some room for the flush lets a single deflate call take the whole chunk.
        std::string piece(deflateBound(&s, chunk_size) + 64, '\0');
        s.next_in = (unsigned char *)chunk.data();
        s.avail_in = (unsigned)chunk.size();
        s.next_out = (unsigned char *)&piece[0];
        s.avail_out = (unsigned)piece.size();
        // A full flush ends on a byte boundary and resets the compression state, so the piece
        // refers to nothing before it. That is what allows copies of it to be joined byte by byte.
        deflate(&s, Z_FULL_FLUSH);
        piece.resize(piece.size() - s.avail_out);
        deflateEnd(&s);
        // Whole chunks only, so the size is rounded down to a multiple of 4 MB: 1023 gives 255
        // copies and 1020 MB. The member's size is taken from the copies, not from the variable.
        int64_t copies = ((int64_t)n << 20) / (int64_t)chunk_size;
        size = copies * (int64_t)chunk_size;
        zulong chunk_crc = (zulong)crc32(0, (const unsigned char *)chunk.data(), (unsigned)chunk.size());
        uLong c = 0;
        // crc32_combine derives the checksum of the joined data from the checksums and the length
        // of the second part, without touching the data. For 1024 MB that takes 256 steps.
        for (int64_t i = 0; i < copies; ++i) c = crc32_combine(c, chunk_crc, (z_off_t)chunk_size);
        crc = (zulong)c;
        // The flushed pieces carry no final mark. Without these two bytes inflate would run out of
        // input and not report Z_STREAM_END.
        const unsigned char last_block[] = {0x03, 0x00};  // an empty final block
        csize = copies * (int64_t)piece.size() + 2;

        path = fix().dir + "/big.zip";
        std::string name = "big.txt";
        std::string loc;
        // Zip fields are little-endian, so the low byte goes first; put32 writes its low half
        // before its high half in the same way.
        auto put16 = [](std::string &b, unsigned v) { b += (char)(v & 0xFF); b += (char)(v >> 8 & 0xFF); };
        auto put32 = [&](std::string &b, zulong v) { put16(b, v & 0xFFFF); put16(b, v >> 16); };
        // Version 20, no flags, method 8 for deflate, and zero for time and date. With no flag for
        // a data descriptor, the CRC and both sizes must already be right here. The header takes
        // 30 bytes and the name 7, so the data starts at offset 37.
        put32(loc, 0x04034b50); put16(loc, 20); put16(loc, 0); put16(loc, 8); put32(loc, 0);
        put32(loc, crc); put32(loc, (zulong)csize); put32(loc, (zulong)size);
        put16(loc, (unsigned)name.size()); put16(loc, 0);
        loc += name;
        std::string cen;
        // The central entry repeats the method, the CRC and the sizes of the local header, and the
        // two must agree. The last zero is the offset of the local header, which opens the file.
        put32(cen, 0x02014b50); put16(cen, 20); put16(cen, 20); put16(cen, 0); put16(cen, 8);
        put32(cen, 0); put32(cen, crc); put32(cen, (zulong)csize); put32(cen, (zulong)size);
        put16(cen, (unsigned)name.size()); put16(cen, 0); put16(cen, 0); put16(cen, 0); put16(cen, 0);
        put32(cen, 0); put32(cen, 0);
        cen += name;
        std::string end;
        // One entry on a single disk. The central directory starts behind the local header and the
        // compressed data, hence its offset of loc.size() + csize.
        put32(end, 0x06054b50); put16(end, 0); put16(end, 0); put16(end, 1); put16(end, 1);
        put32(end, (zulong)cen.size()); put32(end, (zulong)(loc.size() + csize)); put16(end, 0);
        std::ofstream f(path, std::ios::binary);
        f << loc;
        // Writing the same piece again and again keeps memory use at one piece, however large the
        // member is.
        for (int64_t i = 0; i < copies; ++i) f.write(piece.data(), (std::streamsize)piece.size());
        f.write((const char *)last_block, 2);
        f << cen << end;
        data_offset = (int64_t)loc.size();
    }
};

// Built on first use, so a run that filters out the big-member benchmarks does not spend time or
// disk space on it.
big_member &big() {
    static big_member b;
    return b;
}

void BM_BigMember_ulvex(benchmark::State &state) {
    big();  // made before the clock runs
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        unzipping_channel z(new file_input_channel(big().path.c_str()));
        if (z.get_next_entry() == nullptr) {
            state.SkipWithError("no member");
            break;
        }
        // Nothing but -1 ends the loop, so the total is compared with the known size afterwards: a
        // member that ended early would otherwise pass as a fast read.
        int64_t total = 0;
        int r;
        while ((r = z.read(out.data(), (int)out.size())) != -1) total += r;
        if (z.get_error() != 0 || total != big().size) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * big().size);
    // The engine is fixed when the program is compiled, so the label is the same for the whole
    // run.
    state.SetLabel(ULVEX_HAVE_ISAL ? "inflate: ISA-L" : "inflate: zlib");
}

// The floor: read(2), inflate and crc32 over 64 KiB buffers, no channels.
void BM_BigMember_zlib_loop(benchmark::State &state) {
    big();
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    for (auto _ : state) {
        int fd = ::open(big().path.c_str(), O_RDONLY);
        // Skips the local header, so that the first byte read is already deflate data.
        if (fd == -1 || ::lseek(fd, (off_t)big().data_offset, SEEK_SET) < 0) {
            state.SkipWithError("cannot open");
            break;
        }
        z_stream s;
        std::memset(&s, 0, sizeof s);
        inflateInit2(&s, -15);
        uLong c = crc32(0, nullptr, 0);
        int r = Z_OK;
        while (r == Z_OK) {
            // Input is refilled only once it is used up. The last read may also bring in bytes of
            // the central directory; inflate stops at the final block and leaves them alone.
            if (s.avail_in == 0) {
                ssize_t k = ::read(fd, in.data(), in.size());
                // At the end of the file or on a read error r is still Z_OK, which the check after
                // the loop reports as a failure.
                if (k <= 0) break;
                s.next_in = in.data();
                s.avail_in = (unsigned)k;
            }
            s.next_out = out.data();
            s.avail_out = (unsigned)out.size();
            r = inflate(&s, Z_NO_FLUSH);
            // The checksum covers just the bytes this round produced, which may be fewer than the
            // buffer holds.
            c = crc32(c, out.data(), (unsigned)(out.size() - s.avail_out));
        }
        if (r != Z_STREAM_END || (zulong)c != big().crc) state.SkipWithError("inflate failed");
        inflateEnd(&s);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * big().size);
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
    // zip updates an archive that already exists, so the old one is removed to make each iteration
    // create it from nothing.
    for (auto _ : state) {
        ::unlink(archive.c_str());
        // Changing into the source directory first makes the member name plain "big.txt", the same
        // as in the archive written by BM_CreateDeflated_ulvex.
        if (sh("cd " + fix().source_dir + " && zip -q -6 " + archive + " big.txt") != 0) {
            state.SkipWithError("zip failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)fix().text_size);
}

// The 10,000-file tree, directories and files in the order of a walk, as
// `zip -r` packs it.
void BM_CreateTree_ulvex(benchmark::State &state) {
    std::string root = fix().dir + "/small";
    std::string archive = fix().dir + "/tree-ulvex.zip";
    for (auto _ : state) {
        file_output_channel out(zq_pathname(archive.c_str()), 0);
        zipping_channel z(&out);
        // The walk yields the 100 directories as well as the files, and both are passed to add.
        // The item count below covers the files alone, as it does for zip.
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            std::string full = it->path().string();
            // Cuts off the root and the slash after it: with the root /t/small, the path
            // /t/small/d3/m103 becomes d3/m103.
            std::string rel = full.substr(root.size() + 1);
            if (!z.add(zq_pathname(full.c_str()), 1, rel.c_str())) state.SkipWithError("add failed");
        }
        if (!z.finish()) state.SkipWithError("finish failed");
    }
    state.SetItemsProcessed(state.iterations() * small_members);
}
void BM_CreateTree_zip(benchmark::State &state) {
    std::string archive = fix().dir + "/tree-zip.zip";
    for (auto _ : state) {
        ::unlink(archive.c_str());
        if (sh("cd " + fix().dir + "/small && zip -q -r -6 " + archive + " .") != 0) {
            state.SkipWithError("zip failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * small_members);
}

// Real time is needed because unzip and zip work in child processes, whose processor time does not
// count as this process's own. The iteration count is fixed at three, since a single pass can
// already take long.
#define ZIP_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
ZIP_BENCH(BM_ExtractDeflated_ulvex);
ZIP_BENCH(BM_ExtractDeflated_unzip);
ZIP_BENCH(BM_ExtractDeflated_zlib_inflate);
ZIP_BENCH(BM_ExtractStored_ulvex);
ZIP_BENCH(BM_ExtractStored_unzip);
ZIP_BENCH(BM_ExtractSmallMembers_ulvex);
ZIP_BENCH(BM_ExtractSmallMembers_unzip);
ZIP_BENCH(BM_ExtractSmallMembersOverwrite_ulvex);
ZIP_BENCH(BM_ExtractSmallMembersOverwrite_unzip);
ZIP_BENCH(BM_CreateDeflated_ulvex);
ZIP_BENCH(BM_CreateDeflated_zip);
ZIP_BENCH(BM_CreateTree_ulvex);
ZIP_BENCH(BM_CreateTree_zip);
ZIP_BENCH(BM_BigMember_ulvex);
ZIP_BENCH(BM_BigMember_zlib_loop);

}  // namespace
