/*
 * Drives the redraws of many widgets from one GLib timeout: a tick goes through seen_, the widgets
 * found in sight, and queues a draw for those whose picture is due. seen_ is a cache over the
 * owning ring list_, and collect_seen rebuilds it once seen_stale_ is set. The signal handlers
 * leave the ring alone and set that flag, so dead entries go at a later walk and not inside a
 * signal. seen_ does not own its elements: apart from destruction, one is freed only after seen_
 * has been cleared.
 */
#include "gtk/layered/refresh_engine.hpp"

#include <cmath>
#include <memory>

#include "textora/errors.hpp"

namespace gtk::layered::refresh_engine {

layered_refresh_engine::~layered_refresh_engine() {
  // The timeout holds a raw pointer to this engine, so it has to go before the ring does.
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  while (list_ != nullptr) unlink(list_);
}

void layered_refresh_engine::add(gtk_layered_record& widget) {
  if (active_) throw errors::use_error("Adding a widget while engine is refreshing");
  GtkWidget* target = widget.get_gtk_widget();
  if (list_ != nullptr) {
    const list_element* element = list_;
    do {
      if (element->widget.get() == target) return;
      element = element->next;
    } while (element != list_);
  }
  seen_stale_ = true;
  auto element = std::make_unique<list_element>();
  element->widget.set(target);
  element->record = &widget;
  element->sight_handler =
      g_signal_connect(target, "sight-changed", G_CALLBACK(&on_sight), this);
  element->destroy_handler = g_signal_connect(target, "destroy", G_CALLBACK(&on_destroy), this);
  // Up to here the unique_ptr frees the element if a step throws; from now on the ring owns it and
  // unlink frees it.
  list_element* fresh = element.release();
  if (list_ == nullptr) {
    list_ = fresh;
  } else {
    fresh->next = list_;
    // The head's prev is the tail, so the newcomer goes in behind the tail and the head stays. The
    // old tail must be read before list_->prev is overwritten.
    fresh->prev = list_->prev;
    list_->prev->next = fresh;
    list_->prev = fresh;
  }
}

void layered_refresh_engine::delete_(gtk_layered_record& widget) {
  if (active_) throw errors::use_error("Deleting a widget while engine is refreshing");
  if (list_ == nullptr) return;
  GtkWidget* target = widget.get_gtk_widget();
  list_element* element = list_;
  do {
    if (element->widget.get() == target) {
      // seen_ may point at the element that is about to be freed.
      seen_.clear();
      seen_stale_ = true;
      unlink(element);
      return;
    }
    element = element->next;
  } while (element != list_);
}

void layered_refresh_engine::refresh() {
  if (list_ == nullptr) return;
  active_ = true;
  if (seen_stale_) collect_seen();
  const auto now = gtk_layered_record::clock::now();
  for (list_element* element : seen_) {
    if (!element->widget.is_valid()) {
      seen_stale_ = true;  // dropped by the next walk of the whole ring
    } else if (element->record->is_in_sight() && element->record->needs_refresh(now)) {
      gtk_widget_queue_draw(element->widget.get());
    }
  }
  active_ = false;
}

void layered_refresh_engine::collect_seen() {
  seen_.clear();
  seen_stale_ = false;
  if (list_ == nullptr) return;
  list_element* element = list_;
  list_element* const last = list_->prev;  // every element of the ring is handled once
  for (;;) {
    // Read before unlink can free the element.
    list_element* const following = element->next;
    // Compared with a tail fixed beforehand, because unlinking the head moves list_ and leaves it
    // useless as an end mark.
    const bool was_last = element == last;
    if (element->widget.is_valid()) {
      if (element->record->is_in_sight()) seen_.push_back(element);
    } else {
      unlink(element);
      if (list_ == nullptr) break;
    }
    if (was_last) break;
    element = following;
  }
}

void layered_refresh_engine::set_period(duration period) {
  if (period == period_) return;
  // For example, 2,600,000 ns gives 2.6 and becomes 3 ms, while 200,000 ns gives 0.2, rounds to 0
  // and is raised to 1 ms.
  const double milliseconds = static_cast<double>(period.count()) * 1.0e-9 * 1000.0;
  if (!(milliseconds > -0.5 && milliseconds < 4294967295.5)) {
    throw errors::constraint_error("Refresh period out of range");
  }
  // A 0 ms timeout would keep the main loop busy: the shortest period is 1 ms.
  const auto interval = static_cast<guint>(std::max<long long>(1, std::llround(milliseconds)));
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  // start_timer reads interval_ and acts only when timer_ is 0, so both are settled before the
  // call.
  interval_ = interval;
  start_timer();
  period_ = period;
}

void layered_refresh_engine::start_timer() {
  if (timer_ == 0 && interval_ != 0) {
    timer_ = g_timeout_add(interval_, &layered_refresh_engine::on_timer, this);
  }
}

bool layered_refresh_engine::any_in_sight() {
  if (seen_stale_) collect_seen();
  return !seen_.empty();
}

void layered_refresh_engine::on_sight(GtkWidget* widget, gpointer data) {
  auto* engine = static_cast<layered_refresh_engine*>(data);
  engine->seen_stale_ = true;
  const auto* record = glib::object::find_as<gtk_layered_record>(G_OBJECT(widget));
  if (record != nullptr && record->is_in_sight()) engine->start_timer();
}

void layered_refresh_engine::on_destroy(GtkWidget*, gpointer data) {
  static_cast<layered_refresh_engine*>(data)->seen_stale_ = true;
}

gboolean layered_refresh_engine::on_timer(gpointer data) {
  auto* engine = static_cast<layered_refresh_engine*>(data);
  try {
    engine->refresh();
    if (!engine->any_in_sight()) {
      // G_SOURCE_REMOVE destroys the source, so its id is forgotten here; otherwise start_timer
      // would take the timeout for a running one.
      engine->timer_ = 0;
      return G_SOURCE_REMOVE;
    }
  } catch (...) {
    // An exception must not travel through GLib's C frames, so it is logged and the timeout goes
    // on.
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            " in Gtk.Layered.Refresh_Engine.Refresh");
  }
  return G_SOURCE_CONTINUE;
}

void layered_refresh_engine::unlink(list_element* element) noexcept {
  // An element that is its own successor is the only one left, and the ring becomes empty.
  if (element == list_) list_ = element->next == element ? nullptr : element->next;
  element->prev->next = element->next;
  element->next->prev = element->prev;
  // add connects both handlers together, so one id answers for the pair. A widget that is gone has
  // nothing to disconnect from.
  if (element->sight_handler != 0 && element->widget.is_valid()) {
    g_signal_handler_disconnect(element->widget.get(), element->sight_handler);
    g_signal_handler_disconnect(element->widget.get(), element->destroy_handler);
  }
  std::unique_ptr<list_element> freed(element);  // releases the weak reference
}

}  // namespace gtk::layered::refresh_engine
