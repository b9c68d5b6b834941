/*
 * Wraps GLib's time zone calls, turning null zones and invalid time types into constraint_error
 * and GLib's strings into copies. Fixed offsets are first written as an identifier and then looked
 * up like a named zone. Lookups by system_clock moment round it with to_stamp and go on as
 * universal time; the interval they return is the index that the offset, daylight and abbreviation
 * queries take.
 */
#include "glib/time_zone.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "glib/object.hpp"
#include "textora/errors.hpp"

namespace glib::time_zone {

namespace {

// An enum class can hold any int through a cast, so a value outside the three cases leaves the
// switch and throws.
GTimeType checked(gtime_type type) {
  switch (type) {
    case gtime_type::g_time_type_standard:
    case gtime_type::g_time_type_daylight:
    case gtime_type::g_time_type_universal:
      return static_cast<GTimeType>(type);
  }
  throw errors::constraint_error("Invalid time type");
}

gtime_zone checked(GTimeZone* zone) {
  if (zone == nullptr) throw errors::constraint_error("No such time zone");
  return zone;
}

// Expects a value that is not negative: 7 gives "07" and 30 gives "30".
void two_digits(std::string& text, std::int64_t value) {
  text += static_cast<char>('0' + (value / 10) % 10);
  text += static_cast<char>('0' + value % 10);
}

}  // namespace

gtime_zone gtk_new(std::string_view identifier) {
  // GLib's older constructor turns an unknown identifier into UTC without a word; this
  // one says so with a null result.
  return checked(g_time_zone_new_identifier(object::c_string(identifier)));
}

gtime_zone gtk_new_local() {
  return checked(g_time_zone_new_local());
}

gtime_zone gtk_new_utc() {
  return checked(g_time_zone_new_utc());
}

std::string offset_identifier(std::chrono::nanoseconds offset) {
  // Negating the lowest 64-bit value would overflow, so the branch below adds 1 before negating
  // and adds it back once the number is unsigned.
  const std::int64_t nanoseconds = offset.count();
  // The magnitude in whole seconds, halves away from zero, computed without overflow.
  const std::uint64_t magnitude_ns = nanoseconds < 0
                                         ? static_cast<std::uint64_t>(-(nanoseconds + 1)) + 1
                                         : static_cast<std::uint64_t>(nanoseconds);
  // Adding half a second before the division rounds: 1.5 s becomes 2,000,000,000 / 1,000,000,000 =
  // 2.
  const std::uint64_t seconds_rounded = (magnitude_ns + 500'000'000U) / 1'000'000'000U;
  if (seconds_rounded > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw errors::constraint_error("Time zone offset out of range");
  }
  auto seconds = static_cast<std::int64_t>(seconds_rounded);
  // An offset of 19800 s gives 5 hours with 1800 s left, then 30 minutes with 0 s left:
  // "+05:30:00".
  const std::int64_t hours = seconds / 3600;
  seconds %= 3600;
  const std::int64_t minutes = seconds / 60;
  seconds %= 60;
  // The sign comes from the offset before rounding, so -0.4 s gives "-00:00:00".
  std::string text(nanoseconds < 0 ? "-" : "+");
  two_digits(text, hours);
  text += ':';
  two_digits(text, minutes);
  text += ':';
  two_digits(text, seconds);
  return text;
}

gtime_zone gtk_new_offset(std::chrono::nanoseconds offset) {
  return gtk_new(offset_identifier(offset));
}

void ref(gtime_zone zone) {
  (void)g_time_zone_ref(zone);
}

interval find_interval(gtime_zone zone, gtime_type type, std::int64_t time) {
  return g_time_zone_find_interval(zone, checked(type), time);
}

interval find_interval(gtime_zone zone, std::chrono::system_clock::time_point time) {
  return find_interval(zone, gtime_type::g_time_type_universal, to_stamp(time));
}

interval adjust_time(gtime_zone zone, gtime_type type, std::int64_t time) {
  // GLib writes the adjusted stamp through the pointer, so it gets a local copy.
  gint64 adjusted = time;
  return g_time_zone_adjust_time(zone, checked(type), &adjusted);
}

interval adjust_time(gtime_zone zone, std::chrono::system_clock::time_point time) {
  return adjust_time(zone, gtime_type::g_time_type_universal, to_stamp(time));
}

// The index must come from a lookup in the same zone, since each zone numbers its own intervals.
std::chrono::seconds get_offset(gtime_zone zone, interval index) {
  return std::chrono::seconds(g_time_zone_get_offset(zone, index));
}

bool is_dst(gtime_zone zone, interval index) {
  return g_time_zone_is_dst(zone, index) != 0;
}

std::string get_abbreviation(gtime_zone zone, interval index) {
  return object::copy(g_time_zone_get_abbreviation(zone, index));
}

std::string get_identifier(gtime_zone zone) {
  return object::copy(g_time_zone_get_identifier(zone));
}

std::int64_t to_stamp(std::chrono::system_clock::time_point time) {
  const std::int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = nanoseconds / 1'000'000'000;
  // Division truncates toward zero, so the rest has the sign of the moment: 1.5 s leaves 1 and
  // +500,000,000 and becomes 2, while -1.5 s leaves -1 and -500,000,000 and becomes -2.
  const std::int64_t rest = nanoseconds % 1'000'000'000;
  if (rest >= 500'000'000) ++seconds;
  if (rest <= -500'000'000) --seconds;
  return seconds;
}

}  // namespace glib::time_zone
