// The sqlite3 shell and python3 as independent readers of the files the tests make.
#pragma once

#include <filesystem>
#include <string>

#include "test_helpers.hpp"

namespace sqlite_test {

// Runs `sql` through the sqlite3 shell on `file` (list mode, '|' between columns) and
// returns what it printed.
inline std::string shell(const test_support::temp_dir& dir, const std::filesystem::path& file,
                         const std::string& sql) {
  static int counter = 0;
  const auto script = dir.path() / ("shell" + std::to_string(++counter) + ".sql");
  test_support::write_file(script, sql);
  return test_support::run("timeout 20 sqlite3 -batch '" + file.string() + "' < '" +
                           script.string() + "'");
}

}  // namespace sqlite_test
