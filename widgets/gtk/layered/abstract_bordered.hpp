// A layer that draws a framed area: the contents, whose outline a derived layer gives, a
// border band around them in the border colour, shadow bands that make the frame look
// sunken, raised or etched, and a lens effect (a bright reflex and a dark shadow) over
// the contents, painted by a companion foreground layer that stays directly above.
//
// Layers inserted between a bordered layer and its foreground are drawn over the
// contents; when the bordered layer is scaled, they see the widget size reduced to the
// inner area, and the foreground gives the widget its size back.
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::abstract_bordered {

// The border colour: the widget style's background, or an explicit colour.
struct border_color_type {
  bool style_color = true;
  GdkColor color{};
  friend bool operator==(const border_color_type& a, const border_color_type& b) {
    if (a.style_color || b.style_color) return a.style_color == b.style_color;
    return a.color.pixel == b.color.pixel && a.color.red == b.color.red &&
           a.color.green == b.color.green && a.color.blue == b.color.blue;
  }
};
inline constexpr border_color_type default_color{};

// The shadow bands are the border colour darkened and lightened by a third.
inline constexpr std::uint16_t darken_by = 21845;
inline constexpr std::uint16_t lighten_by = 21845;

enum class drawing_action { line, region, contents };

class foreground_layer;

class abstract_bordered_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  abstract_bordered_layer() = default;
  // Frees the foreground, then leaves the widget.
  ~abstract_bordered_layer() override;

  // Inserts the layer, then its foreground directly above it (when it has none yet).
  void add(layer_location& under) override;
  using abstract_layer::add;
  // Frees the foreground, then takes the layer out of its widget.
  void remove() override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 13; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return updated_; }
  // The border part of a record, written after the derived layer's own fields.
  void restore(textora::octet_stream& stream) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

  // Paints the contents: the path is the outline fitted into the frame.
  virtual void draw_contents(cairo_t* context, const area_type& area) = 0;
  // Appends the contents outline to the current path (called twice a frame).
  virtual void set_contents_path(cairo_t* context, const area_type& area) = 0;

  [[nodiscard]] bool get_aspected() const { return aspected_; }
  [[nodiscard]] border_color_type get_border_color() const { return border_color_; }
  [[nodiscard]] double get_border_depth() const { return border_depth_; }
  [[nodiscard]] GtkShadowType get_border_shadow() const { return border_shadow_; }
  [[nodiscard]] double get_border_width() const { return border_width_; }
  [[nodiscard]] bool get_deepened() const { return deepened_; }
  // Where layers go to lie between this layer and its foreground.
  [[nodiscard]] foreground_layer* get_foreground() const { return foreground_; }
  [[nodiscard]] GdkRGBA get_lens_reflex() const { return lens_reflex_; }
  [[nodiscard]] GdkColor get_lens_reflex_color() const;
  [[nodiscard]] GdkRGBA get_lens_shadow() const { return lens_shadow_; }
  [[nodiscard]] GdkColor get_lens_shadow_color() const;
  [[nodiscard]] bool has_lens_reflex() const { return lens_reflex_.alpha > 0.0; }
  [[nodiscard]] bool has_lens_shadow() const { return lens_shadow_.alpha > 0.0; }
  // Stores the six values as they are.
  void set(double border_width, double border_depth, const border_color_type& border_color,
           GtkShadowType border_shadow, const GdkRGBA& lens_reflex, const GdkRGBA& lens_shadow);
  void set_aspected(bool aspected);
  void set_deepened(bool deepened);
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;
  void set_updated() { updated_ = true; }

private:
  friend class foreground_layer;
  // The style's background colour, walking up the widget tree past transparent ones.
  [[nodiscard]] GdkColor style_background() const;
  [[nodiscard]] GdkColor own_style_background() const;

  foreground_layer* foreground_ = nullptr;
  border_color_type border_color_;
  GtkShadowType border_shadow_ = GTK_SHADOW_NONE;
  double border_width_ = 0.0;
  double border_depth_ = 1.0;
  GdkRGBA lens_reflex_{1.0, 1.0, 1.0, 0.0};
  GdkRGBA lens_shadow_{0.0, 0.0, 0.0, 0.0};
  bool aspected_ = false;
  bool scaled_ = false;
  bool widened_ = false;
  bool deepened_ = false;
  bool updated_ = true;
};

// The companion of a bordered layer: paints the lens over everything between the two and
// gives the widget back the size that the bordered layer reduced.
class foreground_layer : public abstract_layer {
public:
  foreground_layer() = default;
  ~foreground_layer() override;

  // A foreground of no bordered layer; the stream holds nothing for it.
  static foreground_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 0; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return false; }
  void move(cairo_tuple) override {}
  void restore(textora::octet_stream&) override {}
  void scale(double) override {}
  using abstract_layer::store;
  void store(textora::octet_stream&) const override {}

  double size = 0.0;                         // the widget size before the border reduced it
  abstract_bordered_layer* border = nullptr;  // null when detached
};

using foreground_layer_ptr = foreground_layer*;

}  // namespace gtk::layered::abstract_bordered
