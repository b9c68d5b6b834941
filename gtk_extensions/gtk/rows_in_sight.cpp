#include "gtk/rows_in_sight.hpp"

#include <gtk/gtk-a11y.h>

#include <map>
#include <new>
#include <set>
#include <vector>

#include "gtk/accessible_cells.hpp"

namespace gtk::rows_in_sight {

namespace {

std::uint64_t told_late = 0;

// The rows of one view whose changes it has not been told yet, by their node in the store
// (the iterators of a tree store stay valid as long as their rows). A reference follows its
// row through insertions and deletions; one whose row went is dropped. Owned by the view
// (object data), so it goes with the view.
struct waiting_rows {
  explicit waiting_rows(GtkTreeView* owner) : view(owner) {}
  waiting_rows(const waiting_rows&) = delete;
  waiting_rows& operator=(const waiting_rows&) = delete;
  ~waiting_rows() {
    if (telling != 0) g_source_remove(telling);
    if (refreshing != 0) g_source_remove(refreshing);
    for (auto& [node, reference] : rows) gtk_tree_row_reference_free(reference);
  }
  GtkTreeView* view;
  std::map<gpointer, GtkTreeRowReference*> rows;
  guint telling = 0;  // the idle source that tells the view, while one is due
  // The rows changed out of sight since the view's screen reader cells were last brought up
  // to date, by their node (only compared: a node may have gone meanwhile), and the source
  // that brings them up to date.
  std::set<gpointer> stale;
  guint refreshing = 0;
};

GQuark waiting_quark() {
  static const GQuark quark = g_quark_from_static_string("gtk-extensions-rows-out-of-sight");
  return quark;
}

// Whether `path` lies within the rows the shown view has in sight.
bool in_sight(GtkTreePath* path, GtkTreePath* start, GtkTreePath* end) {
  return start != nullptr && end != nullptr && gtk_tree_path_compare(start, path) <= 0 &&
         gtk_tree_path_compare(path, end) <= 0;
}

// The view's visible range, none while it is not shown (the caller frees both).
bool visible_range(GtkTreeView* view, GtkTreePath*& start, GtkTreePath*& end) {
  start = nullptr;
  end = nullptr;
  if (!gtk_widget_get_mapped(GTK_WIDGET(view))) return false;
  return gtk_tree_view_get_visible_range(view, &start, &end) != FALSE;
}

// Tells the view of the waiting rows now in its sight: the model says they changed, so the
// view measures them again and its screen reader cells read them anew.
gboolean tell(gpointer data) {
  auto* waiting = static_cast<waiting_rows*>(data);
  waiting->telling = 0;
  GtkTreeModel* model = gtk_tree_view_get_model(waiting->view);
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  visible_range(waiting->view, start, end);
  for (auto entry = waiting->rows.begin(); entry != waiting->rows.end();) {
    GtkTreeRowReference* reference = entry->second;
    if (!gtk_tree_row_reference_valid(reference) ||
        gtk_tree_row_reference_get_model(reference) != model) {
      gtk_tree_row_reference_free(reference);
      entry = waiting->rows.erase(entry);
      continue;
    }
    GtkTreePath* path = gtk_tree_row_reference_get_path(reference);
    GtkTreeIter row;
    if (in_sight(path, start, end) && gtk_tree_model_get_iter(model, &row, path)) {
      gtk_tree_row_reference_free(reference);
      entry = waiting->rows.erase(entry);
      ++told_late;
      gtk_tree_model_row_changed(model, path, &row);
    } else {
      ++entry;
    }
    gtk_tree_path_free(path);
  }
  if (start != nullptr) gtk_tree_path_free(start);
  if (end != nullptr) gtk_tree_path_free(end);
  return G_SOURCE_REMOVE;
}

// A row the view lists (a top row, or one whose parent is expanded), as the view's table of
// screen reader cells numbers it.
struct listed_row {
  GtkTreeIter iter;
  bool expander;
  bool expanded;
};

// The stale rows among those below `parent` that the view lists, by their number, from
// `number` on (which ends past the last row listed).
void find_listed(GtkTreeView* view, GtkTreeModel* model, GtkTreeIter* parent,
                 const std::set<gpointer>& stale, gint& number, std::map<gint, listed_row>& found) {
  GtkTreeIter row;
  for (bool more = gtk_tree_model_iter_children(model, &row, parent) != FALSE; more;
       more = gtk_tree_model_iter_next(model, &row) != FALSE) {
    const bool expander = gtk_tree_model_iter_has_child(model, &row) != FALSE;
    bool expanded = false;
    if (expander) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &row);
      expanded = gtk_tree_view_row_expanded(view, path) != FALSE;
      gtk_tree_path_free(path);
    }
    if (stale.contains(row.user_data)) found.emplace(number, listed_row{row, expander, expanded});
    ++number;
    if (expanded) find_listed(view, model, &row, stale, number, found);
  }
}

// The column that shows `renderer`, or null.
GtkTreeViewColumn* column_of(GtkTreeView* view, GtkCellRenderer* renderer) {
  const guint count = gtk_tree_view_get_n_columns(view);
  for (guint index = 0; index < count; ++index) {
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, static_cast<gint>(index));
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    const bool shows = g_list_find(cells, renderer) != nullptr;
    g_list_free(cells);
    if (shows) return column;
  }
  return nullptr;
}

// Brings the screen reader cells of the rows changed out of sight up to date, as the view
// does for a row it is told of: a reader reads the current values of every row, wherever it
// is, while the view's measuring waits until the row comes into sight. Runs before the main
// loop serves the next request of the accessibility bus.
gboolean refresh(gpointer data) {
  auto* waiting = static_cast<waiting_rows*>(data);
  waiting->refreshing = 0;
  std::set<gpointer> stale;
  stale.swap(waiting->stale);
  GtkTreeView* view = waiting->view;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  const std::vector<GtkCellAccessible*> cells = accessible_cells::cells_of(view);
  if (model == nullptr || cells.empty() || stale.empty()) return G_SOURCE_REMOVE;
  std::map<gint, listed_row> rows;
  gint number = 0;
  find_listed(view, model, nullptr, stale, number, rows);
  if (rows.empty()) return G_SOURCE_REMOVE;
  for (GtkCellAccessible* cell : cells) {
    g_object_ref(cell);  // brought up to date, it may say so to whoever listens
    AtkObject* held = ATK_OBJECT(cell);
    AtkObject* parent = atk_object_get_parent(held);
    if (parent != nullptr && GTK_IS_CONTAINER_CELL_ACCESSIBLE(parent)) {
      held = parent;
      parent = atk_object_get_parent(held);
    }
    gint number = -1;
    gint column_number = -1;
    // A cell whose row went is the view's no longer.
    if (gtk_accessible_get_widget(GTK_ACCESSIBLE(cell)) == GTK_WIDGET(view) && parent != nullptr &&
        GTK_IS_CELL_ACCESSIBLE_PARENT(parent)) {
      gtk_cell_accessible_parent_get_cell_position(GTK_CELL_ACCESSIBLE_PARENT(parent),
                                                   GTK_CELL_ACCESSIBLE(held), &number,
                                                   &column_number);
    }
    const auto row = rows.find(number);
    if (row != rows.end()) {
      GtkCellRenderer* renderer = nullptr;
      g_object_get(cell, "renderer", &renderer, nullptr);
      GtkTreeViewColumn* column = renderer != nullptr ? column_of(view, renderer) : nullptr;
      if (renderer != nullptr) g_object_unref(renderer);
      if (column != nullptr) {
        GtkTreeIter iter = row->second.iter;
        gtk_tree_view_column_cell_set_cell_data(column, model, &iter, row->second.expander,
                                                row->second.expanded);
        GTK_CELL_ACCESSIBLE_GET_CLASS(cell)->update_cache(cell, TRUE);
      }
    }
    g_object_unref(cell);
  }
  return G_SOURCE_REMOVE;
}

// A row comes into sight by being drawn (a scroll, a larger window, the page shown, a row
// expanded): the view is told after the drawing, not inside it.
gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* waiting = static_cast<waiting_rows*>(data);
  if (!waiting->rows.empty() && waiting->telling == 0) {
    waiting->telling = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &tell, waiting, nullptr);
  }
  return FALSE;
}

waiting_rows& waiting_of(GtkTreeView* view) {
  auto* waiting = static_cast<waiting_rows*>(g_object_get_qdata(G_OBJECT(view), waiting_quark()));
  if (waiting == nullptr) {
    waiting = new waiting_rows(view);
    g_object_set_qdata_full(G_OBJECT(view), waiting_quark(), waiting,
                            [](gpointer data) { delete static_cast<waiting_rows*>(data); });
    g_signal_connect(view, "draw", G_CALLBACK(&on_draw), waiting);
  }
  return *waiting;
}

// The view's own handler of the model's row changes, or 0.
gulong view_handler(GtkTreeView* view, GtkTreeModel* model) {
  static const guint changed = g_signal_lookup("row-changed", GTK_TYPE_TREE_MODEL);
  return g_signal_handler_find(model, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                               changed, 0, nullptr, nullptr, view);
}

}  // namespace

void set_values(GtkTreeView* view, GtkTreeStore* store, GtkTreeIter* row, gint* columns,
                GValue* values, gint count) {
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreePath* path = gtk_tree_model_get_path(model, row);
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  const bool seen = visible_range(view, start, end) && in_sight(path, start, end);
  if (start != nullptr) gtk_tree_path_free(start);
  if (end != nullptr) gtk_tree_path_free(end);
  const gulong handler = seen || gtk_tree_view_get_model(view) != model ? 0 : view_handler(view, model);
  if (handler == 0) {
    gtk_tree_store_set_valuesv(store, row, columns, values, count);
    gtk_tree_path_free(path);
    return;
  }
  g_signal_handler_block(store, handler);
  gtk_tree_store_set_valuesv(store, row, columns, values, count);
  g_signal_handler_unblock(store, handler);
  try {
    waiting_rows& waiting = waiting_of(view);
    auto [entry, added] = waiting.rows.try_emplace(row->user_data, nullptr);
    if (!added && !gtk_tree_row_reference_valid(entry->second)) {
      // The node of a row that went, now another row's.
      gtk_tree_row_reference_free(entry->second);
      added = true;
    }
    if (added) entry->second = gtk_tree_row_reference_new(model, path);
    if (accessible_cells::has_cells(view)) {
      waiting.stale.insert(row->user_data);
      if (waiting.refreshing == 0) {
        waiting.refreshing = g_idle_add_full(G_PRIORITY_HIGH, &refresh, &waiting, nullptr);
      }
    }
  } catch (const std::bad_alloc&) {
    gtk_tree_model_row_changed(model, path, row);  // no room to wait: told now
  }
  gtk_tree_path_free(path);
}

std::uint64_t told_late_count() { return told_late; }

}  // namespace gtk::rows_in_sight
