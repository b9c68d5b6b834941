// A holder of one connected signal handler: clearing the holder, giving it another handler
// or destroying it disconnects the held handler, so the handler cannot outlive its owner.
// When GLib drops the handler by itself (the emitting object is destroyed), the holder
// learns of it and holds nothing from then on.
//
// Disconnection works only through the handler's closure: invalidating it makes GLib
// remove the handler and tell every holder of it. Each holder, copies included, registers
// its own address with the closure, so a holder is never moved in memory while it holds a
// handler: copying makes a new holder at a new address (there is no move).
//
// GTK thread only.
#pragma once

#include "gtk/handlers.hpp"

namespace gtk::handlers::references {

class handler_reference {
public:
  handler_reference() noexcept = default;
  // The copy holds the same handler, with a notifier of its own.
  handler_reference(const handler_reference& other);
  // Disconnects what this holder held, then holds what `other` holds.
  handler_reference& operator=(const handler_reference& other);
  virtual ~handler_reference();

  [[nodiscard]] handler_id get() const noexcept { return {id_, closure_}; }
  // Holds `handler`, disconnecting the one held before unless it is the same. A handler of
  // number 0 leaves the holder holding none.
  void set(handler_id handler);
  // Disconnects the held handler.
  void set();

private:
  static void invalidated(gpointer data, GClosure* closure) noexcept;
  void adjust();
  void finalize() noexcept;

  gulong id_ = 0;
  GClosure* closure_ = nullptr;  // not owned; no meaning while id_ is 0
};

}  // namespace gtk::handlers::references
