// The script services' GUI test program: private XDG folders, GTK, a main window bound to the
// router, then the tests. Each test runs in a process of its own.
#include "program_gui_main.hpp"

int main(int argc, char** argv) {
  return gtk_test_support::run_program_gui_tests(argc, argv, "vmr_script_services_gui_tests");
}
