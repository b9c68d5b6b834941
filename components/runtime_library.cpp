/*
 * Maps an interpreter's runtime library into the process and reports a failure as a use_error with
 * a readable cause. The path runs from map_once to map, which refuses relative paths and calls
 * dlopen. When that fails, the file's ELF header is read to tell a library built for another
 * machine from other causes.
 */
#include "runtime_library.hpp"

#include <dlfcn.h>
#include <elf.h>

#include <fstream>

#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"

namespace runtime_library {

namespace {

#if defined(__x86_64__)
constexpr unsigned elf_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned elf_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned elf_machine = EM_386;
#elif defined(__arm__)
constexpr unsigned elf_machine = EM_ARM;
#else
constexpr unsigned elf_machine = EM_NONE;
#endif
constexpr unsigned char elf_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

[[noreturn]] void fail(const std::string& message) { throw errors::use_error(message); }

}  // namespace

void* mapping::map_once(const std::string& path, std::string_view runtime) {
  if (library == nullptr) {
    // Later calls return this first library even if they name another path. If map throws, both
    // members keep their values and the next call tries again.
    library = map(path, runtime);
    this->path = path;
  }
  return library;
}

std::string choose_path(std::string_view name) { return textora::trim(name, ' '); }

void* map(const std::string& path, std::string_view runtime) {
  const std::string quoted = textora::quoted::quote(path);
  const std::string failed = "Failed to load " + std::string(runtime) + " DLL " + quoted + ": ";
  // dlopen would resolve a relative path against the working folder.
  if (path.find('/') != std::string::npos && path.front() != '/')
    fail(failed + "the path is not absolute");
  // Discards older error text, so that the text read after dlopen belongs to this call.
  dlerror();
  void* mapped = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (mapped == nullptr) {
    const char* text = dlerror();
    if (path.find('/') != std::string::npos && is_foreign_elf(path))
      fail("The library " + quoted + " is for another processor or word size, use a " +
           std::string(runtime) + " built for this one instead");
    fail(failed + (text != nullptr ? std::string(text) : std::string("unknown error")));
  }
  return mapped;
}

void* find(void* library, const char* exported) noexcept { return dlsym(library, exported); }

bool is_foreign_elf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[20] = {};
  // Twenty octets reach just past e_machine. A shorter or unreadable file counts as not foreign,
  // and map then reports the system's text.
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
      header[EI_MAG3] != ELFMAG3)
    return false;
  if (header[EI_CLASS] != elf_class) return true;
  // e_machine follows e_type at offset 18, in the file's byte order.
  const unsigned machine = header[EI_DATA] == ELFDATA2MSB
                               ? (unsigned(header[18]) << 8) | header[19]
                               : (unsigned(header[19]) << 8) | header[18];
  // For example, B7 00 at offsets 18 and 19 of a little-endian file gives 0x00B7, or 183, which is
  // EM_AARCH64.
  return machine != elf_machine;
}

}  // namespace runtime_library
