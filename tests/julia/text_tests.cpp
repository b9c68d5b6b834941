// The Julia texts the binding generates, byte for byte and through a Julia grammar (a syntax
// check of the texts, not a run of Julia). The texts are caught by the fixture runtime.
#include <regex>

#include "julia_syntax.hpp"
#include "julia_test_support.hpp"

namespace {

using namespace std::chrono_literals;

// The texts with the native functions' addresses written as N.
std::string without_addresses(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(UInt\( [0-9]+\))"), "UInt( N)");
}

std::string julia_text_of(auto&& convert) {
  convert();
  return julia_test::evaluated();
}

TEST(JuliaTexts, AreJuliaSyntaxByteForByte) {
  julia_test::start();
  setenv("TZ", "UTC", 1);
  tzset();
  julia::tuple many;
  julia::holder<30> rooted;
  for (std::size_t index = 1; index <= 30; ++index) {
    rooted.set(julia::slot{index}, julia::to_julia(static_cast<std::int64_t>(index)));
    julia::add(many, "field_number_" + std::to_string(index), rooted.get(julia::slot{index}));
  }
  std::string names;
  for (std::size_t index = 1; index <= 30; ++index)
    names += (index > 1 ? ", :field_number_" : ":field_number_") + std::to_string(index);
  julia::tuple one;
  julia::add(one, "Mo", rooted.get(julia::slot{1}));
  const julia::value_t noon = julia::to_julia(julia::day_duration(12h));
  const julia::value_t instant = julia::to_julia(textora::calendar::make_local(2023, 3, 4, 7h));

  struct text_case {
    std::string text;
    std::string expected;
  };
  const text_case cases[] = {
      {julia_text_of([] { (void)julia::to_julia(julia::day_duration(13h + 5min + 9s + 250000750ns)); }),
       "import Dates; Dates.Time(13,5,9,250,0,750)"},
      {julia_text_of([] { (void)julia::to_julia(julia::day_duration(86399s + 999999999ns)); }),
       "import Dates; Dates.Time(23,59,59,999,999,999)"},
      {julia_text_of([&] { (void)julia::to_julia(textora::calendar::make_local(2023, 3, 4, 7h + 8min + 9s + 12ms)); }),
       "import Dates; Dates.DateTime(2023,3,4,7,8,9,12)"},
      {julia_text_of([&] { (void)julia::value<julia::day_duration>(noon); }),
       "import Dates;string(ccall(Ptr{Nothing}(UInt( N)),Any,()).instant)"},
      {julia_text_of([&] { (void)julia::value<julia::time>(instant); }),
       "string(ccall(Ptr{Nothing}(UInt( N)),Any,()))"},
      {julia_text_of([] { (void)julia::to_julia(julia::tuple{}); }),
       "NamedTuple{()}(ccall(Ptr{Nothing}(UInt( N)),Any,()))"},
      {julia_text_of([&] { (void)julia::to_julia(one); }),
       "NamedTuple{(:Mo,)}(ccall(Ptr{Nothing}(UInt( N)),Any,()))"},
      {julia_text_of([&] { (void)julia::to_julia(many); }),
       "NamedTuple{(" + names + ")}(ccall(Ptr{Nothing}(UInt( N)),Any,()))"},
  };
  ASSERT_GT(cases[7].text.size(), 512u);
  for (const text_case& item : cases) EXPECT_EQ(without_addresses(item.text), item.expected);

  if (const auto reason = julia_syntax::unavailable()) GTEST_SKIP() << *reason;
  for (const text_case& item : cases) EXPECT_EQ(julia_syntax::parse(item.text), "ok") << item.text;
}

}  // namespace
