// The oscilloscope "GtkOscilloscope": a GTK grid around a layered drawing area on which
// channels of time-stamped values are drawn as waveforms against two time axes (sweepers)
// and the value scales of their groups (amplifiers).
//
// A channel is a ring data buffer drawn by a waveform layer; channels of one group share an
// amplifier. Channel numbers are positions 1 .. channels_number and follow deletions and
// moves; groups only grow. Everything runs on the GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdk/color/ihls.hpp"
#include "glib/object.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/graph_paper.hpp"
#include "gtk/layered/graph_paper_annotation.hpp"
#include "gtk/layered/line.hpp"
#include "gtk/layered/rectangle.hpp"
#include "gtk/layered/refresh_engine.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk/layered/waveform/amplifier.hpp"
#include "gtk/layered/waveform/ring_data_buffer.hpp"
#include "gtk/layered/waveform/sweeper.hpp"
#include "pango/cairo/fonts.hpp"

namespace gtk::oscilloscope {

using gtk::layered::cairo_box;
using gtk::layered::interpolation_mode;
using gtk::layered::waveform::calendar_clock;
using gtk::layered::waveform::real_clock;
using ring_buffer = gtk::layered::waveform::ring_data_buffer::gtk_wavefrom_ring_data_buffer_record;
using waveform_layer = gtk::layered::waveform::waveform_layer;

using channel_count = std::int32_t;
using channel_number = std::int32_t;
using group_count = std::int32_t;
using group_number = std::int32_t;

enum class sweeper_type : std::uint8_t { upper, lower };
enum class amplifier_type : std::uint8_t { left, right, middle };
enum class selection_action : std::uint8_t {
  interactive, zoom_in, zoom_in_time, zoom_in_values, zoom_out, zoom_out_time,
  zoom_out_values, copy_values, copy_differences, copy_range, user_action, none
};
enum class channel_value : std::uint8_t { undefined, absolute, difference };
enum class snapshot_format : std::uint8_t { no_snapshot, pdf_snapshot, svg_snapshot };
enum class drawing_measurement_point : std::uint8_t { refresh_period, drawing_time };

using dropdown_items = std::uint8_t;
inline constexpr dropdown_items grid_item = 1;
inline constexpr dropdown_items hold_release_item = 2;
inline constexpr dropdown_items interpolation_item = 4;
inline constexpr dropdown_items latest_data_item = 8;
inline constexpr dropdown_items snapshot_item = 16;
inline constexpr dropdown_items undo_redo_item = 32;

using zooming_state = std::uint8_t;
inline constexpr zooming_state values_zooming = 1;
inline constexpr zooming_state time_zooming = 2;

inline constexpr const char* class_name = "GtkOscilloscope";
inline constexpr std::size_t signals_count = 16;
extern const std::array<const char*, signals_count> signal_names;

// Indices into signal_names.
enum signal_index : std::size_t {
  autoscaling_changed, raster_mode_changed, freezing_changed, offset_changed, group_changed,
  x_axis_toggled, y_axis_toggled, x_grid_toggled, y_grid_toggled, visibility_toggled,
  interpolation_changed, position_changed, channel_added, channel_deleted, snapshot_captured,
  extrapolation_changed
};

// The IHLS colour of pure red, where the automatic channel colours start.
[[nodiscard]] const gdk::color::ihls::gdk_ihls_color& first_color();
// Pure red, the selection rectangle when the style sets no colour.
[[nodiscard]] const GdkColor& selection_color();

// Registers the class on first use (its 16 signals and 55 style properties).
[[nodiscard]] GType get_type();
// The identifier of the signal at `index` (filled by the first construction; all bits set
// before).
[[nodiscard]] guint signal_id(std::size_t index);

// " in Gtk.Oscilloscope." followed by the operation's name.
[[nodiscard]] std::string where(std::string_view name);
// Logs the exception being handled as a fault of `operation` (call in a catch block).
void log_fault(std::string_view operation) noexcept;
// The text held, or "" for none.
[[nodiscard]] std::string operator+(const std::optional<std::string>& text);

class gtk_oscilloscope_record;
using gtk_oscilloscope = gtk_oscilloscope_record*;

// One step of the view's history: what puts one amplifier or sweeper back as it was, or a
// named mark. The lowest item of a recorded group has `first` set.
struct do_item {
  enum class kind : std::uint8_t {
    auto_amplifier,   // switch auto-scaling on
    amplifier_zoom,   // manual scaling over value .. value + page_size
    release_sweeper,  // run again
    running_sweeper,  // run again with page span `page`, the page ending `offset` behind the data
    sweeper_zoom,     // frozen, page span `page` ending at `time`
    stub              // a named mark
  };
  kind what = kind::stub;
  bool first = false;
  glib::object::ref_ptr<GtkAdjustment> object;
  double value = 0.0;
  double page_size = 0.0;
  real_clock::time_point time{};
  std::chrono::nanoseconds page{};
  std::chrono::nanoseconds offset{};
  std::string name;
};
// Top item last.
using items_stack = std::vector<std::unique_ptr<do_item>>;

// The drawing area: a layered widget whose drawings measure themselves for the deviation
// channels and whose size changes move the waveform box.
class gtk_graphs_record : public gtk::layered::gtk_layered_record {
public:
  void refresh(cairo_t* context) override;
  void resized(const GtkAllocation& allocation) override;
  gtk_oscilloscope_record* oscilloscope = nullptr;
};

// What an axis of either family keeps.
struct axis_data {
  bool on = false;
  bool grid = false;
  bool no_scale = false;
  bool width_set = false;
  double offset = 0.0;
  gtk::layered::alignment justify_x = gtk::layered::alignment::center;
  gtk::layered::vertical_alignment justify_y = gtk::layered::vertical_alignment::center;
  // Tick text style; the null face takes the oscilloscope's default face when shown.
  pango::cairo::fonts::pango_cairo_font face;
  GdkColor color{};
  double angle = 0.0;
  double height = 9.0;
  double stretch = 1.0;
  // The axis layers, owned through the drawing area: the line and texts exist while the
  // axis is shown, the ticks while it is shown or its grid is.
  gtk::layered::line::line_layer* line = nullptr;
  gtk::layered::graph_paper::graph_paper_layer* ticks = nullptr;
  gtk::layered::graph_paper_annotation::graph_paper_annotation_layer* texts = nullptr;
  // The slider that moves the axis by hand, in its box between two fillers: the time
  // slider while the sweeper is frozen, the vertical scale while the group's amplifier
  // scales manually.
  GtkWidget* box = nullptr;
  GtkWidget* scale = nullptr;
};

struct time_axis_data : axis_data {
  bool time_mode = true;
  GtkAdjustment* sweeper = nullptr;  // one reference held
  guint width = 24;
  channel_count channels = 0;
  GtkWidget* left_fill = nullptr;
  GtkWidget* right_fill = nullptr;
};

struct values_axis_data : axis_data {
  group_count group = 0;
  guint width = 50;
  GtkWidget* upper_fill = nullptr;
  GtkWidget* lower_fill = nullptr;
};

// The style properties one axis family ("time" or "values") is drawn with. They are read
// once after each style change, not at every size allocation: hundreds of oscilloscopes
// re-reading some forty properties on each allocation kept the main loop waiting.
struct axis_family_style {
  struct line_style {
    std::optional<GdkColor> color;  // none: the line keeps its colour
    double width = 0.0;
    cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT;
  };
  guint tick = 0;  // time-tick-height or values-tick-width
  guint step = 0;  // time-tick-step; unused for values
  line_style line;
  line_style major;
  line_style minor;
  std::optional<GdkColor> text_border_color;
  double text_border = 0.0;
  double text_overlap = 0.0;
  double text_border_opacity = 0.0;
};

struct channel_data {
  waveform_layer* waveform = nullptr;  // owned through the drawing area
  ring_buffer* source = nullptr;       // one reference held
  channel_value status = channel_value::undefined;
  group_number group = 0;
  std::optional<std::string> tip_prefix;
  std::optional<std::string> tip_x_suffix;
  std::optional<std::string> tip_y_suffix;
  double value_1 = 0.0;
  double value_2 = 0.0;
};

struct group_data {
  GtkAdjustment* amplifier = nullptr;  // one reference held
};

struct selection_state {
  gtk::layered::abstract_layer* area = nullptr;
  bool right = false;
  bool below = false;
  bool engaged = false;
  bool saved = false;
  bool dragged = false;  // the pointer is drawing the rectangle: its button is still down
};

class gtk_oscilloscope_record : public glib::object::record {
public:
  using duration = std::chrono::nanoseconds;

  // A record of `size` channels (1 or more; else a constraint_error), not yet a widget.
  explicit gtk_oscilloscope_record(channel_number size);
  ~gtk_oscilloscope_record() override;

  // Constructors: a new oscilloscope (floating, as every new GTK widget). An absent sweeper
  // is created; an absent engine is created with the period (1 s in the engine form) and
  // owned by the widget.
  static gtk_oscilloscope gtk_new(GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
                                  gtk::layered::refresh_engine::layered_refresh_engine* engine,
                                  const GdkColor& background, std::int32_t buffer_size,
                                  channel_number capacity);
  static gtk_oscilloscope gtk_new(GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
                                  duration refresh_period, const GdkColor& background,
                                  std::int32_t buffer_size, channel_number capacity);
  // Initializers for a record made by a derived class.
  void initialize(GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
                  gtk::layered::refresh_engine::layered_refresh_engine* engine,
                  const GdkColor& background, std::int32_t buffer_size);
  void initialize(GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
                  duration refresh_period, const GdkColor& background,
                  std::int32_t buffer_size);

  [[nodiscard]] GtkWidget* get_gtk_widget() const { return GTK_WIDGET(get_object()); }
  [[nodiscard]] gtk_graphs_record& get_layers() const { return *layers_; }

  // Groups and channels.
  virtual group_number add_group(std::string_view name, GtkAdjustment* amplifier = nullptr);
  virtual channel_number add_channel(group_number group, const GdkColor& color,
                                     interpolation_mode mode, bool left, bool right,
                                     std::string_view name, sweeper_type sweeper,
                                     ring_buffer* buffer);
  virtual channel_number add_channel(group_number group, interpolation_mode mode, bool left,
                                     bool right, std::string_view name, sweeper_type sweeper,
                                     ring_buffer* buffer);
  virtual channel_number add_channel(const GdkColor& color, interpolation_mode mode, bool left,
                                     bool right, std::string_view name, sweeper_type sweeper,
                                     ring_buffer* buffer);
  virtual channel_number add_channel(interpolation_mode mode, bool left, bool right,
                                     std::string_view name, sweeper_type sweeper,
                                     ring_buffer* buffer);
  virtual channel_number add_deviation_channel(group_number group, const GdkColor& color,
                                               drawing_measurement_point measured,
                                               std::string_view name, sweeper_type sweeper);
  virtual channel_number add_deviation_channel(group_number group,
                                               drawing_measurement_point measured,
                                               std::string_view name, sweeper_type sweeper);
  virtual channel_number add_deviation_channel(const GdkColor& color,
                                               drawing_measurement_point measured,
                                               std::string_view name, sweeper_type sweeper);
  virtual channel_number add_deviation_channel(drawing_measurement_point measured,
                                               std::string_view name, sweeper_type sweeper);
  virtual channel_number add_shadow_channel(channel_number channel, const GdkColor& color,
                                            std::string_view name, sweeper_type sweeper);
  virtual channel_number add_shadow_channel(channel_number channel, std::string_view name,
                                            sweeper_type sweeper);
  virtual void delete_channel(channel_number channel);
  virtual void move_channel(channel_number old_number, channel_number new_number);
  virtual void set_group(amplifier_type amplifier, group_number group);
  virtual void set_interpolation_mode(channel_number channel, interpolation_mode mode);
  virtual void set_extrapolation_mode(channel_number channel, bool left, bool right);
  virtual void set_visible(channel_number channel, bool visible);

  [[nodiscard]] virtual channel_count get_channels_number() const { return channels_number_; }
  [[nodiscard]] virtual GtkListStore* get_channel_list() const { return channel_names_; }
  [[nodiscard]] virtual std::string get_name(channel_number channel) const;
  [[nodiscard]] virtual group_number get_group(channel_number channel) const;
  [[nodiscard]] virtual GdkColor get_color(channel_number channel) const;
  [[nodiscard]] virtual interpolation_mode get_interpolation_mode(channel_number channel) const;
  [[nodiscard]] virtual bool get_left_extrapolation_mode(channel_number channel) const;
  [[nodiscard]] virtual bool get_right_extrapolation_mode(channel_number channel) const;
  [[nodiscard]] virtual bool is_visible(channel_number channel) const;
  [[nodiscard]] virtual group_count get_groups_number() const { return groups_number_; }
  [[nodiscard]] virtual GtkListStore* get_group_list() const { return group_names_; }
  [[nodiscard]] virtual std::string get_group_name(group_number group) const;
  [[nodiscard]] virtual group_number get_group(amplifier_type amplifier) const;
  [[nodiscard]] virtual bool has_group(amplifier_type amplifier) const;
  [[nodiscard]] virtual GtkAdjustment* get_amplifier(group_number group) const;
  [[nodiscard]] virtual GtkAdjustment* get_amplifier(amplifier_type amplifier) const;
  [[nodiscard]] virtual GtkAdjustment* get_channel_amplifier(channel_number channel) const;
  [[nodiscard]] virtual bool get_auto_scaling(group_number group) const;
  [[nodiscard]] virtual bool get_auto_scaling(amplifier_type amplifier) const;
  virtual void set_auto_scaling(group_number group, bool on);
  virtual void set_auto_scaling(amplifier_type amplifier, bool on);
  // Creates or removes the axis's vertical scale as its group's scaling asks.
  virtual void update_amplifier(amplifier_type amplifier);
  // Rewrites the value column of the channel list; "position-changed" for both time axes
  // while a selection is shown.
  virtual void update_value();
  // The amplifier handlers, also plain operations.
  void on_autoscaling_changed(GtkAdjustment* amplifier);
  void on_raster_mode_changed(GtkAdjustment* amplifier);
  // The channel's captured values (written by the copy commands).
  void set_channel_values(channel_number channel, channel_value status, double value_1,
                          double value_2);
  [[nodiscard]] virtual GtkAdjustment* get_sweeper(sweeper_type sweeper) const;

  // Time axes.
  // The axis whose sweeper the channel's waveform uses.
  [[nodiscard]] virtual sweeper_type get_sweeper(channel_number channel) const;
  [[nodiscard]] virtual bool get_frozen(sweeper_type sweeper) const;
  // Freezes or releases the sweeper; a frozen axis shows its time slider.
  virtual void set_frozen(sweeper_type sweeper, bool frozen);
  [[nodiscard]] virtual duration get_offset(sweeper_type sweeper) const;
  [[nodiscard]] virtual duration get_page_span(sweeper_type sweeper) const;
  virtual void set_page_span(sweeper_type sweeper, duration page_span);
  // The page span from a sweep speed in pixels per second of the current box.
  virtual void set_frequency(sweeper_type sweeper, double frames);
  virtual void set_preferred_method(gtk::layered::waveform_drawing_method method);
  [[nodiscard]] virtual bool get_manual_sweep() const { return manual_sweep_; }
  virtual void set_manual_sweep(bool enable) { manual_sweep_ = enable; }
  [[nodiscard]] virtual bool get_release_to_latest() const { return jump_on_thaw_; }
  virtual void set_release_to_latest(bool enable) { jump_on_thaw_ = enable; }
  // The time slider's text: the middle of the page and half its span.
  [[nodiscard]] std::optional<std::string> format_time(sweeper_type sweeper) const;

  // Feeding.
  virtual void feed(channel_number channel, real_clock::time_point t, double v);
  virtual void feed(channel_number channel, calendar_clock::time_point t, double v);
  virtual void feed(channel_number channel, double v);
  virtual void feed_seconds(channel_number channel, double t, double v);
  // The right edge of the sweeper's page; with x the time at that pixel column (clamped to
  // the box).
  [[nodiscard]] virtual real_clock::time_point get_time(sweeper_type sweeper) const;
  [[nodiscard]] virtual calendar_clock::time_point get_time_calendar(sweeper_type sweeper) const;
  [[nodiscard]] virtual real_clock::time_point get_time(sweeper_type sweeper, gint x) const;
  [[nodiscard]] virtual calendar_clock::time_point get_time_calendar(sweeper_type sweeper,
                                                                     gint x) const;
  // Moves the page's right edge to stamp; "offset-changed" when the page moved.
  virtual void set_time(sweeper_type sweeper, real_clock::time_point stamp);
  virtual void set_time(sweeper_type sweeper, calendar_clock::time_point stamp);
  [[nodiscard]] virtual real_clock::time_point get_from(sweeper_type sweeper) const;
  [[nodiscard]] virtual calendar_clock::time_point get_from_calendar(sweeper_type sweeper) const;
  [[nodiscard]] virtual real_clock::time_point get_to(sweeper_type sweeper) const;
  [[nodiscard]] virtual calendar_clock::time_point get_to_calendar(sweeper_type sweeper) const;
  // The pixel column of a time; beyond the page a layout_error unless cropped to the edge.
  [[nodiscard]] virtual gint get_x(sweeper_type sweeper, real_clock::time_point stamp,
                                   bool crop) const;
  [[nodiscard]] virtual gint get_x(sweeper_type sweeper, calendar_clock::time_point stamp,
                                   bool crop) const;
  [[nodiscard]] virtual gint get_x(sweeper_type sweeper, double stamp, bool crop) const;
  // The value at a pixel row of a group's scale (clamped to the box).
  [[nodiscard]] virtual double get_value(group_number group, gint y) const;
  [[nodiscard]] virtual double get_value(amplifier_type amplifier, gint y) const;
  // The pixel row of a value; beyond the page a layout_error unless cropped to the edge.
  [[nodiscard]] virtual gint get_y(group_number group, double value, bool crop) const;
  [[nodiscard]] virtual gint get_y(amplifier_type amplifier, double value, bool crop) const;
  [[nodiscard]] virtual waveform_layer& get_waveform(channel_number channel) const;
  [[nodiscard]] virtual ring_buffer& get_buffer(channel_number channel) const;

  // Time axes: line, tick paper and tick texts below (lower) or above (upper) the box.
  virtual void set_time_axis(sweeper_type sweeper, bool visible, bool as_time = true);
  [[nodiscard]] virtual bool get_time_axis(sweeper_type sweeper) const;
  [[nodiscard]] virtual bool get_time_axis_as_time(sweeper_type sweeper) const;
  [[nodiscard]] virtual gtk::layered::graph_paper_annotation::graph_paper_annotation_layer*
  get_time_axis_annotation(sweeper_type sweeper) const;
  virtual void set_time_axis_height(sweeper_type sweeper, guint height);
  [[nodiscard]] virtual guint get_time_axis_height(sweeper_type sweeper) const;
  virtual void set_time_grid(sweeper_type sweeper, bool visible);
  [[nodiscard]] virtual bool get_time_grid(sweeper_type sweeper) const;
  virtual void set_time_scale(sweeper_type sweeper, bool visible);
  [[nodiscard]] virtual bool get_time_scale(sweeper_type sweeper) const;
  virtual void set_time_text_alignment(sweeper_type sweeper, gtk::layered::alignment horizontal,
                                       gtk::layered::vertical_alignment vertical);
  [[nodiscard]] virtual gtk::layered::alignment get_time_text_horizontal_alignment(
      sweeper_type sweeper) const;
  [[nodiscard]] virtual gtk::layered::vertical_alignment get_time_text_vertical_alignment(
      sweeper_type sweeper) const;
  virtual void set_time_text_font(sweeper_type sweeper,
                                  const pango::cairo::fonts::pango_cairo_font& face,
                                  double height, double stretch, const GdkColor& color,
                                  double angle = 0.0);
  [[nodiscard]] virtual pango::cairo::fonts::pango_cairo_font get_time_text_face(
      sweeper_type sweeper) const;
  [[nodiscard]] virtual double get_time_text_height(sweeper_type sweeper) const;
  [[nodiscard]] virtual double get_time_text_stretch(sweeper_type sweeper) const;
  [[nodiscard]] virtual GdkColor get_time_text_color(sweeper_type sweeper) const;
  [[nodiscard]] virtual double get_time_text_angle(sweeper_type sweeper) const;
  virtual void set_time_tooltip(bool time_tooltip) { show_time_ = time_tooltip; }
  [[nodiscard]] virtual bool get_time_tooltip() const { return show_time_; }
  virtual void set_time_tooltip_suffix(channel_number channel, std::string_view suffix);
  [[nodiscard]] virtual std::string get_time_tooltip_suffix(channel_number channel) const;
  virtual void set_tooltip_annotation(channel_number channel, std::string_view text);
  [[nodiscard]] virtual std::string get_tooltip_annotation(channel_number channel) const;

  // Value axes: line, tick paper and tick texts of the bound group's scale.
  virtual void set_values_axis(amplifier_type amplifier, bool visible);
  [[nodiscard]] virtual bool get_values_axis(amplifier_type amplifier) const;
  virtual void set_values_grid(amplifier_type amplifier, bool visible);
  [[nodiscard]] virtual bool get_values_grid(amplifier_type amplifier) const;
  virtual void set_values_axis_width(amplifier_type amplifier, guint width);
  [[nodiscard]] virtual guint get_values_axis_width(amplifier_type amplifier) const;
  virtual void set_values_scale(amplifier_type amplifier, bool visible);
  [[nodiscard]] virtual bool get_values_scale(amplifier_type amplifier) const;
  [[nodiscard]] virtual gtk::layered::graph_paper_annotation::graph_paper_annotation_layer*
  get_values_axis_annotation(amplifier_type amplifier) const;
  virtual void set_values_alignment(amplifier_type amplifier, gtk::layered::alignment horizontal,
                                    gtk::layered::vertical_alignment vertical);
  [[nodiscard]] virtual gtk::layered::alignment get_values_horizontal_alignment(
      amplifier_type amplifier) const;
  virtual void set_values_text_font(amplifier_type amplifier,
                                    const pango::cairo::fonts::pango_cairo_font& face,
                                    double height, double stretch, const GdkColor& color,
                                    double angle = 0.0);
  [[nodiscard]] virtual double get_values_text_angle(amplifier_type amplifier) const;
  [[nodiscard]] virtual GdkColor get_values_text_color(amplifier_type amplifier) const;
  [[nodiscard]] virtual pango::cairo::fonts::pango_cairo_font get_values_text_face(
      amplifier_type amplifier) const;
  [[nodiscard]] virtual double get_values_text_height(amplifier_type amplifier) const;
  [[nodiscard]] virtual double get_values_text_stretch(amplifier_type amplifier) const;
  virtual void set_values_tooltip_suffix(channel_number channel, std::string_view suffix);
  [[nodiscard]] virtual std::string get_values_tooltip_suffix(channel_number channel) const;

  // Shared text and grid style.
  virtual void set_superscript(bool superscript);
  [[nodiscard]] virtual bool get_superscript() const { return superscript_; }
  virtual void set_default_face(const pango::cairo::fonts::pango_cairo_font& face) {
    default_face_ = face;
  }
  [[nodiscard]] virtual pango::cairo::fonts::pango_cairo_font get_default_face() const {
    return default_face_;
  }
  virtual void set_grid_colors(const GdkColor& major_color, const GdkColor& minor_color);
  virtual void get_grid_colors(GdkColor& major_color, GdkColor& minor_color) const;
  // Switches the grids of the axes in use on or off together (decided by the first one).
  void on_toggle_grid();

  // The room of the axes: a value axis's width and a time axis's height while shown, else 0.
  [[nodiscard]] virtual gint get_annotation_width(amplifier_type amplifier) const;
  [[nodiscard]] virtual gint get_annotation_height(sweeper_type sweeper) const;
  // New tick text layers for a shown axis, just above its line.
  [[nodiscard]] virtual gtk::layered::graph_paper_annotation::graph_paper_annotation_layer*
  create_annotation(amplifier_type amplifier);
  [[nodiscard]] virtual gtk::layered::graph_paper_annotation::graph_paper_annotation_layer*
  create_annotation(sweeper_type sweeper);
  // Places and styles an axis's layers over the current box from the style properties.
  virtual void style_changed_time_axis(sweeper_type sweeper);
  virtual void style_changed_values_axis(amplifier_type amplifier);

  // The waveform area in drawing-area pixels; never inverted (x2 >= x1, y2 >= y1).
  [[nodiscard]] virtual cairo_box get_box() const;
  // Moves the background and every waveform to the current box.
  virtual void box_changed();
  // Called when a selection made in the user_action mode completes; nothing here.
  virtual void on_selection(const cairo_box& selected);

  // Snapshots of the drawing area. The file is written complete under a temporary name in
  // its folder and then renamed over the target; a failure leaves the target untouched and
  // reaches the caller. A folder is refused.
  virtual void capture_pdf(const std::string& file);
  virtual void capture_svg(const std::string& file);
  virtual void set_snapshot_file(snapshot_format format, std::string_view name);
  [[nodiscard]] virtual std::string get_snapshot_file() const;
  [[nodiscard]] virtual snapshot_format get_snapshot_format() const { return format_; }

  // The whole-widget commands of the context menu (faults are logged, never raised).
  void on_pause();
  void on_release();
  void on_latest();
  // Writes the configured snapshot file; "snapshot-captured" only once it is complete.
  void on_snapshot();
  // Flips every channel's interpolation mode, with its row and signal.
  void on_toggle_interpolation();

  // The view's history (zooms and freezes of the axes). One recorded action is one group;
  // undo and redo move one group, or with `till` down to the first stub whose name matches
  // that wildcard pattern, recording the inverse as one group (under `stub` when given) on
  // the other stack. Both are refused while a selection is being dragged.
  virtual void erase_redo_stack();
  virtual void erase_undo_stack();
  [[nodiscard]] virtual std::string get_redo_stub(guint depth) const;
  [[nodiscard]] virtual std::string get_undo_stub(guint depth) const;
  virtual void push_stub(std::string_view name);
  virtual void push_undo(zooming_state state);
  virtual void redo(std::string_view till = {}, std::string_view stub = {});
  virtual void undo(std::string_view till = {}, std::string_view stub = {});
  // Puts back the top group of the undo stack, recording nothing.
  virtual void restore_state();
  virtual bool save_amplifier(group_number group, bool first);
  virtual bool save_sweeper(sweeper_type sweeper, bool first);
  [[nodiscard]] const items_stack& get_undo_stack() const { return undo_stack_; }
  [[nodiscard]] const items_stack& get_redo_stack() const { return redo_stack_; }
  // Whether a selection drag is in progress (the pointer interaction sets it).
  void set_selection_engaged(bool engaged);

  // Rectangle selections. start_selection puts the current view aside as one undo group,
  // switches auto-scaling off and freezes both time axes, and shows the rectangle; each
  // command below ends the selection and brings that view back first.
  void start_selection(const cairo_box& box);
  [[nodiscard]] gtk::layered::rectangle::rectangle_layer* get_selection_area() const {
    return selection_ ? dynamic_cast<gtk::layered::rectangle::rectangle_layer*>(selection_->area)
                      : nullptr;
  }
  void on_zoom_in();
  void on_zoom_in_t();
  void on_zoom_in_v();
  void on_zoom_out();
  void on_zoom_out_t();
  void on_zoom_out_v();
  void on_copy_selection();
  void on_difference_selection();
  void on_range_selection();
  void on_cancel_selection();
  void on_undo();
  void on_redo();
  // The zoom arithmetic of one axis.
  virtual void zoom_in(sweeper_type sweeper, calendar_clock::time_point t1,
                       calendar_clock::time_point t2);
  virtual void zoom_in(GtkAdjustment* amplifier, double v1, double v2);
  virtual void zoom_out(sweeper_type sweeper, calendar_clock::time_point t1,
                        calendar_clock::time_point t2);
  virtual void zoom_out(GtkAdjustment* amplifier, double v1, double v2);

  // Pointer interaction on the drawing area: button 1 drags a selection, button 3 opens
  // the context menu; a completed selection runs the selection mode's command.
  [[nodiscard]] virtual selection_action get_selection_mode() const { return selection_mode_; }
  virtual void set_selection_mode(selection_action mode) { selection_mode_ = mode; }
  [[nodiscard]] virtual gtk::layered::cairo_tuple mouse_event(GdkEvent* event, bool hint) const;
  virtual void change_selection(const gtk::layered::cairo_tuple& point);
  bool on_button_press(GdkEventButton* event);
  bool on_button_release(GdkEventButton* event);
  bool on_motion(GdkEventMotion* event);
  // The tooltip at a point of the drawing area: an entry for each channel whose curve
  // passes within the proximity; at most tip_limit octets of whole entries.
  [[nodiscard]] std::string tooltip_text(const gtk::layered::cairo_tuple& point) const;
  static constexpr std::size_t tip_limit = 2048;

  // The context menu's item groups (a set of the *_item bits).
  [[nodiscard]] virtual dropdown_items get_enabled_dropdown_items() const { return menu_enabled_; }
  virtual void set_enabled_dropdown_items(dropdown_items items) { menu_enabled_ = items & 63; }
  // The context menu of a right click as it stands now, or null when it has no item; the
  // caller pops it up. Labels come from the style.
  [[nodiscard]] GtkWidget* build_context_menu();
  // The menu of a completed selection; destroying it cancels a selection still pending.
  [[nodiscard]] GtkWidget* build_selection_menu();

  // Raising the widget's signals (nothing before the class is registered).
  void emit(guint signal, guint value);
  void emit(guint signal, guint value_1, double value_2, double value_3);
  void emit(guint signal, std::string_view value);

  // Handlers, also plain operations.
  void on_style_updated();
  void on_destroy();
  void on_freezing_changed(GtkAdjustment* adjustment);

  // Read by the drawing area.
  void measure_drawing();

  [[nodiscard]] double get_proximity() const { return proximity_; }
  [[nodiscard]] cairo_line_cap_t get_line_cap() const { return line_cap_; }
  [[nodiscard]] gtk::layered::rectangle::rectangle_layer& get_background() const {
    return *background_;
  }
  [[nodiscard]] ring_buffer* get_measurement_buffer(drawing_measurement_point point) const;
  [[nodiscard]] const time_axis_data& get_time_axis_data(sweeper_type s) const {
    return time_axis_[static_cast<std::size_t>(s)];
  }
  [[nodiscard]] const values_axis_data& get_values_axis_data(amplifier_type a) const {
    return values_axis_[static_cast<std::size_t>(a)];
  }
  [[nodiscard]] gtk::layered::refresh_engine::layered_refresh_engine* get_own_engine() const {
    return refresh_engine_.get();
  }

protected:
  void do_init(GtkAdjustment* lower_sweeper, GtkAdjustment* upper_sweeper,
               gtk::layered::refresh_engine::layered_refresh_engine* engine,
               duration refresh_period, const GdkColor& background, std::int32_t buffer_size);

private:
  void check_channel(channel_number channel) const;  // with the number's image
  void check_channel_plain(channel_number channel) const;
  [[nodiscard]] GdkColor automatic_color(channel_count k) const;
  channel_number add_waveform_channel(group_number group, const GdkColor& color,
                                      interpolation_mode mode, bool left, bool right,
                                      sweeper_type sweeper, ring_buffer* shared);
  void append_channel_row(std::string_view name, channel_number index, group_number group,
                          interpolation_mode mode, bool left, bool right);
  void fix_numbers(channel_number start, channel_number stop);
  [[nodiscard]] GtkTreeIter row(channel_number position) const;

  channel_number size_;
  std::unique_ptr<gtk::layered::refresh_engine::layered_refresh_engine> refresh_engine_;
  gtk::layered::rectangle::rectangle_layer* background_ = nullptr;
  double proximity_ = 15.0;
  gtk_graphs_record* layers_ = nullptr;
  std::array<time_axis_data, 2> time_axis_{};
  std::array<values_axis_data, 3> values_axis_{};
  std::vector<channel_data> channels_;
  channel_count channels_number_ = 0;
  std::vector<group_data> groups_;
  group_count groups_number_ = 0;
  GtkListStore* channel_names_ = nullptr;
  GtkListStore* group_names_ = nullptr;
  std::int32_t buffer_size_ = 0;
  double width_ = 1.0;
  double opacity_ = 0.0;
  bool widened_ = false;
  bool manual_sweep_ = false;
  bool show_time_ = true;
  bool superscript_ = true;
  pango::cairo::fonts::pango_cairo_font default_face_;
  GdkColor major_color_{0, 0, 0, 0};
  GdkColor minor_color_{0, 32768, 32768, 32768};
  bool jump_on_thaw_ = false;
  cairo_line_cap_t line_cap_ = CAIRO_LINE_CAP_BUTT;
  ring_buffer* refresh_period_ = nullptr;
  ring_buffer* drawing_time_ = nullptr;
  std::optional<real_clock::time_point> last_time_;
  std::optional<selection_state> selection_;
  std::optional<std::string> file_;
  snapshot_format format_ = snapshot_format::no_snapshot;
  dropdown_items menu_enabled_ = 63;
  selection_action selection_mode_ = selection_action::interactive;
  items_stack undo_stack_;
  items_stack redo_stack_;

  void zoom(bool in, zooming_state state);
  void end_selection();
  // Lets `each` read every channel at the selected box, then shows the values and ends
  // the selection; a failure is logged under `name`.
  template <class Each>
  void read_selection(const char* name, Each each);
  void move_group(items_stack& from, items_stack& to, std::string_view till,
                  std::string_view stub);

  void capture(snapshot_format format, const std::string& file);

  // The family's style, read from the widget when a style change has left none.
  [[nodiscard]] const axis_family_style& family_style(bool time);
  std::optional<axis_family_style> time_style_;
  std::optional<axis_family_style> values_style_;
};

}  // namespace gtk::oscilloscope
