// Parses Julia source with the Julia grammar of the npm package @plutojl/lezer-julia, installed
// by the test itself into JULIA_NPM_DIR (a folder of the test's build tree): a check of the
// syntax of generated text, not a run of Julia.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_helpers.hpp"

namespace julia_syntax {

// Empty when the grammar can be used, else why not (the reason to skip).
inline std::optional<std::string> unavailable() {
  if (std::system("command -v node > /dev/null 2>&1 && command -v npm > /dev/null 2>&1") != 0)
    return "node and npm are not installed";
  const std::string folder = JULIA_NPM_DIR;
  // Tests that run side by side share the folder: one installs while the others wait for its
  // lock, and a mark made after the whole install says it is complete (the package's own files
  // arrive before those of the packages it needs).
  const std::string mark = folder + "/installed";
  if (!std::filesystem::exists(mark)) {
    std::filesystem::create_directories(folder);
    const std::string install =
        "flock '" + folder + "/.lock' sh -c \"test -f '" + mark + "' || (timeout 120 npm install "
        "--no-audit --no-fund --no-package-lock --prefix '" + folder +
        "' @plutojl/lezer-julia@1 > /dev/null 2>&1 && touch '" + mark + "')\"";
    if (std::system(install.c_str()) != 0) return "@plutojl/lezer-julia cannot be installed";
  }
  return std::nullopt;
}

// "ok", or "errors at" and the offsets the grammar could not parse.
inline std::string parse(const std::string& text) {
  const test_support::temp_dir folder;
  const auto file = folder.path() / "text.jl";
  test_support::write_file(file, text);
  std::string result = test_support::run("JULIA_NPM_DIR='" + std::string(JULIA_NPM_DIR) +
                                         "' timeout 30 node '" VARMORA_TEST_SUPPORT_DIR
                                         "/julia_syntax.cjs' < '" + file.string() + "'");
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace julia_syntax
