/*
 * Plots channels of timed values in one drawing area inside a GTK grid, with axes, grids, sliders,
 * menus, tooltips and mouse selections around it. A fed value goes into the channel's ring buffer,
 * whose waveform layer draws it against a sweeper for time and the amplifier of the channel's
 * group for values. Channel and group numbers start at 1; the channel vector and the rows of
 * channel_names_ must keep the same order. A drag saves the view on the undo stack and holds it
 * still until a zoom, copy or cancel puts it back. do_init acquires everything and on_destroy lets
 * it go.
 */
#include "gtk/oscilloscope.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/graph_paper_annotation.hpp"
#include "gtk/widget/styles.hpp"
#include "gtk/widget/styles/generic_enumeration.hpp"
#include "textora/errors.hpp"
#include "textora/float_edit.hpp"

namespace gtk::oscilloscope {

namespace ihls = gdk::color::ihls;
namespace styles = gtk::widget::styles;
using gtk::layered::waveform::to_double;
using ring_data_buffer_record = ring_buffer;

// The place of a name is its signal index: class_init registers by it, do_init looks up the id by
// it, and constants such as position_changed select by it. A name inserted here has to match the
// order of those constants.
const std::array<const char*, signals_count> signal_names{
    "autoscaling-changed", "raster-mode-changed", "freezing-changed",  "offset-changed",
    "group-changed",       "x-axis-toggled",      "y-axis-toggled",    "x-grid-toggled",
    "y-grid-toggled",      "visibility-toggled",  "interpolation-changed",
    "position-changed",    "channel-added",       "channel-deleted",   "snapshot-captured",
    "extrapolation-changed"};

namespace {

// Marks an id that has not been looked up yet. do_init replaces it once the class exists.
constexpr guint invalid_signal = std::numeric_limits<guint>::max();
std::array<guint, signals_count> signal_ids = [] {
  std::array<guint, signals_count> ids{};
  ids.fill(invalid_signal);
  return ids;
}();
// Set at the end of class_init; until then the emit methods do nothing.
GtkWidgetClass* class_record = nullptr;

// The decimal image of a number with its leading blank (a minus sign in its place).
std::string image(long long value) {
  // Callers join the result straight to a word: "More than" + image(5) reads "More than 5", and
  // image(-5) gives "-5".
  return (value < 0 ? "" : " ") + std::to_string(value);
}

GParamFlags rw() {
  return G_PARAM_READWRITE;
}

// Numbered in install order, so that listings of the class give them in that order.
guint installed = 0;

void install(GtkWidgetClass* klass, GParamSpec* spec) {
  // The number must be given before the specification is installed, and each specification needs
  // its own.
  spec->param_id = ++installed;
  gtk_widget_class_install_style_property(klass, spec);
}

void install_color(GtkWidgetClass* klass, const char* name, const char* nick,
                   const char* blurb) {
  install(klass, g_param_spec_boxed(name, nick, blurb, GDK_TYPE_COLOR, rw()));
}

void install_uint(GtkWidgetClass* klass, const char* name, const char* nick, const char* blurb,
                  guint low, guint deflt) {
  install(klass, g_param_spec_uint(name, nick, blurb, low, G_MAXUINT, deflt, rw()));
}

void install_int(GtkWidgetClass* klass, const char* name, const char* nick, const char* blurb,
                 gint deflt) {
  install(klass, g_param_spec_int(name, nick, blurb, G_MININT, G_MAXINT, deflt, rw()));
}

void install_opacity(GtkWidgetClass* klass, const char* name, const char* nick,
                     const char* blurb) {
  install(klass, g_param_spec_double(name, nick, blurb, 0.0, 1.0, 1.0, rw()));
}

void install_cap(GtkWidgetClass* klass, const char* name, const char* nick, const char* blurb,
                 cairo_line_cap_t deflt) {
  GParamSpec* spec = cairo::line_cap_property::gnew_enum(name, nick, blurb, deflt, rw());
  // Repeats the numbering of install, because a property with its own parser goes through a
  // different GTK call.
  spec->param_id = ++installed;
  gtk_widget_class_install_style_property_parser(klass, spec, styles::line_cap_property::parser);
}

void install_label(GtkWidgetClass* klass, const char* name, const char* nick,
                   const char* blurb, const char* deflt) {
  install(klass, g_param_spec_string(name, nick, blurb, deflt, rw()));
}

// The time and value axis families share their shape: prefix "time" or "values".
void install_axis(GtkWidgetClass* klass, bool time) {
  // These prefixes build the property names that read_family_style and read_line_style later ask
  // for. A change of spelling here has to be made there too.
  const std::string p = time ? "time" : "values";
  const std::string P = time ? "Time" : "Values";
  const std::string of = time ? "the time axis" : "the values axis";
  const auto s = [](const std::string& text) {
    // Specifications keep their strings for the life of the class.
    return g_intern_string(text.c_str());
  };
  // Only the size of the axis box differs in name: a height for time, a width for values. Both
  // have a minimum of 1.
  if (time) {
    install_uint(klass, "time-axis-height", "Time axis height",
                 "The height of the box under or above of the waveforms box, where the time "
                 "axis is shown",
                 1, 24);
  } else {
    install_uint(klass, "values-axis-width", "Values axis width",
                 "The width of the box left or right of the waveforms box, where the values "
                 "axis is shown",
                 1, 50);
  }
  install_cap(klass, s(p + "-line-cap"), s(P + " line cap"),
              s("The style used for " + of + " line"), CAIRO_LINE_CAP_ROUND);
  install_color(klass, s(p + "-line-color"), s(P + " line color"),
                s("The color of " + of + " line"));
  install_uint(klass, s(p + "-line-width"), s(P + " line width"),
               s("The width of " + of + " line"), 0, 1);
  // Gives names such as "time-major-tick-color" and "values-minor-tick-width", three properties
  // for each kind of tick.
  for (const char* kind : {"major", "minor"}) {
    const std::string k = kind;
    install_color(klass, s(p + "-" + k + "-tick-color"), s(P + " " + k + " color"),
                  s("The color of " + of + " " + k + " tick"));
    install_cap(klass, s(p + "-" + k + "-tick-cap"), s(P + " " + k + " cap"),
                s("The style used for the line of " + of + " " + k + " ticks"),
                CAIRO_LINE_CAP_BUTT);
    install_uint(klass, s(p + "-" + k + "-tick-width"), s(P + " " + k + " width"),
                 s("The width of " + of + " " + k + " tick"), 0, 1);
  }
  // Tick length and step have a minimum of 1, while line widths above may be 0.
  if (time) {
    install_uint(klass, "time-tick-height", "Time tick height",
                 "The height of the time axis ticks", 1, 5);
    install_uint(klass, "time-tick-step", "The time step", "The approximate step of time ticks",
                 1, 50);
  } else {
    install_uint(klass, "values-tick-width", "Values tick width",
                 "The width of the values axis ticks", 1, 5);
    install_uint(klass, "values-tick-step", "The values step",
                 "The approximate step of time ticks", 1, 50);
  }
  install_color(klass, s(p + "-text-border-color"), s(P + " border color"),
                s("The color of the rectangle under the annotation texts of " + of));
  install_opacity(klass, s(p + "-text-border-opacity"), s(P + " border opacity"),
                  s("The opacity of the rectangle under the annotation texts of " + of));
  install_uint(klass, s(p + "-text-border"), s(P + " text border"),
               s("The space added to text annotation box to obtain the box laid down under the "
                 "text of a " +
                 std::string(time ? "time" : "values") + " axis"),
               0, 2);
  // Signed, unlike the other sizes, because the default of -2 shrinks the box that is compared
  // with the next text.
  install_int(klass, s(p + "-text-overlap"), s(P + " text overlap"),
              s("The overlapping of " + std::string(time ? "time" : "values") +
                " annotation text boxes. The value is added to the box left and top margins "
                "and subtracted from the right and bottom margins. If the obtained box "
                "overlaps the text box of the following text box, the latter is not shown"),
              -2);
}

void class_init(gpointer klass_pointer, gpointer) {
  auto* klass = GTK_WIDGET_CLASS(klass_pointer);
  const GType type = G_TYPE_FROM_CLASS(klass_pointer);
  // Registers one signal for each name. Three argument lists exist and each has its emit overload:
  // a number with two doubles, a string, or a single number. A signal given another list here
  // would no longer match the values its emitter packs.
  for (std::size_t index = 0; index < signals_count; ++index) {
    if (index == position_changed) {
      g_signal_new(signal_names[index], type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 3, G_TYPE_UINT, G_TYPE_DOUBLE, G_TYPE_DOUBLE);
    } else if (index == snapshot_captured) {
      g_signal_new(signal_names[index], type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 1, G_TYPE_STRING);
    } else {
      g_signal_new(signal_names[index], type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__UINT, G_TYPE_NONE, 1, G_TYPE_UINT);
    }
  }
  install_color(klass, "background-color", "Background color", "The background color");
  install_opacity(klass, "background-opacity", "Background opacity", "The background opacity");
  install_uint(klass, "waveform-proximity", "Proximity",
               "The waveform poximity area used to detect when the tooltip should contain the "
               "value of the waveform",
               0, 10);
  install_color(klass, "selection-color", "Selection color", "The color of selection rectangle");
  // A row of the table of menu texts. The names are the properties that build_context_menu and
  // build_selection_menu read, so every text can be changed by a style.
  struct label {
    const char* name;
    const char* nick;
    const char* blurb;
    const char* deflt;
  };
  static constexpr std::array<label, 18> labels{{
      {"menu-cancel", "Cancel selection", "The menu item label causing deletion of the selection",
       "Cancel selection"},
      {"menu-copy-values", "Copy values",
       "The menu item label causing copying values under the cursor",
       "Get values at the mouse cursor"},
      {"menu-copy-differences", "Copy differences",
       "The menu item label causing copying differences between stored and new values under "
       "the cursor",
       "Subtract values at the mouse cursor"},
      {"menu-copy-range", "Copy range",
       "The menu item label causing copying the differences between values at the margins of "
       "the selection box",
       "Get differences between the margins"},
      {"menu-latest", "Latest", "The menu item label causing all sweepers showing the latest data",
       "Latest data"},
      {"menu-pause", "Hold", "The menu item label causing freezing all sweepers", "Hold"},
      {"menu-redo", "Redo", "The menu item label redo", "Redo zooming"},
      {"menu-release", "Release", "The menu item label causing releasing all sweepers",
       "Release"},
      {"menu-snapshot", "Snatshot", "The menu item label for capturing oscilloscope's contents",
       "Snapshot"},
      {"menu-toggle-grid", "Toggle grid", "The menu item label for toggling grid", "Toggle grid"},
      {"menu-toggle-interpolation", "Toggle interpolation",
       "The menu item label for toggling interpolation mode", "Toggle interpolation mode"},
      {"menu-undo", "Undo", "The menu item label undo", "Undo zooming"},
      {"menu-zoom-in", "Zoom in", "The menu item label causing zooming into the selected area",
       "Zoom in"},
      {"menu-zoom-in-t", "Zoom in t",
       "The menu item label causing zooming into the selected horizontal range", "Zoom in time"},
      {"menu-zoom-in-v", "Zoom in v",
       "The menu item label causing zooming into the selected vertical range", "Zoom in values"},
      {"menu-zoom-out", "Zoom out",
       "The menu item label causing zooming out of the selected area", "Zoom out"},
      {"menu-zoom-out-t", "Zoom out t",
       "The menu item label causing zooming out of the selected horizontal range",
       "Zoom out time"},
      {"menu-zoom-out-v", "Zoom out v",
       "The menu item label causing zooming out of the selected vertical range",
       "Zoom out values"},
  }};
  for (const label& item : labels) install_label(klass, item.name, item.nick, item.blurb, item.deflt);
  // The time family is installed before the values family, and this order also fixes their
  // property numbers.
  install_axis(klass, true);
  install_axis(klass, false);
  install_cap(klass, "waveform-line-cap", "Waeform line cap",
              "The style used for the waveform lines", CAIRO_LINE_CAP_ROUND);
  class_record = klass;
}

// The user data of the callbacks below is the record given at connection time. on_destroy
// disconnects the handlers on the sweepers and amplifiers, which may live longer than the widget.
gtk_oscilloscope_record* record_of(gpointer data) {
  return static_cast<gtk_oscilloscope_record*>(data);
}

void on_destroy_cb(GtkWidget*, gpointer data) {
  record_of(data)->on_destroy();
}
void on_style_updated_cb(GtkWidget*, gpointer data) {
  record_of(data)->on_style_updated();
}
void on_freezing_changed_cb(GtkAdjustment* adjustment, gpointer data) {
  record_of(data)->on_freezing_changed(adjustment);
}
void on_autoscaling_changed_cb(GtkAdjustment* amplifier, gpointer data) {
  record_of(data)->on_autoscaling_changed(amplifier);
}
void on_raster_mode_changed_cb(GtkAdjustment* amplifier, gpointer data) {
  record_of(data)->on_raster_mode_changed(amplifier);
}
gboolean on_button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
  // TRUE tells GTK that the event is dealt with and stops its further propagation.
  return record_of(data)->on_button_press(event) ? TRUE : FALSE;
}
gboolean on_button_release_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
  return record_of(data)->on_button_release(event) ? TRUE : FALSE;
}
gboolean on_motion_cb(GtkWidget*, GdkEventMotion* event, gpointer data) {
  return record_of(data)->on_motion(event) ? TRUE : FALSE;
}

// Turns an axis name into an index of time_axis_; the overload below does the same for
// values_axis_.
std::size_t at(sweeper_type s) {
  return static_cast<std::size_t>(s);
}
std::size_t at(amplifier_type a) {
  return static_cast<std::size_t>(a);
}

void check_positive(long long number) {
  // Takes a long long so that channel, group and buffer sizes share one test. Zero is refused
  // because numbering starts at 1.
  if (number < 1) throw errors::constraint_error("Number out of range");
}

// Declared here because update_value and the zooms need it before its definition further down in
// the same unnamed namespace.
gint pixel(double position);

double seconds(std::chrono::nanoseconds d) {
  return static_cast<double>(d.count()) * 1.0E-9;
}

}  // namespace

const ihls::gdk_ihls_color& first_color() {
  // Full red, with the leading zero being the unused pixel field of GdkColor. automatic_color
  // derives the colours of channels from it.
  static const ihls::gdk_ihls_color color = ihls::to_ihls(GdkColor{0, 65535, 0, 0});
  return color;
}

const GdkColor& selection_color() {
  // Used by start_selection when the style gives no selection colour.
  static const GdkColor color{0, 65535, 0, 0};
  return color;
}

GType get_type() {
  // The static makes registration happen once, on the first call; later calls return the same
  // type.
  static const GType type = glib::object::register_type(
      {class_name, GTK_TYPE_GRID, &class_init, nullptr, 0, 0, GTypeFlags(0)});
  return type;
}

guint signal_id(std::size_t index) {
  // Throws std::out_of_range for an index past the table. Before the first oscilloscope has been
  // built the entry is still invalid_signal.
  return signal_ids.at(index);
}

std::string where(std::string_view name) {
  return " in Gtk.Oscilloscope." + std::string(name);
}

void log_fault(std::string_view operation) noexcept {
  try {
    // Needs a current exception, so it is for catch blocks only. It does not throw, which lets
    // handlers called from GTK end with it.
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where(operation));
  } catch (...) {
  }
}

std::string operator+(const std::optional<std::string>& text) {
  // An unset text counts as empty, so tooltip parts can be joined without testing each one.
  return text.value_or(std::string());
}

// ---------------------------------------------------------------------------------------
// Drawing area

void gtk_graphs_record::refresh(cairo_t* context) {
  // The layers are drawn first, so that the time measured next covers the whole drawing.
  gtk_layered_record::refresh(context);
  if (oscilloscope != nullptr) oscilloscope->measure_drawing();
}

void gtk_graphs_record::resized(const GtkAllocation& allocation) {
  // A height of zero gives infinity, or NaN when the width is zero too; both fail the finite test
  // below before the ratio is used.
  const double ratio =
      static_cast<double>(allocation.width) / static_cast<double>(allocation.height);
  if (!std::isfinite(ratio)) throw errors::constraint_error("Zero height of the drawing area");
  set_aspect_ratio(ratio);
  // The back pointer is null once on_destroy has run, and a late resize then only changes the
  // ratio.
  if (oscilloscope != nullptr) oscilloscope->box_changed();
}

// ---------------------------------------------------------------------------------------
// Construction

gtk_oscilloscope_record::gtk_oscilloscope_record(channel_number size) : size_(size) {
  check_positive(size);
  // Sized once for the full capacity. Adding a channel fills an existing element, so references to
  // other elements stay valid meanwhile.
  channels_.resize(static_cast<std::size_t>(size));
}

gtk_oscilloscope_record::~gtk_oscilloscope_record() = default;

namespace {
template <class Init>
gtk_oscilloscope make(channel_number capacity, Init&& init) {
  auto* widget = new gtk_oscilloscope_record(capacity);
  try {
    init(*widget);
  } catch (...) {
    // Without a GObject nothing else owns the record, so it is deleted directly. With one,
    // deleting it here would leave the object holding a dead record.
    if (widget->get_object() == nullptr) {
      delete widget;
    } else {
      widget->on_destroy();  // releases what was taken even before "destroy" was connected
      GtkWidget* gtk_widget = widget->get_gtk_widget();
      // The new widget's reference is floating. Sinking it gives this function a real reference,
      // so the object survives gtk_widget_destroy and ends at the unref.
      g_object_ref_sink(gtk_widget);
      gtk_widget_destroy(gtk_widget);
      g_object_unref(gtk_widget);  // deletes the record
    }
    throw;
  }
  return widget;
}
}  // namespace

gtk_oscilloscope gtk_oscilloscope_record::gtk_new(
    GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
    gtk::layered::refresh_engine::layered_refresh_engine* engine, const GdkColor& background,
    std::int32_t buffer_size, channel_number capacity) {
  return make(capacity, [&](gtk_oscilloscope_record& w) {
    w.initialize(lower_sweeper, upper_sweeper, engine, background, buffer_size);
  });
}

gtk_oscilloscope gtk_oscilloscope_record::gtk_new(GtkAdjustment* lower_sweeper,
                                                  GtkAdjustment* upper_sweeper,
                                                  duration refresh_period,
                                                  const GdkColor& background,
                                                  std::int32_t buffer_size,
                                                  channel_number capacity) {
  return make(capacity, [&](gtk_oscilloscope_record& w) {
    w.initialize(lower_sweeper, upper_sweeper, refresh_period, background, buffer_size);
  });
}

void gtk_oscilloscope_record::initialize(
    GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
    gtk::layered::refresh_engine::layered_refresh_engine* engine, const GdkColor& background,
    std::int32_t buffer_size) {
  // The period of one second matters only when engine is null, as do_init then builds an engine of
  // its own.
  do_init(lower_sweeper, upper_sweeper, engine, std::chrono::seconds(1), background,
          buffer_size);
}

void gtk_oscilloscope_record::initialize(GtkAdjustment* lower_sweeper,
                                         GtkAdjustment* upper_sweeper, duration refresh_period,
                                         const GdkColor& background,
                                         std::int32_t buffer_size) {
  do_init(lower_sweeper, upper_sweeper, nullptr, refresh_period, background, buffer_size);
}

void gtk_oscilloscope_record::do_init(
    GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
    gtk::layered::refresh_engine::layered_refresh_engine* engine, duration refresh_period,
    const GdkColor& background, std::int32_t buffer_size) {
  // Checked before anything is created, so a bad size leaves only the bare record for make to
  // delete.
  check_positive(buffer_size);
  set_object(G_OBJECT(g_object_new(oscilloscope::get_type(), nullptr)));
  GObject* object = get_object();
  // Has to follow g_object_new, since creating the first object runs class_init, which registers
  // the signals. The ids are kept for the process, so later widgets find them already filled in.
  for (std::size_t index = 0; index < signals_count; ++index) {
    if (signal_ids[index] == invalid_signal) {
      const guint id = g_signal_lookup(signal_names[index], oscilloscope::get_type());
      if (id == 0) {
        throw errors::program_error(std::string("Unable to find signal ") + signal_names[index]);
      }
      signal_ids[index] = id;
    }
  }
  // There are as many group places as channel places, which lets every channel have a group of its
  // own.
  groups_.assign(static_cast<std::size_t>(size_), group_data{});
  selection_.emplace();
  buffer_size_ = buffer_size;

  layers_ = new gtk_graphs_record;
  layers_->oscilloscope = this;
  try {
    layers_->initialize();
  } catch (...) {
    // If the drawing area failed before it had a GObject it is deleted here. The pointer is
    // cleared in either case, so that on_destroy does not touch a half-built area.
    if (layers_->get_object() == nullptr) delete layers_;
    layers_ = nullptr;
    throw;
  }
  GtkWidget* area = layers_->get_gtk_widget();
  // The area takes all spare room; the sliders attached around it later keep their natural
  // thickness.
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  gtk_grid_attach(GTK_GRID(object), area, 0, 0, 1, 1);

  default_face_ = pango::cairo::fonts::create_pango("arial unicode ms", PANGO_STYLE_NORMAL,
                                                   PANGO_VARIANT_NORMAL, PANGO_WEIGHT_NORMAL,
                                                   PANGO_STRETCH_NORMAL, 12);
  // Texts of the left axis end at their ticks and those of the right and middle axes begin there,
  // so they grow away from the ticks.
  values_axis_[at(amplifier_type::left)].justify_x = gtk::layered::alignment::right;
  values_axis_[at(amplifier_type::right)].justify_x = gtk::layered::alignment::left;
  values_axis_[at(amplifier_type::middle)].justify_x = gtk::layered::alignment::left;

  const auto take_sweeper = [](GtkAdjustment* given) {
    GtkAdjustment* sweeper =
        given != nullptr ? given
                         : gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record::gtk_new()
                               ->get_adjustment();
    // Takes over the floating reference of a new sweeper or adds one to a sweeper that already has
    // an owner. on_destroy gives back one reference for each axis, also when both axes were given
    // the same sweeper.
    g_object_ref_sink(sweeper);
    return sweeper;
  };
  time_axis_[at(sweeper_type::lower)].sweeper = take_sweeper(lower_sweeper);
  time_axis_[at(sweeper_type::upper)].sweeper = take_sweeper(upper_sweeper);
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    // The sweeper reports a change of its frozen flag whoever made it, and on_freezing_changed
    // passes it on with the axis.
    g_signal_connect(time_axis_[at(s)].sweeper, "freezing-changed",
                     G_CALLBACK(on_freezing_changed_cb), this);
  }

  // The bottom layer, which axis lines and grid papers are later placed right above. The box is a
  // placeholder until box_changed knows the size.
  background_ = gtk::layered::rectangle::rectangle_layer::add_rectangle(
      *layers_, cairo_box{-0.5, -0.5, 0.5, 0.5}, background, 0.0, 1.0, false, false);

  // The columns are 0 name, 1 channel number, 2 group, 3 visible, 4 interpolation mode, 5 captured
  // value as text, 6 left and 7 right extrapolation. The setters in this file address them by
  // these numbers.
  channel_names_ = gtk_list_store_new(8, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_BOOLEAN,
                                      G_TYPE_INT, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
  group_names_ = gtk_list_store_new(1, G_TYPE_STRING);

  // With the hint mask GDK holds further motion events back until they are asked for, which
  // on_motion does after each one.
  gtk_widget_set_events(area, GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_POINTER_MOTION_HINT_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(area, "button_press_event", G_CALLBACK(on_button_press_cb), this);
  g_signal_connect(area, "button_release_event", G_CALLBACK(on_button_release_cb), this);
  g_signal_connect(area, "motion_notify_event", G_CALLBACK(on_motion_cb), this);

  g_signal_connect(object, "destroy", G_CALLBACK(on_destroy_cb), this);
  g_signal_connect(object, "style-updated", G_CALLBACK(on_style_updated_cb), this);

  // An engine made here belongs to the widget and goes with it. A caller's engine is only given
  // the layers; on_destroy does not call it.
  if (engine == nullptr) {
    refresh_engine_ = std::make_unique<gtk::layered::refresh_engine::layered_refresh_engine>();
    refresh_engine_->set_period(refresh_period);
    refresh_engine_->add(*layers_);
  } else {
    engine->add(*layers_);
  }
  gtk_widget_set_app_paintable(GTK_WIDGET(object), TRUE);
  // Called once by hand so that colours, caps and proximity are read before the first
  // style-updated signal.
  on_style_updated();
}

void gtk_oscilloscope_record::measure_drawing() {
  // Both buffers are null until a deviation channel asks for them, so ordinary use pays only for
  // this test.
  if (refresh_period_ == nullptr && drawing_time_ == nullptr) return;
  const real_clock::time_point t1 = layers_->get_refresh_start();
  const real_clock::time_point t2 = real_clock::now();
  if (refresh_period_ != nullptr) {
    // A period needs two refreshes, so the first one only leaves its start time. Starts at 10.00
    // and 10.04 seconds put 0.04, stamped with the end of the second drawing.
    if (last_time_) refresh_period_->put(to_double(t2), seconds(t1 - *last_time_));
    last_time_ = t1;
  }
  if (drawing_time_ != nullptr) drawing_time_->put(to_double(t2), seconds(t2 - t1));
}

void gtk_oscilloscope_record::on_style_updated() {
  // Drops the cached properties of both axis families; family_style reads them again when the axes
  // are restyled below.
  time_style_.reset();
  values_style_.reset();
  try {
    GtkWidget* widget = get_gtk_widget();
    line_cap_ = styles::line_cap_property::style_get(widget, "waveform-line-cap");
    if (background_ != nullptr) {
      const GdkColor color =
          styles::style_get(widget, "background-color", background_->get_color());
      const double opacity = styles::style_get<gdouble>(widget, "background-opacity");
      background_->set(background_->get_box(), color, 0.0, opacity);
    }
    for (amplifier_type a : {amplifier_type::left, amplifier_type::right, amplifier_type::middle}) {
      style_changed_values_axis(a);
    }
    style_changed_time_axis(sweeper_type::upper);
    style_changed_time_axis(sweeper_type::lower);
    proximity_ = static_cast<double>(styles::style_get<guint>(widget, "waveform-proximity"));
  } catch (...) {
    // One failed property ends the update here; what was set before it stays in force.
    log_fault("On_Style_Updated");
  }
}

void gtk_oscilloscope_record::on_destroy() {
  // Every pointer is cleared once released and the counts go to zero, so a second call finds
  // nothing left to do. That matters because make may call this before the "destroy" handler does.
  if (refresh_engine_ && layers_ != nullptr) {
    refresh_engine_->delete_(*layers_);
  }
  refresh_engine_.reset();
  if (layers_ != nullptr) {
    // Cuts the way back first, so a resize or refresh during the removal no longer reaches this
    // record.
    layers_->oscilloscope = nullptr;
    gtk_container_remove(GTK_CONTAINER(get_object()), layers_->get_gtk_widget());
    layers_ = nullptr;
    background_ = nullptr;
  }
  if (channel_names_ != nullptr) g_object_unref(std::exchange(channel_names_, nullptr));
  if (group_names_ != nullptr) g_object_unref(std::exchange(group_names_, nullptr));
  for (group_data& group : groups_) {
    if (group.amplifier != nullptr) {
      // The amplifier may have other owners and go on living. Its handlers hold this record's
      // address, so they must go before the reference does.
      g_signal_handlers_disconnect_by_data(group.amplifier, this);
      g_object_unref(std::exchange(group.amplifier, nullptr));
    }
  }
  // Only the channels in use are visited. The waveform pointer is just forgotten, as the drawing
  // area that held the layers is already removed.
  for (channel_count i = 0; i < channels_number_; ++i) {
    channel_data& channel = channels_[static_cast<std::size_t>(i)];
    if (channel.source != nullptr) std::exchange(channel.source, nullptr)->unref();
    channel.waveform = nullptr;
    channel.tip_prefix.reset();
    channel.tip_x_suffix.reset();
    channel.tip_y_suffix.reset();
  }
  // From here on check_channel refuses every number, so no caller gets at a cleared channel.
  channels_number_ = 0;
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    GtkAdjustment*& sweeper = time_axis_[at(s)].sweeper;
    // The slider widgets are children of the grid, so only the pointers to them are dropped.
    time_axis_[at(s)].scale = time_axis_[at(s)].box = nullptr;
    time_axis_[at(s)].left_fill = time_axis_[at(s)].right_fill = nullptr;
    if (sweeper != nullptr) {
      g_signal_handlers_disconnect_by_data(sweeper, this);
      g_object_unref(std::exchange(sweeper, nullptr));
    }
  }
  // These are the record's own references; the ones held by deviation channels were released in
  // the loop above.
  if (refresh_period_ != nullptr) std::exchange(refresh_period_, nullptr)->unref();
  if (drawing_time_ != nullptr) std::exchange(drawing_time_, nullptr)->unref();
  for (values_axis_data& axis : values_axis_) {
    axis.scale = axis.box = axis.upper_fill = axis.lower_fill = nullptr;
    axis.line = nullptr;
    axis.ticks = nullptr;
    axis.texts = nullptr;
  }
  for (time_axis_data& axis : time_axis_) {
    axis.line = nullptr;
    axis.ticks = nullptr;
    axis.texts = nullptr;
  }
  groups_.clear();
  groups_number_ = 0;
  // With no selection object the press handler, undo and zoom paths that test selection_ find
  // nothing to act on.
  selection_.reset();
  // The items hold references to amplifiers and sweepers, which would keep those alive longer than
  // the widget needs them.
  erase_undo_stack();
  erase_redo_stack();
  file_.reset();
}

void gtk_oscilloscope_record::on_freezing_changed(GtkAdjustment* adjustment) {
  try {
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      // Compares the adjustment with the upper axis first, so a sweeper used by both axes is
      // reported as the upper one.
      if (time_axis_[at(s)].sweeper == adjustment) {
        emit(signal_ids[freezing_changed], static_cast<guint>(s));
        return;
      }
    }
  } catch (...) {
    log_fault("On_Freezing_Changed");
  }
}

// Does nothing here. on_button_release calls it for user_action with the chosen box in pixels of
// the drawing area, after the rectangle is gone and the view has been put back.
void gtk_oscilloscope_record::on_selection(const cairo_box&) {}

// ---------------------------------------------------------------------------------------
// Signals

namespace {
// The argument array of one g_signal_emitv call: the emitting object in place 0, then count
// parameters. The vector zero-fills its values, which g_value_init requires.
struct emission {
  explicit emission(GObject* object, std::size_t count) : values(count + 1) {
    g_value_init(&values[0], oscilloscope::get_type());
    g_value_set_object(&values[0], object);
  }
  ~emission() {
    for (GValue& value : values) {
      // A parameter that was never initialized is skipped, so the destructor also works when
      // filling stopped halfway.
      if (G_IS_VALUE(&value)) g_value_unset(&value);
    }
  }
  // A copy would share the contents of the values and unset them twice.
  emission(const emission&) = delete;
  emission& operator=(const emission&) = delete;
  void run(guint signal) { g_signal_emitv(values.data(), signal, 0, nullptr); }
  std::vector<GValue> values;
};
}  // namespace

void gtk_oscilloscope_record::emit(guint signal, guint value) {
  // Without the class or the object there are no valid ids and nothing to emit on.
  if (class_record == nullptr || get_object() == nullptr) return;
  emission e(get_object(), 1);
  g_value_init(&e.values[1], G_TYPE_UINT);
  g_value_set_uint(&e.values[1], value);
  e.run(signal);
}

void gtk_oscilloscope_record::emit(guint signal, guint value_1, double value_2,
                                   double value_3) {
  if (class_record == nullptr || get_object() == nullptr) return;
  // Three parameters in the order in which position-changed was registered: the axis, the start
  // and the width.
  emission e(get_object(), 3);
  g_value_init(&e.values[1], G_TYPE_UINT);
  g_value_set_uint(&e.values[1], value_1);
  g_value_init(&e.values[2], G_TYPE_DOUBLE);
  g_value_set_double(&e.values[2], value_2);
  g_value_init(&e.values[3], G_TYPE_DOUBLE);
  g_value_set_double(&e.values[3], value_3);
  e.run(signal);
}

void gtk_oscilloscope_record::emit(guint signal, std::string_view value) {
  if (class_record == nullptr || get_object() == nullptr) return;
  emission e(get_object(), 1);
  g_value_init(&e.values[1], G_TYPE_STRING);
  // g_value_set_string copies the text, so the temporary string may end with the statement.
  g_value_set_string(&e.values[1], std::string(value).c_str());
  e.run(signal);
}

// ---------------------------------------------------------------------------------------
// The waveform box

cairo_box gtk_oscilloscope_record::get_box() const {
  // Zero size stands for a destroyed widget, which makes the box empty instead of failing.
  double width = 0.0;
  double height = 0.0;
  if (layers_ != nullptr) {
    GtkWidget* area = layers_->get_gtk_widget();
    width = gtk_widget_get_allocated_width(area);
    height = gtk_widget_get_allocated_height(area);
  }
  // The offsets are the room taken by visible axes. An area of 400 by 300 with a left axis of 50
  // and a lower axis of 24 gives the box (50, 0) to (400, 276).
  cairo_box box{values_axis_[at(amplifier_type::left)].offset,
                time_axis_[at(sweeper_type::upper)].offset,
                width - values_axis_[at(amplifier_type::right)].offset,
                height - time_axis_[at(sweeper_type::lower)].offset};
  // A left axis wider than the area pushes both edges to the border: offset 500 in a width of 400
  // gives x1 = x2 = 400.
  if (box.x1 > width) {
    box.x1 = box.x2 = width;
  } else if (box.x2 < 0.0) {
    box.x2 = 0.0;
  }
  if (box.y1 > height) {
    box.y1 = box.y2 = height;
  } else if (box.y2 < 0.0) {
    box.y2 = 0.0;
  }
  // Axes wider than the area leave an empty box rather than an inverted one.
  if (box.x2 < box.x1) box.x2 = box.x1;
  // Keeping x1 <= x2 and y1 <= y2 is relied on by std::clamp in change_selection and by the
  // conversions between pixels and values.
  if (box.y2 < box.y1) box.y2 = box.y1;
  return box;
}

void gtk_oscilloscope_record::box_changed() {
  // Has to run after each change of an axis offset or of the area's size, because every layer
  // keeps its own copy of the box.
  const cairo_box box = get_box();
  if (background_ != nullptr) {
    background_->set(box, background_->get_color(), 0.0, background_->get_opacity());
  }
  for (channel_count i = 0; i < channels_number_; ++i) {
    waveform_layer& waveform = *channels_[static_cast<std::size_t>(i)].waveform;
    // The layer takes all its settings together, so the unchanged ones are read back and passed
    // again.
    waveform.set(box, waveform.get_line(), waveform.get_interpolation_mode(),
                 waveform.get_left_extrapolation_mode(), waveform.get_right_extrapolation_mode(),
                 waveform.get_opacity());
  }
  for (amplifier_type a : {amplifier_type::left, amplifier_type::right, amplifier_type::middle}) {
    style_changed_values_axis(a);
  }
  style_changed_time_axis(sweeper_type::upper);
  style_changed_time_axis(sweeper_type::lower);
}

// ---------------------------------------------------------------------------------------
// Groups and channels

void gtk_oscilloscope_record::check_channel(channel_number channel) const {
  // Separates numbers below 1 from numbers past the last channel, as the second message names the
  // number.
  check_positive(channel);
  if (channel > channels_number_) {
    throw errors::constraint_error("Wrong channel number" + image(channel));
  }
}

void gtk_oscilloscope_record::check_channel_plain(channel_number channel) const {
  // The same limits as check_channel with a message that leaves out the number.
  check_positive(channel);
  if (channel > channels_number_) throw errors::constraint_error("Wrong channel number");
}

GtkTreeIter gtk_oscilloscope_record::row(channel_number position) const {
  GtkTreeIter iter;
  // Rows count from 0 and positions from 1. A position without a row throws rather than returning
  // an unset iterator.
  if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(channel_names_), &iter, nullptr,
                                     position - 1)) {
    throw errors::constraint_error("Wrong channel number" + image(position));
  }
  return iter;
}

GdkColor gtk_oscilloscope_record::automatic_color(channel_count k) const {
  // k is the number of channels before the new one is added, so the first channel gets index 0.
  return ihls::to_rgb(ihls::val(first_color(), static_cast<std::uint32_t>(k), 6), false);
}

group_number gtk_oscilloscope_record::add_group(std::string_view name,
                                                GtkAdjustment* amplifier) {
  // groups_ has the channel capacity and is cleared on destruction, so the size test also refuses
  // groups afterwards.
  if (groups_number_ >= static_cast<group_count>(groups_.size())) {
    throw errors::constraint_error("More than" + image(size_) + " groups");
  }
  const group_number index = groups_number_ + 1;
  if (amplifier == nullptr) {
    amplifier = gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record::gtk_new()
                    ->get_adjustment();
  }
  // These handlers are matched by this record's address when on_destroy disconnects them.
  g_signal_connect(amplifier, "autoscaling-changed", G_CALLBACK(on_autoscaling_changed_cb), this);
  g_signal_connect(amplifier, "raster-mode-changed", G_CALLBACK(on_raster_mode_changed_cb), this);
  // Gives the group its own reference, whether the amplifier is new and floating or already owned
  // by the caller.
  g_object_ref_sink(amplifier);
  groups_[static_cast<std::size_t>(index - 1)].amplifier = amplifier;
  GtkTreeIter iter;
  gtk_list_store_append(group_names_, &iter);
  // An unnamed group is called "Group 1", "Group 2" and so on, the blank coming from image.
  const std::string text = name.empty() ? "Group" + image(index) : std::string(name);
  gtk_list_store_set(group_names_, &iter, 0, text.c_str(), -1);
  // Raised last, so the other methods see the group only when its amplifier and row are in place.
  groups_number_ = index;
  return index;
}

void gtk_oscilloscope_record::append_channel_row(std::string_view name, channel_number index,
                                                 group_number group, interpolation_mode mode,
                                                 bool left, bool right) {
  GtkTreeIter iter;
  gtk_list_store_append(channel_names_, &iter);
  // Column 3 starts as TRUE for a visible channel. Column 5 is left out, so the value is blank
  // until update_value writes one.
  gtk_list_store_set(channel_names_, &iter, 0, std::string(name).c_str(), 1, index, 2, group, 3,
                     TRUE, 4, static_cast<gint>(mode), 6, left, 7, right, -1);
}

channel_number gtk_oscilloscope_record::add_waveform_channel(
    group_number group, const GdkColor& color, interpolation_mode mode, bool left, bool right,
    sweeper_type sweeper, ring_buffer* shared) {
  // Fills the first unused place but leaves channels_number_ alone. The caller raises the count
  // when the rest has succeeded; until then the channel is not counted.
  const channel_number index = channels_number_ + 1;
  channel_data& slot = channels_[static_cast<std::size_t>(index - 1)];
  // Clears what an earlier channel may have left in this place, such as tooltip texts or captured
  // values.
  slot = channel_data{};
  slot.waveform = waveform_layer::add_waveform(
      *layers_, get_box(), width_, color, line_cap_, time_axis_[at(sweeper)].sweeper,
      groups_[static_cast<std::size_t>(group - 1)].amplifier, mode, left, right, opacity_,
      false, widened_);
  slot.group = group;
  if (shared != nullptr) {
    // The channel holds its own reference to the buffer, also when several channels draw from the
    // same one.
    shared->ref();
    slot.source = shared;
  }
  return index;
}

channel_number gtk_oscilloscope_record::add_channel(group_number group, const GdkColor& color,
                                                    interpolation_mode mode, bool left,
                                                    bool right, std::string_view name,
                                                    sweeper_type sweeper, ring_buffer* buffer) {
  // The checks come before any allocation, so a refused call changes nothing.
  check_positive(group);
  if (channels_number_ >= size_) {
    throw errors::constraint_error("More than" + image(size_) + " channels");
  }
  if (group > groups_number_) throw errors::constraint_error("Wrong group number");
  const channel_number index = channels_number_ + 1;
  ring_buffer* source = buffer;
  if (source == nullptr) source = ring_buffer::gtk_new(buffer_size_);
  try {
    add_waveform_channel(group, color, mode, left, right, sweeper, source);
  } catch (...) {
    // Only a buffer made here is released on failure; one given by the caller keeps the caller's
    // reference.
    if (buffer == nullptr) source->unref();
    throw;
  }
  if (buffer == nullptr) source->unref();  // the channel keeps the only reference
  channel_data& slot = channels_[static_cast<std::size_t>(index - 1)];
  append_channel_row(name.empty() ? "Channel " + image(index) : std::string(name), index, group,
                     mode, left, right);
  // Connects the layer to the buffer, which from now on reports each change of its points to the
  // layer.
  slot.waveform->set_source(*slot.source);
  // on_toggle_grid consults this count and leaves out time axes that no channel uses.
  ++time_axis_[at(sweeper)].channels;
  // Counted before the signal is sent, so a handler can already ask about the new channel.
  channels_number_ = index;
  emit(signal_ids[channel_added], static_cast<guint>(index));
  return index;
}

channel_number gtk_oscilloscope_record::add_channel(group_number group, interpolation_mode mode,
                                                    bool left, bool right,
                                                    std::string_view name, sweeper_type sweeper,
                                                    ring_buffer* buffer) {
  return add_channel(group, automatic_color(channels_number_), mode, left, right, name, sweeper,
                     buffer);
}

channel_number gtk_oscilloscope_record::add_channel(const GdkColor& color,
                                                    interpolation_mode mode, bool left,
                                                    bool right, std::string_view name,
                                                    sweeper_type sweeper, ring_buffer* buffer) {
  // Each channel added without a group gets a new one, and so an amplifier and a vertical scale of
  // its own.
  return add_channel(add_group(""), color, mode, left, right, name, sweeper, buffer);
}

channel_number gtk_oscilloscope_record::add_channel(interpolation_mode mode, bool left,
                                                    bool right, std::string_view name,
                                                    sweeper_type sweeper, ring_buffer* buffer) {
  const GdkColor color = automatic_color(channels_number_);
  return add_channel(add_group(""), color, mode, left, right, name, sweeper, buffer);
}

ring_buffer* gtk_oscilloscope_record::get_measurement_buffer(
    drawing_measurement_point point) const {
  // Null until the first deviation channel of that kind has been added.
  return point == drawing_measurement_point::refresh_period ? refresh_period_ : drawing_time_;
}

channel_number gtk_oscilloscope_record::add_deviation_channel(
    group_number group, const GdkColor& color, drawing_measurement_point measured,
    std::string_view name, sweeper_type sweeper) {
  check_positive(group);
  if (channels_number_ >= size_) {
    throw errors::constraint_error("More than" + image(size_) + " channels");
  }
  if (group > groups_number_) throw errors::constraint_error("Wrong group number");
  // A reference to the member itself, so that a buffer created below is remembered there and
  // measure_drawing starts to fill it.
  ring_buffer*& buffer =
      measured == drawing_measurement_point::refresh_period ? refresh_period_ : drawing_time_;
  // The record keeps the reference from creation and each channel adds another. Deleting the
  // channel therefore does not end the measurement, and a later channel of the same kind shows the
  // same data.
  if (buffer == nullptr) buffer = ring_buffer::gtk_new(buffer_size_);
  // The values come from measure_drawing, so the caller chooses no interpolation mode;
  // extrapolation is off on both sides.
  const channel_number index =
      add_waveform_channel(group, color, interpolation_mode::left, false, false, sweeper, buffer);
  channel_data& slot = channels_[static_cast<std::size_t>(index - 1)];
  const char* deflt =
      measured == drawing_measurement_point::refresh_period ? "Refresh period" : "Drawing time";
  append_channel_row(name.empty() ? std::string(deflt) : std::string(name), index, group,
                     interpolation_mode::left, false, false);
  slot.waveform->set_source(*slot.source);
  ++time_axis_[at(sweeper)].channels;
  channels_number_ = index;
  emit(signal_ids[channel_added], static_cast<guint>(index));
  return index;
}

channel_number gtk_oscilloscope_record::add_deviation_channel(group_number group,
                                                              drawing_measurement_point measured,
                                                              std::string_view name,
                                                              sweeper_type sweeper) {
  return add_deviation_channel(group, automatic_color(channels_number_), measured, name,
                               sweeper);
}

channel_number gtk_oscilloscope_record::add_deviation_channel(const GdkColor& color,
                                                              drawing_measurement_point measured,
                                                              std::string_view name,
                                                              sweeper_type sweeper) {
  return add_deviation_channel(add_group(""), color, measured, name, sweeper);
}

channel_number gtk_oscilloscope_record::add_deviation_channel(drawing_measurement_point measured,
                                                              std::string_view name,
                                                              sweeper_type sweeper) {
  // The colour follows from the number of channels, not of groups, so the new group made below has
  // no effect on it.
  const GdkColor color = automatic_color(channels_number_);
  return add_deviation_channel(add_group(""), color, measured, name, sweeper);
}

channel_number gtk_oscilloscope_record::add_shadow_channel(channel_number channel,
                                                           const GdkColor& color,
                                                           std::string_view name,
                                                           sweeper_type sweeper) {
  check_positive(channel);
  if (channels_number_ >= size_) {
    throw errors::constraint_error("More than" + image(size_) + " channels");
  }
  check_channel_plain(channel);
  // This reference stays good while the new channel is filled in, because channels_ is never
  // resized after construction.
  const channel_data& shadowed = channels_[static_cast<std::size_t>(channel - 1)];
  const waveform_layer& original = *shadowed.waveform;
  const interpolation_mode mode = original.get_interpolation_mode();
  const bool left = original.get_left_extrapolation_mode();
  const bool right = original.get_right_extrapolation_mode();
  // A channel named "Input" gets the shadow "Input (shadow)" unless the caller gives a name.
  const std::string shadow_name =
      name.empty() ? get_name(channel) + " (shadow)" : std::string(name);
  const group_number group = shadowed.group;
  // The shadow draws from the same buffer and belongs to the same group, so one feed shows in both
  // and they share the vertical scale. The colour, name and sweeper may differ.
  const channel_number index =
      add_waveform_channel(group, color, mode, left, right, sweeper, shadowed.source);
  channel_data& slot = channels_[static_cast<std::size_t>(index - 1)];
  append_channel_row(shadow_name, index, group, mode, left, right);
  slot.waveform->set_source(*slot.source);
  ++time_axis_[at(sweeper)].channels;
  channels_number_ = index;
  emit(signal_ids[channel_added], static_cast<guint>(index));
  return index;
}

channel_number gtk_oscilloscope_record::add_shadow_channel(channel_number channel,
                                                           std::string_view name,
                                                           sweeper_type sweeper) {
  return add_shadow_channel(channel, automatic_color(channels_number_), name, sweeper);
}

void gtk_oscilloscope_record::fix_numbers(channel_number start, channel_number stop) {
  // Rewrites column 1 after rows have moved, so that it again equals the row's place. It walks
  // with one iterator instead of looking up every row.
  GtkTreeIter iter = row(start);
  for (channel_number i = start; i <= stop; ++i) {
    gtk_list_store_set(channel_names_, &iter, 1, i, -1);
    if (!gtk_tree_model_iter_next(GTK_TREE_MODEL(channel_names_), &iter)) break;
  }
}

void gtk_oscilloscope_record::delete_channel(channel_number channel) {
  check_channel(channel);
  const auto first = channels_.begin() + (channel - 1);
  // Moved out first, because the shift that follows overwrites this element while its layer and
  // buffer still have to be released.
  channel_data deleted = std::move(*first);
  std::move(first + 1, channels_.begin() + channels_number_, first);
  if (channel < channels_number_) {
    // Deleting channel 2 of 4 moves row 2 behind row 4, numbers the two rows now in places 2 and
    // 3, and leaves the unwanted row last, where it is removed.
    GtkTreeIter moved = row(channel);
    GtkTreeIter last = row(channels_number_);
    gtk_list_store_move_after(channel_names_, &moved, &last);
    fix_numbers(channel, channels_number_ - 1);
  }
  // The last element still mirrors the one before it after the shift; clearing it leaves no second
  // copy of the pointers.
  channels_[static_cast<std::size_t>(channels_number_ - 1)] = channel_data{};
  --channels_number_;
  // The count is already lowered, so the row to remove is the one just past it.
  GtkTreeIter last = row(channels_number_ + 1);
  gtk_list_store_remove(channel_names_, &last);
  GtkAdjustment* used = deleted.waveform->get_sweeper();
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    if (time_axis_[at(s)].sweeper != nullptr && time_axis_[at(s)].sweeper == used) {
      --time_axis_[at(s)].channels;
      break;
    }
  }
  // The layer goes before the buffer reference, so the layer never outlives the data it draws
  // from.
  gtk::layered::free_layer(deleted.waveform);
  if (deleted.source != nullptr) deleted.source->unref();
  // Carries the number the channel had; by now the next channel, if there is one, answers to it.
  emit(signal_ids[channel_deleted], static_cast<guint>(channel));
}

void gtk_oscilloscope_record::move_channel(channel_number old_number, channel_number new_number) {
  check_channel(old_number);
  check_channel(new_number);
  if (old_number == new_number) return;
  // With A B C D, moving 4 to 2 gives A D B C and moving 2 to 4 gives A C D B. The channels
  // between the two places shift by one and the others stay.
  const auto base = channels_.begin() - 1;  // channel n is base[n]
  if (old_number > new_number) {
    std::rotate(base + new_number, base + old_number, base + old_number + 1);
  } else {
    std::rotate(base + old_number, base + old_number + 1, base + new_number + 1);
  }
  GtkTreeIter moved = row(old_number);
  if (new_number == 1) {
    // A null position makes GTK put the row first, as there is no row 0 to place it behind.
    gtk_list_store_move_after(channel_names_, &moved, nullptr);
  } else if (old_number > new_number) {
    GtkTreeIter after = row(new_number - 1);
    gtk_list_store_move_after(channel_names_, &moved, &after);
  } else {
    // The row is still in its old place above the target, so going behind row new_number makes it
    // land exactly there.
    GtkTreeIter after = row(new_number);
    gtk_list_store_move_after(channel_names_, &moved, &after);
  }
  // Only the rows between the two places have changed their number.
  fix_numbers(std::min(old_number, new_number), std::max(old_number, new_number));
}

void gtk_oscilloscope_record::set_group(amplifier_type amplifier, group_number group) {
  try {
    check_positive(group);
    if (group > groups_number_) throw errors::constraint_error("Wrong channel group number");
    values_axis_data& axis = values_axis_[at(amplifier)];
    // Nothing is redrawn or signalled when the axis already shows this group.
    if (axis.group == group) return;
    axis.group = group;
    if (axis.ticks != nullptr) {
      // Existing ticks are pointed at the new amplifier, so an axis or grid already on screen
      // follows the new group at once.
      axis.ticks->set_y_axis(groups_[static_cast<std::size_t>(group - 1)].amplifier);
    }
    if (axis.scale != nullptr) {
      // The slider was built on the old group's adjustment. It is taken down here and
      // update_amplifier builds another if the new amplifier calls for one.
      gtk_container_remove(GTK_CONTAINER(get_object()), axis.box);
      axis.scale = axis.box = axis.upper_fill = axis.lower_fill = nullptr;
    }
    update_amplifier(amplifier);
    emit(signal_ids[group_changed], static_cast<guint>(amplifier));
  } catch (...) {
    log_fault("Set_Group");
  }
}

void gtk_oscilloscope_record::set_interpolation_mode(channel_number channel,
                                                     interpolation_mode mode) {
  check_channel_plain(channel);
  waveform_layer& waveform = *channels_[static_cast<std::size_t>(channel - 1)].waveform;
  // An unchanged mode ends here, so the signal is sent for real changes only.
  if (waveform.get_interpolation_mode() == mode) return;
  waveform.set_interpolation_mode(mode);
  GtkTreeIter iter = row(channel);
  // The list column is kept equal to the layer's state, since views of channel_names_ read the
  // mode from it.
  gtk_list_store_set(channel_names_, &iter, 4, static_cast<gint>(mode), -1);
  emit(signal_ids[interpolation_changed], static_cast<guint>(channel));
}

void gtk_oscilloscope_record::set_extrapolation_mode(channel_number channel, bool left,
                                                     bool right) {
  check_channel_plain(channel);
  waveform_layer& waveform = *channels_[static_cast<std::size_t>(channel - 1)].waveform;
  // Both sides are compared together and set together, so one call gives at most one signal.
  if (waveform.get_left_extrapolation_mode() == left &&
      waveform.get_right_extrapolation_mode() == right) {
    return;
  }
  waveform.set_extrapolation_mode(left, right);
  GtkTreeIter iter = row(channel);
  gtk_list_store_set(channel_names_, &iter, 6, left, 7, right, -1);
  emit(signal_ids[extrapolation_changed], static_cast<guint>(channel));
}

void gtk_oscilloscope_record::set_visible(channel_number channel, bool visible) {
  check_channel_plain(channel);
  waveform_layer& waveform = *channels_[static_cast<std::size_t>(channel - 1)].waveform;
  // The visibility is kept in the layer and repeated in column 3; the buffer of a hidden channel
  // goes on being fed.
  if (waveform.is_visible() == visible) return;
  waveform.set_visible(visible);
  GtkTreeIter iter = row(channel);
  gtk_list_store_set(channel_names_, &iter, 3, visible, -1);
  emit(signal_ids[visibility_toggled], static_cast<guint>(channel));
}

std::string gtk_oscilloscope_record::get_name(channel_number channel) const {
  check_channel(channel);
  GtkTreeIter iter = row(channel);
  gchar* text = nullptr;
  // gtk_tree_model_get hands out a copy of the text which the caller has to free; take turns it
  // into a string.
  gtk_tree_model_get(GTK_TREE_MODEL(channel_names_), &iter, 0, &text, -1);
  return glib::object::take(text);
}

group_number gtk_oscilloscope_record::get_group(channel_number channel) const {
  check_channel(channel);
  return channels_[static_cast<std::size_t>(channel - 1)].group;
}

GdkColor gtk_oscilloscope_record::get_color(channel_number channel) const {
  return get_waveform(channel).get_line().color;
}

interpolation_mode gtk_oscilloscope_record::get_interpolation_mode(channel_number channel) const {
  return get_waveform(channel).get_interpolation_mode();
}

bool gtk_oscilloscope_record::get_left_extrapolation_mode(channel_number channel) const {
  return get_waveform(channel).get_left_extrapolation_mode();
}

bool gtk_oscilloscope_record::get_right_extrapolation_mode(channel_number channel) const {
  return get_waveform(channel).get_right_extrapolation_mode();
}

bool gtk_oscilloscope_record::is_visible(channel_number channel) const {
  // A number out of range counts as not visible, while the other getters throw for it.
  if (channel < 1 || channel > channels_number_) return false;
  return channels_[static_cast<std::size_t>(channel - 1)].waveform->is_visible();
}

std::string gtk_oscilloscope_record::get_group_name(group_number group) const {
  check_positive(group);
  if (group > groups_number_) throw errors::constraint_error("Wrong channel group number");
  GtkTreeIter iter;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(group_names_), &iter, nullptr, group - 1);
  gchar* text = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(group_names_), &iter, 0, &text, -1);
  return glib::object::take(text);
}

group_number gtk_oscilloscope_record::get_group(amplifier_type amplifier) const {
  const group_count group = values_axis_[at(amplifier)].group;
  // Group 0 means that no group is assigned to the axis. has_group is the way to ask without an
  // exception.
  if (group == 0) throw errors::constraint_error("No group assigned");
  return group;
}

bool gtk_oscilloscope_record::has_group(amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].group != 0;
}

GtkAdjustment* gtk_oscilloscope_record::get_amplifier(group_number group) const {
  check_positive(group);
  if (group > groups_number_) throw errors::constraint_error("Wrong channel group number");
  return groups_[static_cast<std::size_t>(group - 1)].amplifier;
}

GtkAdjustment* gtk_oscilloscope_record::get_amplifier(amplifier_type amplifier) const {
  const group_count group = values_axis_[at(amplifier)].group;
  if (group == 0) throw errors::constraint_error("No group is assigned to the axis");
  return get_amplifier(group);
}

GtkAdjustment* gtk_oscilloscope_record::get_channel_amplifier(channel_number channel) const {
  return get_amplifier(get_group(channel));
}

namespace {
using amplifier_record = gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record;
amplifier_record& amplifier_of(GtkAdjustment* adjustment) {
  amplifier_record* amplifier = amplifier_record::from(adjustment);
  // Reports a plain adjustment as an error, because auto-scaling exists only for amplifiers. The
  // caller of add_group may have supplied any GtkAdjustment.
  if (amplifier == nullptr) throw errors::constraint_error("Not an amplifier");
  return *amplifier;
}
}  // namespace

bool gtk_oscilloscope_record::get_auto_scaling(group_number group) const {
  check_positive(group);
  if (group > groups_number_) throw errors::constraint_error("Wrong group number");
  return amplifier_of(groups_[static_cast<std::size_t>(group - 1)].amplifier).get_auto_scaling();
}

bool gtk_oscilloscope_record::get_auto_scaling(amplifier_type amplifier) const {
  const group_count group = values_axis_[at(amplifier)].group;
  if (group == 0) throw errors::constraint_error("No group assigned to the amplifier");
  return get_auto_scaling(group);
}

void gtk_oscilloscope_record::set_auto_scaling(group_number group, bool on) {
  check_positive(group);
  if (group > groups_number_) throw errors::constraint_error("Wrong group number");
  // The change comes back through the amplifier's signal to on_autoscaling_changed, which shows or
  // hides the slider.
  amplifier_of(groups_[static_cast<std::size_t>(group - 1)].amplifier).set_auto_scaling(on);
}

void gtk_oscilloscope_record::set_auto_scaling(amplifier_type amplifier, bool on) {
  const group_count group = values_axis_[at(amplifier)].group;
  if (group == 0) throw errors::constraint_error("No group assigned to the amplifier");
  set_auto_scaling(group, on);
}

void gtk_oscilloscope_record::update_amplifier(amplifier_type amplifier) {
  values_axis_data& axis = values_axis_[at(amplifier)];
  if (axis.group == 0) return;
  GtkAdjustment* adjustment = groups_[static_cast<std::size_t>(axis.group - 1)].amplifier;
  // A slider makes sense only while the user sets the range by hand, so auto-scaling or a disabled
  // slider takes it down.
  if (amplifier_of(adjustment).get_auto_scaling() || axis.no_scale) {
    if (axis.scale != nullptr) {
      gtk_container_remove(GTK_CONTAINER(get_object()), axis.box);
      axis.scale = axis.box = axis.upper_fill = axis.lower_fill = nullptr;
    }
    return;
  }
  // Keeps a slider that is already there. None is built while a selection has the view on hold,
  // nor for the middle axis, which has no free side to put one on.
  if (axis.scale != nullptr || (selection_ && selection_->engaged) ||
      amplifier == amplifier_type::middle) {
    return;
  }
  // The height of the time axis above or below the waveforms. The blank fillers take it, so that
  // the slider spans just the waveform box.
  const auto annotation_height = [&](sweeper_type s) {
    const time_axis_data& time = time_axis_[at(s)];
    return time.on ? static_cast<int>(time.width) : 0;
  };
  axis.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(axis.box), FALSE);
  gtk_box_set_spacing(GTK_BOX(axis.box), 0);
  axis.upper_fill = gtk_fixed_new();
  gtk_widget_set_app_paintable(axis.upper_fill, TRUE);
  gtk_box_pack_start(GTK_BOX(axis.box), axis.upper_fill, FALSE, FALSE, 0);
  gtk_widget_set_size_request(axis.upper_fill, 1, annotation_height(sweeper_type::upper));
  // The slider works on the amplifier's own adjustment, so dragging it moves the waveforms without
  // further code here.
  axis.scale = gtk_scale_new(GTK_ORIENTATION_VERTICAL, adjustment);
  gtk_box_pack_start(GTK_BOX(axis.box), axis.scale, TRUE, TRUE, 0);
  gtk_widget_set_hexpand(axis.scale, FALSE);
  gtk_widget_set_vexpand(axis.scale, TRUE);
  gtk_scale_set_draw_value(GTK_SCALE(axis.scale), FALSE);
  axis.lower_fill = gtk_fixed_new();
  gtk_widget_set_app_paintable(axis.lower_fill, TRUE);
  gtk_box_pack_start(GTK_BOX(axis.box), axis.lower_fill, FALSE, FALSE, 0);
  gtk_widget_set_size_request(axis.lower_fill, 1, annotation_height(sweeper_type::lower));
  GtkGrid* grid = GTK_GRID(get_object());
  // The slider goes outside the drawing area on the side of its axis, in a grid cell next to the
  // area.
  if (amplifier == amplifier_type::left) {
    gtk_scale_set_value_pos(GTK_SCALE(axis.scale), GTK_POS_LEFT);
    gtk_grid_attach_next_to(grid, axis.box, layers_->get_gtk_widget(), GTK_POS_LEFT, 1, 1);
  } else {
    gtk_scale_set_value_pos(GTK_SCALE(axis.scale), GTK_POS_RIGHT);
    gtk_grid_attach_next_to(grid, axis.box, layers_->get_gtk_widget(), GTK_POS_RIGHT, 1, 1);
  }
  gtk_widget_show_all(axis.box);
}

void gtk_oscilloscope_record::on_autoscaling_changed(GtkAdjustment* amplifier) {
  // One amplifier may serve several value axes. Each of them updates its slider and sends its own
  // signal.
  for (amplifier_type a : {amplifier_type::left, amplifier_type::right, amplifier_type::middle}) {
    const group_count group = values_axis_[at(a)].group;
    if (group != 0 && groups_[static_cast<std::size_t>(group - 1)].amplifier == amplifier) {
      update_amplifier(a);
      emit(signal_ids[autoscaling_changed], static_cast<guint>(a));
    }
  }
}

void gtk_oscilloscope_record::on_raster_mode_changed(GtkAdjustment* amplifier) {
  for (amplifier_type a : {amplifier_type::left, amplifier_type::right, amplifier_type::middle}) {
    const group_count group = values_axis_[at(a)].group;
    if (group != 0 && groups_[static_cast<std::size_t>(group - 1)].amplifier == amplifier) {
      // Only the first matching axis is reported, in the order left, right, middle.
      emit(signal_ids[raster_mode_changed], static_cast<guint>(a));
      return;
    }
  }
}

void gtk_oscilloscope_record::set_channel_values(channel_number channel, channel_value status,
                                                 double value_1, double value_2) {
  check_channel(channel);
  channel_data& data = channels_[static_cast<std::size_t>(channel - 1)];
  // Stores the numbers only; the text in the list changes at the next update_value.
  data.status = status;
  data.value_1 = value_1;
  data.value_2 = value_2;
}

void gtk_oscilloscope_record::update_value() {
  try {
    for (channel_number channel = 1; channel <= channels_number_; ++channel) {
      const channel_data& data = channels_[static_cast<std::size_t>(channel - 1)];
      std::string text;
      try {
        // An absolute status shows value_1, a difference shows value_1 minus value_2, so 5 and 3
        // give 2. With any other status the cell becomes blank.
        if (data.status == channel_value::absolute) {
          text = textora::floats64::image(data.value_1, 10, false, 6, -250);
        } else if (data.status == channel_value::difference) {
          text = textora::floats64::image(data.value_1 - data.value_2, 10, false, 6, -250);
        }
      } catch (...) {
        // A number that cannot be written leaves its own cell blank and does not keep the other
        // channels from being updated.
        text.clear();
      }
      GtkTreeIter iter = row(channel);
      gtk_list_store_set(channel_names_, &iter, 5, text.c_str(), -1);
    }
    // selection_ is empty after destruction and the area is null without a rectangle; both end in
    // a null pointer here.
    auto* area = selection_ ? dynamic_cast<gtk::layered::rectangle::rectangle_layer*>(
                                  selection_->area)
                            : nullptr;
    if (area == nullptr) return;  // no selection shown: no position to report
    const cairo_box box = area->get_box();
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      // The pixel edges become times under the window as it stands now, so this has to run while
      // the selection still exists and the view is held.
      const double t1 = to_double(get_time(s, pixel(box.x1)));
      const double t2 = to_double(get_time(s, pixel(box.x2)));
      // Sends the start of the selection and its length in seconds, once for each time axis.
      emit(signal_ids[position_changed], static_cast<guint>(s), t1, t2 - t1);
    }
  } catch (...) {
    log_fault("Update_Value");
  }
}

GtkAdjustment* gtk_oscilloscope_record::get_sweeper(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].sweeper;
}

// ---------------------------------------------------------------------------------------
// Time axes

namespace {

using sweeper_record = gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record;

sweeper_record& sweeper_of(GtkAdjustment* adjustment) {
  sweeper_record* sweeper = sweeper_record::from(adjustment);
  // The caller may have supplied any adjustment as a sweeper; one without a sweeper record is
  // reported here.
  if (sweeper == nullptr) throw errors::constraint_error("Not a sweeper");
  return *sweeper;
}

// What the slider's text callback needs to know. set_frozen allocates one for each slider, and it
// is deleted with the signal connection.
struct format_data {
  gtk_oscilloscope_record* oscilloscope;
  sweeper_type sweeper;
};

gchar* on_format_time_cb(GtkScale*, gdouble, gpointer data) {
  try {
    const auto* d = static_cast<const format_data*>(data);
    const std::optional<std::string> text = d->oscilloscope->format_time(d->sweeper);
    // GTK frees the returned text with g_free, hence the copy. With null GTK writes the slider's
    // number in its own way.
    return text ? g_strdup(text->c_str()) : nullptr;
  } catch (...) {
    log_fault("On_Format_Time");
    return nullptr;
  }
}

}  // namespace

sweeper_type gtk_oscilloscope_record::get_sweeper(channel_number channel) const {
  check_channel(channel);
  GtkAdjustment* used = channels_[static_cast<std::size_t>(channel - 1)].waveform->get_sweeper();
  // The layer knows only its adjustment, so the axis is found by comparing pointers, upper before
  // lower.
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    if (time_axis_[at(s)].sweeper == used) return s;
  }
  throw errors::constraint_error("Wrong channel number" + image(channel));
}

bool gtk_oscilloscope_record::get_frozen(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_frozen();
}

void gtk_oscilloscope_record::set_frozen(sweeper_type sweeper, bool frozen) {
  time_axis_data& axis = time_axis_[at(sweeper)];
  // The time slider exists only while the axis is frozen, since a running window would move it all
  // the time. no_scale suppresses the slider but not the freezing.
  if (!frozen || axis.no_scale) {
    if (axis.scale != nullptr) {
      gtk_container_remove(GTK_CONTAINER(get_object()), axis.box);
      axis.scale = axis.box = axis.left_fill = axis.right_fill = nullptr;
    }
  } else if (axis.scale == nullptr && !(selection_ && selection_->engaged)) {
    // Blank fillers as wide as the value axes line the slider up with the waveform box, as
    // update_amplifier does for heights.
    const auto annotation_width = [&](amplifier_type a) {
      const values_axis_data& values = values_axis_[at(a)];
      return values.on ? static_cast<int>(values.width) : 0;
    };
    axis.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(axis.box), FALSE);
    axis.left_fill = gtk_fixed_new();
    gtk_widget_set_size_request(axis.left_fill, annotation_width(amplifier_type::left), 1);
    gtk_box_pack_start(GTK_BOX(axis.box), axis.left_fill, FALSE, FALSE, 0);
    axis.scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, axis.sweeper);
    gtk_widget_set_hexpand(axis.scale, TRUE);
    gtk_widget_set_vexpand(axis.scale, FALSE);
    gtk_box_pack_start(GTK_BOX(axis.box), axis.scale, TRUE, TRUE, 0);
    axis.right_fill = gtk_fixed_new();
    gtk_widget_set_size_request(axis.right_fill, annotation_width(amplifier_type::right), 1);
    gtk_box_pack_start(GTK_BOX(axis.box), axis.right_fill, FALSE, FALSE, 0);
    GtkGrid* grid = GTK_GRID(get_object());
    if (sweeper == sweeper_type::upper) {
      gtk_scale_set_value_pos(GTK_SCALE(axis.scale), GTK_POS_TOP);
      gtk_grid_attach_next_to(grid, axis.box, layers_->get_gtk_widget(), GTK_POS_TOP, 1, 1);
    } else {
      gtk_scale_set_value_pos(GTK_SCALE(axis.scale), GTK_POS_BOTTOM);
      gtk_grid_attach_next_to(grid, axis.box, layers_->get_gtk_widget(), GTK_POS_BOTTOM, 1, 1);
    }
    gtk_widget_show(axis.box);
    gtk_widget_show(axis.left_fill);
    gtk_widget_show(axis.right_fill);
    gtk_widget_show_all(axis.box);
    // The data goes to the connection together with its deleter, so removing the slider also frees
    // it.
    g_signal_connect_data(axis.scale, "format_value", G_CALLBACK(on_format_time_cb),
                          new format_data{this, sweeper},
                          [](gpointer data, GClosure*) { delete static_cast<format_data*>(data); },
                          GConnectFlags(0));
  }
  // Comes after the slider has been dealt with. When the flag really changes, the sweeper's signal
  // leads to on_freezing_changed, which tells the widget's users.
  sweeper_of(axis.sweeper).set_frozen(frozen);
}

std::optional<std::string> gtk_oscilloscope_record::format_time(sweeper_type sweeper) const {
  const time_axis_data& axis = time_axis_[at(sweeper)];
  const sweeper_record& record = sweeper_of(axis.sweeper);
  // The text gives the middle of the window and half its width. A window of 20 seconds ending at
  // 100 has its middle at 90 with 10 to either side.
  const duration page = record.get_page_span() / 2;
  const calendar_clock::time_point right = record.get_time_calendar();
  if (axis.time_mode) {
    namespace annotation = gtk::layered::graph_paper_annotation;
    return annotation::image(right - page) + " \xC2\xB1 " + annotation::image(page) + "s";
  }
  // Numbers are written as the axis texts write them; without texts there is no form.
  if (axis.texts == nullptr) return std::nullopt;
  // The middle is shown as a number in seconds when the axis is not in time mode.
  return axis.texts->image(to_double(right - page));
}

gtk_oscilloscope_record::duration gtk_oscilloscope_record::get_offset(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_offset();
}

gtk_oscilloscope_record::duration gtk_oscilloscope_record::get_page_span(
    sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_page_span();
}

void gtk_oscilloscope_record::set_page_span(sweeper_type sweeper, duration page_span) {
  sweeper_record& record = sweeper_of(time_axis_[at(sweeper)].sweeper);
  bool moved = false;
  // A frozen window is judged by its absolute time and a running one by its distance from the end
  // of the data. The sweeper keeps the right edge when the span changes, so the signal is sent
  // only if the edge moved all the same.
  if (record.get_frozen()) {
    const real_clock::time_point old = record.get_time();
    record.set_page_span(page_span);
    moved = record.get_time() != old;
  } else {
    const duration old = record.get_offset();
    record.set_page_span(page_span);
    moved = record.get_offset() != old;
  }
  if (moved) emit(signal_ids[offset_changed], static_cast<guint>(sweeper));
}

void gtk_oscilloscope_record::set_frequency(sweeper_type sweeper, double frames) {
  const cairo_box box = get_box();
  // The width in pixels divided by pixels per second gives seconds: a box of 400 pixels at 50
  // gives 8 seconds. Zero frames gives infinity or NaN and is refused below.
  const double span = (box.x2 - box.x1) / frames * 1.0E9;
  const double rounded = std::round(span);  // halves away from zero
  // The constant is 2 to the power 63, the first value too large for the 64-bit count, so it is
  // excluded; its negative is still allowed.
  if (!std::isfinite(rounded) || rounded >= 9.2233720368547758e18 ||
      rounded < -9.2233720368547758e18) {
    throw errors::constraint_error("Page span out of range");
  }
  set_page_span(sweeper, duration(static_cast<std::int64_t>(rounded)));
}

void gtk_oscilloscope_record::set_preferred_method(gtk::layered::waveform_drawing_method method) {
  // Reaches the channels present at the call; nothing is stored for channels added later.
  for (channel_count i = 0; i < channels_number_; ++i) {
    channels_[static_cast<std::size_t>(i)].waveform->set_preferred_method(method);
  }
}

// ---------------------------------------------------------------------------------------
// Whole-widget commands and snapshots

void gtk_oscilloscope_record::on_pause() {
  try {
    // Going through set_frozen also brings up the time sliders.
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) set_frozen(s, true);
  } catch (...) {
    log_fault("On_Pause");
  }
}

void gtk_oscilloscope_record::on_release() {
  try {
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      set_frozen(s, false);
      // Depending on this flag the released window jumps to the newest data or goes on at its
      // present distance behind it.
      if (jump_on_thaw_) {
        set_time(s, gtk::layered::waveform::to_time(
                        gtk_adjustment_get_upper(time_axis_[at(s)].sweeper)));
      }
    }
  } catch (...) {
    log_fault("On_Release");
  }
}

void gtk_oscilloscope_record::on_latest() {
  try {
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      // Asks for the end of the range, so the offset becomes zero. The frozen state is not
      // changed: a frozen window shows the newest data and then stays there.
      set_time(s, gtk::layered::waveform::to_time(
                      gtk_adjustment_get_upper(time_axis_[at(s)].sweeper)));
    }
  } catch (...) {
    log_fault("On_Latest");
  }
}

void gtk_oscilloscope_record::on_toggle_interpolation() {
  try {
    for (channel_number channel = 1; channel <= channels_number_; ++channel) {
      const interpolation_mode mode = get_interpolation_mode(channel);
      // Each channel is switched by its own mode, so a mixture stays a mixture with the roles
      // exchanged. Modes other than left become left.
      set_interpolation_mode(channel, mode == interpolation_mode::left ? interpolation_mode::linear
                                                                       : interpolation_mode::left);
    }
  } catch (...) {
    log_fault("On_Toggle_Interpolation");
  }
}

void gtk_oscilloscope_record::set_snapshot_file(snapshot_format format, std::string_view name) {
  // The former choice is dropped first, so a call with no_snapshot or an empty name switches
  // snapshots off.
  if (file_) {
    format_ = snapshot_format::no_snapshot;
    file_.reset();
  }
  if (format != snapshot_format::no_snapshot && !name.empty()) {
    file_ = std::string(name);
    format_ = format;
  }
}

std::string gtk_oscilloscope_record::get_snapshot_file() const {
  return format_ == snapshot_format::no_snapshot ? std::string() : +file_;
}

namespace {

// The temporary file a snapshot is written to, removed unless it was renamed.
struct temporary_file {
  // The temporary file lies in the target's own folder, since a rename replaces a file in one step
  // only within a file system. For "plot.pdf" the pattern is ".plot.pdf.XXXXXX".
  explicit temporary_file(const std::string& target) {
    gchar* folder = g_path_get_dirname(target.c_str());
    gchar* base = g_path_get_basename(target.c_str());
    gchar* pattern_name = g_strconcat(".", base, ".XXXXXX", nullptr);
    gchar* pattern = g_build_filename(folder, pattern_name, nullptr);
    path = pattern;
    g_free(pattern);
    g_free(pattern_name);
    g_free(base);
    g_free(folder);
    // The call replaces the six X in path itself, so path then holds the real name for the later
    // rename or unlink.
    fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw errors::use_error("Cannot create a temporary file next to " + target + ": " +
                              g_strerror(errno));
    }
  }
  ~temporary_file() {
    // The descriptor is -1 when capture has closed it already. The file is removed unless the
    // rename succeeded, which covers every exception on the way.
    if (fd >= 0) ::close(fd);
    if (!kept) g_unlink(path.c_str());
  }
  // Two copies would close the same descriptor and remove the same file twice.
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<temporary_file*>(closure);
    // write may take only part of the data, so the rest is offered again. An interrupted call is
    // repeated; any other error is noted and stops cairo.
    while (length > 0) {
      const ssize_t written = ::write(self->fd, data, length);
      if (written < 0) {
        if (errno == EINTR) continue;
        self->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
      }
      data += written;
      length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
  }

  std::string path;
  int fd = -1;
  bool failed = false;
  bool kept = false;
};

}  // namespace

void gtk_oscilloscope_record::capture(snapshot_format format, const std::string& file) {
  // The simple mistakes are caught before a temporary file is created.
  if (file.empty()) throw errors::use_error("No snapshot file name");
  if (g_file_test(file.c_str(), G_FILE_TEST_IS_DIR)) {
    throw errors::use_error("The snapshot file " + file + " is a folder");
  }
  GtkWidget* widget = get_gtk_widget();
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  // Everything is written to this file first. The target is touched only by the final rename, so a
  // failed snapshot leaves an older one as it was.
  temporary_file temporary(file);
  // A snapshot written over an existing file keeps that file's permissions: a private file
  // stays private.
  struct stat existing {};
  if (::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(temporary.fd, existing.st_mode & 07777) != 0) {
    throw errors::use_error("Cannot keep the mode of the snapshot " + file + ": " +
                            g_strerror(errno));
  }
  cairo_surface_t* surface =
      format == snapshot_format::pdf_snapshot
          ? cairo_pdf_surface_create_for_stream(&temporary_file::write, &temporary, width, height)
          : cairo_svg_surface_create_for_stream(&temporary_file::write, &temporary, width,
                                                height);
  try {
    if (layers_ == nullptr) throw errors::use_error("The oscilloscope is destroyed");
    layers_->snapshot(surface);
  } catch (...) {
    // The surface has to go before the exception leaves, since it still points to the temporary
    // file on this stack frame.
    cairo_surface_destroy(surface);
    throw;
  }
  // Finishing writes out what cairo still holds, so the status is meaningful only after this call.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Either sign of trouble counts; the flag set by the write callback is reported as a write error
  // when the surface itself shows none.
  if (status != CAIRO_STATUS_SUCCESS || temporary.failed) {
    throw errors::use_error("Cannot write the snapshot " + file + ": " +
                            cairo_status_to_string(status == CAIRO_STATUS_SUCCESS
                                                       ? CAIRO_STATUS_WRITE_ERROR
                                                       : status));
  }
  // The data is forced to disk before the rename, so the new name does not stand for a
  // half-written file. exchange clears fd before close runs, so the destructor does not close it
  // again even if close fails.
  if (::fsync(temporary.fd) != 0 || ::close(std::exchange(temporary.fd, -1)) != 0) {
    throw errors::use_error("Cannot write the snapshot " + file + ": " + g_strerror(errno));
  }
  if (g_rename(temporary.path.c_str(), file.c_str()) != 0) {
    throw errors::use_error("Cannot replace the snapshot " + file + ": " + g_strerror(errno));
  }
  // The temporary name no longer exists after the rename, so the destructor must not try to remove
  // it.
  temporary.kept = true;
}

void gtk_oscilloscope_record::capture_pdf(const std::string& file) {
  capture(snapshot_format::pdf_snapshot, file);
}

void gtk_oscilloscope_record::capture_svg(const std::string& file) {
  capture(snapshot_format::svg_snapshot, file);
}

void gtk_oscilloscope_record::on_snapshot() {
  try {
    if (format_ == snapshot_format::no_snapshot || !file_) return;
    // A copy, so the name sent with the signal is the one just written even if a handler chooses
    // another file.
    const std::string file = *file_;
    capture(format_, file);
    emit(signal_ids[snapshot_captured], file);
  } catch (...) {
    log_fault("On_Snapshot");
  }
}

// ---------------------------------------------------------------------------------------
// Undo and redo

namespace {

using item_kind = do_item::kind;

glib::object::ref_ptr<GtkAdjustment> share(GtkAdjustment* adjustment) {
  // An undo item holds its own reference, so the adjustment is still there when the item is
  // carried out.
  return glib::object::ref_ptr<GtkAdjustment>::share(adjustment);
}

// Pushes an item capturing the object's current state; returns the next first flag.
bool push(items_stack* list, item_kind what, GtkAdjustment* object, bool first,
          std::string_view name = {}) {
  // Without a list nothing is recorded and the flag is handed back as it came, which is how
  // restore_state runs items with no way back.
  if (list == nullptr) return first;
  auto item = std::make_unique<do_item>();
  item->what = what;
  // A group of changes undone together is a run of items whose oldest one has first set. Taking
  // items from the top until one with first has been taken removes exactly one group.
  item->first = first;
  switch (what) {
    // An amplifier is described fully by its value and page size, the two numbers do_it puts back.
    case item_kind::amplifier_zoom: {
      const auto axis = gtk::layered::waveform::get_axis(object);
      item->value = axis.value;
      item->page_size = axis.page_size;
      break;
    }
    // A frozen window is remembered by its absolute time.
    case item_kind::sweeper_zoom:
      item->time = sweeper_of(object).get_time();
      item->page = sweeper_of(object).get_page_span();
      break;
    // A running window is remembered by its offset, as its absolute time is out of date when the
    // item is used.
    case item_kind::running_sweeper:
      item->page = sweeper_of(object).get_page_span();
      item->offset = sweeper_of(object).get_offset();
      break;
    case item_kind::stub:
      item->name = std::string(name);
      break;
    // The remaining kinds need only the object.
    default:
      break;
  }
  if (object != nullptr) item->object = share(object);
  list->push_back(std::move(item));
  // False makes the next push join the group just opened; callers carry the result from push to
  // push.
  return false;
}

// The state of a sweeper, as an item that puts it back.
bool push_sweeper_state(items_stack* list, GtkAdjustment* sweeper, bool first) {
  // The kind follows the present state, so carrying out the item freezes the sweeper again or sets
  // it running again as it was.
  return push(list, sweeper_of(sweeper).get_frozen() ? item_kind::sweeper_zoom
                                                     : item_kind::running_sweeper,
              sweeper, first);
}

// Executes an item, recording its inverse on `inverse` (none: nothing recorded).
bool do_it(const do_item& item, bool first, items_stack* inverse) {
  GtkAdjustment* object = item.object.get();
  switch (item.what) {
    case item_kind::auto_amplifier: {
      auto& amplifier = amplifier_of(object);
      // Nothing is done or recorded when auto-scaling is already on, which avoids an inverse with
      // no effect. Otherwise the manual range is recorded before it is lost.
      if (!amplifier.get_auto_scaling()) {
        first = push(inverse, item_kind::amplifier_zoom, object, first);
        amplifier.set_auto_scaling(true);
      }
      return first;
    }
    case item_kind::amplifier_zoom: {
      auto& amplifier = amplifier_of(object);
      if (amplifier.get_auto_scaling()) {
        first = push(inverse, item_kind::auto_amplifier, object, first);
        // Auto-scaling has to be off before the range is set, or the amplifier could replace the
        // restored range.
        amplifier.set_auto_scaling(false);
      } else {
        first = push(inverse, item_kind::amplifier_zoom, object, first);
      }
      // The page size comes first because GTK limits the value to upper minus page size. In a
      // range of 0 to 10 with page 10, setting value 6 first would give 0; after page 2 it fits.
      gtk_adjustment_set_page_size(object, item.page_size);
      gtk_adjustment_set_value(object, item.value);
      return first;
    }
    case item_kind::release_sweeper: {
      auto& sweeper = sweeper_of(object);
      // Acts only on a frozen sweeper, whose frozen window is recorded as the way back.
      if (sweeper.get_frozen()) {
        first = push(inverse, item_kind::sweeper_zoom, object, first);
        sweeper.set_frozen(false);
      }
      return first;
    }
    case item_kind::running_sweeper: {
      // A running axis gets back its span and its distance behind the latest data and goes
      // on running.
      auto& sweeper = sweeper_of(object);
      // The inverse is recorded before anything changes, since it reads the sweeper's present
      // state.
      first = push_sweeper_state(inverse, object, first);
      if (sweeper.get_frozen()) sweeper.set_frozen(false);
      sweeper.set_page_span(item.page);
      // Placed against the present end of the data, not the end at the time of recording. With
      // data up to 500 and an offset of 10 the window ends at 490.
      sweeper.set_time(sweeper.get_to() - item.offset);
      return first;
    }
    case item_kind::sweeper_zoom: {
      auto& sweeper = sweeper_of(object);
      first = push_sweeper_state(inverse, object, first);
      if (!sweeper.get_frozen()) sweeper.set_frozen(true);
      // The span must be set before the time, because set_time derives the left edge from the page
      // size.
      sweeper.set_page_span(item.page);
      sweeper.set_time(item.time);
      return first;
    }
    case item_kind::stub:
      // A stub is only a label. It changes nothing and is not copied to the other stack;
      // move_group writes the label wanted there.
      return first;
  }
  return first;
}

// Case-insensitive wildcard match of a stub name ('*' any run, '?' one character).
bool matches(std::string_view name, std::string_view pattern) {
  // Both texts are case-folded before the comparison, so "Zoom*" matches "ZOOM IN".
  gchar* n = g_utf8_casefold(std::string(name).c_str(), -1);
  gchar* p = g_utf8_casefold(std::string(pattern).c_str(), -1);
  const bool result = g_pattern_match_simple(p, n) != FALSE;
  g_free(n);
  g_free(p);
  return result;
}

std::string get_stub(const items_stack& stack, guint depth) {
  // Depth counts stubs from the newest: after pushing A and then B, depth 1 gives B and depth 2
  // gives A. Asking for more stubs than there are ends in an end_error.
  if (depth < 1) throw errors::constraint_error("Stub depth out of range");
  guint count = depth;
  for (auto item = stack.rbegin(); item != stack.rend(); ++item) {
    if ((*item)->what == item_kind::stub) {
      if (count == 1) return (*item)->name;
      --count;
    }
  }
  throw errors::end_error("No such stub");
}

}  // namespace

void gtk_oscilloscope_record::erase_redo_stack() {
  while (!redo_stack_.empty()) redo_stack_.pop_back();
}

void gtk_oscilloscope_record::erase_undo_stack() {
  while (!undo_stack_.empty()) undo_stack_.pop_back();
}

std::string gtk_oscilloscope_record::get_redo_stub(guint depth) const {
  return get_stub(redo_stack_, depth);
}

std::string gtk_oscilloscope_record::get_undo_stub(guint depth) const {
  return get_stub(undo_stack_, depth);
}

void gtk_oscilloscope_record::push_stub(std::string_view name) {
  // A stub is pushed with its first flag set, so it forms a group of its own and never joins the
  // group before it.
  try {
    (void)push(&undo_stack_, item_kind::stub, nullptr, true, name);
  } catch (...) {
    log_fault("Push_Stub");
  }
}

bool gtk_oscilloscope_record::save_amplifier(group_number group, bool first) {
  try {
    // An unknown group records nothing and returns the flag unchanged, so the next saved item
    // still opens the undo group.
    if (group < 1 || group > groups_number_) return first;
    GtkAdjustment* amplifier = groups_[static_cast<std::size_t>(group - 1)].amplifier;
    // The item describes how to return to the present state: auto-scaling again, or the exact
    // range if it was set by hand.
    return push(&undo_stack_,
                amplifier_of(amplifier).get_auto_scaling() ? item_kind::auto_amplifier
                                                           : item_kind::amplifier_zoom,
                amplifier, first);
  } catch (...) {
    log_fault("Save_Amplifier");
    // After a failure the flag goes back as it came, so the group still gets an opening item from
    // the next save.
    return first;
  }
}

bool gtk_oscilloscope_record::save_sweeper(sweeper_type sweeper, bool first) {
  try {
    return push_sweeper_state(&undo_stack_, time_axis_[at(sweeper)].sweeper, first);
  } catch (...) {
    log_fault("Save_Sweeper");
    return first;
  }
}

void gtk_oscilloscope_record::push_undo(zooming_state state) {
  // One flag runs through all the saves, so the amplifiers and sweepers chosen by the state bits
  // form a single undo step.
  bool first = true;
  if ((state & values_zooming) != 0) {
    for (group_number group = 1; group <= groups_number_; ++group) {
      first = save_amplifier(group, first);
    }
  }
  if ((state & time_zooming) != 0) {
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) first = save_sweeper(s, first);
  }
}

void gtk_oscilloscope_record::restore_state() {
  try {
    // Takes the newest group off the undo stack and carries it out without recording an inverse.
    // It undoes the temporary hold of start_selection, which should not turn up in the redo list.
    while (!undo_stack_.empty()) {
      const std::unique_ptr<do_item> item = std::move(undo_stack_.back());
      undo_stack_.pop_back();
      (void)do_it(*item, true, nullptr);
      if (item->first) break;
    }
  } catch (...) {
    log_fault("Restore_State");
  }
}

// Carries out items from one stack and records their inverses on the other, which serves undo and
// redo alike. Without till it moves one group; with till it goes on until a stub matching the
// pattern has been taken or the stack is empty.
void gtk_oscilloscope_record::move_group(items_stack& from, items_stack& to,
                                         std::string_view till, std::string_view stub) {
  bool first = true;
  // The label goes in before the inverses, so it ends up at the bottom of the new group, where a
  // move back with till set to that name stops.
  if (!till.empty() && !stub.empty()) first = push(&to, item_kind::stub, nullptr, first, stub);
  bool done = false;
  while (!from.empty() && !done) {
    const std::unique_ptr<do_item> item = std::move(from.back());
    // Removed before it is carried out, so an item that throws is not met again at the next undo.
    from.pop_back();
    done = till.empty() ? item->first
                        : item->what == item_kind::stub && matches(item->name, till);
    // The flag goes on across all items taken, so several groups moved by till come back as one
    // step. The inverses lie in reverse order, as the way back needs.
    first = do_it(*item, first, &to);
  }
}

void gtk_oscilloscope_record::undo(std::string_view till, std::string_view stub) {
  try {
    // While a selection is dragged the top group is its temporary state: leave it alone.
    if (selection_ && (selection_->engaged || selection_->dragged)) return;
    // The inverses land on the redo stack; redo makes the same call with the stacks exchanged.
    move_group(undo_stack_, redo_stack_, till, stub);
  } catch (...) {
    log_fault("Undo");
  }
}

void gtk_oscilloscope_record::redo(std::string_view till, std::string_view stub) {
  try {
    // The same hold as in undo: a drag in progress keeps its saved state at the top of the undo
    // stack, where a redo would push on top of it.
    if (selection_ && (selection_->engaged || selection_->dragged)) return;
    move_group(redo_stack_, undo_stack_, till, stub);
  } catch (...) {
    log_fault("Redo");
  }
}

void gtk_oscilloscope_record::set_selection_engaged(bool engaged) {
  // While this is set update_amplifier and set_frozen build no new sliders.
  if (selection_) selection_->engaged = engaged;
}

// ---------------------------------------------------------------------------------------
// Selections, zooms and captured values

void gtk_oscilloscope_record::start_selection(const cairo_box& box) {
  // Only one rectangle may exist, so the former one is removed first.
  end_selection();
  // Engaged while the view is put aside: freezing shows no time slider meanwhile.
  const bool engaged = std::exchange(selection_->engaged, true);
  const GdkColor color = styles::style_get(get_gtk_widget(), "selection-color", selection_color());
  selection_->area = gtk::layered::rectangle::rectangle_layer::add_rectangle(
      *layers_, box, color, 1.0, 0.0, false, false);
  // These flags tell which edges follow the pointer. A new selection starts as a point whose right
  // and lower edges move.
  selection_->right = true;
  selection_->below = true;
  // From here to the end of the second loop the view is saved as one undo group and then held
  // still. restore_state takes this group back when the selection ends.
  bool first = true;
  for (group_number group = 1; group <= groups_number_; ++group) {
    // Saving has to come before switching auto-scaling off, because the item records which of the
    // two states was in force.
    first = save_amplifier(group, first);
    set_auto_scaling(group, false);
  }
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    first = save_sweeper(s, first);
    set_frozen(s, true);
  }
  selection_->saved = true;
  // Gives back the caller's setting, which may itself be engaged, as it is during on_button_press.
  selection_->engaged = engaged;
}

gtk::layered::cairo_tuple gtk_oscilloscope_record::mouse_event(GdkEvent* event, bool hint) const {
  gdouble x = 0.0;
  gdouble y = 0.0;
  // Motion events give their position through the event's coordinates, button events through the
  // device axes. A failed lookup leaves 0.
  if (hint) {
    gdk_event_get_coords(event, &x, &y);
  } else {
    gdk_event_get_axis(event, GDK_AXIS_X, &x);
    gdk_event_get_axis(event, GDK_AXIS_Y, &y);
  }
  return {x, y};
}

void gtk_oscilloscope_record::change_selection(const gtk::layered::cairo_tuple& point) {
  auto* area = get_selection_area();
  if (area == nullptr) throw errors::constraint_error("No selection");
  cairo_box sel = area->get_box();
  const cairo_box b = get_box();
  // Keeps the rectangle inside the waveform box when the pointer is dragged beyond it. clamp needs
  // ordered limits, which get_box provides.
  const double x = std::clamp(point.x, b.x1, b.x2);
  const double y = std::clamp(point.y, b.y1, b.y2);
  // A pointer outside the rectangle moves the nearer edge and makes it the moving one. With edges
  // 100 and 200 and the right one moving, x = 150 gives 100 to 150, then x = 80 gives 80 to 150,
  // and from there on the left edge follows.
  if (x < sel.x1) {
    sel.x1 = x;
    selection_->right = false;
  } else if (x > sel.x2) {
    sel.x2 = x;
    selection_->right = true;
  } else if (selection_->right) {
    sel.x2 = x;
  } else {
    sel.x1 = x;
  }
  // The same rule for the upper and lower edges, chosen independently of the horizontal pair.
  if (y < sel.y1) {
    sel.y1 = y;
    selection_->below = false;
  } else if (y > sel.y2) {
    sel.y2 = y;
    selection_->below = true;
  } else if (selection_->below) {
    sel.y2 = y;
  } else {
    sel.y1 = y;
  }
  area->set(sel, area->get_color(), area->get_line_width(), area->get_opacity());
}

bool gtk_oscilloscope_record::on_button_press(GdkEventButton* event) {
  try {
    if (event->button == 3) {
      // The menu pointer is null when no item applies, and then nothing pops up.
      if (GtkWidget* menu = build_context_menu()) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
      }
      return true;
    }
    if (event->button != 1 || selection_mode_ == selection_action::none) return true;
    const auto point = mouse_event(reinterpret_cast<GdkEvent*>(event), false);
    // A rectangle may still be there from an earlier drag. A press then adjusts it instead of
    // starting a new one, which would save the held view again.
    if (get_selection_area() != nullptr) {
      change_selection(point);
      return true;
    }
    // Set while the press is handled, so that freezing the view builds no sliders.
    selection_->engaged = true;
    const cairo_box box = get_box();
    if (box.x1 <= point.x && point.x <= box.x2 && box.y1 <= point.y && point.y <= box.y2) {
      // Starts as an empty rectangle at the pointer; a press on the axes outside the box starts
      // none.
      start_selection({point.x, point.y, point.x, point.y});
      selection_->dragged = true;
    }
    selection_->engaged = false;
  } catch (...) {
    // The flag must not stay set after a failure, or the sliders would no longer appear.
    if (selection_) selection_->engaged = false;
    log_fault("On_Button_Press");
  }
  return true;
}

bool gtk_oscilloscope_record::on_button_release(GdkEventButton* event) {
  try {
    // Cleared before the action runs, since zoom, undo and redo do nothing while a drag is on.
    if (event->button == 1 && selection_) selection_->dragged = false;
    if (event->button != 1 || get_selection_area() == nullptr) return true;
    change_selection(mouse_event(reinterpret_cast<GdkEvent*>(event), false));
    const cairo_box sel = get_selection_area()->get_box();
    // Less than 2 pixels in either direction counts as a click and not as a selection: the view is
    // put back and no action follows.
    if (sel.x2 - sel.x1 < 2.0 || sel.y2 - sel.y1 < 2.0) {
      restore_state();
      end_selection();
      return true;
    }
    switch (selection_mode_) {
      case selection_action::interactive: {
        // The rectangle stays while the menu is open. A command chosen from it uses the rectangle
        // up; a menu destroyed with the rectangle still there cancels the selection.
        GtkWidget* menu = build_selection_menu();
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
        break;
      }
      case selection_action::zoom_in: on_zoom_in(); break;
      case selection_action::zoom_in_time: on_zoom_in_t(); break;
      case selection_action::zoom_in_values: on_zoom_in_v(); break;
      case selection_action::zoom_out: on_zoom_out(); break;
      case selection_action::zoom_out_time: on_zoom_out_t(); break;
      case selection_action::zoom_out_values: on_zoom_out_v(); break;
      case selection_action::copy_values: on_copy_selection(); break;
      case selection_action::copy_differences: on_difference_selection(); break;
      case selection_action::copy_range: on_range_selection(); break;
      case selection_action::user_action:
        // The rectangle and the held view are gone before the hook runs, so it may change the view
        // itself.
        end_selection();
        restore_state();
        on_selection(sel);
        break;
      case selection_action::none:
        // The mode can be set to none between press and release; the selection is then dropped
        // without an action.
        end_selection();
        restore_state();
        break;
    }
  } catch (...) {
    log_fault("On_Button_Release");
  }
  return true;
}

namespace {

// A number for an axis with pixels p1 .. p2 and values w1 .. w2: three digits with an
// engineering exponent, or every digit on a degenerate axis or for zero.
std::string value_text(double w, double p1, double p2, double w1, double w2) {
  // A zero is left to the last line because its logarithm is infinite.
  if (p2 > p1 && w1 < w2 && w != 0.0) {
    // The exponent is the multiple of 3 nearer to zero: 12345 has logarithm 4.09 and gives 3 with
    // 12.345 before it, 0.0005 gives -3 with 0.5, and 0.05 gives 0 and is written plainly.
    const int e = 3 * static_cast<int>(std::trunc(std::log10(std::fabs(w)) / 3.0));
    if (e == 0) return textora::floats64::image(w, 10, false, 3, -250);
    return textora::floats64::image(w / std::pow(10.0, e), 10, false, 3, -250) +
           "\xC2\xB7" "10<sup>" + std::to_string(e) + "</sup>";
  }
  return textora::floats64::image(w, 10, false, 250, -250);
}

}  // namespace

std::string gtk_oscilloscope_record::tooltip_text(const gtk::layered::cairo_tuple& point) const {
  std::string tip;
  const cairo_box box = get_box();
  // The negated test gives an empty tooltip anywhere outside the waveform box.
  if (!(box.x1 <= point.x && point.x <= box.x2 && box.y1 <= point.y && point.y <= box.y2)) {
    return tip;
  }
  for (channel_number channel = 1; channel <= channels_number_; ++channel) {
    try {
      const channel_data& data = channels_[static_cast<std::size_t>(channel - 1)];
      waveform_layer& waveform = *data.waveform;
      double t = 0.0;
      double v = 0.0;
      bool got_it = false;
      waveform.get_point(point.x, t, v, got_it);
      // A channel is listed when its value at this column lies within proximity_ pixels above or
      // below the pointer.
      if (!got_it || std::fabs(point.y - waveform.get_y(v)) > proximity_) continue;
      const GdkColor color = waveform.get_line().color;
      char swatch[64];
      // GdkColor parts have 16 bits and the swatch needs 8, so 65535 becomes 255, written FF.
      std::snprintf(swatch, sizeof swatch, "<span background='#%02X%02X%02X'>  </span> ",
                    color.red >> 8, color.green >> 8, color.blue >> 8);
      std::string entry = tip.empty() ? "" : "\n";
      entry += swatch;
      entry += +data.tip_prefix;
      entry += value_text(v, pixel(box.y1), pixel(box.y2), waveform.get_v2(), waveform.get_v1());
      entry += +data.tip_y_suffix;
      if (show_time_) {
        entry += " at ";
        // Shows the time the way the channel's own axis does, as a calendar time or as a number in
        // seconds.
        if (time_axis_[at(get_sweeper(channel))].time_mode) {
          entry += gtk::layered::graph_paper_annotation::image(
              gtk::layered::waveform::to_calendar_time(t));
        } else {
          entry += value_text(t, pixel(box.x1), pixel(box.x2), waveform.get_t1(),
                              waveform.get_t2());
        }
        entry += +data.tip_x_suffix;
      }
      // An entry that does not fit is left out whole.
      if (tip.size() + entry.size() > tip_limit) continue;
      tip += entry;
    } catch (...) {
      // A channel that cannot say its value is left out of the tooltip.
    }
  }
  return tip;
}

bool gtk_oscilloscope_record::on_motion(GdkEventMotion* event) {
  try {
    const auto point = mouse_event(reinterpret_cast<GdkEvent*>(event), true);
    // The rectangle follows the pointer before the tooltip is worked out, for as long as a
    // selection exists.
    if (get_selection_area() != nullptr) change_selection(point);
    gtk_widget_set_tooltip_markup(get_gtk_widget(), tooltip_text(point).c_str());
    // With motion hints GDK sends the next motion only once asked.
    gdk_event_request_motions(event);
  } catch (...) {
    log_fault("On_Motion");
  }
  return true;
}

void gtk_oscilloscope_record::end_selection() {
  // Removes the rectangle only; the view held for it is put back by restore_state. Without a
  // selection nothing happens.
  if (selection_) selection_->dragged = false;
  if (selection_ && selection_->area != nullptr) {
    gtk::layered::free_layer(std::exchange(selection_->area, nullptr));
  }
}

namespace {
cairo_box selected_box(const gtk::layered::rectangle::rectangle_layer* area) {
  // Copies are returned, so callers may free the rectangle and go on using the box.
  if (area == nullptr) throw errors::constraint_error("No selection");
  return area->get_box();
}
}  // namespace

void gtk_oscilloscope_record::zoom(bool in, zooming_state state) {
  // A rectangle still being drawn is not a selection yet: the zoom waits for its release.
  if (selection_ && selection_->dragged) return;
  const cairo_box box = selected_box(get_selection_area());
  // Puts back the view from before the drag, so the undo items pushed below describe that view and
  // not the temporary hold.
  restore_state();
  // A new change makes the recorded redo steps meaningless, as they start from another view.
  erase_redo_stack();
  end_selection();
  push_undo(state);
  if ((state & values_zooming) != 0) {
    for (group_number group = 1; group <= groups_number_; ++group) {
      GtkAdjustment* amplifier = groups_[static_cast<std::size_t>(group - 1)].amplifier;
      // Pixels grow downwards, so the lower edge y2 gives the smaller value v1 and y1 the larger
      // v2.
      const double v1 = get_value(group, pixel(box.y2));
      const double v2 = get_value(group, pixel(box.y1));
      // Recorded above: undo switches auto-scaling back on, but until then it must not
      // replace the zoomed range.
      if (amplifier_of(amplifier).get_auto_scaling()) {
        amplifier_of(amplifier).set_auto_scaling(false);
      }
      if (in) {
        zoom_in(amplifier, v1, v2);
      } else {
        zoom_out(amplifier, v1, v2);
      }
    }
  }
  if ((state & time_zooming) != 0) {
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      // The horizontal edges become times on each sweeper, as the upper and lower axes may show
      // different spans.
      const auto t1 = get_time_calendar(s, pixel(box.x1));
      const auto t2 = get_time_calendar(s, pixel(box.x2));
      if (in) {
        zoom_in(s, t1, t2);
      } else {
        zoom_out(s, t1, t2);
      }
    }
  }
  // The group pushed by start_selection has been used up by restore_state above.
  selection_->saved = false;
}

// Defines a command handler whose exceptions end in the log, as they must not travel into the GTK
// code that calls it.
#define VARMORA_SCOPE_HANDLER(name, location, body) \
  void gtk_oscilloscope_record::name() {            \
    try {                                           \
      body;                                         \
    } catch (...) {                                 \
      log_fault(location);                          \
    }                                               \
  }
// The six commands differ only in direction and in the axes they touch; the state bits also choose
// what is saved for undo.
VARMORA_SCOPE_HANDLER(on_zoom_in, "On_Zoom_In", zoom(true, values_zooming | time_zooming))
VARMORA_SCOPE_HANDLER(on_zoom_in_t, "On_Zoom_In_T", zoom(true, time_zooming))
VARMORA_SCOPE_HANDLER(on_zoom_in_v, "On_Zoom_In_V", zoom(true, values_zooming))
VARMORA_SCOPE_HANDLER(on_zoom_out, "On_Zoom_Out", zoom(false, values_zooming | time_zooming))
VARMORA_SCOPE_HANDLER(on_zoom_out_t, "On_Zoom_Out_T", zoom(false, time_zooming))
VARMORA_SCOPE_HANDLER(on_zoom_out_v, "On_Zoom_Out_V", zoom(false, values_zooming))
#undef VARMORA_SCOPE_HANDLER

void gtk_oscilloscope_record::zoom_in(sweeper_type sweeper, calendar_clock::time_point t1,
                                      calendar_clock::time_point t2) {
  // The span is set before the time, so the right edge is placed with the new width and the window
  // becomes t1 to t2.
  set_page_span(sweeper, std::chrono::duration_cast<duration>(t2 - t1));
  set_time(sweeper, t2);
}

void gtk_oscilloscope_record::zoom_in(GtkAdjustment* amplifier, double v1, double v2) {
  // Page size before value, so that GTK does not limit the new lower edge by the old, wider page.
  gtk_adjustment_set_page_size(amplifier, v2 - v1);
  gtk_adjustment_set_value(amplifier, v1);
}

void gtk_oscilloscope_record::zoom_out(sweeper_type sweeper, calendar_clock::time_point t1,
                                       calendar_clock::time_point t2) {
  const double page = seconds(get_page_span(sweeper));
  const double t = to_double(get_time(sweeper));
  // The present window is to shrink into the selected part. With a window of 0 to 20 and a
  // selection of 5 to 15, a is 2 and b is -10; the span becomes 40 and the right edge 30. In the
  // new window of -10 to 30 the old one fills the middle half, just as the selection did.
  const double a = page / seconds(std::chrono::duration_cast<duration>(t2 - t1));
  const double b = t - to_double(t2) * a;
  const double span = std::round(page * a * 1.0E9);
  const double right = a * t + b;
  // An empty selection divides by zero and gives infinity; it is refused here, before the sweeper
  // is touched.
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(right) || !std::isfinite(span) ||
      span >= 9.2233720368547758e18 || span < -9.2233720368547758e18) {
    throw errors::constraint_error("Zoom out of range");
  }
  set_page_span(sweeper, duration(static_cast<std::int64_t>(span)));
  set_time(sweeper, gtk::layered::waveform::to_time(right));
}

void gtk_oscilloscope_record::zoom_out(GtkAdjustment* amplifier, double v1, double v2) {
  const auto axis = gtk::layered::waveform::get_axis(amplifier);
  // The same mapping for values. With value 0, page 10 and a selection from 2 to 7, a is 2 and b
  // is -4, so the new range is -4 to 16 and the old one covers the part that was selected.
  const double a = axis.page_size / (v2 - v1);
  const double b = axis.value - v1 * a;
  const double page = axis.page_size * a;
  const double value = a * axis.value + b;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(page) || !std::isfinite(value)) {
    throw errors::constraint_error("Zoom out of range");
  }
  gtk_adjustment_set_page_size(amplifier, page);
  gtk_adjustment_set_value(amplifier, value);
}

// The common frame of the three copy commands: each works on one channel, with the selected box in
// hand. The name is used for the log only.
template <class Each>
void gtk_oscilloscope_record::read_selection(const char* name, Each each) {
  try {
    const cairo_box box = selected_box(get_selection_area());
    for (channel_count i = 0; i < channels_number_; ++i) {
      each(channels_[static_cast<std::size_t>(i)], box);
    }
    // Has to come before the next two calls, because it turns the rectangle into times using the
    // view that is still held.
    update_value();
    restore_state();
    end_selection();
  } catch (...) {
    log_fault(name);
  }
}

void gtk_oscilloscope_record::on_copy_selection() {
  read_selection("On_Copy_Selection", [](channel_data& channel, const cairo_box& box) {
    double y = 0.0;
    bool got_it = false;
    // The value is taken where the waveform meets the right edge of the selection.
    channel.waveform->get(box.x2, y, got_it);
    if (got_it) {
      channel.value_1 = y;
      channel.status = channel_value::absolute;
    } else {
      // A channel without a value there gets a blank cell instead of keeping an older number.
      channel.status = channel_value::undefined;
    }
  });
}

void gtk_oscilloscope_record::on_difference_selection() {
  read_selection("On_Difference_Selection", [](channel_data& channel, const cairo_box& box) {
    // A difference needs a value stored before; channels without one are passed over.
    if (channel.status == channel_value::undefined) return;
    double y = 0.0;
    bool got_it = false;
    channel.waveform->get(box.x2, y, got_it);
    if (got_it) {
      // value_1 keeps the stored value, so the command can be repeated against the same base. With
      // 5 stored and 3 at the edge the list shows 2.
      channel.value_2 = y;
      channel.status = channel_value::difference;
    } else if (channel.status == channel_value::difference) {
      // An older difference would no longer fit the new position, so it is cleared; a plain stored
      // value stays as the base for the next try.
      channel.status = channel_value::undefined;
    }
  });
}

void gtk_oscilloscope_record::on_range_selection() {
  read_selection("On_Range_Selection", [](channel_data& channel, const cairo_box& box) {
    double y1 = 0.0;
    double y2 = 0.0;
    bool got_1 = false;
    bool got_2 = false;
    // value_1 comes from the left edge and value_2 from the right one, so the number shown is left
    // minus right.
    channel.waveform->get(box.x1, y1, got_1);
    if (got_1) {
      channel.value_1 = y1;
      channel.waveform->get(box.x2, y2, got_2);
      if (got_2) channel.value_2 = y2;
    }
    // Both edges must have a value. If either is missing, a difference from an earlier command is
    // withdrawn.
    if (got_1 && got_2) {
      channel.status = channel_value::difference;
    } else if (channel.status == channel_value::difference) {
      channel.status = channel_value::undefined;
    }
  });
}

void gtk_oscilloscope_record::on_cancel_selection() {
  try {
    // Takes the hold off the view, which starts the sweepers and auto-scaling again where they
    // were on before.
    restore_state();
    end_selection();
  } catch (...) {
    log_fault("On_Cancel_Selection");
  }
}

// ---------------------------------------------------------------------------------------
// Menus

namespace {

using command = void (gtk_oscilloscope_record::*)();

// Pairs the record with the method to call, as a GTK handler has only one pointer for its data.
struct menu_command {
  gtk_oscilloscope_record* oscilloscope;
  command run;
};

void on_menu_item(GtkMenuItem*, gpointer data) {
  const auto* c = static_cast<const menu_command*>(data);
  (c->oscilloscope->*(c->run))();
}

void append_item(GtkWidget* menu, gtk_oscilloscope_record& oscilloscope, const std::string& label,
                 const char* icon, command run) {
  GtkWidget* item = gtk_image_menu_item_new_with_label(label.c_str());
  // Items without an icon pass null and show the label only.
  if (icon != nullptr) {
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                  gtk_image_new_from_stock(icon, GTK_ICON_SIZE_MENU));
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  // The oscilloscope outlives the connection: it is dropped when the item goes.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item),
                        new menu_command{&oscilloscope, run},
                        [](gpointer data, GClosure*) { delete static_cast<menu_command*>(data); },
                        GConnectFlags(0));
}

void on_selection_menu_destroy(GtkWidget*, gpointer data) {
  // Looks the record up from the GObject and does nothing when none is found.
  auto* oscilloscope = glib::object::find_as<gtk_oscilloscope_record>(G_OBJECT(data));
  // A rectangle that is still there means no command has used it up, so closing the menu counts as
  // cancelling.
  if (oscilloscope != nullptr && oscilloscope->get_selection_area() != nullptr) {
    oscilloscope->on_cancel_selection();
  }
}

}  // namespace

GtkWidget* gtk_oscilloscope_record::build_context_menu() {
  GtkWidget* widget = get_gtk_widget();
  const auto label = [&](const char* property) {
    // Texts are read each time a menu is built, so a changed style shows at the next click.
    return styles::style_get<std::string>(widget, property);
  };
  GtkWidget* menu = gtk_menu_new();
  // Owns the menu while it is being filled, which allows it to be dropped below if it stays empty.
  g_object_ref_sink(menu);
  bool have_items = false;
  const auto add = [&](const std::string& text, const char* icon, command run) {
    append_item(menu, *this, text, icon, run);
    have_items = true;
  };
  if (manual_sweep_ && (menu_enabled_ & hold_release_item) != 0) {
    // The two axes can differ. With one frozen and one running, both the release and the pause
    // item appear.
    if (get_frozen(sweeper_type::upper) || get_frozen(sweeper_type::lower)) {
      add(label("menu-release"), "gtk-media-play", &gtk_oscilloscope_record::on_release);
    }
    if (!get_frozen(sweeper_type::upper) || !get_frozen(sweeper_type::lower)) {
      add(label("menu-pause"), "gtk-media-pause", &gtk_oscilloscope_record::on_pause);
    }
  }
  if ((menu_enabled_ & latest_data_item) != 0) {
    // One item serves both axes, so the search stops at the first visible axis in time mode.
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      if (time_axis_[at(s)].on && time_axis_[at(s)].time_mode) {
        add(label("menu-latest"), "gtk-media-forward", &gtk_oscilloscope_record::on_latest);
        break;
      }
    }
  }
  if ((menu_enabled_ & undo_redo_item) != 0) {
    // Undo and redo are offered only when their stack has something to give back.
    if (!undo_stack_.empty()) add(label("menu-undo"), "gtk-undo", &gtk_oscilloscope_record::on_undo);
    if (!redo_stack_.empty()) add(label("menu-redo"), "gtk-redo", &gtk_oscilloscope_record::on_redo);
  }
  if ((menu_enabled_ & grid_item) != 0) {
    add(label("menu-toggle-grid"), "gtk-index", &gtk_oscilloscope_record::on_toggle_grid);
  }
  if ((menu_enabled_ & interpolation_item) != 0) {
    add(label("menu-toggle-interpolation"), "gtk-italic",
        &gtk_oscilloscope_record::on_toggle_interpolation);
  }
  // Shown only once a format and a file name are set, and the label names the file.
  if ((menu_enabled_ & snapshot_item) != 0 && format_ != snapshot_format::no_snapshot && file_ &&
      !file_->empty()) {
    add(label("menu-snapshot") + " to " + *file_, "gtk-save",
        &gtk_oscilloscope_record::on_snapshot);
  }
  if (!have_items) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return nullptr;
  }
  gtk_widget_show_all(menu);
  // Makes the reference floating again, so the caller receives the menu in the same state as a
  // newly created widget.
  g_object_force_floating(G_OBJECT(menu));
  return menu;
}

GtkWidget* gtk_oscilloscope_record::build_selection_menu() {
  GtkWidget* widget = get_gtk_widget();
  const auto label = [&](const char* property) {
    return styles::style_get<std::string>(widget, property);
  };
  // Unlike the context menu this one has a fixed list of items, as it is opened only for a
  // finished selection.
  GtkWidget* menu = gtk_menu_new();
  append_item(menu, *this, label("menu-zoom-in"), "gtk-zoom-in", &gtk_oscilloscope_record::on_zoom_in);
  append_item(menu, *this, label("menu-zoom-in-t"), nullptr, &gtk_oscilloscope_record::on_zoom_in_t);
  append_item(menu, *this, label("menu-zoom-in-v"), nullptr, &gtk_oscilloscope_record::on_zoom_in_v);
  append_item(menu, *this, label("menu-zoom-out"), "gtk-zoom-out",
              &gtk_oscilloscope_record::on_zoom_out);
  append_item(menu, *this, label("menu-zoom-out-t"), nullptr,
              &gtk_oscilloscope_record::on_zoom_out_t);
  append_item(menu, *this, label("menu-zoom-out-v"), nullptr,
              &gtk_oscilloscope_record::on_zoom_out_v);
  append_item(menu, *this, label("menu-copy-values"), "gtk-copy",
              &gtk_oscilloscope_record::on_copy_selection);
  append_item(menu, *this, label("menu-copy-differences"), "gtk-remove",
              &gtk_oscilloscope_record::on_difference_selection);
  append_item(menu, *this, label("menu-copy-range"), "gtk-paste",
              &gtk_oscilloscope_record::on_range_selection);
  // Sets cancelling apart from the commands that make use of the selection.
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  append_item(menu, *this, label("menu-cancel"), "gtk-cancel",
              &gtk_oscilloscope_record::on_cancel_selection);
  // Bound to the oscilloscope's life: a menu destroyed after it never reaches it.
  g_signal_connect_object(menu, "destroy", G_CALLBACK(on_selection_menu_destroy), get_object(),
                          GConnectFlags(0));
  gtk_widget_show_all(menu);
  return menu;
}

void gtk_oscilloscope_record::on_undo() {
  // Without arguments one group is undone, whether or not a stub lies below it.
  undo();
}

void gtk_oscilloscope_record::on_redo() {
  redo();
}

// ---------------------------------------------------------------------------------------
// Feeding

void gtk_oscilloscope_record::feed(channel_number channel, real_clock::time_point t, double v) {
  feed_seconds(channel, to_double(t), v);
}

void gtk_oscilloscope_record::feed(channel_number channel, calendar_clock::time_point t,
                                   double v) {
  feed_seconds(channel, to_double(t), v);
}

void gtk_oscilloscope_record::feed(channel_number channel, double v) {
  // Checked before the clock is read; feed_seconds checks again for the overloads that come with a
  // time.
  check_channel(channel);
  feed_seconds(channel, to_double(real_clock::now()), v);
}

void gtk_oscilloscope_record::feed_seconds(channel_number channel, double t, double v) {
  check_channel(channel);
  // The buffer refuses values that are not finite, stores the point in time order and notifies its
  // layers, which include those of shadow channels on the same buffer.
  channels_[static_cast<std::size_t>(channel - 1)].source->put(t, v);
}

namespace {

// A pixel position rounded to the nearest integer, halves away from zero.
gint pixel(double position) {
  const double rounded = std::round(position);
  // The negated test also refuses NaN, which would make the cast undefined. 2.5 becomes 3 and -2.5
  // becomes -3.
  if (!(rounded >= G_MININT && rounded <= G_MAXINT)) {
    throw errors::constraint_error("Pixel position out of range");
  }
  return static_cast<gint>(rounded);
}

}  // namespace

real_clock::time_point gtk_oscilloscope_record::get_time(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_time();
}

calendar_clock::time_point gtk_oscilloscope_record::get_time_calendar(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_time_calendar();
}

real_clock::time_point gtk_oscilloscope_record::get_time(sweeper_type sweeper, gint x) const {
  const auto axis = gtk::layered::waveform::get_axis(time_axis_[at(sweeper)].sweeper);
  const cairo_box box = get_box();
  double t = axis.value;
  // Pixels outside the box give the nearer end of the window. In an empty box one of the two tests
  // always holds, so the division below never has a zero divisor.
  if (x <= box.x1) {
    t = axis.value;
  } else if (x >= box.x2) {
    t = axis.value + axis.page_size;
  } else {
    // With the box from 50 to 450, the window starting at 100 and a page of 20, pixel 150 gives
    // 105.
    t = axis.value + axis.page_size * (x - box.x1) / (box.x2 - box.x1);
  }
  return gtk::layered::waveform::to_time(t);
}

calendar_clock::time_point gtk_oscilloscope_record::get_time_calendar(sweeper_type sweeper,
                                                                      gint x) const {
  // Goes through the real-time version, so both clocks share one mapping from pixels.
  const real_clock::time_point t = get_time(sweeper, x);
  return gtk::layered::waveform::to_calendar_time(to_double(t));
}

namespace {

// Moves a sweeper to a time of either clock; whether its page moved: its time when it is
// frozen, else its offset behind the data.
template <class Stamp>
bool move_to(sweeper_record& record, Stamp stamp) {
  // A frozen window is compared by its time. For a running one the offset is compared, since that
  // is what offset-changed reports.
  if (record.get_frozen()) {
    const real_clock::time_point old = record.get_time();
    record.set_time(stamp);
    return record.get_time() != old;
  }
  const gtk_oscilloscope_record::duration old = record.get_offset();
  record.set_time(stamp);
  return record.get_offset() != old;
}

}  // namespace

void gtk_oscilloscope_record::set_time(sweeper_type sweeper, real_clock::time_point stamp) {
  // Asking for the time already shown sends no signal.
  if (move_to(sweeper_of(time_axis_[at(sweeper)].sweeper), stamp)) {
    emit(signal_ids[offset_changed], static_cast<guint>(sweeper));
  }
}

void gtk_oscilloscope_record::set_time(sweeper_type sweeper, calendar_clock::time_point stamp) {
  if (move_to(sweeper_of(time_axis_[at(sweeper)].sweeper), stamp)) {
    emit(signal_ids[offset_changed], static_cast<guint>(sweeper));
  }
}

real_clock::time_point gtk_oscilloscope_record::get_from(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_from();
}
calendar_clock::time_point gtk_oscilloscope_record::get_from_calendar(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_from_calendar();
}
real_clock::time_point gtk_oscilloscope_record::get_to(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_to();
}
calendar_clock::time_point gtk_oscilloscope_record::get_to_calendar(sweeper_type sweeper) const {
  return sweeper_of(time_axis_[at(sweeper)].sweeper).get_to_calendar();
}

gint gtk_oscilloscope_record::get_x(sweeper_type sweeper, real_clock::time_point stamp,
                                    bool crop) const {
  return get_x(sweeper, to_double(stamp), crop);
}

gint gtk_oscilloscope_record::get_x(sweeper_type sweeper, calendar_clock::time_point stamp,
                                    bool crop) const {
  return get_x(sweeper, to_double(stamp), crop);
}

gint gtk_oscilloscope_record::get_x(sweeper_type sweeper, double stamp, bool crop) const {
  const auto axis = gtk::layered::waveform::get_axis(time_axis_[at(sweeper)].sweeper);
  const cairo_box box = get_box();
  // Outside the window the result depends on crop: the nearest border, or a layout_error for
  // callers that must not draw there.
  if (stamp > axis.value + axis.page_size) {
    if (!crop) throw errors::layout_error("Time right of the waveform box");
    return pixel(box.x2);
  }
  if (stamp < axis.value) {
    if (!crop) throw errors::layout_error("Time left of the waveform box");
    return pixel(box.x1);
  }
  // An empty page has no column for its one time (0/0).
  if (axis.page_size <= 0.0) throw errors::constraint_error("Empty page of the time axis");
  // The inverse of the mapping in get_time: with the box from 50 to 450, the window from 100 and a
  // page of 20, time 105 falls on pixel 150.
  return pixel(box.x1 + (box.x2 - box.x1) * (stamp - axis.value) / axis.page_size);
}

double gtk_oscilloscope_record::get_value(group_number group, gint y) const {
  check_positive(group);
  if (group > groups_number_) throw errors::constraint_error("Wrong group number");
  const auto axis =
      gtk::layered::waveform::get_axis(groups_[static_cast<std::size_t>(group - 1)].amplifier);
  const cairo_box box = get_box();
  // The top of the box is the upper end of the range, because pixels count downwards. An empty box
  // is settled by these two tests and never reaches the division.
  if (y <= box.y1) return axis.value + axis.page_size;
  if (y >= box.y2) return axis.value;
  // With the box from 0 to 200, value 0 and page 10, pixel 50 gives 7.5.
  return axis.value + axis.page_size * (box.y2 - y) / (box.y2 - box.y1);
}

double gtk_oscilloscope_record::get_value(amplifier_type amplifier, gint y) const {
  return get_value(get_group(amplifier), y);
}

gint gtk_oscilloscope_record::get_y(group_number group, double value, bool crop) const {
  check_positive(group);
  if (group > groups_number_) throw errors::constraint_error("Wrong channel group number");
  const auto axis =
      gtk::layered::waveform::get_axis(groups_[static_cast<std::size_t>(group - 1)].amplifier);
  const cairo_box box = get_box();
  if (value < axis.value) {
    if (!crop) throw errors::layout_error("Value below the waveform box");
    return pixel(box.y2);
  }
  if (value > axis.value + axis.page_size) {
    if (!crop) throw errors::layout_error("Value above the waveform box");
    return pixel(box.y1);
  }
  if (axis.page_size <= 0.0) throw errors::constraint_error("Empty page of the value axis");
  // The way back: value 7.5 in the same box gives 200 - 200 * 7.5 / 10, which is pixel 50.
  return pixel(box.y2 - (box.y2 - box.y1) * (value - axis.value) / axis.page_size);
}

gint gtk_oscilloscope_record::get_y(amplifier_type amplifier, double value, bool crop) const {
  return get_y(get_group(amplifier), value, crop);
}

waveform_layer& gtk_oscilloscope_record::get_waveform(channel_number channel) const {
  check_channel(channel);
  // The reference is good until the channel is deleted or the widget destroyed.
  return *channels_[static_cast<std::size_t>(channel - 1)].waveform;
}

ring_buffer& gtk_oscilloscope_record::get_buffer(channel_number channel) const {
  check_channel(channel);
  return *channels_[static_cast<std::size_t>(channel - 1)].source;
}

// ---------------------------------------------------------------------------------------
// Axes

namespace {

namespace annotation = gtk::layered::graph_paper_annotation;
using annotation::axis_alignment;
using annotation::axis_location;
using annotation::axis_orientation;
using gtk::layered::line_parameters;
using gtk::layered::graph_paper::graph_paper_layer;
using gtk::layered::line::line_layer;

constexpr GdkColor black{0, 0, 0, 0};
constexpr GdkColor grey{0, 32768, 32768, 32768};
constexpr GdkColor white_color{0, 65535, 65535, 65535};
// Layers are created with this box and get their real one from the style_changed methods, which
// box_changed calls.
constexpr cairo_box placeholder_box{-0.5, -0.5, 0.5, 0.5};

line_layer* new_axis_line(gtk::layered::abstract_layer& background) {
  // Placed just above the background and so beneath the layers already lying there. Its ends,
  // width and colour are filled in when the axis is styled.
  return line_layer::add_line(background.atop(), {0.0, 0.0}, 0.0, 1.0, 1.0, black, 1.0,
                              CAIRO_LINE_CAP_BUTT, false, false);
}

graph_paper_layer* new_paper(gtk::layered::layer_location& under, const GdkColor& major,
                             const GdkColor& minor, GtkAdjustment* x_axis, GtkAdjustment* y_axis) {
  // The callers pass one adjustment and null for the other, depending on whether the paper serves
  // a time or a value axis.
  return graph_paper_layer::add_graph_paper(under, placeholder_box, 50, 50, 1.0, 1.0, major, minor,
                                            CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_BUTT, x_axis,
                                            y_axis, false, false);
}

template <class Layer>
void free_axis_layer(Layer*& layer) {
  // Takes the pointer by reference and clears it, so freeing twice or freeing an absent layer does
  // nothing.
  if (layer != nullptr) gtk::layered::free_layer(std::exchange(layer, nullptr));
}

// Sets the texts anew keeping all but what `change` modifies.
struct text_settings {
  // A snapshot of all text settings of a layer. The layer accepts only the full set, so a caller
  // reads it, changes a few fields and applies the whole.
  axis_location location;
  pango::cairo::fonts::pango_cairo_font face;
  double height;
  double stretch;
  GdkColor color;
  double angle;
  gtk::layered::alignment justify_x;
  gtk::layered::vertical_alignment justify_y;
  bool superscript;
  GdkColor background;
  double border;
  double overlap;
  double opacity;

  explicit text_settings(const annotation::graph_paper_annotation_layer& layer)
      : location(layer.get_location()), face(layer.get_face()), height(layer.get_height()),
        stretch(layer.get_stretch()), color(layer.get_color()), angle(layer.get_text_angle()),
        justify_x(layer.get_justify_x()), justify_y(layer.get_justify_y()),
        superscript(layer.get_superscript()), background(layer.get_background_color()),
        border(layer.get_border()), overlap(layer.get_overlap()), opacity(layer.get_opacity()) {}

  void apply(annotation::graph_paper_annotation_layer& layer) const {
    layer.set(location, face, height, stretch, color, angle, justify_x, justify_y, superscript,
              background, border, overlap, opacity);
  }
};

// A colour style property, or none when it holds none.
std::optional<GdkColor> styled_color(GtkWidget* widget, const std::string& property) {
  glib::object::value result;
  styles::style_get(widget, property, result);
  // A colour property has no default, so a style that does not name it ends in one of these two
  // tests and the caller uses its own colour.
  if (!G_VALUE_HOLDS(result.get(), GDK_TYPE_COLOR)) return std::nullopt;
  const auto* color = static_cast<const GdkColor*>(g_value_get_boxed(result.get()));
  if (color == nullptr) return std::nullopt;
  return *color;
}

axis_family_style::line_style read_line_style(GtkWidget* widget, const std::string& prefix) {
  // The prefix "time-line" asks for "time-line-color", "time-line-width" and "time-line-cap", the
  // names given by install_axis.
  return {styled_color(widget, prefix + "-color"),
          static_cast<double>(styles::style_get<guint>(widget, prefix + "-width")),
          styles::line_cap_property::style_get(widget, prefix + "-cap")};
}

// One axis family's style properties ("time" or "values").
axis_family_style read_family_style(GtkWidget* widget, const std::string& family) {
  axis_family_style style;
  // The tick length is a height for the time family and a width for the values family, hence the
  // two names.
  style.tick = styles::style_get<guint>(widget, family == "time" ? "time-tick-height"
                                                                 : "values-tick-width");
  if (family == "time") style.step = styles::style_get<guint>(widget, "time-tick-step");
  style.line = read_line_style(widget, family + "-line");
  style.major = read_line_style(widget, family + "-major-tick");
  style.minor = read_line_style(widget, family + "-minor-tick");
  style.text_border_color = styled_color(widget, family + "-text-border-color");
  style.text_border = static_cast<double>(styles::style_get<guint>(widget, family + "-text-border"));
  style.text_overlap = static_cast<double>(styles::style_get<gint>(widget, family + "-text-overlap"));
  style.text_border_opacity = styles::style_get<gdouble>(widget, family + "-text-border-opacity");
  return style;
}

// The tick text rectangle of one axis family.
struct text_border {
  GdkColor background;
  double border;
  double overlap;
  double opacity;
};

// The background given is used when the style names no colour for the text rectangle. An opacity
// outside 0 to 1, or a NaN, is refused before it reaches a layer.
text_border styled_text_border(const axis_family_style& style, const GdkColor& background) {
  const double opacity = style.text_border_opacity;
  if (!(opacity >= 0.0 && opacity <= 1.0)) {
    throw errors::constraint_error("Opacity out of range");
  }
  return {style.text_border_color.value_or(background), style.text_border, style.text_overlap,
          opacity};
}

line_parameters styled_line(const axis_family_style::line_style& style,
                            const line_parameters& current) {
  // Starts from the line as it is, so whatever the style does not cover is kept.
  line_parameters line = current;
  line.color = style.color.value_or(current.color);
  line.width = style.width;
  line.line_cap = style.line_cap;
  return line;
}

void check_font(double height, double stretch) {
  // Written as negated tests so that a NaN height or stretch is refused as well.
  if (!(height > 0.0)) throw errors::constraint_error("Non-positive height");
  if (!(stretch > 0.0)) throw errors::constraint_error("Non-positive stretch");
}

// The tick text font of an axis of either family (checked by check_font): kept in its
// data and given to its texts at once when they are `shown`.
void set_axis_font(axis_data& data, bool shown,
                   const pango::cairo::fonts::pango_cairo_font& face, double height,
                   double stretch, const GdkColor& color, double angle, bool superscript) {
  // Kept even when no texts exist, since create_annotation takes the font from here when the axis
  // is shown later.
  data.angle = angle;
  data.color = color;
  data.height = height;
  data.stretch = stretch;
  data.face = face;
  if (shown && data.texts != nullptr) {
    // Starts from the layer's present settings, so its position, alignment and rectangle are not
    // disturbed.
    text_settings settings(*data.texts);
    settings.face = face;
    settings.height = height;
    settings.stretch = stretch;
    settings.color = color;
    settings.angle = angle;
    settings.superscript = superscript;
    settings.apply(*data.texts);
  }
}

// The tick text alignment of an axis of either family, likewise.
void set_axis_alignment(axis_data& data, bool shown, gtk::layered::alignment horizontal,
                        gtk::layered::vertical_alignment vertical, bool superscript) {
  data.justify_x = horizontal;
  data.justify_y = vertical;
  // A hidden axis only remembers the alignment and applies it when its texts are created.
  if (shown && data.texts != nullptr) {
    text_settings settings(*data.texts);
    settings.justify_x = horizontal;
    settings.justify_y = vertical;
    settings.superscript = superscript;
    settings.apply(*data.texts);
  }
}

}  // namespace

// Time axes

void gtk_oscilloscope_record::set_time_axis(sweeper_type sweeper, bool visible, bool as_time) {
  try {
    time_axis_data& data = time_axis_[at(sweeper)];
    // Only a change of visibility or of the time mode goes on, so repeated calls send no signal.
    if (visible == data.on && as_time == data.time_mode) return;
    if (layers_ == nullptr) throw errors::use_error("The oscilloscope is destroyed");
    if (visible) {
      if (data.on) {
        // The layer for calendar times is of another type than the one for numbers. A change of
        // mode on a visible axis therefore takes the axis down first and builds it again below.
        set_time_axis(sweeper, false, as_time);
      } else {
        data.time_mode = as_time;
      }
      // A height set by the program wins over the style property.
      if (!data.width_set) {
        data.width = styles::style_get<guint>(get_gtk_widget(), "time-axis-height");
      }
      // The offset takes the room from the waveform box in get_box. It is separate from width,
      // which is remembered while the axis is hidden.
      data.offset = data.width;
      data.line = new_axis_line(*background_);
      // A visible grid already has a paper on this sweeper, which then draws the ticks as well.
      // The line has to exist first, as the new paper is placed above it.
      if (!data.grid) data.ticks = new_paper(*data.line, black, grey, data.sweeper, nullptr);
      if (data.face.mode() == pango::cairo::fonts::font_type::null_font) data.face = default_face_;
      // Needs line, ticks and font in place, so it comes last.
      data.texts = create_annotation(sweeper);
    } else {
      data.offset = 0.0;
      data.time_mode = as_time;
      free_axis_layer(data.texts);
      free_axis_layer(data.line);
      // The grid goes on using the paper after the axis is gone.
      if (!data.grid) free_axis_layer(data.ticks);
    }
    data.on = visible;
    // The slider shows its own time text only while no axis texts do so.
    if (data.scale != nullptr) gtk_scale_set_draw_value(GTK_SCALE(data.scale), !visible);
    // Runs after data.on is set, because the styling that follows depends on it.
    box_changed();
    emit(signal_ids[x_axis_toggled], static_cast<guint>(sweeper));
  } catch (...) {
    log_fault("Set_Time_Axis");
  }
}

bool gtk_oscilloscope_record::get_time_axis(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].on;
}

bool gtk_oscilloscope_record::get_time_axis_as_time(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].time_mode;
}

annotation::graph_paper_annotation_layer* gtk_oscilloscope_record::get_time_axis_annotation(
    sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].texts;
}

void gtk_oscilloscope_record::set_time_axis_height(sweeper_type sweeper, guint height) {
  try {
    time_axis_data& data = time_axis_[at(sweeper)];
    // Noted even if the height is the same, so that the style no longer replaces it.
    data.width_set = true;
    if (data.width == height) return;
    data.width = height;
    // A hidden axis only remembers the height; its offset stays zero.
    if (data.on) {
      data.offset = height;
      box_changed();
    }
    // The value sliders stand beside the area and have fillers as high as the time axes. These
    // must follow, or slider and waveform box drift apart.
    for (amplifier_type a : {amplifier_type::left, amplifier_type::right}) {
      const values_axis_data& axis = values_axis_[at(a)];
      if (axis.scale == nullptr) continue;
      GtkWidget* fill = sweeper == sweeper_type::upper ? axis.upper_fill : axis.lower_fill;
      if (fill != nullptr) gtk_widget_set_size_request(fill, 1, get_annotation_height(sweeper));
    }
  } catch (...) {
    log_fault("Set_Time_Axis_Height");
  }
}

guint gtk_oscilloscope_record::get_time_axis_height(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].width;
}

void gtk_oscilloscope_record::set_time_grid(sweeper_type sweeper, bool visible) {
  try {
    time_axis_data& data = time_axis_[at(sweeper)];
    if (visible == data.grid) return;
    if (layers_ == nullptr) throw errors::use_error("The oscilloscope is destroyed");
    // With a visible axis the paper exists already, and the restyling below merely extends it over
    // the box. A paper of its own is needed only without the axis.
    if (visible && !data.on) {
      data.ticks =
          new_paper(background_->atop(), major_color_, minor_color_, data.sweeper, nullptr);
    } else if (!visible && !data.on) {
      free_axis_layer(data.ticks);
    }
    data.grid = visible;
    // The flag is set before this, since the extent of the paper depends on it.
    style_changed_time_axis(sweeper_type::upper);
    style_changed_time_axis(sweeper_type::lower);
    emit(signal_ids[x_grid_toggled], static_cast<guint>(sweeper));
  } catch (...) {
    log_fault("Set_Time_Grid");
  }
}

bool gtk_oscilloscope_record::get_time_grid(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].grid;
}

void gtk_oscilloscope_record::set_time_scale(sweeper_type sweeper, bool visible) {
  try {
    time_axis_data& data = time_axis_[at(sweeper)];
    if (data.no_scale == !visible) return;
    data.no_scale = !visible;
    // Setting the present state again leaves the sweeper alone but makes set_frozen build or
    // remove the slider under the new rule.
    set_frozen(sweeper, get_frozen(sweeper));
  } catch (...) {
    log_fault("Set_Time_Scale");
  }
}

bool gtk_oscilloscope_record::get_time_scale(sweeper_type sweeper) const {
  return !time_axis_[at(sweeper)].no_scale;
}

void gtk_oscilloscope_record::set_time_text_alignment(sweeper_type sweeper,
                                                      gtk::layered::alignment horizontal,
                                                      gtk::layered::vertical_alignment vertical) {
  try {
    time_axis_data& data = time_axis_[at(sweeper)];
    // The texts are changed at once when the axis is visible, otherwise at its next showing.
    set_axis_alignment(data, data.on, horizontal, vertical, superscript_);
  } catch (...) {
    log_fault("Set_Time_Text_Alignment");
  }
}

gtk::layered::alignment gtk_oscilloscope_record::get_time_text_horizontal_alignment(
    sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].justify_x;
}

gtk::layered::vertical_alignment gtk_oscilloscope_record::get_time_text_vertical_alignment(
    sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].justify_y;
}

void gtk_oscilloscope_record::set_time_text_font(sweeper_type sweeper,
                                                 const pango::cairo::fonts::pango_cairo_font& face,
                                                 double height, double stretch,
                                                 const GdkColor& color, double angle) {
  try {
    // A bad size is logged and leaves the former font in place, as nothing has been stored yet.
    check_font(height, stretch);
    time_axis_data& data = time_axis_[at(sweeper)];
    set_axis_font(data, data.on, face, height, stretch, color, angle, superscript_);
  } catch (...) {
    log_fault("Set_Time_Text_Font");
  }
}

pango::cairo::fonts::pango_cairo_font gtk_oscilloscope_record::get_time_text_face(
    sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].face;
}
double gtk_oscilloscope_record::get_time_text_height(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].height;
}
double gtk_oscilloscope_record::get_time_text_stretch(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].stretch;
}
GdkColor gtk_oscilloscope_record::get_time_text_color(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].color;
}
double gtk_oscilloscope_record::get_time_text_angle(sweeper_type sweeper) const {
  return time_axis_[at(sweeper)].angle;
}

void gtk_oscilloscope_record::set_time_tooltip_suffix(channel_number channel,
                                                      std::string_view suffix) {
  check_channel(channel);
  // Stands after the time in the channel's tooltip entry, and appears only when times are shown
  // there.
  channels_[static_cast<std::size_t>(channel - 1)].tip_x_suffix = std::string(suffix);
}

std::string gtk_oscilloscope_record::get_time_tooltip_suffix(channel_number channel) const {
  check_channel(channel);
  return +channels_[static_cast<std::size_t>(channel - 1)].tip_x_suffix;
}

void gtk_oscilloscope_record::set_tooltip_annotation(channel_number channel,
                                                     std::string_view text) {
  check_channel(channel);
  // Stands before the value in the tooltip entry; it is empty until it has been set.
  channels_[static_cast<std::size_t>(channel - 1)].tip_prefix = std::string(text);
}

std::string gtk_oscilloscope_record::get_tooltip_annotation(channel_number channel) const {
  check_channel(channel);
  return +channels_[static_cast<std::size_t>(channel - 1)].tip_prefix;
}

annotation::graph_paper_annotation_layer* gtk_oscilloscope_record::create_annotation(
    sweeper_type sweeper) {
  time_axis_data& data = time_axis_[at(sweeper)];
  // White is the rectangle's colour until a style names another one. Later restyling falls back to
  // the colour the layer has by then.
  const text_border border = styled_text_border(family_style(true), white_color);
  const axis_location location{axis_orientation::horizontal, axis_alignment::absolute, -0.5, -0.5,
                               0.0};
  const gtk::layered::fill_opacity opacity(border.opacity);
  // The mode decides the type of layer, which is fixed from then on; this is why set_time_axis
  // rebuilds the axis when the mode changes.
  if (data.time_mode) {
    return annotation::graph_paper_time_annotation_layer::add_graph_paper_time_annotation(
        data.line->atop(), data.ticks, location, data.face, data.height, data.stretch,
        data.color, data.angle, data.justify_x, data.justify_y, true, border.background,
        border.border, border.overlap, opacity, false, false);
  }
  // The location is a placeholder, and the superscript setting given here is replaced by
  // superscript_ when style_changed_time_axis runs.
  return annotation::graph_paper_annotation_layer::add_graph_paper_annotation(
      data.line->atop(), data.ticks, location, data.face, data.height, data.stretch, data.color,
      data.angle, data.justify_x, data.justify_y, true, border.background, border.border,
      border.overlap, opacity, false, false);
}

void gtk_oscilloscope_record::style_changed_time_axis(sweeper_type sweeper) {
  try {
    // A style or size change may still arrive after destruction; there is nothing left to style
    // then.
    if (layers_ == nullptr) return;
    time_axis_data& data = time_axis_[at(sweeper)];
    const cairo_box box = get_box();
    const bool lower = sweeper == sweeper_type::lower;
    const axis_family_style& style = family_style(true);
    double tick_height = 0.0;
    if (data.on) {
      tick_height = static_cast<double>(style.tick);
      const line_parameters line = styled_line(style.line, data.line->get_line());
      // The half pixel puts the line on the middle of a pixel row, where a line of width 1 is
      // drawn sharp: 276 gives 276.5.
      const double y = std::floor(lower ? box.y2 : box.y1) + 0.5;
      data.line->set({box.x1, y}, {box.x2, y}, line, 1.0);
      axis_location location = data.texts->get_location();
      location.from = box.x1;
      location.to = box.x2;
      // Centres the text in the room between the tick ends and the outer edge. With an offset of
      // 24 and ticks of 5 it lies 14.5 pixels from the box, midway between 5 and 24.
      location.value = lower ? box.y2 + (data.offset + tick_height) / 2.0
                             : box.y1 - (data.offset + tick_height) / 2.0;
      const text_border border = styled_text_border(style, data.texts->get_background_color());
      data.texts->set(location, data.face, data.height, data.stretch, data.color, data.angle,
                      data.justify_x, data.justify_y, superscript_, border.background,
                      border.border, border.overlap, border.opacity);
    }
    if (!data.on && !data.grid) return;
    if (data.ticks == nullptr) return;
    cairo_box paper{box.x1, 0.0, box.x2, 0.0};
    if (lower) {
      // One paper serves both grid and ticks, and its height tells which are seen. For a box from
      // 0 to 276 with ticks of 5 on the lower axis it spans 276 to 281 with the axis alone, 0 to
      // 276 with the grid alone and 0 to 281 with both.
      paper.y1 = data.grid ? box.y1 : box.y2;
      paper.y2 = data.on ? box.y2 + tick_height : box.y2;
    } else {
      paper.y1 = data.on ? box.y1 - tick_height : box.y1;
      // The upper axis mirrors this: ticks reach above the box and the grid down to its lower
      // edge.
      paper.y2 = data.grid ? box.y2 : box.y1;
    }
    const line_parameters major = styled_line(style.major, data.ticks->get_major_line());
    const line_parameters minor = styled_line(style.minor, data.ticks->get_minor_line());
    const guint step = style.step;
    // A step of zero would put no distance between ticks, so it is refused before the paper sees
    // it.
    if (step == 0) throw errors::constraint_error("Non-positive tick step");
    data.ticks->set(paper, step, 50, major, minor);
  } catch (...) {
    log_fault("Style_Changed_Time_Axis");
  }
}

const axis_family_style& gtk_oscilloscope_record::family_style(bool time) {
  std::optional<axis_family_style>& style = time ? time_style_ : values_style_;
  // Read on first use and kept until on_style_updated drops it. Resizing restyles every axis, and
  // this saves reading all the properties each time.
  if (!style) style = read_family_style(get_gtk_widget(), time ? "time" : "values");
  return *style;
}

gint gtk_oscilloscope_record::get_annotation_height(sweeper_type sweeper) const {
  const time_axis_data& data = time_axis_[at(sweeper)];
  // A hidden axis takes no room, although its width is still remembered.
  return data.on ? static_cast<gint>(data.width) : 0;
}

// Value axes

void gtk_oscilloscope_record::set_values_axis(amplifier_type amplifier, bool visible) {
  try {
    values_axis_data& data = values_axis_[at(amplifier)];
    // Ticks and texts are taken from the amplifier of a group, so an axis without a group cannot
    // be shown.
    if (data.group == 0) throw errors::constraint_error("No group assigned");
    if (visible == data.on) return;
    if (layers_ == nullptr) throw errors::use_error("The oscilloscope is destroyed");
    // The middle axis is drawn inside the waveform box. It takes no room at the border, so its
    // offset stays zero.
    const bool side = amplifier != amplifier_type::middle;
    if (visible) {
      if (!data.width_set) {
        data.width = styles::style_get<guint>(get_gtk_widget(), "values-axis-width");
      }
      if (side) data.offset = data.width;
      data.line = new_axis_line(*background_);
      // As with the time axes, a paper that already serves the grid is used for the ticks too.
      if (!data.grid) {
        data.ticks = new_paper(*data.line, black, grey, nullptr,
                               groups_[static_cast<std::size_t>(data.group - 1)].amplifier);
      }
      if (data.face.mode() == pango::cairo::fonts::font_type::null_font) data.face = default_face_;
      data.texts = create_annotation(amplifier);
    } else {
      if (side) data.offset = 0.0;
      free_axis_layer(data.texts);
      free_axis_layer(data.line);
      if (!data.grid) free_axis_layer(data.ticks);
    }
    data.on = visible;
    // Changes the box for all layers, as a new side axis narrows the room for waveforms and time
    // axes alike.
    box_changed();
    emit(signal_ids[y_axis_toggled], static_cast<guint>(amplifier));
  } catch (...) {
    log_fault("Set_Values_Axis");
  }
}

bool gtk_oscilloscope_record::get_values_axis(amplifier_type amplifier) const {
  const values_axis_data& data = values_axis_[at(amplifier)];
  // Without a group the answer is false, whatever was set before.
  return data.group != 0 && data.on;
}

void gtk_oscilloscope_record::set_values_grid(amplifier_type amplifier, bool visible) {
  try {
    values_axis_data& data = values_axis_[at(amplifier)];
    if (data.group == 0) throw errors::constraint_error("No group assigned");
    if (visible == data.grid) return;
    if (layers_ == nullptr) throw errors::use_error("The oscilloscope is destroyed");
    // The grid gets a paper of its own only while the axis is hidden; it then lies directly above
    // the background, in the grid colours.
    if (visible && !data.on) {
      data.ticks = new_paper(background_->atop(), major_color_, minor_color_, nullptr,
                             groups_[static_cast<std::size_t>(data.group - 1)].amplifier);
    } else if (!visible && !data.on) {
      free_axis_layer(data.ticks);
    }
    data.grid = visible;
    for (amplifier_type a : {amplifier_type::left, amplifier_type::right, amplifier_type::middle}) {
      style_changed_values_axis(a);
    }
    emit(signal_ids[y_grid_toggled], static_cast<guint>(amplifier));
  } catch (...) {
    log_fault("Set_Values_Grid");
  }
}

bool gtk_oscilloscope_record::get_values_grid(amplifier_type amplifier) const {
  const values_axis_data& data = values_axis_[at(amplifier)];
  return data.group != 0 && data.grid;
}

void gtk_oscilloscope_record::set_values_axis_width(amplifier_type amplifier, guint width) {
  try {
    values_axis_data& data = values_axis_[at(amplifier)];
    // From now on the program's width wins over the style property.
    data.width_set = true;
    if (data.width == width) return;
    data.width = width;
    if (data.on) {
      // The middle axis keeps offset zero at any width.
      if (amplifier != amplifier_type::middle) data.offset = width;
      box_changed();
    }
    if (amplifier == amplifier_type::middle) return;
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      const time_axis_data& time = time_axis_[at(s)];
      if (time.scale == nullptr) continue;
      // The fillers of the time sliders repeat the width of the side axes, so that the slider
      // starts and ends with the waveform box.
      GtkWidget* fill = amplifier == amplifier_type::left ? time.left_fill : time.right_fill;
      if (fill != nullptr) gtk_widget_set_size_request(fill, get_annotation_width(amplifier), 1);
    }
  } catch (...) {
    log_fault("Set_Values_Axis_Width");
  }
}

guint gtk_oscilloscope_record::get_values_axis_width(amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].width;
}

void gtk_oscilloscope_record::set_values_scale(amplifier_type amplifier, bool visible) {
  try {
    values_axis_data& data = values_axis_[at(amplifier)];
    if (data.no_scale == !visible) return;
    data.no_scale = !visible;
    // update_amplifier weighs this flag together with auto-scaling and selections, so allowing the
    // slider does not always bring it up.
    update_amplifier(amplifier);
  } catch (...) {
    log_fault("Set_Values_Scale");
  }
}

bool gtk_oscilloscope_record::get_values_scale(amplifier_type amplifier) const {
  return !values_axis_[at(amplifier)].no_scale;
}

annotation::graph_paper_annotation_layer* gtk_oscilloscope_record::get_values_axis_annotation(
    amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].texts;
}

void gtk_oscilloscope_record::set_values_alignment(amplifier_type amplifier,
                                                   gtk::layered::alignment horizontal,
                                                   gtk::layered::vertical_alignment vertical) {
  try {
    values_axis_data& data = values_axis_[at(amplifier)];
    // Returns before touching the layer when nothing changes; the time axis version applies the
    // settings every time.
    if (horizontal == data.justify_x && vertical == data.justify_y) return;
    set_axis_alignment(data, data.on && data.group != 0, horizontal, vertical, superscript_);
  } catch (...) {
    log_fault("Set_Values_Alignment");
  }
}

gtk::layered::alignment gtk_oscilloscope_record::get_values_horizontal_alignment(
    amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].justify_x;
}

void gtk_oscilloscope_record::set_values_text_font(
    amplifier_type amplifier, const pango::cairo::fonts::pango_cairo_font& face, double height,
    double stretch, const GdkColor& color, double angle) {
  try {
    // Checked first, so a wrong height or stretch changes neither the stored font nor the texts.
    check_font(height, stretch);
    values_axis_data& data = values_axis_[at(amplifier)];
    // The values texts take a new font whether or not the axis is shown.
    set_axis_font(data, true, face, height, stretch, color, angle, superscript_);
  } catch (...) {
    log_fault("Set_Values_Text_Font");
  }
}

double gtk_oscilloscope_record::get_values_text_angle(amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].angle;
}
GdkColor gtk_oscilloscope_record::get_values_text_color(amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].color;
}
pango::cairo::fonts::pango_cairo_font gtk_oscilloscope_record::get_values_text_face(
    amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].face;
}
double gtk_oscilloscope_record::get_values_text_height(amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].height;
}
double gtk_oscilloscope_record::get_values_text_stretch(amplifier_type amplifier) const {
  return values_axis_[at(amplifier)].stretch;
}

void gtk_oscilloscope_record::set_values_tooltip_suffix(channel_number channel,
                                                        std::string_view suffix) {
  check_channel(channel);
  // Stands right after the value in the tooltip entry, before the time if one is shown.
  channels_[static_cast<std::size_t>(channel - 1)].tip_y_suffix = std::string(suffix);
}

std::string gtk_oscilloscope_record::get_values_tooltip_suffix(channel_number channel) const {
  check_channel(channel);
  return +channels_[static_cast<std::size_t>(channel - 1)].tip_y_suffix;
}

annotation::graph_paper_annotation_layer* gtk_oscilloscope_record::create_annotation(
    amplifier_type amplifier) {
  values_axis_data& data = values_axis_[at(amplifier)];
  const text_border border = styled_text_border(family_style(false), white_color);
  // Vertical texts run along the box height. The numbers are placeholders for the location that
  // style_changed_values_axis computes.
  const axis_location location{axis_orientation::vertical, axis_alignment::absolute, -0.5, 0.5,
                               0.0};
  return annotation::graph_paper_annotation_layer::add_graph_paper_annotation(
      data.line->atop(), data.ticks, location, data.face, data.height, data.stretch, data.color,
      data.angle, data.justify_x, data.justify_y, superscript_, border.background, border.border,
      border.overlap, gtk::layered::fill_opacity(border.opacity), false, false);
}

void gtk_oscilloscope_record::style_changed_values_axis(amplifier_type amplifier) {
  try {
    if (layers_ == nullptr) return;
    values_axis_data& data = values_axis_[at(amplifier)];
    const cairo_box box = get_box();
    const axis_family_style& style = family_style(false);
    // The tick width sets how far ticks reach out of the box and how far the texts stand from it.
    const double w = static_cast<double>(style.tick);
    if (data.on) {
      const line_parameters line = styled_line(style.line, data.line->get_line());
      double x = 0.0;
      axis_location location = data.texts->get_location();
      switch (amplifier) {
        case amplifier_type::left:
          x = std::floor(box.x1) + 0.5;
          // Puts the texts just beyond the outer end of the ticks; the right alignment set in
          // do_init makes them end there.
          location.value = box.x1 - w;
          break;
        case amplifier_type::middle:
          // For a box from 50 to 400 the line stands at 225.5, again in the middle of a pixel
          // column, and the texts start one tick width right of the centre.
          x = std::round((box.x1 + box.x2) / 2.0) + 0.5;
          location.value = (box.x1 + box.x2) / 2.0 + w;
          break;
        case amplifier_type::right:
          x = std::floor(box.x2) + 0.5;
          location.value = box.x2 + w;
          break;
      }
      data.line->set({x, box.y1}, {x, box.y2}, line, 1.0);
      location.from = box.y1;
      location.to = box.y2;
      const text_border border = styled_text_border(style, data.texts->get_background_color());
      data.texts->set(location, data.face, data.height, data.stretch, data.color, data.angle,
                      data.justify_x, data.justify_y, superscript_, border.background,
                      border.border, border.overlap, border.opacity);
    }
    if ((!data.on && !data.grid) || data.ticks == nullptr) return;
    cairo_box paper{0.0, box.y1, 0.0, box.y2};
    switch (amplifier) {
      case amplifier_type::left:
        // The paper starts a tick width outside the box when the axis is visible and crosses the
        // box when the grid is. For x1 = 50 and ticks of 5, the axis alone gives 45 to 50.
        paper.x1 = data.on ? box.x1 - w : box.x1;
        paper.x2 = data.grid ? box.x2 : box.x1;
        break;
      case amplifier_type::right:
        paper.x1 = data.grid ? box.x1 : box.x2;
        paper.x2 = data.on ? box.x2 + w : box.x2;
        break;
      case amplifier_type::middle:
        // With the grid the paper fills the box. Without it a strip one tick wide is centred: a
        // box from 50 to 400 and ticks of 5 give 222.5 to 227.5.
        if (data.grid) {
          paper.x1 = box.x1;
          paper.x2 = box.x2;
        } else {
          paper.x1 = (box.x1 + box.x2 - w) / 2.0;
          paper.x2 = paper.x1 + w;
        }
        break;
    }
    const line_parameters major = styled_line(style.major, data.ticks->get_major_line());
    const line_parameters minor = styled_line(style.minor, data.ticks->get_minor_line());
    // Checked before the conversion to an unsigned tick length.
    if (w <= 0.0) throw errors::constraint_error("Non-positive tick width");
    data.ticks->set(paper, static_cast<guint>(w), 50, major, minor);
  } catch (...) {
    log_fault("Style_Changed_Values_Axis");
  }
}

gint gtk_oscilloscope_record::get_annotation_width(amplifier_type amplifier) const {
  const values_axis_data& data = values_axis_[at(amplifier)];
  return data.on ? static_cast<gint>(data.width) : 0;
}

// Shared text and grid style

void gtk_oscilloscope_record::set_superscript(bool superscript) {
  try {
    // Stored as well as applied, since the font, alignment and styling methods pass the stored
    // setting on.
    superscript_ = superscript;
    const auto restyle = [superscript](annotation::graph_paper_annotation_layer* texts) {
      if (texts == nullptr) return;
      text_settings settings(*texts);
      settings.superscript = superscript;
      settings.apply(*texts);
    };
    // Axes without texts are passed over by the null test in restyle.
    for (const values_axis_data& axis : values_axis_) restyle(axis.texts);
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      restyle(time_axis_[at(s)].texts);
    }
  } catch (...) {
    log_fault("Set_Superscript");
  }
}

void gtk_oscilloscope_record::set_grid_colors(const GdkColor& major_color,
                                              const GdkColor& minor_color) {
  // Kept for grids switched on later; the papers that exist are recoloured below.
  major_color_ = major_color;
  minor_color_ = minor_color;
  const auto recolor = [&](graph_paper_layer* paper) {
    if (paper == nullptr) return;
    line_parameters major = paper->get_major_line();
    line_parameters minor = paper->get_minor_line();
    major.color = major_color;
    minor.color = minor_color;
    // The paper takes its settings as a whole, so box, tick lengths and the other line settings
    // are read back and only the two colours change.
    paper->set(paper->get_box(), paper->get_x_tick_length(), paper->get_y_tick_length(), major,
               minor);
  };
  for (const values_axis_data& axis : values_axis_) {
    // A value axis has a paper only after a group was assigned to it.
    if (axis.group > 0) recolor(axis.ticks);
  }
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    recolor(time_axis_[at(s)].ticks);
  }
}

void gtk_oscilloscope_record::get_grid_colors(GdkColor& major_color, GdkColor& minor_color) const {
  major_color = major_color_;
  minor_color = minor_color_;
}

void gtk_oscilloscope_record::on_toggle_grid() {
  bool defined = false;
  bool on = false;
  for (amplifier_type a : {amplifier_type::left, amplifier_type::right}) {
    if (!has_group(a)) continue;
    // The first usable axis decides for all: if its grid is off the command switches grids on,
    // otherwise off.
    if (!defined) {
      on = !get_values_grid(a);
      defined = true;
    }
    set_values_grid(a, on);
    // Switching on stops after one axis, as two value grids with different scales would overlap.
    // Switching off goes through both sides.
    if (on) break;
  }
  for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
    // A time axis that no channel uses is passed over. The direction chosen by the value axes
    // holds here too, and only without a usable value axis does the first time axis decide.
    if (time_axis_[at(s)].channels <= 0) continue;
    if (!defined) {
      on = !get_time_grid(s);
      defined = true;
    }
    set_time_grid(s, on);
    if (on) break;
  }
}

}  // namespace gtk::oscilloscope
