// What the database page's tests against a server of their own share: the start of the test
// program, the private driver manager configuration naming that server, and a thermostat's
// readings to log.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gtk/main/router.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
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

// Runs the main loop until the page's database has done what it was handed (an ODBC
// connection works on a thread of its own), at most 30 s; false when it had not by then.
inline bool settle(vmr_database_page::vmr_database p) {
  return gtk_test_support::pump_until(
      [&] { return !p->base.is_valid() || p->base->is_settled(); }, std::chrono::seconds(30));
}

// A shown window with a trace box that the device I/O layer writes to (its database trace
// off), and the database page in it on demand.
class page_window : public ::testing::Test {
protected:
  // Removes the page's settings first.
  void open_window() {
    for (const char* key : {"enable-logging", "dsn", "sqlite-file", "logging-method"}) {
      gtk::recent_manager_keys::delete_(key);
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    notebook = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window), notebook);
    box = vmr_trace::gtk_trace_box_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box->get_widget(), nullptr);
    gtk_widget_show_all(window);
    vmr_io::set_trace_box(box);
    vmr_io::db_trace = false;
    (void)gtk_test_support::take_faults();
  }
  void close_page() {
    if (current != nullptr) gtk_widget_destroy(current->get_widget());
  }
  // Fails the test on a fault record left untaken.
  void close_window() {
    vmr_io::set_trace_box(nullptr);
    if (window != nullptr) gtk_widget_destroy(window);
    for (const std::string& fault : gtk_test_support::take_faults()) ADD_FAILURE() << fault;
  }
  vmr_database_page::vmr_database open() {
    current = vmr_database_page::gtk_database_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), current->get_widget(), nullptr);
    gtk_widget_show_all(current->get_widget());
    return current;
  }

  GtkWidget* window = nullptr;
  GtkWidget* notebook = nullptr;
  vmr_trace::trace_box box = nullptr;
  vmr_database_page::vmr_database current = nullptr;
};

}  // namespace database_server_page
