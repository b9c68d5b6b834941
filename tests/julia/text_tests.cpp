// The conversions' Julia text: defined once per process, whatever is converted how often
// (text that held a ccall compiled a new method at each evaluation, never freed), and Julia
// syntax (checked through a Julia grammar, not a run of Julia). The text is caught by the
// fixture runtime, which runs its functions natively.
#include "julia/detail.hpp"
#include "julia_syntax.hpp"
#include "julia_test_support.hpp"

namespace {

using namespace std::chrono_literals;

TEST(JuliaTexts, TheConversionsAreDefinedOnceInJuliaSyntax) {
  julia_test::start();
  setenv("TZ", "UTC", 1);
  tzset();
  julia::tuple many;
  julia::holder<30> rooted;
  for (std::size_t index = 1; index <= 30; ++index) {
    rooted.set(julia::slot{index}, julia::to_julia(static_cast<std::int64_t>(index)));
    julia::add(many, "field_number_" + std::to_string(index), rooted.get(julia::slot{index}));
  }
  julia::tuple one;
  julia::add(one, "Mo", rooted.get(julia::slot{1}));
  const auto moment = textora::calendar::make_local(2023, 3, 4, 7h + 8min + 9s + 12ms);
  for (int round = 0; round < 3; ++round) {
    const julia::day_duration of_day = 13h + 5min + 9s + 250000750ns;
    EXPECT_EQ(julia::value<julia::day_duration>(julia::to_julia(of_day)), of_day);
    EXPECT_EQ(julia::value<julia::day_duration>(julia::to_julia(julia::day_duration(86399s + 999999999ns))),
              86399s + 999999999ns);
    EXPECT_EQ(julia::value<julia::time>(julia::to_julia(moment)), moment);
    EXPECT_EQ(julia::length(julia::value<julia::tuple>(julia::to_julia(julia::tuple{}))), 0u);
    EXPECT_EQ(julia::get_name(julia::to_julia(one), 1), "Mo");
    const julia::tuple back = julia::value<julia::tuple>(julia::to_julia(many));
    ASSERT_EQ(julia::length(back), 30u);
    EXPECT_EQ(julia::get_name(back, 30), "field_number_30");
  }
  EXPECT_EQ(julia_test::control<int (*)()>("fixture_conversions_defined")(), 1);

  if (const auto reason = julia_syntax::unavailable()) GTEST_SKIP() << *reason;
  EXPECT_EQ(julia_syntax::parse(julia::detail::conversions_text), "ok");
}

}  // namespace
