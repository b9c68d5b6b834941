#include "platform/call_chain.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <array>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace gtk_platform::call_chain {

namespace {

// Where the caller's chain starts. A capturing entry is never inlined and notes two
// addresses: the return address of its own call (the place in its caller) and its own frame.
// Frames below that frame on the stack are the capture's own machinery; the caller's frame
// is the first above it that returns to that place. Counting frames instead would go wrong
// in optimised builds, where inlining and tail calls add or remove frames of the machinery.
struct start_mark {
  address place;  // the entry's return address
  address floor;  // the entry's frame: callees' frames lie at or below it
};

struct unwinding {
  address* into;
  std::size_t size;
  start_mark start;
  std::size_t skip;
  std::size_t count;
  bool found;
  bool counting;  // only counts the frames, stores none
  bool by_floor;  // the fallback: every frame above the floor
};

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* data) {
  auto& state = *static_cast<unwinding*>(data);
  const address code = _Unwind_GetIP(context);
  if (code == 0) return _URC_END_OF_STACK;
  if (!state.found) {
    const address frame = _Unwind_GetCFA(context);
    if (frame <= state.start.floor) return _URC_NO_REASON;
    if (!state.by_floor && code != state.start.place) return _URC_NO_REASON;
    state.found = true;
  }
  if (state.skip > 0) {
    --state.skip;
    return _URC_NO_REASON;
  }
  if (state.counting) {
    if (state.count >= max_depth) return _URC_END_OF_STACK;
    ++state.count;
    return _URC_NO_REASON;
  }
  if (state.count >= state.size) return _URC_END_OF_STACK;
  state.into[state.count++] = code;
  return _URC_NO_REASON;
}

// The caller's chain from `start` on, after `skip` more frames. When the start cannot be
// told (a frame without unwind information on the way), every frame above the entry's
// own frame is taken.
std::size_t unwind(address* into, std::size_t size, start_mark start, std::size_t skip,
                   bool counting = false) noexcept {
  unwinding state{into, size, start, skip, 0, false, counting, false};
  _Unwind_Backtrace(&on_frame, &state);
  if (!state.found) {
    state = unwinding{into, size, start, skip, 0, false, counting, true};
    _Unwind_Backtrace(&on_frame, &state);
  }
  return state.count;
}

// The mark of the calling entry, which must be a function of its own (never inlined).
#define VARMORA_START_MARK                                                          \
  start_mark {                                                                      \
    reinterpret_cast<address>(__builtin_extract_return_addr(__builtin_return_address(0))), \
        reinterpret_cast<address>(__builtin_frame_address(0))                       \
  }

// The debug information reader. Made once, on the first symbolic line, and kept: it
// caches what it has read. Safe for several threads at once.
void ignore_error(void*, const char*, int) {}

backtrace_state* reader() {
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, &ignore_error, nullptr);
  return state;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// What the debug information says of one code address.
struct place {
  std::string function;
  std::string file;
  int line = 0;
  bool found = false;
};

int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& found = *static_cast<place*>(data);
  if (found.found || file == nullptr) return 0;
  found.found = true;
  found.file = file;
  found.line = line;
  if (function != nullptr) found.function = demangled(function);
  return 1;  // the innermost inlined frame names the exact place
}

void on_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol != nullptr) static_cast<place*>(data)->function = demangled(symbol);
}

std::string hexadecimal(address code) {
  char text[2 + 2 * sizeof(address) + 1];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(code));
  return text;
}

// The raises a thread remembers: enough for an exception raised while another is being
// handled. Plain arrays, so that recording allocates nothing.
constexpr std::size_t remembered_raises = 4;
struct raise_record {
  const void* object;
  std::size_t length;
  address addresses[max_depth];
};
thread_local raise_record raises[remembered_raises];
thread_local std::size_t next_raise = 0;

// The object an exception_ptr refers to. libstdc++ keeps exactly the pointer that the
// throw entry was given.
const void* object_of(const std::exception_ptr& error) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&error), sizeof object);
  return object;
}

}  // namespace

[[gnu::noinline]] void chain::capture(std::size_t skip) noexcept {
  length_ = unwind(addresses_.data(), addresses_.size(), VARMORA_START_MARK, skip);
  // Keeps the call above out of tail position, so that this frame stays while it runs.
  __asm__ volatile("" ::: "memory");
}

[[gnu::noinline]] std::size_t capture(std::span<address> into, std::size_t skip) noexcept {
  const std::size_t count = unwind(into.data(), into.size(), VARMORA_START_MARK, skip);
  __asm__ volatile("" ::: "memory");
  return count;
}

[[gnu::noinline]] std::size_t depth() noexcept {
  const std::size_t count = unwind(nullptr, 0, VARMORA_START_MARK, 0, true);
  __asm__ volatile("" ::: "memory");
  return count;
}

std::string symbolic(address code) {
  place found;
  // A return address points behind its call; the call itself is one octet earlier.
  const address call = code > 0 ? code - 1 : code;
  if (backtrace_state* state = reader()) {
    backtrace_pcinfo(state, call, &on_line, &ignore_error, &found);
    // The debug information may give a method's last name only ("TestBody"); the symbol
    // table names it in full. An inlined function keeps the name of the debug information.
    place symbol;
    backtrace_syminfo(state, call, &on_symbol, &ignore_error, &symbol);
    if (!symbol.function.empty() &&
        (found.function.empty() || symbol.function.find(found.function + "(") != std::string::npos)) {
      found.function = symbol.function;
    }
  }
  std::string line = hexadecimal(code) + " " + (found.function.empty() ? "??" : found.function);
  if (found.found) return line + " at " + found.file + ":" + std::to_string(found.line);
  Dl_info module{};
  if (dladdr(reinterpret_cast<void*>(call), &module) != 0 && module.dli_fname != nullptr) {
    if (found.function.empty() && module.dli_sname != nullptr) {
      line = hexadecimal(code) + " " + demangled(module.dli_sname);
    }
    return line + " in " + module.dli_fname;
  }
  return line + " in ??";
}

std::string symbolic(std::span<const address> addresses) {
  std::string text;
  for (std::size_t index = 0; index < addresses.size(); ++index) {
    if (index > 0) text += '\n';
    text += symbolic(addresses[index]);
  }
  return text;
}

[[gnu::noinline]] std::string traceback() {
  auto captured = std::make_unique<std::array<address, max_depth>>();
  const std::size_t length = unwind(captured->data(), captured->size(), VARMORA_START_MARK, 0);
  std::string text = symbolic(std::span<const address>(captured->data(), length));
  __asm__ volatile("" ::: "memory");
  return text;
}

[[gnu::noinline]] void note_raise(const void* object, const void* raise_site) noexcept {
  raise_record& record = raises[next_raise];
  next_raise = (next_raise + 1) % remembered_raises;
  record.object = object;
  // The chain starts at the code that raised: the throw entry's return address, above
  // this function's frame.
  const start_mark start{reinterpret_cast<address>(raise_site),
                         reinterpret_cast<address>(__builtin_frame_address(0))};
  record.length = unwind(record.addresses, max_depth, start, 0);
  __asm__ volatile("" ::: "memory");
}

std::string raise_traceback(const std::exception_ptr& error) {
  if (!error) return {};
  return raise_traceback(object_of(error));
}

std::string raise_traceback(const void* object) {
  if (object == nullptr) return {};
  // Newest first: an address reused by a later exception names the later one.
  for (std::size_t step = 1; step <= remembered_raises; ++step) {
    const raise_record& record = raises[(next_raise + remembered_raises - step) % remembered_raises];
    if (record.object == object && record.length > 0) {
      return symbolic(std::span<const address>(record.addresses, record.length));
    }
  }
  return {};
}

}  // namespace gtk_platform::call_chain
