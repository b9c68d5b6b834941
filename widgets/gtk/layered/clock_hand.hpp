// A clock hand of a round gauge: a filled hand turning about a centre with the shown
// value, like the needle, with a bulb on its axis: a stroked ring inside which the hand
// is left transparent.
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/valued_layer.hpp"

namespace gtk::layered::clock_hand {

class clock_hand_layer : public detail::valued_layer {
public:
  clock_hand_layer() = default;
  ~clock_hand_layer() override;

  static clock_hand_layer* add_clock_hand(
      layer_location& under, cairo_tuple center = {}, double from = 3.0 * std::numbers::pi / 4.0,
      double length = 3.0 * std::numbers::pi / 2.0, double tip_length = 20.0,
      double tip_width = 2.0, cairo_line_cap_t tip_cap = CAIRO_LINE_CAP_ROUND,
      double rear_length = 3.0, double rear_width = 3.0,
      cairo_line_cap_t rear_cap = CAIRO_LINE_CAP_BUTT, double bulb_position = 13.0,
      double bulb_radius = 3.0, double bulb_width = 2.0, const GdkColor& color = {0, 0xFFFF, 0, 0},
      GtkAdjustment* adjustment = nullptr, bool scaled = false);
  static clock_hand_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] double get_bulb_position() const { return bulb_position_; }
  [[nodiscard]] double get_bulb_radius() const { return bulb_radius_; }
  [[nodiscard]] double get_bulb_width() const { return bulb_width_; }
  [[nodiscard]] cairo_tuple get_center() const { return center_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] end_parameters get_rear() const { return rear_; }
  [[nodiscard]] end_parameters get_tip() const { return tip_; }
  // Refuses, in this order: "Negative tip width", "Negative rear end width",
  // "Non-positive tip length", "Non-positive needle length", "Negative bulb width",
  // "Non-positive bulb radius"; nothing changes then.
  void set(cairo_tuple center, double from, double length, const end_parameters& tip,
           const end_parameters& rear, double bulb_position, double bulb_radius,
           double bulb_width, const GdkColor& color);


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
  cairo_tuple center_;
  double from_ = 0.0;
  double length_ = 0.0;
  end_parameters tip_{1.0, 1.0, CAIRO_LINE_CAP_BUTT};
  end_parameters rear_{0.0, 1.0, CAIRO_LINE_CAP_BUTT};
  double bulb_position_ = 0.5;
  double bulb_radius_ = 1.0;
  double bulb_width_ = 1.0;
  GdkColor color_{};
};

using clock_hand_ptr = clock_hand_layer*;

}  // namespace gtk::layered::clock_hand
