/*
 * Draws a grid of major and minor lines in a box, spaced by the ranges of up to two adjustments,
 * and tells attached annotations when the grid changes. Two flags carry the state: changed_ says
 * that the rasters no longer fit, updated_ that a drawing is due. Adjustment signals and setters
 * raise them; draw rebuilds the rasters, lowers changed_, notifies the annotations, strokes the
 * lines and lowers updated_. The layer holds a reference to each axis, and its signal handlers
 * carry a plain pointer to the layer, so they are disconnected before the axis is let go. While
 * out of sight it has no handlers connected.
 */
#include "gtk/layered/graph_paper.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cairo/line_cap_property.hpp"
#include "glib/object.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::graph_paper {

using namespace gtk::layered::detail;

namespace {

// Upper limit for tick lengths, applied by the single setters, the property writes and the stream
// reader.
constexpr guint longest_tick = 1'000'000;

// Call it only from within a catch block, since the text describes the exception being handled.
// Composing the text can throw as well, and an exception leaving a noexcept function would end the
// program, hence the inner catch.
void log_paper_fault(std::string_view prefix, std::string_view name) noexcept {
  try {
    glib::object::log_fault(std::string(prefix) + glib::object::current_exception_information() +
                            where(name));
  } catch (...) {  // out of memory while composing: nothing sensible is left to report
  }
}

// Nearest integer, halves away from zero, in extended precision.
long double nearest(long double value) {
  return std::round(value);
}

// The raster of low .. high with about `intervals` major intervals; false, leaving `raster`
// as it was, for a span too small for distinct ticks.
bool try_raster(waveform::rasters::scale& raster, double low, double high,
                long double intervals) {
  try {
    // The count is held at 0 or above before the cast, as converting a negative floating value to
    // an unsigned type is undefined; a value that is not a number also ends as 0 here. A span of
    // 500 pixels with a tick length of 50 asks for 10 intervals. The raster is assigned only after
    // create has returned, which keeps the old one on failure.
    raster = waveform::rasters::create(low, high, std::size_t(std::max(0.0L, nearest(intervals))));
    return true;
  } catch (const errors::constraint_error&) {
    return false;
  }
}

}  // namespace

std::string where(std::string_view name) {
  return " in Gtk.Layered.Graph_Paper." + std::string(name);
}

// ---------------------------------------------------------------------------------------
// Construction

graph_paper_layer* graph_paper_layer::add_graph_paper(
    layer_location& under, const cairo_box& box, guint x_tick_length, guint y_tick_length,
    double major_width, double minor_width, const GdkColor& major_color,
    const GdkColor& minor_color, cairo_line_cap_t major_line_cap,
    cairo_line_cap_t minor_line_cap, GtkAdjustment* x_axis, GtkAdjustment* y_axis, bool scaled,
    bool widened) {
  auto layer = std::make_unique<graph_paper_layer>();
  layer->scaled_ = scaled;
  layer->widened_ = widened;
  // The axes are bound after set has accepted the geometry, so a refused paper takes no hold of
  // the adjustments.
  return insert_new(std::move(layer), under, [&](graph_paper_layer& inserted) {
    inserted.set(box, x_tick_length, y_tick_length, {major_width, major_color, major_line_cap},
                 {minor_width, minor_color, minor_line_cap});
    if (x_axis != nullptr) inserted.set_x_axis(x_axis);
    if (y_axis != nullptr) inserted.set_y_axis(y_axis);
  });
}

graph_paper_layer* graph_paper_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<graph_paper_layer>(under, stream);
}

// Each annotation is told of its detachment while the axes are still held. The loop ends because
// detach removes the item at the head and swallows what the notification throws.
graph_paper_layer::~graph_paper_layer() {
  while (annotations_ != nullptr) detach(*annotations_->annotation);
  release(x_axis_, 0);
  release(y_axis_, 2);
}

// ---------------------------------------------------------------------------------------
// Annotations

item* graph_paper_layer::find(const graph_paper_annotation_interface& annotation) const {
  // The items form a ring, so the walk ends when it is back at the head rather than at a null
  // link; the head has to be visited before that test, hence the do loop. Annotations are told
  // apart by address.
  if (annotations_ == nullptr) return nullptr;
  item* current = annotations_;
  do {
    if (current->annotation == &annotation) return current;
    current = current->next;
  } while (current != annotations_);
  return nullptr;
}

// A new item goes in between the last and the first and becomes the head, so the latest annotation
// is notified first: attaching A, B and C gives the order C, B, A. Attaching the same annotation
// again does nothing. The layer owns the item but only refers to the annotation, which must stay
// alive until it is detached.
void graph_paper_layer::attach(graph_paper_annotation_interface& annotation) {
  if (annotations_ == nullptr) {
    annotations_ = new item(annotation);
    return;
  }
  if (find(annotation) != nullptr) return;
  auto* added = new item(annotation);
  added->previous = annotations_->previous;
  added->next = annotations_;
  annotations_->previous->next = added;
  annotations_->previous = added;
  annotations_ = added;
}

void graph_paper_layer::detach(graph_paper_annotation_interface& annotation) {
  // The pointer takes over the item, which is freed on return, after the notification; an
  // annotation that is not attached gives null and nothing happens.
  std::unique_ptr<item> found(find(annotation));
  if (!found) return;
  if (found.get() == annotations_) {
    // An item that is its own successor is the last one, and the ring becomes empty. The relinking
    // below then only writes to the item itself.
    annotations_ = found->next == found.get() ? nullptr : found->next;
  }
  found->previous->next = found->next;
  found->next->previous = found->previous;
  try {
    // Called once the item is out of the ring, so the annotation already counts as detached. A
    // throw is logged and goes no further, because the destructor also comes through here.
    annotation.detached();
  } catch (...) {
    log_paper_fault("Detach notification fault: ", "Detach");
  }
}

// ---------------------------------------------------------------------------------------
// Axes

void graph_paper_layer::bind(GtkAdjustment*& axis, GtkAdjustment* adjustment,
                             int first_handler, GCallback handler) {
  // The reference keeps the adjustment alive for as long as the axis points to it; release gives
  // it back. The old axis must have been released before, as the pointer is simply overwritten. A
  // resting layer connects nothing here, and sight_changed does it later.
  g_object_ref(adjustment);
  axis = adjustment;
  if (!resting_) connect(adjustment, first_handler, handler);
}

void graph_paper_layer::connect(GtkAdjustment* adjustment, int first_handler, GCallback handler) {
  // Each axis has two slots in handlers_: 0 and 1 for x, 2 and 3 for y. The first slot follows the
  // range and page size, the second the value, and both signals run the same handler.
  for (int i = 0; i < 2; ++i) {
    GClosure* closure = g_cclosure_new(handler, this, nullptr);
    handlers_[first_handler + i].set(
        {g_signal_connect_closure(adjustment, i == 0 ? "changed" : "value_changed", closure,
                                  FALSE),
         closure});
  }
}

void graph_paper_layer::sight_changed(bool out_of_sight) {
  // Repeated calls with the same state must stop here, or handlers would be connected over those
  // already in place.
  if (out_of_sight == resting_) return;
  resting_ = out_of_sight;
  // Disconnected, not blocked: a signal's emission walks its blocked handlers all the same.
  if (resting_) {
    for (auto& handler : handlers_) handler.set();
    return;
  }
  if (x_axis_ != nullptr) connect(x_axis_, 0, G_CALLBACK(&graph_paper_layer::changed_x));
  if (y_axis_ != nullptr) connect(y_axis_, 2, G_CALLBACK(&graph_paper_layer::changed_y));
  // Changes of the axes went unheard while the handlers were off, so the old raster can no longer
  // be relied on.
  mark();
}

void graph_paper_layer::release(GtkAdjustment*& axis, int first_handler) {
  if (axis == nullptr) return;
  // Both handlers go before the reference does: dropping the last reference may destroy the
  // adjustment. The exchange leaves the axis null before the reference is dropped.
  handlers_[first_handler].set();
  handlers_[first_handler + 1].set();
  g_object_unref(std::exchange(axis, nullptr));
}

void graph_paper_layer::set_x_axis(GtkAdjustment* adjustment) {
  // Setting the same adjustment again must not reach release, which could drop its last reference
  // just before it is bound once more.
  if (adjustment == x_axis_) return;
  release(x_axis_, 0);
  // The sweeper is another view of the old adjustment and is covered by the same reference, so it
  // must not outlive the release.
  x_sweeper_ = nullptr;
  if (adjustment != nullptr) {
    bind(x_axis_, adjustment, 0, G_CALLBACK(&graph_paper_layer::changed_x));
    x_sweeper_ = waveform::as_sweeper(adjustment);
  }
  mark();
}

void graph_paper_layer::set_y_axis(GtkAdjustment* adjustment) {
  if (adjustment == y_axis_) return;
  release(y_axis_, 2);
  if (adjustment != nullptr) bind(y_axis_, adjustment, 2, G_CALLBACK(&graph_paper_layer::changed_y));
  mark();
}

void graph_paper_layer::changed_x(GtkAdjustment*, gpointer data) {
  auto* layer = static_cast<graph_paper_layer*>(data);
  try {
    // Connected to the paper's own time axis only, whose sweeper interface it holds.
    const waveform::waveform_sweeper* sweeper = layer->x_sweeper_;
    // A plain adjustment has no sweeper and takes the ordinary way: mark and ask for a drawing. An
    // active sweeper takes the first branch when its time moves outside this widget's own drawing.
    const bool by_time = sweeper != nullptr && sweeper->is_active();
    if (by_time && !layer->get_widget().drawing) {
      // Another widget's drawing moved the time axis on: this paper is drawn once it lags a
      // pixel behind (get_pixels_behind).
      layer->changed_ = true;
      return;
    }
    layer->mark();
    // A change that arrives during the widget's own drawing is only marked. Asking for a drawing
    // at that point would make each drawing call for the next.
    if (layer->get_widget().drawing || by_time) return;
    gtk_widget_queue_draw(layer->get_widget().get_gtk_widget());
  } catch (...) {
    log_paper_fault("Fault: ", "Changed_X");
  }
}

void graph_paper_layer::changed_y(GtkAdjustment*, gpointer data) {
  auto* layer = static_cast<graph_paper_layer*>(data);
  try {
    layer->mark();
    if (!layer->get_widget().drawing) {
      gtk_widget_queue_draw(layer->get_widget().get_gtk_widget());
    }
  } catch (...) {
    log_paper_fault("Fault: ", "Changed_Y");
  }
}

// ---------------------------------------------------------------------------------------
// Geometry

void graph_paper_layer::set(const cairo_box& box, guint x_tick_length, guint y_tick_length,
                            const line_parameters& major_line,
                            const line_parameters& minor_line) {
  // All checks run before the first assignment, so a refused call changes nothing. Zero line
  // widths are accepted and mean that the lines are not drawn; a box of no extent is accepted too,
  // but draws nothing when there is an axis along it.
  if (major_line.width < 0.0) throw errors::constraint_error("Negative major tick lines width");
  if (minor_line.width < 0.0) throw errors::constraint_error("Negative minor tick lines width");
  if (box.x1 > box.x2) throw errors::constraint_error("Negative box width");
  if (box.y1 > box.y2) throw errors::constraint_error("Negative box height");
  if (x_tick_length == 0) throw errors::constraint_error("Non-positive x-axis tick length");
  if (y_tick_length == 0) throw errors::constraint_error("Non-positive y-axis tick length");
  box_ = box;
  x_tick_length_ = x_tick_length;
  y_tick_length_ = y_tick_length;
  major_line_ = major_line;
  minor_line_ = minor_line;
  mark();
}

cairo_box graph_paper_layer::get_box() const {
  // A scaled box is kept in fractions of the widget's width and height about its centre: in a
  // widget of 400 by 300 centred at (200, 150), -0.5 to 0.5 both ways gives (0, 0) to (400, 300).
  // These are the plain figures; draw also moves them to pixel centres.
  if (!scaled_) return box_;
  const gtk_layered_record& owner = get_widget();
  const double w = gtk_widget_get_allocated_width(owner.get_gtk_widget());
  const double h = gtk_widget_get_allocated_height(owner.get_gtk_widget());
  const cairo_tuple c = owner.get_center();
  return {c.x + box_.x1 * w, c.y + box_.y1 * h, c.x + box_.x2 * w, c.y + box_.y2 * h};
}

waveform::rasters::scale graph_paper_layer::get_x_raster() const {
  // Until a drawing has lowered changed_, the stored raster belongs to an earlier state or to
  // none, so it is not handed out.
  if (changed_) throw errors::use_error("The graph paper is not yet drawn");
  if (x_axis_ == nullptr) throw errors::use_error("The graph paper has no vertical axis");
  return x_raster_;
}

waveform::rasters::scale graph_paper_layer::get_y_raster() const {
  if (changed_) throw errors::use_error("The graph paper is not yet drawn");
  if (y_axis_ == nullptr) throw errors::use_error("The graph paper has no vertical axis");
  return y_raster_;
}

void graph_paper_layer::set_x_tick_length(guint length) {
  // Longer lengths are cut to the limit without an error: 2,000,000 becomes 1,000,000. The raster
  // depends on this length, so the paper is marked.
  x_tick_length_ = std::min(length, longest_tick);
  mark();
}

void graph_paper_layer::set_y_tick_length(guint length) {
  y_tick_length_ = std::min(length, longest_tick);
  mark();
}

void graph_paper_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void graph_paper_layer::set_widened(bool widened) {
  widened_ = widened;
  // The flag only affects the stroke width, which draw computes each time, so the raster is left
  // alone.
  updated_ = true;
}

void graph_paper_layer::move(cairo_tuple offset) {
  box_ = moved_box(box_, offset);
  updated_ = true;
}

void graph_paper_layer::resized(const area_type&) {
  // The number of major intervals follows the size in pixels, so a new size calls for new rasters.
  changed_ = true;
}

// The box keeps its centre; its extents follow the factor.
void graph_paper_layer::scale(double factor) {
  set(scaled_box(box_, factor), x_tick_length_, y_tick_length_, major_line_, minor_line_);
}

// ---------------------------------------------------------------------------------------
// Drawing

void graph_paper_layer::prepare(cairo_t*, const area_type&) {
  try {
    if (x_sweeper_ != nullptr) {
      // Moves the time axis to the moment of this drawing before draw reads its range. The move
      // can reach changed_x by way of the adjustment's signals, which then marks the paper and so
      // has the raster rebuilt. A fault is logged and the drawing goes on with the time the axis
      // had.
      x_sweeper_->set_current_time(get_widget().get_drawing_time(), true);
    }
  } catch (...) {
    log_paper_fault("Fault: ", "Prepare");
  }
}

// A paper on a time axis shows the time of the widget's latest drawing.
double graph_paper_layer::get_pixels_behind(std::chrono::steady_clock::time_point now) const {
  if (x_sweeper_ == nullptr || x_axis_ == nullptr) return 0.0;
  const double page = gtk_adjustment_get_page_size(x_axis_);
  // Also catches a page size that is not a number, and keeps the division below from a zero
  // divisor.
  if (!(page > 0.0)) return 0.0;
  double width = box_.x2 - box_.x1;
  if (scaled_) width *= gtk_widget_get_allocated_width(get_widget().get_gtk_widget());
  const std::chrono::duration<double> behind = now - get_widget().get_drawing_time();
  // Elapsed time times pixels per unit of the axis: 0.1 seconds behind, with 500 pixels across a
  // page of 10 seconds, is 5 pixels. The added 1 matches the way draw counts the pixels of the
  // box.
  return behind.count() * (width + 1.0) / page;
}

void graph_paper_layer::draw(cairo_t* context, const area_type&) {
  double x1 = box_.x1;
  double y1 = box_.y1;
  double x2 = box_.x2;
  double y2 = box_.y2;
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    const double w = gtk_widget_get_allocated_width(owner.get_gtk_widget());
    const double h = gtk_widget_get_allocated_height(owner.get_gtk_widget());
    const cairo_tuple c = owner.get_center();
    // Edges are moved to pixel centres, where a line one unit wide fills one row of pixels instead
    // of smearing over two: a span from 0 to 400 becomes 0.5 to 399.5. An unscaled box is taken
    // exactly as it was given.
    x1 = std::floor(c.x + box_.x1 * w) + 0.5;
    x2 = std::ceil(c.x + box_.x2 * w) - 0.5;
    y1 = std::floor(c.y + box_.y1 * h) + 0.5;
    y2 = std::ceil(c.y + box_.y2 * h) - 0.5;
  }
  double t1 = 0.0;
  double t2 = 0.0;
  double v1 = 0.0;
  double v2 = 0.0;
  if (x_axis_ == nullptr && y_axis_ == nullptr) return;
  long double fx = 0.0L;
  long double fy = 0.0L;
  if (x_axis_ != nullptr) {
    const waveform::axis_settings axis = waveform::get_axis(x_axis_);
    t1 = axis.value;
    t2 = t1 + axis.page_size;
    if (x1 >= x2 || t1 >= t2) return;
    if (changed_) {
      // A page too small for distinct ticks is drawn without lines.
      if (!try_raster(x_raster_, t1, t2, (x2 - x1 + 1.0L) / x_tick_length_)) return;
    }
    // Pixels per unit of the axis. The 1 is added because the edges are pixel centres: from 0.5 to
    // 399.5 there are 400 pixels, not 399. Extended precision matters for times, which can be
    // large next to the page they span.
    fx = (x2 - x1 + 1.0L) / ((long double)t2 - t1);
  }
  if (y_axis_ != nullptr) {
    const waveform::axis_settings axis = waveform::get_axis(y_axis_);
    v1 = axis.value;
    v2 = v1 + axis.page_size;
    if (y1 >= y2 || v1 >= v2) return;
    if (changed_) {
      if (!try_raster(y_raster_, v1, v2, (y2 - y1 + 1.0L) / y_tick_length_)) return;
    }
    // Worked out in the same way as fx, but applied upwards from the lower edge.
    fy = (y2 - y1 + 1.0L) / ((long double)v2 - v1);
  }
  if (changed_) {
    // Lowered before the annotations are called, because get_x_raster and get_y_raster throw while
    // it is raised. A change made by an annotation can then also raise it again for the next
    // drawing without being wiped out here.
    changed_ = false;
    if (annotations_ != nullptr) {
      item* current = annotations_;
      do {
        try {
          // The box passed on is the one in use for this drawing, moved to pixel centres when
          // scaled. For an axis that is not set both limits are 0. A throw is logged, and the
          // remaining annotations still get their call.
          current->annotation->changed(*this, {x1, y1, x2, y2}, t1, t2, v1, v2);
        } catch (...) {
          log_paper_fault("Change notification fault: ", "Draw");
        }
        current = current->next;
      } while (current != annotations_);
    }
  }
  // Lines of one kind: every line counted, major or minor alike, so that both passes agree.
  auto lines = [&](bool major) {
    if (x_axis_ != nullptr) {
      // The shift is a whole number and a half, and each line's own distance is rounded to a whole
      // number, so vertical lines fall on pixel centres. With x1 at 10, x2 at 109 and a range of 0
      // to 10, fx is 10, and a minor step of 1 gives 10.5, 20.5, 30.5 and so on.
      const long double shift = nearest(x1) + 0.5L - nearest(fx * t1);
      // Counts the lines since the last major one. With 4 minor ticks and a low_tick of 3, the
      // first two lines are minor, the third is major as the counter has reached 5, and then every
      // fifth line is major.
      std::size_t counter = x_raster_.low_tick;
      for (std::size_t i = 0;; ++i) {
        const double x = double(
            nearest(fx * ((long double)x_raster_.low_value + (long double)i * x_raster_.minor)) +
            shift);
        // The negated test also ends the loop when the position is not a number, which would
        // otherwise go on without end.
        if (!(x <= x2)) break;
        const bool is_major = counter == 0 || counter > x_raster_.ticks;
        counter = is_major ? 1 : counter + 1;
        if (is_major == major) {
          cairo_move_to(context, x, y1);
          cairo_line_to(context, x, y2);
        }
      }
    }
    if (y_axis_ != nullptr) {
      // Screen y grows downwards while values grow upwards, so distances are taken away from the
      // lower edge and the loop runs until it passes y1. With y2 at 109, v1 at 0 and 10 pixels per
      // unit, the values 0 and 1 lie at 109.5 and 99.5.
      const long double shift = nearest(y2) + 0.5L + nearest(fy * v1);
      std::size_t counter = y_raster_.low_tick;
      for (std::size_t i = 0;; ++i) {
        const double y = double(
            shift -
            nearest(fy * ((long double)y_raster_.low_value + (long double)i * y_raster_.minor)));
        if (!(y >= y1)) break;
        const bool is_major = counter == 0 || counter > y_raster_.ticks;
        counter = is_major ? 1 : counter + 1;
        if (is_major == major) {
          cairo_move_to(context, x1, y);
          cairo_line_to(context, x2, y);
        }
      }
    }
  };
  // Each kind is stroked as a path of its own because colour, width and cap apply to a whole
  // stroke. The minor lines come second and so lie on top where the two kinds cross.
  for (bool major : {true, false}) {
    const line_parameters& line = major ? major_line_ : minor_line_;
    if (line.width <= 0.0) continue;
    detail::set_source(context, line.color, 1.0);
    cairo_set_line_cap(context, line.line_cap);
    cairo_set_line_width(context, widened_ ? line.width * get_widget().get_size() : line.width);
    cairo_new_path(context);
    lines(major);
    cairo_stroke(context);
  }
  // Not reached by the early returns above, so a paper that could not be drawn still counts as
  // due.
  updated_ = false;
}

// ---------------------------------------------------------------------------------------
// Properties

GParamSpec* graph_paper_layer::get_property_specification(guint property) const {
  check_property(property, 14);
  auto tick = [](const char* name, const char* nick, const char* blurb) {
    return owned(g_param_spec_uint(name, nick, blurb, 1, longest_tick, 50, read_write));
  };
  // The numbers 1 to 14 are shared by this method, the getter and the setter, whose defaults stand
  // for 14, the cap of the minor lines; a new property has to be added to all three.
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled", "The scale size is changed when the widget is resized");
    case 2:
      return boolean_spec("widened", "widened",
                          "The tick's line width is changed when the widget is resized");
    case 3:
    case 4:
    case 5:
    case 6:
      // The helper counts the box properties from 0, so the numbers 3 to 6 become 0 to 3.
      return box_specification(int(property) - 3);
    case 7:
      return tick("x-tick-width", "x tick",
                  "The approximate distance between two major x-axis ticks in pixels.");
    case 8:
      return tick("y-tick-width", "y tick",
                  "The approximate distance between two major y-axis ticks in pixels.");
    case 9:
      return double_spec("major-tick-line-width", "major width",
                         "The major tick line's width, when 0 the line is not drawn", 0.0,
                         DBL_MAX, 1.0);
    case 10:
      return color_spec("major-tick-line-color", "major tick line color",
                        "The major tick line's color");
    case 11:
      return ::cairo::line_cap_property::gnew_enum("major-tick-line-cap", "major tick line cap",
                                                   "The cap style of the major tick lines",
                                                   CAIRO_LINE_CAP_BUTT, read_write);
    case 12:
      return double_spec("minor-tick-line-width", "minor width",
                         "The minor tick line's width, when 0 the line is not drawn", 0.0,
                         DBL_MAX, 1.0);
    case 13:
      return color_spec("minor-tick-line-color", "minor tick line color",
                        "The minor tick line's color");
    default:
      return ::cairo::line_cap_property::gnew_enum("minor-tick-line-cap", "minor tick line cap",
                                                   "The cap style of the minor tick lines",
                                                   CAIRO_LINE_CAP_BUTT, read_write);
  }
}

void graph_paper_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 14);
  auto number = [&](double value) {
    // The GValue arrives without a type and has to be given one before it is set; each branch does
    // this for its own type.
    g_value_init(result, G_TYPE_DOUBLE);
    g_value_set_double(result, value);
  };
  auto cap = [&](cairo_line_cap_t value) {
    g_value_init(result, ::cairo::line_cap_property::get_type());
    ::cairo::line_cap_property::set_enum(result, value);
  };
  switch (property) {
    case 1:
    case 2:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, property == 1 ? scaled_ : widened_);
      return;
    // The box properties run x1, x2, y1, y2, while a cairo_box is filled in the order x1, y1, x2,
    // y2.
    case 3: return number(box_.x1);
    case 4: return number(box_.x2);
    case 5: return number(box_.y1);
    case 6: return number(box_.y2);
    case 7:
    case 8:
      g_value_init(result, G_TYPE_UINT);
      g_value_set_uint(result, property == 7 ? x_tick_length_ : y_tick_length_);
      return;
    case 9: return number(major_line_.width);
    case 10: return detail::set_color(result, major_line_.color);
    case 11: return cap(major_line_.line_cap);
    case 12: return number(minor_line_.width);
    case 13: return detail::set_color(result, minor_line_.color);
    default: return cap(minor_line_.line_cap);
  }
}

void graph_paper_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 14);
  auto tick = [&] {
    // GLib's getter expects a value of exactly this type, so another one is refused before it is
    // read.
    if (!G_VALUE_HOLDS_UINT(value)) throw errors::constraint_error();
    // The lower limit keeps 0 out, since draw divides by the tick length; writing 0 stores 1.
    return std::clamp(g_value_get_uint(value), 1u, longest_tick);
  };
  switch (property) {
    case 1:
      scaled_ = get_boolean(value);
      break;
    case 2:
      widened_ = get_boolean(value);
      break;
    case 3: set_lower_bound(box_.x1, box_.x2, get_extent(value)); break;
    case 4: set_upper_bound(box_.x1, box_.x2, get_extent(value), false); break;
    case 5: set_lower_bound(box_.y1, box_.y2, get_extent(value)); break;
    case 6: set_upper_bound(box_.y1, box_.y2, get_extent(value), false); break;
    case 7: x_tick_length_ = tick(); break;
    case 8: y_tick_length_ = tick(); break;
    // A negative width becomes 0, which draw takes as lines not to be drawn, so the write never
    // breaks what set demands.
    case 9: major_line_.width = std::max(0.0, get_extent(value)); break;
    case 10: major_line_.color = detail::get_color(value); break;
    case 11: major_line_.line_cap = ::cairo::line_cap_property::get_enum(value); break;
    case 12: minor_line_.width = std::max(0.0, get_extent(value)); break;
    case 13: minor_line_.color = detail::get_color(value); break;
    default: minor_line_.line_cap = ::cairo::line_cap_property::get_enum(value); break;
  }
  if (property > 2) changed_ = true;
  updated_ = true;
}

// ---------------------------------------------------------------------------------------
// Layer stream

void graph_paper_layer::store(textora::octet_stream& stream) const {
  store_box(stream, box_);
  stream_io::store(stream, major_line_);
  stream_io::store(stream, minor_line_);
  stream_io::store(stream, x_tick_length_);
  stream_io::store(stream, y_tick_length_);
  // The last two flags tell the reader which axes follow, as an axis that is not set leaves
  // nothing else in the stream.
  stream_io::store(stream, scaled_, widened_, x_axis_ != nullptr, y_axis_ != nullptr);
  // An amplifier's pending range reports are applied before its settings are written.
  for (GtkAdjustment* axis : {x_axis_, y_axis_}) {
    // The axes go out with x first, and restore reads them back in the same order.
    if (axis == nullptr) continue;
    (void)waveform::get_axis(axis);
    stream_io::store(stream, axis);
  }
}

void graph_paper_layer::restore(textora::octet_stream& stream) {
  cairo_box box;
  line_parameters major;
  line_parameters minor;
  guint x_tick = 0;
  guint y_tick = 0;
  bool scaled = false;
  bool widened = false;
  bool has_x = false;
  bool has_y = false;
  // The fixed part is read into locals, so a stream that ends within it leaves the paper
  // unchanged.
  restore_box(stream, box);
  stream_io::restore(stream, major);
  stream_io::restore(stream, minor);
  stream_io::restore(stream, x_tick);
  stream_io::restore(stream, y_tick);
  stream_io::restore(stream, scaled, widened, has_x, has_y);
  scaled_ = scaled;
  widened_ = widened;
  set(box, std::min(x_tick, longest_tick), std::min(y_tick, longest_tick), major, minor);
  // The axes come last, after set has taken the geometry, and the flags decide how many
  // adjustments are still to be read.
  for (bool x : {true, false}) {
    if (!(x ? has_x : has_y)) continue;
    // A new adjustment starts with a floating reference; ref_sink turns it into a real one, which
    // the local pointer owns. Setting the axis takes a second reference, so when the local pointer
    // goes the axis keeps the adjustment alive, and if setting it throws nothing leaks.
    auto adjustment = glib::object::ref_ptr<GtkAdjustment>::adopt(
        GTK_ADJUSTMENT(g_object_ref_sink(stream_io::restore_adjustment(stream))));
    if (x) {
      set_x_axis(adjustment.get());
    } else {
      set_y_axis(adjustment.get());
    }
  }
}

}  // namespace gtk::layered::graph_paper
