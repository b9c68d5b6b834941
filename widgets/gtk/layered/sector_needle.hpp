// A sector needle of a round gauge: an area that grows along an elliptic arc with the
// shown value, from `from` over `length` times the value, closed to a centre point
// (sector), by the chord (segment) or back along an inner arc (bagel).
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/valued_layer.hpp"

namespace gtk::layered::sector_needle {

class sector_needle_layer : public detail::valued_layer {
public:
  sector_needle_layer() = default;
  ~sector_needle_layer() override;

  // Closed along an inner arc (bagel).
  static sector_needle_layer* add_sector_needle(layer_location& under,
                                                const ellipse_parameters& outer,
                                                const ellipse_parameters& inner, double from,
                                                double length, const GdkColor& color,
                                                GtkAdjustment* adjustment = nullptr,
                                                bool scaled = false);
  // Closed to a centre point (sector).
  static sector_needle_layer* add_sector_needle(layer_location& under,
                                                const ellipse_parameters& outer,
                                                cairo_tuple center, double from, double length,
                                                const GdkColor& color,
                                                GtkAdjustment* adjustment = nullptr,
                                                bool scaled = false);
  // Closed by the chord (segment).
  static sector_needle_layer* add_sector_needle(layer_location& under,
                                                const ellipse_parameters& outer, double from,
                                                double length, const GdkColor& color,
                                                GtkAdjustment* adjustment = nullptr,
                                                bool scaled = false);
  static sector_needle_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] elliptic_arc_closure get_inner() const { return inner_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] ellipse_parameters get_outer() const { return outer_; }
  // Refuses, in this order: "Non-positive outer ellipse radius", "Negative outer ellipse
  // curvature", and for a bagel "Negative inner ellipse radius", "Negative inner ellipse
  // curvature"; nothing changes then.
  void set(const ellipse_parameters& outer, const elliptic_arc_closure& inner, double from,
           double length, const GdkColor& color);


  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 16; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  static sector_needle_layer* make(layer_location& under, const ellipse_parameters& outer,
                                   const elliptic_arc_closure& inner, double from,
                                   double length, const GdkColor& color,
                                   GtkAdjustment* adjustment, bool scaled);

  ellipse_parameters outer_{{0.0, 0.0}, 0.0, 0.5, 0.0};
  elliptic_arc_closure inner_{elliptic_shape_type::sector, {}, {}};
  double from_ = 0.0;
  double length_ = 0.0;
  GdkColor color_{};
};

using sector_needle_ptr = sector_needle_layer*;

}  // namespace gtk::layered::sector_needle
