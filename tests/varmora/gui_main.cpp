// The GUI test program's main: private XDG folders, GTK, a main window bound to the router,
// then the tests.
#include "gui_main.hpp"

#include "program_gui_main.hpp"

namespace gui_test {
namespace {
GtkWidget* window = nullptr;
}  // namespace

GtkWidget* main_window() {
  return window;
}

}  // namespace gui_test

int main(int argc, char** argv) {
  return gtk_test_support::run_program_gui_tests(
      argc, argv, "varmora_gui_tests", [](GtkWidget* main) { gui_test::window = main; },
      {.timer = std::chrono::milliseconds(20),
       .faults = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL)});
}
