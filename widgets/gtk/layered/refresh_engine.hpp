// Redraws a set of layered widgets from one GLib timeout on the GTK main loop. Widgets are
// held by weak references: a destroyed widget drops out by itself and is never kept alive.
// Only widgets in sight are redrawn (a widget scrolled out of its view is mapped all the
// same, and a hundred graphs in a scrolled list cost as much as the few that show), and only
// when their picture would change (gtk_layered_record::needs_refresh): a graph at rest whose
// time axis moves a pixel every few periods is drawn once a pixel, not at every period. The
// timeout ends at a tick that finds none of the widgets in sight (a program that shows no
// graph need not wake at every period) and comes back when one of them comes into sight.
// GTK thread only; `active` guards the walk against changes made from inside it, it is
// not a lock.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <vector>

#include "glib/object/weak_references.hpp"
#include "gtk/layered.hpp"

namespace gtk::layered::refresh_engine {

namespace layered_reference {
using weak_reference = glib::object::weak_references::weak_reference<GtkWidget>;
}

struct list_element {
  layered_reference::weak_reference widget;
  gtk_layered_record* record = nullptr;  // the widget's record, while the widget lives
  gulong sight_handler = 0;  // wakes the engine's timeout when the widget comes into sight
  gulong destroy_handler = 0;  // has the ring walked again, which drops the widget
  list_element* prev = this;
  list_element* next = this;
};

class layered_refresh_engine {
public:
  using duration = std::chrono::nanoseconds;

  layered_refresh_engine() = default;
  layered_refresh_engine(const layered_refresh_engine&) = delete;
  layered_refresh_engine& operator=(const layered_refresh_engine&) = delete;
  // Removes the timeout and releases the list.
  virtual ~layered_refresh_engine();

  // Registers the widget (once); a use_error while a refresh walks the list.
  virtual void add(gtk_layered_record& widget);
  // Unregisters the widget; unknown widgets are ignored; a use_error during a walk.
  virtual void delete_(gtk_layered_record& widget);
  [[nodiscard]] virtual duration get_period() const { return period_; }
  // Queues a redraw of every live widget in sight and drops the dead references.
  virtual void refresh();
  // Installs the timeout for the period, rounded to milliseconds; a period under 1 ms
  // runs every millisecond. The timeout ends at a tick when no widget is in sight and is
  // installed again when one comes into sight. A period out of the 32-bit millisecond range is a
  // constraint_error and changes nothing.
  virtual void set_period(duration period);

  // The head of the ring, null when empty (for inspection).
  [[nodiscard]] const list_element* get_list() const { return list_; }
  [[nodiscard]] guint get_timer() const { return timer_; }
  [[nodiscard]] bool is_active() const { return active_; }

protected:
  // Derived engines see the fields as the base keeps them.
  guint timer_ = 0;
  duration period_ = duration::max();
  bool active_ = false;
  list_element* list_ = nullptr;

private:
  guint interval_ = 0;  // the timeout's milliseconds; 0 before a period is set
  // The widgets in sight at the last walk of the ring, walked at each tick instead of the
  // ring; walked again when one comes into or goes out of sight, or the ring changes.
  std::vector<list_element*> seen_;
  bool seen_stale_ = true;
  static gboolean on_timer(gpointer data);
  static void on_sight(GtkWidget* widget, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  // Walks the whole ring: drops the dead references and notes the widgets in sight.
  void collect_seen();
  [[nodiscard]] bool any_in_sight();
  void start_timer();
  void unlink(list_element* element) noexcept;
};

}  // namespace gtk::layered::refresh_engine
