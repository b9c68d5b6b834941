// The vocabulary of a MAX! installation: radio addresses, room numbers, temperatures, valve
// fractions, device kinds, modes, week days and the week program, and the two records that
// describe one device, its configuration (`device_parameters`) and its latest status
// (`device_data`).
//
// Addresses, room ids and the scalar values are distinct small types, so an RF address can
// never be passed where a room id or a position is meant. Every constructor from a plain
// number checks the range and raises errors::constraint_error outside it. Temperatures and
// fractions are exact fixed-point counts and compare exactly.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textora/errors.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Time spans with nanosecond resolution; a time of day is a span from midnight (0 .. 24 h).
using duration = std::chrono::nanoseconds;
// A calendar time of the platform clock.
using calendar_time = std::chrono::system_clock::time_point;

// Radio address of a device or a cube: 24 significant bits.
class rf_address {
public:
  static constexpr std::uint32_t last = 0xFFFFFF;
  constexpr rf_address() = default;
  constexpr explicit rf_address(std::uint32_t value) : value_(value) {
    if (value > last) throw errors::constraint_error("RF address out of range");
  }
  [[nodiscard]] constexpr std::uint32_t value() const { return value_; }
  friend constexpr auto operator<=>(rf_address, rf_address) = default;

private:
  std::uint32_t value_ = 0;
};

// Number of a room in the cube, 0 .. 255; `no_room` (0) stands for no room at all.
class room_id {
public:
  constexpr room_id() = default;
  constexpr explicit room_id(unsigned value) : value_(static_cast<std::uint8_t>(value)) {
    if (value > 255) throw errors::constraint_error("Room id out of range");
  }
  [[nodiscard]] constexpr std::uint8_t value() const { return value_; }
  friend constexpr auto operator<=>(room_id, room_id) = default;

private:
  std::uint8_t value_ = 0;
};

inline constexpr room_id no_room{0};

// A temperature in degrees Celsius, −4.0 .. 135.0 in steps of exactly 0.1, held as tenths.
// In status records the lowest value −4.0 stands for "no known temperature".
class centigrade {
public:
  static constexpr std::int16_t first_tenths = -40;
  static constexpr std::int16_t last_tenths = 1350;
  constexpr centigrade() = default;
  // The temperature of `degrees`, rounded to the nearest tenth (halves away from zero).
  constexpr explicit centigrade(double degrees)
      : centigrade(from_tenths(round_tenths(degrees * 10.0))) {}
  [[nodiscard]] static constexpr centigrade from_tenths(long tenths) {
    if (tenths < first_tenths || tenths > last_tenths) {
      throw errors::constraint_error("Temperature out of range");
    }
    centigrade result;
    result.tenths_ = static_cast<std::int16_t>(tenths);
    return result;
  }
  [[nodiscard]] constexpr std::int16_t tenths() const { return tenths_; }
  [[nodiscard]] constexpr double degrees() const { return tenths_ / 10.0; }
  friend constexpr auto operator<=>(centigrade, centigrade) = default;

private:
  static constexpr long round_tenths(double x) {
    // Out-of-range reals (NaN included) must not reach the integer conversion.
    if (!(x > -100000.0 && x < 100000.0))
      throw errors::constraint_error("Temperature out of range");
    return x < 0 ? -static_cast<long>(-x + 0.5) : static_cast<long>(x + 0.5);
  }
  std::int16_t tenths_ = 0;
};

inline constexpr centigrade no_temperature = centigrade::from_tenths(centigrade::first_tenths);

// A fraction 0.0 .. 1.0 held as a count of 1/1024 (1.0 is 1024): valve positions, valve
// limits, the cube's duty cycle.
class ratio {
public:
  static constexpr std::uint16_t one = 1024;
  constexpr ratio() = default;
  // `value` × 1024 rounded to the nearest count; a constraint error outside 0 .. 1024.
  constexpr explicit ratio(double value) {
    const double x = value * one;
    if (!(x > -0.5 && x < one + 0.5)) throw errors::constraint_error("Ratio out of range");
    count_ = static_cast<std::uint16_t>(x + 0.5);
  }
  [[nodiscard]] static constexpr ratio from_count(unsigned count) {
    if (count > one) throw errors::constraint_error("Ratio out of range");
    ratio result;
    result.count_ = static_cast<std::uint16_t>(count);
    return result;
  }
  [[nodiscard]] constexpr std::uint16_t count() const { return count_; }
  [[nodiscard]] constexpr double value() const { return static_cast<double>(count_) / one; }
  friend constexpr auto operator<=>(ratio, ratio) = default;

private:
  std::uint16_t count_ = 0;
};

// Number of set points of one day of a week program.
inline constexpr std::size_t max_points = 13;

enum class device_type : std::uint8_t {
  cube,
  radiator_thermostat,
  radiator_thermostat_plus,
  wall_thermostat,
  shutter_contact,
  eco_button,
  unknown
};

enum class operating_mode : std::uint8_t { automatic, manual, vacation, boost };

// The system's own numbering, Monday first (the cube's starts on Saturday).
enum class week_day : std::uint8_t { mo, tu, we, th, fr, sa, su };

enum class display_mode : std::uint8_t { display_set_temperature, display_is_temperature };

[[nodiscard]] constexpr bool is_thermostat(device_type kind) {
  return kind == device_type::radiator_thermostat ||
         kind == device_type::radiator_thermostat_plus || kind == device_type::wall_thermostat;
}
[[nodiscard]] constexpr bool is_radiator(device_type kind) {
  return kind == device_type::radiator_thermostat || kind == device_type::radiator_thermostat_plus;
}

// The kinds a device can be linked with: radiator_thermostat .. eco_button.
class partner_device_type {
public:
  constexpr explicit partner_device_type(device_type kind) : kind_(kind) {
    if (kind < device_type::radiator_thermostat || kind > device_type::eco_button) {
      throw errors::constraint_error("Not a partner device type");
    }
  }
  [[nodiscard]] constexpr device_type kind() const { return kind_; }
  friend constexpr bool operator==(partner_device_type, partner_device_type) = default;

private:
  device_type kind_;
};

// The kinds that can be put into a room: radiator_thermostat .. shutter_contact.
class room_device_type {
public:
  constexpr explicit room_device_type(device_type kind) : kind_(kind) {
    if (kind < device_type::radiator_thermostat || kind > device_type::shutter_contact) {
      throw errors::constraint_error("Not a room device type");
    }
  }
  [[nodiscard]] constexpr device_type kind() const { return kind_; }
  friend constexpr bool operator==(room_device_type, room_device_type) = default;

private:
  device_type kind_;
};

// A small set of named flags held in one octet (setting_mode, handshake, device_status).
template <class Tag>
class flag_set {
public:
  constexpr flag_set() = default;
  constexpr explicit flag_set(std::uint8_t bits) : bits_(bits) {}
  [[nodiscard]] constexpr std::uint8_t bits() const { return bits_; }
  [[nodiscard]] constexpr bool has(flag_set other) const {
    return (bits_ & other.bits_) == other.bits_ && other.bits_ != 0;
  }
  [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
  constexpr flag_set& operator|=(flag_set other) {
    bits_ |= other.bits_;
    return *this;
  }
  friend constexpr flag_set operator|(flag_set left, flag_set right) {
    return flag_set(static_cast<std::uint8_t>(left.bits_ | right.bits_));
  }
  friend constexpr bool operator==(flag_set, flag_set) = default;

private:
  std::uint8_t bits_ = 0;
};

// What the topology and thermostat operations do: send the radio command (s_command),
// record the new values in the client's model (s_response), both or neither.
using setting_mode = flag_set<struct setting_mode_tag>;
inline constexpr setting_mode s_command{1};
inline constexpr setting_mode s_response{2};

// One step of a day program: `point` holds until `last` (a time of day).
struct set_point {
  duration last{};
  centigrade point{};
  friend bool operator==(const set_point&, const set_point&) = default;
};

using points_list = std::vector<set_point>;

// One day of a week program: up to 13 points, of which the first `length` count.
class day_schedule {
public:
  day_schedule() = default;
  // A constraint error for more than 13 points.
  explicit day_schedule(std::span<const set_point> points);
  [[nodiscard]] std::size_t length() const { return length_; }
  // Points 0 .. length − 1 (0-based here).
  [[nodiscard]] std::span<const set_point> points() const { return {points_.data(), length_}; }
  [[nodiscard]] const set_point& point(std::size_t index) const;
  // Points beyond the length play no part.
  friend bool operator==(const day_schedule& left, const day_schedule& right);

private:
  std::size_t length_ = 0;
  std::array<set_point, max_points> points_{};
};

// The week program, indexed by week day Monday .. Sunday; a fresh one has seven empty days.
//
// The seven days (1.5 KB) are held out of line and made on the first write access: every
// device record holds a week program, but only a configuration reply or a caller that
// writes one fills it, and a model of 255 devices built from the metadata block alone would
// otherwise write and clear 380 KB. Reading a program that was never written gives the
// empty days. A copy is a deep copy, so copies never share their days.
class week_schedule {
public:
  week_schedule() = default;
  week_schedule(const week_schedule& other);
  week_schedule(week_schedule&& other) noexcept = default;
  week_schedule& operator=(const week_schedule& other);
  week_schedule& operator=(week_schedule&& other) noexcept = default;
  ~week_schedule() = default;

  // Makes the days when the program has none yet.
  [[nodiscard]] day_schedule& operator[](week_day day) {
    return days()[static_cast<std::size_t>(day)];
  }
  [[nodiscard]] const day_schedule& operator[](week_day day) const {
    return (days_ ? *days_ : empty_week)[static_cast<std::size_t>(day)];
  }
  friend bool operator==(const week_schedule& left, const week_schedule& right);

private:
  using week_days = std::array<day_schedule, 7>;
  static const week_days empty_week;
  week_days& days();

  std::unique_ptr<week_days> days_;
};

// A moment of the week (the decalcification time of radiator thermostats).
struct week_time {
  week_day day = week_day::mo;
  duration time{};
  friend bool operator==(const week_time&, const week_time&) = default;
};

// A serial number: exactly 10 characters.
using serial_number = std::array<char, 10>;

// The first 10 characters of `text`, or all of it padded with blanks on the right.
// Inline: a serial number is taken per decoded device, and a call that copies into a
// blank-filled array and returns it in registers stalls on reading back the bytes it stored.
[[nodiscard]] inline serial_number to_serial(std::string_view text) {
  serial_number result;
  if (text.size() >= result.size()) {
    std::copy_n(text.data(), result.size(), result.data());
  } else {
    result.fill(' ');
    std::copy_n(text.data(), text.size(), result.data());
  }
  return result;
}
[[nodiscard]] inline std::string_view to_string(const serial_number& serial) {
  return {serial.data(), serial.size()};
}

// The configuration part of every thermostat kind.
struct thermostat_parameters {
  centigrade comfort{18.0};
  centigrade eco{18.0};
  centigrade max{18.0};
  centigrade min{18.0};
  centigrade offset{0.0};  // the cube carries −3.5 .. +3.5
  centigrade window_open{18.0};
  week_schedule schedule{};
  friend bool operator==(const thermostat_parameters&, const thermostat_parameters&) = default;
};

// The configuration part of the radiator kinds only.
struct radiator_parameters {
  duration window_time = std::chrono::seconds(10);
  duration boost_time = std::chrono::seconds(1);
  ratio boost_valve = ratio::from_count(512);
  week_time decalcification{week_day::su, std::chrono::hours(12)};
  ratio max_valve = ratio::from_count(819);
  ratio valve_offset{};
  friend bool operator==(const radiator_parameters&, const radiator_parameters&) = default;
};

// The configuration of one device. `kind_of` is fixed at creation and decides which parts
// exist: thermostat kinds have the thermostat part, radiator kinds the radiator part too.
// Reaching a part the kind lacks is a constraint error.
class device_parameters {
public:
  // `name_length` blanks stand for the name until the creator sets it.
  device_parameters(device_type kind_of, std::size_t name_length);

  [[nodiscard]] device_type kind_of() const { return kind_of_; }
  [[nodiscard]] std::size_t name_length() const { return name.size(); }

  [[nodiscard]] bool has_thermostat() const { return thermostat_.has_value(); }
  [[nodiscard]] bool has_radiator() const { return radiator_.has_value(); }
  [[nodiscard]] thermostat_parameters& thermostat();
  [[nodiscard]] const thermostat_parameters& thermostat() const;
  [[nodiscard]] radiator_parameters& radiator();
  [[nodiscard]] const radiator_parameters& radiator() const;

  room_id room{};
  rf_address address{};
  serial_number serial_no{};
  std::string name;

  friend bool operator==(const device_parameters&, const device_parameters&) = default;

private:
  device_type kind_of_;
  std::optional<thermostat_parameters> thermostat_;
  std::optional<radiator_parameters> radiator_;
};

// The status part of every thermostat kind.
struct thermostat_data {
  centigrade set_temperature{18.0};
  // The set point most recently requested by this client; every decoded status resets it to
  // the reported set point, except one asked for before that request was answered.
  centigrade new_temperature{18.0};
  centigrade temperature = no_temperature;
  friend bool operator==(const thermostat_data&, const thermostat_data&) = default;
};

// The status part of the radiator kinds only.
struct radiator_data {
  ratio valve_position{};
  // The last measured temperature ever received, kept when later statuses carry none.
  centigrade latest_temperature = no_temperature;
  calendar_time received_at{};
  friend bool operator==(const radiator_data&, const radiator_data&) = default;
};

// The latest status of one device; parts by kind as for device_parameters, and `open` only
// for shutter contacts (a constraint error for other kinds).
class device_data {
public:
  explicit device_data(device_type kind_of);

  [[nodiscard]] device_type kind_of() const { return kind_of_; }
  [[nodiscard]] bool has_thermostat() const { return thermostat_.has_value(); }
  [[nodiscard]] bool has_radiator() const { return radiator_.has_value(); }
  [[nodiscard]] thermostat_data& thermostat();
  [[nodiscard]] const thermostat_data& thermostat() const;
  [[nodiscard]] radiator_data& radiator();
  [[nodiscard]] const radiator_data& radiator() const;
  [[nodiscard]] bool open() const;
  void set_open(bool value);

  rf_address address{};
  bool error = false;
  bool initialized = false;
  bool battery_low = false;
  bool link_error = false;
  bool panel_locked = false;
  bool gateway_known = false;
  bool dst = false;
  operating_mode mode = operating_mode::automatic;

  friend bool operator==(const device_data&, const device_data&) = default;

private:
  device_type kind_of_;
  std::optional<bool> open_;
  std::optional<thermostat_data> thermostat_;
  std::optional<radiator_data> radiator_;
};

using rf_address_array = std::vector<rf_address>;

}  // namespace sockets::connection_state_machine::elv_max_cube_client
