// Synchronization primitives beyond the standard library's: the re-entrant mutex with
// first-come first-served hand-over (synchronization/mutexes.hpp).
#pragma once

#include "textora/errors.hpp"

namespace synchronization {

// Raised when a thread gives back a mutex that it does not own.
using ownership_error = errors::ownership_error;

}  // namespace synchronization
