// The Julia module's conversions and start against the in-memory stand-in runtime of the
// binding's tests (not Julia): which texts they have evaluated, and what they build of them.
#include <gtest/gtest.h>

#include "julia_test_support.hpp"
#include "vmr_script_services/julia_callbacks.hpp"

namespace {

namespace services = vmr_script_services::julia;
namespace elv = vmr_script_services::elv;
using namespace std::chrono_literals;

// The runtime's start and the module's evaluation are separate steps of init: a failed evaluation
// must leave the start standing, so that the next init only repeats the evaluation.
TEST(JuliaModuleStart, AFailedModuleIsEvaluatedAgainWithoutASecondStart) {
  julia::load(JULIA_STUB_RUNTIME);
  // The stand-in cannot read the module, so its evaluation fails every time.
  const std::string module = services::module_text(services::callback_addresses());
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_THROW((void)services::init("controller.jl"), julia::julia_error) << attempt;
    // The last text evaluated must be the whole module on both attempts, which shows that the
    // second one did not skip the evaluation.
    EXPECT_EQ(julia_test::evaluated(), module) << attempt;
    EXPECT_FALSE(services::is_initialized());
  }
  EXPECT_EQ(julia_test::control<int (*)()>("fixture_starts")(), 1);
}

TEST(JuliaConversions, TheEndOfTheDayIsItsLastNanosecond) {
  julia_test::start();
  const struct {
    elv::duration time;
    std::string text;
  } cases[] = {
      {0s, "import Dates; Dates.Time(0,0,0,0,0,0)"},
      {13h + 5min + 9s + 250000750ns, "import Dates; Dates.Time(13,5,9,250,0,750)"},
      {24h - 1ns, "import Dates; Dates.Time(23,59,59,999,999,999)"},
      {24h, "import Dates; Dates.Time(23,59,59,999,999,999)"},
  };
  for (const auto& item : cases) {
    const julia::value_t time = services::time_of_day(item.time);
    // Dates.Time has no 24:00, so 24h is cut to 24h - 1ns and gives the same time as the case
    // before it. In the second case 250000750ns divides into 250 ms, 0 µs and 750 ns.
    EXPECT_EQ(julia::value<julia::day_duration>(time), std::min<elv::duration>(item.time, 24h - 1ns))
        << item.text;
  }
}

TEST(JuliaConversions, AWeekScheduleIsANamedTupleOfDayVectors) {
  julia_test::start();
  elv::week_schedule week;
  const elv::set_point monday[] = {{6h, elv::centigrade::from_tenths(170)},
                                   {24h, elv::centigrade::from_tenths(215)}};
  // Only Monday is filled; the other days stay as the default week has them, which is why
  // Tuesday's vector is expected empty below.
  week[elv::week_day::mo] = elv::day_schedule(monday);
  const julia::value_t value = services::to_julia(week);
  const julia::tuple days = julia::value<julia::tuple>(value);
  const char* names[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
  ASSERT_EQ(julia::length(days), 7u);
  // Julia counts fields from 1, hence index - 1 for the C++ array.
  for (std::size_t index = 1; index <= 7; ++index) {
    EXPECT_EQ(julia::get_name(days, index), names[index - 1]);
  }
  using points = julia::generic_1d_array<julia::value_t, &julia::anytuple_type>;
  EXPECT_EQ(points::length(julia::get_value(days, "Tu")), 0u);
  const points::element_array points_of_monday = points::value(julia::get_value(days, "Mo"));
  ASSERT_EQ(points_of_monday.size(), 2u);
  // Monday's second point was given as 24h and comes back as the day's last nanosecond.
  const struct {
    elv::duration until;
    float degrees;
  } expected[] = {{6h, 17.0F}, {24h - 1ns, 21.5F}};
  for (std::size_t index = 0; index < 2; ++index) {
    const julia::values_array pair = julia::value<julia::values_array>(points_of_monday[index]);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(julia::value<julia::day_duration>(pair[0]), expected[index].until);
    // Exact comparison is sound here, as 17.0 and 21.5 have exact binary forms.
    EXPECT_EQ(julia::value<float>(pair[1]), expected[index].degrees);
  }
}

}  // namespace
