// A layer that draws nothing of its own: it keeps an image of everything drawn below it,
// so that a refresh can start at the cache and paint the image instead of drawing the
// layers below again, as long as none of them changed and the widget kept its size.
#pragma once

#include "gtk/layered.hpp"

namespace gtk::layered::cache {

class cache_layer : public abstract_layer {
public:
  cache_layer() = default;
  ~cache_layer() override;

  // Creates a cache layer and inserts it under `under`.
  static cache_layer* add_cache(layer_location& under);
  // The stream form: nothing is read.
  static cache_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 0; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_caching() const override { return true; }
  [[nodiscard]] bool is_updated() const override;
  void move(cairo_tuple) override {}
  void restore(textora::octet_stream&) override {}
  void scale(double) override {}
  void store(cairo_t* context) override;
  void store(textora::octet_stream&) const override {}

private:
  cairo_t* cache_ = nullptr;  // holds the only reference to the image surface
  double size_ = 0.0;
  cairo_tuple center_;
  int height_ = 0;
  int width_ = 0;
};

using cache_ptr = cache_layer*;

}  // namespace gtk::layered::cache
