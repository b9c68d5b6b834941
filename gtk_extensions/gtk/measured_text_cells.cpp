#include "gtk/measured_text_cells.hpp"

#include <map>
#include <string>
#include <utility>

namespace gtk::measured_text_cells {

namespace {

std::uint64_t measured = 0;

// More texts than a large tree shows: past this the sizes are measured anew, so that texts
// that came and went (times, values) do not pile up.
constexpr std::size_t most_texts = 4096;

struct sizes {
  gint minimum_width = -1;
  gint natural_width = -1;
  gint minimum_height = -1;
  gint natural_height = -1;
  std::map<gint, std::pair<gint, gint>> heights_for_width;  // for width: minimum, natural
};

// The sizes a renderer knows, for one widget and one state of its Pango context.
struct known_sizes {
  GtkWidget* widget = nullptr;
  PangoContext* context = nullptr;
  guint serial = 0;
  std::map<std::string, sizes> texts;
};

GtkCellRendererClass* parent_class = nullptr;
GQuark sizes_quark() {
  static const GQuark quark = g_quark_from_static_string("gtk-extensions-measured-text-sizes");
  return quark;
}

// The entry of the renderer's present text, the known sizes dropped when the widget or its
// context is not the one they were measured for.
sizes& entry(GtkCellRenderer* cell, GtkWidget* widget) {
  auto* known = static_cast<known_sizes*>(g_object_get_qdata(G_OBJECT(cell), sizes_quark()));
  if (known == nullptr) {
    known = new known_sizes;
    g_object_set_qdata_full(G_OBJECT(cell), sizes_quark(), known,
                            [](gpointer data) { delete static_cast<known_sizes*>(data); });
  }
  PangoContext* context = gtk_widget_get_pango_context(widget);
  const guint serial = pango_context_get_serial(context);
  if (known->widget != widget || known->context != context || known->serial != serial ||
      known->texts.size() >= most_texts) {
    known->texts.clear();
    known->widget = widget;
    known->context = context;
    known->serial = serial;
  }
  gchar* text = nullptr;
  g_object_get(cell, "text", &text, nullptr);
  std::string key = text != nullptr ? std::string("+") + text : std::string("-");
  g_free(text);
  return known->texts[std::move(key)];
}

// Each answer is the text renderer's: measured now when the sizes cannot be kept (no memory
// for them), nothing thrown into GTK.
void preferred_width(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural) {
  sizes* kept = nullptr;
  try {
    kept = &entry(cell, widget);
  } catch (...) {
    parent_class->get_preferred_width(cell, widget, minimum, natural);
    return;
  }
  sizes& known = *kept;
  if (known.minimum_width < 0) {
    ++measured;
    parent_class->get_preferred_width(cell, widget, &known.minimum_width, &known.natural_width);
  }
  if (minimum != nullptr) *minimum = known.minimum_width;
  if (natural != nullptr) *natural = known.natural_width;
}

void preferred_height(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural) {
  sizes* kept = nullptr;
  try {
    kept = &entry(cell, widget);
  } catch (...) {
    parent_class->get_preferred_height(cell, widget, minimum, natural);
    return;
  }
  sizes& known = *kept;
  if (known.minimum_height < 0) {
    ++measured;
    parent_class->get_preferred_height(cell, widget, &known.minimum_height,
                                       &known.natural_height);
  }
  if (minimum != nullptr) *minimum = known.minimum_height;
  if (natural != nullptr) *natural = known.natural_height;
}

void preferred_height_for_width(GtkCellRenderer* cell, GtkWidget* widget, gint width,
                                gint* minimum, gint* natural) {
  try {
    sizes& known = entry(cell, widget);
    auto found = known.heights_for_width.find(width);
    if (found == known.heights_for_width.end()) {
      std::pair<gint, gint> heights{0, 0};
      parent_class->get_preferred_height_for_width(cell, widget, width, &heights.first,
                                                   &heights.second);
      ++measured;
      found = known.heights_for_width.emplace(width, heights).first;
    }
    if (minimum != nullptr) *minimum = found->second.first;
    if (natural != nullptr) *natural = found->second.second;
  } catch (...) {
    parent_class->get_preferred_height_for_width(cell, widget, width, minimum, natural);
  }
}

void class_init(gpointer klass, gpointer) {
  auto* cell_class = GTK_CELL_RENDERER_CLASS(klass);
  parent_class = GTK_CELL_RENDERER_CLASS(g_type_class_peek_parent(klass));
  cell_class->get_preferred_width = &preferred_width;
  cell_class->get_preferred_height = &preferred_height;
  cell_class->get_preferred_height_for_width = &preferred_height_for_width;
}

GType renderer_type() {
  static const GType type = [] {
    GTypeQuery query{};
    g_type_query(GTK_TYPE_CELL_RENDERER_TEXT, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = &class_init;
    info.instance_size = static_cast<guint16>(query.instance_size);
    return g_type_register_static(GTK_TYPE_CELL_RENDERER_TEXT, "GtkExtensionsMeasuredTextCell",
                                  &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GtkCellRenderer* renderer_new() {
  return GTK_CELL_RENDERER(g_object_new(renderer_type(), nullptr));
}

std::uint64_t measured_count() { return measured; }

}  // namespace gtk::measured_text_cells
