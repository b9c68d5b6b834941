// The clock and daylight-saving rules that a gateway gets after its hello answer when its
// clock is off: a winter and a summer rule derived from the local time zone, completed from
// tables of well-known zone names where the local zone has no short name.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vmr_io.hpp"

namespace vmr_io::clock_rules {

// Whether a rule is the daylight-saving one; unknown when GLib and the C library disagree.
enum class dst_type : std::uint8_t { no, yes, unknown };

struct time_data {
  elv::zone_data zone = elv::gmt;
  dst_type dst = dst_type::no;
};

// The local time zone as two sources see it.
struct local_zone {
  // GLib's zone (its intervals, offsets, daylight flags and abbreviations).
  GTimeZone* zone = nullptr;
  // The C library's offset from UTC at a moment, in minutes east; it wins when GLib disagrees.
  std::function<std::int32_t(time_point)> system_offset;
};

struct rules {
  time_data winter;
  time_data summer;
  // The current abbreviation as GLib gives it, ", daylight saving time" while in force;
  // "undefined" when GLib has no interval for now.
  std::string os_zone;
};

// The gateway's clock is set only when it is off by more than this.
inline constexpr duration clock_tolerance = std::chrono::seconds(120);
[[nodiscard]] bool is_off(duration drift);

// The rules for the year of `now`. Each disagreement between GLib's and the C library's offset
// adds one "Invalid time zone offset ..." line to `notes`. errors::constraint_error when the
// zone fits no rule a gateway can hold (an offset outside -12 h .. +13 h, or no table row).
[[nodiscard]] rules make_rules(const local_zone& local, time_point now,
                               std::vector<std::string>& notes);

// "CET +1", "CEST +2 DST", "UTC-2": the name (or UTC), the offset in hours, " DST" when the
// rule is known to be the daylight-saving one.
[[nodiscard]] std::string image(const time_data& data);

// The table entry (column 1 standard, 2 daylight) of a whole-hour offset; nullptr for an
// empty entry. errors::constraint_error for a row outside -12 .. 12.
[[nodiscard]] const elv::zone_data* north_zone(int row, int column);
[[nodiscard]] const elv::zone_data* south_zone(int row, int column);

}  // namespace vmr_io::clock_rules
