// Button classes whose look is set by the style sheet rather than by code.
//
// Each instance registers a GType of its own, derived from GtkButton, under the name it
// is given, and declares seven style properties on it: "icon-left", "icon-id",
// "icon-size", "label", "relief-style", "spacing" and "tip". A button shows a horizontal
// box with the stock image and an optional label, and rebuilds it whenever a style property
// it shows changes, so one style sheet rule restyles every button of the class at run time:
//
//   button { -Add_Device_Buttons-label: "Add"; -Add_Device_Buttons-icon-left: false; }
//
// An instance is a class template over a parameters struct:
//   struct add_device { static gtk::generic_style_button::parameters values(); };
//   using add_device_buttons = gtk::generic_style_button::generic_style_button<add_device>;
//   GtkWidget* button = add_device_buttons::gtk_new()->get_widget();
// GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "glib/object.hpp"

namespace gtk::generic_style_button {

// The defaults of the style properties of one class.
struct parameters {
  std::string class_name;  // the GType name, as the style sheet writes it
  std::string label;       // "label"
  std::string icon;        // "icon-id": a stock id
  bool icon_left = true;   // "icon-left"
  GtkIconSize size = GTK_ICON_SIZE_SMALL_TOOLBAR;  // "icon-size"
  guint spacing = 3;                               // "spacing", 0 .. 2147483647
  std::string tip;                                 // "tip"
  GtkReliefStyle relief = GTK_RELIEF_NONE;         // "relief-style"
};

// One button. The GtkButton owns this record: it goes when the button is finalized.
class gtk_style_button_record : public glib::object::record {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  // The inner box that holds the image and the label.
  [[nodiscard]] virtual GtkWidget* get_box() const { return box_; }
  // The label widget, or null while the button shows no text.
  [[nodiscard]] virtual GtkWidget* get_label_widget() const { return label_; }
  // The label's text, empty when there is no label widget.
  [[nodiscard]] virtual std::string get_label() const;
  // Makes `text` the label for good: from now on the "label" style property is no longer
  // consulted, and an empty text keeps the button without a label.
  virtual void set_label(std::string_view text);

  // Rebuilds the content from the style properties (the "style-updated" handler).
  virtual void style_updated();

  // Builds a button of `type` (a class registered by register_class or derived from one)
  // whose GObject does not exist yet.
  void initialize(GType type);

private:
  // What the content shows, from the style properties and the label.
  struct look {
    std::string text;
    std::string icon;
    GtkIconSize size = GTK_ICON_SIZE_INVALID;
    bool icon_left = true;
    guint spacing = 0;
    std::string tip;
    bool operator==(const look&) const = default;
  };
  GtkWidget* label_ = nullptr;
  GtkWidget* image_ = nullptr;
  GtkWidget* box_ = nullptr;
  bool label_set_ = false;
  look shown_;
};
using gtk_style_button = gtk_style_button_record*;

// Registers the class `values.class_name` and, only when this call created it, installs
// its seven style properties with the given defaults. Returns the class's type.
[[nodiscard]] GType register_class(const parameters& values);

// A new, fully built button of `type`; a failure releases the half-built button.
[[nodiscard]] gtk_style_button create(GType type);

// The record of a styled button widget, or null for any other widget.
[[nodiscard]] gtk_style_button find(GtkWidget* widget);

template <class Parameters>
class generic_style_button {
public:
  // The class's type, registered by the first call.
  [[nodiscard]] static GType get_type() {
    static const GType type = register_class(Parameters::values());
    return type;
  }
  // A new button; its floating reference goes to the container it is packed into.
  [[nodiscard]] static gtk_style_button gtk_new() { return create(get_type()); }
  static void initialize(gtk_style_button button) { button->initialize(get_type()); }
};

}  // namespace gtk::generic_style_button
