// The date texts of mail and HTTP headers.
//
// to_string writes the mail form with the local time and a numeric zone
// ("Sun, 6 Nov 1994 08:49:37 +0100"); to_http_date writes the form that HTTP senders must
// use ("Sun, 06 Nov 1994 08:49:37 GMT"). to_time reads the three forms that HTTP recipients
// accept:
//   Sun, 06 Nov 1994 08:49:37 GMT        (also with a numeric zone or a zone name)
//   Sunday, 06-Nov-94 08:49:37 GMT       (two-digit years: below 50 are 20xx, others 19xx)
//   Sun Nov  6 08:49:37 1994             (UTC)
// Week-day, month and zone names are found in any letter case, long and short forms alike;
// the week day is not compared with the date.
//
// Every failure of to_time is errors::data_error with one of the texts below, except where
// the text ends at a place where one particular character must follow (the comma after the
// week day, the character after the day number, the hyphen after a hyphenated month, each
// colon, the zone sign): that is errors::constraint_error, so a text without a zone raises
// it.
//
// The name tables are filled during static initialisation, before main() starts any thread,
// and only read afterwards: every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tables.hpp"
#include "tables/names.hpp"
#include "textora/calendar.hpp"

namespace textora::time_conversions {

using time_value = calendar::time_value;
using week_day = calendar::week_day;

// The name check of the name tables: accepts every name.
void check_spelling(std::string_view name);
// Whether the character at `pointer` is not an ASCII letter or digit, so that a name found
// just before it ends a whole word. errors::constraint_error when `pointer` is not inside
// `source`.
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);

using day_tables = tables<week_day>::names<&check_spelling, &check_matched>;
using month_tables = tables<std::int32_t>::names<&check_spelling, &check_matched>;
// Offsets from UTC in minutes, positive east.
using zone_tables = tables<std::int32_t>::names<&check_spelling, &check_matched>;

// "Mon" .. "Sun" and "Monday" .. "Sunday".
extern const day_tables::dictionary week_days;
// "Jan" .. "Dec" and the full names: 1 .. 12.
extern const month_tables::dictionary months;
// "UT", "GMT", "Z" (0), the North American zones ("EDT" -240 .. "PST" -480) and the military
// letters "A" (-60), "M" (-720), "N" (60), "Y" (720).
extern const zone_tables::dictionary zones;

// The mail form in the local time zone; "GMT" as the zone when the system cannot tell its
// time zone.
[[nodiscard]] std::string to_string(time_value date);
// The IMF-fixdate form of HTTP, always in UTC.
[[nodiscard]] std::string to_http_date(time_value date);

// The time of a date text, to the second.
[[nodiscard]] time_value to_time(std::string_view date);

}  // namespace textora::time_conversions
