// The background of a round gauge: the area of an elliptic arc closed to a centre point
// (sector), by the chord (segment) or back along an inner arc (bagel), filled with one
// colour inside the border, shadows and lens of a bordered layer.
#pragma once

#include "gtk/layered/abstract_bordered.hpp"

namespace gtk::layered::elliptic_background {

// The frame of a background: the bordered layer's settings that its constructors take.
struct frame {
  double border_width = 0.0;
  double border_depth = 1.0;
  abstract_bordered::border_color_type border_color = abstract_bordered::default_color;
  GtkShadowType border_shadow = GTK_SHADOW_NONE;
  bool deepened = false;
  GdkRGBA lens_reflex{1.0, 1.0, 1.0, 0.0};
  GdkRGBA lens_shadow{0.0, 0.0, 0.0, 0.0};
  bool scaled = false;
  bool widened = false;
};

class elliptic_background_layer : public abstract_bordered::abstract_bordered_layer {
public:
  elliptic_background_layer() = default;

  // Closed along an inner arc (bagel).
  static elliptic_background_layer* add_elliptic_background(
      layer_location& under, const ellipse_parameters& outer, const ellipse_parameters& inner,
      double from, double length, const GdkColor& color, const frame& border = {});
  // Closed to a centre point (sector).
  static elliptic_background_layer* add_elliptic_background(
      layer_location& under, const ellipse_parameters& outer, cairo_tuple center, double from,
      double length, const GdkColor& color, const frame& border = {});
  // Closed by the chord (segment).
  static elliptic_background_layer* add_elliptic_background(
      layer_location& under, const ellipse_parameters& outer, double from, double length,
      const GdkColor& color, const frame& border = {});
  static elliptic_background_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_bordered_layer::add;

  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] elliptic_arc_closure get_inner() const { return inner_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] ellipse_parameters get_outer() const { return outer_; }
  // Refuses, in this order: "Non-positive outer ellipse radius", "Negative outer ellipse
  // curvature", and for a bagel "Negative inner ellipse radius", "Negative inner ellipse
  // curvature"; nothing changes then.
  void set(const ellipse_parameters& outer, const elliptic_arc_closure& inner, double from,
           double length, const GdkColor& color, double border_width, double border_depth,
           const abstract_bordered::border_color_type& border_color,
           GtkShadowType border_shadow, const GdkRGBA& lens_reflex, const GdkRGBA& lens_shadow);

  void draw_contents(cairo_t* context, const area_type& area) override;
  void set_contents_path(cairo_t* context, const area_type& area) override;

  [[nodiscard]] guint get_properties_number() const override { return 27; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_bordered_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  static elliptic_background_layer* make(layer_location& under, const ellipse_parameters& outer,
                                         const elliptic_arc_closure& inner, double from,
                                         double length, const GdkColor& color,
                                         const frame& border);

  ellipse_parameters outer_{{0.0, 0.0}, 0.0, 0.5, 0.0};
  elliptic_arc_closure inner_{elliptic_shape_type::sector, {}, {}};
  double from_ = 0.0;
  double length_ = 0.0;
  GdkColor color_{};
};

using elliptic_background_ptr = elliptic_background_layer*;

}  // namespace gtk::layered::elliptic_background
