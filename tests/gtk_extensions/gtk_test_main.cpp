// The test program's main: private XDG folders, GTK, the "Lumbra+" records captured, then
// the tests.
#include <gtest/gtest.h>

#include "gtk_test_main.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "gtk_extensions_tests")) return 1;
  g_set_application_name("Varmora tests");
  gtk_test_support::capture_faults("Lumbra+", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL));
  return RUN_ALL_TESTS();
}
