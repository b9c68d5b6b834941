// A pair of layers that confines the drawing of the layers between them to a rectangle,
// optionally with rounded corners, centred on a point and turned by an angle: the lower
// (on) layer saves the Cairo state and clips, the upper (off) layer restores the state.
// Neither paints anything. Pairs nest.
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::rectangular_clip_region {

class rectangular_clip_region_off_layer;

class rectangular_clip_region_on_layer : public abstract_layer, public scalable_layer {
public:
  rectangular_clip_region_on_layer() = default;
  // Frees the off-layer, then leaves the widget.
  ~rectangular_clip_region_on_layer() override;

  // Inserts the pair under `under`, the off-layer directly above the on-layer; the
  // layers to clip go under the off-layer.
  static rectangular_clip_region_on_layer* add_rectangular_clip_region(
      layer_location& under, double height, double width, cairo_tuple center = {},
      double rotation_angle = 0.0, double corner_radius = 0.0, bool scaled = false);
  // The stream form: restores the on-layer, inserts it and its off-layer above it.
  static rectangular_clip_region_on_layer* add(layer_location& under,
                                               textora::octet_stream& stream);
  using abstract_layer::add;
  // Takes the pair out of the widget; the off-layer is freed.
  void remove() override;

  [[nodiscard]] cairo_tuple get_center() const { return center_; }
  [[nodiscard]] double get_corner_radius() const { return radius_; }
  [[nodiscard]] double get_height() const { return height_; }
  [[nodiscard]] double get_rotation_angle() const { return angle_; }
  [[nodiscard]] double get_width() const { return width_; }
  [[nodiscard]] rectangular_clip_region_off_layer* get_off() const { return off_; }
  // Refuses, in this order: "Corner radius is greater then the height", "Corner radius is
  // greater then the width", "Non-positive rectangle height", "Non-positive rectangle
  // width"; nothing changes then.
  void set(double height, double width, cairo_tuple center, double rotation_angle,
           double corner_radius);
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  void set_scaled(bool scaled) override;

  void draw(cairo_t* context, const area_type& area) override;
  // The clip is for the layers up to the off-layer.
  [[nodiscard]] bool carries_context_state() const override { return true; }
  [[nodiscard]] guint get_properties_number() const override { return 7; }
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
  friend class rectangular_clip_region_off_layer;
  // Creates the off-layer under `under` and links the two.
  void add_off(layer_location& under);

  double height_ = 1.0;
  double width_ = 1.0;
  cairo_tuple center_;
  double angle_ = 0.0;
  double radius_ = 0.0;
  rectangular_clip_region_off_layer* off_ = nullptr;
  bool drawn_ = false;
  gtk_layered_record::clock::time_point drawn_in_;  // the pass that saved the state
  bool scaled_ = false;
  bool updated_ = true;
};

class rectangular_clip_region_off_layer : public abstract_layer {
public:
  rectangular_clip_region_off_layer() = default;
  ~rectangular_clip_region_off_layer() override;

  // An off-layer without a partner; the stream holds nothing for it.
  static rectangular_clip_region_off_layer* add(layer_location& under,
                                                textora::octet_stream& stream);
  using abstract_layer::add;

  // Restores the state its on-layer saved in this same drawing pass; nothing otherwise.
  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] bool carries_context_state() const override { return true; }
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

  rectangular_clip_region_on_layer* on = nullptr;
};

using rectangular_clip_region_on_layer_ptr = rectangular_clip_region_on_layer*;
using rectangular_clip_region_off_layer_ptr = rectangular_clip_region_off_layer*;

}  // namespace gtk::layered::rectangular_clip_region
