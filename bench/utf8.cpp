// Decoding, encoding, category lookup and case mapping of UTF-8 text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "textora/utf8.hpp"
#include "textora/utf8/categorization.hpp"
#include "textora/utf8/mapping.hpp"

namespace {

namespace utf8 = textora::utf8;

// Mixed text: ASCII, Latin-1, Greek, CJK and emoji.
std::string sample() {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text +=
        "Stra\xC3\x9F"
        "e \xCE\xA3\xCF\x82 \xE4\xB8\x80 \xF0\x9F\x98\x80 abc ";
  return text;
}

void decode(benchmark::State& state) {
  const std::string text = sample();
  for (auto _ : state) {
    utf8::utf8_code_point value = 0;
    std::size_t sum = 0;
    for (std::size_t pointer = 0; pointer < text.size();) {
      utf8::get(text, pointer, value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decode);

void encode(benchmark::State& state) {
  std::vector<utf8::utf8_code_point> codes;
  for (utf8::utf8_code_point c = 0; c < 0x110000; c += 97) codes.push_back(c);
  std::string buffer(codes.size() * 4, '\0');
  for (auto _ : state) {
    std::size_t pointer = 0;
    for (utf8::utf8_code_point c : codes) utf8::put(buffer, pointer, c);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(encode);

void category(benchmark::State& state) {
  const utf8::utf8_code_point step = static_cast<utf8::utf8_code_point>(state.range(0));
  for (auto _ : state) {
    unsigned sum = 0;
    for (utf8::utf8_code_point c = 0; c < 0x30000; c += step) {
      sum += static_cast<unsigned>(utf8::categorization::category(c));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (0x30000 / step)));
}
BENCHMARK(category)->Arg(1)->Arg(7);

void case_mapping(benchmark::State& state) {
  const std::string text = sample();
  for (auto _ : state) benchmark::DoNotOptimize(utf8::mapping::to_uppercase(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(case_mapping);

}  // namespace

BENCHMARK_MAIN();
