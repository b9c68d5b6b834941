// The gateway dialogs' test program: private XDG folders, GTK, a main window bound to the
// router (with the program's 0.2 s timer, so that prompt service shows the wake-up at work),
// then the tests. Each test runs in a process of its own.
#include "program_gui_main.hpp"

int main(int argc, char** argv) {
  return gtk_test_support::run_program_gui_tests(argc, argv, "vmr_dialogs_gui_tests");
}
