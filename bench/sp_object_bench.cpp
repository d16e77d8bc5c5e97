// Decoding a package block of 10,000 actions from a block file and through
// the network stream stand-in (64 KiB chunks), against the inflation alone
// of its first member: `unzip -p` of that member and a plain zlib loop over
// the same deflated bytes, in the same run.
// glibc's <fcntl.h> has a struct of the same name as ours: ours comes first.
#include "fs/file_output_channel.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "actions/cm_composite_command.h"
#include "codable/array_output_channel.h"
#include "config/variable_list.h"
#include "fs/file_output_channel.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "package/dynamic_variable_list.h"
#include "package/net_stream_input_channel.h"
#include "package/sp_object.h"
#include "platform/net_stream.h"
#include "zip/unzipping_channel.h"
#include "zip/zipping_channel.h"

namespace {

const int k_actions = 10000;

struct fixture {
    std::string dir;
    std::string block;
    std::string block_bytes;
    std::string stream;      // the encoded package
    std::string deflated;    // its raw deflate form
    fixture() {
        // Decoding builds the variable chain, which reads the configuration:
        // keep it out of the real one.
        char tmpl[] = "/tmp/ulvex-sp-bench-XXXXXX";
        dir = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        setenv("HOME", dir.c_str(), 1);
        if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            struct stat st;
            const char *target = stat("/etc/Corvex", &st) == 0 ? "/etc/Corvex" : "/etc";
            if (mount("ulvex-bench", target, "tmpfs", 0, "mode=0755") == 0 && stat("/etc/Corvex", &st) != 0)
                mkdir("/etc/Corvex", 0755);
        }
        cm_package p;
        p.set_name(ustring("bench"));
        p.set_version(ustring("1.0"));
        for (int i = 0; i < k_actions; ++i) p.add(new cm_composite_command(0), nullptr);
        variable_list vars(nullptr);
        vars.put(ustring("a"), ustring("value"));
        array_output_channel out(1 << 20);
        sp_object sp;
        sp.encode(&p, &vars, out, sp_object::SPB);
        stream.assign((const char *)out.get_buffer(), out.get_index());
        std::string member = dir + "/SoftwarePackage";
        std::ofstream(member, std::ios::binary) << stream;
        block = dir + "/bench.spb";
        {
            file_output_channel o(zq_pathname(block.c_str()), 0);
            zipping_channel z(&o);
            z.add(zq_pathname(member.c_str()), 1, "SoftwarePackage");
            z.finish();
        }
        std::ifstream in(block, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        block_bytes = ss.str();
        // The same deflate settings as the zip writer's.
        z_stream zs{};
        deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        deflated.resize(deflateBound(&zs, stream.size()));
        zs.next_in = (Bytef *)stream.data();
        zs.avail_in = (uInt)stream.size();
        zs.next_out = (Bytef *)&deflated[0];
        zs.avail_out = (uInt)deflated.size();
        deflate(&zs, Z_FINISH);
        deflated.resize(zs.total_out);
        deflateEnd(&zs);
    }
};

fixture &fix() {
    static fixture f;
    return f;
}

void finish(benchmark::State &state, cm_package *p) {
    if (p == nullptr) state.SkipWithError("decoding failed");
    dynamic_variable_list::set_package(nullptr);
    delete p;
}

void BM_DecodeBlockFromFile(benchmark::State &state) {
    fixture &f = fix();
    zq_pathname path(f.block.c_str());
    for (auto _ : state) {
        sp_object sp;
        cm_package *p = nullptr;
        sp.decode(p, path, 1, sp_object::SP_OR_SPB);
        finish(state, p);
    }
    state.SetItemsProcessed(state.iterations() * k_actions);
    state.SetBytesProcessed(state.iterations() * (int64_t)f.stream.size());
}
BENCHMARK(BM_DecodeBlockFromFile)->Unit(benchmark::kMillisecond);

void BM_DecodeBlockFromStream(benchmark::State &state) {
    fixture &f = fix();
    net_stream_test_serve_buffer((const unsigned char *)f.block_bytes.data(), (zlong)f.block_bytes.size());
    net_stream_test_set_chunk(65536);
    _sequence_octet request = {0, 0, nullptr};
    for (auto _ : state) {
        net_stream_input_channel net(&request);
        net.inhibit(1);
        cm_package *p = nullptr;
        {
            unzipping_channel zip(&net);
            if (zip.get_next_entry() != nullptr) {
                sp_object sp;
                sp.decode(p, &zip, 1, sp_object::SP_OR_SPB);
            }
        }
        net.force_close();
        finish(state, p);
    }
    net_stream_test_reset();
    state.SetItemsProcessed(state.iterations() * k_actions);
    state.SetBytesProcessed(state.iterations() * (int64_t)f.stream.size());
}
BENCHMARK(BM_DecodeBlockFromStream)->Unit(benchmark::kMillisecond);

// Anchor: Info-ZIP's unzip inflating the member to nowhere (a process start included).
void BM_Anchor_unzip_p(benchmark::State &state) {
    fixture &f = fix();
    std::string cmd = "unzip -p " + f.block + " SoftwarePackage > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)f.stream.size());
}
BENCHMARK(BM_Anchor_unzip_p)->Unit(benchmark::kMillisecond);

// Anchor: a plain zlib loop inflating the same deflated bytes in 64 KiB steps.
void BM_Anchor_zlib_inflate(benchmark::State &state) {
    fixture &f = fix();
    std::vector<unsigned char> out(65536);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = (Bytef *)f.deflated.data();
        zs.avail_in = (uInt)f.deflated.size();
        int r;
        do {
            zs.next_out = out.data();
            zs.avail_out = (uInt)out.size();
            r = inflate(&zs, Z_NO_FLUSH);
        } while (r == Z_OK);
        if (r != Z_STREAM_END || zs.total_out != f.stream.size()) state.SkipWithError("inflate failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)f.stream.size());
}
BENCHMARK(BM_Anchor_zlib_inflate)->Unit(benchmark::kMillisecond);

}  // namespace
