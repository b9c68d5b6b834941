// Styled tab labels: one class per kind, text from the style sheet.
#include "vmr_trace/style_labels.hpp"

#include <array>

#include "gtk/widget/styles.hpp"
#include "vmr_trace.hpp"

namespace vmr_trace {

namespace {

using glib::object::c_string;

constexpr std::array<const char*, 14> default_texts{
    "Topology", "Configuration", "Trace",   "Monitor",  "Graphs",   "Settings", "General",
    "E-Mail",   "Database",      "Control", "Presets",  "Overview", "Restore",
    "There were no topology data stored"};

// The classes by kind, 0 until registered. Only the GTK thread touches it.
std::array<GType, default_texts.size()> class_record{};

std::string type_name(gtk_style_label_kind kind_of) {
  // GObject type names may not hold blanks: the no-topology kind takes a name of its own.
  if (kind_of == gtk_style_label_kind::no_topology_label) return "VMR_No_Topology_label";
  return std::string("VMR_") + get_label(kind_of) + "_label";
}

void on_style_updated(GtkWidget*, gpointer data) {
  style_updated(static_cast<gtk_style_label>(data));
}

}  // namespace

const char* get_label(gtk_style_label_kind kind_of) {
  return default_texts.at(static_cast<std::size_t>(kind_of));
}

GType get_type(gtk_style_label_kind kind_of) {
  GType& type = class_record.at(static_cast<std::size_t>(kind_of));
  if (type != 0) return type;
  const std::string name = type_name(kind_of);
  const bool registered_now = g_type_from_name(name.c_str()) == 0;
  type = glib::object::register_type({name.c_str(), GTK_TYPE_LABEL});
  if (registered_now) {
    auto* widget_class = static_cast<GtkWidgetClass*>(g_type_class_ref(type));
    const std::string text = get_label(kind_of);
    gtk_widget_class_install_style_property(
        widget_class, g_param_spec_string("label", "label", c_string(text + " label"),
                                          c_string(text), G_PARAM_READWRITE));
  }
  return type;
}

gtk_style_label gtk_style_label_new(gtk_style_label_kind kind_of, std::string_view suffix) {
  auto* label = new gtk_style_label_record;
  try {
    label->kind_of = kind_of;
    label->suffix.append(suffix);
    label->initialize();
    return label;
  } catch (...) {
    log_fault("Gtk_New (Style_Label)");
    if (GObject* object = label->get_object()) {
      g_object_ref_sink(object);
      g_object_unref(object);  // finalizing the label deletes its record
    } else {
      delete label;
    }
    throw;
  }
}

void gtk_style_label_record::initialize() {
  set_object(G_OBJECT(g_object_new(vmr_trace::get_type(kind_of), "label", "", nullptr)));
  GtkWidget* label = get_widget();
  gtk_widget_set_name(label, get_label(kind_of));
  g_signal_connect(label, "style-updated", G_CALLBACK(on_style_updated), this);
  style_updated(this);
}

void style_updated(gtk_style_label label) {
  try {
    GtkWidget* widget = label->get_widget();
    const std::string text =
        gtk::widget::styles::style_get<std::string>(widget, "label") + label->suffix;
    // Setting an unchanged text would only queue a needless resize.
    if (text != gtk_label_get_text(GTK_LABEL(widget))) {
      gtk_label_set_text(GTK_LABEL(widget), c_string(text));
    }
  } catch (...) {
    log_fault("Style_Updated");
  }
}

}  // namespace vmr_trace
