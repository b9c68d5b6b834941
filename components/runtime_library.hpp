// What the loaders of the interpreters' runtime libraries (Python, Julia) share: how the path
// is taken from the user's setting, how the library is mapped, and the messages of a failure.
//
// A library is mapped with dlopen(RTLD_NOW | RTLD_GLOBAL): the runtimes' own extension
// modules are not linked to the runtime and find its symbols only in the global scope. The
// environment (PATH, LD_LIBRARY_PATH) is left alone: on Linux PATH steers no dlopen.
#pragma once

#include <string>
#include <string_view>

namespace runtime_library {

// The path named by a setting: the text without its leading and trailing blanks.
[[nodiscard]] std::string choose_path(std::string_view name);

// Maps the library at `path`. A path holding "/" must be absolute (never a library from
// wherever the program happens to run); a bare name is looked for by the system's library
// search only. Failures are errors::use_error, `runtime` naming the interpreter:
//   "Failed to load <runtime> DLL <quoted path>: the path is not absolute"
//   "The library <quoted path> is for another processor or word size, use a <runtime> built
//    for this one instead"
//   "Failed to load <runtime> DLL <quoted path>: <the system's text>"
[[nodiscard]] void* map(const std::string& path, std::string_view runtime);

// A runtime library as its loader keeps it: mapped once per process and never unmapped.
struct mapping {
  void* library = nullptr;
  std::string path;     // the path the mapped library was named by
  bool loaded = false;  // its entries are found and checked

  // Maps the library at `path` (as map does) unless one is mapped already; the library.
  void* map_once(const std::string& path, std::string_view runtime);
};

// The exported symbol's address in the mapped library, null when it has none.
[[nodiscard]] void* find(void* library, const char* exported) noexcept;

// True when the file is an ELF file of another word size or processor than the program's.
[[nodiscard]] bool is_foreign_elf(const std::string& path);

}  // namespace runtime_library
