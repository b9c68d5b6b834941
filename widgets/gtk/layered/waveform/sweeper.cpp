/*
 * Drives a GTK adjustment as a time axis in seconds: lower and upper bound the known time, value
 * is the left edge of the window and the page size its width. The right edge, value plus page
 * size, is what the time getters and setters speak of. Callers set the range, width or right edge,
 * while set_current_time stretches the range before a frame and drags a running window along. All
 * positions live in the adjustment itself; the record adds only the frozen flag and the count of
 * active updates.
 */
#include "gtk/layered/waveform/sweeper.hpp"

#include <cmath>
#include <memory>

#include "textora/errors.hpp"

namespace gtk::layered::waveform::sweeper {

namespace {

// Filled in by class_init, which runs when the first sweeper object is created; set_frozen emits
// by this id.
guint freezing_changed_signal = 0;

void class_init(gpointer klass, gpointer) {
  const GType type = G_TYPE_FROM_CLASS(klass);
  freezing_changed_signal = g_signal_new("freezing-changed", type, G_SIGNAL_RUN_FIRST, 0,
                                         nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  g_signal_new("offset-changed", type, G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr, nullptr,
               G_TYPE_NONE, 0);
}

duration to_duration(double seconds) {
  const double ns = std::round(seconds * 1.0e9);
  // The bounds lie just inside the range of a 64-bit integer, so the cast below cannot overflow.
  // The test is negated so that a NaN fails it too. For 1.5 seconds the result is 1500000000 ns.
  if (!(ns >= -9.223372036854775e18 && ns <= 9.223372036854775e18)) {
    throw errors::constraint_error("Duration out of range");
  }
  return duration(static_cast<std::int64_t>(ns));
}

double seconds(duration span) {
  return double(span.count()) * 1.0e-9;
}

}  // namespace

GType get_type() {
  static const GType type = glib::object::register_type(
      {"GtkLayeredWaveformSweeper", GTK_TYPE_ADJUSTMENT, &class_init});
  return type;
}

gtk_waveform_sweeper gtk_waveform_sweeper_record::gtk_new() {
  std::unique_ptr<gtk_waveform_sweeper_record> sweeper(new gtk_waveform_sweeper_record());
  sweeper->initialize();
  return sweeper.release();
}

void gtk_waveform_sweeper_record::initialize() {
  const double now = to_double(real_clock::now());
  set_object(G_OBJECT(g_object_new(sweeper::get_type(), nullptr)));
  // The arguments are value, lower, upper, step, page step and page size. Value plus page size
  // equals now, so the window starts at the end of its range with offset zero.
  gtk_adjustment_configure(get_adjustment(), now - 20.0, now - 20.0, now, 2.0, 20.0 / 3,
                           20.0);
}

gtk_waveform_sweeper_record* gtk_waveform_sweeper_record::from(
    GtkAdjustment* adjustment) noexcept {
  if (adjustment == nullptr) return nullptr;
  // The cast gives null for an adjustment whose record is of another kind, such as an amplifier.
  return dynamic_cast<gtk_waveform_sweeper_record*>(glib::object::find(G_OBJECT(adjustment)));
}

real_clock::time_point gtk_waveform_sweeper_record::get_from() const {
  return to_time(gtk_adjustment_get_lower(get_adjustment()));
}
calendar_clock::time_point gtk_waveform_sweeper_record::get_from_calendar() const {
  return to_calendar_time(gtk_adjustment_get_lower(get_adjustment()));
}
real_clock::time_point gtk_waveform_sweeper_record::get_to() const {
  return to_time(gtk_adjustment_get_upper(get_adjustment()));
}
calendar_clock::time_point gtk_waveform_sweeper_record::get_to_calendar() const {
  return to_calendar_time(gtk_adjustment_get_upper(get_adjustment()));
}
real_clock::time_point gtk_waveform_sweeper_record::get_time() const {
  GtkAdjustment* a = get_adjustment();
  return to_time(gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a));
}
calendar_clock::time_point gtk_waveform_sweeper_record::get_time_calendar() const {
  GtkAdjustment* a = get_adjustment();
  return to_calendar_time(gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a));
}

duration gtk_waveform_sweeper_record::get_offset() const {
  GtkAdjustment* a = get_adjustment();
  // With upper 100, value 70 and page 20 the right edge is 90 and the offset 10 seconds.
  return to_duration(gtk_adjustment_get_upper(a) -
                     (gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a)));
}

duration gtk_waveform_sweeper_record::get_page_span() const {
  return to_duration(gtk_adjustment_get_page_size(get_adjustment()));
}

void gtk_waveform_sweeper_record::set(real_clock::time_point date, real_clock::time_point from,
                                      real_clock::time_point to, duration step_increment,
                                      duration page_increment, duration page_span) {
  gtk_adjustment_configure(get_adjustment(), to_double(date) - seconds(page_span),
                           to_double(from), to_double(to), seconds(step_increment),
                           seconds(page_increment), seconds(page_span));
}

void gtk_waveform_sweeper_record::set(calendar_clock::time_point date,
                                      calendar_clock::time_point from,
                                      calendar_clock::time_point to, duration step_increment,
                                      duration page_increment, duration page_span) {
  gtk_adjustment_configure(get_adjustment(), to_double(date) - seconds(page_span),
                           to_double(from), to_double(to), seconds(step_increment),
                           seconds(page_increment), seconds(page_span));
}

void gtk_waveform_sweeper_record::set_frozen(bool frozen) {
  // Setting the same state again emits nothing, so a handler of the signal may set the flag
  // without starting a loop.
  if (frozen == frozen_) return;
  frozen_ = frozen;
  g_signal_emit(get_object(), freezing_changed_signal, 0);
}

void gtk_waveform_sweeper_record::set_page_span(duration page_span) {
  GtkAdjustment* a = get_adjustment();
  double upper = gtk_adjustment_get_upper(a);
  double lower = gtk_adjustment_get_lower(a);
  const double end = gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a);
  double page = seconds(page_span);
  // Zero and negative spans take this branch as well and become the shortest window.
  if (page_span < duration(10)) {
    page = shortest_window;
  } else if (page > longest_window) {
    page = longest_window;
  }
  const double value = end - page;
  // A window wider than the range stretches the range. With range 0 to 100, right edge 100 and a
  // new page of 120, value and lower both become -20. GTK would otherwise clamp the value and
  // shift the right edge.
  if (lower > value) lower = value;
  if (value > upper) upper = value;
  gtk_adjustment_configure(a, value, lower, upper, gtk_adjustment_get_step_increment(a),
                           gtk_adjustment_get_page_increment(a), page);
}

void gtk_waveform_sweeper_record::set_time(double stamp) {
  GtkAdjustment* a = get_adjustment();
  const double upper = gtk_adjustment_get_upper(a);
  const double lower = gtk_adjustment_get_lower(a);
  const double page = gtk_adjustment_get_page_size(a);
  // With range 0 to 100 and page 20, a stamp of 150 gives value 80, a stamp of 10 gives 0 and a
  // stamp of 50 gives 30.
  if (stamp > upper) {
    gtk_adjustment_set_value(a, upper - page);
  } else if (lower + page > stamp) {
    gtk_adjustment_set_value(a, lower);
  } else {
    gtk_adjustment_set_value(a, stamp - page);
  }
}

void gtk_waveform_sweeper_record::set_time(real_clock::time_point stamp) {
  set_time(to_double(stamp));
}

void gtk_waveform_sweeper_record::set_time(calendar_clock::time_point stamp) {
  set_time(to_double(stamp));
}

void gtk_waveform_sweeper_record::set_current_time(real_clock::time_point stamp, bool active) {
  GtkAdjustment* a = get_adjustment();
  const double t = to_double(stamp);
  const double upper = gtk_adjustment_get_upper(a);
  const double lower = gtk_adjustment_get_lower(a);
  // The count goes back down however the GTK calls end.
  struct activity {
    std::int32_t& count;
    bool on;
    activity(std::int32_t& c, bool a) : count(c), on(a) {
      // While the count is raised is_active returns true, so handlers called by the adjustment can
      // tell this update from a move made elsewhere.
      if (on) ++count;
    }
    ~activity() {
      if (on) --count;
    }
  } scope(active_, active);
  if (lower > t) gtk_adjustment_set_lower(a, t);
  if (t > upper) {
    // Upper has to grow before the value, because GTK clamps the value to upper minus page size.
    // With upper 100, value 80, page 20 and t = 101 the range ends at 101 and the value becomes
    // 81, which keeps the offset.
    gtk_adjustment_set_upper(a, t);
    if (!frozen_) gtk_adjustment_set_value(a, gtk_adjustment_get_value(a) + (t - upper));
  }
}

}  // namespace gtk::layered::waveform::sweeper
