// A needle that slides along a straight line: it stands across the line from `from` (the
// value 0) to `to` (the value 1) at the fraction `value` of the way, its tip a quarter
// turn counter-clockwise from the line's direction as seen on the screen.
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/valued_layer.hpp"

namespace gtk::layered::flat_needle {

class flat_needle_layer : public detail::valued_layer {
public:
  flat_needle_layer() = default;
  ~flat_needle_layer() override;

  // From a point, a direction and a length.
  static flat_needle_layer* add_flat_needle(
      layer_location& under, cairo_tuple from, double angle, double length,
      double tip_length = 20.0, double tip_width = 2.0,
      cairo_line_cap_t tip_cap = CAIRO_LINE_CAP_ROUND, double rear_length = 3.0,
      double rear_width = 3.0, cairo_line_cap_t rear_cap = CAIRO_LINE_CAP_BUTT,
      const GdkColor& color = {0, 0xFFFF, 0, 0}, GtkAdjustment* adjustment = nullptr,
      bool scaled = false);
  // Between two points.
  static flat_needle_layer* add_flat_needle(
      layer_location& under, cairo_tuple from, cairo_tuple to, double tip_length = 20.0,
      double tip_width = 2.0, cairo_line_cap_t tip_cap = CAIRO_LINE_CAP_ROUND,
      double rear_length = 3.0, double rear_width = 3.0,
      cairo_line_cap_t rear_cap = CAIRO_LINE_CAP_BUTT, const GdkColor& color = {0, 0xFFFF, 0, 0},
      GtkAdjustment* adjustment = nullptr, bool scaled = false);
  static flat_needle_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] double get_angle() const { return angle_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] cairo_tuple get_from() const { return from_; }
  [[nodiscard]] double get_length() const;
  [[nodiscard]] end_parameters get_rear() const { return rear_; }
  [[nodiscard]] end_parameters get_tip() const { return tip_; }
  [[nodiscard]] cairo_tuple get_to() const { return to_; }
  void set(cairo_tuple from, double angle, double length, const end_parameters& tip,
           const end_parameters& rear, const GdkColor& color);
  // Refuses, in this order: "Negative tip width", "Negative rear end width",
  // "Non-positive tip length", "Non-positive arrow length"; coinciding points are an
  // argument_error. Nothing changes then.
  void set(cairo_tuple from, cairo_tuple to, const end_parameters& tip,
           const end_parameters& rear, const GdkColor& color);


  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 13; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  cairo_tuple from_;
  cairo_tuple to_{1.0, 0.0};
  double angle_ = 0.0;
  end_parameters tip_{1.0, 1.0, CAIRO_LINE_CAP_BUTT};
  end_parameters rear_{0.0, 1.0, CAIRO_LINE_CAP_BUTT};
  GdkColor color_{};
};

using flat_needle_ptr = flat_needle_layer*;

}  // namespace gtk::layered::flat_needle
