// What the database page's tests against a server of their own share: the start of the test
// program, the private driver manager configuration naming that server, and a thermostat's
// readings to log.
#pragma once

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_trace.hpp"

namespace database_server_page {

// Starts GTK with private XDG folders and a runtime folder of their own (so no session
// keyring is reached) and captures the program's warnings and criticals; false without a
// display. `folder` is the private folder.
inline bool start(int& argc, char**& argv, const char* name, std::string& folder) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!gtk_test_support::start(argc, argv, name)) return false;
  folder = gtk_test_support::private_dir();
  mkdir((folder + "/run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
  gtk_test_support::capture_faults(vmr_trace::log_domain,
                                   GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  return true;
}

// Points the driver manager at files in `folder`: the driver library `driver` registered as
// `driver_name`, and `source` (a section: "[name]\nDriver=...\n...") as the only data source.
inline void use_private_odbc(const std::string& folder, const std::string& driver_name,
                             const std::string& driver, const std::string& source) {
  test_support::write_file(folder + "/odbcinst.ini",
                           "[" + driver_name + "]\nDriver=" + driver + "\n");
  test_support::write_file(folder + "/odbc.ini", "");
  test_support::write_file(folder + "/user_odbc.ini", source);
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/user_odbc.ini").c_str(), 1);
}

// The main window, the message boxes' parent, bound to the router and shown.
inline void show_main_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(20));
  gtk_widget_show(window);
}

// A radiator thermostat's readings at 20.5 °C, set to `set`.
inline sockets::connection_state_machine::elv_max_cube_client::device_data radiator(
    std::uint32_t address, double set) {
  namespace elv = sockets::connection_state_machine::elv_max_cube_client;
  namespace page = vmr_database_page;
  elv::device_data data(elv::device_type::radiator_thermostat);
  data.address = page::rf_address(address);
  data.thermostat().set_temperature = page::centigrade(set);
  data.thermostat().new_temperature = page::centigrade(set);
  data.thermostat().temperature = page::centigrade(20.5);
  return data;
}

}  // namespace database_server_page
