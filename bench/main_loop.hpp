// The GTK main loop, served by a benchmark as the program serves it.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace bench {

// Runs the main loop as gtk_main does (blocking until a source is ready, so that a request of
// another thread is served as soon as it wakes the loop) until done() holds or `limit`; a
// timer of `tick` makes it ask at least that often when nothing else happens.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds tick = std::chrono::milliseconds(2)) {
  using clock_type = std::chrono::steady_clock;
  const auto end = clock_type::now() + limit;
  const guint timer = g_timeout_add(static_cast<guint>(tick.count()),
                                    [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = true;
  while (!done()) {
    if (clock_type::now() > end) {
      reached = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(timer);
  return reached;
}

}  // namespace bench
