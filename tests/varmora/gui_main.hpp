// The GUI test program's shared parts: a main window known to the router and to the
// trace unit, running the main loop for a while, and the "HVX" records captured.
#pragma once

#include <gtk/gtk.h>

#include "gtk_test_support.hpp"

namespace gui_test {

using gtk_test_support::private_dir;
using gtk_test_support::pump_for;
using gtk_test_support::pump_until;
// The critical and warning records of the domain "HVX" since the last call.
using gtk_test_support::take_faults;

// The main window made at start (also vmr_trace::window).
GtkWidget* main_window();

}  // namespace gui_test
