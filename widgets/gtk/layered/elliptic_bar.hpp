// An elliptic bar of a round gauge: a stroked elliptic arc from `from` over `length`
// times the shown value, in a line of its own width, colour and cap.
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/valued_layer.hpp"

namespace gtk::layered::elliptic_bar {

class elliptic_bar_layer : public detail::valued_layer, public widened_layer {
public:
  elliptic_bar_layer() = default;
  ~elliptic_bar_layer() override;

  static elliptic_bar_layer* add_elliptic_bar(
      layer_location& under, const ellipse_parameters& ellipse,
      double from = 3.0 * std::numbers::pi / 4.0, double length = 3.0 * std::numbers::pi / 2.0,
      double width = 1.0, const GdkColor& color = {0, 0xFFFF, 0, 0},
      cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT, GtkAdjustment* adjustment = nullptr,
      bool scaled = false, bool widened = false);
  static elliptic_bar_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] ellipse_parameters get_ellipse() const { return ellipse_; }
  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] line_parameters get_line() const { return line_; }
  // Refuses, in this order: "Non-positive ellipse radius", "Negative ellipse curvature",
  // "Non-positive line width"; nothing changes then.
  void set(const ellipse_parameters& ellipse, double from, double length,
           const line_parameters& line);

  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_widened(bool widened) override;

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
  ellipse_parameters ellipse_{{0.0, 0.0}, 0.0, 0.5, 0.0};
  double from_ = 0.0;
  double length_ = 0.0;
  line_parameters line_{1.0, {}, CAIRO_LINE_CAP_BUTT};
  bool widened_ = false;
};

using elliptic_bar_ptr = elliptic_bar_layer*;

}  // namespace gtk::layered::elliptic_bar
