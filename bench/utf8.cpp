// Decoding, encoding, category lookup and case mapping of UTF-8 text, each beside GLib's
// function for the same work, and operations on the predefined category sets (which cost what
// their ranges cost: microseconds, not a walk over all 1.1 million code points). After the
// runs a summary prints how many times longer ours take: the medians of interleaved rounds,
// beside the load average.
#include <glib.h>

#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "textora/utf8.hpp"
#include "textora/utf8/categorization.hpp"
#include "textora/utf8/mapping.hpp"
#include "textora/utf8/maps.hpp"
#include "textora/utf8/maps/constants.hpp"

namespace {

namespace utf8 = textora::utf8;

// Mixed text: ASCII, Latin-1, Greek, CJK and emoji.
std::string sample() {
  std::string text;
  // The literal breaks after \x9F because a hex escape takes every hex digit that follows, so the
  // "e" of the word would be read as part of it. One repeat is 26 octets holding 18 code points,
  // which makes 5200 octets and 3600 code points in all.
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
    // The loop has no step of its own: get moves pointer past the code point it has read, and the
    // loop ends when pointer reaches the size of the text.
    for (std::size_t pointer = 0; pointer < text.size();) {
      utf8::get(text, pointer, value);
      sum += value;
    }
    // Without a visible use of the sum the compiler could drop the whole decoding loop; the other
    // benchmarks hand over their results for the same reason.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decode);

void decode_glib(benchmark::State& state) {
  const std::string text = sample();
  for (auto _ : state) {
    std::size_t sum = 0;
    // Neither GLib call takes an end or checks the text, so this walk relies on sample() being
    // valid UTF-8; a cut sequence at the end would carry p past the limit.
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
      sum += g_utf8_get_char(p);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decode_glib);

// Input shared by both encoders. The stride gives 11486 codes, from 0 to 1114045, spread over all
// the sequence lengths from one to four octets.
std::vector<utf8::utf8_code_point> every_97th() {
  std::vector<utf8::utf8_code_point> codes;
  for (utf8::utf8_code_point c = 0; c < 0x110000; c += 97) codes.push_back(c);
  return codes;
}

void encode(benchmark::State& state) {
  const std::vector<utf8::utf8_code_point> codes = every_97th();
  // Four octets is the longest sequence for codes below 0x110000, so the buffer holds the worst
  // case. It is made once, before the timed loop, and each iteration overwrites it from position
  // 0.
  std::string buffer(codes.size() * 4, '\0');
  for (auto _ : state) {
    std::size_t pointer = 0;
    for (utf8::utf8_code_point c : codes) utf8::put(buffer, pointer, c);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(encode);

void encode_glib(benchmark::State& state) {
  const std::vector<utf8::utf8_code_point> codes = every_97th();
  std::string buffer(codes.size() * 4, '\0');
  for (auto _ : state) {
    std::size_t pointer = 0;
    for (utf8::utf8_code_point c : codes) {
      // g_unichar_to_utf8 returns the number of octets written and adds no terminator, so the sum
      // is the position for the next code.
      pointer += static_cast<std::size_t>(g_unichar_to_utf8(c, buffer.data() + pointer));
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(encode_glib);

void category(benchmark::State& state) {
  // The step comes from the Arg registrations and must not be zero, or the loop below would never
  // end.
  const utf8::utf8_code_point step = static_cast<utf8::utf8_code_point>(state.range(0));
  for (auto _ : state) {
    unsigned sum = 0;
    // Covers planes 0 to 2: 196608 lookups at step 1 and 28087 at step 7, where neighbouring
    // lookups lie further apart.
    for (utf8::utf8_code_point c = 0; c < 0x30000; c += step) {
      sum += static_cast<unsigned>(utf8::categorization::category(c));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (0x30000 / step)));
}
BENCHMARK(category)->Arg(1)->Arg(7);

void category_glib(benchmark::State& state) {
  const gunichar step = static_cast<gunichar>(state.range(0));
  for (auto _ : state) {
    unsigned sum = 0;
    for (gunichar c = 0; c < 0x30000; c += step) sum += static_cast<unsigned>(g_unichar_type(c));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (0x30000 / step)));
}
BENCHMARK(category_glib)->Arg(1)->Arg(7);

void case_mapping(benchmark::State& state) {
  const std::string text = sample();
  for (auto _ : state) benchmark::DoNotOptimize(utf8::mapping::to_uppercase(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(case_mapping);

void case_mapping_glib(benchmark::State& state) {
  const std::string text = sample();
  for (auto _ : state) {
    // GLib returns a newly allocated string that the caller must free, so each iteration times an
    // allocation and a release along with the mapping.
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    benchmark::DoNotOptimize(upper);
    g_free(upper);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(case_mapping_glib);

namespace maps = textora::utf8::maps;
namespace sets = textora::utf8::maps::constants;

void category_set_operations(benchmark::State& state) {
  for (auto _ : state) {
    // The argument stays the same during a run, so each of the six operations is timed as a
    // benchmark of its own.
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(maps::cardinality(sets::letter_set));
        break;
      case 1:
        // On these sets the operators &&, || and ! build the intersection, the union and the
        // complement; they are not boolean tests and both operands are evaluated.
        benchmark::DoNotOptimize(sets::letter_set && sets::digit_set);
        break;
      case 2:
        benchmark::DoNotOptimize(sets::letter_set || sets::digit_set);
        break;
      case 3:
        benchmark::DoNotOptimize(!sets::alphanumeric_set);
        break;
      case 4:
        benchmark::DoNotOptimize(sets::upper_set <= sets::letter_set);
        break;
      default:
        benchmark::DoNotOptimize(maps::flatten(sets::identifier_start_set));
        break;
    }
  }
  // The labels are indexed by the same argument as the switch, so their order must follow the
  // cases. DenseRange includes both ends, 0 and 5; a new case needs a label here and a wider range
  // there.
  static const char* const names[] = {"cardinality(letter)", "letter and digit",
                                      "letter or digit", "not alphanumeric",
                                      "upper <= letter", "flatten(identifier start)"};
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(category_set_operations)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench_rounds::median_reporter reporter;
  bench_rounds::run(argc, argv, reporter, 7);
  // Must come after run, which fills the reporter. The second and third strings are the registered
  // benchmark names, with the argument after a slash, and have to follow any renaming. The set
  // operations have no GLib counterpart and so no ratio.
  bench_rounds::print_ratios(
      reporter, "textora time / GLib time (same text):",
      {{"decode (g_utf8_get_char)", "decode", "decode_glib"},
       {"encode (g_unichar_to_utf8)", "encode", "encode_glib"},
       {"category, every code point (g_unichar_type)", "category/1", "category_glib/1"},
       {"category, every 7th (g_unichar_type)", "category/7", "category_glib/7"},
       {"to upper case (g_utf8_strup)", "case_mapping", "case_mapping_glib"}});
  return 0;
}
