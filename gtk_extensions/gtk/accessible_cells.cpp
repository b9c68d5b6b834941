#include "gtk/accessible_cells.hpp"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <unordered_map>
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

// The cells of one tree view that a screen reader was given (those of the renderer types
// above), each with its row and with when it last took the row's values, and by row. Owned
// by the view (object data). A cell leaves the index as it goes (a weak reference): the view
// keeps a cell as long as its row is listed, and lets it go with the row.
//
// A row whose change the view is not told of at once (one out of its sight) is marked
// changed; its cells read the model anew only when asked for their name or text, so the
// cells nobody asks about cost nothing and tell no one, however many a reader was given.
struct cell_entry {
  gpointer node = nullptr;     // the row's node in the store (its iterator's user data), or none
  std::uint64_t fresh_at = 0;  // when the cell last took its row's values
};

struct row_entry {
  GtkTreeIter iter{};         // the row (a tree store's iterators live as long as their rows)
  std::uint64_t changed = 0;  // when the row last changed unseen
  std::vector<GtkCellAccessible*> cells;
};

struct view_cells {
  explicit view_cells(GtkTreeView* owner) : view(owner) {}
  view_cells(const view_cells&) = delete;
  view_cells& operator=(const view_cells&) = delete;
  ~view_cells() {
    for (const auto& [cell, entry] : cells) g_object_weak_unref(G_OBJECT(cell), &forget, this);
    unhook();
  }

  static void forget(gpointer data, GObject* gone) {
    auto* index = static_cast<view_cells*>(data);
    auto* cell = reinterpret_cast<GtkCellAccessible*>(gone);
    const auto found = index->cells.find(cell);
    if (found == index->cells.end()) return;
    index->leave_row(cell, found->second.node);
    index->cells.erase(found);
  }

  void leave_row(GtkCellAccessible* cell, gpointer node) {
    if (node == nullptr) return;
    const auto row = rows.find(node);
    if (row == rows.end()) return;
    std::erase(row->second.cells, cell);
    if (row->second.cells.empty()) rows.erase(row);
  }

  // The column that shows the cell's renderer, or null.
  GtkTreeViewColumn* column_of(GtkCellAccessible* cell) {
    GtkCellRenderer* renderer = nullptr;
    g_object_get(cell, "renderer", &renderer, nullptr);
    if (renderer == nullptr) return nullptr;
    g_object_unref(renderer);  // the column holds it
    if (columns.empty()) hook();
    const auto found = columns.find(renderer);
    return found != columns.end() ? found->second : nullptr;
  }

  // Notes which column shows which renderer, and the row each column's cells are given as
  // the view gives it (to draw or measure it, or to bring a cell up to date).
  void hook() {
    columns.clear();
    const guint count = gtk_tree_view_get_n_columns(view);
    for (guint index = 0; index < count; ++index) {
      GtkTreeViewColumn* column = gtk_tree_view_get_column(view, static_cast<gint>(index));
      GList* renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
      for (GList* item = renderers; item != nullptr; item = item->next) {
        columns.emplace(static_cast<GtkCellRenderer*>(item->data), column);
      }
      g_list_free(renderers);
      GtkCellArea* area = gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column));
      if (area == nullptr || hooked.contains(area)) continue;
      g_object_ref(area);
      hooked.emplace(area, g_signal_connect(area, "apply-attributes", G_CALLBACK(&applied), this));
    }
    if (columns_changed == 0) {
      columns_changed = g_signal_connect(view, "columns-changed",
                                         G_CALLBACK(+[](GtkTreeView*, gpointer data) {
                                           static_cast<view_cells*>(data)->columns.clear();
                                         }),
                                         this);
    }
  }

  void unhook() {
    for (const auto& [area, handler] : hooked) {
      if (g_signal_handler_is_connected(area, handler)) g_signal_handler_disconnect(area, handler);
      g_object_unref(area);
    }
    hooked.clear();
    if (columns_changed != 0 && g_signal_handler_is_connected(view, columns_changed)) {
      g_signal_handler_disconnect(view, columns_changed);
    }
  }

  static void applied(GtkCellArea* area, GtkTreeModel*, GtkTreeIter* row, gboolean, gboolean,
                      gpointer data) {
    auto* index = static_cast<view_cells*>(data);
    index->applied_area = area;
    index->applied_row = *row;
  }

  GtkTreeView* view;
  std::unordered_map<GtkCellAccessible*, cell_entry> cells;
  std::unordered_map<gpointer, row_entry> rows;
  std::map<GtkCellArea*, gulong> hooked;
  std::map<GtkCellRenderer*, GtkTreeViewColumn*> columns;  // made anew when the columns change
  gulong columns_changed = 0;
  GtkCellArea* applied_area = nullptr;  // the area last given a row, and that row
  GtkTreeIter applied_row{};
  std::uint64_t serial = 0;
};

GQuark index_quark() {
  static const GQuark quark = g_quark_from_static_string("gtk-extensions-reader-cells");
  return quark;
}

view_cells* index_of(GtkTreeView* view) {
  return static_cast<view_cells*>(g_object_get_qdata(G_OBJECT(view), index_quark()));
}

GtkTreeView* view_of(GtkCellAccessible* cell) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(cell));
  return GTK_IS_TREE_VIEW(widget) ? GTK_TREE_VIEW(widget) : nullptr;
}

// The row the view lists as number `number` below `parent` (a top row, or one whose parent is
// expanded, as the view's table of cells numbers them); `number` counts down as rows pass.
bool listed_row(GtkTreeView* view, GtkTreeModel* model, GtkTreeIter* parent, gint& number,
                GtkTreeIter& found) {
  GtkTreeIter row;
  for (bool more = gtk_tree_model_iter_children(model, &row, parent) != FALSE; more;
       more = gtk_tree_model_iter_next(model, &row) != FALSE) {
    if (number-- == 0) {
      found = row;
      return true;
    }
    if (gtk_tree_model_iter_has_child(model, &row) != FALSE) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &row);
      const bool expanded = gtk_tree_view_row_expanded(view, path) != FALSE;
      gtk_tree_path_free(path);
      if (expanded && listed_row(view, model, &row, number, found)) return true;
    }
  }
  return false;
}

// The cell's row from its place in the view's table: for a cell made before the view's
// columns were hooked.
bool row_by_place(GtkTreeView* view, GtkCellAccessible* cell, GtkTreeIter& row) {
  AtkObject* held = ATK_OBJECT(cell);
  AtkObject* parent = atk_object_get_parent(held);
  if (parent != nullptr && GTK_IS_CONTAINER_CELL_ACCESSIBLE(parent)) {
    held = parent;
    parent = atk_object_get_parent(held);
  }
  if (parent == nullptr || !GTK_IS_CELL_ACCESSIBLE_PARENT(parent)) return false;
  gint number = -1;
  gint column = -1;
  gtk_cell_accessible_parent_get_cell_position(GTK_CELL_ACCESSIBLE_PARENT(parent),
                                               GTK_CELL_ACCESSIBLE(held), &number, &column);
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  return number >= 0 && model != nullptr && listed_row(view, model, nullptr, number, row);
}

// A cell takes its row's values (the view gave them to its renderer, as it does when it makes
// the cell and when it learns that the row changed): listed with its row the first time.
void note(GtkCellAccessible* cell) {
  GtkTreeView* view = view_of(cell);
  if (view == nullptr) return;
  try {
    view_cells* index = index_of(view);
    if (index == nullptr) {
      index = new view_cells(view);
      g_object_set_qdata_full(G_OBJECT(view), index_quark(), index,
                              [](gpointer data) { delete static_cast<view_cells*>(data); });
    }
    GtkTreeViewColumn* column = index->column_of(cell);
    GtkTreeIter row{};
    bool known = false;
    if (column != nullptr &&
        index->applied_area == gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column))) {
      row = index->applied_row;
      known = true;
    } else {
      known = row_by_place(view, cell, row);
    }
    auto [entry, added] = index->cells.try_emplace(cell);
    if (added) g_object_weak_ref(G_OBJECT(cell), &view_cells::forget, index);
    entry->second.fresh_at = ++index->serial;
    if (known && entry->second.node != row.user_data) {
      index->leave_row(cell, entry->second.node);
      entry->second.node = row.user_data;
      row_entry& listed = index->rows[row.user_data];
      listed.iter = row;
      listed.cells.push_back(cell);
    }
  } catch (const std::bad_alloc&) {
    // Unlisted, the cell takes a change of its row once the view learns of it.
  }
}

bool bringing = false;  // while a cell is brought up to date: what it answers meanwhile stands

// Gives the cell its row's present values, saying so to whoever listens with `tell`.
void bring_cell(view_cells& index, GtkCellAccessible* cell, cell_entry& entry,
                const row_entry& row, bool tell) {
  GtkTreeView* view = index.view;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeViewColumn* column = index.column_of(cell);
  if (model == nullptr || column == nullptr) return;
  GtkTreeIter iter = row.iter;
  gboolean expander = FALSE;
  gboolean expanded = FALSE;
  if (column == gtk_tree_view_get_expander_column(view) &&
      gtk_tree_model_iter_has_child(model, &iter) != FALSE) {
    expander = TRUE;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    expanded = gtk_tree_view_row_expanded(view, path);
    gtk_tree_path_free(path);
  }
  entry.fresh_at = ++index.serial;
  bringing = true;
  g_object_ref(cell);
  gtk_tree_view_column_cell_set_cell_data(column, model, &iter, expander, expanded);
  GTK_CELL_ACCESSIBLE_GET_CLASS(cell)->update_cache(cell, tell ? TRUE : FALSE);
  g_object_unref(cell);
  bringing = false;
}

// Before a cell answers with its row's values: those of a row that changed unseen since the
// cell last took them are read now.
void freshen(AtkObject* object) {
  if (bringing) return;
  auto* cell = GTK_CELL_ACCESSIBLE(object);
  GtkTreeView* view = view_of(cell);
  view_cells* index = view != nullptr ? index_of(view) : nullptr;
  if (index == nullptr) return;
  const auto entry = index->cells.find(cell);
  if (entry == index->cells.end() || entry->second.node == nullptr) return;
  const auto row = index->rows.find(entry->second.node);
  if (row == index->rows.end() || row->second.changed <= entry->second.fresh_at) return;
  bring_cell(*index, cell, entry->second, row->second, false);
}

// Sets the accessible's name, telling whoever listens only with `tell`, as GTK's own cells
// tell a change of their text.
void set_name(AtkObject* accessible, const std::string& text, gboolean tell) {
  if (tell != FALSE) {
    atk_object_set_name(accessible, text.c_str());
    return;
  }
  g_free(accessible->name);
  accessible->name = g_strdup(text.c_str());
}

void name_from_renderer(GtkCellAccessible* cell, gboolean tell) {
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
  if (text != now) set_name(accessible, text, tell);
}

// The parents' class operations, kept by each class initialiser.
void (*text_parent_update)(GtkCellAccessible*, gboolean) = nullptr;
void (*picture_parent_update)(GtkCellAccessible*, gboolean) = nullptr;
void (*plain_text_parent_update)(GtkCellAccessible*, gboolean) = nullptr;
const gchar* (*text_parent_name)(AtkObject*) = nullptr;
const gchar* (*picture_parent_name)(AtkObject*) = nullptr;
const gchar* (*plain_text_parent_name)(AtkObject*) = nullptr;
AtkTextIface plain_text_parent_text{};

// Each cell is noted current before it takes its row's values: what it is asked while it says
// so (a listener reads the text that goes and the text that comes) is not read anew.
void text_update_cache(GtkCellAccessible* cell, gboolean emit_signal) {
  note(cell);
  if (text_parent_update != nullptr) text_parent_update(cell, emit_signal);
  name_from_renderer(cell, emit_signal);
}

void picture_update_cache(GtkCellAccessible* cell, gboolean emit_signal) {
  note(cell);
  if (picture_parent_update != nullptr) picture_parent_update(cell, emit_signal);
  name_from_renderer(cell, emit_signal);
}

void plain_text_update_cache(GtkCellAccessible* cell, gboolean emit_signal) {
  note(cell);
  if (plain_text_parent_update != nullptr) plain_text_parent_update(cell, emit_signal);
}

const gchar* text_name(AtkObject* cell) {
  freshen(cell);
  return text_parent_name != nullptr ? text_parent_name(cell) : cell->name;
}

const gchar* picture_name(AtkObject* cell) {
  freshen(cell);
  return picture_parent_name != nullptr ? picture_parent_name(cell) : cell->name;
}

const gchar* plain_text_name(AtkObject* cell) {
  freshen(cell);
  return plain_text_parent_name != nullptr ? plain_text_parent_name(cell) : cell->name;
}

// An operation of the text interface that answers from the row's present text: GTK's own,
// once the cell is brought up to date.
template <auto slot, class Result, class... Arguments>
struct fresh_text {
  static Result answer(AtkText* text, Arguments... arguments) {
    freshen(ATK_OBJECT(text));
    return (plain_text_parent_text.*slot)(text, arguments...);
  }
};

template <auto slot, class Result, class... Arguments>
void wrap(Result (*AtkTextIface::*)(AtkText*, Arguments...), AtkTextIface* iface) {
  if (plain_text_parent_text.*slot == nullptr) return;
  iface->*slot = &fresh_text<slot, Result, Arguments...>::answer;
}

template <auto slot>
void wrap(AtkTextIface* iface) {
  wrap<slot>(slot, iface);
}

void plain_text_text_init(gpointer iface, gpointer) {
  auto* text = static_cast<AtkTextIface*>(iface);
  plain_text_parent_text = *static_cast<AtkTextIface*>(g_type_interface_peek_parent(iface));
  wrap<&AtkTextIface::get_text>(text);
  wrap<&AtkTextIface::get_character_at_offset>(text);
  wrap<&AtkTextIface::get_text_before_offset>(text);
  wrap<&AtkTextIface::get_text_at_offset>(text);
  wrap<&AtkTextIface::get_text_after_offset>(text);
  wrap<&AtkTextIface::get_string_at_offset>(text);
  wrap<&AtkTextIface::get_character_count>(text);
  wrap<&AtkTextIface::get_run_attributes>(text);
  wrap<&AtkTextIface::get_default_attributes>(text);
  wrap<&AtkTextIface::get_character_extents>(text);
  wrap<&AtkTextIface::get_offset_at_point>(text);
}

void plain_text_class_init(gpointer klass, gpointer) {
  auto* parent = g_type_class_peek_parent(klass);
  plain_text_parent_update = GTK_CELL_ACCESSIBLE_CLASS(parent)->update_cache;
  plain_text_parent_name = ATK_OBJECT_CLASS(parent)->get_name;
  GTK_CELL_ACCESSIBLE_CLASS(klass)->update_cache = &plain_text_update_cache;
  ATK_OBJECT_CLASS(klass)->get_name = &plain_text_name;
}

void text_class_init(gpointer klass, gpointer) {
  auto* parent = g_type_class_peek_parent(klass);
  text_parent_update = GTK_CELL_ACCESSIBLE_CLASS(parent)->update_cache;
  text_parent_name = ATK_OBJECT_CLASS(parent)->get_name;
  GTK_CELL_ACCESSIBLE_CLASS(klass)->update_cache = &text_update_cache;
  ATK_OBJECT_CLASS(klass)->get_name = &text_name;
}

void picture_class_init(gpointer klass, gpointer) {
  auto* parent = g_type_class_peek_parent(klass);
  picture_parent_update = GTK_CELL_ACCESSIBLE_CLASS(parent)->update_cache;
  picture_parent_name = ATK_OBJECT_CLASS(parent)->get_name;
  GTK_CELL_ACCESSIBLE_CLASS(klass)->update_cache = &picture_update_cache;
  ATK_OBJECT_CLASS(klass)->get_name = &picture_name;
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

// GTK's text cell (the text, its attributes and offsets), listed, its text read anew when
// its row changed unseen.
GType plain_text_cell_type() {
  static const GType type = [] {
    const GType derived = derive(GTK_TYPE_TEXT_CELL_ACCESSIBLE,
                                 "GtkExtensionsListedTextCellAccessible", &plain_text_class_init);
    const GInterfaceInfo text{&plain_text_text_init, nullptr, nullptr};
    g_type_add_interface_static(derived, ATK_TYPE_TEXT, &text);
    return derived;
  }();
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
  const view_cells* index = index_of(view);
  std::vector<GtkCellAccessible*> cells;
  if (index == nullptr) return cells;
  cells.reserve(index->cells.size());
  for (const auto& [cell, entry] : index->cells) cells.push_back(cell);
  return cells;
}

bool row_changed_unseen(GtkTreeView* view, const GtkTreeIter* row) {
  view_cells* index = index_of(view);
  if (index == nullptr) return false;
  const auto found = index->rows.find(row->user_data);
  if (found == index->rows.end()) return false;
  found->second.iter = *row;
  found->second.changed = ++index->serial;
  return true;
}

void bring_up_to_date(GtkTreeView* view, const GtkTreeIter* row) {
  view_cells* index = index_of(view);
  if (index == nullptr || bringing) return;
  const auto found = index->rows.find(row->user_data);
  if (found == index->rows.end()) return;
  // What the cells say may reach a listener who lets go of one (or of the row's last).
  const std::vector<GtkCellAccessible*> cells = found->second.cells;
  for (GtkCellAccessible* cell : cells) {
    const auto entry = index->cells.find(cell);
    const auto listed = index->rows.find(row->user_data);
    if (entry == index->cells.end() || listed == index->rows.end()) continue;
    if (view_of(cell) != view || listed->second.changed <= entry->second.fresh_at) continue;
    bring_cell(*index, cell, entry->second, listed->second, true);
  }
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
