// Time series on a layered widget: the numeric types of the waveform axes, the interfaces
// that tie a waveform layer to its data source and to its time (sweeper) and value
// (amplifier) adjustments, the time axis's epoch, and the waveform layer itself.
//
// A waveform layer plots v(t) inside its box. It never owns the points: a scanner of its
// own walks the source; the source tells the layer of changes through `changed`, which only
// sets flags (it may run on the feeding thread); everything else runs on the GTK thread.
// Before each frame the layer reduces the samples of its window to at most four points
// per pixel column and keeps them in a ring, which a window sliding right reuses.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gtk/handlers/references.hpp"
#include "gtk/layered.hpp"
#include "textora/generic_scale.hpp"

namespace gtk::layered::waveform {

using x_axis = double;  // seconds since the waveform epoch
using y_axis = double;
using horizontal_offset = std::int32_t;

struct point {
  x_axis t = 0.0;
  y_axis v = 0.0;
};

// The amplifier's margin factor, 0.0 .. 10.0; made from any other value it is a
// constraint_error.
class waveform_scaling {
public:
  waveform_scaling(double value);  // NOLINT: checked conversion is the point
  operator double() const noexcept { return value_; }  // NOLINT
private:
  double value_;
};

// The raster of one axis interval (minor step, first line, major period).
using rasters = textora::generic_scale<double>;

class waveform_layer;
class waveform_data_scanner;
using waveform_data_scanner_ptr = std::unique_ptr<waveform_data_scanner>;

class waveform_data_source {
public:
  virtual ~waveform_data_source() = default;
  // From now on the source calls layer.changed (from, to) on every change of its data.
  // Connecting twice leaves one registration.
  virtual void connected(waveform_layer& layer) = 0;
  // A new scanner over this source; the caller owns it.
  [[nodiscard]] virtual waveform_data_scanner_ptr create() = 0;
  virtual void disconnected(waveform_layer& layer) = 0;
};

class waveform_data_feed : public waveform_data_source {
public:
  virtual void erase() = 0;
  virtual void put(x_axis t, y_axis v) = 0;
};

// A cursor over the source's points in ascending time. The positioning operations read t
// and overwrite it with the time of the point they land on. The forms without got_it raise
// an end_error when there is no such point; with got_it false, t and v mean nothing.
class waveform_data_scanner {
public:
  virtual ~waveform_data_scanner() = default;
  virtual void backward(x_axis& t, y_axis& v) = 0;
  virtual void backward(x_axis& t, y_axis& v, bool& got_it) = 0;
  virtual void forward(x_axis& t, y_axis& v) = 0;
  virtual void forward(x_axis& t, y_axis& v, bool& got_it) = 0;
  virtual void first(x_axis& t, y_axis& v) = 0;
  virtual void first(x_axis& t, y_axis& v, bool& got_it) = 0;
  [[nodiscard]] virtual bool is_in(x_axis t) = 0;
  virtual void last(x_axis& t, y_axis& v) = 0;
  virtual void last(x_axis& t, y_axis& v, bool& got_it) = 0;
  [[nodiscard]] virtual waveform_data_source& get_source() = 0;
};

class waveform_amplifier {
public:
  virtual ~waveform_amplifier() = default;
  // The least and greatest value a layer sampled over its window from .. to.
  virtual void add_range(waveform_layer& layer, x_axis from, x_axis to, y_axis lower,
                         y_axis upper) = 0;
};

class waveform_sweeper {
public:
  using clock = std::chrono::steady_clock;
  virtual ~waveform_sweeper() = default;
  virtual void set_current_time(clock::time_point stamp, bool active) = 0;
  [[nodiscard]] virtual bool is_active() const = 0;
};

// The adjustment seen through the interface when its record implements it; else null.
[[nodiscard]] waveform_sweeper* as_sweeper(GtkAdjustment* adjustment) noexcept;
[[nodiscard]] waveform_amplifier* as_amplifier(GtkAdjustment* adjustment) noexcept;

// The settings of an axis adjustment. GTK's getters are not virtual, so everything that
// reads an axis reads it here: an amplifier first applies its pending range reports.
struct axis_settings {
  double value = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  double step_increment = 0.0;
  double page_increment = 0.0;
  double page_size = 0.0;
};
[[nodiscard]] axis_settings get_axis(GtkAdjustment* adjustment);

// Puts the line through `count` points on the path of `context`, `at(i)` giving the i-th as a
// pair of drawing coordinates (x, y). A point inside a straight level or upright run (a
// reading that held, a column's climb) adds nothing to what is stroked or filled, so the run
// goes as one segment: a held reading is most of a curve, and a stroke costs by segments.
template <class At>
void trace_polyline(cairo_t* context, std::uint32_t count, At at) {
  const auto inside = [](double a, double b, double c) {
    return (a <= b && b <= c) || (a >= b && b >= c);
  };
  double last_x = 0.0;
  double last_y = 0.0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto [x, y] = at(i);
    if (i == 0) {
      cairo_move_to(context, x, y);
    } else {
      if (i + 1 < count) {
        const auto [next_x, next_y] = at(i + 1);
        const bool level = y == last_y && next_y == y && inside(last_x, x, next_x);
        const bool upright = x == last_x && next_x == x && inside(last_y, y, next_y);
        if (level || upright) continue;
      }
      cairo_line_to(context, x, y);
    }
    last_x = x;
    last_y = y;
  }
}

// The time axis: seconds since an epoch fixed at start-up, which names the same moment on
// the monotonic clock and on the calendar clock.
using real_clock = std::chrono::steady_clock;
using calendar_clock = std::chrono::system_clock;
[[nodiscard]] double to_double(real_clock::time_point time);
[[nodiscard]] double to_double(calendar_clock::time_point time);
// Rounded to the nearest nanosecond; a count beyond 64 bits is a constraint_error.
[[nodiscard]] real_clock::time_point to_time(double seconds);
[[nodiscard]] calendar_clock::time_point to_calendar_time(double seconds);
[[nodiscard]] real_clock::time_point get_epoch();
[[nodiscard]] calendar_clock::time_point get_calendar_epoch();

// The value of the line through l and r at t; l.v when both values are equal. A result
// that is not finite is a constraint_error.
[[nodiscard]] y_axis interpolate(x_axis t, const point& l, const point& r);

// The value of a scanner's source at t; an end_error (or got_it false) when there is none.
[[nodiscard]] y_axis get(waveform_data_scanner& source, x_axis t, interpolation_mode mode);
void get(waveform_data_scanner& source, x_axis t, interpolation_mode mode, y_axis& v,
         bool& got_it);

// ---------------------------------------------------------------------------------------

struct point_data {
  horizontal_offset x = 0;
  y_axis y = 0.0;
};

// The ring of reduced points: `first` is the oldest, `count` the number stored,
// `last_count` those of completed columns, `last_t` the time of the last completed sample.
struct line_method_data {
  std::uint32_t count = 0;
  std::uint32_t first = 0;
  std::uint32_t last_count = 0;
  x_axis last_t = -1.7976931348623157e308;
  std::vector<point_data> points;
};

class waveform_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  waveform_layer() = default;
  ~waveform_layer() override;

  static waveform_layer* add_waveform(layer_location& under, const cairo_box& box,
                                      double width, const GdkColor& color,
                                      cairo_line_cap_t line_cap, GtkAdjustment* sweeper,
                                      GtkAdjustment* amplifier, interpolation_mode mode,
                                      bool left, bool right, fill_opacity opacity,
                                      bool scaled, bool widened);
  static waveform_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  // Source coupling. Failures inside are logged, never propagated.
  void set_source(waveform_data_source& source);
  void set_source();
  [[nodiscard]] waveform_data_source* get_source() const;
  // Called by the source, possibly on another thread: only marks the layer.
  virtual void changed(x_axis from, x_axis to);

  void set_sweeper(GtkAdjustment* sweeper);
  void set_amplifier(GtkAdjustment* amplifier);
  [[nodiscard]] GtkAdjustment* get_sweeper() const { return sweeper_adjustment_; }
  [[nodiscard]] GtkAdjustment* get_amplifier() const { return amplifier_adjustment_; }

  void set(const cairo_box& box, const line_parameters& line, interpolation_mode mode,
           bool left, bool right, fill_opacity opacity);
  void set_color(const GdkColor& color);
  void set_extrapolation_mode(bool left, bool right);
  void set_interpolation_mode(interpolation_mode mode);
  void set_opacity(fill_opacity opacity);
  void set_preferred_method(waveform_drawing_method method);
  void set_visible(bool visible);
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;

  [[nodiscard]] cairo_box get_box() const { return box_; }
  [[nodiscard]] line_parameters get_line() const { return line_; }
  [[nodiscard]] interpolation_mode get_interpolation_mode() const { return mode_; }
  [[nodiscard]] bool get_left_extrapolation_mode() const { return extrapolate_left_; }
  [[nodiscard]] bool get_right_extrapolation_mode() const { return extrapolate_right_; }
  [[nodiscard]] waveform_drawing_method get_method() const { return method_; }
  [[nodiscard]] waveform_drawing_method get_preferred_method() const { return preferred_; }
  [[nodiscard]] double get_opacity() const { return opacity_; }
  [[nodiscard]] x_axis get_t1() const { return t1_; }
  [[nodiscard]] x_axis get_t2() const { return t2_; }
  [[nodiscard]] y_axis get_v1() const { return v1_; }
  [[nodiscard]] y_axis get_v2() const { return v2_; }
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  [[nodiscard]] bool is_visible() const { return visible_; }
  [[nodiscard]] bool is_updated() const override { return updated_.load(); }
  [[nodiscard]] double get_pixels_behind(real_clock::time_point now) const override;
  // The state of the sampling, for those who watch it (tests, traces).
  [[nodiscard]] bool is_sampled() const { return sampled_.load(); }
  [[nodiscard]] bool is_valid() const { return valid_.load(); }
  [[nodiscard]] const line_method_data& get_line_data() const { return line_data_; }

  // The windows. amplify stores upper in v1 (the top) and lower in v2.
  virtual void amplify(y_axis lower, y_axis upper);
  virtual void sweep(x_axis to);
  virtual void sweep(x_axis from, x_axis to);

  // Positions and values (no change of the layer).
  [[nodiscard]] virtual y_axis get(double x);
  virtual void get(double x, y_axis& y, bool& got_it);
  virtual void get_point(double x, x_axis& t, y_axis& v);
  virtual void get_point(double x, x_axis& t, y_axis& v, bool& got_it);
  [[nodiscard]] virtual x_axis get_t(double x) const;
  [[nodiscard]] virtual y_axis get_v(double y) const;
  [[nodiscard]] virtual double get_x(x_axis t) const;
  [[nodiscard]] virtual double get_y(y_axis v) const;
  [[nodiscard]] virtual double to_y(y_axis v) const;

  void draw(cairo_t* context, const area_type& area) override;
  void prepare(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 19; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  void move(cairo_tuple offset) override;
  void resized(const area_type& area) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  // Out of sight the layer stops following its sweeper and amplifier: with many graphs
  // on one time axis, every step of the axis reached every graph however far it was
  // scrolled away. Back in sight it reads both again; drawing reads them anyway.
  void sight_changed(bool out_of_sight) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

protected:
  virtual void draw_lines(cairo_t* context, const line_method_data& data);
  virtual void query_amplifier();
  // Takes the sweeper's window; `mark` false leaves the layer's mark as it is (a move of the
  // time axis that the layer shows once it lags a pixel behind).
  virtual void query_sweeper(bool mark);
  virtual void sample_lines(line_method_data& data, horizontal_offset x1, horizontal_offset x2);
  virtual void set_y_conversion(double y1, double y2);

private:
  class pass;
  static void changed_sweeper(GtkAdjustment* adjustment, gpointer layer);
  static void changed_amplifier(GtkAdjustment* adjustment, gpointer layer);
  void set_updated(bool value) noexcept;
  // Sets the window t1 .. t2 as sweep does, without marking the layer; false when unchanged.
  bool move_window(x_axis from, x_axis to);
  void invalidate() noexcept;  // sampled and valid false, updated true
  [[nodiscard]] bool widget_drawing() const;
  struct pixel_box {
    double x1, y1, x2, y2;
  };
  [[nodiscard]] pixel_box pixels() const;

  cairo_box box_;
  waveform_data_scanner_ptr data_;
  waveform_drawing_method method_ = waveform_drawing_method::resample_new_and_stroke;
  waveform_drawing_method preferred_ = waveform_drawing_method::resample_new_and_stroke;
  line_parameters line_;
  x_axis t1_ = 1.0;
  x_axis t2_ = 0.0;
  y_axis v1_ = 0.0;
  y_axis v2_ = 0.0;
  double y0_ = 0.0;
  double yy_ = 0.0;
  x_axis dt_ = 0.0;
  interpolation_mode mode_ = interpolation_mode::linear;
  double opacity_ = 1.0;
  gtk::handlers::references::handler_reference handlers_[4];
  bool resting_ = false;  // the handlers are gone while the widget is out of sight
  x_axis last_t1_ = 0.0;
  // Written by `changed` on the feeding thread as well: sequentially consistent atomics.
  std::atomic<bool> sampled_{false};
  std::atomic<bool> valid_{false};
  std::atomic<bool> updated_{true};
  // The window follows a time axis and ends at its range's end: it moves on as time passes.
  std::atomic<bool> live_edge_{false};
  x_axis drawn_t2_ = 0.0;  // the window's end when last drawn
  bool scaled_ = false;
  bool visible_ = true;
  bool widened_ = false;
  bool extrapolate_left_ = false;
  bool extrapolate_right_ = false;
  GtkAdjustment* sweeper_adjustment_ = nullptr;
  GtkAdjustment* amplifier_adjustment_ = nullptr;
  waveform_sweeper* sweeper_object_ = nullptr;
  waveform_amplifier* amplifier_object_ = nullptr;
  line_method_data line_data_;
};

using waveform_ptr = waveform_layer*;

}  // namespace gtk::layered::waveform
