// Redraws a set of layered widgets from one GLib timeout on the GTK main loop. Widgets are
// held by weak references: a destroyed widget drops out by itself and is never kept alive.
// The timeout ends at a tick that finds none of the widgets mapped (a redraw queued for an
// unmapped widget does nothing, and a program that shows no graph need not wake at every
// period) and comes back when one of them is mapped.
// GTK thread only; `active` guards the walk against changes made from inside it, it is
// not a lock.
#pragma once

#include <gtk/gtk.h>

#include <chrono>

#include "glib/object/weak_references.hpp"
#include "gtk/layered.hpp"

namespace gtk::layered::refresh_engine {

namespace layered_reference {
using weak_reference = glib::object::weak_references::weak_reference<GtkWidget>;
}

struct list_element {
  layered_reference::weak_reference widget;
  gulong map_handler = 0;  // wakes the engine's timeout when the widget is mapped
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
  // Queues a redraw of every live widget and drops the dead references.
  virtual void refresh();
  // Installs the timeout for the period, rounded to milliseconds; a period under 1 ms
  // runs every millisecond. The timeout ends at a tick when no widget is mapped and is
  // installed again when one is. A period out of the 32-bit millisecond range is a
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
  static gboolean on_timer(gpointer data);
  static void on_map(GtkWidget* widget, gpointer data);
  [[nodiscard]] bool any_mapped() const;
  void start_timer();
  void unlink(list_element* element) noexcept;
};

}  // namespace gtk::layered::refresh_engine
