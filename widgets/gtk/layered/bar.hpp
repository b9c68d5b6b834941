// A straight bar: a stroked segment from `from` to the point the fraction `value` of the
// way to `to`, in a line of its own width, colour and cap.
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/valued_layer.hpp"

namespace gtk::layered::bar {

class bar_layer : public detail::valued_layer, public widened_layer {
public:
  bar_layer() = default;
  ~bar_layer() override;

  // From a point, a direction and a length.
  static bar_layer* add_bar(layer_location& under, cairo_tuple from, double angle, double length,
                            double width = 1.0, const GdkColor& color = {0, 0xFFFF, 0, 0},
                            cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT,
                            GtkAdjustment* adjustment = nullptr, bool scaled = false,
                            bool widened = false);
  // Between two points.
  static bar_layer* add_bar(layer_location& under, cairo_tuple from, cairo_tuple to,
                            double width = 1.0, const GdkColor& color = {0, 0xFFFF, 0, 0},
                            cairo_line_cap_t line_cap = CAIRO_LINE_CAP_BUTT,
                            GtkAdjustment* adjustment = nullptr, bool scaled = false,
                            bool widened = false);
  static bar_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  // The direction from `from` to `to`; an argument_error when they coincide.
  [[nodiscard]] double get_angle() const;
  [[nodiscard]] cairo_tuple get_from() const { return from_; }
  [[nodiscard]] double get_length() const;
  [[nodiscard]] line_parameters get_line() const { return line_; }
  [[nodiscard]] cairo_tuple get_to() const { return to_; }
  void set(cairo_tuple from, double angle, double length, const line_parameters& line);
  // "Non-positive line width" for a width of 0 or less; nothing changes then.
  void set(cairo_tuple from, cairo_tuple to, const line_parameters& line);

  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_widened(bool widened) override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 10; }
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
  cairo_tuple to_;
  line_parameters line_{1.0, {}, CAIRO_LINE_CAP_BUTT};
  bool widened_ = false;
};

using bar_ptr = bar_layer*;

}  // namespace gtk::layered::bar
