// Style property readers over gtk_widget_style_get_property.
#include "gtk/widget/styles.hpp"

#include <cmath>

#include "textora/errors.hpp"

namespace gtk::widget::styles {

namespace {

using glib::object::c_string;

// Reads the property into a GValue of `type`; a class without the property leaves the
// value at its initial content (GTK warns on its own).
void read(GtkWidget* widget, std::string_view name, glib::object::value& result) {
  gtk_widget_style_get_property(widget, c_string(name), result.get());
}

template <class T, T (*getter)(const GValue*)>
T read_as(GtkWidget* widget, std::string_view name, GType type) {
  glib::object::value result(type);
  read(widget, name, result);
  return getter(result.get());
}

template <class T>
T finite(T number) {
  if (!std::isfinite(number)) throw errors::constraint_error("Style property is not a number");
  return number;
}

void restyle_child(GtkWidget* widget, gpointer) {
  restyle(widget);
}

}  // namespace

template <>
bool style_get<bool>(GtkWidget* widget, std::string_view name) {
  return read_as<gboolean, g_value_get_boolean>(widget, name, G_TYPE_BOOLEAN) != FALSE;
}
template <>
gchar style_get<gchar>(GtkWidget* widget, std::string_view name) {
  return static_cast<gchar>(read_as<gint8, g_value_get_schar>(widget, name, G_TYPE_CHAR));
}
template <>
guchar style_get<guchar>(GtkWidget* widget, std::string_view name) {
  return read_as<guchar, g_value_get_uchar>(widget, name, G_TYPE_UCHAR);
}
template <>
gint style_get<gint>(GtkWidget* widget, std::string_view name) {
  return read_as<gint, g_value_get_int>(widget, name, G_TYPE_INT);
}
template <>
guint style_get<guint>(GtkWidget* widget, std::string_view name) {
  return read_as<guint, g_value_get_uint>(widget, name, G_TYPE_UINT);
}
template <>
glong style_get<glong>(GtkWidget* widget, std::string_view name) {
  return read_as<glong, g_value_get_long>(widget, name, G_TYPE_LONG);
}
template <>
gulong style_get<gulong>(GtkWidget* widget, std::string_view name) {
  return read_as<gulong, g_value_get_ulong>(widget, name, G_TYPE_ULONG);
}
template <>
gfloat style_get<gfloat>(GtkWidget* widget, std::string_view name) {
  return finite(read_as<gfloat, g_value_get_float>(widget, name, G_TYPE_FLOAT));
}
template <>
gdouble style_get<gdouble>(GtkWidget* widget, std::string_view name) {
  return finite(read_as<gdouble, g_value_get_double>(widget, name, G_TYPE_DOUBLE));
}
template <>
std::string style_get<std::string>(GtkWidget* widget, std::string_view name) {
  glib::object::value result(G_TYPE_STRING);
  read(widget, name, result);
  return glib::object::copy(g_value_get_string(result.get()));
}

GdkColor style_get(GtkWidget* widget, std::string_view name, const GdkColor& default_color) {
  GdkColor color = default_color;
  glib::object::value result(GDK_TYPE_COLOR);
  read(widget, name, result);
  if (const auto* read_color = static_cast<const GdkColor*>(g_value_get_boxed(result.get()))) {
    color.pixel = read_color->pixel;
    color.red = read_color->red;
    color.green = read_color->green;
    color.blue = read_color->blue;
  }
  return color;
}

void style_get(GtkWidget* widget, std::string_view name, glib::object::value& result) {
  auto* widget_class = static_cast<GtkWidgetClass*>(g_type_class_peek(G_OBJECT_TYPE(widget)));
  GParamSpec* spec =
      widget_class == nullptr
          ? nullptr
          : gtk_widget_class_find_style_property(widget_class, c_string(name));
  if (spec == nullptr) return;
  g_value_init(result.get(), G_PARAM_SPEC_VALUE_TYPE(spec));
  read(widget, name, result);
}

param_spec_array class_list_style_properties(GtkWidgetClass* widget_class) {
  guint count = 0;
  GParamSpec** list = gtk_widget_class_list_style_properties(widget_class, &count);
  param_spec_array result;
  try {
    result.assign(list, list + count);
  } catch (...) {
    g_free(list);
    throw;
  }
  g_free(list);
  return result;
}

std::string get_path(GtkWidget* widget, bool reversed) {
  gchar* path = nullptr;
  if (reversed) {
    gtk_widget_path(widget, nullptr, nullptr, &path);
  } else {
    gtk_widget_path(widget, nullptr, &path, nullptr);
  }
  return glib::object::take(path);
}

std::string get_class_path(GtkWidget* widget, bool reversed) {
  gchar* path = nullptr;
  if (reversed) {
    gtk_widget_class_path(widget, nullptr, nullptr, &path);
  } else {
    gtk_widget_class_path(widget, nullptr, &path, nullptr);
  }
  return glib::object::take(path);
}

void restyle(GtkWidget* widget) {
  g_signal_emit_by_name(widget, "style-updated");
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &restyle_child, nullptr);
}

void restyle_all() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) restyle(GTK_WIDGET(item->data));
  g_list_free(windows);
}

}  // namespace gtk::widget::styles
