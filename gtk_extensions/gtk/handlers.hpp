// What connecting a GLib signal handler yields and disconnecting uses.
#pragma once

#include <glib-object.h>

namespace gtk::handlers {

// The handler number (0 for none) and the handler's closure, which the pair does not own.
struct handler_id {
  gulong id = 0;
  GClosure* closure = nullptr;
  friend bool operator==(const handler_id&, const handler_id&) = default;
};

}  // namespace gtk::handlers
