// The background of a flat gauge: a filled rectangle of one colour, optionally with
// rounded corners, centred on a point and turned by an angle, inside the border, shadows
// and lens of a bordered layer.
#pragma once

#include "gtk/layered/abstract_bordered.hpp"
#include "gtk/layered/elliptic_background.hpp"

namespace gtk::layered::rectangular_background {

using elliptic_background::frame;

class rectangular_background_layer : public abstract_bordered::abstract_bordered_layer {
public:
  rectangular_background_layer() = default;

  // The frame is always aspected: vertical and horizontal sides keep equal widths.
  static rectangular_background_layer* add_rectangular_background(
      layer_location& under, double height, double width, cairo_tuple center = {},
      double rotation_angle = 0.0, double corner_radius = 0.0,
      const GdkColor& color = {0, 0xFFFF, 0xFFFF, 0xFFFF}, const frame& border = {});
  static rectangular_background_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_bordered_layer::add;

  [[nodiscard]] cairo_tuple get_center() const { return center_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] double get_corner_radius() const { return radius_; }
  [[nodiscard]] double get_height() const { return height_; }
  [[nodiscard]] double get_rotation_angle() const { return angle_; }
  [[nodiscard]] double get_width() const { return width_; }
  // Refuses, in this order: "Corner radius is greater than the height", "Corner radius is
  // greater than the width", "Non-positive rectangle height", "Non-positive rectangle
  // width"; nothing changes then.
  void set(double height, double width, cairo_tuple center, double rotation_angle,
           double corner_radius, const GdkColor& color, double border_width, double border_depth,
           const abstract_bordered::border_color_type& border_color, GtkShadowType border_shadow,
           const GdkRGBA& lens_reflex, const GdkRGBA& lens_shadow);

  void draw_contents(cairo_t* context, const area_type& area) override;
  void set_contents_path(cairo_t* context, const area_type& area) override;

  [[nodiscard]] guint get_properties_number() const override { return 20; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_bordered_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  double height_ = 1.0;
  double width_ = 1.0;
  cairo_tuple center_;
  double angle_ = 0.0;
  double radius_ = 0.0;
  GdkColor color_{};
};

using rectangular_background_ptr = rectangular_background_layer*;

}  // namespace gtk::layered::rectangular_background
