// Finds the Python 3 runtime library of the machine, maps it into the process at run time,
// resolves the binding's entry points by name and has them checked. Nothing of Python is
// linked: the program starts and runs without it.
//
// On Linux the library is mapped with dlopen(RTLD_NOW | RTLD_GLOBAL): the extension modules of
// the standard library (lib-dynload) are not linked to libpython and find its symbols only in
// the global scope. The installed libraries are looked for in the system library folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace py::load_python_library {

// The folders searched for libpython3.N.so.1.0, each with a trailing "/", in order; `root` is
// put in front of each (tests give a folder tree of their own).
[[nodiscard]] std::vector<std::string> library_folders(std::string_view root = {});

// The folder (with a trailing "/") of a libpython3.N.so.1.0 with N at least `major`, the
// highest N of the first folder that has one; empty when none is installed.
[[nodiscard]] std::string get_python_path(int major, std::string_view root = {});
// The file name found by that search, else "libpython3.so".
[[nodiscard]] std::string get_default_name(int major, std::string_view root = {});
// The file-name pattern of Python libraries for the library chooser.
[[nodiscard]] std::string get_extension();
[[nodiscard]] bool is_loaded() noexcept;

// Maps the library named by `name` (trimmed of blanks; empty: the default found above),
// resolves the entry points and runs the link check. A path holding "/" must be absolute; a
// bare name is looked for by the system's library search only. Once a library is mapped it
// stays in use, whatever later calls name; once loaded, later calls do nothing. Every failure
// is errors::use_error.
void load(std::string_view name);

// The ELF word size and processor of a file, compared with the program's own: true when the
// file is an ELF file of another word size or processor.
[[nodiscard]] bool is_foreign_elf(const std::string& path);

}  // namespace py::load_python_library
