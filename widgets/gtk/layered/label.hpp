// One free text on a layered widget: plain or Pango markup, scaled to an ink height and a
// width factor, centred on a location and moved, rotated or skewed. The text and its
// markup flag may be replaced from any thread while the GTK thread draws.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "gtk/layered.hpp"
#include "pango/cairo/fonts.hpp"

namespace gtk::layered::label {

class label_layer : public abstract_layer, public scalable_layer {
public:
  label_layer() = default;

  // Inserts a new label under `under`; refuses as `set` does and then leaves the widget
  // as it was.
  static label_layer* add_label(layer_location& under, std::string_view text,
                                cairo_tuple location, const pango::cairo::fonts::pango_cairo_font& face,
                                double height = 12.0, double stretch = 1.0,
                                text_transformation mode = text_transformation::moved_centered,
                                const GdkColor& color = {}, double angle = 0.0, double skew = 0.0,
                                bool markup = false, bool scaled = false);
  static label_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] double get_angle() const { return angle_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] pango::cairo::fonts::pango_cairo_font get_face() const { return face_; }
  [[nodiscard]] double get_height() const { return height_; }
  [[nodiscard]] cairo_tuple get_location() const { return {x_, y_}; }
  [[nodiscard]] bool get_markup() const { return markup_.load(); }
  [[nodiscard]] text_transformation get_mode() const { return mode_; }
  [[nodiscard]] double get_stretch() const { return stretch_; }
  [[nodiscard]] double get_skew() const { return skew_; }
  // A copy taken under the labels' text lock; any thread.
  [[nodiscard]] std::string get_text() const;
  // Refuses, in this order, "Skew is greater than half Pi", "Non-positive height" and
  // "Non-positive stretch"; nothing changes then.
  void set(cairo_tuple location, const pango::cairo::fonts::pango_cairo_font& face,
           double height, double stretch, text_transformation mode, const GdkColor& color,
           double angle, double skew);
  // Replaces the text and its markup flag together; any thread. The widget is asked to
  // redraw through an idle source of the default main context.
  void set_text(std::string_view text, bool markup);
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  void set_scaled(bool scaled) override;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 16; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return updated_.load(); }
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  // The text and its markup flag, read together under the lock.
  struct snapshot {
    std::string text;
    bool markup = false;
  };
  [[nodiscard]] snapshot take() const;
  void replace_text(std::string_view text, bool markup);

  double x_ = 0.0;
  double y_ = 0.0;
  pango::cairo::fonts::pango_cairo_font face_;
  double height_ = 12.0;
  double stretch_ = 1.0;
  text_transformation mode_ = text_transformation::moved_centered;
  GdkColor color_{};
  double angle_ = 0.0;
  double skew_ = 0.0;
  std::string text_;  // guarded by the labels' text lock
  std::atomic<bool> markup_{false};
  bool scaled_ = false;
  std::atomic<bool> updated_{true};
};

using label_ptr = label_layer*;

}  // namespace gtk::layered::label
