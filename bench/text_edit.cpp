// Integer and float editing (put and get) against std::to_chars / std::from_chars on the same
// values. After the runs a summary gives, per operation, how many times longer the editor
// takes than the standard library: the medians of rounds that alternate between the sides.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"

namespace {

// Values per pass. Each benchmark multiplies its iterations by this, so the reported rate counts
// single numbers and not whole passes.
constexpr std::size_t count = 1000;

// The fixed seed gives every caller the same list, so both sides work on equal input. About three
// in four values lie from -10000 to 9999 (0 to 19999, less 10000); the rest use all 32 bits, and
// the upper half of those turns negative in the cast.
std::vector<std::int32_t> integer_values() {
  std::mt19937 random(1);
  std::vector<std::int32_t> values(count);
  for (auto& v : values) {
    // Mostly protocol-sized numbers, some of full width.
    v = random() % 4 == 0 ? static_cast<std::int32_t>(random())
                          : static_cast<std::int32_t>(random() % 20000) - 10000;
  }
  return values;
}

template <typename Number>
std::vector<Number> float_values() {
  // Seeded anew in each call, so the put benchmarks and the texts for the get benchmarks start
  // from the same numbers.
  std::mt19937 random(2);
  std::uniform_real_distribution<double> reading(-30.0, 60.0);
  // These are powers of ten, not values: double spans 1e-300 to 1e300. For float the exponent is
  // divided by 8, giving at most 37.5 either way, which stays inside the range of normal floats.
  std::uniform_real_distribution<double> wide(-300.0, 300.0);
  std::vector<Number> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Temperatures and other readings, and numbers over the whole range of the type.
    values[i] =
        i % 2 == 0
            ? static_cast<Number>(reading(random))
            : static_cast<Number>(std::pow(10.0, wide(random) / (sizeof(Number) == 4 ? 8 : 1)));
  }
  return values;
}

// The same values as texts, one after another, each followed by a space.
template <typename Print>
std::string joined(std::size_t n, Print print) {
  // print writes value i into the buffer and returns its length; that happens while the arguments
  // of append are evaluated, before append copies the characters. The buffer must be at least as
  // large as the limits the callers pass to to_chars, which are 32 and 80.
  std::string text;
  char buffer[128];
  for (std::size_t i = 0; i < n; ++i) {
    text.append(buffer, print(buffer, i));
    text += ' ';
  }
  return text;
}

// Position and buffer start afresh for every value, so each text overwrites the last one.
// DoNotOptimize makes the compiler treat the buffer as used; without it the writes could be
// dropped.
void integer_put_textora(benchmark::State& state) {
  const auto values = integer_values();
  char buffer[32];
  for (auto _ : state) {
    for (auto v : values) {
      std::size_t pointer = 0;
      textora::integers::put(buffer, pointer, v);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void integer_put_to_chars(benchmark::State& state) {
  const auto values = integer_values();
  char buffer[32];
  for (auto _ : state) {
    for (auto v : values) {
      // The returned end pointer is kept alive as well as the buffer, so no part of the conversion
      // can be optimized away.
      benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v));
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// Both get benchmarks read this text, which the standard library writes, so neither side's input
// depends on the editor's own output. The longest 32-bit value takes 11 characters.
std::string integer_text() {
  const auto values = integer_values();
  return joined(count, [&](char* out, std::size_t i) {
    return static_cast<std::size_t>(std::to_chars(out, out + 32, values[i]).ptr - out);
  });
}

void integer_get_textora(benchmark::State& state) {
  const std::string text = integer_text();
  for (auto _ : state) {
    std::int32_t value = 0;
    // Relies on get leaving pointer just behind the number; the loop's increment then steps over
    // the space. In "17 -5 " the numbers start at 0 and 3, and after the second one pointer moves
    // from 5 to 6, the size, which ends the loop.
    for (std::size_t pointer = 0; pointer < text.size(); ++pointer) {
      textora::integers::get(text, pointer, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void integer_get_from_chars(benchmark::State& state) {
  const std::string text = integer_text();
  for (auto _ : state) {
    std::int32_t value = 0;
    // from_chars does not skip leading spaces, so the increment has to land exactly on the next
    // number. The space behind the last number lets the final increment reach the end of the text
    // and not pass it.
    for (const char* p = text.data(); p < text.data() + text.size(); ++p) {
      p = std::from_chars(p, text.data() + text.size(), value).ptr;
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// The editor writes the type's full precision by default (7 digits for float, 16 for
// double); the standard library is asked for the same number of significant digits.
template <typename Number>
constexpr int digits = sizeof(Number) == 4 ? 7 : 16;

template <typename Number>
void float_put_textora(benchmark::State& state) {
  const auto values = float_values<Number>();
  char buffer[80];
  for (auto _ : state) {
    for (auto v : values) {
      std::size_t pointer = 0;
      textora::float_edit<Number>::put(buffer, pointer, v);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

template <typename Number>
void float_put_to_chars(benchmark::State& state) {
  const auto values = float_values<Number>();
  char buffer[80];
  for (auto _ : state) {
    for (auto v : values) {
      // An explicit precision matters here: without one to_chars would look for the shortest text
      // that reads back to the same value, which is different work. The general format picks fixed
      // or scientific notation by the size of the exponent.
      benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v,
                                             std::chars_format::general, digits<Number>));
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

// Here to_chars runs without a precision, so each text is the shortest that reads back to exactly
// the same Number; small readings and extreme powers of ten thus differ in length and notation.
template <typename Number>
std::string float_text() {
  const auto values = float_values<Number>();
  return joined(count, [&](char* out, std::size_t i) {
    return static_cast<std::size_t>(std::to_chars(out, out + 80, values[i]).ptr - out);
  });
}

template <typename Number>
void float_get_textora(benchmark::State& state) {
  const std::string text = float_text<Number>();
  for (auto _ : state) {
    Number value = 0;
    // The same walk as for integers: get must stop at the space, and the increment moves on to the
    // next number.
    for (std::size_t pointer = 0; pointer < text.size(); ++pointer) {
      textora::float_edit<Number>::get(text, pointer, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

template <typename Number>
void float_get_from_chars(benchmark::State& state) {
  const std::string text = float_text<Number>();
  for (auto _ : state) {
    Number value = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); ++p) {
      p = std::from_chars(p, text.data() + text.size(), value).ptr;
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

BENCHMARK(integer_put_textora);
BENCHMARK(integer_put_to_chars);
BENCHMARK(integer_get_textora);
BENCHMARK(integer_get_from_chars);
// The explicit names tell the float and double instances of one template apart, and the summary in
// main looks the results up by these texts.
BENCHMARK(float_put_textora<float>)->Name("float_put_textora");
BENCHMARK(float_put_to_chars<float>)->Name("float_put_to_chars");
BENCHMARK(float_get_textora<float>)->Name("float_get_textora");
BENCHMARK(float_get_from_chars<float>)->Name("float_get_from_chars");
BENCHMARK(float_put_textora<double>)->Name("double_put_textora");
BENCHMARK(float_put_to_chars<double>)->Name("double_put_to_chars");
BENCHMARK(float_get_textora<double>)->Name("double_get_textora");
BENCHMARK(float_get_from_chars<double>)->Name("double_get_from_chars");

}  // namespace

int main(int argc, char** argv) {
  bench_rounds::median_reporter reporter;
  bench_rounds::run(argc, argv, reporter, 11, "0.05");

  // Each row holds a label, then the editor's benchmark and the library's. The names must match
  // the registered ones letter for letter, and with the editor's time on top a ratio above 1 means
  // that it takes longer.
  bench_rounds::print_ratios(
      reporter, "textora time / standard library time (same values):",
      {{"integer put (to_chars)", "integer_put_textora", "integer_put_to_chars"},
       {"integer get (from_chars)", "integer_get_textora", "integer_get_from_chars"},
       {"float put (to_chars)", "float_put_textora", "float_put_to_chars"},
       {"float get (from_chars)", "float_get_textora", "float_get_from_chars"},
       {"double put (to_chars)", "double_put_textora", "double_put_to_chars"},
       {"double get (from_chars)", "double_get_textora", "double_get_from_chars"}});
  return 0;
}
