// Listing reports: one line per report through the default format, against
// snprintf of the same line into a buffer (the anchor); and a report's
// encode and decode round trip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "fs/zq_pathname.h"
#include "report/formatter.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "text/ustring_writer.h"

namespace {

const int k_reports = 10000;

void BM_FormatLines(benchmark::State &state) {
    formatter fmt(nullptr);
    // The strings are converted once, before the loop, so the timing covers formatting and not
    // their construction.
    const ustring logger("(none)"), dist("1234.567"), ep("endpoint-01"), listeners("db, qev, notice"), empty;
    const zq_pathname no_path;
    for (auto _ : state) {
        // A new channel for each round makes the output start empty instead of piling up across
        // rounds; its construction is timed too.
        array_output_channel out(1 << 20);
        ustring_writer w(&out, 0);
        w.set_terminate_strings(0);
        for (int i = 0; i < k_reports; ++i)
            fmt.write_formatted(w, logger, dist, ep, 0, 0, empty, empty, empty, empty, empty, empty, empty, empty,
                                empty, empty, 0, empty, empty, empty, no_path, 0, 0, listeners, nullptr);
        benchmark::DoNotOptimize(out.get_buffer());
    }
    state.SetItemsProcessed(state.iterations() * k_reports);
}
BENCHMARK(BM_FormatLines)->Unit(benchmark::kMillisecond);

void BM_FormatLinesAnchor(benchmark::State &state) {
    // Each line is 48 characters, so a round fills 480,000 of the 1,048,576 bytes. Longer fields
    // or more reports must still fit, as the limit of 100 given to snprintf bounds a single line
    // and not the whole buffer.
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (auto _ : state) {
        // Starting again at 0 overwrites the previous round's lines. Within a round, at grows by
        // the length snprintf returns, so each line overwrites the terminating null of the one
        // before.
        size_t at = 0;
        for (int i = 0; i < k_reports; ++i)
            at += (size_t)std::snprintf(buf.get() + at, 100, "%s %s [ %s ] %s\n", "1234.567", "(none)",
                                        "db, qev, notice", "endpoint-01");
        benchmark::DoNotOptimize(buf.get());
    }
    state.SetItemsProcessed(state.iterations() * k_reports);
}
BENCHMARK(BM_FormatLinesAnchor)->Unit(benchmark::kMillisecond);

void BM_ReportRoundTrip(benchmark::State &state) {
    report r(new proxy_standard_log_protocol());
    r.set_distribution_id(ustring("1234.567"));
    r.set_name(ustring("package"));
    r.set_version(ustring("1.0.0"));
    r.set_endpoint_name(ustring("endpoint-01"));
    r.set_message(ustring("operation completed"));
    for (auto _ : state) {
        array_output_channel out(1 << 20);
        {
            encode_channel channel(&out);
            // One stream per report, as in the message files: no back-references.
            for (int i = 0; i < k_reports; ++i) encoder(&channel).encode_object(&r);
            // Must come before out is read below, so that bytes still held by the encode channel
            // are counted in get_index.
            channel.flush();
        }
        // Reads straight from out's buffer, so out must outlive this channel; it does, being
        // declared earlier in the same round.
        decode_channel channel(new array_input_channel(out.get_buffer(), (int)out.get_index()), nullptr);
        for (int i = 0; i < k_reports; ++i) {
            // A fresh decoder per report mirrors the fresh encoder used for writing, while the
            // shared channel carries the read position from one report to the next.
            decoder d(&channel);
            codable *c = nullptr;
            d.decode_object(c);
            delete c;
        }
    }
    // One item is a report both encoded and decoded.
    state.SetItemsProcessed(state.iterations() * k_reports);
}
BENCHMARK(BM_ReportRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
