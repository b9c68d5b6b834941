// Shared by the GTK extension tests: the main loop pump and the captured "Lumbra+" records.
#pragma once

#include "gtk_test_support.hpp"

namespace gtk_test {
using gtk_test_support::private_dir;
using gtk_test_support::pump_for;
using gtk_test_support::pump_until;
using gtk_test_support::take_faults;
}  // namespace gtk_test
