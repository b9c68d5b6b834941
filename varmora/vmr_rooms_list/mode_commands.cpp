// The set-thermostat command: the mode, set point and end date of the mode widgets sent to
// every selected thermostat, the texts of the two entries, and the outcome of the requests.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/deleting.hpp"

namespace vmr_rooms_list {

namespace {

constexpr const char* temperature_title = "Set temperature error";
constexpr const char* date_title = "End date error";

bool is_thermostat_row(device_type kind_of) {
  return kind_of == device_type::radiator_thermostat ||
         kind_of == device_type::radiator_thermostat_plus ||
         kind_of == device_type::wall_thermostat;
}

class date_reader {
public:
  explicit date_reader(std::string_view text) : text_(text) {}

  void skip() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  [[nodiscard]] bool ended() const { return at_ >= text_.size(); }
  [[nodiscard]] std::string rest() const { return std::string(text_.substr(at_)); }
  bool take(char what) {
    if (ended() || text_[at_] != what) return false;
    ++at_;
    return true;
  }
  // A decimal number in first .. last; false with the message set otherwise.
  bool number(const char* what, int first, int last, int& value, std::string& message) {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    if (end == at_) {
      message = std::string(what) + " number is expected at " + rest();
      return false;
    }
    std::string_view digits = text_.substr(at_, end - at_);
    at_ = end;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    long long read = 0;
    const bool fits = digits.size() <= 18;
    if (fits) (void)std::from_chars(digits.data(), digits.data() + digits.size(), read);
    if (!fits || read < first || read > last) {
      message = std::string(what) + " number " + std::string(digits) + " is not in " +
                std::to_string(first) + ".." + std::to_string(last);
      return false;
    }
    value = static_cast<int>(read);
    return true;
  }

private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// What the mode widgets ask for, read once for all selected thermostats.
struct mode_order {
  operating_mode mode = operating_mode::automatic;
  elv::centigrade set_point;
  std::chrono::system_clock::time_point until = std::chrono::system_clock::now();
};

void enumerate(rooms_list rooms, GtkTreeIter& row, const mode_order& order) {
  try {
    const vmr_io::io_blocker guard;
    if (!vmr_io::is_free(guard)) return;
    if (!is_thermostat_row(rooms->get_kind(row))) return;
    const rf_address device = rooms->get_address(row);
    const rf_address cube = rooms->get_cube(row);
    rooms->registering = device;
    vmr_io::set_mode::set_thermostat_mode(cube, device, order.mode, order.set_point, order.until,
                                          vmr_io::set_mode::temperature_mode::absolute, false, rooms);
    rooms->registering = rf_address{};
    rooms->thermostats.insert(device);
  } catch (...) {
    rooms->registering = rf_address{};
    log_fault("On_Store (Enumerate)");
  }
}

// The names of the thermostats among `rows`, one a line, for a box that says which of them
// got nothing.
std::string thermostat_names(rooms_list rooms, const std::vector<GtkTreeIter>& rows) {
  std::string names;
  for (const GtkTreeIter& row : rows) {
    if (!is_thermostat_row(rooms->get_kind(row))) continue;
    names += "\n  ";
    names += rooms->get_text(row, name_column);
  }
  return names;
}

// Reads the entries the chosen mode needs; false after one box naming every thermostat the
// order was meant for.
bool read_order(rooms_list rooms, const std::vector<GtkTreeIter>& rows, mode_order& order) {
  std::string message;
  const char* title = temperature_title;
  bool read = true;
  switch (gtk_combo_box_get_active(GTK_COMBO_BOX(rooms->mode))) {
    case 1:
      order.mode = operating_mode::manual;
      read = read_temperature(gtk_entry_get_text(GTK_ENTRY(rooms->temperature)),
                              order.set_point, message);
      break;
    case 2:
      order.mode = operating_mode::vacation;
      read = read_temperature(gtk_entry_get_text(GTK_ENTRY(rooms->temperature)),
                              order.set_point, message);
      if (read) {
        title = date_title;
        read = read_end_date(gtk_entry_get_text(GTK_ENTRY(rooms->date)), order.until, message);
        if (read && !vmr_io::set_mode::is_vacation_end(std::chrono::system_clock::now(), order.until)) {
          message = "The vacation end is not in the future";
          read = false;
        }
      }
      break;
    case 3:
      order.mode = operating_mode::boost;
      order.set_point = elv::no_temperature;
      break;
    default:
      read = read_temperature(gtk_entry_get_text(GTK_ENTRY(rooms->temperature)),
                              order.set_point, message);
      break;
  }
  if (!read) {
    const std::string names = thermostat_names(rooms, rows);
    if (!names.empty()) message += "\n\nNothing was sent to:" + names;
    vmr_trace::say(message, title, "gtk-dialog-error", false);
  }
  return read;
}

}  // namespace

bool read_temperature(std::string_view text, elv::centigrade& value, std::string& message) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) {
    message = "No thermostat set temperature given";
    return false;
  }
  // Users of comma locales type a decimal comma; one comma without a point is read as the
  // point the program shows everywhere.
  std::string number(text);
  if (number.find('.') == std::string::npos && number.find(',') == number.rfind(',')) {
    const std::size_t comma = number.find(',');
    if (comma != std::string::npos) number[comma] = '.';
  }
  double read = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), read,
                                            std::chars_format::fixed);
  if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(read)) {
    message = "Wrong thermostat set temperature";
    return false;
  }
  // Rounded to the nearest tenth from the decimal value, so that 21.3 stays 21.3. A value
  // the thermostat cannot take is refused rather than clamped: the user would otherwise
  // find a set point they never asked for.
  const double tenths = std::round(read * 10.0);
  if (!(tenths >= 0.0 && tenths <= 635.0)) {
    message = "Thermostat set temperature " + std::string(text) + " is not in 0.0..63.5";
    return false;
  }
  value = elv::centigrade::from_tenths(static_cast<long>(tenths));
  return true;
}

bool read_end_date(std::string_view text, std::chrono::system_clock::time_point& value,
                   std::string& message) {
  date_reader reader(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  reader.skip();
  if (!reader.number("Year", 2000, 2063, year, message)) return false;
  reader.skip();
  if (!reader.take('-')) {
    message = "Minus sign (-) is expected after the year number";
    return false;
  }
  reader.skip();
  if (!reader.number("Month", 1, 12, month, message)) return false;
  reader.skip();
  if (!reader.take('-')) {
    message = "Minus sign (-) is expected after the month number";
    return false;
  }
  reader.skip();
  if (!reader.number("Day", 1, 31, day, message)) return false;
  reader.skip();
  if (!reader.ended()) {
    if (!reader.number("Hour", 0, 23, hour, message)) return false;
    reader.skip();
    if (!reader.take(':')) {
      message = "Colon (:) is expected after the hour number";
      return false;
    }
    reader.skip();
    if (!reader.ended()) {
      if (!reader.number("Minute", 0, 59, minute, message)) return false;
      minute = minute < 30 ? 0 : 30;
      reader.skip();
      if (!reader.ended()) {
        message = "Unrecognized text after the minute number";
        return false;
      }
    }
  }
  // The calendar fields themselves, with the C library deciding daylight saving time.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&fields);
  if (stamp == static_cast<std::time_t>(-1) || fields.tm_mday != day ||
      fields.tm_mon != month - 1 || fields.tm_year != year - 1900) {
    message = "Illegal date specified";
    return false;
  }
  value = std::chrono::system_clock::from_time_t(stamp);
  return true;
}

void on_store(GtkWidget*, rooms_list rooms) {
  try {
    // The requests of an earlier order stay in mode_requests until they end, so that their
    // answers are still told apart.
    rooms->thermostats.clear();
    std::vector<GtkTreeIter> rows;
    gtk_tree_selection_selected_foreach(
        gtk_tree_view_get_selection(rooms->view),
        [](GtkTreeModel*, GtkTreePath*, GtkTreeIter* row, gpointer data) {
          static_cast<std::vector<GtkTreeIter>*>(data)->push_back(*row);
        },
        &rows);
    // One wrong entry is one box, however many thermostats are selected.
    const bool any = std::any_of(rows.begin(), rows.end(), [&](const GtkTreeIter& row) {
      return is_thermostat_row(rooms->get_kind(row));
    });
    if (!any) return;
    mode_order order;
    if (!read_order(rooms, rows, order)) return;
    for (GtkTreeIter& row : rows) enumerate(rooms, row, order);
  } catch (...) {
    log_fault("On_Store");
  }
}

void rooms_list_record::registered(vmr_io::settings_sequence_no no) {
  if (registering != rf_address{}) mode_requests[no] = registering;
}

int rooms_list_record::on_s_response(vmr_io::cube_client& cube, bool error, elv::ratio duty,
                                     int slots, int expected) {
  // The answer goes to the database log first; a gateway whose address has not come yet is
  // not logged.
  try {
    if (auto* status_logger = dynamic_cast<deleting::status_logger_interface*>(logger)) {
      status_logger->update_status(cube.get_rf_address(), error, duty, slots);
    }
  } catch (const errors::status_error&) {
  } catch (...) {
    log_fault("On_S_Response (set mode)");
  }
  try {
    // The thermostat of the answered request; the lowest pending one when it is not known.
    rf_address device{};
    bool known = false;
    const auto request = mode_requests.find(vmr_io::current_of(cube.get_rf_address(true)));
    if (request != mode_requests.end()) {
      device = request->second;
      known = true;
    } else if (!thermostats.empty()) {
      device = *thermostats.begin();
      known = true;
    }
    if (error) {
      // Said once the order's last request has ended: one box for all of its thermostats.
      mode_failures.push_back(known ? device : rf_address{});
      if (known) thermostats.erase(device);
      if (request != mode_requests.end()) mode_requests.erase(request);
      return 0;
    }
    if (known) thermostats.erase(device);
    if (request != mode_requests.end()) mode_requests.erase(request);
  } catch (...) {
    log_fault("On_S_Response (set mode)");
  }
  return expected > 0 ? expected - 1 : 0;
}

void rooms_list_record::settle_mode_requests() {
  try {
    std::erase_if(mode_requests, [](const auto& item) { return !vmr_io::is_registered(item.first); });
    if (!mode_requests.empty() || mode_failures.empty()) return;
    const std::vector<rf_address> failed = std::exchange(mode_failures, {});
    std::string message;
    if (failed.size() == 1) {
      message = failed.front() == rf_address{}
                    ? std::string("Failure changing mode of a thermostat")
                    : "Failure changing mode of the thermostat " + elv::image(failed.front());
    } else {
      message = "Failure changing mode of the thermostats:";
      for (const rf_address device : failed) {
        message += "\n  ";
        if (device == rf_address{}) {
          message += "(not known)";
          continue;
        }
        message += elv::image(device);
        const GtkTreeIter row = find(device);
        if (row.stamp != 0) {
          const std::string name = get_text(row, name_column);
          if (!name.empty()) message += " " + name;
        }
      }
    }
    vmr_trace::say(message, "Set mode error", "gtk-dialog-error", false);
  } catch (...) {
    log_fault("Settle_Mode_Requests");
  }
}

}  // namespace vmr_rooms_list
