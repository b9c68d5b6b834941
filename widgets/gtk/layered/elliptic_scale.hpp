// The ticks of a round or elliptic dial: straight lines on rays from the common centre of
// two ellipses, from the inner one to the outer one, at equal angular steps from `from`
// over `length`; the ticks bearing one chosen number of a repeating count are left out.
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::elliptic_scale {

// The most ticks one drawing lays; a tiny step cannot hold the GTK thread.
inline constexpr long max_ticks = 100'000;

class elliptic_scale_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  elliptic_scale_layer() = default;

  static elliptic_scale_layer* add_elliptic_scale(
      layer_location& under, double step, tick_number first, tick_number skipped,
      const ellipse_parameters& outer, const ellipse_parameters& inner, double from,
      double length, double width = 1.0, const GdkColor& color = {0, 0, 0, 0},
      cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT, bool scaled = false,
      bool widened = false);
  static elliptic_scale_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] ellipse_parameters get_inner() const { return inner_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] line_parameters get_line() const { return line_; }
  [[nodiscard]] ellipse_parameters get_outer() const { return outer_; }
  [[nodiscard]] tick_parameters get_ticks() const { return ticks_; }
  // Refuses, in this order: "Step is too small", "First tick is greater than skipped",
  // "Non-positive inner ellipse radius", "Negative inner ellipse curvature",
  // "Non-positive outer ellipse radius", "Negative outer ellipse curvature",
  // "Non-positive line width". The inner ellipse takes the outer one's centre.
  void set(const ellipse_parameters& outer, const ellipse_parameters& inner,
           const line_parameters& line, const tick_parameters& ticks, double from,
           double length);

  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 18; }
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
  ellipse_parameters outer_{{0.0, 0.0}, 0.0, 0.5, 0.0};
  ellipse_parameters inner_{{0.0, 0.0}, 0.0, 0.5, 0.0};
  tick_parameters ticks_{std::numbers::pi / 12.0, 1, tick_number_last};
  line_parameters line_{1.0, {}, CAIRO_LINE_CAP_BUTT};
  double from_ = 0.0;
  double length_ = 0.0;
  bool scaled_ = false;
  bool widened_ = false;
  bool updated_ = true;
};

using elliptic_scale_ptr = elliptic_scale_layer*;

}  // namespace gtk::layered::elliptic_scale
