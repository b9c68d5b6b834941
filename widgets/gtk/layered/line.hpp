// A layer that strokes one straight segment between two points in a colour with an
// opacity, a width and a cap. Scaled, the points are relative to the widget centre in
// units of the widget size; widened, the width is multiplied by the widget size.
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::line {

class line_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  line_layer() = default;

  // From a point, a direction (radians) and a length.
  static line_layer* add_line(layer_location& under, cairo_tuple from, double angle,
                              double length, double width, const GdkColor& color,
                              double opacity, cairo_line_cap_t line_cap, bool scaled,
                              bool widened);
  // Between two points.
  static line_layer* add_line(layer_location& under, cairo_tuple from, cairo_tuple to,
                              double width, const GdkColor& color, double opacity,
                              cairo_line_cap_t line_cap, bool scaled, bool widened);
  // The stream form: restores the layer, then inserts it.
  static line_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  void set(cairo_tuple from, double angle, double length, const line_parameters& line,
           double opacity);
  // A width of 0 or less is refused ("Non-positive line width") before anything changes.
  void set(cairo_tuple from, cairo_tuple to, const line_parameters& line, double opacity);

  [[nodiscard]] double get_angle() const;
  [[nodiscard]] cairo_tuple get_from() const { return from_; }
  [[nodiscard]] double get_length() const;
  [[nodiscard]] line_parameters get_line() const { return line_; }
  [[nodiscard]] double get_opacity() const { return opacity_; }
  [[nodiscard]] cairo_tuple get_to() const { return to_; }
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 10; }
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
  cairo_tuple from_;
  cairo_tuple to_;
  line_parameters line_;
  double opacity_ = 1.0;
  bool scaled_ = false;
  bool widened_ = false;
  bool updated_ = true;
};

using line_ptr = line_layer*;

}  // namespace gtk::layered::line
