// The CSS skeleton writer. Its text is an interface: users and their style sheets rely on
// it character for character, so every number and quote is formatted by hand here rather
// than through the stream's own formatting.
#include "gtk/widget/styles/css_store.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "gtk/missed.hpp"
#include "gtk/widget/styles.hpp"
#include "textora/errors.hpp"

namespace gtk::widget::styles::css_store {

namespace {

constexpr const char* figure = "0123456789ABCDEF";
constexpr const char* line_end = "\n";
constexpr const char* comment = "      /* ";

// " 5" or "-5": a number that is not negative takes a space where the sign would be.
std::string integer(long long number) {
  return (number < 0 ? "" : " ") + std::to_string(number);
}
std::string cardinal(unsigned long long number) {
  return " " + std::to_string(number);
}

// " 5.00000000000000E-01" (digits 14) or " 5.00000E-01" (digits 5).
std::string floating(double number, int digits) {
  if (!std::isfinite(number)) throw errors::constraint_error("Style property is not a number");
  char text[64];
  std::snprintf(text, sizeof text, "%.*E", digits, std::fabs(number));
  return (std::signbit(number) && number != 0.0 ? "-" : " ") + std::string(text);
}

// A double-quoted string; a backslash and the codes 0 to 31 as a backslash and three
// octal digits, everything else as it stands.
std::string put_string(const char* text) {
  std::string result = "\"";
  if (text != nullptr) {
    for (const char* at = text; *at != '\0'; ++at) {
      const auto code = static_cast<unsigned char>(*at);
      if (code < 32 || code == '\\') {
        result += '\\';
        result += static_cast<char>('0' + ((code >> 6) & 7));
        result += static_cast<char>('0' + ((code >> 3) & 7));
        result += static_cast<char>('0' + (code & 7));
      } else {
        result += static_cast<char>(code);
      }
    }
  }
  result += '"';
  return result;
}

std::string hex_byte(guint16 channel) {
  const unsigned high = channel >> 8;
  return {figure[high >> 4], figure[high & 15]};
}

// The names of the flags present in `mask`, in the class's order, joined by "| ".
std::string put_flags(GFlagsClass* flags_class, gulong mask) {
  std::string result;
  for (guint index = 0; index < flags_class->n_values; ++index) {
    const GFlagsValue& flag = flags_class->values[index];
    if (flag.value != 0 && (mask & flag.value) == flag.value) {
      if (!result.empty()) result += "| ";
      result += flag.value_name;
    }
  }
  return result;
}

std::string get_prefix(const std::string& path, const char* part, int number) {
  return path + "-" + part + "-" + std::to_string(number);
}

class writer {
public:
  explicit writer(std::ostream& file) : file_(file) {}

  void put(GtkWidget* widget, bool recurse, const std::string& prefix) {
    const std::string name = glib::object::copy(gtk_widget_get_name(widget));
    const std::string path = prefix.empty() ? name : prefix + "->" + name;
    if (recurse && GTK_IS_CONTAINER(widget)) put_children(widget, path);
    put_block(widget, name, path);
  }

private:
  void put_children(GtkWidget* widget, const std::string& path) {
    if (GTK_IS_NOTEBOOK(widget)) {
      GtkNotebook* notebook = GTK_NOTEBOOK(widget);
      const int pages = gtk_notebook_get_n_pages(notebook);
      for (int number = 1; number <= pages; ++number) {
        GtkWidget* page = gtk_notebook_get_nth_page(notebook, number - 1);
        put(page, true, get_prefix(path, "page", number));
        if (GtkWidget* title = gtk_notebook_get_tab_label(notebook, page)) {
          put(title, true, get_prefix(path, "title", number));
        }
      }
      return;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    try {
      for (GList* child = children; child != nullptr; child = child->next) {
        put(GTK_WIDGET(child->data), true, path);
      }
    } catch (...) {
      g_list_free(children);
      throw;
    }
    g_list_free(children);
  }

  void put_block(GtkWidget* widget, const std::string& name, const std::string& path) {
    const GType type = G_OBJECT_TYPE(widget);
    const std::string type_name = g_type_name(type);
    auto* widget_class = static_cast<GtkWidgetClass*>(g_type_class_peek(type));
    std::string selector = gtk::missed::get_css_name(widget_class);
    if (name != type_name) selector += "#" + name;
    line(selector);
    line("{ /* " + path + " */");
    for (GParamSpec* spec : class_list_style_properties(widget_class)) {
      put_property(widget, type_name, spec);
    }
    line("}");
  }

  void put_property(GtkWidget* widget, const std::string& type_name, GParamSpec* spec) {
    const GType value_type = G_PARAM_SPEC_VALUE_TYPE(spec);
    const char* property = g_param_spec_get_name(spec);
    const std::string value_head = "   -" + type_name + "-" + property;
    line(comment + glib::object::copy(g_param_spec_get_blurb(spec)) + " */");
    std::string type_line = comment + std::string(g_type_name(value_type));

    if (value_type == G_TYPE_STRING) {
      line(type_line + " Default is " + put_string(G_PARAM_SPEC_STRING(spec)->default_value) +
           " */");
      const std::string current = styles::style_get<std::string>(widget, property);
      line(value_head + ": " + put_string(current.c_str()) + ";");
    } else if (value_type == G_TYPE_CHAR) {
      const auto* range = G_PARAM_SPEC_CHAR(spec);
      line(type_line + range_text(integer(range->minimum), integer(range->maximum),
                                  integer(range->default_value)));
      const auto current = static_cast<unsigned char>(styles::style_get<gchar>(widget, property));
      line(value_head + ":" + cardinal(current) + ";");
    } else if (value_type == G_TYPE_DOUBLE) {
      const auto* range = G_PARAM_SPEC_DOUBLE(spec);
      line(type_line + range_text(floating(range->minimum, 14), floating(range->maximum, 14),
                                  floating(range->default_value, 14)));
      line(value_head + ":" + floating(styles::style_get<gdouble>(widget, property), 14) + ";");
    } else if (value_type == G_TYPE_FLOAT) {
      const auto* range = G_PARAM_SPEC_FLOAT(spec);
      line(type_line + range_text(floating(range->minimum, 5), floating(range->maximum, 5),
                                  floating(range->default_value, 5)));
      line(value_head + ":" + floating(styles::style_get<gfloat>(widget, property), 5) + ";");
    } else if (value_type == G_TYPE_LONG) {
      const auto* range = G_PARAM_SPEC_LONG(spec);
      line(type_line + range_text(integer(range->minimum), integer(range->maximum),
                                  integer(range->default_value)));
      line(value_head + ":" + integer(styles::style_get<glong>(widget, property)) + ";");
    } else if (value_type == G_TYPE_INT) {
      const auto* range = G_PARAM_SPEC_INT(spec);
      line(type_line + range_text(integer(range->minimum), integer(range->maximum),
                                  integer(range->default_value)));
      line(value_head + ":" + integer(styles::style_get<gint>(widget, property)) + ";");
    } else if (value_type == G_TYPE_UCHAR) {
      const auto* range = G_PARAM_SPEC_UCHAR(spec);
      line(type_line + range_text(cardinal(range->minimum), cardinal(range->maximum),
                                  cardinal(range->default_value)));
      line(value_head + ":" + cardinal(styles::style_get<guchar>(widget, property)) + ";");
    } else if (G_IS_PARAM_SPEC_UNICHAR(spec)) {
      // A character property (GtkEntry's "invisible-char") holds a guint too, but its
      // GParamSpec has a default only: it is no unsigned range.
      line(type_line + range_text(cardinal(0), cardinal(0x10FFFF),
                                  cardinal(G_PARAM_SPEC_UNICHAR(spec)->default_value)));
      line(value_head + ":" + cardinal(styles::style_get<guint>(widget, property)) + ";");
    } else if (value_type == G_TYPE_UINT) {
      const auto* range = G_PARAM_SPEC_UINT(spec);
      line(type_line + range_text(cardinal(range->minimum), cardinal(range->maximum),
                                  cardinal(range->default_value)));
      line(value_head + ":" + cardinal(styles::style_get<guint>(widget, property)) + ";");
    } else if (value_type == G_TYPE_ULONG) {
      const auto* range = G_PARAM_SPEC_ULONG(spec);
      line(type_line + range_text(cardinal(range->minimum), cardinal(range->maximum),
                                  cardinal(range->default_value)));
      line(value_head + ":" + cardinal(styles::style_get<gulong>(widget, property)) + ";");
    } else if (value_type == G_TYPE_BOOLEAN) {
      line(type_line + " Default is" + integer(G_PARAM_SPEC_BOOLEAN(spec)->default_value ? 1 : 0) +
           " */");
      line(value_head + ":" + integer(styles::style_get<bool>(widget, property) ? 1 : 0) + ";");
    } else if (value_type == GDK_TYPE_COLOR) {
      line(type_line + " */");
      const GdkColor color = styles::style_get(widget, property, GdkColor{0, 0, 0, 0});
      line(value_head + ": #" + hex_byte(color.red) + hex_byte(color.green) +
           hex_byte(color.blue) + ";");
    } else if (gtk::missed::is_a(value_type, G_TYPE_ENUM)) {
      put_enumeration(widget, value_head, type_line, spec);
    } else if (gtk::missed::is_a(value_type, G_TYPE_FLAGS)) {
      auto* flags_class = static_cast<GFlagsClass*>(g_type_class_ref(value_type));
      std::string names;
      for (guint index = 0; index < flags_class->n_values; ++index) {
        if (index > 0) names += " or ";
        names += flags_class->values[index].value_name;
      }
      const std::string default_flags =
          put_flags(flags_class, G_PARAM_SPEC_FLAGS(spec)->default_value);
      const std::string current =
          put_flags(flags_class, static_cast<gulong>(styles::style_get<glong>(widget, property)));
      g_type_class_unref(flags_class);
      line(type_line + " (" + names + ") Default is ");
      line(default_flags + " */");
      line(value_head + ": " + current + ";");
    } else if (value_type == GTK_TYPE_BORDER) {
      line(type_line + " */");
      try {
        const GtkBorder border = style_get(widget, property);
        line(value_head + ": " + integer(border.left) + " " + integer(border.right) + " " +
             integer(border.top) + " " + integer(border.bottom) + ";");
      } catch (const errors::constraint_error&) {
        line(value_head + ": 1 1 1 1; /* Undefined */");
      }
    } else {
      line(type_line + " */");
      line("/***" + std::string(property) + ": the type is not supported */");
    }
  }

  void put_enumeration(GtkWidget* widget, const std::string& value_head,
                       const std::string& type_line, GParamSpec* spec) {
    auto* enum_class = static_cast<GEnumClass*>(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(spec)));
    const auto name_of = [enum_class](gint number) -> std::string {
      const GEnumValue* value = g_enum_get_value(enum_class, number);
      // GTK's own checks keep a stored number within its enumeration; should one slip
      // through, the number itself is written.
      return value != nullptr ? value->value_name : std::to_string(number);
    };
    std::string names;
    for (guint index = 0; index < enum_class->n_values; ++index) {
      if (index > 0) names += ", ";
      names += enum_class->values[index].value_name;
    }
    const std::string default_name = name_of(G_PARAM_SPEC_ENUM(spec)->default_value);
    const std::string current = name_of(styles::style_get<gint>(widget, g_param_spec_get_name(spec)));
    g_type_class_unref(enum_class);
    line(type_line + " (" + names + ") Default is " + default_name + " */");
    line(value_head + ":" + current + ";");
  }

  static std::string range_text(const std::string& minimum, const std::string& maximum,
                                const std::string& default_value) {
    return " range " + minimum + " .." + maximum + " Default is" + default_value + " */";
  }

  void line(const std::string& text) {
    file_ << text << line_end;
    if (!file_) throw errors::use_error("Write error");
  }

  std::ostream& file_;
};

}  // namespace

void put_css_styles(std::ostream& file, GtkWidget* widget, bool recurse) {
  writer(file).put(widget, recurse, "");
}

void put_css_styles(GtkWidget* widget, bool recurse) {
  put_css_styles(std::cout, widget, recurse);
  std::cout.flush();
}

GtkBorder style_get(GtkWidget* widget, const char* property_name) {
  glib::object::value result(GTK_TYPE_BORDER);
  gtk_widget_style_get_property(widget, property_name, result.get());
  const auto* border = static_cast<const GtkBorder*>(g_value_get_boxed(result.get()));
  if (border == nullptr) throw errors::constraint_error("No border");
  return *border;
}

}  // namespace gtk::widget::styles::css_store
