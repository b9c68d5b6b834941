// The replies about the cube itself: H (hello), S (radio command result) and A
// (acknowledgement). They run on the worker thread; only an S answer that shows a set point
// takes the configuration lock, for the device it names.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// Reads an integer at `pointer`; any failure of the reader becomes a data error `message`.
std::int32_t read_number(std::string_view line, std::size_t& pointer, int base,
                         const char* message) {
  std::int32_t value = 0;
  try {
    textora::integers::get(line, pointer, value, base);
  } catch (const errors::error&) {
    throw errors::data_error(message);
  }
  return value;
}

// Percent D as a fraction: 0 at or below 0, 1 above 99, otherwise D / 100 rounded to the
// nearest 1/1024 (halves up).
ratio duty_value(std::int32_t percent) {
  if (percent <= 0) return ratio::from_count(0);
  if (percent > 99) return ratio::from_count(ratio::one);
  return ratio::from_count(static_cast<unsigned>((percent * 1024 + 50) / 100));
}

// The line whose answer is the `place`th was refused: what it recorded on `device` goes back,
// or, where a later line recorded since, becomes what that one gives back.
void give_back(device_descriptor& device, std::int64_t place) {
  auto& list = device.unanswered;
  const auto refused = std::find_if(list.begin(), list.end(),
                                    [&](const auto& item) { return item.answer == place; });
  if (refused == list.end()) return;
  if (const auto later = std::next(refused); later != list.end()) {
    const std::int64_t answer = later->answer;
    *later = *refused;
    later->answer = answer;
    return;
  }
  device.last.thermostat().new_temperature = refused->new_temperature;
  device.set_point_answer = refused->set_point_answer;
  device.follows_program = refused->follows_program;
  device.program_answer = refused->program_answer;
}

}  // namespace

void elv_max_cube_client::get_a(std::string_view) {
  answers_in_.fetch_add(1);
  try {
    configuration_updated(update_data(update_type::topology_update));
  } catch (...) {
    // The application's failure does not concern the acknowledgement.
  }
}

void elv_max_cube_client::get_s(std::string_view line) {
  std::size_t pointer = 0;
  const ratio duty =
      duty_value(read_number(line, pointer, 16, "Invalid S-response, missing first field"));
  get_comma(line, pointer);
  const std::int32_t error =
      read_number(line, pointer, 10, "Invalid S-response, missing error field");
  get_comma(line, pointer);
  const std::int32_t slots =
      read_number(line, pointer, 16, "Invalid S-response, missing third field");
  error_.store(error != 0);
  duty_.store(duty.count());
  slots_.store(slots);
  const std::int64_t place = answers_in_.fetch_add(1) + 1;
  // The thermostat whose recorded set point this answer is owed for has it now, unless the
  // cube refused the command: shown from this answer on, not from the next device list.
  // Refused, the line set nothing: what it recorded for its room goes back.
  std::optional<device_data> copy;
  {
    topology_holder holder(*this);
    const std::int32_t count = topology.self->devices.get_size();
    for (std::int32_t index = 1; index <= count; ++index) {
      const auto device = topology.self->devices.get(containers::position{index});
      if (!device.is_valid()) continue;
      if (error != 0) give_back(*device, place);
      std::erase_if(device->unanswered, [&](const auto& item) { return item.answer <= place; });
      if (error != 0 || copy || device->set_point_answer != place ||
          !device->last.has_thermostat()) {
        continue;
      }
      auto& thermostat = device->last.thermostat();
      thermostat.set_temperature = thermostat.new_temperature;
      copy.emplace(device->last);
    }
  }
  if (copy) data_received(*copy);
  status_received(error != 0, duty, slots);
}

void elv_max_cube_client::get_h(std::string_view line) {
  std::size_t pointer = 0;
  const auto serial = get_field(line, pointer);
  {
    std::lock_guard guard(status_lock_);
    serial_no_ = std::string(to_string(to_serial(serial.in(line))));
  }
  std::int32_t value = 0;
  try {
    textora::integers::get(line, pointer, value, 16, 0,
                           static_cast<std::int32_t>(rf_address::last));
  } catch (const errors::error&) {
    throw errors::data_error("Invalid H-response, missing radio frequency address");
  }
  address_.store(static_cast<std::uint32_t>(value));
  get_comma(line, pointer);

  const auto version = get_field(line, pointer);
  if (version.length() != 4) throw errors::data_error("Invalid H-response, wrong version field");
  {
    const std::string_view c = version.in(line);
    std::lock_guard guard(status_lock_);
    version_ = {c[0] == '0' ? ' ' : c[0], c[1], '.', c[2], '.', c[3]};
  }
  (void)get_field(line, pointer);
  (void)get_field(line, pointer);

  const auto duty = get_field(line, pointer);
  if (duty.length() != 2) throw errors::data_error("Invalid H-response, wrong duty cycle");
  std::size_t duty_pointer = duty.from;
  const std::string_view duty_text = line.substr(0, duty.to);
  duty_.store(
      duty_value(read_number(duty_text, duty_pointer, 16, "Invalid H-response, wrong duty cycle"))
          .count());
  (void)get_field(line, pointer);

  const std::int32_t date =
      read_number(line, pointer, 16, "Invalid H-response, missing or illegal date");
  const int year = 2000 + date / 65536;
  const int month = (date / 256) % 256;
  const int day = date % 256;
  if (year < 1901 || year > 2399 || month < 1 || month > 12 || day < 1 || day > 31) {
    throw errors::data_error("Invalid H-response, missing or illegal date");
  }
  get_comma(line, pointer);
  const std::int32_t time =
      read_number(line, pointer, 16, "Invalid H-response, missing or illegal time");
  const long seconds = ((time / 256) % 256) * 3600L + (time % 256) * 60L;
  if (seconds < 0 || seconds > 86400) {
    throw errors::data_error("Invalid H-response, missing or illegal time");
  }

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year),
                           std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) throw errors::data_error("Invalid H-response, missing or wrong date or time");
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_sec = static_cast<int>(seconds);
  // Whether standard or summer time applies is the host's rule; a local time that falls
  // into the gap of a change to summer time is taken as the rule maps it, not rejected.
  local.tm_isdst = -1;
  // mktime returns -1 both for failure and for the second before the epoch; it sets
  // tm_wday only when it succeeds.
  local.tm_wday = -1;
  const std::time_t cube_time = std::mktime(&local);
  if (local.tm_wday == -1) {
    throw errors::data_error("Invalid H-response, missing or wrong date or time");
  }
  // The difference is taken in whole seconds first: a date some 240 years ahead is beyond
  // what the clock's nanosecond time points hold, though the difference itself may fit.
  const auto now = system_clock::now();
  const auto now_seconds = floor<std::chrono::seconds>(now);
  const std::int64_t whole = static_cast<std::int64_t>(cube_time) -
                             static_cast<std::int64_t>(now_seconds.time_since_epoch().count());
  constexpr std::int64_t limit = duration_cast<std::chrono::seconds>(duration::max()).count() - 1;
  if (whole > limit || whole < -limit) {
    throw errors::data_error("Invalid H-response, missing or wrong date or time");
  }
  const duration difference =
      duration_cast<duration>(std::chrono::seconds(whole)) - duration_cast<duration>(now - now_seconds);
  clock_diff_.store(difference.count());
  (void)get_field(line, pointer);

  add_ready(got_h);
  try {
    configuration_updated(update_data(update_type::cube_update));
  } catch (...) {
    // The application's failure does not concern the hello.
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
