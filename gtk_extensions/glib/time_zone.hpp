// GLib's time zones: the local zone, UTC, zones named by an identifier and zones of a
// fixed offset, and for each the intervals of standard and daylight-saving time with
// their offsets and abbreviations.
//
// Every gtk_new variant returns a pointer that owns one GLib reference; the holder drops
// it with g_time_zone_unref. No state, no lock: any thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace glib::time_zone {

using gtime_zone = GTimeZone*;

// How a time stamp is read: local standard time, local daylight time, or UTC.
enum class gtime_type : int {
  g_time_type_standard = G_TIME_TYPE_STANDARD,
  g_time_type_daylight = G_TIME_TYPE_DAYLIGHT,
  g_time_type_universal = G_TIME_TYPE_UNIVERSAL,
};

// An index into the zone's periods of one offset; -1 for none.
using interval = std::int32_t;

// The zone of an identifier ("Europe/Berlin", "+01:00:00", "UTC"); constraint_error when
// GLib does not know it.
[[nodiscard]] gtime_zone gtk_new(std::string_view identifier);
[[nodiscard]] gtime_zone gtk_new_local();
[[nodiscard]] gtime_zone gtk_new_utc();
// The zone of a fixed offset east of UTC, rounded to whole seconds ("+05:30:00").
[[nodiscard]] gtime_zone gtk_new_offset(std::chrono::nanoseconds offset);
// The identifier gtk_new_offset uses: sign, then hours, minutes and seconds of two digits
// each (hours from 100 up keep their last two digits). constraint_error beyond 32-bit
// seconds.
[[nodiscard]] std::string offset_identifier(std::chrono::nanoseconds offset);

void ref(gtime_zone zone);

// The interval holding the time stamp (seconds since 1970-01-01 00:00:00, read as `type`
// says), -1 when none does.
[[nodiscard]] interval find_interval(gtime_zone zone, gtime_type type, std::int64_t time);
// The interval holding the moment.
[[nodiscard]] interval find_interval(gtime_zone zone, std::chrono::system_clock::time_point time);
// The interval GLib adjusts the time stamp into (the adjusted stamp is not returned).
[[nodiscard]] interval adjust_time(gtime_zone zone, gtime_type type, std::int64_t time);
[[nodiscard]] interval adjust_time(gtime_zone zone, std::chrono::system_clock::time_point time);

// Seconds east of UTC in the interval.
[[nodiscard]] std::chrono::seconds get_offset(gtime_zone zone, interval index);
[[nodiscard]] bool is_dst(gtime_zone zone, interval index);
// "CET", "CEST" ...; "" when GLib has none.
[[nodiscard]] std::string get_abbreviation(gtime_zone zone, interval index);
[[nodiscard]] std::string get_identifier(gtime_zone zone);

// The moment as a count of seconds since 1970-01-01 00:00:00 UTC, rounded to the nearest
// second (halves away from zero).
[[nodiscard]] std::int64_t to_stamp(std::chrono::system_clock::time_point time);

}  // namespace glib::time_zone
