// What the layered widget tests share: an in-memory layer stream, hexadecimal views of
// octets, a layered widget shown in an offscreen window of a chosen size, the layer
// properties read and written as a widget would, and spy layers that record what the
// widget asks of them.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtk/layered.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "storage_streams.hpp"
#include "textora/errors.hpp"

namespace widget_fixtures {

// Octets written and read back in order.
class memory_stream : public storage_streams::storage_stream {
public:
  memory_stream() : storage_stream(64) {}
  explicit memory_stream(const std::string& hex) : storage_stream(64) { put_hex(hex); }
  void put_hex(const std::string& hex);
  // The unread octets as upper-case hexadecimal pairs separated by spaces; consumes them.
  std::string take_hex();
};

// A layered widget in an offscreen window, allocated at width x height.
class shown_widget {
public:
  shown_widget(int width, int height);
  ~shown_widget();
  shown_widget(const shown_widget&) = delete;
  shown_widget& operator=(const shown_widget&) = delete;
  void resize(int width, int height);
  [[nodiscard]] gtk::layered::gtk_layered_record& widget() const { return *widget_; }
  [[nodiscard]] GtkWidget* gtk_widget() const { return widget_->get_gtk_widget(); }
  [[nodiscard]] GtkWidget* window() const { return window_; }

private:
  GtkWidget* window_;
  gtk::layered::gtk_layered widget_;
};

// A GValue that is unset when it goes, also when the layer refuses it with an exception.
struct value_holder {
  GValue value = G_VALUE_INIT;
  value_holder() = default;
  value_holder(const value_holder&) = delete;
  value_holder& operator=(const value_holder&) = delete;
  ~value_holder() {
    if (G_IS_VALUE(&value)) g_value_unset(&value);
  }
};
// A layer's double property as the widget reads it, and a write of one.
double double_property(const gtk::layered::abstract_layer& layer, guint property);
void set_double_property(gtk::layered::abstract_layer& layer, guint property, double value);

// What the widget draws afresh over a new white image of w x h.
picture_compare::surface_ptr refreshed(gtk::layered::gtk_layered_record& widget, int w, int h);

// Expects `action` to be refused with a constraint_error saying `message`.
template <class Action>
void expect_constraint(Action action, const char* message) {
  try {
    action();
    ADD_FAILURE() << "accepted, expected " << message;
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// A layer that fills its rectangle with an opaque colour and writes what it is asked
// into a shared journal ("prepare A", "draw A", "store A").
class spy_layer : public gtk::layered::abstract_layer {
public:
  spy_layer(std::string name, std::vector<std::string>& journal,
            gtk::layered::cairo_box box = {}, GdkRGBA color = {1, 0, 0, 1})
      : box_(box), color_(color), name_(std::move(name)), journal_(journal) {}

  static spy_layer* add_spy(gtk::layered::layer_location& under, std::string name,
                            std::vector<std::string>& journal, gtk::layered::cairo_box box = {},
                            GdkRGBA color = {1, 0, 0, 1});

  void draw(cairo_t* context, const gtk::layered::area_type&) override;
  void prepare(cairo_t*, const gtk::layered::area_type&) override {
    journal_.push_back("prepare " + name_);
  }
  [[nodiscard]] guint get_properties_number() const override { return 0; }
  [[nodiscard]] GParamSpec* get_property_specification(guint) const override;
  void get_property_value(guint, GValue*) const override;
  void set_property_value(guint, const GValue*) override;
  [[nodiscard]] bool is_updated() const override { return updated; }
  void move(gtk::layered::cairo_tuple) override { updated = true; }
  void restore(textora::octet_stream&) override {}
  void scale(double) override { updated = true; }
  using abstract_layer::store;
  void store(textora::octet_stream&) const override {}
  void resized(const gtk::layered::area_type& area) override {
    journal_.push_back("resized " + name_ + " " + std::to_string(area.width) + "x" +
                       std::to_string(area.height));
  }

  bool updated = true;
  bool live = false;  // its picture changes at every refresh (a reading, a clock): drawn, it
                      // stays updated
  bool fail = false;  // draw raises
  gtk::layered::cairo_box box_;
  GdkRGBA color_;

private:
  std::string name_;
  std::vector<std::string>& journal_;
};

// The unsigned values of one signal of the widget, in emission order.
class signal_log {
public:
  signal_log(gtk::layered::gtk_layered_record& widget, const char* signal);
  ~signal_log();
  std::vector<guint> values;

private:
  GObject* object_;
  gulong handler_;
};

}  // namespace widget_fixtures
