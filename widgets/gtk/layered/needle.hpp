// A needle of a round gauge: one filled outline turning about a pivot with the shown
// value, from the angle `from` at 0 to `from` + `length` at 1. Its tip and rear ends each
// have a length from the pivot, a width and a cap (butt, round or pointed square).
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/valued_layer.hpp"

namespace gtk::layered::needle {

class needle_layer : public detail::valued_layer {
public:
  needle_layer() = default;
  // Leaves the widget first, then lets go of the adjustment.
  ~needle_layer() override;

  static needle_layer* add_needle(layer_location& under, cairo_tuple center = {},
                                  double from = 3.0 * std::numbers::pi / 4.0,
                                  double length = 3.0 * std::numbers::pi / 2.0,
                                  double tip_length = 20.0, double tip_width = 2.0,
                                  cairo_line_cap_t tip_cap = CAIRO_LINE_CAP_ROUND,
                                  double rear_length = 3.0, double rear_width = 3.0,
                                  cairo_line_cap_t rear_cap = CAIRO_LINE_CAP_BUTT,
                                  const GdkColor& color = {0, 0xFFFF, 0, 0},
                                  GtkAdjustment* adjustment = nullptr, bool scaled = false);
  // The stream form: restores the layer, then inserts it.
  static needle_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] cairo_tuple get_center() const { return center_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] end_parameters get_rear() const { return rear_; }
  [[nodiscard]] end_parameters get_tip() const { return tip_; }
  // Refuses, in this order: "Negative tip width", "Negative rear end width",
  // "Non-positive tip length", "Non-positive arrow length"; nothing changes then.
  void set(cairo_tuple center, double from, double length, const end_parameters& tip,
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
  cairo_tuple center_;
  double from_ = 0.0;
  double length_ = 0.0;
  end_parameters tip_{1.0, 1.0, CAIRO_LINE_CAP_BUTT};
  end_parameters rear_{0.0, 1.0, CAIRO_LINE_CAP_BUTT};
  GdkColor color_{};
};

using needle_ptr = needle_layer*;

}  // namespace gtk::layered::needle
