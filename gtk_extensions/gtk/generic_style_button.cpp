// Styled buttons: class registration, construction and the rebuild from style properties.
#include "gtk/generic_style_button.hpp"

#include "gtk/widget/styles.hpp"
#include "gtk/widget/styles/generic_enumeration.hpp"

namespace gtk::generic_style_button {

namespace {

using glib::object::c_string;
namespace styles = gtk::widget::styles;

constexpr guint max_spacing = 2147483647;

void on_style_updated(GtkWidget*, gpointer data) {
  try {
    static_cast<gtk_style_button>(data)->style_updated();
  } catch (...) {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            " in Gtk.Generic_Style_Button.Style_Updated");
  }
}

void pack(GtkWidget* box, GtkWidget* child) {
  gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
}

}  // namespace

GType register_class(const parameters& values) {
  if (const GType existing = g_type_from_name(values.class_name.c_str()); existing != 0) {
    return existing;
  }
  const GType type = glib::object::register_type({values.class_name.c_str(), GTK_TYPE_BUTTON});
  auto* widget_class = static_cast<GtkWidgetClass*>(g_type_class_ref(type));
  const auto flags = G_PARAM_READWRITE;
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_boolean("icon-left", "Left", "Button icon located left of the label",
                                         values.icon_left, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_string("icon-id", "Icon", "Button icon (stock id)",
                                        values.icon.c_str(), flags));
  gtk_widget_class_install_style_property(
      widget_class,
      styles::icon_size::param_spec("icon-size", "Size", "Button icon size", values.size, flags));
  gtk_widget_class_install_style_property(
      widget_class,
      g_param_spec_string("label", "Label", "Button label", values.label.c_str(), flags));
  gtk_widget_class_install_style_property(
      widget_class, styles::relief_style::param_spec("relief-style", "Relief",
                                                     "Button relief style", values.relief, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_uint("spacing", "Spacing", "Spacing between icon and label", 0,
                                      max_spacing, values.spacing, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_string("tip", "Tip", "Button tip", values.tip.c_str(), flags));
  // The class stays referenced for the program's life, like the type itself.
  return type;
}

gtk_style_button create(GType type) {
  auto* button = new gtk_style_button_record;
  try {
    button->initialize(type);
  } catch (...) {
    if (GObject* object = button->get_object()) {
      g_object_ref_sink(object);
      g_object_unref(object);  // finalizing the button deletes its record
    } else {
      delete button;
    }
    throw;
  }
  return button;
}

gtk_style_button find(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  return dynamic_cast<gtk_style_button>(glib::object::find(G_OBJECT(widget)));
}

void gtk_style_button_record::initialize(GType type) {
  set_object(G_OBJECT(g_object_new(type, nullptr)));
  GtkWidget* button = get_widget();
  box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(box_), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(box_), 0);
  gtk_container_add(GTK_CONTAINER(button), box_);
  g_signal_connect(button, "style-updated", G_CALLBACK(on_style_updated), this);
  style_updated();
}

std::string gtk_style_button_record::get_label() const {
  if (label_ == nullptr) return {};
  return glib::object::copy(gtk_label_get_text(GTK_LABEL(label_)));
}

void gtk_style_button_record::set_label(std::string_view text) {
  GtkWidget* button = get_widget();
  if (text.empty()) {
    if (label_ != nullptr) {
      gtk_container_remove(GTK_CONTAINER(box_), label_);
      label_ = nullptr;
    }
  } else if (label_ == nullptr) {
    label_ = gtk_label_new(c_string(text));
    pack(box_, label_);
    if (!styles::style_get<bool>(button, "icon-left")) {
      gtk_box_reorder_child(GTK_BOX(box_), label_, 0);
    }
    gtk_widget_show(label_);
  } else {
    gtk_label_set_text(GTK_LABEL(label_), c_string(text));
  }
  label_set_ = true;
  shown_.text = std::string(text);
}

void gtk_style_button_record::style_updated() {
  GtkWidget* button = get_widget();
  if (box_ == nullptr || gtk_widget_in_destruction(button)) return;

  // A new relief restyles the button, which brings this handler back: set it only when
  // it changes, so the second pass finds nothing to do.
  const GtkReliefStyle relief = styles::relief_style::style_get(button, "relief-style");
  if (gtk_button_get_relief(GTK_BUTTON(button)) != relief) {
    gtk_button_set_relief(GTK_BUTTON(button), relief);
  }

  // Every change of state restyles the button (the focus, the pointer over it, the window
  // losing the focus): the content is rebuilt only when a property it shows changed. A new
  // image is drawn anew from its icon, which for every button of every page, shown or not,
  // kept the main loop busy for half a second at each move of the focus in a large house.
  look now;
  now.text = label_set_ ? get_label() : styles::style_get<std::string>(button, "label");
  now.icon = styles::style_get<std::string>(button, "icon-id");
  now.size = styles::icon_size::style_get(button, "icon-size");
  now.icon_left = styles::style_get<bool>(button, "icon-left");
  now.spacing = styles::style_get<guint>(button, "spacing");
  now.tip = styles::style_get<std::string>(button, "tip");
  if (image_ != nullptr && now == shown_) return;
  const bool new_image = image_ == nullptr || now.icon != shown_.icon || now.size != shown_.size;
  shown_ = now;
  const std::string& text = now.text;

  // The label is taken out of the box while the content is rebuilt; the extra reference
  // keeps it alive meanwhile.
  GtkWidget* label = nullptr;
  if (text.empty()) {
    if (label_ != nullptr) {
      gtk_container_remove(GTK_CONTAINER(box_), label_);
      label_ = nullptr;
    }
  } else if (label_ == nullptr) {
    label_ = gtk_label_new(c_string(text));
    label = GTK_WIDGET(g_object_ref_sink(label_));
  } else {
    label = GTK_WIDGET(g_object_ref(label_));
    gtk_container_remove(GTK_CONTAINER(box_), label_);
    gtk_label_set_text(GTK_LABEL(label_), c_string(text));
  }

  GtkWidget* image = nullptr;
  if (new_image) {
    if (image_ != nullptr) gtk_container_remove(GTK_CONTAINER(box_), image_);
    image_ = gtk_image_new_from_stock(c_string(now.icon), now.size);
    image = GTK_WIDGET(g_object_ref_sink(image_));
  } else {
    image = GTK_WIDGET(g_object_ref(image_));
    gtk_container_remove(GTK_CONTAINER(box_), image_);
  }

  const auto pack_label = [&] {
    if (label != nullptr) {
      pack(box_, label);
      g_object_unref(label);
    }
  };
  const auto pack_image = [&] {
    pack(box_, image);
    g_object_unref(image);
  };
  if (now.icon_left) {
    pack_image();
    pack_label();
  } else {
    pack_label();
    pack_image();
  }

  gtk_box_set_spacing(GTK_BOX(box_), static_cast<gint>(now.spacing));
  gtk_widget_set_tooltip_text(button, c_string(now.tip));
  gtk_widget_show_all(box_);
}

}  // namespace gtk::generic_style_button
