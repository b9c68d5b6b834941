// The topology restore page's test program: private XDG folders, GTK, a main window bound to
// the router (with the program's 0.2 s timer), the page's builder handed to the restore pages,
// then the tests. Each test runs in a process of its own.
#include "program_gui_main.hpp"
#include "vmr_cube_topology.hpp"

int main(int argc, char** argv) {
  return gtk_test_support::run_program_gui_tests(argc, argv, "vmr_topology_gui_tests",
                                                 [](GtkWidget*) { vmr_cube_topology::init(); });
}
