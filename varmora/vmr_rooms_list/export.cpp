// The export of a gateway's device list for the vendor's desktop software: a text file in
// its user folder, the previous export kept as a time-stamped backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/vmr_user.hpp"
#include "textora/quoted.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

std::string export_word(device_type kind_of) {
  switch (kind_of) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus: return "Heizungsthermostat";
    case device_type::wall_thermostat: return "Wandthermostat";
    case device_type::shutter_contact: return "Fensterkontakt";
    default: return {};  // eco buttons have no word of their own in that software
  }
}

std::string export_stamp(std::chrono::system_clock::time_point date) {
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(date);
  auto rest = date - seconds;
  if (rest < decltype(rest)::zero()) rest = decltype(rest)::zero();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm fields{};
  localtime_r(&whole, &fields);
  const float fraction = std::chrono::duration<float>(rest).count();
  const int hundredths = std::min(99, static_cast<int>(std::lround(fraction * 100.0F)));
  char text[96];  // room for any int in every field
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d%02d%02d-%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                hundredths);
  return text;
}

std::string export_text(const vmr_io::rf_address_maps& devices) {
  std::string text;
  std::size_t position = 0;
  for (const auto& [address, kind_of] : devices) {
    ++position;
    const std::string word = export_word(kind_of);
    if (word.empty()) continue;
    text += "Position: " + std::to_string(position) + " - " + word + "\r\n";
    text += "Funkadresse: " + std::to_string(address.value()) + "\r\n";
    text += std::string(80, '_') + "\r\n";
  }
  return text;
}

std::string export_devices(const std::string& folder, const vmr_io::rf_address_maps& devices,
                           std::chrono::system_clock::time_point now, std::string& title) {
  const std::string file = folder + "/devices.txt";
  const std::string backup = folder + "/devices_" + export_stamp(now) + ".txt";
  // The new export is written in full beside the old one first, so that any failure leaves
  // the old export in place.
  std::string temporary = folder + "/devices.txt.XXXXXX";
  const int handle = mkstemp(temporary.data());
  if (handle < 0) {
    title = "Exporting error";
    return "Cannot open " + textora::quoted::quote(file);
  }
  const std::string text = export_text(devices);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(handle, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  const bool complete = written == text.size() && ::fchmod(handle, 0644) == 0;
  if (::close(handle) != 0 || !complete) {
    (void)::unlink(temporary.c_str());
    title = "Exporting error";
    return "Cannot write " + textora::quoted::quote(file);
  }
  if (::access(file.c_str(), F_OK) == 0 && ::rename(file.c_str(), backup.c_str()) != 0) {
    (void)::unlink(temporary.c_str());
    title = "Backing up error";
    return "Cannot rename " + textora::quoted::quote(file) + " to " +
           textora::quoted::quote(backup);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    (void)::unlink(temporary.c_str());
    (void)::rename(backup.c_str(), file.c_str());
    title = "Exporting error";
    return "Cannot open " + textora::quoted::quote(file);
  }
  return {};
}

void on_export_to_max(GtkWidget*, rooms_list rooms) {
  try {
    GtkTreeIter row{};
    const rf_address cube = rooms->get_selected(row) ? rooms->get_cube(row) : rf_address{};
    if (cube == rf_address{}) {
      gtk_widget_hide(rooms->export_to_max);
      return;
    }
    const vmr_io::rf_address_maps devices =
        vmr_io::get_thermostats(cube, elv::no_room, vmr_io::all_devices);
    std::string title;
    const std::string message =
        export_devices(vmr_user::user_path(), devices, std::chrono::system_clock::now(), title);
    if (!message.empty()) vmr_trace::say(message, title, "gtk-dialog-error", false);
  } catch (...) {
    log_fault("On_Export_To_MAX");
  }
}

}  // namespace vmr_rooms_list
