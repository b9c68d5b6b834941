#include "gtk/measured_cells.hpp"

#include <string>
#include <utility>

#include "gtk/accessible_cells.hpp"

namespace gtk::measured_cells {

namespace {

std::uint64_t measured = 0;

struct sizes {
  gint minimum_width = -1;
  gint natural_width = -1;
  gint minimum_height = -1;
  gint natural_height = -1;
  std::map<gint, std::pair<gint, gint>> heights_for_width;  // for width: minimum, natural
};

// What a text cell's sizes depend on: its text, or that it has none.
struct text_key {
  using type = std::string;
  static type of(GtkCellRenderer* cell) {
    gchar* text = nullptr;
    g_object_get(cell, "text", &text, nullptr);
    std::string key = text != nullptr ? std::string("+") + text : std::string("-");
    g_free(text);
    return key;
  }
};

// What a picture cell's sizes depend on: its picture's size, or that it has none.
struct picture_key {
  using type = std::pair<gint, gint>;
  static type of(GtkCellRenderer* cell) {
    GdkPixbuf* picture = nullptr;
    g_object_get(cell, "pixbuf", &picture, nullptr);
    if (picture == nullptr) return {-1, -1};
    const type key{gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture)};
    g_object_unref(picture);
    return key;
  }
};

// A renderer kind derived from one of GTK's renderers (see register_), its sizes kept by `Key`.
template <class Key>
struct measured_kind {
  using known_sizes = kept_sizes<typename Key::type, sizes>;

  static inline GtkCellRendererClass* parent_class = nullptr;

  static GQuark quark() {
    static const GQuark quark = g_quark_from_static_string("gtk-extensions-measured-sizes");
    return quark;
  }

  // The entry of the renderer's present text or picture.
  static sizes& entry(GtkCellRenderer* cell, GtkWidget* widget) {
    auto* known = static_cast<known_sizes*>(g_object_get_qdata(G_OBJECT(cell), quark()));
    if (known == nullptr) {
      known = new known_sizes;
      g_object_set_qdata_full(G_OBJECT(cell), quark(), known,
                              [](gpointer data) { delete static_cast<known_sizes*>(data); });
    }
    return known->at(widget, Key::of(cell));
  }

  using size_function = void (*GtkCellRendererClass::*)(GtkCellRenderer*, GtkWidget*, gint*,
                                                         gint*);

  // The width or height, as `parent_size` of GTK's renderer answers it, measured once. Each
  // answer is GTK's renderer's: measured now when the sizes cannot be kept (no memory for
  // them), nothing thrown into GTK.
  static void kept_size(size_function parent_size, gint sizes::*minimum_of,
                        gint sizes::*natural_of, GtkCellRenderer* cell, GtkWidget* widget,
                        gint* minimum, gint* natural) {
    sizes* kept = nullptr;
    try {
      kept = &entry(cell, widget);
    } catch (...) {
      (parent_class->*parent_size)(cell, widget, minimum, natural);
      return;
    }
    if (kept->*minimum_of < 0) {
      ++measured;
      (parent_class->*parent_size)(cell, widget, &(kept->*minimum_of), &(kept->*natural_of));
    }
    if (minimum != nullptr) *minimum = kept->*minimum_of;
    if (natural != nullptr) *natural = kept->*natural_of;
  }

  static void preferred_width(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum,
                              gint* natural) {
    kept_size(&GtkCellRendererClass::get_preferred_width, &sizes::minimum_width,
              &sizes::natural_width, cell, widget, minimum, natural);
  }

  static void preferred_height(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum,
                               gint* natural) {
    kept_size(&GtkCellRendererClass::get_preferred_height, &sizes::minimum_height,
              &sizes::natural_height, cell, widget, minimum, natural);
  }

  static void preferred_height_for_width(GtkCellRenderer* cell, GtkWidget* widget, gint width,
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

  static void class_init(gpointer klass, gpointer) {
    auto* cell_class = GTK_CELL_RENDERER_CLASS(klass);
    parent_class = GTK_CELL_RENDERER_CLASS(g_type_class_peek_parent(klass));
    cell_class->get_preferred_width = &preferred_width;
    cell_class->get_preferred_height = &preferred_height;
    cell_class->get_preferred_height_for_width = &preferred_height_for_width;
  }

  static GType register_(GType parent_type, const char* name) {
    GTypeQuery query{};
    g_type_query(parent_type, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = &class_init;
    info.instance_size = static_cast<guint16>(query.instance_size);
    return g_type_register_static(parent_type, name, &info, GTypeFlags(0));
  }
};

}  // namespace

GtkCellRenderer* text_renderer_new() {
  // Its cells are listed with their views, which keep those of rows out of sight current.
  static const GType type = [] {
    const GType registered = measured_kind<text_key>::register_(GTK_TYPE_CELL_RENDERER_TEXT,
                                                                "GtkExtensionsMeasuredTextCell");
    accessible_cells::list_text_cells(registered);
    return registered;
  }();
  return GTK_CELL_RENDERER(g_object_new(type, nullptr));
}

GtkCellRenderer* picture_renderer_new() {
  static const GType type = measured_kind<picture_key>::register_(
      GTK_TYPE_CELL_RENDERER_PIXBUF, "GtkExtensionsMeasuredPictureCell");
  return GTK_CELL_RENDERER(g_object_new(type, nullptr));
}

std::uint64_t measured_count() { return measured; }

}  // namespace gtk::measured_cells
