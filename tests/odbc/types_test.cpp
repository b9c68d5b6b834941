// The pure parts of the binding: time stamps, GUID order, parameter records, wide text
// buffers, return codes, SQLSTATE filters and the debugging images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "odbc_test_support.hpp"

namespace {

using namespace odbc::sqltypes;
using odbc_test::failure_of;
namespace api = odbc::api;
namespace calendar = textora::calendar;

// Runs the test body with the process's local time zone set to `zone`.
class local_zone {
public:
  explicit local_zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~local_zone() {
    if (had_) setenv("TZ", saved_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

private:
  std::string saved_;
  bool had_ = false;
};

sql_timestamp_struct stamp(int year, int month, int day, int hour, int minute, int second,
                           unsigned fraction = 0) {
  sql_timestamp_struct s{};
  s.year = static_cast<SQLSMALLINT>(year);
  s.month = static_cast<SQLUSMALLINT>(month);
  s.day = static_cast<SQLUSMALLINT>(day);
  s.hour = static_cast<SQLUSMALLINT>(hour);
  s.minute = static_cast<SQLUSMALLINT>(minute);
  s.second = static_cast<SQLUSMALLINT>(second);
  s.fraction = fraction;
  return s;
}

calendar::time_value utc(int year, int month, int day, int hour, int minute, int second,
                         long long microseconds = 0) {
  return calendar::make(year, month, day,
                        std::chrono::hours(hour) + std::chrono::minutes(minute) +
                            std::chrono::seconds(second) + std::chrono::microseconds(microseconds),
                        0);
}

std::string fields_of(const sql_timestamp_struct& s) {
  return std::to_string(s.year) + "-" + std::to_string(s.month) + "-" + std::to_string(s.day) +
         " " + std::to_string(s.hour) + ":" + std::to_string(s.minute) + ":" +
         std::to_string(s.second) + "." + std::to_string(s.fraction);
}

TEST(time_stamps, local_fields_across_summer_time) {
  local_zone berlin("Europe/Berlin");
  struct row {
    calendar::time_value instant;
    const char* fields;
  };
  const row rows[] = {
      {utc(2026, 3, 29, 0, 59, 59, 999999), "2026-3-29 1:59:59.999999000"},
      {utc(2026, 3, 29, 1, 0, 0), "2026-3-29 3:0:0.0"},           // summer time begins
      {utc(2026, 10, 25, 0, 30, 0), "2026-10-25 2:30:0.0"},        // first 02:30
      {utc(2026, 10, 25, 1, 30, 0), "2026-10-25 2:30:0.0"},        // second 02:30
      {utc(2026, 12, 31, 22, 59, 59, 999999), "2026-12-31 23:59:59.999999000"},
      {utc(2026, 12, 31, 23, 0, 0), "2027-1-1 0:0:0.0"},
      {utc(1901, 6, 1, 10, 0, 0, 1), "1901-6-1 11:0:0.1000"},
  };
  for (const row& r : rows) EXPECT_EQ(fields_of(from_time(r.instant)), r.fields) << r.fields;
}

TEST(time_stamps, back_to_local_time) {
  local_zone berlin("Europe/Berlin");
  struct row {
    sql_timestamp_struct fields;
    calendar::time_value instant;
  };
  const row rows[] = {
      {stamp(2026, 7, 1, 12, 0, 0), utc(2026, 7, 1, 10, 0, 0)},
      {stamp(2026, 1, 1, 12, 0, 0, 250'000'000), utc(2026, 1, 1, 11, 0, 0, 250'000)},
      {stamp(2026, 1, 31, 24, 0, 0), utc(2026, 1, 31, 23, 0, 0)},  // 24:00 is next midnight
      {stamp(2026, 3, 29, 2, 30, 0), utc(2026, 3, 29, 1, 30, 0)},  // in the gap: as 03:30
      {stamp(2026, 10, 25, 2, 30, 0), utc(2026, 10, 25, 0, 30, 0)},  // shown twice: the first
      {stamp(2026, 5, 5, 23, 59, 59, 999'999'999), utc(2026, 5, 5, 21, 59, 59, 999'999)},
  };
  for (const row& r : rows) EXPECT_EQ(to_time(r.fields), r.instant) << fields_of(r.fields);

  const calendar::time_value now = utc(2026, 12, 17, 0, 40, 1, 123456);
  EXPECT_EQ(to_time(from_time(now)), now);
}

TEST(time_stamps, out_of_range_fields_are_refused) {
  local_zone berlin("Europe/Berlin");
  struct row {
    sql_timestamp_struct fields;
    const char* kind;
  };
  const row rows[] = {
      {stamp(2026, 1, 31, 24, 0, 0, 1), "constraint_error"},
      {stamp(1900, 12, 31, 0, 0, 0), "constraint_error"},
      {stamp(2400, 1, 1, 0, 0, 0), "constraint_error"},
      {stamp(2026, 13, 1, 0, 0, 0), "constraint_error"},
      {stamp(2026, 0, 1, 0, 0, 0), "constraint_error"},
      {stamp(2026, 1, 32, 0, 0, 0), "constraint_error"},
      {stamp(2026, 1, 1, 0, 0, 0, 1'000'000'000), "constraint_error"},
      {stamp(2026, 4, 31, 0, 0, 0), "time_error"},
      {stamp(2026, 2, 29, 0, 0, 0), "time_error"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(failure_of([&] { (void)to_time(r.fields); }).first, r.kind) << fields_of(r.fields);
  }
}

TEST(guids, order_field_by_field_as_unsigned_numbers) {
  sqlguid low{}, high{};
  high.data4[7] = 1;
  EXPECT_TRUE(low < high);
  EXPECT_TRUE(high > low);
  EXPECT_FALSE(low < low);
  EXPECT_TRUE(low <= low);
  EXPECT_FALSE(low > low);
  EXPECT_TRUE(low >= low);
  sqlguid big{}, small{};
  big.data1 = 2147483648U;
  small.data1 = 2147483647U;
  small.data4.fill(0xFF);
  EXPECT_TRUE(small < big);
  EXPECT_EQ(null_guid, sqlguid{});
}

TEST(bound_parameters, text_records_keep_their_capacity) {
  namespace bp = odbc::bound_parameters;
  bp::string_parameter text(4);
  bp::set(text, "abcd");
  EXPECT_EQ(text.size, 4);
  EXPECT_EQ(text.value[4], '\0');
  const auto [kind, message] = failure_of([&] { bp::set(text, "abcde"); });
  EXPECT_EQ(kind, "constraint_error");
  EXPECT_EQ(message, "Value is too large");
  EXPECT_EQ(std::string(text.value.data()), "abcd");  // unchanged
  EXPECT_EQ(text.size, 4);
  bp::set(text, "");
  EXPECT_EQ(text.size, 0);
  EXPECT_EQ(text.value[0], '\0');

  bp::wide_string_parameter wide(5);
  EXPECT_EQ(wide.size, 5);  // never set: the capacity
  bp::set(wide, u"xyz");
  EXPECT_EQ(wide.size, 6);
  EXPECT_EQ(wide.value[3], 0);

  auto made = bp::create(std::string_view("hello"));
  EXPECT_EQ(made.length, 5u);
  EXPECT_EQ(made.size, 5);
  auto made_wide = bp::create(std::u16string_view(u"\u20AC!"));
  EXPECT_EQ(made_wide.size, 4);
  auto number = bp::create(sqlinteger{-7});
  EXPECT_EQ(number.size, 0);
  EXPECT_EQ(number.value, -7);
}

TEST(thin, wide_buffers_and_binary_lengths) {
  namespace thin = odbc::thin;
  EXPECT_EQ(thin::to_c(std::u16string(u"ab\0cd", 5)), (sqlwchar_array{u'a', u'b', 0}));
  EXPECT_EQ(thin::to_c(u""), sqlwchar_array{0});
  const sqlwchar no_nul[] = {u'x', u'y'};
  EXPECT_EQ(thin::to_native(std::span<const sqlwchar>(no_nul)), u"xy");
  const sqlwchar leading[] = {0, u'y'};
  EXPECT_EQ(thin::to_native(std::span<const sqlwchar>(leading)), u"");
  const sqlwchar pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(thin::to_native(std::span<const sqlwchar>(pair)).size(), 2u);

  EXPECT_EQ(thin::sql_len_binary_attr(4), -104);
  EXPECT_EQ(thin::sql_len_binary_attr(2147483548), -2147483648LL);
  EXPECT_EQ(thin::sql_len_binary_attr_16(32668), -32768);
  EXPECT_EQ(failure_of([] { (void)thin::sql_len_binary_attr_16(32669); }).first,
            "constraint_error");
  EXPECT_EQ(failure_of([] { (void)thin::sql_len_binary_attr(0); }).first, "constraint_error");
  EXPECT_EQ(failure_of([] { (void)thin::sql_len_binary_attr(2147483549); }).first,
            "constraint_error");
}

TEST(check, return_codes_without_diagnostics) {
  struct row {
    sqlreturn code;
    const char* kind;
    const char* text;
  };
  const row rows[] = {
      {SQL_SUCCESS, "none", ""},
      {SQL_SUCCESS_WITH_INFO, "none", ""},
      {SQL_INVALID_HANDLE, "data_error", "Invalid handle"},
      {SQL_STILL_EXECUTING, "data_error", "Still executing"},
      {SQL_NEED_DATA, "end_error", "Need data"},
      {SQL_NO_DATA, "end_error", "No data"},
      {101, "data_error", "Unknown SQLRETURN value 101"},
      {-3, "data_error", "Unknown SQLRETURN value-3"},
      {0x7FFF, "data_error", "Unknown SQLRETURN value 32767"},
  };
  for (const row& r : rows) {
    // filter_all: the filter is asked about SQL_ERROR only.
    const auto [kind, text] =
        failure_of([&] { api::check(r.code, SQL_HANDLE_ENV, nullptr, api::filter_all); });
    EXPECT_EQ(kind, r.kind) << r.code;
    EXPECT_EQ(text, r.text) << r.code;
  }
}

TEST(check, an_error_without_a_diagnostic_record_stays_an_error) {
  api::odbc_environment environment;
  api::odbc_connection connection(environment);
  const std::pair<sql_handle, sqlhandle> handles[] = {{SQL_HANDLE_ENV, environment.handle},
                                                      {SQL_HANDLE_DBC, connection.handle}};
  for (const auto& handle : handles) {
    const auto [kind, text] = failure_of(
        [&] { api::check(SQL_ERROR, handle.first, handle.second, api::no_filter); });
    EXPECT_EQ(kind, "data_error");
    EXPECT_EQ(text, "00000 (0)");
    EXPECT_EQ(failure_of([&] {
                api::check(SQL_ERROR, handle.first, handle.second, api::filter_all);
              }).first,
              "none");
  }
  // The filter sees the prepared SQLSTATE.
  static std::string seen;
  api::check(SQL_ERROR, SQL_HANDLE_DBC, connection.handle, [](const sqlstate& state) {
    seen = state.data();
    return false;
  });
  EXPECT_EQ(seen, "00000");
}

TEST(filters, compare_the_sqlstate_exactly) {
  struct row {
    api::filter_ptr filter;
    const char* state;
    const char* kind;
    const char* text;
  };
  const row rows[] = {
      {api::filter_hyc00_hy114, "HYC00", "use_error", "Optional feature not implemented"},
      {api::filter_hyc00_hy114, "HY114", "use_error",
       "No connection level asynchronous function execution"},
      {api::filter_hyc00_hy114, "hyc00", "true", ""},
      {api::filter_hy004, "HY004", "constraint_error", "Driver does not support this data type"},
      {api::filter_im001, "IM001", "use_error", "Driver does not support this function"},
      {api::filter_07009, "07009", "constraint_error", "Wrong column number"},
      {api::filter_42s02, "42S02", "status_error", "Table does not exist"},
      {api::filter_42s02, "42S01", "true", ""},
      {api::no_filter, "42S02", "true", ""},
      {api::filter_all, "42S02", "false", ""},
  };
  for (const row& r : rows) {
    sqlstate state{};
    std::copy_n(r.state, 5, state.begin());
    std::string kind, text;
    try {
      kind = r.filter(state) ? "true" : "false";
    } catch (const errors::error& failure) {
      kind = failure.kind();
      text = failure.what();
    }
    EXPECT_EQ(kind, r.kind) << r.state;
    EXPECT_EQ(text, r.text) << r.state;
  }
}

TEST(dump, hexadecimal_images) {
  EXPECT_EQ(api::dump(std::span<const char>("AB\n", 3)), "41,42,0A");
  EXPECT_EQ(api::dump(std::span<const char>()), "");
  const sqlwchar euro[] = {8364, 0x41};
  EXPECT_EQ(api::dump(std::span<const sqlwchar>(euro, 1)), "20AC");
  EXPECT_EQ(api::dump(std::span<const sqlwchar>(euro, 2)), "20AC,0041");
  const char high[] = {'\xFF'};
  EXPECT_EQ(api::dump(std::span<const char>(high, 1)), "FF");
}

}  // namespace
