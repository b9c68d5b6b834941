#include "gtk/rows_in_sight.hpp"

#include <gtk/gtk-a11y.h>

#include <map>
#include <new>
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
    if (cursor_telling != 0) g_source_remove(cursor_telling);
    for (auto& [node, reference] : rows) gtk_tree_row_reference_free(reference);
  }
  GtkTreeView* view;
  std::map<gpointer, GtkTreeRowReference*> rows;
  guint telling = 0;  // the idle source that tells the view, while one is due
  // The idle source that has the screen reader cells of the cursor's row, changed out of
  // sight, say their new values (once for the changes of one turn of the main loop).
  guint cursor_telling = 0;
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

// Whether `path` is the row of the view's cursor, whose cells a screen reader follows.
bool is_cursor(GtkTreeView* view, GtkTreePath* path) {
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(view, &cursor, nullptr);
  const bool same = cursor != nullptr && gtk_tree_path_compare(cursor, path) == 0;
  if (cursor != nullptr) gtk_tree_path_free(cursor);
  return same;
}

// The cursor's row changed out of sight: what a screen reader was given of it says the new
// values, as the cells of a row in sight do (the cells of other rows out of sight read them
// when asked, and tell nobody).
gboolean tell_cursor(gpointer data) {
  auto* waiting = static_cast<waiting_rows*>(data);
  waiting->cursor_telling = 0;
  GtkTreeModel* model = gtk_tree_view_get_model(waiting->view);
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(waiting->view, &cursor, nullptr);
  GtkTreeIter row;
  if (model != nullptr && cursor != nullptr && gtk_tree_model_get_iter(model, &row, cursor)) {
    accessible_cells::bring_up_to_date(waiting->view, &row);
  }
  if (cursor != nullptr) gtk_tree_path_free(cursor);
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
    if (accessible_cells::row_changed_unseen(view, row) && waiting.cursor_telling == 0 &&
        is_cursor(view, path)) {
      waiting.cursor_telling = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &tell_cursor, &waiting,
                                               nullptr);
    }
  } catch (const std::bad_alloc&) {
    gtk_tree_model_row_changed(model, path, row);  // no room to wait: told now
  }
  gtk_tree_path_free(path);
}

std::uint64_t told_late_count() { return told_late; }

}  // namespace gtk::rows_in_sight
