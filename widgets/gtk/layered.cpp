/*
 * Draws a widget as a stack of layers held in a circular doubly linked list, from the bottom one
 * up. Linking and unlinking keep the neighbours, the depth and the `updated` flag in step, and the
 * widget frees the layers still linked when it is destroyed. GTK signals arrive through small
 * callbacks; a draw leads to refresh, which prepares every layer and then draws from the highest
 * cache that still holds. Mapping, allocation and scrolling all end in update_sight, which tells
 * the layers when they may rest. Faults are logged at the GTK entry points, because an exception
 * must not unwind through GLib's C code.
 */
#include "gtk/layered.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "glib/object/checked_destroy.hpp"
#include "textora/errors.hpp"

namespace gtk::layered {

namespace {

constexpr guint max_depth = 0x7FFF'FFFF;

guint added_signal = 0;
guint removed_signal = 0;

// Runs once, when GObject sets up the class. The two layer signals carry one unsigned value, the
// layer's position, which is the argument emit fills in.
void class_init(gpointer klass, gpointer) {
  const GType type = G_TYPE_FROM_CLASS(klass);
  g_signal_new("layer-added", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__UINT, G_TYPE_NONE, 1, G_TYPE_UINT);
  g_signal_new("layer-removed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__UINT, G_TYPE_NONE, 1, G_TYPE_UINT);
  g_signal_new("sight-changed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// The callbacks below get no record as user data: each looks it up from the widget and does
// nothing when there is none.
gtk_layered_record* record_of(GtkWidget* widget) {
  return glib::object::find_as<gtk_layered_record>(G_OBJECT(widget));
}

void on_destroy(GtkWidget* widget, gpointer) {
  if (auto* self = record_of(widget)) self->destroy();
}
gboolean on_draw(GtkWidget* widget, cairo_t* context, gpointer) {
  auto* self = record_of(widget);
  return self == nullptr ? FALSE : self->draw(context);
}
void on_notify(GtkWidget* widget, GParamSpec* param, gpointer) {
  if (auto* self = record_of(widget)) self->notify(param);
}
void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  if (auto* self = record_of(widget)) self->size_allocate(*allocation);
}
void on_style_updated(GtkWidget* widget, gpointer) {
  if (auto* self = record_of(widget)) self->style_updated();
}
void on_map(GtkWidget* widget, gpointer) {
  if (auto* self = record_of(widget)) self->mapped(true);
}
void on_unmap(GtkWidget* widget, gpointer) {
  if (auto* self = record_of(widget)) self->mapped(false);
}

// Takes null, and a widget whose GObject is gone, so that a layer's destructor can call it
// whatever state the widget is in.
void queue_redraw(gtk_layered_record* widget) noexcept {
  if (widget != nullptr && widget->get_object() != nullptr) {
    gtk_widget_queue_draw(widget->get_gtk_widget());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Parameter records

tick_number check_tick_number(std::uint64_t number) {
  // The range test comes before the cast, which could otherwise wrap a large number into a
  // valid-looking tick.
  if (number < 1 || number > tick_number_last) throw errors::constraint_error();
  return static_cast<tick_number>(number);
}

// Only the member that belongs to the shape is compared: two segments are equal whatever their
// center and arc hold.
bool operator==(const elliptic_arc_closure& a, const elliptic_arc_closure& b) {
  if (a.shape != b.shape) return false;
  switch (a.shape) {
    case elliptic_shape_type::sector:
      return a.center == b.center;
    case elliptic_shape_type::segment:
      return true;
    case elliptic_shape_type::bagel:
      return a.arc == b.arc;
  }
  return false;
}

fill_opacity::fill_opacity(double value) : value_(value) {
  // Written as a negated range so that NaN, for which each comparison is false, is refused as
  // well.
  if (!(value >= 0.0 && value <= 1.0)) throw errors::constraint_error();
}

tick_number get_first_tick(tick_number first, tick_number skipped) {
  // The last tick number serves as "no tick is skipped" and gives 1. Otherwise the smaller of the
  // two is returned: first 3 with skipped 5 gives 3, first 7 with skipped 5 gives 5.
  if (skipped == tick_number_last) return 1;
  return first > skipped ? skipped : first;
}

void set_texts(annotation_layer& layer,
               const gtk::enums::string_lists::controlled_string_list& texts, bool markup) {
  layer.set_texts(gtk::enums::string_lists::get_glist(texts), markup);
}

// ---------------------------------------------------------------------------------------
// Abstract layer

abstract_layer::~abstract_layer() {
  // Kept for the redraw, because remove clears `widget`. A layer that was already removed has null
  // here and queues nothing.
  gtk_layered_record* former = widget;
  try {
    // Named with its class since the derived part of the object is gone by now. The handler keeps
    // a failure from leaving the destructor, which would end the program.
    abstract_layer::remove();
  } catch (...) {
    log_fault("Destroy");
  }
  queue_redraw(former);
}

double abstract_layer::get_pixels_behind(std::chrono::steady_clock::time_point) const {
  return 0.0;
}

abstract_layer* abstract_layer::above() const {
  // The list is a ring, so the top layer is the one whose `next` is the bottom again.
  if (widget == nullptr || next == widget->bottom) return nullptr;
  return next;
}

layer_location& abstract_layer::atop() const {
  if (widget == nullptr) throw errors::constraint_error("Layer does not belong to any widget");
  // Above the top layer the location is the widget itself, and adding under the widget means
  // adding on top. Thus a layer added under atop() lands directly above this one in either case.
  if (next == widget->bottom) return *widget;
  return *next;
}

abstract_layer* abstract_layer::below() const {
  if (widget == nullptr || this == widget->bottom) return nullptr;
  return prev;
}

guint abstract_layer::get_position() const {
  // Positions count from 1 at the bottom, which leaves 0 for a layer of no widget. The walk is
  // bounded by the depth and costs time linear in it.
  if (widget == nullptr) return 0;
  const abstract_layer* current = widget->bottom;
  for (guint position = 1; position <= widget->depth && current != nullptr; ++position) {
    if (current == this) return position;
    current = current->next;
  }
  return 0;
}

gtk_layered_record& abstract_layer::get_widget() const {
  if (widget == nullptr) throw errors::constraint_error("Layer does not belong to any widget");
  return *widget;
}

void abstract_layer::prepare(cairo_t*, const area_type&) {}
void abstract_layer::property_set(GParamSpec*) {}
void abstract_layer::resized(const area_type&) {}
void abstract_layer::store(cairo_t*) {}
void abstract_layer::style_set() {}
void abstract_layer::sight_changed(bool) {}

// Links this layer directly under the given location: under a layer, or, when the location is the
// widget, on top of the stack. All checks come before the first link is changed, so a refused
// insertion leaves both the layer and the list as they were.
void abstract_layer::add(layer_location& under) {
  try {
    // Null neighbours mean "in no list". Even a sole layer has neighbours, as it points to itself.
    if (next != nullptr || prev != nullptr) {
      throw errors::constraint_error("Layer is already inserted");
    }
    gtk_layered_record* target = nullptr;
    abstract_layer* after = nullptr;  // the layer the new one is linked after
    bool new_bottom = false;
    if (auto* w = dynamic_cast<gtk_layered_record*>(&under)) {
      target = w;
      // The bottom's `prev` is the top layer, and null here means an empty widget.
      after = w->bottom == nullptr ? nullptr : w->bottom->prev;
    } else if (auto* l = dynamic_cast<abstract_layer*>(&under)) {
      if (l->prev == nullptr || l->next == nullptr) {
        throw errors::constraint_error("Insertion under a layer of no widget");
      }
      target = l->widget;
      after = l->prev;
      // In a ring A, B, C with bottom A, "under A" and "on top" are the same gap, between C and A.
      // Only moving `bottom` to the new layer makes it the lowest one instead of the highest.
      new_bottom = l == target->bottom;
    } else {
      throw errors::constraint_error("Unknown type of the layer location");
    }
    if (target->depth >= max_depth) throw errors::constraint_error("Too many layers");
    widget = target;
    if (after == nullptr) {
      target->bottom = this;
      // A sole layer is its own neighbour on both sides, which spares the walks a special case.
      prev = this;
      next = this;
    } else {
      prev = after;
      // The new layer's own links are set first, as `after->next` is still needed to find the
      // upper neighbour. Adding under B in A, B, C has A as `after` and gives A, new, B, C.
      next = after->next;
      after->next = this;
      next->prev = this;
      if (new_bottom) target->bottom = this;
    }
    ++target->depth;
    // Makes the next refresh start from the bottom, as caches stored before the insertion lack the
    // new layer.
    target->updated = true;
    // A new top layer's position is the depth: adding one walks no list, so restoring a
    // layer stream, which adds every layer on top, stays linear in its length.
    const bool on_top = dynamic_cast<gtk_layered_record*>(&under) != nullptr;
    emit(*target, layer_added_signal(), on_top ? target->depth : get_position());
    // A layer joining a widget that is already resting missed the announcement made by
    // update_sight, so it is told here.
    if (target->out_of_sight) sight_changed(true);
  } catch (...) {
    log_fault("Add");
    throw;
  }
}

void abstract_layer::remove() {
  if (widget == nullptr) return;
  gtk_layered_record* former = widget;
  // Position and resting state are read before unlink, which clears `widget` and the links they
  // depend on. The signal goes out last: its handlers find the layer gone and the depth already
  // lowered.
  const guint position = get_position();
  const bool was_resting = former->out_of_sight;
  unlink();
  if (was_resting) sight_changed(false);
  emit(*former, layer_removed_signal(), position);
}

void abstract_layer::unlink() noexcept {
  if (next == this) {
    widget->bottom = nullptr;
  } else {
    // When the lowest layer leaves, the one above it becomes the bottom. With a single layer
    // `next` would be the leaving layer itself, hence the separate branch above.
    if (widget->bottom == this) widget->bottom = next;
    prev->next = next;
    next->prev = prev;
  }
  next = nullptr;
  prev = nullptr;
  --widget->depth;
  widget->updated = true;
  // Cleared last, as the lines before still reach the widget through it.
  widget = nullptr;
}

void free_layer(abstract_layer* layer) noexcept {
  std::unique_ptr<abstract_layer> owned(layer);
}

// ---------------------------------------------------------------------------------------
// Property search

namespace {

// Compares the ranges of two specifications if `left` is of the given type. For another type it
// answers true, "no objection", so that find_property can chain the tests for all types with &&
// and only the one that applies decides.
template <class Spec, class Get>
bool match(GParamSpec* left, GParamSpec* right, GType type, Get get) {
  if (G_PARAM_SPEC_VALUE_TYPE(left) != type) return true;
  if (G_PARAM_SPEC_VALUE_TYPE(right) != type) return false;
  const auto* l = reinterpret_cast<const Spec*>(left);
  const auto* r = reinterpret_cast<const Spec*>(right);
  return get(l).first == get(r).first && get(l).second == get(r).second;
}

// Releases the specification at the end of each search step, on the early return as well as on a
// mismatch.
struct spec_holder {
  GParamSpec* spec;
  ~spec_holder() { g_param_spec_unref(spec); }
};

}  // namespace

// Generates one named test per numeric type; the specification structures share the member names
// `minimum` and `maximum` but no common base that holds them.
#define VARMORA_MATCH(name, Spec, type)                                            \
  bool name(GParamSpec* left, GParamSpec* right) {                                 \
    return match<Spec>(left, right, type, [](const Spec* s) {                      \
      return std::make_pair(s->minimum, s->maximum);                               \
    });                                                                            \
  }
VARMORA_MATCH(match_char, GParamSpecChar, G_TYPE_CHAR)
VARMORA_MATCH(match_uchar, GParamSpecUChar, G_TYPE_UCHAR)
VARMORA_MATCH(match_int, GParamSpecInt, G_TYPE_INT)
VARMORA_MATCH(match_uint, GParamSpecUInt, G_TYPE_UINT)
VARMORA_MATCH(match_long, GParamSpecLong, G_TYPE_LONG)
VARMORA_MATCH(match_ulong, GParamSpecULong, G_TYPE_ULONG)
VARMORA_MATCH(match_float, GParamSpecFloat, G_TYPE_FLOAT)
VARMORA_MATCH(match_double, GParamSpecDouble, G_TYPE_DOUBLE)
#undef VARMORA_MATCH

guint find_property(const abstract_layer& layer, std::string_view name, GType constraint) {
  const guint count = layer.get_properties_number();
  for (guint property = 1; property <= count; ++property) {
    const spec_holder spec{layer.get_property_specification(property)};
    // Properties are numbered from 1, and the nick, not the name, is the search key.
    // G_TYPE_INVALID as the constraint accepts a property of whatever type.
    if (name == g_param_spec_get_nick(spec.spec) &&
        (constraint == G_TYPE_INVALID || G_PARAM_SPEC_VALUE_TYPE(spec.spec) == constraint)) {
      return property;
    }
  }
  return 0;
}

guint find_property(const abstract_layer& layer, GParamSpec* constraint) {
  const guint count = layer.get_properties_number();
  const std::string_view nick = g_param_spec_get_nick(constraint);
  for (guint property = 1; property <= count; ++property) {
    const spec_holder spec{layer.get_property_specification(property)};
    GParamSpec* s = spec.spec;
    // The value types are compared first. A double property ranged 0 to 1 does not match a
    // constraint ranged 0 to 100, while a type without a test below, such as a string, matches on
    // nick and type alone.
    if (nick == g_param_spec_get_nick(s) &&
        G_PARAM_SPEC_VALUE_TYPE(s) == G_PARAM_SPEC_VALUE_TYPE(constraint) &&
        match_char(s, constraint) && match_uchar(s, constraint) && match_int(s, constraint) &&
        match_uint(s, constraint) && match_long(s, constraint) && match_ulong(s, constraint) &&
        match_float(s, constraint) && match_double(s, constraint)) {
      return property;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Widget

GType get_type() {
  static const GType type = glib::object::register_type(
      {"GtkLayered", GTK_TYPE_DRAWING_AREA, &class_init, nullptr, 0, 0, GTypeFlags(0)});
  return type;
}

guint layer_added_signal() {
  return added_signal;
}
guint layer_removed_signal() {
  return removed_signal;
}

gtk_layered gtk_new() {
  auto* widget = new gtk_layered_record;
  try {
    widget->initialize();
  } catch (...) {
    // Without a GObject nothing else refers to the record and it can be deleted directly. Once
    // set_object has run, deletion has to go through the widget, or the record would be deleted
    // twice.
    if (widget->get_object() == nullptr) {
      delete widget;
    } else {
      GtkWidget* gtk_widget = widget->get_gtk_widget();
      glib::object::checked_destroy::checked_destroy(gtk_widget);  // deletes the record
    }
    throw;
  }
  return widget;
}

void gtk_layered_record::initialize(GType type) {
  const GType base = gtk::layered::get_type();
  if (type == 0) type = base;
  if (!g_type_is_a(type, base)) throw errors::constraint_error("Not a layered widget");
  set_object(G_OBJECT(g_object_new(type, nullptr)));
  // Looked up only after an instance exists: creating it initialises the class, which registers
  // the signals. The ids belong to the base type and so serve derived types as well.
  if (added_signal == 0) {
    added_signal = g_signal_lookup("layer-added", base);
    removed_signal = g_signal_lookup("layer-removed", base);
  }
  GObject* object = get_object();
  g_signal_connect(object, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(object, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(object, "notify", G_CALLBACK(on_notify), nullptr);
  // Connected after the other handlers, as "map" is below, so that the widget's new allocation or
  // mapped state is in place when the record reads it.
  g_signal_connect_after(object, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
  g_signal_connect(object, "style-updated", G_CALLBACK(on_style_updated), nullptr);
  g_signal_connect_after(object, "map", G_CALLBACK(on_map), nullptr);
  g_signal_connect(object, "unmap", G_CALLBACK(on_unmap), nullptr);
  style_updated();
}

gtk_layered_record::~gtk_layered_record() {
  // Normally "destroy" took the layers. If any are left the GObject is already being
  // finalized: they are unlinked without signals on it.
  while (bottom != nullptr) {
    abstract_layer* layer = bottom;
    if (layer->next == layer) {
      bottom = nullptr;
    } else {
      bottom = layer->next;
      layer->prev->next = layer->next;
      layer->next->prev = layer->prev;
    }
    layer->prev = nullptr;
    layer->next = nullptr;
    // With `widget` null the layer's destructor finds nothing to remove, so it neither emits a
    // signal nor queues a redraw.
    layer->widget = nullptr;
    --depth;
    free_layer(layer);
  }
}

layer_location& gtk_layered_record::get_bottom() {
  // An empty widget stands in for its missing bottom layer: adding under the returned location
  // makes a new bottom in both cases.
  if (bottom != nullptr) return *bottom;
  return *this;
}

abstract_layer* gtk_layered_record::get_layer(guint layer) const {
  if (layer == 0 || bottom == nullptr) return nullptr;
  abstract_layer* current = bottom;
  // Position 1 is the bottom and needs no step. With three layers, position 3 takes two steps,
  // while the third step for position 4 is back at the bottom and gives null.
  for (guint step = 1; step < layer; ++step) {
    current = current->next;
    if (current == bottom) return nullptr;
  }
  return current;
}

abstract_layer* gtk_layered_record::get_upper() const {
  return bottom == nullptr ? nullptr : bottom->prev;
}

void gtk_layered_record::compute_geometry(int width, int height) {
  const double w = width;
  const double h = height;
  center = {0.5 * w, 0.5 * h};
  // The width, unless the height scaled by the ratio is smaller: 300 by 100 gives 100 at ratio 1
  // and 200 at ratio 2.
  size = std::min(w, aspect_ratio * h);
}

namespace {

// The context the layers draw on: one of their own over the target of the caller's context
// (GTK's, or a snapshot's), with its matrix, clip and font options. A layer whose drawing
// puts it in error takes down that context only: the layers above draw on a fresh one, and
// the caller's context, which GTK goes on using for other widgets, never enters an error.
class layer_context {
public:
  explicit layer_context(cairo_t* outer) : outer_(outer) {
    // Thrown before anything is acquired, because the destructor does not run for an object whose
    // constructor failed.
    if (cairo_status(outer) != CAIRO_STATUS_SUCCESS) {
      throw errors::status_error(cairo_status_to_string(cairo_status(outer)));
    }
    cairo_get_matrix(outer, &matrix_);
    clip_ = cairo_copy_clip_rectangle_list(outer);
    cairo_clip_extents(outer, &extents_.x1, &extents_.y1, &extents_.x2, &extents_.y2);
    options_ = cairo_font_options_create();
    cairo_get_font_options(outer, options_);
  }
  layer_context(const layer_context&) = delete;
  layer_context& operator=(const layer_context&) = delete;
  ~layer_context() {
    if (context_ != nullptr) cairo_destroy(context_);
    cairo_rectangle_list_destroy(clip_);
    cairo_font_options_destroy(options_);
  }

  // The context to draw on: the current one while it is sound, else a fresh one.
  cairo_t* get() {
    if (context_ != nullptr && cairo_status(context_) == CAIRO_STATUS_SUCCESS) return context_;
    if (context_ != nullptr) cairo_destroy(context_);
    context_ = cairo_create(cairo_get_group_target(outer_));
    // The matrix has to be set before the clip is rebuilt, as the saved rectangles and extents are
    // in the caller's user space.
    cairo_set_matrix(context_, &matrix_);
    cairo_set_antialias(context_, cairo_get_antialias(outer_));
    cairo_set_tolerance(context_, cairo_get_tolerance(outer_));
    cairo_set_font_options(context_, options_);
    cairo_new_path(context_);
    // The rectangle list has an error status when the clip cannot be expressed as rectangles; the
    // clip's bounding box is used then. A valid list with no rectangles leaves the path empty, and
    // clipping to that shuts out all drawing, as the caller's empty clip did.
    if (clip_->status == CAIRO_STATUS_SUCCESS) {
      for (int i = 0; i < clip_->num_rectangles; ++i) {
        const cairo_rectangle_t& r = clip_->rectangles[i];
        cairo_rectangle(context_, r.x, r.y, r.width, r.height);
      }
    } else {
      cairo_rectangle(context_, extents_.x1, extents_.y1, extents_.x2 - extents_.x1,
                      extents_.y2 - extents_.y1);
    }
    cairo_clip(context_);
    return context_;
  }

private:
  cairo_t* outer_;
  cairo_t* context_ = nullptr;
  cairo_matrix_t matrix_{};
  cairo_rectangle_list_t* clip_ = nullptr;
  cairo_box extents_;
  cairo_font_options_t* options_ = nullptr;
};

// Draws (or, for a caching layer, stores) one layer inside a save and restore of its own,
// but for a layer whose state is meant for the layers above it. A layer that raises or
// leaves the context in error is traced as a fault of `operation` and skipped.
void draw_layer(layer_context& own, abstract_layer& layer, const area_type& area, bool store,
                std::string_view operation) {
  cairo_t* context = own.get();
  // A layer that carries state gets no save, so what it sets stays in force for the layers above.
  // It holds only as long as the context does: a context replaced after an error starts again with
  // the caller's settings.
  const bool isolated = !layer.carries_context_state();
  if (isolated) cairo_save(context);
  try {
    if (store) {
      layer.store(context);
    } else {
      layer.draw(context, area);
    }
    // Cairo reports drawing errors through the context's status, not by return values, so a
    // failure inside the layer shows only here.
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
      throw errors::status_error("Layer " + std::to_string(layer.get_position()) +
                                 " left the context in error: " +
                                 cairo_status_to_string(cairo_status(context)));
    }
  } catch (...) {
    log_fault(operation);
  }
  // A context in error is left unrestored, since the next own.get() discards it.
  if (isolated && cairo_status(context) == CAIRO_STATUS_SUCCESS) cairo_restore(context);
}

// The time of the frame that `widget`'s frame clock is drawing: the first call in a frame
// reads the clock and the others of that frame get the same.
gtk_layered_record::clock::time_point frame_time(GtkWidget* widget,
                                                 gtk_layered_record::clock::time_point now) {
  struct frame {
    GdkFrameClock* clock = nullptr;  // referenced
    gint64 counter = -1;
    gtk_layered_record::clock::time_point time;
  };
  // Shared by all widgets, so that those drawn in one frame by the same frame clock show the same
  // moment.
  static frame last;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (clock == nullptr) return now;
  const gint64 counter = gdk_frame_clock_get_frame_counter(clock);
  if (clock == last.clock && counter == last.counter) return last.time;
  if (clock != last.clock) {
    // The reference keeps the remembered clock alive. Without it a new clock could be created at
    // the freed address and be mistaken for the old one.
    g_object_ref(clock);
    if (last.clock != nullptr) g_object_unref(last.clock);
  }
  last = {clock, counter, now};
  return now;
}

}  // namespace

bool gtk_layered_record::needs_refresh(clock::time_point now) const {
  // Without layers there is nothing to ask, and the do loop below could not start from a null
  // bottom.
  if (updated || bottom == nullptr) return true;
  const abstract_layer* layer = bottom;
  do {
    // A layer on the time axis is drawn again once it lags a whole pixel behind: its lines
    // and its sampling's columns lie on whole pixels.
    if (layer->is_updated() || layer->get_pixels_behind(now) >= 1.0) return true;
    layer = layer->next;
  } while (layer != bottom);
  return false;
}

void gtk_layered_record::refresh(cairo_t* context) {
  try {
    GtkAllocation allocation;
    gtk_widget_get_allocation(get_gtk_widget(), &allocation);
    compute_geometry(allocation.width, allocation.height);
    drawing = true;
    refresh_start = clock::now();
    // Outside a draw signal there is no current frame to share a time with, so the refresh uses
    // its own start.
    drawing_time = frame_drawing ? frame_time(get_gtk_widget(), refresh_start) : refresh_start;
    const area_type area{allocation.x, allocation.y, allocation.width, allocation.height};
    if (bottom != nullptr) {
      layer_context own(context);
      {
        // Each pass leaves no clip or state behind, also when it fails.
        cairo_t* prepared = own.get();
        // `own` is declared outside this block and so outlives the guard: the restore happens
        // while the context still exists.
        const auto state = ::cairo::ellipses::save(prepared);
        abstract_layer* layer = bottom;
        do {
          layer->prepare(prepared, area);
          layer = layer->next;
        } while (layer != bottom);
      }
      abstract_layer* start = bottom;
      // Finds the highest caching layer below the first updated one. Take 1 picture, 2 cache, 3
      // scale, 4 cache, 5 needle. If only 5 is updated, drawing starts at 4; if 3 is updated, it
      // starts at 2. With `updated` set on the widget no cache is relied on and drawing starts at
      // the bottom.
      if (!updated) {
        abstract_layer* layer = bottom;
        do {
          if (layer->is_updated()) break;
          if (layer->is_caching()) start = layer;
          layer = layer->next;
        } while (layer != bottom);
      }
      // Cleared before the layers draw, so that a change to the stack made during drawing sets it
      // again and is kept for the next refresh.
      updated = false;
      abstract_layer* layer = start;
      do {
        // The starting layer draws, which for a cache means putting back what it stored. Caching
        // layers further up store instead, because something below them has just been drawn anew.
        draw_layer(own, *layer, area, layer != start && layer->is_caching(), "Refresh");
        layer = layer->next;
      } while (layer != bottom);
    }
    drawing = false;
  } catch (...) {
    log_fault("Refresh");
    drawing = false;
  }
}

// Draws the layers once onto a foreign context. Caching layers are passed over, so the caches stay
// those of the widget, and `updated` is left alone. The area starts at (0, 0), not at the widget's
// place in its window.
void gtk_layered_record::snapshot(cairo_t* target) {
  try {
    drawing = true;
    const area_type area{0, 0, gtk_widget_get_allocated_width(get_gtk_widget()),
                         gtk_widget_get_allocated_height(get_gtk_widget())};
    if (bottom != nullptr) {
      layer_context own(target);
      abstract_layer* layer = bottom;
      do {
        if (!layer->is_caching()) draw_layer(own, *layer, area, false, "Snapshot (context)");
        layer = layer->next;
      } while (layer != bottom);
    }
    drawing = false;
  } catch (...) {
    log_fault("Snapshot (context)");
    drawing = false;
  }
}

void gtk_layered_record::snapshot(cairo_surface_t* target) {
  try {
    cairo_t* context = cairo_create(target);
    const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> owned(context, &cairo_destroy);
    // cairo_create does not return null on failure but a context in error, so the status is what
    // has to be tested. The owner releases the context either way.
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
      throw errors::status_error(cairo_status_to_string(cairo_status(context)));
    }
    snapshot(context);
  } catch (...) {
    log_fault("Snapshot (surface)");
    drawing = false;
  }
}

void gtk_layered_record::remove(guint position) {
  abstract_layer* layer = get_layer(position);
  if (layer == nullptr) return;
  // Taken out before deletion, while the derived object is still whole; the destructor then finds
  // no widget and does nothing more.
  layer->remove();
  free_layer(layer);
}

void gtk_layered_record::resized(const GtkAllocation&) {}

void gtk_layered_record::set_aspect_ratio(double ratio) {
  // The negated test refuses NaN along with zero and negative ratios.
  if (!(ratio > 0.0)) throw errors::constraint_error("Non-positive aspect ratio");
  aspect_ratio = ratio;
  if (gtk_widget_get_realized(get_gtk_widget())) {
    size = std::min<double>(gtk_widget_get_allocated_width(get_gtk_widget()),
                            ratio * gtk_widget_get_allocated_height(get_gtk_widget()));
  }
}

void gtk_layered_record::insert(abstract_layer& layer, guint position) {
  const guint old = layer.get_position();
  // Removed first because add refuses a layer that is still linked. The lookup below therefore
  // counts positions without it, and a position beyond the last layer puts it on top.
  layer.remove();
  abstract_layer* target = old > 0 ? get_layer(position) : get_layer(position + 1);
  if (target == nullptr) {
    layer.add(*this);
  } else {
    layer.add(*target);
  }
}

void gtk_layered_record::free_layers() {
  // The bottom is read anew each time, since each removal moves it to the next layer and the last
  // one sets it to null.
  while (bottom != nullptr) {
    abstract_layer* layer = bottom;
    layer->remove();
    free_layer(layer);
  }
}

void gtk_layered_record::erase() {
  try {
    free_layers();
  } catch (...) {
    log_fault("Erase");
  }
}

void gtk_layered_record::destroy() {
  try {
    // The adjustments' handlers hold this record's address and the adjustments may outlive it, so
    // they are disconnected before anything is torn down.
    unwatch_views();
    free_layers();
    finalize();
  } catch (...) {
    log_fault("Destroy");
  }
}

bool gtk_layered_record::draw(cairo_t* context) {
  // Tells refresh that a frame is being drawn, so that it takes the frame's shared time. It is
  // reset after the handler, hence also when refresh fails.
  frame_drawing = true;
  try {
    refresh(context);
  } catch (...) {
    log_fault("Draw");
  }
  frame_drawing = false;
  return true;
}

void gtk_layered_record::notify(GParamSpec* param) {
  try {
    if (!gtk_widget_get_realized(get_gtk_widget())) return;
    for (abstract_layer* layer = bottom; layer != nullptr;) {
      layer->property_set(param);
      // The step that ends this ring walk is read after the hook has run, so a hook has to leave
      // its own layer linked; the other notification loops below work the same way.
      layer = layer->next == bottom ? nullptr : layer->next;
    }
  } catch (...) {
    log_fault("Notify");
  }
}

void gtk_layered_record::size_allocate(const GtkAllocation&) {
  try {
    GtkAllocation allocation;
    gtk_widget_get_allocation(get_gtk_widget(), &allocation);
    // Done before the hooks, so that resized and the layers already see the new center and size.
    compute_geometry(allocation.width, allocation.height);
    resized(allocation);
    const area_type area{allocation.x, allocation.y, allocation.width, allocation.height};
    for (abstract_layer* layer = bottom; layer != nullptr;) {
      layer->resized(area);
      layer = layer->next == bottom ? nullptr : layer->next;
    }
    // A row moved within its view (rows inserted or removed above it) may come into sight.
    update_sight();
  } catch (...) {
    log_fault("Size_Allocate");
  }
}

// ---------------------------------------------------------------------------------------
// Sight: a widget in a scrolled view is mapped however far it is scrolled out of the view.

void gtk_layered_record::mapped(bool mapped) {
  try {
    // Disconnecting first keeps the handlers from doubling up, and lets a widget mapped again
    // under another parent follow its new viewports.
    unwatch_views();
    if (mapped) watch_views();
    update_sight();
  } catch (...) {
    log_fault("Map");
  }
}

void gtk_layered_record::watch_views() {
  // Goes on past the first viewport, since scrolled views can be nested and a move of an outer one
  // changes what is seen as well.
  for (GtkWidget* view = gtk_widget_get_parent(get_gtk_widget()); view != nullptr;
       view = gtk_widget_get_parent(view)) {
    if (!GTK_IS_VIEWPORT(view)) continue;
    for (GtkAdjustment* adjustment : {gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view)),
                                      gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view))}) {
      if (adjustment == nullptr) continue;
      watched_adjustment watched;
      // The reference keeps the adjustment valid until unwatch_views, even if the viewport is
      // given another one meanwhile.
      watched.adjustment = GTK_ADJUSTMENT(g_object_ref(adjustment));
      watched.value_changed =
          g_signal_connect(adjustment, "value-changed", G_CALLBACK(&on_view_moved), this);
      watched.changed = g_signal_connect(adjustment, "changed", G_CALLBACK(&on_view_moved), this);
      watched_.push_back(watched);
    }
  }
}

void gtk_layered_record::unwatch_views() noexcept {
  for (watched_adjustment& watched : watched_) {
    // The handlers go before the reference, which may be the last one holding the adjustment.
    g_signal_handler_disconnect(watched.adjustment, watched.value_changed);
    g_signal_handler_disconnect(watched.adjustment, watched.changed);
    g_object_unref(watched.adjustment);
  }
  watched_.clear();
}

void gtk_layered_record::on_view_moved(GtkAdjustment*, gpointer data) {
  try {
    static_cast<gtk_layered_record*>(data)->update_sight();
  } catch (...) {
    log_fault("Sight");
  }
}

// True if the widget overlaps the shown part of every viewport around it, in both directions.
// Without a viewport it counts as seen.
bool gtk_layered_record::seen_in_views() const {
  GtkWidget* self = get_gtk_widget();
  const int width = gtk_widget_get_allocated_width(self);
  const int height = gtk_widget_get_allocated_height(self);
  for (GtkWidget* view = gtk_widget_get_parent(self); view != nullptr;
       view = gtk_widget_get_parent(view)) {
    if (!GTK_IS_VIEWPORT(view)) continue;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(view));
    if (content == nullptr) continue;
    // The widget's place in the viewport's content, which its adjustments scroll.
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(self, content, 0, 0, &x, &y)) return false;
    GtkAllocation placed;
    gtk_widget_get_allocation(content, &placed);
    const auto meets = [](GtkAdjustment* adjustment, double from, double extent) {
      if (adjustment == nullptr) return true;
      const double page = gtk_adjustment_get_page_size(adjustment);
      if (!(page > 0.0)) return true;  // not set up by its view: nothing to go by
      const double shown = gtk_adjustment_get_value(adjustment);
      // Strict comparisons: touching edges do not count. With value 200 and page 100 the view
      // shows 200 to 300. A row from 160 to 210 is seen, while one that starts at 300 is not.
      return from < shown + page && from + extent > shown;
    };
    if (!meets(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view)), x + placed.x, width) ||
        !meets(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view)), y + placed.y, height)) {
      return false;
    }
  }
  return true;
}

// For an unmapped widget, tells whether a container withholds it from view while being on screen
// itself. The nearest widget on the way up with child visibility off decides: its parent mapped
// means held back, its parent unmapped means that more than this widget is hidden.
bool gtk_layered_record::kept_out_of_view() const {
  for (GtkWidget* widget = get_gtk_widget(); widget != nullptr;) {
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent == nullptr) return false;
    if (!gtk_widget_get_child_visible(widget)) return gtk_widget_get_mapped(parent) != FALSE;
    if (GTK_IS_VIEWPORT(parent)) return false;
    widget = parent;
  }
  return false;
}

void gtk_layered_record::update_sight() {
  GtkWidget* self = get_gtk_widget();
  if (self == nullptr) return;
  const bool is_mapped = gtk_widget_get_mapped(self) != FALSE;
  const bool seen = is_mapped && seen_in_views();
  // The two flags are not opposites. A mapped widget has one or the other, but an unmapped one can
  // be neither, as when its whole window is hidden: it is not seen, yet its layers are not told to
  // rest.
  const bool resting = is_mapped ? !seen : kept_out_of_view();
  if (seen == in_sight && resting == out_of_sight) return;
  in_sight = seen;
  // Layers hear only of a change in resting, while the signal below follows a change of either
  // flag. Both flags are stored before a hook runs, so a hook that asks sees the new state.
  const bool layers_told = resting != out_of_sight;
  out_of_sight = resting;
  if (layers_told) {
    for (abstract_layer* layer = bottom; layer != nullptr;) {
      layer->sight_changed(resting);
      layer = layer->next == bottom ? nullptr : layer->next;
    }
  }
  // Seen again, the widget is drawn as it is now, whatever a resting layer skipped.
  if (seen) updated = true;
  g_signal_emit_by_name(get_object(), "sight-changed");
}

void gtk_layered_record::style_updated() {
  try {
    if (!gtk_widget_get_realized(get_gtk_widget())) return;
    style_changed();
    for (abstract_layer* layer = bottom; layer != nullptr;) {
      layer->style_set();
      layer = layer->next == bottom ? nullptr : layer->next;
    }
  } catch (...) {
    log_fault("Style_Updated");
  }
}

void emit(gtk_layered_record& widget, guint signal, guint value) {
  GValue values[2] = {G_VALUE_INIT, G_VALUE_INIT};
  // A signal emission by value array takes the emitting object as its first value. That value
  // holds a reference, which keeps the object alive through the handlers until it is unset.
  g_value_init(&values[0], G_OBJECT_TYPE(widget.get_object()));
  g_value_set_object(&values[0], widget.get_object());
  g_value_init(&values[1], G_TYPE_UINT);
  g_value_set_uint(&values[1], value);
  g_signal_emitv(values, signal, 0, nullptr);
  g_value_unset(&values[0]);
  g_value_unset(&values[1]);
}

// ---------------------------------------------------------------------------------------
// Faults and the debugging trace

std::string where(std::string_view name) {
  return " in Gtk.Layered." + std::string(name);
}

// Meant to be called inside a catch block, as the text comes from the exception being handled. It
// does not throw itself, so destructors and GLib callbacks can use it.
void log_fault(std::string_view operation) noexcept {
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where(operation));
  } catch (...) {  // out of memory while composing: nothing sensible is left to report
  }
}

namespace {

// Created (emptied) on first use, private to the user, never through a symbolic link; a
// failed open is tried again at the next use.
std::FILE* trace_file() {
  static std::FILE* file = nullptr;
  if (file != nullptr) return file;
  const std::string folder = g_get_user_cache_dir();
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string path = folder + "/glayr.txt";
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Null means no trace: the writers below then drop their text silently.
  if (fd < 0) return nullptr;
  file = ::fdopen(fd, "w");
  // Once fdopen succeeds the stream owns the descriptor; only on failure does it have to be closed
  // here.
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

void trace(const void*, std::string_view text) {
  if (std::FILE* file = trace_file()) {
    std::fwrite(text.data(), 1, text.size(), file);
    // Flushed at each call, so the trace is complete up to the last message even if the program
    // then crashes.
    std::fflush(file);
  }
}

void trace_line(const void* data, std::string_view text) {
  if (std::FILE* file = trace_file()) {
    // The line break leads instead of trailing, so that later trace calls can continue the same
    // line. Address 0x1F40 with text "draw" writes a break and then "1F40# draw".
    std::string line(1, '\n');
    line += image(data);
    line += "# ";
    line += text;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
  }
}

std::string image(const void* location) {
  // A 64-bit address takes at most 16 hexadecimal digits and the terminator, which fits.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(location)));
  return buffer;
}

}  // namespace gtk::layered
