// The process-wide hook called at every raise of a C++ exception, in the raising thread,
// before the exception is handled.
//
// The C++ run time has no such hook of its own, so the program's own definition of the
// run time's throw entry calls the hook and then the run time's entry (found with
// dlsym(RTLD_NEXT)). Before the hook it records the call chain of the raise, which
// gtk_platform::call_chain::raise_traceback gives back for the exception. It sees every
// throw compiled into the program; throws made inside shared libraries that bind the
// entry locally are not seen.
#pragma once

#include <typeinfo>

namespace vmr_platform::throw_hook {

// Called with the thrown object and its type. Must not throw.
using hook = void (*)(void* object, const std::type_info* type) noexcept;

// Installs `action`, replacing any earlier one; null removes it. Any thread.
void set(hook action) noexcept;

}  // namespace vmr_platform::throw_hook
