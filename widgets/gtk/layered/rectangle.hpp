// A layer that draws one axis-parallel rectangle: filled in a colour at an opacity and
// outlined in the same colour. Scaled, the box is relative to the widget centre in units
// of the widget's allocated width and height (each direction on its own).
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::rectangle {

class rectangle_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  rectangle_layer() = default;

  static rectangle_layer* add_rectangle(layer_location& under, const cairo_box& box,
                                        const GdkColor& color, double line_width,
                                        fill_opacity opacity, bool scaled, bool widened);
  // The stream form: restores the layer, then inserts it.
  static rectangle_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  // Refuses (before any change) a box with x1 > x2 or y1 > y2 and a negative line width.
  void set(const cairo_box& box, const GdkColor& color, double line_width, fill_opacity opacity);

  [[nodiscard]] cairo_box get_box() const { return box_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] double get_line_width() const { return width_; }
  [[nodiscard]] double get_opacity() const { return opacity_; }
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 9; }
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
  cairo_box box_;
  GdkColor color_{};
  double width_ = 0.0;
  double opacity_ = 1.0;
  bool widened_ = false;
  bool scaled_ = false;
  bool updated_ = true;
};

using rectangle_ptr = rectangle_layer*;

}  // namespace gtk::layered::rectangle
