// What the ODBC test binaries share: a private driver manager configuration (odbcinst.ini
// and odbc.ini in a temporary folder, drivers by absolute path) and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "odbc/api.hpp"
#include "test_helpers.hpp"

namespace odbc_test {

inline const std::string sqlite_driver = VARMORA_SQLITE_ODBC_DRIVER;
inline const std::string postgresql_driver = VARMORA_POSTGRESQL_ODBC_DRIVER;

// The driver manager unloads a driver when its last connection goes; kept loaded, what the
// drivers leave allocated at exit stays attributable to them (see leak_suppressions.cpp).
inline const bool drivers_kept = [] {
  for (const std::string& driver : {sqlite_driver, postgresql_driver}) {
    if (!driver.empty()) dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
  }
  return true;
}();

// The kind and message of what `action` raised; "none" when it returned.
template <class Action>
std::pair<std::string, std::string> failure_of(Action&& action) {
  try {
    action();
  } catch (const errors::error& failure) {
    return {failure.kind(), failure.what()};
  }
  return {"none", ""};
}

// The driver manager reads its configuration from ODBCSYSINI (odbcinst.ini, the system
// odbc.ini) and ODBCINI (the user's data sources): both point into this folder for the life
// of the process, so no test sees the machine's own data sources.
class configuration {
public:
  configuration() {
    test_support::write_file(folder.path() / "odbcinst.ini",
                             "[VarmoraSQLite]\nDescription=SQLite3 for the tests\nDriver=" +
                                 sqlite_driver +
                                 "\n\n[VarmoraPostgreSQL]\nDescription=psqlODBC for the tests\n"
                                 "Driver=" +
                                 postgresql_driver + "\n");
    test_support::write_file(folder.path() / "odbc.ini", "");
    user_ini = folder.path() / "user_odbc.ini";
    test_support::write_file(user_ini, "");
    setenv("ODBCSYSINI", folder.path().c_str(), 1);
    setenv("ODBCINI", user_ini.c_str(), 1);
  }

  // Forgets every user data source and every file the tests made in the folder.
  void reset() {
    test_support::write_file(user_ini, "");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "odbcinst.ini" && name != "odbc.ini" && name != "user_odbc.ini") {
        std::filesystem::remove_all(entry.path());
      }
    }
  }

  // Adds a user data source.
  void add(const std::string& name, const std::string& body) {
    std::string text = test_support::read_file(user_ini);
    text += "[" + name + "]\n" + body + "\n";
    test_support::write_file(user_ini, text);
  }

  // A shell prefix that gives a command the same configuration.
  [[nodiscard]] std::string environment() const {
    return "ODBCSYSINI='" + folder.path().string() + "' ODBCINI='" + user_ini.string() + "' ";
  }

  test_support::temp_dir folder;
  std::filesystem::path user_ini;
};

// The driver manager reads ODBCSYSINI and ODBCINI once per process and keeps what it read
// from the files for a while: one configuration serves every test of a process, and each
// test resets it before and after its use, so that no test sees another's sources or files.
inline configuration& shared_configuration() {
  static configuration instance;
  return instance;
}
// Made before main, so that the driver manager never reads the machine's own paths first.
inline const bool configured_first = (shared_configuration(), true);

inline bool exists(const std::string& file) { return std::filesystem::exists(file); }

}  // namespace odbc_test
