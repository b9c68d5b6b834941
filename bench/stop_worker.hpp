// The end of a benchmark that ran the I/O worker: exiting from now on, the worker woken and
// shut down as after the program's window closed.
#pragma once

#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace bench {

inline void stop_worker() {
  vmr_trace::set_exiting();
  if (!vmr_io::is_terminated()) {
    try {
      vmr_io::wake_up();
    } catch (...) {
      // The worker saw the exit first.
    }
  }
  vmr_io::exit_handler();
}

}  // namespace bench
