// Typed access to the style properties of widgets: the look of the program's own widget
// classes is data that the style sheet sets ("-" type name "-" property name) and that
// the widgets read back here by name. GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"

namespace gtk::widget::styles {

// The style properties of a class; they belong to the class and are never freed here.
using param_spec_array = std::vector<GParamSpec*>;

// One style property read as T: bool, gchar, guchar, gint, guint, glong, gulong, gfloat,
// gdouble or std::string. GTK converts the declared type where GLib can (an enumeration
// read as guint, flags as glong). A class without the property gives false, zero or the
// empty text; an unset string gives the empty text. A float or double that is not a
// finite number is a constraint_error.
template <class T>
[[nodiscard]] T style_get(GtkWidget* widget, std::string_view property_name);

template <> [[nodiscard]] bool style_get<bool>(GtkWidget*, std::string_view);
template <> [[nodiscard]] gchar style_get<gchar>(GtkWidget*, std::string_view);
template <> [[nodiscard]] guchar style_get<guchar>(GtkWidget*, std::string_view);
template <> [[nodiscard]] gint style_get<gint>(GtkWidget*, std::string_view);
template <> [[nodiscard]] guint style_get<guint>(GtkWidget*, std::string_view);
template <> [[nodiscard]] glong style_get<glong>(GtkWidget*, std::string_view);
template <> [[nodiscard]] gulong style_get<gulong>(GtkWidget*, std::string_view);
template <> [[nodiscard]] gfloat style_get<gfloat>(GtkWidget*, std::string_view);
template <> [[nodiscard]] gdouble style_get<gdouble>(GtkWidget*, std::string_view);
template <> [[nodiscard]] std::string style_get<std::string>(GtkWidget*, std::string_view);

// A colour property: its colour, or exactly `default_color` when it holds none.
[[nodiscard]] GdkColor style_get(GtkWidget* widget, std::string_view property_name,
                                 const GdkColor& default_color);

// A property in its own declared type, into `result`, which must hold no value yet. When
// the class has no such property `result` is left untyped (G_IS_VALUE is false).
void style_get(GtkWidget* widget, std::string_view property_name, glib::object::value& result);

// Every style property of the class, inherited ones included, in GTK's order.
[[nodiscard]] param_spec_array class_list_style_properties(GtkWidgetClass* widget_class);

// The widget path of names (get_path) or of class names (get_class_path) from the
// top-level window down to the widget, or from the widget up when `reversed`.
[[nodiscard]] std::string get_path(GtkWidget* widget, bool reversed = false);
[[nodiscard]] std::string get_class_path(GtkWidget* widget, bool reversed = false);

// Emits "style-updated" on the widget and on everything inside it, internal children
// and notebook tab labels included. GTK emits the signal only when a CSS property of a
// widget changes, so a style sheet added at run time that sets nothing but style
// properties reaches the program's styled widgets only through this.
void restyle(GtkWidget* widget);
// The same for every top-level window.
void restyle_all();

}  // namespace gtk::widget::styles
