/*
 * Builds the in-memory data and the widgets that the tests work on, then reports what the widgets
 * did. Hexadecimal text goes into a stream and comes back out, and layer properties pass through a
 * GValue that is unset on every exit. A shown widget is ready once the main loop has given it the
 * requested size. Spy layers and signal logs append to vectors in call order, so a test can
 * compare whole sequences.
 */
#include "widget_fixtures.hpp"

#include <cstdio>

#include "textora/errors.hpp"

namespace widget_fixtures {

// Digits pair up across spaces: "F F" gives 15, then 15 * 16 + 15 = 255, one octet. A character
// that is not a hexadecimal digit makes std::stoi throw before anything is written.
void memory_stream::put_hex(const std::string& hex) {
  std::vector<std::uint8_t> octets;
  unsigned value = 0;
  int digits = 0;
  for (const char c : hex) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
    if (++digits == 2) {
      octets.push_back(static_cast<std::uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  write(octets);
}

std::string memory_stream::take_hex() {
  std::string text;
  std::uint8_t octet = 0;
  while (read(std::span<std::uint8_t>(&octet, 1)) == 1) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", octet);
    if (!text.empty()) text += ' ';
    text += pair;
  }
  return text;
}

double double_property(const gtk::layered::abstract_layer& layer, guint property) {
  value_holder v;
  // The value goes in without a type, so the layer has to initialise it as a double for the read
  // below.
  layer.get_property_value(property, &v.value);
  return g_value_get_double(&v.value);
}

void set_double_property(gtk::layered::abstract_layer& layer, guint property, double value) {
  value_holder v;
  g_value_init(&v.value, G_TYPE_DOUBLE);
  g_value_set_double(&v.value, value);
  layer.set_property_value(property, &v.value);
}

picture_compare::surface_ptr refreshed(gtk::layered::gtk_layered_record& widget, int w, int h) {
  auto image = picture_compare::make_image(w, h);
  widget.refresh(picture_compare::make_context(image.get()).get());
  return image;
}

shown_widget::shown_widget(int width, int height)
    : window_(gtk_offscreen_window_new()), widget_(gtk::layered::gtk_new()) {
  gtk_container_add(GTK_CONTAINER(window_), widget_->get_gtk_widget());
  resize(width, height);
}

shown_widget::~shown_widget() {
  // Runs before widget_ is released, so the container lets go of its child first.
  gtk_widget_destroy(window_);
}

void shown_widget::resize(int width, int height) {
  gtk_widget_set_size_request(widget_->get_gtk_widget(), width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  gtk_widget_show_all(window_);
  // GTK allocates sizes from the main loop, so the new size is not in force when the calls above
  // return.
  gtk_test_support::pump_until([&] {
    return gtk_widget_get_allocated_width(widget_->get_gtk_widget()) == width &&
           gtk_widget_get_allocated_height(widget_->get_gtk_widget()) == height;
  }, std::chrono::seconds(5));
}

spy_layer* spy_layer::add_spy(gtk::layered::layer_location& under, std::string name,
                              std::vector<std::string>& journal, gtk::layered::cairo_box box,
                              GdkRGBA color) {
  auto layer = std::make_unique<spy_layer>(std::move(name), journal, box, color);
  // If add throws, the unique_ptr still deletes the layer.
  layer->add(under);
  return layer.release();
}

void spy_layer::draw(cairo_t* context, const gtk::layered::area_type&) {
  // Journalled before the failure check, so a draw that throws is recorded too and leaves updated
  // as it was.
  journal_.push_back("draw " + name_);
  if (fail) throw errors::data_error("Spy failure");
  cairo_set_source_rgba(context, color_.red, color_.green, color_.blue, color_.alpha);
  cairo_rectangle(context, box_.x1, box_.y1, box_.x2 - box_.x1, box_.y2 - box_.y1);
  cairo_fill(context);
  updated = live;
}

GParamSpec* spy_layer::get_property_specification(guint) const {
  throw errors::constraint_error();
}
void spy_layer::get_property_value(guint, GValue*) const {
  throw errors::constraint_error();
}
void spy_layer::set_property_value(guint, const GValue*) {
  throw errors::constraint_error();
}

namespace {
void on_value(GObject*, guint value, gpointer data) {
  static_cast<signal_log*>(data)->values.push_back(value);
}
}  // namespace

signal_log::signal_log(gtk::layered::gtk_layered_record& widget, const char* signal)
    : object_(widget.get_object()),
      handler_(g_signal_connect(object_, signal, G_CALLBACK(on_value), this)) {
  // GObject nulls object_ when the widget goes first, which tells the destructor that there is no
  // handler left to disconnect.
  g_object_add_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
}

signal_log::~signal_log() {
  if (object_ == nullptr) return;
  g_signal_handler_disconnect(object_, handler_);
  g_object_remove_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
}

}  // namespace widget_fixtures
