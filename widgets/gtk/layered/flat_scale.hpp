// The ticks of a straight gauge scale: equal strokes across an invisible line from `from`
// in the direction `angle` over `length`, one every `step`, centred on the line; the
// ticks bearing one chosen number of a repeating count are left out.
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::flat_scale {

// The most positions one drawing visits; a tiny step cannot hold the GTK thread.
inline constexpr long max_positions = 100'000;

class flat_scale_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  flat_scale_layer() = default;

  static flat_scale_layer* add_flat_scale(layer_location& under, double step, tick_number first,
                                          tick_number skipped, cairo_tuple from, double length,
                                          double breadth, double angle, double width = 1.0,
                                          const GdkColor& color = {0, 0, 0, 0},
                                          cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT,
                                          bool scaled = false, bool widened = false);
  static flat_scale_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] double get_angle() const { return angle_; }
  [[nodiscard]] double get_breadth() const { return breadth_; }
  [[nodiscard]] cairo_tuple get_from() const { return from_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] line_parameters get_line() const { return line_; }
  [[nodiscard]] tick_parameters get_ticks() const { return ticks_; }
  // Refuses, in this order: "Step is too small", a tick number out of range (no text),
  // "First tick is greater than the skipped tick", "Negative tick length", "Negative
  // scale length", "Non-positive line width"; nothing changes then.
  void set(const line_parameters& line, const tick_parameters& ticks, cairo_tuple from,
           double length, double breadth, double angle);
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 13; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return updated_; }
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  tick_parameters ticks_{1.0, 1, tick_number_last};
  line_parameters line_{1.0, {}, CAIRO_LINE_CAP_BUTT};
  cairo_tuple from_;
  double length_ = 0.0;
  double breadth_ = 1.0;
  double angle_ = 0.0;
  bool scaled_ = false;
  bool widened_ = false;
  bool updated_ = true;
};

using flat_scale_ptr = flat_scale_layer*;

}  // namespace gtk::layered::flat_scale
