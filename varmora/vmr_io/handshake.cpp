// The hello answer of a gateway: its connection published, the GUI told, its clock checked
// against ours and, when off by more than two minutes, set with the two daylight-saving rules
// of the local time zone; then its NTP server list is asked for. Socket server's thread.
#include <cmath>
#include <memory>
#include <optional>

#include "textora/calendar.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_io/clock_rules.hpp"
#include "vmr_io/registry.hpp"

namespace vmr_io {

namespace clock_rules {

namespace {

using std::chrono::hours;
using elv::day_of_week;
using elv::zone_data;

// The rows are whole UTC offsets in hours, both ends included, which makes 25 of them. Offset h
// lies at index h + 12.
constexpr int first_row = -12;
constexpr int last_row = 12;
constexpr std::size_t rows = last_row - first_row + 1;

using table = std::array<std::array<std::optional<zone_data>, 2>, rows>;

// A null name gives an empty cell. The other values are common to the northern standard rules:
// they begin on a Sunday in October at 3, with the row as offset.
std::optional<zone_data> standard(const char* name, int row) {
  if (name == nullptr) return std::nullopt;
  return zone_data(name, 10, day_of_week::su, 3, hours(row));
}

// The list is read by position, so an entry added or removed in the middle would move the zones
// after it to another offset.
table make_north() {
  struct names {
    const char* standard;
    const char* daylight;
  };
  // Rows -12 .. 12; from row 4 on the daylight rule is the standard one.
  static constexpr std::array<names, rows> list{{
      {nullptr, nullptr}, {"SST", "SDT"}, {"HAST", "HADT"}, {"AKST", "AKDT"},
      {"PST", "PDT"},     {"MST", "MDT"}, {"CST", "CDT"},   {"EST", "EDT"},
      {"AST", nullptr},   {"WGT", "WGST"}, {nullptr, nullptr}, {"EGT", "EGST"},
      {"GMT", "BST"},     {"CET", "CEST"}, {"EET", "EEST"}, {"FET", "FEST"},
      {"SAMT", nullptr},  {"YEKT", nullptr}, {"OMST", nullptr}, {"KRAT", nullptr},
      {"IRKT", nullptr},  {"YAKT", nullptr}, {"VLAT", nullptr}, {"MAGT", nullptr},
      {"PETT", nullptr}}};
  table result;
  for (int row = first_row; row <= last_row; ++row) {
    // Row 1, for example, is index 13, CET with CEST.
    const auto& entry = list[static_cast<std::size_t>(row - first_row)];
    auto& cells = result[static_cast<std::size_t>(row - first_row)];
    cells[0] = standard(entry.standard, row);
    // From here on both columns give the same rule. Below row 4, a missing daylight name leaves
    // the second cell empty instead, as for AST.
    if (row >= 4) {
      cells[1] = cells[0];
    } else if (entry.daylight != nullptr) {
      // The row is the standard offset, so daylight time is one hour more: CEST stands in row 1
      // with an offset of 2 h.
      cells[1] = zone_data(entry.daylight, 3, day_of_week::su, 2, hours(row + 1));
    }
  }
  return result;
}

// Fills seven rows and leaves the others empty. As in the north, the row is the standard offset,
// the first column the standard rule and the second the daylight one.
table make_south() {
  table result;
  const auto put = [&](int row, zone_data winter, std::optional<zone_data> summer) {
    auto& cells = result[static_cast<std::size_t>(row - first_row)];
    cells[0] = winter;
    cells[1] = summer;
  };
  put(-6, zone_data("EAST", 3, day_of_week::su, 3, hours(-6)),
      zone_data("EASST", 10, day_of_week::su, 3, hours(-5)));
  put(-5, zone_data("COT", 3, day_of_week::su, 3, hours(-5)), std::nullopt);
  put(-4, zone_data("CLT", 3, day_of_week::su, 3, hours(-4)),
      zone_data("CLST", 3, day_of_week::su, 2, hours(-3)));
  put(-3, zone_data("BRT", 3, day_of_week::su, 3, hours(-3)),
      zone_data("BRST", 10, day_of_week::su, 3, hours(-2)));
  put(8, zone_data("AWST", 3, day_of_week::su, 2, hours(8)),
      zone_data("AWDT", 10, day_of_week::su, 3, hours(9)));
  put(10, zone_data("AEST", 3, day_of_week::su, 2, hours(10)),
      zone_data("AEDT", 10, day_of_week::su, 3, hours(11)));
  put(12, zone_data("NZST", 3, day_of_week::su, 2, hours(12)),
      zone_data("NZDT", 10, day_of_week::su, 3, hours(13)));
  return result;
}

// Built once and never changed, so the pointers look_up hands out stay valid while the program
// runs.
const table north_zones = make_north();
const table south_zones = make_south();

// Keeps two cases apart: a row or column outside the table throws, a cell inside it without a zone
// gives null. North row 13 throws, row -12 gives null.
const zone_data* look_up(const table& zones, int row, int column) {
  // Must come before the index is computed, since a negative difference would turn into a huge
  // unsigned index.
  if (row < first_row || row > last_row) {
    throw errors::constraint_error("No time zone rule for the UTC offset of " +
                                   textora::integers::image(row) + " h");
  }
  if (column < 1 || column > 2) throw errors::constraint_error("No such time zone column");
  const auto& cell =
      zones[static_cast<std::size_t>(row - first_row)][static_cast<std::size_t>(column - 1)];
  return cell ? &*cell : nullptr;
}

// Copies a table entry into the rule; an empty entry leaves the rule as it is.
void set(time_data& rule, const zone_data* entry) {
  if (entry != nullptr) rule.zone = *entry;
}

// A whole number of hours, halves away from zero.
int hours_of(duration offset) {
  // 5.5 h gives 6 and -3.5 h gives -4.
  return static_cast<int>(std::lround(std::chrono::duration<double>(offset).count() / 3600.0));
}

gint64 unix_seconds(time_point stamp) {
  return std::chrono::duration_cast<std::chrono::seconds>(stamp.time_since_epoch()).count();
}

// Takes the stamp as UTC. A negative result means that the zone has no interval for that moment,
// so callers test for it before using the index.
int find(GTimeZone* zone, time_point stamp) {
  return g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, unix_seconds(stamp));
}

// The moment the local clock shows 00:00 on the day, as GLib's zone places it.
std::optional<time_point> midnight(GTimeZone* zone, int year, int month) {
  // GLib returns null if it cannot form the date; the empty result then makes create return a
  // default rule.
  GDateTime* moment = g_date_time_new(zone, year, month, 1, 0, 0, 0.0);
  if (moment == nullptr) return std::nullopt;
  const gint64 seconds = g_date_time_to_unix(moment);
  g_date_time_unref(moment);
  return time_point(std::chrono::seconds(seconds));
}

// The upper limit is 13 h because daylight time at row 12 reaches it (NZDT). The exception ends
// make_rules, and set_clock then leaves the cube's clock as it is.
void check_range(duration offset) {
  if (offset < hours(-12) || offset > hours(13)) {
    throw errors::constraint_error("The UTC offset of " +
                                   textora::integers::image(static_cast<std::int32_t>(
                                       std::chrono::duration_cast<std::chrono::minutes>(offset)
                                           .count())) +
                                   "min is beyond what a cube can hold");
  }
}

// Samples the zone at one moment for its offset, name and daylight flag. The month and hour at
// which the rule starts are not taken from the zone; the caller gives them.
time_data create(const local_zone& local, std::optional<time_point> stamp, int start, int hour,
                 std::vector<std::string>& notes) {
  time_data result;
  if (!stamp) return result;
  const int interval = find(local.zone, *stamp);
  if (interval < 0) return result;
  const std::string name = get_name(local.zone, interval);
  const std::int32_t glib_seconds = g_time_zone_get_offset(local.zone, interval);
  duration offset = std::chrono::seconds(glib_seconds);
  result.dst = g_time_zone_is_dst(local.zone, interval) ? dst_type::yes : dst_type::no;
  const std::int32_t glib_minutes = glib_seconds / 60;
  const std::int32_t system_minutes = local.system_offset(*stamp);
  // The offset is read from two sources, and on a difference the system's wins. With 60 min from
  // GLib and 120 from the system, a note is added, the rule gets 2 h, and the daylight flag, which
  // came from GLib too, becomes unknown.
  if (glib_minutes != system_minutes) {
    notes.push_back("Invalid time zone offset " + textora::integers::image(glib_minutes) +
                    "min reported by GLib, expected " + textora::integers::image(system_minutes) +
                    "min");
    result.dst = dst_type::unknown;
    offset = std::chrono::minutes(system_minutes);
  }
  // Checked after the correction above, so the offset that will be used is the one judged.
  check_range(offset);
  // A name of up to five characters is kept; a longer one is left out, though its offset stays.
  if (name.size() <= 5) {
    result.zone = zone_data(name, start, day_of_week::su, hour, offset);
  } else {
    result.zone = zone_data("", start, day_of_week::su, 0, offset);
  }
  return result;
}

}  // namespace

const elv::zone_data* north_zone(int row, int column) {
  return look_up(north_zones, row, column);
}

const elv::zone_data* south_zone(int row, int column) {
  return look_up(south_zones, row, column);
}

// Works for a clock ahead or behind; a drift of exactly the tolerance is not yet off.
bool is_off(duration drift) {
  return drift > clock_tolerance || drift < -clock_tolerance;
}

// Samples January and June, tells from their offsets and daylight flags which hemisphere applies,
// and takes zones without a name from the tables. notes is filled even if the call then throws.
rules make_rules(const local_zone& local, time_point now, std::vector<std::string>& notes) {
  rules result;
  const int current = find(local.zone, now);
  // GLib's daylight flag is believed only if its offset in seconds agrees with the system's in
  // minutes.
  const bool is_dst = current >= 0 &&
                      g_time_zone_get_offset(local.zone, current) ==
                          60 * local.system_offset(now) &&
                      g_time_zone_is_dst(local.zone, current);
  // os_zone is text for the trace and has no influence on the rules.
  if (current < 0) {
    result.os_zone = "undefined";
  } else {
    const char* abbreviation = g_time_zone_get_abbreviation(local.zone, current);
    result.os_zone = abbreviation != nullptr ? abbreviation : "";
    if (is_dst) result.os_zone += ", daylight saving time";
  }
  // The year is taken in the local zone: at 23:30 UTC on 31 December a zone at +1 h is already in
  // the next one. 1970 remains if GLib cannot convert the moment.
  int year = 1970;
  {
    GDateTime* moment = g_date_time_new_from_unix_utc(unix_seconds(now));
    GDateTime* local_moment = moment != nullptr ? g_date_time_to_timezone(moment, local.zone)
                                                : nullptr;
    if (local_moment != nullptr) year = g_date_time_get_year(local_moment);
    if (local_moment != nullptr) g_date_time_unref(local_moment);
    if (moment != nullptr) g_date_time_unref(moment);
  }
  time_data& winter = result.winter;
  time_data& summer = result.summer;
  // winter stands for January and summer for June, wherever the zone lies. South of the equator,
  // winter therefore holds the daylight rule, which starts in October there.
  winter = create(local, midnight(local.zone, year, 1), 10, 3, notes);
  summer = create(local, midnight(local.zone, year, 6), 3, 2, notes);
  if (winter.zone.offset() == summer.zone.offset()) {
    // No daylight saving.
    if (winter.zone.length() == 0) {
      // An offset that includes daylight saving belongs to the row one hour lower: 2 h leads to
      // row 1, second column, CEST, which is 2 h again. The test against -12 keeps that row inside
      // the table.
      const int index = hours_of(winter.zone.offset());
      if (is_dst && index > -12) {
        set(winter, north_zone(index - 1, 2));
        set(summer, north_zone(index - 1, 2));
      } else {
        set(winter, north_zone(index, 1));
        set(summer, north_zone(index, 1));
      }
    }
  } else if (summer.dst == dst_type::yes) {
    // Northern hemisphere. January's sample gives the standard offset whether or not
    // daylight saving is in force now, so the row is that offset as it stands.
    if (winter.zone.length() == 0) {
      // 1 h gives CET for winter and CEST for summer.
      const int index = hours_of(winter.zone.offset());
      set(winter, north_zone(index, 1));
      set(summer, north_zone(index, 2));
    }
  } else if (winter.dst == dst_type::yes) {
    // Southern hemisphere: June's sample is the standard offset.
    if (summer.zone.length() == 0) {
      // 10 h gives AEST for June and AEDT for January. In a row the southern table leaves empty,
      // the sampled values stay.
      const int index = hours_of(summer.zone.offset());
      set(summer, south_zone(index, 1));
      set(winter, south_zone(index, 2));
    }
  } else if (winter.zone.length() == 0) {
    // The offsets differ but neither sample is known to be daylight time, as when GLib's flags
    // were rejected. Both rules then get the standard zone of January's offset.
    const int index = hours_of(winter.zone.offset());
    set(winter, north_zone(index, 1));
    set(summer, north_zone(index, 1));
  }
  return result;
}

// A named zone shows its name, a blank and the offset; one without a name shows the offset
// directly after "UTC".
std::string image(const time_data& data) {
  const double hours_value = std::chrono::duration<double>(data.zone.offset()).count() / 3600.0;
  std::string result = data.zone.length() > 0 ? std::string(data.zone.name()) + " " : "UTC";
  result += textora::float_edit<double>::image(hours_value, 10, true, 250, -2);
  if (data.dst == dst_type::yes) result += " DST";
  return result;
}

}  // namespace clock_rules

// ---------------------------------------------------------------------------------------
// The hello answer

namespace {

using vmr_trace::trace_type;

// Sends the cube the rules for both halves of the year, or nothing if no rule fits.
void set_clock(cube_client& client) {
  // Owns the zone until the function ends; local below merely borrows the pointer.
  const std::unique_ptr<GTimeZone, decltype(&g_time_zone_unref)> zone(g_time_zone_new_local(),
                                                                      &g_time_zone_unref);
  // This is the second source that create and make_rules compare GLib's offsets with.
  const clock_rules::local_zone local{zone.get(), [](time_point stamp) {
                                        return textora::calendar::local_offset(
                                            std::chrono::time_point_cast<std::chrono::microseconds>(
                                                stamp));
                                      }};
  // Declared outside the try so that the handler can still trace the notes gathered before the
  // exception.
  std::vector<std::string> notes;
  clock_rules::rules rules;
  try {
    rules = clock_rules::make_rules(local, std::chrono::system_clock::now(), notes);
  } catch (const errors::constraint_error& error) {
    for (const std::string& line : notes) trace(line, trace_type::mode_text);
    // No rule the cube can hold: its clock stays as it is.
    trace("Cannot set cube at " + client.get_client_name() + " clock and time zone: " +
              error.what(),
          trace_type::error_text);
    return;
  }
  for (const std::string& line : notes) trace(line, trace_type::mode_text);
  trace("Setting cube at " + client.get_client_name() + " clock and time zone to " +
            clock_rules::image(rules.winter) + ", " + clock_rules::image(rules.summer) + " [" +
            rules.os_zone + "]",
        trace_type::error_text);
  // Only the zones go to the cube; the daylight flags served to build and trace the rules.
  client.set_time(rules.winter.zone, rules.summer.zone);
}

}  // namespace

// The connection is announced to the broker and the GUI before the clock is dealt with, so a cube
// whose clock cannot be set is still shown as connected.
void cube_client::handshake_received() {
  const rf_address address = get_rf_address(true);
  // While the application is exiting, nothing is published or requested any more.
  if (vmr_trace::exiting.load()) return;
  // Loaded once, so the pointer tested is the one used; without a publisher this step is skipped.
  if (state_publisher* broker = publisher.load()) {
    const mqtt_message_type policy = mqtt_connection_policy.load();
    broker->publish_connection(*this, address, true, policy);
    broker->publish_duty(*this, address, get_duty(), policy);
  }
  {
    connected_request request(id);
    gtk::main::router::request(request);
  }
  const duration drift = get_clock_difference();
  vmr_io::trace("Cube at " + get_client_name() + " has clock skew " +
            vmr_trace::image(std::chrono::duration<double>(drift)),
        trace_type::mode_text);
  // A clock within the tolerance is left alone; the NTP servers are asked for in either case.
  if (clock_rules::is_off(drift)) set_clock(*this);
  query_ntp_servers();
}

std::string cube_client::get_client_name() const {
  return listener().get_factory().get_client_name(*this);
}

}  // namespace vmr_io
