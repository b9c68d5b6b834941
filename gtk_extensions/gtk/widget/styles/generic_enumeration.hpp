// Enumeration-valued style properties: reading one as an enumeration literal, and a
// parser that accepts the literal names in a style sheet. GTK thread.
//
// An instance is made over an enumeration package, a struct with
//   using enumeration = ...;                      the C enumeration, literal n is value n
//   static constexpr std::array names{...};       the literal names, in position order
//   static GType get_type();                      the GLib enumeration type of the names
// The GLib types are registered with each value's name and nick both the literal's
// name, so a style sheet names a value as it is written here ("SMALL_TOOLBAR").
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "gtk/widget/styles.hpp"
#include "textora/errors.hpp"

namespace gtk::widget::styles {

// Registers (once) the GLib enumeration `type_name` with the values 0 .. names.size() - 1,
// each named and nicknamed by its literal. The names must live for the program's life.
[[nodiscard]] GType register_enumeration(const char* type_name,
                                         std::span<const char* const> names);

// The position of the literal named `text`, ignoring letter case and surrounding blanks;
// -1 when no literal has that name.
[[nodiscard]] int find_literal(std::string_view text, std::span<const char* const> names);

template <class Package>
class generic_enumeration {
public:
  using enumeration = typename Package::enumeration;

  // The property read as a literal; a number without a literal is a constraint_error.
  [[nodiscard]] static enumeration style_get(GtkWidget* widget, std::string_view property_name) {
    const guint position = styles::style_get<guint>(widget, property_name);
    if (position >= Package::names.size()) {
      throw errors::constraint_error("Enumeration value out of range");
    }
    return static_cast<enumeration>(position);
  }

  // GTK's style property parser for the enumeration: true and the literal's position
  // stored when the text names a literal, else false and the value left alone.
  static gboolean enum_property_parser(const GParamSpec*, const GString* text,
                                       GValue* value) noexcept {
    try {
      if (text == nullptr || text->str == nullptr || value == nullptr) return FALSE;
      const int position = find_literal(std::string_view(text->str, text->len), Package::names);
      if (position < 0) return FALSE;
      set(value, static_cast<enumeration>(position));
      return TRUE;
    } catch (...) {
      return FALSE;
    }
  }

  static constexpr GtkRcPropertyParser parser = &enum_property_parser;

  // Stores a literal into a GValue of the enumeration's GLib type.
  static void set(GValue* value, enumeration literal) {
    g_value_set_enum(value, static_cast<gint>(literal));
  }

  // An enumeration specification of the GLib type, for installing as a style property.
  [[nodiscard]] static GParamSpec* param_spec(const char* name, const char* nick,
                                              const char* blurb, enumeration default_value,
                                              GParamFlags flags = G_PARAM_READWRITE) {
    return g_param_spec_enum(name, nick, blurb, Package::get_type(),
                             static_cast<gint>(default_value), flags);
  }

  // Installs the parameter as a style property of the class with `parser`; meant for
  // class initialisation.
  static void install_style(GtkWidgetClass* widget_class, GParamSpec* spec) {
    gtk_widget_class_install_style_property_parser(widget_class, spec, parser);
  }
};

struct icon_size_package {
  using enumeration = GtkIconSize;
  static constexpr std::array<const char*, 7> names{
      "INVALID", "MENU", "SMALL_TOOLBAR", "LARGE_TOOLBAR", "BUTTON", "DND", "DIALOG"};
  [[nodiscard]] static GType get_type() { return register_enumeration("icon-size", names); }
};

struct relief_style_package {
  using enumeration = GtkReliefStyle;
  static constexpr std::array<const char*, 3> names{"RELIEF_NORMAL", "RELIEF_HALF",
                                                    "RELIEF_NONE"};
  [[nodiscard]] static GType get_type() { return register_enumeration("relief-style", names); }
};

struct line_cap_package {
  using enumeration = cairo_line_cap_t;
  static constexpr std::array<const char*, 3> names{
      "CAIRO_LINE_CAP_BUTT", "CAIRO_LINE_CAP_ROUND", "CAIRO_LINE_CAP_SQUARE"};
  [[nodiscard]] static GType get_type() { return register_enumeration("line-cap", names); }
};

// The GTK icon size ("icon-size"), the button relief ("relief-style") and the cairo line
// cap ("line-cap").
using icon_size = generic_enumeration<icon_size_package>;
using relief_style = generic_enumeration<relief_style_package>;
using line_cap_property = generic_enumeration<line_cap_package>;

}  // namespace gtk::widget::styles
