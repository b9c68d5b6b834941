// The cap over the pivot of a round gauge's needles: a disc painted with a diagonal
// gradient, from one colour at its upper left to another at its lower right, in the
// border, shadows and lens of a bordered layer.
#pragma once

#include <memory>

#include "gtk/layered/abstract_bordered.hpp"

namespace gtk::layered::cap {

class cap_layer : public abstract_bordered::abstract_bordered_layer {
public:
  cap_layer() = default;

  static cap_layer* add_cap(
      layer_location& under, cairo_tuple center = {}, double radius = 10.0,
      const GdkColor& from = {0, 0xFFFF, 0xFFFF, 0xFFFF}, const GdkColor& to = {0, 0, 0, 0},
      double border_width = 0.0, double border_depth = 1.0,
      const abstract_bordered::border_color_type& border_color = abstract_bordered::default_color,
      GtkShadowType border_shadow = GTK_SHADOW_NONE, bool deepened = false, bool scaled = false,
      bool widened = false);
  static cap_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_bordered_layer::add;

  [[nodiscard]] cairo_tuple get_center() const { return center_; }
  [[nodiscard]] GdkColor get_from() const { return from_; }
  [[nodiscard]] double get_radius() const { return radius_; }
  [[nodiscard]] GdkColor get_to() const { return to_; }
  // "Non-positive radius" for a radius of 0 or less; nothing changes then.
  void set(cairo_tuple center, double radius, const GdkColor& from, const GdkColor& to,
           double border_width, double border_depth,
           const abstract_bordered::border_color_type& border_color,
           GtkShadowType border_shadow);

  void draw_contents(cairo_t* context, const area_type& area) override;
  void set_contents_path(cairo_t* context, const area_type& area) override;

  [[nodiscard]] guint get_properties_number() const override { return 18; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  void move(cairo_tuple offset) override;
  // Refuses a radius of 0 or less ("Non-positive radius"), as `set` does.
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_bordered_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  struct pattern_deleter {
    void operator()(cairo_pattern_t* p) const noexcept { cairo_pattern_destroy(p); }
  };
  using pattern_ptr = std::unique_ptr<cairo_pattern_t, pattern_deleter>;
  void build_patterns();

  cairo_tuple center_;
  double radius_ = 0.5;
  GdkColor from_{};
  GdkColor to_{};
  pattern_ptr mask_;
  pattern_ptr pattern_;
};

using cap_ptr = cap_layer*;

}  // namespace gtk::layered::cap
