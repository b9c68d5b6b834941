// The program's definition of the throw entry of the C++ ABI. This unit includes nothing
// that declares the entry itself, so the definition below is the only declaration.
#include "platform/throw_hook.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "platform/call_chain.hpp"

namespace vmr_platform::throw_hook {

namespace {
std::atomic<hook> installed{nullptr};
}

void set(hook action) noexcept {
  installed.store(action, std::memory_order_seq_cst);
}

}  // namespace vmr_platform::throw_hook

extern "C" {

using cxa_throw_entry = void (*)(void*, std::type_info*, void (*)(void*));

// Records the chain of the raise, runs the hook, then hands the exception to the run
// time's own entry (or to whatever stands next in the lookup order, such as a sanitizer's
// interceptor).
[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
  static const cxa_throw_entry next =
      reinterpret_cast<cxa_throw_entry>(dlsym(RTLD_NEXT, "__cxa_throw"));
  gtk_platform::call_chain::note_raise(
      object, __builtin_extract_return_addr(__builtin_return_address(0)));
  if (const auto action = vmr_platform::throw_hook::installed.load(std::memory_order_acquire)) {
    action(object, type);
  }
  if (next == nullptr) std::abort();
  next(object, type, destructor);
  std::abort();  // the entry never returns
}

}  // extern "C"
