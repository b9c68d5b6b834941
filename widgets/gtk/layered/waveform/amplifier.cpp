/*
 * Fits the page of a GTK adjustment to the values that layers report. Reports merge into one
 * pending interval, which the getters apply through set_range before they read the adjustment, so
 * a report alone moves nothing. The page start and end move only when the interval leaves them or
 * leaves too wide a gap, and with raster scaling they then go out to tick lines spaced by the
 * extent of the layer that reported last.
 */
#include "gtk/layered/waveform/amplifier.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "textora/errors.hpp"

namespace gtk::layered::waveform::amplifier {

namespace {

// Both ids are set by class_init, which GObject runs before the first instance exists, so no
// setter can emit with an id still zero.
guint autoscaling_changed_signal = 0;
guint raster_mode_changed_signal = 0;

void class_init(gpointer klass, gpointer) {
  const GType type = G_TYPE_FROM_CLASS(klass);
  autoscaling_changed_signal = g_signal_new("autoscaling-changed", type, G_SIGNAL_RUN_FIRST, 0,
                                            nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  raster_mode_changed_signal = g_signal_new("raster-mode-changed", type, G_SIGNAL_RUN_FIRST, 0,
                                            nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

// The greatest multiple-of-minor step below `v` that lies at or below `limit`: stepping
// one minor at a time would never end where a minor step is lost in the value's rounding.
double step_down(double v, double limit, double minor) {
  if (v > limit) {
    // One jump covers the distance: v 10, limit 3, minor 2 gives ceil(3.5) = 4 steps and lands on
    // 2. The loop only mends rounding, and ends once subtracting minor no longer alters v.
    v -= std::ceil((v - limit) / minor) * minor;
    while (v > limit && v - minor != v) v -= minor;
  }
  return v;
}

double step_up(double v, double limit, double minor) {
  if (v < limit) {
    v += std::ceil((limit - v) / minor) * minor;
    while (v < limit && v + minor != v) v += minor;
  }
  return v;
}

}  // namespace

GType get_type() {
  static const GType type = glib::object::register_type(
      {"GtkLayeredWaveformAmplifier", GTK_TYPE_ADJUSTMENT, &class_init});
  return type;
}

gtk_waveform_amplifier gtk_waveform_amplifier_record::gtk_new() {
  std::unique_ptr<gtk_waveform_amplifier_record> amplifier(new gtk_waveform_amplifier_record());
  amplifier->initialize();
  return amplifier.release();
}

void gtk_waveform_amplifier_record::initialize() {
  set_object(G_OBJECT(g_object_new(amplifier::get_type(), nullptr)));
  gtk_adjustment_configure(get_adjustment(), 0.0, 0.0, 1.0, 0.1, 1.0, 1.0);
}

gtk_waveform_amplifier_record* gtk_waveform_amplifier_record::from(
    GtkAdjustment* adjustment) noexcept {
  if (adjustment == nullptr) return nullptr;
  return dynamic_cast<gtk_waveform_amplifier_record*>(glib::object::find(G_OBJECT(adjustment)));
}

double gtk_waveform_amplifier_record::get_lower() {
  set_range();
  return gtk_adjustment_get_lower(get_adjustment());
}
double gtk_waveform_amplifier_record::get_page_size() {
  set_range();
  return gtk_adjustment_get_page_size(get_adjustment());
}
double gtk_waveform_amplifier_record::get_upper() {
  set_range();
  return gtk_adjustment_get_upper(get_adjustment());
}
double gtk_waveform_amplifier_record::get_value() {
  set_range();
  return gtk_adjustment_get_value(get_adjustment());
}

void gtk_waveform_amplifier_record::set_auto_scaling(bool on) {
  if (on == auto_) return;
  auto_ = on;
  g_signal_emit(get_object(), autoscaling_changed_signal, 0);
}

void gtk_waveform_amplifier_record::set_raster_scaling(bool on) {
  if (on == raster_) return;
  raster_ = on;
  g_signal_emit(get_object(), raster_mode_changed_signal, 0);
}

void gtk_waveform_amplifier_record::set_scaling(waveform_scaling scaling) {
  scaling_ = scaling;
}

void gtk_waveform_amplifier_record::set_tick_length(std::int32_t length) {
  if (length < 1) throw errors::constraint_error("Non-positive tick length");
  tick_ = length;
}

void gtk_waveform_amplifier_record::add_range(waveform_layer& layer, x_axis, x_axis,
                                              y_axis lower, y_axis upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) return;
  // Pending reports merge to their union: 1..3 followed by -2..2 gives -2..3. The first report
  // after an applied one starts afresh.
  if (setting_) {
    y1_ = std::min(y1_, lower);
    y2_ = std::max(y2_, upper);
  } else {
    y1_ = lower;
    y2_ = upper;
    setting_ = true;
  }
  // A scaled box holds fractions of the widget's height: 0.1 to 0.9 of 400 pixels is 320, which at
  // a tick length of 50 makes 6 ticks.
  const cairo_box box = layer.get_box();
  width_ = box.y2 - box.y1;
  if (layer.get_scaled() && layer.widget != nullptr) {
    width_ *= gtk_widget_get_allocated_height(layer.widget->get_gtk_widget());
  }
}

std::int32_t gtk_waveform_amplifier_record::get_tick_count() const {
  const double count = width_ / tick_;
  // The negated test also catches NaN, so the cast below only sees values that fit.
  if (!(count >= 1.0)) return 1;
  if (count > 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(std::round(count));
}

void gtk_waveform_amplifier_record::set_range() {
  if (!setting_ || !auto_) return;
  const double from = y1_;
  const double to = y2_;
  const double span = scaling_ * (to - from);
  GtkAdjustment* a = get_adjustment();
  // Read straight from GTK: this class's own getters would call set_range again while setting_ is
  // still true, without end.
  double start = gtk_adjustment_get_value(a);
  double end = gtk_adjustment_get_page_size(a) + start;
  double lower = gtk_adjustment_get_lower(a);
  double upper = gtk_adjustment_get_upper(a);
  bool changed = false;
  // The start may stay anywhere from one span below the least value up to that value. With reports
  // 2..12 and scaling 0.2 the span is 2, so a page 0..1 keeps its start 0 and its end becomes 14.
  if (start > from || start + span < from) {
    start = from - span;
    changed = true;
  }
  if (to > end || end - span > to) {
    end = to + span;
    changed = true;
  }
  if (raster_) {
    if (start >= end) {
      end = start + 1.0;
      changed = true;
    }
    // A span beyond the doubles (reports near the largest values) has no raster, nor has
    // one too small for distinct ticks: the page is then kept as it is.
    double minor = 0.0;
    if (end > start && std::isfinite(end - start)) {
      try {
        minor = rasters::create(start, end, std::size_t(get_tick_count())).minor;
      } catch (const errors::constraint_error&) {
        minor = 0.0;
      }
    }
    if (minor > 0.0) {
      // Subtracting the remainder gives the nearest tick, which may lie above the data, so the
      // step goes on to at least one minor below it: start 3.7, from 4.5, minor 2 gives 4, then 2.
      double v = step_down(start - std::remainder(start, minor), from - minor, minor);
      if (v != start) {
        start = v;
        changed = true;
      }
      v = step_up(end - std::remainder(end, minor), to + minor, minor);
      if (v != end) {
        end = v;
        changed = true;
      }
    }
  }
  // The reports stay pending here, and later ones widen them.
  if (!changed) return;
  const double size = end - start;
  // The range only grows, and it encloses the page, so GTK does not clamp the new start.
  lower = std::min({lower, start, from});
  upper = std::max({upper, end, to});
  // Cleared before configuring, because that emits signals whose handlers may read this axis and
  // re-enter set_range.
  setting_ = false;
  gtk_adjustment_configure(a, start, lower, upper, 0.2 * size, 0.8 * size, size);
}

}  // namespace gtk::layered::waveform::amplifier
