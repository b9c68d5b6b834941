/*
 * Draws a sampled signal as a line or filled area, whose time window follows one GTK adjustment
 * and whose value window follows another. For a frame, prepare settles the time window and reduces
 * the source's samples to a few points per pixel column, kept in a ring; draw then reads the value
 * window and strokes or fills those points. Two flags steer the sampling: sampled_ false asks for
 * a new pass, and valid_ true lets that pass keep finished columns and read just the newer
 * samples. Setters, adjustment signals and reports from the source clear these flags as needed and
 * set updated_, which draw resets.
 */
#include "gtk/layered/waveform.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "cairo/line_cap_property.hpp"
#include "glib/object.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/interpolation_mode_property.hpp"
#include "gtk/layered/stream_io.hpp"
#include "gtk/layered/waveform/amplifier.hpp"
#include "gtk/layered/waveform/sweeper.hpp"

namespace gtk::layered::waveform {

using namespace gtk::layered::detail;

namespace {

// Start value of a running maximum, and in last_t the mark that no sample has been reduced yet.
constexpr double most_negative = -1.7976931348623157e308;
// Start value of a running minimum. Doubled, it overflows to infinity, which gives std::nextafter
// an upward direction from any finite time.
constexpr double greatest = 1.7976931348623157e308;

// Called from the catch blocks below, some of them in callbacks entered from GLib, so it must not
// throw itself.
void log_waveform_fault(std::string_view operation) noexcept {
  try {
    log_fault(std::string("Waveform.") + std::string(operation));
  } catch (...) {  // out of memory while composing: nothing sensible is left to report
  }
}

// Rounded to the nearest integer, halves away from zero; a value outside 32 bits is a
// constraint_error.
horizontal_offset to_offset(double x) {
  // Written as a negated range test so that NaN is refused too. The limits lie half a unit outside
  // 32 bits because rounding comes afterwards: 2147483647.4 passes and gives 2147483647, while
  // 2147483647.5 would round out of range.
  if (!(x > -2147483648.5 && x < 2147483647.5)) throw errors::constraint_error();
  return static_cast<horizontal_offset>(std::round(x));
}

// Turns the infinity or NaN left by dividing by an empty window, or by the distance of two equal
// times, into a constraint_error before it reaches a coordinate or a caller.
double checked(double value) {
  if (!std::isfinite(value)) throw errors::constraint_error();
  return value;
}

// One instant read on both clocks. Times on the axis are seconds from it, so 0.0 names the same
// moment on either clock.
struct epochs {
  real_clock::time_point real;
  calendar_clock::time_point calendar;
};

// The calendar reading split into the day and the second of the day rounded to whole
// seconds (halves away from zero).
std::pair<std::int64_t, std::int64_t> day_and_second(calendar_clock::time_point time) {
  using namespace std::chrono;
  const std::int64_t ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  constexpr std::int64_t day = 86'400'000'000'000;
  std::int64_t days = ns / day;
  std::int64_t rest = ns % day;
  // Integer division truncates toward zero, so times before the clock's epoch need moving to the
  // day below: -1 second first gives day 0 and a rest of -1 second, then day -1 and second 86399.
  if (rest < 0) {
    rest += day;
    --days;
  }
  // Rounding can carry the second to 86400, as for 86399.7, without advancing the day. In
  // get_epochs that costs at most another round of readings.
  return {days, (rest + 500'000'000) / 1'000'000'000};
}

// Two calendar readings around one monotonic reading, taken again until they fall into
// the same second of the same day: their midpoint then names the monotonic epoch.
const epochs& get_epochs() {
  // The initialiser of a local static runs once, with other threads waiting for it. The first
  // conversion or query therefore fixes the epoch, and later ones count from the same instant.
  static const epochs value = [] {
    for (;;) {
      const calendar_clock::time_point first = calendar_clock::now();
      const real_clock::time_point real = real_clock::now();
      const calendar_clock::time_point second = calendar_clock::now();
      if (day_and_second(first) == day_and_second(second)) {
        // With calendar readings of 10.000 and 10.002 seconds the epoch becomes 10.001, at most
        // half the gap away from the moment of the monotonic reading.
        return epochs{real, first + (second - first) / 2};
      }
    }
  }();
  return value;
}

std::chrono::nanoseconds to_nanoseconds(double seconds) {
  const double ns = std::round(seconds * 1.0e9);
  // The limit is the largest double below 2^63, so the cast cannot overflow; NaN fails both
  // comparisons and is refused as well. The range is about 292 years either way.
  if (!(ns >= -9.223372036854775e18 && ns <= 9.223372036854775e18)) {
    throw errors::constraint_error("Time out of range");
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// Follows `adjustment` in place of the one `held` (null: none). The old one's two handlers
// in `slots` go, its reference is dropped and its interface `object` forgotten; the new one
// is referenced, seen through `as`, and its "changed" and "value_changed" call `callback`
// with `layer`.
// Connects "changed" and "value_changed" of `adjustment` to `callback` with `layer`, into
// the two holders of `slots`.
void connect(GtkAdjustment* adjustment, gtk::handlers::references::handler_reference* slots,
             GCallback callback, gpointer layer) {
  for (auto [slot, signal] : {std::pair{0, "changed"}, std::pair{1, "value_changed"}}) {
    GClosure* closure = g_cclosure_new(callback, layer, nullptr);
    // Handler number and closure are kept together, so that set() without arguments can later take
    // the handler off. The closure carries the bare layer pointer and does not keep the layer
    // alive.
    slots[slot].set({g_signal_connect_closure(adjustment, signal, closure, FALSE), closure});
  }
}

// Follows `adjustment` in place of the one `held` (null: none). The old one's two handlers
// in `slots` go, its reference is dropped and its interface `object` forgotten; the new one
// is referenced, seen through `as`, and unless `resting` its "changed" and "value_changed"
// call `callback` with `layer`.
template <class Interface, class As>
void follow(GtkAdjustment* adjustment, GtkAdjustment*& held, Interface*& object, As as,
            gtk::handlers::references::handler_reference* slots, GCallback callback,
            gpointer layer, bool resting) {
  // Naming the adjustment already held changes nothing; going on would connect its handlers a
  // second time.
  if (adjustment == held) return;
  if (held != nullptr) {
    // The handlers come off while the layer's reference still keeps the adjustment alive.
    slots[0].set();
    slots[1].set();
    g_object_unref(std::exchange(held, nullptr));
    object = nullptr;
  }
  if (adjustment == nullptr) return;
  g_object_ref(adjustment);
  held = adjustment;
  // Stays null for a plain GtkAdjustment. The rest of the class tests this pointer to tell a
  // sweeper or an amplifier from an ordinary adjustment.
  object = as(adjustment);
  if (!resting) connect(adjustment, slots, callback, layer);
}

// A box edge and extent as drawn: when `scaled`, times the widget's allocated width
// (`horizontal`) or height, the edge moved by the widget's centre.
struct span {
  double edge;
  double extent;
};
span drawn_span(const abstract_layer& layer, bool scaled, double edge, double extent,
                bool horizontal) {
  if (!scaled) return {edge, extent};
  const gtk_layered_record& owner = layer.get_widget();
  GtkWidget* widget = owner.get_gtk_widget();
  const double size = horizontal ? gtk_widget_get_allocated_width(widget)
                                 : gtk_widget_get_allocated_height(widget);
  const cairo_tuple c = owner.get_center();
  // Edge -0.5 and extent 1.0 in a widget 200 wide with its centre at 100 give edge 0 and extent
  // 200. The centre shifts the edge alone, since an extent is a distance.
  return {edge * size + (horizontal ? c.x : c.y), extent * size};
}

// A window of the layer as stored: its adjustment where one is `stored`, else its bounds.
void store_window(textora::octet_stream& stream, bool stored, GtkAdjustment* adjustment,
                  double first, double second) {
  // The choice is not visible in the stream at this place: store writes `stored` among its flags
  // beforehand, and restore hands the same flag to restore_window.
  if (stored) {
    stream_io::store(stream, adjustment);
  } else {
    stream_io::store(stream, first);
    stream_io::store(stream, second);
  }
}

void restore_window(textora::octet_stream& stream, bool stored,
                    glib::object::ref_ptr<GtkAdjustment>& adjustment, double& first,
                    double& second) {
  if (stored) {
    // The restored adjustment is floating. Sinking turns the floating reference into an owned one,
    // which the pointer adopts without adding another; the two bounds keep the caller's values.
    adjustment = glib::object::ref_ptr<GtkAdjustment>::adopt(
        GTK_ADJUSTMENT(g_object_ref_sink(stream_io::restore_adjustment(stream))));
  } else {
    stream_io::restore(stream, first);
    stream_io::restore(stream, second);
  }
}

}  // namespace

waveform_scaling::waveform_scaling(double value) : value_(value) {
  // The negated test refuses NaN along with values outside 0 to 10; both ends are allowed.
  if (!(value >= 0.0 && value <= 10.0)) throw errors::constraint_error();
}

// ---------------------------------------------------------------------------------------
// Time axis

double to_double(real_clock::time_point time) {
  // Times before the epoch come out negative. If this is the first use of the epochs, they are
  // measured here, after `time` was taken.
  return std::chrono::duration<double>(time - get_epochs().real).count();
}

double to_double(calendar_clock::time_point time) {
  return std::chrono::duration<double>(time - get_epochs().calendar).count();
}

real_clock::time_point to_time(double seconds) {
  return get_epochs().real +
         std::chrono::duration_cast<real_clock::duration>(to_nanoseconds(seconds));
}

calendar_clock::time_point to_calendar_time(double seconds) {
  return get_epochs().calendar +
         std::chrono::duration_cast<calendar_clock::duration>(to_nanoseconds(seconds));
}

real_clock::time_point get_epoch() {
  return get_epochs().real;
}

calendar_clock::time_point get_calendar_epoch() {
  return get_epochs().calendar;
}

// ---------------------------------------------------------------------------------------
// Adjustments seen through the interfaces

// The adjustments of the live graphs are read many times a frame: the type is checked before
// the (far dearer) lookup and cast, which only a sweeper or an amplifier can pass.
waveform_sweeper* as_sweeper(GtkAdjustment* adjustment) noexcept {
  if (adjustment == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(adjustment, sweeper::get_type())) {
    return nullptr;
  }
  return dynamic_cast<waveform_sweeper*>(glib::object::find(G_OBJECT(adjustment)));
}

waveform_amplifier* as_amplifier(GtkAdjustment* adjustment) noexcept {
  if (adjustment == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(adjustment, amplifier::get_type())) {
    return nullptr;
  }
  return dynamic_cast<waveform_amplifier*>(glib::object::find(G_OBJECT(adjustment)));
}

axis_settings get_axis(GtkAdjustment* adjustment) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(adjustment, amplifier::get_type())) {
    if (auto* record = dynamic_cast<amplifier::gtk_waveform_amplifier_record*>(
            glib::object::find(G_OBJECT(adjustment)))) {
      // Runs before the reading below, so that whatever it changes in the adjustment is already in
      // the settings returned.
      record->set_range();
    }
  }
  return {gtk_adjustment_get_value(adjustment),          gtk_adjustment_get_lower(adjustment),
          gtk_adjustment_get_upper(adjustment),          gtk_adjustment_get_step_increment(adjustment),
          gtk_adjustment_get_page_increment(adjustment), gtk_adjustment_get_page_size(adjustment)};
}

// ---------------------------------------------------------------------------------------
// Values of a source

y_axis interpolate(x_axis t, const point& l, const point& r) {
  // Besides saving the division, this covers `l` and `r` being the same sample, as sample_lines
  // passes for the first sample of a line, where the formula would divide by zero.
  if (l.v == r.v) return l.v;
  // Between (0, 1) and (2, 3) at t = 0.5 this gives (1.5 * 1 + 0.5 * 3) / 2 = 1.5. Equal times
  // with different values end in a constraint_error.
  return checked(((r.t - t) * l.v + (t - l.t) * r.v) / (r.t - l.t));
}

void get(waveform_data_scanner& source, x_axis t, interpolation_mode mode, y_axis& v,
         bool& got_it) {
  // The search backward starts a hair after `t`, so that a sample exactly at `t` is found too and
  // is returned without looking for a second one.
  x_axis ta = std::nextafter(t, greatest * 2.0);
  y_axis va = 0.0;
  source.backward(ta, va, got_it);
  if (!got_it) return;
  if (ta == t) {
    v = va;
    return;
  }
  x_axis tb = ta;
  y_axis vb = 0.0;
  // Left mode needs a later sample as well: after the newest one got_it is false, and whether its
  // value is held there is left to the layer's extrapolation.
  source.forward(tb, vb, got_it);
  if (!got_it) return;
  // Samples (1, 10) and (3, 20) at t = 1.5 give 10 in left mode and (10 * 1.5 + 20 * 0.5) / 2 =
  // 12.5 otherwise.
  v = mode == interpolation_mode::left ? va : checked((va * (tb - t) + vb * (t - ta)) / (tb - ta));
}

y_axis get(waveform_data_scanner& source, x_axis t, interpolation_mode mode) {
  x_axis ta = std::nextafter(t, greatest * 2.0);
  y_axis va = 0.0;
  source.backward(ta, va);
  if (ta == t) return va;
  x_axis tb = ta;
  y_axis vb = 0.0;
  // The step forward precedes the mode test, so left mode also asks the scanner for a later sample
  // here.
  source.forward(tb, vb);
  if (mode == interpolation_mode::left) return va;
  return checked((va * (tb - t) + vb * (t - ta)) / (tb - ta));
}

// ---------------------------------------------------------------------------------------
// Construction and coupling

waveform_layer* waveform_layer::add_waveform(layer_location& under, const cairo_box& box,
                                             double width, const GdkColor& color,
                                             cairo_line_cap_t line_cap, GtkAdjustment* sweeper,
                                             GtkAdjustment* amplifier, interpolation_mode mode,
                                             bool left, bool right, fill_opacity opacity,
                                             bool scaled, bool widened) {
  auto layer = std::make_unique<waveform_layer>();
  layer->scaled_ = scaled;
  layer->widened_ = widened;
  return insert_new(std::move(layer), under, [&](waveform_layer& inserted) {
    inserted.set(box, line_parameters{width, color, line_cap}, mode, left, right, opacity);
    inserted.set_amplifier(amplifier);
    inserted.set_sweeper(sweeper);
  });
}

waveform_layer* waveform_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<waveform_layer>(under, stream);
}

waveform_layer::~waveform_layer() {
  // The order matters to the outside world: the source must drop this layer from its listeners,
  // and the adjustments' handlers, which hold a bare pointer to it, must be gone before its memory
  // is.
  set_source();
  line_data_.points.clear();
  set_amplifier(nullptr);
  set_sweeper(nullptr);
}

void waveform_layer::set_source(waveform_data_source& source) {
  try {
    // The old source is left before the new one is joined, so the layer is registered with one
    // source at a time. A failure is logged and not passed on to the caller.
    set_source();
    data_ = source.create();
    data_->get_source().connected(*this);
    invalidate();
  } catch (...) {
    log_waveform_fault("Set_Source");
  }
}

void waveform_layer::set_source() {
  try {
    if (!data_) return;
    // The source is reached through data_, so the layer signs off before the scanner is released.
    data_->get_source().disconnected(*this);
    data_.reset();
    invalidate();
  } catch (...) {
    log_waveform_fault("Set_Source");
  }
}

waveform_data_source* waveform_layer::get_source() const {
  return data_ ? &data_->get_source() : nullptr;
}

void waveform_layer::changed(x_axis from, x_axis to) {
  // Past the end of a window that moves on with time (the window drawn, whose sampling put
  // its end on a column, or the one taken since), a change is drawn when the window next
  // moves, within a pixel of time: the refresh engine redraws a graph once it lags a pixel
  // behind. Past the end of any other window it matters to the last column, which reads a
  // column past it, and to a line that is not of steps, which ends at the edge on its way to
  // the first point after it.
  if (from > std::max(t2_, drawn_t2_) && live_edge_.load()) return;
  if (to >= t1_ && (from <= t2_ + dt_ || mode_ != interpolation_mode::left)) {
    // last_t is the newest sample of the finished columns. A change starting at or before it
    // touches points already reduced, so they are given up; with last_t = 9.8 a sample added at
    // 9.9 keeps them and the next pass just goes on.
    if (from <= line_data_.last_t) valid_ = false;
    sampled_ = false;
    // The mark goes last, so a thread that sees it set also sees the flags cleared before it.
    set_updated(true);
  }
}

void waveform_layer::set_sweeper(GtkAdjustment* sweeper) {
  // Slots 0 and 1 of handlers_ belong to the amplifier, 2 and 3 to the sweeper. sight_changed
  // relies on the same split.
  follow(sweeper, sweeper_adjustment_, sweeper_object_, as_sweeper, &handlers_[2],
         G_CALLBACK(&waveform_layer::changed_sweeper), this, resting_);
  live_edge_.store(false);  // until the layer reads its new axis
}

void waveform_layer::set_amplifier(GtkAdjustment* amplifier) {
  follow(amplifier, amplifier_adjustment_, amplifier_object_, as_amplifier, &handlers_[0],
         G_CALLBACK(&waveform_layer::changed_amplifier), this, resting_);
}

void waveform_layer::sight_changed(bool out_of_sight) {
  if (out_of_sight == resting_) return;
  resting_ = out_of_sight;
  // Disconnected, not blocked: a signal's emission walks its blocked handlers all the same.
  if (resting_) {
    for (auto& handler : handlers_) handler.set();
    return;
  }
  // While resting, the adjustments stay held and referenced, so connecting again is enough.
  if (sweeper_adjustment_ != nullptr) {
    connect(sweeper_adjustment_, &handlers_[2], G_CALLBACK(&waveform_layer::changed_sweeper), this);
  }
  if (amplifier_adjustment_ != nullptr) {
    connect(amplifier_adjustment_, &handlers_[0], G_CALLBACK(&waveform_layer::changed_amplifier),
            this);
  }
  // Moves made while the handlers were off went unnoticed, so both windows are read afresh, after
  // connecting, and the layer is marked for drawing whatever they give.
  query_sweeper(true);
  query_amplifier();
  set_updated(true);
}

void waveform_layer::changed_sweeper(GtkAdjustment*, gpointer data) {
  auto* layer = static_cast<waveform_layer*>(data);
  // GLib calls this through C code, which an exception must not cross; hence the catch of
  // everything at the end.
  try {
    // Connected to the layer's own sweeper only, whose interface it holds.
    const waveform_sweeper* sweeper = layer->sweeper_object_;
    if (sweeper != nullptr && sweeper->is_active() && !layer->widget_drawing()) {
      // Another widget's drawing moved the time axis on: this one takes the new window
      // unmarked and is drawn once it lags a pixel behind (get_pixels_behind), not for every
      // move of a fraction of one. (Leaving the mark alone keeps one that a reading set
      // meanwhile from the feeding thread.)
      layer->query_sweeper(false);
      return;
    }
    layer->query_sweeper(true);
    // prepare itself moves the sweeper while the widget is drawing; queueing a draw for that would
    // have one frame ask for the next. With an active sweeper no draw is queued here either.
    if (!layer->widget_drawing() && layer->updated_.load()) {
      if (sweeper == nullptr || !sweeper->is_active()) {
        gtk_widget_queue_draw(layer->get_widget().get_gtk_widget());
      }
    }
  } catch (...) {
    log_waveform_fault("Changed_Sweeper");
  }
}

void waveform_layer::changed_amplifier(GtkAdjustment*, gpointer data) {
  auto* layer = static_cast<waveform_layer*>(data);
  try {
    layer->query_amplifier();
    // amplify sets the mark when the window really differs, so a signal without a change queues a
    // draw only if the layer was already marked.
    if (!layer->widget_drawing() && layer->updated_.load()) {
      gtk_widget_queue_draw(layer->get_widget().get_gtk_widget());
    }
  } catch (...) {
    log_waveform_fault("Changed_Amplifier");
  }
}

bool waveform_layer::widget_drawing() const {
  return get_widget().drawing;
}

void waveform_layer::set_updated(bool value) noexcept {
  updated_.store(value);  // sequentially consistent: a full fence for the drawing thread
}

void waveform_layer::invalidate() noexcept {
  sampled_ = false;
  valid_ = false;
  set_updated(true);
}

// ---------------------------------------------------------------------------------------
// Appearance

void waveform_layer::set(const cairo_box& box, const line_parameters& line,
                         interpolation_mode mode, bool left, bool right, fill_opacity opacity) {
  // The checks come before the first assignment, so a refused call leaves the layer as it was. A
  // box of zero width or height is accepted; prepare skips sampling for the former.
  if (line.width < 0.0) throw errors::constraint_error("Negative line width");
  if (box.x1 > box.x2) throw errors::constraint_error("Negative box width");
  if (box.y1 > box.y2) throw errors::constraint_error("Negative box height");
  if (box.x1 != box_.x1 || box.y1 != box_.y1 || box.x2 != box_.x2 || box.y2 != box_.y2) {
    box_ = box;
    valid_ = false;
  }
  line_ = line;
  mode_ = mode;
  extrapolate_left_ = left;
  extrapolate_right_ = right;
  set_updated(true);
  set_opacity(opacity);
}

void waveform_layer::set_color(const GdkColor& color) {
  line_.color = color;
  set_updated(true);
}

void waveform_layer::set_extrapolation_mode(bool left, bool right) {
  if (left == extrapolate_left_ && right == extrapolate_right_) return;
  extrapolate_left_ = left;
  extrapolate_right_ = right;
  invalidate();
}

void waveform_layer::set_interpolation_mode(interpolation_mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  invalidate();
}

void waveform_layer::set_opacity(fill_opacity opacity) {
  if (double(opacity) == opacity_) return;
  opacity_ = opacity;
  invalidate();
}

void waveform_layer::set_preferred_method(waveform_drawing_method method) {
  if (method == preferred_) return;
  // preferred_ is what the property reports and the stream stores; method_ is what sample_lines
  // obeys. Finished columns are kept between passes under resample_new_and_stroke alone.
  preferred_ = method;
  if (method != method_) {
    method_ = method;
    sampled_ = false;
    valid_ = false;
  }
}

void waveform_layer::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  set_updated(true);
}

void waveform_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  set_updated(true);
}

void waveform_layer::set_widened(bool widened) {
  widened_ = widened;
  set_updated(true);
}

void waveform_layer::move(cairo_tuple offset) {
  box_ = moved_box(box_, offset);
  set_updated(true);
}

void waveform_layer::resized(const area_type&) {
  // A new width changes the number of columns and with it the time a column spans, so neither the
  // points nor their grid can be carried over.
  sampled_ = false;
  valid_ = false;
}

// The box keeps its centre; its extents follow the factor.
void waveform_layer::scale(double factor) {
  set(scaled_box(box_, factor), line_, mode_, extrapolate_left_, extrapolate_right_, opacity_);
}

// ---------------------------------------------------------------------------------------
// Windows

void waveform_layer::amplify(y_axis lower, y_axis upper) {
  // The negated comparison refuses NaN bounds as well as an empty window, by which the conversion
  // to pixels would otherwise divide.
  if (!(lower < upper)) {
    throw errors::constraint_error("Lower value is greater or equal to the upper value");
  }
  if (v1_ == upper && v2_ == lower) return;
  // The larger value goes to v1_, which belongs to the top edge of the box.
  v1_ = upper;
  v2_ = lower;
  // The points hold values and become pixels at drawing, so the present ones still serve and
  // sampled_ is left alone; the next pass will be a full one.
  valid_ = false;
  set_updated(true);
}

void waveform_layer::sweep(x_axis to) {
  // The length of the window is kept: 0 to 10 swept to 12 becomes 2 to 12. valid_ is left as it
  // is, so the next pass can shift the finished columns.
  const x_axis span = t2_ - t1_;
  t2_ = to;
  t1_ = to - span;
  sampled_ = false;
  set_updated(true);
}

void waveform_layer::sweep(x_axis from, x_axis to) {
  if (move_window(from, to)) set_updated(true);
}

bool waveform_layer::move_window(x_axis from, x_axis to) {
  // Refuses NaN and empty windows before anything changes. The result tells the caller whether the
  // window moved; marking the layer is left to it.
  if (!(from < to)) throw errors::constraint_error("Start time is not before the end time");
  if (t1_ == from && t2_ == to) return false;
  const x_axis span = to - from;
  // Finished columns survive if the window keeps its length within a tenth of a column, does not
  // go back by a column or more and still overlaps the old one. With dt_ = 0.1, going from 0..10
  // to 0.5..10.5 keeps them, while -1..9, 0..12 and 15..25 each drop them.
  if (std::fabs((t2_ - t1_) - span) > dt_ / 10.0 || t2_ - to >= dt_ || from >= t2_) {
    valid_ = false;
  }
  t1_ = from;
  t2_ = to;
  // Even a window that keeps its columns has new time at its right end to sample.
  sampled_ = false;
  return true;
}

void waveform_layer::query_sweeper(bool mark) {
  try {
    if (sweeper_adjustment_ == nullptr) {
      live_edge_.store(false);
      return;
    }
    const axis_settings axis = get_axis(sweeper_adjustment_);
    // True while the window of a real sweeper reaches the upper end of its axis. changed reads
    // this, perhaps on another thread, to let samples beyond the window wait for the next move.
    live_edge_.store(sweeper_object_ != nullptr && axis.value + axis.page_size >= axis.upper);
    // A page size of zero would make an empty window, which move_window refuses, so one second
    // stands in for it: value 100 with page 10 shows 100 to 110, with page 0 it shows 100 to 101.
    const x_axis to = axis.value + (axis.page_size > 0.0 ? axis.page_size : 1.0);
    if (mark) {
      sweep(axis.value, to);
    } else {
      // Takes the window but leaves updated_ untouched, as changed_sweeper needs when another
      // widget moved the axis.
      move_window(axis.value, to);
    }
  } catch (...) {
    log_waveform_fault("Query_Sweeper");
  }
}

void waveform_layer::query_amplifier() {
  try {
    if (amplifier_adjustment_ == nullptr) return;
    const axis_settings axis = get_axis(amplifier_adjustment_);
    // The adjustment's value is the bottom of the window and the page its height: value -5 with
    // page 10 puts -5 at the lower edge and 5 at the upper.
    amplify(axis.value, axis.value + (axis.page_size > 0.0 ? axis.page_size : 1.0));
  } catch (...) {
    log_waveform_fault("Query_Amplifier");
  }
}

// ---------------------------------------------------------------------------------------
// Frames

waveform_layer::pixel_box waveform_layer::pixels() const {
  if (!scaled_) return {box_.x1, box_.y1, box_.x2, box_.y2};
  const gtk_layered_record& owner = get_widget();
  const double w = gtk_widget_get_allocated_width(owner.get_gtk_widget());
  const double h = gtk_widget_get_allocated_height(owner.get_gtk_widget());
  const cairo_tuple c = owner.get_center();
  // A scaled box is in fractions of the widget's size, counted from its centre: x1 = -0.5 and x2 =
  // 0.5 in a widget 200 wide centred at 100 give 0 and 200.
  return {box_.x1 * w + c.x, box_.y1 * h + c.y, box_.x2 * w + c.x, box_.y2 * h + c.y};
}

// A window on a time axis shows the time of the widget's latest drawing.
double waveform_layer::get_pixels_behind(real_clock::time_point now) const {
  // Without a sweeper the window does not move with time, so the layer cannot lag; an empty window
  // is kept out of the division.
  if (sweeper_object_ == nullptr || !(t2_ > t1_)) return 0.0;
  const pixel_box box = pixels();
  const std::chrono::duration<double> behind = now - get_widget().get_drawing_time();
  // Seconds since the last drawing times pixels per second: 0.1 s behind, with a box 300 wide
  // showing 10 s, is 3 pixels.
  return behind.count() * (box.x2 - box.x1) / (t2_ - t1_);
}

void waveform_layer::prepare(cairo_t*, const area_type&) {
  try {
    if (sweeper_object_ != nullptr) {
      // The sweeper gets this frame's time before its axis is read; in the opposite order the
      // window would still show the time of an earlier frame.
      sweeper_object_->set_current_time(get_widget().get_drawing_time(), true);
      query_sweeper(true);
    }
    const pixel_box box = pixels();
    // An empty window would make the time per column zero, by which sample_lines divides, so the
    // pass is left out. Clearing valid_ makes the next real pass start from nothing.
    if (box.x1 >= box.x2 || t1_ >= t2_) {
      sampled_ = true;
      valid_ = false;
      return;
    }
    if (!sampled_) sample_lines(line_data_, to_offset(box.x1), to_offset(box.x2));
  } catch (...) {
    log_waveform_fault("Prepare");
  }
}

void waveform_layer::draw(cairo_t* context, const area_type&) {
  // Read after sampling on purpose: the pass in prepare reports its extremes through add_range,
  // and get_axis lets an amplifier set its range, so the window used here takes in the samples
  // about to be drawn.
  query_amplifier();
  if (visible_) draw_lines(context, line_data_);
  // Kept apart from t2_, which the drawing of another widget sharing the sweeper may move on
  // before this one is drawn again. changed compares with both.
  drawn_t2_ = t2_;
  set_updated(false);
}

void waveform_layer::set_y_conversion(double y1, double y2) {
  // Maps v1_ to y1 and v2_ to y2: a box from 0 to 100 and values from 0 to 10 give yy_ = 10 and
  // y0_ = 100, so value 10 lands on 0 and value 0 on 100. The tiny terms keep the divisor from
  // being zero when v1_ equals v2_, as in a layer that never had a window.
  yy_ = (y2 - y1 + 2.220446049250313e-16) / (v1_ - v2_ + 4.440892098500626e-16);
  y0_ = y2 + v2_ * yy_;
}

void waveform_layer::draw_lines(cairo_t* context, const line_method_data& data) {
  try {
    if (data.count == 0) return;
    const pixel_box box = pixels();
    set_y_conversion(box.y1, box.y2);
    const auto state = ::cairo::ellipses::save(context);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(context);
    // The clip is needed because points may lie outside the box: one kept to the left of x1 to
    // lead the line in, the closing one a column past x2, and values beyond the window.
    cairo_move_to(context, box.x1, box.y1);
    cairo_line_to(context, box.x2, box.y1);
    cairo_line_to(context, box.x2, box.y2);
    cairo_line_to(context, box.x1, box.y2);
    cairo_close_path(context);
    cairo_clip(context);
    const std::size_t length = data.points.size();
    auto at = [&](std::uint32_t i) -> const point_data& {
      // The points lie in a ring whose oldest one is at `first`: with a length of 405 and first at
      // 400, point 10 is found at index 5.
      return data.points[(data.first + i) % length];
    };
    // The path through the points; on pixel centres for a stroked line.
    auto path = [&](double offset) {
      cairo_new_path(context);
      trace_polyline(context, data.count, [&](std::uint32_t i) {
        return std::pair{at(i).x + offset, y0_ - yy_ * at(i).y + offset};
      });
    };
    auto stroke = [&] {
      cairo_set_line_width(context,
                           widened_ ? line_.width * get_widget().get_size() : line_.width);
      cairo_set_line_cap(context, line_.line_cap);
      detail::set_source(context, line_.color, 1.0);
      cairo_stroke(context);
    };
    auto fill = [&](double alpha) {
      path(0.0);
      // From the newest point straight down to the bottom edge and back beneath the oldest, so
      // that the area under the line is closed.
      cairo_line_to(context, at(data.count - 1).x, box.y2);
      cairo_line_to(context, at(0).x, box.y2);
      cairo_close_path(context);
      detail::set_source(context, line_.color, alpha);
      cairo_fill(context);
    };
    // Opacity 0 strokes the line and 1 fills the area without a line; values between fill with
    // that alpha and stroke the line over it at full strength. The exact comparisons rest on 0 and
    // 1 being stored unchanged.
    if (opacity_ == 0.0) {
      path(0.5);
      stroke();
    } else if (opacity_ == 1.0) {
      fill(1.0);
    } else {
      fill(opacity_);
      path(0.0);
      stroke();
    }
    cairo_new_path(context);
  } catch (...) {
    log_waveform_fault("Draw_Lines");
  }
}

// ---------------------------------------------------------------------------------------
// Sampling

void waveform_layer::sample_lines(line_method_data& data, horizontal_offset x1,
                                  horizontal_offset x2) {
  double lowest = greatest;
  double highest = most_negative;
  bool empty = true;
  auto widen = [&](double value) {
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  };
  try {
    if (!data_) {
      sampled_ = true;
      valid_ = false;
      return;
    }
    waveform_data_scanner& scanner = *data_;
    // A column adds up to four points. For columns 0 to 99 that is 4 * 101 = 404, the two extra
    // columns leaving room for points at the edges.
    const std::size_t wanted = 4 * (std::size_t(std::int64_t(x2) - x1) + 2);
    if (data.points.size() < wanted) {
      // One slot more than wanted, since add_point leaves one free. Assigning wipes the old
      // points, so last_t is set below any window and the test for `incremental` fails.
      data.points.assign(wanted + 1, point_data{});
      data.last_t = most_negative;
    }
    const std::size_t length = data.points.size();
    auto add_point = [&](horizontal_offset x, y_axis v) {
      data.points[(data.first + data.count) % length] = {x, v};
      // When the ring is full, the oldest point is given up: the new one has gone into the free
      // slot and `first` moves on, leaving the count at length - 1.
      if (data.count + 1 < length) {
        ++data.count;
      } else {
        data.first = static_cast<std::uint32_t>((data.first + 1) % length);
      }
    };
    // Rounds to the nearest column. For a window of 100 columns from x1 = 0, t2_ gives 100, one
    // past the last column, so a closing line runs through to the edge.
    auto to_x = [&](x_axis t) { return to_offset(x1 + std::round((t - t1_) / dt_)); };
    auto add = [&](horizontal_offset x, y_axis left, y_axis right, y_axis low, y_axis high) {
      // The extremes get points of their own when they stick out beyond both ends: left 1, right
      // 2, low 0, high 5 give the points 1, 0, 5, 2 at one x. If all four are equal, a single
      // point is enough.
      const bool below = low < left && low < right;
      const bool above = high > left && high > right;
      add_point(x, left);
      if (below) add_point(x, low);
      if (above) add_point(x, high);
      if (below || above || left != right) add_point(x, right);
    };
    auto done = [&] {
      sampled_ = true;
      // last_count counts the points of finished columns. Without one, the next pass has nothing
      // to go on from and must be a full one.
      valid_ = data.last_count > 0;
      if (amplifier_object_ != nullptr) {
        // The time span and extremes of what is now in the points go to the amplifier, before draw
        // asks it for the value window.
        amplifier_object_->add_range(*this, t1_, t2_, lowest, highest);
      }
    };
    auto stop = [&] {  // ends a pass that found nothing to report
      sampled_ = true;
      valid_ = data.last_count > 0;
      // The shift of the next incremental pass is measured from here, so the start is noted even
      // if no sample was added.
      last_t1_ = t1_;
    };
    auto snap = [&] {
      const x_axis width = t2_ - t1_;
      // Moves the start to the nearest multiple of dt_ and keeps the length: 10.23 with dt_ = 0.1
      // becomes 10.2. Successive windows thus share one grid, and kept columns shift by whole
      // pixels.
      t1_ = t1_ - std::remainder(t1_, dt_);
      t2_ = t1_ + width;
    };

    x_axis t = 0.0;
    y_axis v = 0.0;
    bool got_it = false;
    point first;
    point left;
    // The old points are reused if nothing has voided them, the method allows it, the last
    // finished sample lies in the window or at most a column past it, and the source still holds
    // that sample. valid_ is set true just when last_count is above zero, which the walk below
    // needs.
    const bool incremental = valid_.load() &&
                             method_ == waveform_drawing_method::resample_new_and_stroke &&
                             t1_ <= data.last_t && data.last_t <= t2_ + dt_ &&
                             scanner.is_in(data.last_t);
    if (incremental) {
      // Drops what came after the finished columns: the points of the open column and those that
      // closed or extended the line. They are made anew below.
      data.count = data.last_count;
      snap();
      const double moved = std::round((t1_ - last_t1_) / dt_);
      if (!(std::fabs(moved) < 2147483647.0)) throw errors::constraint_error();
      // A start that went from 10.2 to 10.5 with dt_ = 0.1 moves the kept points 3 columns to the
      // left.
      const auto shift = static_cast<horizontal_offset>(moved);
      // Walks from the newest finished point back to the first one at or left of x1, shifting as
      // it goes. That one stays, to lead the line in from the edge. last_count counts down
      // meanwhile and ends as the number of older points to drop: of 10 points with 6 visited, 4
      // go.
      std::size_t index = (data.first + data.last_count - 1) % length;
      for (;;) {
        point_data& kept = data.points[index];
        // Kept points count towards the extremes too; otherwise the amplifier would hear of the
        // new samples alone.
        widen(kept.y);
        kept.x -= shift;
        --data.last_count;
        if (data.last_count == 0 || kept.x <= x1) break;
        index = index == 0 ? length - 1 : index - 1;
      }
      data.count -= data.last_count;
      // Dropping is a matter of moving the start of the ring past the points not visited; nothing
      // is copied.
      data.first = static_cast<std::uint32_t>((data.first + data.last_count) % length);
      data.last_count = data.count;
      // The line goes on from the last completed sample itself, as a full pass would.
      t = std::nextafter(data.last_t, greatest * 2.0);
      scanner.backward(t, v, got_it);
      if (!got_it) {
        stop();
        return;
      }
      left = {t, v};
      // The retained points already stand left of the new samples: nothing may lead the
      // line back to the left edge.
      empty = false;
      scanner.forward(t, v, got_it);
      if (!got_it) {
        stop();
        return;
      }
      // No new sample falls inside the window: the line is closed at its right edge, toward the
      // sample beyond it or, in left mode, level. The closing point is not in last_count, so the
      // next pass removes it.
      if (t >= t2_) {
        const y_axis close =
            mode_ == interpolation_mode::left ? left.v : interpolate(t2_, left, {t, v});
        if (mode_ == interpolation_mode::linear) widen(close);
        add_point(to_x(t2_), close);
        last_t1_ = t1_;
        done();
        return;
      }
      first = {t, v};
    } else {
      data.count = 0;
      // Both x1 and x2 are columns, hence the one added: 10 seconds over columns 0 to 99 make 0.1
      // second a column. Incremental passes keep this value so that the grid does not change under
      // the old points.
      dt_ = (t2_ - t1_) / (double(x2) - double(x1) + 1.0);
      snap();
      // A hair past the edge, so that a sample exactly at t1_ is taken as the one at or before it.
      t = std::nextafter(t1_, greatest * 2.0);
      data.last_count = 0;
      data.first = 0;
      scanner.backward(t, v, got_it);
      if (!got_it) {
        // No sample stands at or before the left edge, so the search goes forward from it; `t` is
        // set again because the failed call was given it to write to.
        t = t1_;
        scanner.forward(t, v, got_it);
        if (!got_it) {
          stop();
          return;
        }
        if (t > t2_) {
          stop();
          if (!extrapolate_left_) return;
        }
        lowest = highest = v;
        // With nothing before the first sample, it serves as its own predecessor. `empty` stays
        // true, which lets the column loop extend the line back to x1 if extrapolation to the left
        // is on.
        left = first = {t, v};
      } else {
        left = {t, v};
        for (;;) {
          scanner.forward(t, v, got_it);
          if (!got_it) {
            if (!extrapolate_right_) {
              stop();
              return;
            }
            // Samples end before the window. Their last value is held from the left edge on, and
            // `t` goes back to that sample so that the column loop continues the scan from a real
            // one.
            lowest = highest = left.v;
            first = {t1_, left.v};
            t = left.t;
            break;
          }
          // Neighbouring samples enclose the whole window, so the line is two points, one on
          // either edge: level in left mode, otherwise the straight piece between the samples. No
          // column is finished, so the next pass is a full one.
          if (t >= t2_) {
            y_axis a = left.v;
            y_axis b = left.v;
            if (mode_ == interpolation_mode::linear) {
              a = interpolate(t1_, left, {t, v});
              b = interpolate(t2_, left, {t, v});
            }
            add_point(to_x(t1_), a);
            add_point(to_x(t2_), b);
            lowest = std::min(a, b);
            highest = std::max(a, b);
            last_t1_ = t1_;
            done();
            return;
          }
          if (t > t1_) {
            first = {t, v};
            empty = false;
            // The line enters at the left edge with the value it has there, not with that of the
            // first sample inside.
            const y_axis edge =
                mode_ == interpolation_mode::left ? left.v : interpolate(t1_, left, first);
            lowest = highest = edge;
            add_point(to_x(t1_), edge);
            break;
          }
          left = {t, v};
          if (t == t1_) {
            first = left;
            empty = false;
            add_point(to_x(t), v);
            lowest = highest = v;
            break;
          }
        }
      }
    }

    // The column loop: each column is reduced when the sample after it is seen.
    last_t1_ = t1_;
    // Columns only move right: the quotient of a time that is not binary-exact (t = i * 0.001)
    // may round down to the column just closed, whose points would then be added twice.
    double previous_k = -std::numeric_limits<double>::infinity();
    for (;;) {
      std::uint32_t count = 1;
      y_axis low = first.v;
      y_axis high = first.v;
      // Columns are numbered from t1_: with t1_ = 10.2 and dt_ = 0.1 a sample at 10.57 falls into
      // column 3, from 10.5 to 10.6. Columns without samples are passed over and get no points;
      // the line simply spans them.
      const double k = std::max(std::floor((t - t1_) / dt_), previous_k + 1.0);
      previous_k = k;
      horizontal_offset x = to_offset(double(x1) + k);
      const x_axis col_end = t1_ + dt_ * (k + 1.0);
      point last = first;
      point right;
      bool complete = false;
      for (;;) {
        scanner.forward(t, v, got_it);
        if (!got_it) break;
        if (t <= col_end) {
          last = {t, v};
          ++count;
          low = std::min(low, v);
          high = std::max(high, v);
          // A sample exactly on the boundary counts in this column and, as `right`, opens the next
          // one, so the line has the same value on both sides.
          if (t < col_end) continue;
          right = last;
        } else {
          right = {t, v};
        }
        complete = true;
        break;
      }
      // The live end shows the newest sample.
      const y_axis newest = count > 1 ? last.v : first.v;
      // The samples ran out inside the column. It is drawn as it stands, but last_count and last_t
      // do not advance, so the next pass drops its points and reads the column again with whatever
      // has arrived.
      if (!complete) {
        if (mode_ == interpolation_mode::left) {
          // If a value from before the window is being held, its time gives a column left of the
          // box; the step then starts at the edge.
          x = std::max(x, x1);
          if (extrapolate_left_ && empty && count == 1 && x > x1) add_point(x1, left.v);
          add(x, left.v, newest, low, high);
        } else if (count == 1) {
          if (extrapolate_left_ && empty && x > x1) add_point(x1, first.v);
          add_point(x, first.v);
        } else {
          add(x, interpolate(col_end - dt_, left, first), newest, low, high);
        }
        widen(low);
        widen(high);
        // The newest value is held to the right edge. This point too is outside last_count and
        // vanishes with the next pass.
        if (extrapolate_right_ && x < x2) add_point(x2, newest);
        done();
        return;
      }
      if (mode_ == interpolation_mode::left) {
        if (count == 1) {
          if (extrapolate_left_ && empty && x > x1) add_point(x1, left.v);
          // In left mode the column starts at the value held from the sample before and ends at
          // its own, which makes the upright of the step.
          add(x, left.v, first.v, low, high);
          left = first;
          data.last_t = first.t;
        } else {
          add(x, left.v, last.v, low, high);
          left = last;
          data.last_t = last.t;
        }
      } else if (count == 1) {
        if (extrapolate_left_ && empty && x > x1) add_point(x1, first.v);
        // A lone sample needs one point; the sloping line to its neighbours comes from joining the
        // points.
        add_point(x, first.v);
        left = first;
        data.last_t = first.t;
      } else {
        // The column's ends take the line's values on its boundaries. For 10.5 to 10.6, samples
        // (10.45, 1) and (10.55, 3) give an entry of 2, and (10.58, 4) with (10.62, 8) an exit of
        // 6.
        add(x, interpolate(col_end - dt_, left, first), interpolate(col_end, last, right), low,
            high);
        // The next column enters at the line's value on its boundary.
        left = last;
        data.last_t = last.t;
      }
      // Taken before a closing point is added, so that the next pass treats the closing point as
      // provisional.
      data.last_count = data.count;
      widen(low);
      widen(high);
      // The sample that completed the column lies past the window, so the line is closed on the
      // right edge and the pass ends.
      if (t > t2_) {
        if (mode_ == interpolation_mode::left) {
          add_point(to_x(t2_), left.v);
        } else {
          const y_axis close = interpolate(t2_, count == 1 ? first : last, right);
          widen(close);
          add_point(to_x(t2_), close);
        }
        done();
        return;
      }
      // The sample that ended this column has already been read from the scanner, so it must be
      // handed on as the first of the next.
      first = right;
      empty = false;
    }
  } catch (...) {
    log_waveform_fault("Sample_Lines");
  }
}

// ---------------------------------------------------------------------------------------
// Positions and values

x_axis waveform_layer::get_t(double x) const {
  const span s = drawn_span(*this, scaled_, box_.x1, box_.x2 - box_.x1 + 1.0, true);
  return checked(t1_ + (x - s.edge) * (t2_ - t1_) / s.extent);
}

double waveform_layer::get_x(x_axis t) const {
  const span s = drawn_span(*this, scaled_, box_.x1, box_.x2 - box_.x1 + 1.0, true);
  return checked(s.edge + s.extent * (t - t1_) / (t2_ - t1_));
}

y_axis waveform_layer::get_v(double y) const {
  const span s = drawn_span(*this, scaled_, box_.y2, box_.y2 - box_.y1, false);
  return checked(v2_ - (s.edge - y) * (v2_ - v1_) / s.extent);
}

double waveform_layer::get_y(y_axis v) const {
  const span s = drawn_span(*this, scaled_, box_.y2, box_.y2 - box_.y1 + 1.0, false);
  return checked(s.edge - s.extent * (v2_ - v) / (v2_ - v1_));
}

double waveform_layer::to_y(y_axis v) const {
  // Uses the conversion left by the latest drawing, with the same half pixel by which a stroked
  // line is offset.
  return y0_ - v * yy_ + 0.5;
}

void waveform_layer::get(double x, y_axis& y, bool& got_it) {
  got_it = false;
  if (!data_) return;
  const x_axis t = get_t(x);
  waveform::get(*data_, t, mode_, y, got_it);
  // Reached when `t` lacks a neighbour on one side. The end value of the source is returned just
  // on a side where extrapolation is allowed; elsewhere got_it stays false.
  if (got_it || !(extrapolate_left_ || extrapolate_right_)) return;
  point f;
  point l;
  bool has_first = false;
  bool has_last = false;
  data_->first(f.t, f.v, has_first);
  data_->last(l.t, l.v, has_last);
  if (!has_first || !has_last) return;
  if (t <= f.t && extrapolate_left_) {
    y = f.v;
    got_it = true;
  } else if (l.t <= t && extrapolate_right_) {
    y = l.v;
    got_it = true;
  }
}

y_axis waveform_layer::get(double x) {
  y_axis y = 0.0;
  bool got_it = false;
  get(x, y, got_it);
  if (!got_it) throw errors::end_error();
  return y;
}

void waveform_layer::get_point(double x, x_axis& t, y_axis& v, bool& got_it) {
  got_it = false;
  if (!data_) return;
  // `t` is set even if no value is found there; without a source it is left as the caller had it.
  t = get_t(x);
  get(x, v, got_it);
}

void waveform_layer::get_point(double x, x_axis& t, y_axis& v) {
  bool got_it = false;
  get_point(x, t, v, got_it);
  if (!got_it) throw errors::end_error();
}

// ---------------------------------------------------------------------------------------
// Properties

GParamSpec* waveform_layer::get_property_specification(guint property) const {
  // The numbers 1 to 19 are shared by the three property methods and must stay in step: 8 to 11
  // are the box's x1, x2, y1 and y2, and the default branch stands for 19, the colour.
  check_property(property, 19);
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The waveform size is changed when the widget is resized");
    case 2:
      return boolean_spec("widened", "widened",
                          "The waveform line is thickened when the widget is resized");
    case 3:
      return double_spec("fill-opacity", "opacity",
                         "The opacity of filling. 0.0 is transparent, 1.0 is opaque", 0.0, 1.0,
                         1.0);
    case 4:
      return boolean_spec(
          "extrapolate-left", "extrapolate-left",
          "Extrapolation of waveform data to the left is allowed when is set to true");
    case 5:
      return boolean_spec(
          "extrapolate-right", "extrapolate-right",
          "Extrapolation of waveform data to the right is allowed when is set to true");
    case 6:
      return interpolation_mode_property::gnew_enum(
          "interpolation-mode", "interpolation",
          "The interpolation mode used between points of the waveform",
          interpolation_mode::linear, read_write);
    case 7:
      return waveform_drawing_method_property::gnew_enum(
          "preferred-mode", "preferred mode",
          "The preferred method of drawing and sampling the waveform",
          waveform_drawing_method::resample_new_and_stroke, read_write);
    case 8:
    case 9:
    case 10:
    case 11:
      return box_specification(int(property) - 8);
    case 12:
      return double_spec("t1", "t1",
                         "The time at the waveform's box left margin in seconds since the epoch",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 13:
      return double_spec(
          "t2", "t2", "The time at the waveform's box right margin in seconds since the epoch",
          -DBL_MAX, DBL_MAX, 1.0);
    case 14:
      return double_spec("v1", "v1", "The value at the waveform's box top margin", -DBL_MAX,
                         DBL_MAX, 0.0);
    case 15:
      return double_spec("v2", "v2", "The value at the waveform's box bottom margin", -DBL_MAX,
                         DBL_MAX, 1.0);
    case 16:
      return boolean_spec("visible", "visible",
                          "The waveform is visible when this property is set to true");
    case 17:
      return double_spec("width", "width", "The waveform line width", 0.0, DBL_MAX, 1.0);
    case 18:
      return ::cairo::line_cap_property::gnew_enum(
          "line-cap", "line cap", "The cap style of the waveform line", CAIRO_LINE_CAP_BUTT,
          read_write);
    default:
      return color_spec("color", "color", "The waveform color");
  }
}

void waveform_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 19);
  // The caller passes a zero-filled GValue, as g_value_init demands; it is given the type of the
  // property here, before the value is set.
  auto boolean = [&](bool value) {
    g_value_init(result, G_TYPE_BOOLEAN);
    g_value_set_boolean(result, value);
  };
  auto number = [&](double value) {
    g_value_init(result, G_TYPE_DOUBLE);
    g_value_set_double(result, value);
  };
  switch (property) {
    case 1: return boolean(scaled_);
    case 2: return boolean(widened_);
    case 3: return number(opacity_);
    case 4: return boolean(extrapolate_left_);
    case 5: return boolean(extrapolate_right_);
    case 6:
      g_value_init(result, interpolation_mode_property::get_type());
      return interpolation_mode_property::set_enum(result, mode_);
    case 7:
      g_value_init(result, waveform_drawing_method_property::get_type());
      return waveform_drawing_method_property::set_enum(result, preferred_);
    case 8: return number(box_.x1);
    case 9: return number(box_.x2);
    case 10: return number(box_.y1);
    case 11: return number(box_.y2);
    case 12: return number(t1_);
    case 13: return number(t2_);
    case 14: return number(v1_);
    case 15: return number(v2_);
    case 16: return boolean(visible_);
    case 17: return number(line_.width);
    case 18:
      g_value_init(result, ::cairo::line_cap_property::get_type());
      return ::cairo::line_cap_property::set_enum(result, line_.line_cap);
    default: return detail::set_color(result, line_.color);
  }
}

void waveform_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 19);
  // Each bound keeps its partner on the right side of it: x1 <= x2, y1 < y2, t1 < t2, and
  // v1 (the upper value, shown at the top) > v2.
  auto lower_of = [&](double& low, double& high) {
    set_lower_bound(low, high, get_double(value));
  };
  auto upper_of = [&](double& low, double& high, bool strict) {
    set_upper_bound(low, high, get_double(value), strict);
  };
  switch (property) {
    case 1:
      scaled_ = get_boolean(value);
      break;
    case 2:
      widened_ = get_boolean(value);
      break;
    case 3: {
      const double n = get_double(value);
      // Clamped before the conversion to fill_opacity: 1.5 becomes 1.0.
      set_opacity(std::clamp(n, 0.0, 1.0));
      break;
    }
    case 4:
      set_extrapolation_mode(get_boolean(value), extrapolate_right_);
      break;
    case 5:
      set_extrapolation_mode(extrapolate_left_, get_boolean(value));
      break;
    case 6:
      set_interpolation_mode(interpolation_mode_property::get_enum(value));
      break;
    case 7:
      set_preferred_method(waveform_drawing_method_property::get_enum(value));
      break;
    case 8: lower_of(box_.x1, box_.x2); break;
    case 9: upper_of(box_.x1, box_.x2, false); break;
    case 10: lower_of(box_.y1, box_.y2); break;
    case 11: upper_of(box_.y1, box_.y2, true); break;
    case 12: lower_of(t1_, t2_); break;
    case 13: upper_of(t1_, t2_, true); break;
    // v1_ is the larger of the two, so this property is the upper bound and v2_ its lower partner;
    // the next case mirrors it.
    case 14: upper_of(v2_, v1_, true); break;
    case 15: lower_of(v2_, v1_); break;
    case 16:
      visible_ = get_boolean(value);
      break;
    case 17:
      line_.width = std::max(0.0, get_extent(value));
      break;
    case 18:
      line_.line_cap = ::cairo::line_cap_property::get_enum(value);
      break;
    default:
      line_.color = detail::get_color(value);
      break;
  }
  // These properties write box and window members directly, past amplify and move_window with
  // their tests of what can be kept, so the points are given up whole.
  if (property >= 8 && property <= 15) {
    sampled_ = false;
    valid_ = false;
  }
  set_updated(true);
}

// ---------------------------------------------------------------------------------------
// Layer stream

void waveform_layer::store(textora::octet_stream& stream) const {
  // restore reads the same items in the same order; the flags must come before the two windows
  // because they decide how these are read.
  store_box(stream, box_);
  stream_io::store(stream, line_);
  stream_io::store(stream, mode_);
  stream_io::store(stream, preferred_);
  stream_io::store(stream, opacity_);
  // An adjustment is stored as an object only if it is a plain one. For an amplifier or a sweeper,
  // whose interface pointer is set, the present bounds are written instead, and the restored layer
  // follows no adjustment on that axis.
  const bool amplifier_stored = amplifier_adjustment_ != nullptr && amplifier_object_ == nullptr;
  const bool sweeper_stored = sweeper_adjustment_ != nullptr && sweeper_object_ == nullptr;
  // Six flags in one varint, the first in bit 0: a scaled layer with a stored sweeper adjustment
  // and nothing else set writes 1 + 8 = 9.
  stream_io::store(stream, scaled_, widened_, amplifier_stored, sweeper_stored,
                   extrapolate_left_, extrapolate_right_);
  store_window(stream, amplifier_stored, amplifier_adjustment_, v1_, v2_);
  store_window(stream, sweeper_stored, sweeper_adjustment_, t1_, t2_);
}

void waveform_layer::restore(textora::octet_stream& stream) {
  // The record is read into locals first, so a stream that ends early or holds a refused value
  // throws before the layer is touched.
  cairo_box box;
  line_parameters line;
  interpolation_mode mode = interpolation_mode::linear;
  waveform_drawing_method preferred = waveform_drawing_method::resample_new_and_stroke;
  double opacity = 1.0;
  bool scaled = false;
  bool widened = false;
  bool amplifier_stored = false;
  bool sweeper_stored = false;
  bool left = false;
  bool right = false;
  restore_box(stream, box);
  stream_io::restore(stream, line);
  stream_io::restore(stream, mode);
  stream_io::restore(stream, preferred);
  stream_io::restore(stream, opacity);
  stream_io::restore(stream, scaled, widened, amplifier_stored, sweeper_stored, left, right);
  glib::object::ref_ptr<GtkAdjustment> amplifier;
  double v1 = 0.0;
  double v2 = 0.0;
  restore_window(stream, amplifier_stored, amplifier, v1, v2);
  glib::object::ref_ptr<GtkAdjustment> sweeper;
  double t1 = 0.0;
  double t2 = 0.0;
  restore_window(stream, sweeper_stored, sweeper, t1, t2);
  scaled_ = scaled;
  widened_ = widened;
  set(box, line, mode, left, right, std::clamp(opacity, 0.0, 1.0));
  set_preferred_method(preferred);
  // The windows as they were stored: v1 is the upper value. A layer that never had a
  // window (v1 = v2, t1 >= t2) keeps the stored numbers as they are.
  if (amplifier) {
    // The layer takes a reference of its own; the local one is released on return.
    set_amplifier(amplifier.get());
  } else if (v2 < v1) {
    amplify(v2, v1);
  } else {
    v1_ = v1;
    v2_ = v2;
  }
  if (sweeper) {
    set_sweeper(sweeper.get());
  } else if (t1 < t2) {
    sweep(t1, t2);
  } else {
    t1_ = t1;
    t2_ = t2;
  }
  // The bounds may have been assigned directly above, so the first pass after restoring is made a
  // full one here.
  sampled_ = false;
  valid_ = false;
}

}  // namespace gtk::layered::waveform
