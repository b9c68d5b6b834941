// Maps the Julia runtime library into the process at run time, resolves the binding's entry
// points and variables by name and has them checked. Nothing of Julia is linked: the program
// starts and runs without it. The path rules are the Python loader's (runtime_library.hpp);
// the environment, PATH included, is left alone.
#pragma once

#include <string>
#include <string_view>

namespace julia::load_julia_library {

// "libjulia.so.1", found by the system's library search.
[[nodiscard]] std::string get_default_name();
// The system image relative to the folder that holds the library: "../lib/julia/sys.so".
[[nodiscard]] std::string get_default_relative_path();
// The file-name pattern of the library chooser.
[[nodiscard]] std::string get_extension();
[[nodiscard]] bool is_loaded() noexcept;

// Maps the library named by `name` (trimmed of blanks; empty: the default name), resolves
// the entry points ("jl_atexit_hook" first) and runs the link check. Once a library is mapped
// it stays in use, whatever later calls name, and the messages name it; once loaded, later
// calls do nothing. Every failure is errors::use_error.
void load(std::string_view name);

}  // namespace julia::load_julia_library
