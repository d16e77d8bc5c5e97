// Tokenizer throughput over a string and over channel bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "codable/array_input_channel.h"
#include "text/istream_reader.h"
#include "text/string_reader.h"
#include "text/tokenizer.h"
#include "text/ustring.h"

namespace {

// Whole samples are appended until 64 KiB is reached, so the text overshoots by less than one
// sample. The benchmarks therefore report the real length instead of the nominal size.
std::string sample_text() {
    std::string s;
    while (s.size() < 64 * 1024) s += "rule name_1 = \"some value\" 12.5 # a comment\nnext -3 ;\n";
    return s;
}

int count_tokens(tokenizer &t) {
    t.parse_numbers(0);
    t.set_comment_char('#');
    // The end token stops the loop and is not counted.
    int n = 0;
    while (t.next_token() != tokenizer::token_end) ++n;
    return n;
}

void BM_TokenizeString(benchmark::State &state) {
    ustring text(sample_text().c_str());
    for (auto _ : state) {
        // Counting runs the reader to its end, so each iteration needs a new reader and tokenizer.
        tokenizer t(new string_reader(text));
        benchmark::DoNotOptimize(count_tokens(t));
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.length());
}
BENCHMARK(BM_TokenizeString);

void BM_TokenizeChannel(benchmark::State &state) {
    std::string bytes = sample_text();
    for (auto _ : state) {
        // The channel is declared before the tokenizer and so destroyed after it, which keeps the
        // pointer held by the reader valid.
        array_input_channel ch(reinterpret_cast<unsigned char *>(&bytes[0]), (int)bytes.size());
        tokenizer t(new istream_reader(&ch, 0));
        benchmark::DoNotOptimize(count_tokens(t));
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_TokenizeChannel);

}  // namespace
