// The test program's main: private fonts and XDG folders, GTK, the "Lumbra+" records
// captured, then the tests.
#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "picture_compare.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  picture_compare::use_private_fonts();
  if (!gtk_test_support::start(argc, argv, "widgets_tests")) return 1;
  gtk_test_support::capture_faults("Lumbra+", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL));
  return RUN_ALL_TESTS();
}
