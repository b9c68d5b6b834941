/*
 * Limits the drawing of the layers between a pair of layers to a turned, optionally rounded
 * rectangle. The on-layer saves the context and clips it; the off-layer, placed above it, restores
 * the context and so ends the clip. The two point at each other, and the on-layer owns its
 * partner: deleting or removing it deletes the off-layer too. They also share a record of the last
 * save, `drawn_` and `drawn_in_`, by which the off-layer decides whether there is something to
 * restore.
 */
#include "gtk/layered/rectangular_clip_region.hpp"

#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::rectangular_clip_region {

using namespace gtk::layered::detail;
namespace transformations = ::cairo::transformations;

// ---------------------------------------------------------------------------------------
// The on-layer

rectangular_clip_region_on_layer::~rectangular_clip_region_on_layer() {
  delete off_;  // its finalisation unlinks it
  off_ = nullptr;
  leave_widget(*this);
}

// The link is made only after the insertion has succeeded. If `add` throws, the unique pointer
// destroys an off-layer that is not yet tied to this object, and `off_` keeps its old value. After
// `release` the on-layer is responsible for deleting it.
void rectangular_clip_region_on_layer::add_off(layer_location& under) {
  auto off = std::make_unique<rectangular_clip_region_off_layer>();
  off->add(under);
  off->on = this;
  off_ = off.release();
}

rectangular_clip_region_on_layer* rectangular_clip_region_on_layer::add_rectangular_clip_region(
    layer_location& under, double height, double width, cairo_tuple center,
    double rotation_angle, double corner_radius, bool scaled) {
  auto layer = std::make_unique<rectangular_clip_region_on_layer>();
  layer->scaled_ = scaled;
  return insert_new(std::move(layer), under, [&](rectangular_clip_region_on_layer& made) {
    made.set(height, width, center, rotation_angle, corner_radius);
    // The off-layer is made at the end, when the geometry has been accepted, so refused values
    // never leave a lone off-layer behind.
    made.add_off(under);
  });
}

rectangular_clip_region_on_layer* rectangular_clip_region_on_layer::add(
    layer_location& under, textora::octet_stream& stream) {
  auto layer = std::make_unique<rectangular_clip_region_on_layer>();
  // The stream holds only the on-layer's data, and its partner is created anew by the callback.
  // Restoring comes before insertion, so a bad stream fails while the layer is still outside the
  // widget.
  layer->restore(stream);
  return insert_new(std::move(layer), under,
                    [&](rectangular_clip_region_on_layer& made) { made.add_off(under); });
}

// The partner goes first, while this object is still whole, so no off-layer stays behind pointing
// at a removed on-layer.
void rectangular_clip_region_on_layer::remove() {
  delete off_;
  off_ = nullptr;
  abstract_layer::remove();
}

void rectangular_clip_region_on_layer::set(double height, double width, cairo_tuple center,
                                           double rotation_angle, double corner_radius) {
  check_drawable(height, width, center.x, center.y, rotation_angle, corner_radius);
  if (const char* message = rectangle_refusal(height, width, corner_radius, true)) {
    throw errors::constraint_error(message);
  }
  height_ = height;
  width_ = width;
  center_ = center;
  angle_ = rotation_angle;
  radius_ = corner_radius;
  updated_ = true;
}

void rectangular_clip_region_on_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void rectangular_clip_region_on_layer::draw(cairo_t* context, const area_type&) {
  double w = width_ / 2.0;
  double h = height_ / 2.0;
  double r = radius_;
  transformations::translate_and_rotate t;
  transformations::rotate(t, angle_);
  cairo_tuple c = center_;
  // Sides, radius and position use the same size factor. With a size of 300, `width_` of 0.5 gives
  // a half width of 0.25 * 300 = 75; only the position also has the widget centre added.
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    const double s = owner.get_size();
    w *= s;
    h *= s;
    r *= s;
    c = {center_.x * s + owner.get_center().x, center_.y * s + owner.get_center().y};
  }
  // This check must precede `cairo_save`: a refusal then leaves neither an open save nor a raised
  // `drawn_`.
  check_drawable(w, h, r, c.x, c.y);
  transformations::translate(t, c.x, c.y);
  // This save has no matching restore in the method: it stays open on purpose until the off-layer
  // draws. It is needed because `cairo_clip` can only shrink the current region, and going back to
  // the larger one takes a restore.
  cairo_save(context);
  cairo_new_path(context);
  trace_rounded_rectangle(context, t, w, h, r, radius_ > 0.0);
  cairo_close_path(context);
  cairo_clip(context);
  updated_ = false;
  // Notes that a save is open and which refresh made it. The start time of the refresh serves as
  // the identity of the pass.
  drawn_ = true;
  drawn_in_ = widget != nullptr ? widget->get_refresh_start() : gtk_layered_record::clock::time_point{};
}

GParamSpec* rectangular_clip_region_on_layer::get_property_specification(guint property) const {
  check_property(property, 7);
  switch (property) {
    case 7:
      return boolean_spec("scaled", "scaled",
                          "The region size is changed when the widget is resized");
    // Properties 1 to 6 map to the indexes 0 to 5 of the shared rectangle helpers; the getter and
    // the setter below use the same shift.
    default:
      return rectangle_specification(int(property) - 1);
  }
}

void rectangular_clip_region_on_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 7);
  if (property == 7) {
    g_value_init(result, G_TYPE_BOOLEAN);
    g_value_set_boolean(result, scaled_);
    return;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, get_rectangle_value({height_, width_, center_, angle_, radius_},
                                                 int(property) - 1));
}

void rectangular_clip_region_on_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 7);
  if (property == 7) {
    scaled_ = get_boolean(value);
  } else {
    set_rectangle_value({height_, width_, center_, angle_, radius_}, int(property) - 1, value);
  }
  updated_ = true;
}

void rectangular_clip_region_on_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  center_ = {center_.x + offset.x, center_.y + offset.y};
  updated_ = true;
}

void rectangular_clip_region_on_layer::scale(double factor) {
  scale_rectangle({height_, width_, center_, angle_, radius_}, factor);
  updated_ = true;
}

void rectangular_clip_region_on_layer::store(textora::octet_stream& stream) const {
  store_rectangle(stream, {height_, width_, center_, angle_, radius_});
  stream_io::store(stream, drawn_, scaled_);
}

// The `drawn` flag is read only to keep the stream in step with `store` and is then dropped: a
// save that was open when the layer was stored does not exist on the context where the restored
// layer will draw.
void rectangular_clip_region_on_layer::restore(textora::octet_stream& stream) {
  double height = 0.0;
  double width = 0.0;
  cairo_tuple center;
  double angle = 0.0;
  double radius = 0.0;
  bool drawn = false;
  bool scaled = false;
  restore_rectangle(stream, {height, width, center, angle, radius});
  stream_io::restore(stream, drawn, scaled);
  scaled_ = scaled;
  set(height, width, center, angle, radius);
}

// ---------------------------------------------------------------------------------------
// The off-layer

rectangular_clip_region_off_layer::~rectangular_clip_region_off_layer() {
  // Clears the partner's pointer, so that an on-layer outliving this object does not delete it a
  // second time.
  if (on != nullptr) {
    on->off_ = nullptr;
    on = nullptr;
  }
  leave_widget(*this);
}

rectangular_clip_region_off_layer* rectangular_clip_region_off_layer::add(
    layer_location& under, textora::octet_stream&) {
  // Takes nothing from the stream and makes no pairing; the link to an on-layer is set in
  // `add_off`.
  return insert_new(std::make_unique<rectangular_clip_region_off_layer>(), under,
                    [](rectangular_clip_region_off_layer&) {});
}

void rectangular_clip_region_off_layer::draw(cairo_t* context, const area_type&) {
  // Only a save made by the on-layer in this very pass is undone: a pass that began above
  // the on-layer, or one that failed after it, leaves nothing to restore.
  if (on == nullptr || !on->drawn_) return;
  // Lowered before the pass is compared, so a leftover flag is used up at once. If a pass started
  // at time A failed after the clip, the off-layer in pass B finds A unequal to B and returns. A
  // restore without its save would put the cairo context into an error state.
  on->drawn_ = false;
  if (widget == nullptr || on->drawn_in_ != widget->get_refresh_start()) return;
  cairo_restore(context);
}

// The off-layer has no properties of its own, so this and the two methods below refuse every
// index.
GParamSpec* rectangular_clip_region_off_layer::get_property_specification(guint) const {
  throw errors::constraint_error();
}

void rectangular_clip_region_off_layer::get_property_value(guint, GValue*) const {
  throw errors::constraint_error();
}

void rectangular_clip_region_off_layer::set_property_value(guint, const GValue*) {
  throw errors::constraint_error();
}

}  // namespace gtk::layered::rectangular_clip_region
