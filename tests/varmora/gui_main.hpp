// The GUI test program's shared parts: a main window known to the router and to the
// trace unit, running the main loop for a while, and the "HVX" records captured.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace gui_test {

// Runs the main loop until `done` or the time-out; false on time-out.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
void pump_for(std::chrono::milliseconds time);

// The critical and warning records of the domain "HVX" since the last call.
std::vector<std::string> take_faults();

// The main window made at start (also vmr_trace::window).
GtkWidget* main_window();
// The process's private folder (XDG_DATA_HOME, XDG_CONFIG_HOME below it).
const std::string& private_dir();

}  // namespace gui_test
