#include "gtk/handlers/references.hpp"

namespace gtk::handlers::references {

handler_reference::handler_reference(const handler_reference& other)
    : id_(other.id_), closure_(other.closure_) {
  adjust();
}

handler_reference& handler_reference::operator=(const handler_reference& other) {
  if (this == &other) return *this;
  finalize();
  id_ = other.id_;
  closure_ = other.closure_;
  adjust();
  return *this;
}

handler_reference::~handler_reference() {
  finalize();
}

void handler_reference::set(handler_id handler) {
  if (id_ == handler.id && closure_ == handler.closure) return;
  finalize();
  if (handler.id == 0) return;
  id_ = handler.id;
  closure_ = handler.closure;
  adjust();
}

void handler_reference::set() {
  finalize();
}

void handler_reference::adjust() {
  if (id_ == 0) return;
  // An invalidated closure no longer connects anything and takes no notifier.
  if (closure_->is_invalid) {
    id_ = 0;
    return;
  }
  g_closure_add_invalidate_notifier(closure_, this, &handler_reference::invalidated);
}

void handler_reference::finalize() noexcept {
  if (id_ == 0) return;
  // Runs the notifiers of every holder of the closure, this one's included.
  g_closure_invalidate(closure_);
  id_ = 0;
}

void handler_reference::invalidated(gpointer data, GClosure*) noexcept {
  static_cast<handler_reference*>(data)->id_ = 0;
}

}  // namespace gtk::handlers::references
