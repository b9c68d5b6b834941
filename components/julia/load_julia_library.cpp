#include "julia/load_julia_library.hpp"

#include "julia.hpp"
#include "julia/detail.hpp"
#include "runtime_library.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"

namespace julia {

link_set links;

namespace {

struct link_entry {
  void* link_set::*member;
  const char* exported;
  const char* check;  // the name in the check's message; empty: checked with its pair
};

constexpr link_entry link_entries[] = {
#define VMR_JULIA_LINK(member, exported, kind, check) {&link_set::member, exported, check},
#include "julia/links.inc"
#undef VMR_JULIA_LINK
};

}  // namespace

void check_links(std::string_view library_name) {
  for (const link_entry& entry : link_entries) {
    if (*entry.check == '\0') continue;
    bool missing = links.*entry.member == nullptr;
    // Runtimes export one of the two total-bytes entries.
    if (entry.member == &link_set::gc_total_bytes)
      missing = missing && links.gc_get_total_bytes == nullptr;
    if (missing)
      throw errors::use_error(std::string("Failed to locate entry ") + entry.check +
                              " in the Julia library " + textora::quoted::quote(library_name));
  }
}

void check_version(std::string_view library_name) {
  // The binding reads the runtime's objects with 1.6's layouts (the collector's stack, the
  // array header): another version that exports the same names would be read wrongly.
  const int major = JL_CALL(ver_major, int (*)())();
  const int minor = JL_CALL(ver_minor, int (*)())();
  if (major != 1 || minor != 6) {
    throw errors::use_error("The Julia library " + textora::quoted::quote(library_name) +
                            " is Julia " + std::to_string(major) + "." + std::to_string(minor) +
                            ", the program works with Julia 1.6 only");
  }
}

void load(std::string_view name) { load_julia_library::load(name); }

namespace load_julia_library {

namespace {

runtime_library::mapping mapped;

}  // namespace

std::string get_default_name() { return "libjulia.so.1"; }

std::string get_default_relative_path() { return "../lib/julia/sys.so"; }

std::string get_extension() { return "*.so*"; }

bool is_loaded() noexcept { return mapped.loaded; }

void load(std::string_view name) {
  if (mapped.loaded) return;
  const std::string path = !name.empty() ? runtime_library::choose_path(name) : get_default_name();
  void* const library = mapped.map_once(path, "Julia");
  links.atexit_hook = runtime_library::find(library, "jl_atexit_hook");
  for (const link_entry& entry : link_entries)
    if (entry.member != &link_set::atexit_hook)
      links.*entry.member = runtime_library::find(library, entry.exported);
  check_links(mapped.path);
  check_version(mapped.path);
  mapped.loaded = true;
}

}  // namespace load_julia_library
}  // namespace julia
