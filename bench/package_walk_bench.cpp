// Decoding and walking a package of 10,000 scripted commands, against a
// plain loop that makes, calls once and frees as many small polymorphic
// objects (the floor cost of one object per command).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "package/cm_package.h"
#include "test_command.h"

#include "bench_wire.h"

namespace {

// One figure sizes both the work and the item counts reported, so the items-per-second rates of
// the benchmarks here can be compared per command. With 10,000 commands, 30 rounds report 300,000
// items.
const int k_commands = 10000;

// Builds the package in memory from commands of a single kind: test commands named c0 to c9999, or
// unnamed composites when library_kind is true.
std::vector<unsigned char> encoded_package(bool library_kind = false) {
    cm_package p;
    p.set_name(ustring("bench"));
    for (int i = 0; i < k_commands; ++i) {
        std::string n = "c" + std::to_string(i);
        if (library_kind)
            p.add(new cm_composite_command(0), nullptr);
        else
            p.add(new test_command(n.c_str(), 0), nullptr);
    }
    return bench_wire::encode_with([&p](encoder &e) { e.encode_object(&p); }, 1 << 20);
}

// The static local encodes on the first call and keeps the bytes for the rest of the process.
// Callers fetch them before their timed loops, so encoding is never measured. They then copy them,
// as decode_package wants a vector it may write to.
const std::vector<unsigned char> &package_bytes() {
    static const std::vector<unsigned char> bytes = encoded_package();
    return bytes;
}

// The caller owns the package returned and must delete it; null means failure. The input channel
// gets a raw pointer into copy and an int length, so the vector must stay alive and unresized
// during the call and its size must fit an int.
cm_package *decode_package(std::vector<unsigned char> &copy) {
    decode_channel channel(new array_input_channel(copy.data(), (int)copy.size()), nullptr);
    decoder d(&channel);
    codable *obj = nullptr;
    d.decode_object(obj);
    // An error may come after an object was already made, so it is freed here. obj starts as null,
    // which makes the delete harmless when nothing was made.
    if (d.get_error() != 0) {
        delete obj;
        return nullptr;
    }
    return dynamic_cast<cm_package *>(obj);
}

// Each round decodes the package and frees it.
void decode_rounds(benchmark::State &state, std::vector<unsigned char> &copy) {
    for (auto _ : state) {
        cm_package *p = decode_package(copy);
        if (p == nullptr) {
            state.SkipWithError("decoding failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly, or
            // the remaining rounds would still run.
            break;
        }
        delete p;
    }
    state.SetItemsProcessed(state.iterations() * k_commands);
}

void BM_DecodePackage(benchmark::State &state) {
    // Comes before decoding, which has to create test_command objects from the bytes.
    register_test_commands();
    std::vector<unsigned char> copy = package_bytes();
    decode_rounds(state, copy);
}
BENCHMARK(BM_DecodePackage)->Unit(benchmark::kMillisecond);

void BM_WalkPackage(benchmark::State &state) {
    register_test_commands();
    // A static flag, so the setting outlasts this benchmark.
    test_command::recording = false;
    std::vector<unsigned char> copy = package_bytes();
    // Decoded once, outside the loop, so that only the walk is timed.
    std::unique_ptr<cm_package> p(decode_package(copy));
    if (!p) {
        state.SkipWithError("decoding failed");
        return;
    }
    for (auto _ : state) {
        // The same package is executed in every round, so the status left by the previous walk is
        // cleared first. BM_DecodeAndWalkPackage needs no reset because it walks a fresh package
        // each time.
        p->reset_command_status();
        p->do_execute(cm_command::a_execute, cm_command::p_do);
        benchmark::DoNotOptimize(p->get_result());
    }
    test_command::calls().clear();
    state.SetItemsProcessed(state.iterations() * k_commands);
}
BENCHMARK(BM_WalkPackage)->Unit(benchmark::kMillisecond);

void BM_DecodeAndWalkPackage(benchmark::State &state) {
    register_test_commands();
    test_command::recording = false;
    std::vector<unsigned char> copy = package_bytes();
    for (auto _ : state) {
        cm_package *p = decode_package(copy);
        if (p == nullptr) {
            state.SkipWithError("decoding failed");
            break;
        }
        p->do_execute(cm_command::a_execute, cm_command::p_do);
        benchmark::DoNotOptimize(p->get_result());
        delete p;
        // Cleared in each round, inside the timed part, whereas BM_WalkPackage clears the list
        // once after its loop.
        test_command::calls().clear();
    }
    state.SetItemsProcessed(state.iterations() * k_commands);
}
BENCHMARK(BM_DecodeAndWalkPackage)->Unit(benchmark::kMillisecond);

// The same with empty composites, a kind of the library's own factory table.
void BM_DecodePackageOfComposites(benchmark::State &state) {
    static const std::vector<unsigned char> bytes = encoded_package(true);
    std::vector<unsigned char> copy = bytes;
    decode_rounds(state, copy);
}
BENCHMARK(BM_DecodePackageOfComposites)->Unit(benchmark::kMillisecond);

// Anchor: one heap object per command, one virtual call each, freed.
struct plain_node {
    virtual ~plain_node() {}
    virtual int run(int a) { return a + value; }
    int value = 1;
    std::string name;
};

void BM_AnchorPlainObjects(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<plain_node *> nodes;
        // Reserving up front keeps regrowth of the pointer array out of the measurement.
        nodes.reserve(k_commands);
        for (int i = 0; i < k_commands; ++i) {
            nodes.push_back(new plain_node());
            nodes.back()->name = "c";
        }
        int sum = 0;
        // Each call takes the previous result, so the calls form a chain: from 0, with value 1 per
        // node, sum ends at 10,000.
        for (plain_node *n : nodes) sum = n->run(sum);
        benchmark::DoNotOptimize(sum);
        for (plain_node *n : nodes) delete n;
    }
    state.SetItemsProcessed(state.iterations() * k_commands);
}
BENCHMARK(BM_AnchorPlainObjects)->Unit(benchmark::kMillisecond);

}  // namespace
