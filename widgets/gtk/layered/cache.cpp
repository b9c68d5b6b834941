#include "gtk/layered/cache.hpp"

#include <memory>

#include "textora/errors.hpp"

namespace gtk::layered::cache {

namespace {

cache_layer* inserted(std::unique_ptr<cache_layer> layer, layer_location& under) {
  layer->add(under);  // on failure the unique_ptr frees the layer, which unlinks it
  return layer.release();
}

}  // namespace

cache_layer::~cache_layer() {
  if (cache_ != nullptr) cairo_destroy(cache_);
  cache_ = nullptr;
}

cache_layer* cache_layer::add_cache(layer_location& under) {
  return inserted(std::make_unique<cache_layer>(), under);
}

cache_layer* cache_layer::add(layer_location& under, textora::octet_stream&) {
  return inserted(std::make_unique<cache_layer>(), under);
}

GParamSpec* cache_layer::get_property_specification(guint) const {
  throw errors::constraint_error();
}
void cache_layer::get_property_value(guint, GValue*) const {
  throw errors::constraint_error();
}
void cache_layer::set_property_value(guint, const GValue*) {
  throw errors::constraint_error();
}

bool cache_layer::is_updated() const {
  if (cache_ == nullptr) return true;
  const gtk_layered_record& owner = get_widget();
  return height_ != gtk_widget_get_allocated_height(owner.get_gtk_widget()) ||
         width_ != gtk_widget_get_allocated_width(owner.get_gtk_widget());
}

void cache_layer::store(cairo_t* context) {
  gtk_layered_record& owner = get_widget();
  const int h = gtk_widget_get_allocated_height(owner.get_gtk_widget());
  const int w = gtk_widget_get_allocated_width(owner.get_gtk_widget());
  if (cache_ == nullptr || height_ != h || width_ != w) {
    cairo_surface_t* image =
        cairo_surface_create_similar(cairo_get_target(context), CAIRO_CONTENT_COLOR, w, h);
    cairo_t* fresh = cairo_create(image);
    cairo_surface_destroy(image);  // the context keeps the only reference
    if (cairo_status(fresh) != CAIRO_STATUS_SUCCESS) {
      const std::string text = cairo_status_to_string(cairo_status(fresh));
      cairo_destroy(fresh);
      throw errors::status_error(text);
    }
    if (cache_ != nullptr) cairo_destroy(cache_);
    cache_ = fresh;
    center_ = owner.center;
    size_ = owner.size;
    height_ = h;
    width_ = w;
  }
  // Under GTK the draw target is the whole window's buffer and the context is moved to the
  // widget by its matrix: the widget's own area starts where its origin lands on the
  // target, not at the target's corner.
  double x = 0.0;
  double y = 0.0;
  cairo_user_to_device(context, &x, &y);
  cairo_set_operator(cache_, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cache_, cairo_get_target(context), -x, -y);
  cairo_paint(cache_);
}

void cache_layer::draw(cairo_t* context, const area_type&) {
  gtk_layered_record& owner = get_widget();
  const int h = gtk_widget_get_allocated_height(owner.get_gtk_widget());
  const int w = gtk_widget_get_allocated_width(owner.get_gtk_widget());
  if (cache_ == nullptr || height_ != h || width_ != w) return;
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(context, cairo_get_target(cache_), 0.0, 0.0);
  cairo_paint(context);
  owner.center = center_;
  owner.size = size_;
}

}  // namespace gtk::layered::cache
