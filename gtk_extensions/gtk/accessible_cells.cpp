#include "gtk/accessible_cells.hpp"

#include <gtk/gtk-a11y.h>

#include <new>
#include <set>
#include <utility>
#include <vector>

namespace gtk::accessible_cells {

namespace {

constexpr const char* picture_text_key = "gtk-extensions-picture-text";

std::vector<std::pair<GType, text_reader>>& readers() {
  static std::vector<std::pair<GType, text_reader>> table;
  return table;
}

// The reader of the nearest type in `type`'s ancestry that has one.
text_reader reader_of(GType type) {
  for (; type != 0; type = g_type_parent(type)) {
    for (const auto& [registered, reader] : readers()) {
      if (registered == type) return reader;
    }
  }
  return nullptr;
}

std::string picture_cell_text(GtkCellRenderer* renderer) {
  GdkPixbuf* picture = nullptr;
  g_object_get(renderer, "pixbuf", &picture, nullptr);
  std::string text = get_picture_text(picture);
  if (picture != nullptr) g_object_unref(picture);
  return text;
}

// The parents' class operations, kept by each class initialiser.
void (*text_parent_update)(GtkCellAccessible*, gboolean) = nullptr;
void (*picture_parent_update)(GtkCellAccessible*, gboolean) = nullptr;
void (*plain_text_parent_update)(GtkCellAccessible*, gboolean) = nullptr;

// The cells of one tree view made so far, owned by the view (object data). A cell leaves the
// list as it goes (a weak reference), and the list's references go with the list.
struct listed_cells {
  listed_cells() = default;
  listed_cells(const listed_cells&) = delete;
  listed_cells& operator=(const listed_cells&) = delete;
  ~listed_cells() {
    for (GtkCellAccessible* cell : cells) g_object_weak_unref(G_OBJECT(cell), &forget, this);
  }
  static void forget(gpointer data, GObject* cell) {
    static_cast<listed_cells*>(data)->cells.erase(reinterpret_cast<GtkCellAccessible*>(cell));
  }
  std::set<GtkCellAccessible*> cells;
};

GQuark listed_quark() {
  static const GQuark quark = g_quark_from_static_string("gtk-extensions-listed-cells");
  return quark;
}

listed_cells* listed_of(GtkTreeView* view) {
  return static_cast<listed_cells*>(g_object_get_qdata(G_OBJECT(view), listed_quark()));
}

// A cell is given its row's values (its cache brought up to date) when it is made and
// whenever the view learns that its row changed: the first time, it is listed with its view.
void list(GtkCellAccessible* cell) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(cell));
  if (!GTK_IS_TREE_VIEW(widget)) return;
  listed_cells* listed = listed_of(GTK_TREE_VIEW(widget));
  try {
    if (listed == nullptr) {
      listed = new listed_cells;
      g_object_set_qdata_full(G_OBJECT(widget), listed_quark(), listed,
                              [](gpointer data) { delete static_cast<listed_cells*>(data); });
    }
    if (listed->cells.insert(cell).second) {
      g_object_weak_ref(G_OBJECT(cell), &listed_cells::forget, listed);
    }
  } catch (const std::bad_alloc&) {
    // Unlisted, the cell is brought up to date when its row comes into sight.
  }
}

void name_from_renderer(GtkCellAccessible* cell) {
  GtkCellRenderer* renderer = nullptr;
  g_object_get(cell, "renderer", &renderer, nullptr);
  if (renderer == nullptr) return;
  std::string text;
  if (const text_reader reader = reader_of(G_OBJECT_TYPE(renderer))) {
    try {
      text = reader(renderer);
    } catch (...) {
      text.clear();
    }
  }
  g_object_unref(renderer);
  AtkObject* accessible = ATK_OBJECT(cell);
  const char* now = accessible->name != nullptr ? accessible->name : "";
  if (text != now) atk_object_set_name(accessible, text.c_str());
}

void text_update_cache(GtkCellAccessible* cell, gboolean emit_signal) {
  if (text_parent_update != nullptr) text_parent_update(cell, emit_signal);
  name_from_renderer(cell);
  list(cell);
}

void picture_update_cache(GtkCellAccessible* cell, gboolean emit_signal) {
  if (picture_parent_update != nullptr) picture_parent_update(cell, emit_signal);
  name_from_renderer(cell);
  list(cell);
}

void plain_text_update_cache(GtkCellAccessible* cell, gboolean emit_signal) {
  if (plain_text_parent_update != nullptr) plain_text_parent_update(cell, emit_signal);
  list(cell);
}

void plain_text_class_init(gpointer klass, gpointer) {
  auto* cell_class = GTK_CELL_ACCESSIBLE_CLASS(klass);
  plain_text_parent_update =
      GTK_CELL_ACCESSIBLE_CLASS(g_type_class_peek_parent(klass))->update_cache;
  cell_class->update_cache = &plain_text_update_cache;
}

void text_class_init(gpointer klass, gpointer) {
  auto* cell_class = GTK_CELL_ACCESSIBLE_CLASS(klass);
  text_parent_update = GTK_CELL_ACCESSIBLE_CLASS(g_type_class_peek_parent(klass))->update_cache;
  cell_class->update_cache = &text_update_cache;
}

void picture_class_init(gpointer klass, gpointer) {
  auto* cell_class = GTK_CELL_ACCESSIBLE_CLASS(klass);
  picture_parent_update =
      GTK_CELL_ACCESSIBLE_CLASS(g_type_class_peek_parent(klass))->update_cache;
  cell_class->update_cache = &picture_update_cache;
}

GType derive(GType parent, const char* name, GClassInitFunc init) {
  GTypeQuery query{};
  g_type_query(parent, &query);
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(query.class_size);
  info.class_init = init;
  info.instance_size = static_cast<guint16>(query.instance_size);
  return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

// A renderer cell that says the renderer's text; a picture cell keeps what a picture cell
// offers besides (its image interface).
GType text_cell_type() {
  static const GType type =
      derive(GTK_TYPE_RENDERER_CELL_ACCESSIBLE, "GtkExtensionsTextCellAccessible",
             &text_class_init);
  return type;
}

// GTK's text cell (the text, its attributes and offsets), listed.
GType plain_text_cell_type() {
  static const GType type =
      derive(GTK_TYPE_TEXT_CELL_ACCESSIBLE, "GtkExtensionsListedTextCellAccessible",
             &plain_text_class_init);
  return type;
}

GType picture_cell_type() {
  static const GType type =
      derive(GTK_TYPE_IMAGE_CELL_ACCESSIBLE, "GtkExtensionsPictureCellAccessible",
             &picture_class_init);
  return type;
}

// The tree view accessible's own answers to where a cell is, kept when they are wrapped.
void (*view_cell_extents)(GtkCellAccessibleParent*, GtkCellAccessible*, gint*, gint*, gint*, gint*,
                          AtkCoordType) = nullptr;
void (*view_cell_area)(GtkCellAccessibleParent*, GtkCellAccessible*, GdkRectangle*) = nullptr;

bool is_realized(GtkCellAccessibleParent* parent) {
  GtkWidget* view =
      GTK_IS_ACCESSIBLE(parent) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(parent)) : nullptr;
  return view != nullptr && gtk_widget_get_realized(view);
}

void cell_extents(GtkCellAccessibleParent* parent, GtkCellAccessible* cell, gint* x, gint* y,
                  gint* width, gint* height, AtkCoordType coordinates) {
  if (!is_realized(parent)) {
    *x = *y = *width = *height = 0;
    return;
  }
  view_cell_extents(parent, cell, x, y, width, height, coordinates);
}

void cell_area(GtkCellAccessibleParent* parent, GtkCellAccessible* cell, GdkRectangle* area) {
  if (!is_realized(parent)) {
    *area = GdkRectangle{};
    return;
  }
  view_cell_area(parent, cell, area);
}

// A screen reader's review asks every object where it is, the cells of views on pages never
// shown too. A tree view that is not realised has no cell areas and no window: GTK's answer
// asks it all the same and logs criticals, so such cells answer empty extents at once.
void answer_unrealized_views() {
  if (view_cell_extents != nullptr) return;
  auto* view_class = g_type_class_ref(GTK_TYPE_TREE_VIEW_ACCESSIBLE);  // kept for the run
  auto* parent = static_cast<GtkCellAccessibleParentIface*>(
      g_type_interface_peek(view_class, GTK_TYPE_CELL_ACCESSIBLE_PARENT));
  if (parent == nullptr || parent->get_cell_extents == nullptr ||
      parent->get_cell_area == nullptr) {
    return;
  }
  view_cell_extents = parent->get_cell_extents;
  view_cell_area = parent->get_cell_area;
  parent->get_cell_extents = &cell_extents;
  parent->get_cell_area = &cell_area;
}

}  // namespace

void set_reader(GType renderer_type, text_reader reader) {
  answer_unrealized_views();
  for (auto& [registered, known] : readers()) {
    if (registered == renderer_type) {
      known = reader;
      return;
    }
  }
  readers().emplace_back(renderer_type, reader);
  auto* renderer_class = GTK_CELL_RENDERER_CLASS(g_type_class_ref(renderer_type));
  const bool picture = g_type_is_a(renderer_type, GTK_TYPE_CELL_RENDERER_PIXBUF);
  gtk_cell_renderer_class_set_accessible_type(renderer_class,
                                              picture ? picture_cell_type() : text_cell_type());
}

void list_text_cells(GType renderer_type) {
  auto* renderer_class = GTK_CELL_RENDERER_CLASS(g_type_class_ref(renderer_type));
  gtk_cell_renderer_class_set_accessible_type(renderer_class, plain_text_cell_type());
}

std::vector<GtkCellAccessible*> cells_of(GtkTreeView* view) {
  const listed_cells* listed = listed_of(view);
  if (listed == nullptr) return {};
  return {listed->cells.begin(), listed->cells.end()};
}

bool has_cells(GtkTreeView* view) {
  const listed_cells* listed = listed_of(view);
  return listed != nullptr && !listed->cells.empty();
}

void read_pictures() {
  if (reader_of(GTK_TYPE_CELL_RENDERER_PIXBUF) == nullptr) {
    set_reader(GTK_TYPE_CELL_RENDERER_PIXBUF, &picture_cell_text);
  }
}

void set_picture_text(GdkPixbuf* picture, std::string_view text) {
  if (picture == nullptr) return;
  g_object_set_data_full(G_OBJECT(picture), picture_text_key,
                         g_strndup(text.data(), text.size()), &g_free);
}

std::string get_picture_text(GdkPixbuf* picture) {
  if (picture == nullptr) return {};
  const auto* text =
      static_cast<const char*>(g_object_get_data(G_OBJECT(picture), picture_text_key));
  return text != nullptr ? text : "";
}

}  // namespace gtk::accessible_cells
