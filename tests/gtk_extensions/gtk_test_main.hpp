// Shared by the GTK extension tests: the main loop pump and the captured fault records.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace gtk_test {

// Runs the GTK main loop until `done` holds or `timeout` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the main loop for a while.
void pump_for(std::chrono::milliseconds time);

// Records written to the "Lumbra+" domain since the last call (any thread).
std::vector<std::string> take_faults();

// The private folder of this test process ($XDG_DATA_HOME and $XDG_CONFIG_HOME are in it).
const std::string& private_dir();

}  // namespace gtk_test
