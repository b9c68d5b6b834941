// The layered widget "GtkLayered": a GTK drawing area that draws an ordered stack of
// layers on Cairo, and the abstract layer every gauge, scale, needle, grid and waveform
// derives from.
//
// The widget owns its layers. They form a circular doubly linked list from the bottom
// (first drawn) to the top: bottom->prev is the top layer, the top layer's next is the
// bottom. A layer in no widget has prev, next and widget all null. Positions count from 1
// at the bottom.
//
// Everything here runs on the GTK thread. No failure inside a GTK callback escapes into
// GTK: it is logged as a critical "Fault: ... in Gtk.Layered.<Op>" in the "Lumbra+" domain.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cairo/ellipses.hpp"
#include "glib/object.hpp"
#include "gtk/enums/string_lists.hpp"
#include "textora/octet_stream.hpp"

namespace pango::cairo::fonts {
class pango_cairo_font;
}

namespace gtk::layered {

using ::cairo::ellipses::cairo_box;
using ::cairo::ellipses::cairo_tuple;
using ::cairo::ellipses::ellipse_parameters;

// The region handed to a layer: the widget's allocation (x, y, width, height).
using area_type = cairo_rectangle_int_t;

class abstract_layer;
class gtk_layered_record;
using gtk_layered = gtk_layered_record*;

// ---------------------------------------------------------------------------------------
// Shared parameter records and enumerations (stored in layer streams by their position)

enum class alignment : std::uint8_t { left, right, center };
enum class elliptic_shape_type : std::uint8_t { sector, segment, bagel };
enum class interpolation_mode : std::uint8_t { left, linear };
enum class text_transformation : std::uint8_t {
  moved_inside, moved_centered, moved_outside, rotated, skewed
};
enum class vertical_alignment : std::uint8_t { top, center, bottom };
enum class waveform_drawing_method : std::uint8_t {
  resample_new_and_stroke, resample_all_and_stroke
};

// The debugging trace of the waveform and value-amplifier layers, by flag; none is set.
enum tracing_flags : unsigned { trace_amplifier = 1, trace_waveform = 2 };
inline constexpr unsigned tracing_mode = 0;

struct end_parameters {
  double length = 0.0;
  double width = 0.0;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
};

struct line_parameters {
  double width = 0.0;
  GdkColor color{};
  cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT;
};

// 1 .. 1_000_000: the count of a scale's ticks; the largest means "never skipped".
using tick_number = std::uint32_t;
inline constexpr tick_number tick_number_last = 1'000'000;
// `number` when it lies in 1 .. 1_000_000; a constraint_error otherwise.
tick_number check_tick_number(std::uint64_t number);

struct tick_parameters {
  double step = 0.0;
  tick_number first = 1;
  tick_number skipped = tick_number_last;
};

// How the area of an elliptic arc is closed: to a centre (sector), directly (segment) or
// along an inner arc (bagel). Only the field of the shape counts.
struct elliptic_arc_closure {
  elliptic_shape_type shape = elliptic_shape_type::segment;
  cairo_tuple center;       // sector
  ellipse_parameters arc;   // bagel
  friend bool operator==(const elliptic_arc_closure& a, const elliptic_arc_closure& b);
};

// An opacity 0.0 .. 1.0; made from any other value it is a constraint_error.
class fill_opacity {
public:
  fill_opacity(double value);  // NOLINT: checked conversion is the point
  operator double() const noexcept { return value_; }  // NOLINT
private:
  double value_;
};

// The first tick of a scale counted in a cycle of `skipped`.
[[nodiscard]] tick_number get_first_tick(tick_number first, tick_number skipped);

// ---------------------------------------------------------------------------------------
// Interfaces shared by layer families

// A place under which a layer is inserted: a widget (on top of all) or a layer (below it).
class layer_location {
public:
  virtual ~layer_location() = default;
};

class layer_object {
public:
  virtual ~layer_object() = default;
  virtual void add(layer_location& under) = 0;
};

class gauge_needle {
public:
  virtual ~gauge_needle() = default;
  [[nodiscard]] virtual GtkAdjustment* get_adjustment() const = 0;
  [[nodiscard]] virtual double get_value() const = 0;
  virtual void set_value(double value) = 0;
};

class annotation_layer {
public:
  virtual ~annotation_layer() = default;
  [[nodiscard]] virtual pango::cairo::fonts::pango_cairo_font get_face() const = 0;
  [[nodiscard]] virtual double get_height() const = 0;
  [[nodiscard]] virtual bool get_markup(guint position) const = 0;
  [[nodiscard]] virtual double get_stretch() const = 0;
  [[nodiscard]] virtual std::string get_text(guint position) const = 0;
  [[nodiscard]] virtual guint get_texts_number() const = 0;
  [[nodiscard]] virtual tick_parameters get_ticks() const = 0;
  virtual void set_face(const pango::cairo::fonts::pango_cairo_font& face) = 0;
  virtual void set_text(guint position, std::string_view text, bool markup) = 0;
  virtual void set_texts(GList* texts, bool markup) = 0;
  virtual void set_texts(std::string_view texts, char delimiter, bool markup) = 0;
};
void set_texts(annotation_layer& layer,
               const gtk::enums::string_lists::controlled_string_list& texts, bool markup);

class scalable_layer {
public:
  virtual ~scalable_layer() = default;
  [[nodiscard]] virtual bool get_scaled() const = 0;
  virtual void set_scaled(bool scaled) = 0;
};

class widened_layer {
public:
  virtual ~widened_layer() = default;
  [[nodiscard]] virtual bool get_widened() const = 0;
  virtual void set_widened(bool widened) = 0;
};

// ---------------------------------------------------------------------------------------
// The abstract layer

class abstract_layer : public layer_location, public layer_object {
public:
  abstract_layer() = default;
  abstract_layer(const abstract_layer&) = delete;
  abstract_layer& operator=(const abstract_layer&) = delete;
  // Takes the layer out of its widget (the base removal, whatever a derived class does)
  // and asks GTK to redraw the widget it left.
  ~abstract_layer() override;

  // Construction hook; does nothing here.
  virtual void initialize() {}
  [[nodiscard]] virtual abstract_layer* above() const;
  // Where a new layer lands directly above this one: the layer above, or the widget.
  [[nodiscard]] virtual layer_location& atop() const;
  [[nodiscard]] virtual abstract_layer* below() const;
  virtual void draw(cairo_t* context, const area_type& area) = 0;
  // 1 at the bottom; 0 in no widget.
  [[nodiscard]] virtual guint get_position() const;
  [[nodiscard]] virtual guint get_properties_number() const = 0;
  // A new specification; the caller releases it (g_param_spec_unref).
  [[nodiscard]] virtual GParamSpec* get_property_specification(guint property) const = 0;
  // Initialises `result` (which must be unset) with the property's type and value.
  virtual void get_property_value(guint property, GValue* result) const = 0;
  [[nodiscard]] virtual gtk_layered_record& get_widget() const;
  [[nodiscard]] virtual bool is_caching() const { return false; }
  // Whether the state the layer leaves on the context (a clip, say) is meant for the layers
  // above it: such a layer draws without the save and restore that wrap every other one.
  [[nodiscard]] virtual bool carries_context_state() const { return false; }
  [[nodiscard]] virtual bool is_updated() const = 0;
  // How many pixels the layer's picture would move if it were drawn at `now` instead of at
  // the latest drawing time: a layer that follows the time axis moves as time passes without
  // being updated. 0 here.
  [[nodiscard]] virtual double get_pixels_behind(std::chrono::steady_clock::time_point now) const;
  virtual void move(cairo_tuple offset) = 0;
  virtual void prepare(cairo_t* context, const area_type& area);
  virtual void property_set(GParamSpec* param);
  virtual void resized(const area_type& area);
  // The widget went out of sight while mapped (scrolled out of its view), or came back
  // (`out_of_sight` false, also when it is unmapped): a layer that follows adjustments
  // shared with widgets in sight may stop following them until it is seen again, as it
  // reads them again before it is drawn. Also called when the layer joins a widget out of
  // sight. Nothing here.
  virtual void sight_changed(bool out_of_sight);
  virtual void restore(textora::octet_stream& stream) = 0;
  virtual void scale(double factor) = 0;
  virtual void set_property_value(guint property, const GValue* value) = 0;
  // Keeps what has been drawn so far (caching layers only).
  virtual void store(cairo_t* context);
  virtual void store(textora::octet_stream& stream) const = 0;
  virtual void style_set();
  // Inserts the layer under a widget (on top) or directly below a layer.
  void add(layer_location& under) override;
  // Takes the layer out of its widget's stack; the layer is not freed.
  virtual void remove();

  // The links of the widget's list; null in no widget.
  abstract_layer* prev = nullptr;
  abstract_layer* next = nullptr;
  gtk_layered_record* widget = nullptr;

private:
  void unlink() noexcept;
};

// Frees a layer (first taking it out of its widget).
void free_layer(abstract_layer* layer) noexcept;

// Finds a property by nick name and value type (0: any type); 0 when none.
[[nodiscard]] guint find_property(const abstract_layer& layer, std::string_view name,
                                  GType constraint = G_TYPE_INVALID);
// Finds a property by nick name, value type and, for numeric types, range; 0 when none.
[[nodiscard]] guint find_property(const abstract_layer& layer, GParamSpec* constraint);

[[nodiscard]] bool match_char(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_uchar(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_int(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_uint(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_long(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_ulong(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_float(GParamSpec* left, GParamSpec* right);
[[nodiscard]] bool match_double(GParamSpec* left, GParamSpec* right);

// ---------------------------------------------------------------------------------------
// The widget

class gtk_layered_record : public glib::object::record, public layer_location {
public:
  using clock = std::chrono::steady_clock;

  gtk_layered_record() = default;
  ~gtk_layered_record() override;

  // Creates the GObject of `type` (GtkLayered or a type derived from it), binds it to this
  // record and connects the handlers.
  void initialize(GType type = 0);
  [[nodiscard]] GtkWidget* get_gtk_widget() const { return GTK_WIDGET(get_object()); }

  virtual void erase();
  // Called once the widget is destroyed and its layers are gone.
  virtual void finalize() {}
  [[nodiscard]] virtual double get_aspect_ratio() const { return aspect_ratio; }
  [[nodiscard]] virtual layer_location& get_bottom();
  [[nodiscard]] virtual guint get_depth() const { return depth; }
  [[nodiscard]] virtual cairo_tuple get_center() const { return center; }
  // The time the curves of the latest refresh show. Every widget that GTK draws in one frame
  // shows the frame's time (that of the first of them to start), so that widgets sharing a
  // time axis move it once a frame, not once each.
  [[nodiscard]] virtual clock::time_point get_drawing_time() const { return drawing_time; }
  // When the latest refresh started, for measuring how long drawing takes.
  [[nodiscard]] clock::time_point get_refresh_start() const { return refresh_start; }
  [[nodiscard]] virtual abstract_layer* get_layer(guint layer) const;
  [[nodiscard]] virtual abstract_layer* get_lower() const { return bottom; }
  [[nodiscard]] virtual double get_size() const { return size; }
  // Whether the widget can be seen: mapped, and its allocation meets the shown part of
  // every viewport it lies in. A widget scrolled out of its view is mapped but not in sight.
  [[nodiscard]] bool is_in_sight() const { return in_sight; }
  // Mapped and not in sight, or kept unmapped by a mapped container (a list's row out of its
  // view, a notebook's page behind): its layers rest (abstract_layer::sight_changed).
  [[nodiscard]] bool is_out_of_sight() const { return out_of_sight; }
  [[nodiscard]] virtual abstract_layer* get_upper() const;
  // Whether a refresh at `now` would draw a picture that differs from the one shown: the
  // widget or one of its layers is updated, or a layer that follows the time axis would
  // move by a whole pixel. The refresh engine skips the widget until then, since at rest
  // most of its periods would only redraw the same picture.
  [[nodiscard]] virtual bool needs_refresh(clock::time_point now) const;
  virtual void refresh(cairo_t* context);
  // Removes and frees the layer at `position`; nothing when there is none.
  virtual void remove(guint position);
  virtual void resized(const GtkAllocation& allocation);
  virtual void set_aspect_ratio(double aspect_ratio);
  virtual void snapshot(cairo_surface_t* target);
  virtual void snapshot(cairo_t* target);
  virtual void style_changed() {}

  void insert(abstract_layer& layer, guint position);

  // The signal handlers, also plain operations.
  void destroy();
  bool draw(cairo_t* context);
  void notify(GParamSpec* param);
  void size_allocate(const GtkAllocation& allocation);
  void style_updated();
  // Mapping and unmapping: the viewports around the widget are watched while it is mapped.
  void mapped(bool mapped);

  abstract_layer* bottom = nullptr;
  guint depth = 0;
  double aspect_ratio = 1.0;
  cairo_tuple center;
  double size = 0.0;
  bool updated = true;   // full redraw: the next refresh draws every layer
  bool drawing = false;  // a refresh or snapshot is drawing the layers
  clock::time_point drawing_time = clock::now();
  clock::time_point refresh_start = drawing_time;
  bool frame_drawing = false;  // GTK's frame is drawing the widget (the draw signal)
  bool in_sight = false;
  bool out_of_sight = false;

private:
  // A scroll adjustment of a viewport around the widget, watched while the widget is mapped.
  struct watched_adjustment {
    GtkAdjustment* adjustment = nullptr;  // referenced
    gulong value_changed = 0;
    gulong changed = 0;
  };
  void compute_geometry(int width, int height);
  void free_layers();
  void watch_views();
  void unwatch_views() noexcept;
  static void on_view_moved(GtkAdjustment* adjustment, gpointer record);
  // Works out whether the widget is in sight; tells the layers and emits "sight-changed"
  // when that changed.
  void update_sight();
  [[nodiscard]] bool seen_in_views() const;
  // Unmapped because its parent, or the parent of a widget around it up to the nearest
  // viewport, is mapped and keeps that child unmapped (child-invisible).
  [[nodiscard]] bool kept_out_of_view() const;
  std::vector<watched_adjustment> watched_;
};

[[nodiscard]] GType get_type();
// A new widget (floating, as every new GTK widget).
[[nodiscard]] gtk_layered gtk_new();

// The identifiers of "layer-added" and "layer-removed".
[[nodiscard]] guint layer_added_signal();
// "sight-changed" (no parameters) is emitted when is_in_sight changes.
[[nodiscard]] guint layer_removed_signal();
// Emits `signal` of the widget with the one unsigned parameter.
void emit(gtk_layered_record& widget, guint signal, guint value);

// " in Gtk.Layered." followed by the operation's name.
[[nodiscard]] std::string where(std::string_view name);
// Logs the exception being handled as a fault of `operation` (call in a catch block).
void log_fault(std::string_view operation) noexcept;

// Debugging aids of the waveform dumps: a private file in the user's cache folder.
void trace(const void* data, std::string_view text);
void trace_line(const void* data, std::string_view text);
// The address in upper-case hexadecimal without leading zeros.
[[nodiscard]] std::string image(const void* location);

}  // namespace gtk::layered
