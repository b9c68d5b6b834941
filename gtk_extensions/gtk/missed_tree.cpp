// Tree view and tree model helpers of gtk.missed.
#include "gtk/missed.hpp"

namespace gtk::missed {

namespace {

// The row relations below test this before they ask the model anything, because a model can answer
// only for a real row.
bool is_null(const GtkTreeIter* iter) {
  return iter == nullptr || iter->stamp == 0;
}

path_ptr path_of(GtkTreeModel* model, const GtkTreeIter* iter) {
  // GTK allocates a new path, which path_ptr frees. In calls such as `path_of(model, a).get()` the
  // temporary lives until the whole expression ends, so the callee may use the raw pointer but not
  // keep it. The const_cast only fits GTK's signature.
  return path_ptr(gtk_tree_model_get_path(model, const_cast<GtkTreeIter*>(iter)));
}

int depth(GtkTreePath* path) {
  return gtk_tree_path_get_depth(path);
}

// The iterator's parent; a top-level row has the null parent (stamp 0).
GtkTreeIter parent_of(GtkTreeModel* model, const GtkTreeIter* iter) {
  GtkTreeIter parent{};
  if (!gtk_tree_model_iter_parent(model, &parent, const_cast<GtkTreeIter*>(iter))) {
    // Whatever the model left in `parent` on failure is wiped, so that is_null recognises the
    // result.
    parent = GtkTreeIter{};
  }
  return parent;
}

}  // namespace

bool equal(const GtkTreeIter* a, const GtkTreeIter* b) {
  // A null pointer and an iterator with stamp 0 both mean the root, so they are equal to each
  // other whatever data the second one carries.
  if (is_null(a) || is_null(b)) return is_null(a) && is_null(b);
  // Comparing fields works as long as the model fills an iterator the same way each time it is
  // asked for the same row.
  return a->stamp == b->stamp && a->user_data == b->user_data && a->user_data2 == b->user_data2 &&
         a->user_data3 == b->user_data3;
}

row_order compare(GtkTreeModel*, GtkTreePath* a, GtkTreePath* b) {
  if (a == nullptr) return b == nullptr ? row_order::equal : row_order::before;
  if (b == nullptr) return row_order::after;
  // gtk_tree_path_compare accepts only paths with at least one index, so depth 0 is settled before
  // the call. The resulting order is, for example: null, the empty path, 0, 0:3, 1.
  if (depth(a) == 0) return depth(b) == 0 ? row_order::equal : row_order::before;
  if (depth(b) == 0) return row_order::after;
  const int order = gtk_tree_path_compare(a, b);
  return order < 0 ? row_order::before : order == 0 ? row_order::equal : row_order::after;
}

row_order compare(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b) {
  // The root is settled here because it has no path to ask the model for; the other overloads do
  // the same.
  if (is_null(a)) return b == nullptr ? row_order::equal : row_order::before;
  if (b == nullptr) return row_order::after;
  return compare(model, path_of(model, a).get(), b);
}

row_order compare(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b) {
  if (a == nullptr) return is_null(b) ? row_order::equal : row_order::before;
  if (is_null(b)) return row_order::after;
  return compare(model, a, path_of(model, b).get());
}

row_order compare(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b) {
  if (is_null(a)) return is_null(b) ? row_order::equal : row_order::before;
  if (is_null(b)) return row_order::after;
  return compare(model, path_of(model, a).get(), path_of(model, b).get());
}

bool is_parent(GtkTreeModel*, GtkTreePath* a, GtkTreePath* b) {
  if (b == nullptr) return false;
  // Rows directly below the root have exactly one index.
  if (a == nullptr) return depth(b) == 1;
  // A parent's path is the child's without its last index. For 2:0 and 2:0:5 the depths are 2 and
  // 3 and both leading indices match; 2 fails against 2:0:5 because 3 is not 1 + 1. An empty path
  // `a` passes for any `b` of depth 1, just as null does.
  if (depth(b) != depth(a) + 1) return false;
  const int* ai = gtk_tree_path_get_indices(a);
  const int* bi = gtk_tree_path_get_indices(b);
  for (int i = 0; i < depth(a); ++i) {
    if (ai[i] != bi[i]) return false;
  }
  return true;
}

bool is_parent(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b) {
  if (b == nullptr) return false;
  if (is_null(a)) return depth(b) == 1;
  return is_parent(model, path_of(model, a).get(), b);
}

bool is_parent(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b) {
  if (is_null(b)) return false;
  if (a == nullptr) {
    const GtkTreeIter parent = parent_of(model, b);
    return is_null(&parent);
  }
  return is_parent(model, a, path_of(model, b).get());
}

bool is_parent(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b) {
  if (is_null(b)) return false;
  // With two iterators no paths are built: the model is asked for the parent of `b`, which is then
  // compared with `a` field by field.
  const GtkTreeIter parent = parent_of(model, b);
  if (is_null(a)) return is_null(&parent);
  // A top-level `b` has only the root above it, so no real row `a` can be its parent.
  return !is_null(&parent) && equal(&parent, a);
}

bool is_sibling(GtkTreeModel*, GtkTreePath* a, GtkTreePath* b) {
  // The root is a sibling of itself alone.
  if (b == nullptr) return a == nullptr;
  if (a == nullptr) return false;
  if (depth(a) != depth(b)) return false;
  const int* ai = gtk_tree_path_get_indices(a);
  const int* bi = gtk_tree_path_get_indices(b);
  // The last index is left out, as it only tells siblings apart: 1:4 and 1:7 compare 1 with 1 and
  // match, while 1:4 and 2:4 do not. For 0 and 3 the loop does not run, since top-level rows share
  // the root.
  for (int i = 0; i + 1 < depth(a); ++i) {
    if (ai[i] != bi[i]) return false;
  }
  return true;
}

bool is_sibling(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b) {
  if (b == nullptr) return is_null(a);
  if (is_null(a)) return false;
  return is_sibling(model, path_of(model, a).get(), b);
}

bool is_sibling(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b) {
  if (is_null(b)) return a == nullptr;
  if (a == nullptr) return false;
  return is_sibling(model, a, path_of(model, b).get());
}

bool is_sibling(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b) {
  if (is_null(b)) return is_null(a);
  if (is_null(a)) return false;
  const GtkTreeIter pa = parent_of(model, a);
  const GtkTreeIter pb = parent_of(model, b);
  // Two top-level rows both get the null parent, which `equal` treats as the same.
  return equal(&pa, &pb);
}

bool is_in(GtkTreeModel*, GtkTreePath* a, GtkTreePath* b) {
  // The order of these tests matters: the root lies in nothing, not even itself, so a null `a`
  // must be refused before a null `b` accepts everything else.
  if (a == nullptr) return false;
  if (b == nullptr) return true;
  if (depth(a) == 0) return false;
  if (depth(b) == 0) return true;
  // The relation is strict: 2:1 lies in 2, but not in 2:1.
  return gtk_tree_path_is_descendant(a, b) != 0;
}

bool is_in(GtkTreeModel* model, const GtkTreeIter* a, GtkTreePath* b) {
  if (is_null(a)) return false;
  if (b == nullptr) return true;
  return is_in(model, path_of(model, a).get(), b);
}

bool is_in(GtkTreeModel* model, GtkTreePath* a, const GtkTreeIter* b) {
  if (a == nullptr) return false;
  if (is_null(b)) return true;
  return is_in(model, a, path_of(model, b).get());
}

bool is_in(GtkTreeModel* model, const GtkTreeIter* a, const GtkTreeIter* b) {
  if (is_null(a)) return false;
  if (is_null(b)) return true;
  return is_in(model, path_of(model, a).get(), path_of(model, b).get());
}

int get_row_no(GtkTreeModel*, GtkTreePath* path) {
  if (path == nullptr || depth(path) == 0) return -1;
  // The last index is the position among siblings, so 3:0:4 gives 4. The depth test above keeps
  // the subscript from becoming -1.
  return gtk_tree_path_get_indices(path)[depth(path) - 1];
}

int get_row_no(GtkTreeModel* model, const GtkTreeIter* iter) {
  if (is_null(iter)) return -1;
  return get_row_no(model, path_of(model, iter).get());
}

std::string get(GtkTreeModel* model, GtkTreeIter* row, int column) {
  try {
    // GTK reports a bad column number with a logged warning, not an exception, so the handler
    // below would not catch it; the range is tested beforehand.
    if (column < 0 || column >= gtk_tree_model_get_n_columns(model)) return {};
    if (!g_type_is_a(gtk_tree_model_get_column_type(model, column), G_TYPE_STRING)) return {};
    glib::object::value value;
    // gtk_tree_model_get_value initialises the GValue with the column's type itself, so none is
    // set here.
    gtk_tree_model_get_value(model, row, column, value.get());
    return value.get_string();
  } catch (...) {
    return {};
  }
}

std::string get(GtkListStore* store, GtkTreeIter* row, int column) {
  return get(GTK_TREE_MODEL(store), row, column);
}

std::string get(GtkTreeStore* store, GtkTreeIter* row, int column) {
  return get(GTK_TREE_MODEL(store), row, column);
}

void set(GtkListStore* store, GtkTreeIter* row, int column, std::string_view text) {
  // Unlike `get`, this tests neither the column's range nor its type, so the caller must name an
  // existing column that accepts text.
  glib::object::value value(text);
  gtk_list_store_set_value(store, row, column, value.get());
}

void set(GtkTreeStore* store, GtkTreeIter* row, int column, std::string_view text) {
  glib::object::value value(text);
  gtk_tree_store_set_value(store, row, column, value.get());
}

GtkTreeViewColumn* get_column(const GValue* value) {
  // The column may be stored as a plain pointer or as an object; a value of another type counts as
  // null. No reference is added either way, so the result is valid only while something else holds
  // the column.
  gpointer pointer = G_VALUE_HOLDS_POINTER(value)  ? g_value_get_pointer(value)
                     : G_VALUE_HOLDS_OBJECT(value) ? g_value_get_object(value)
                                                   : nullptr;
  if (pointer == nullptr) return nullptr;
  // The check reads the type from the instance itself, so even a plain pointer must lead to a live
  // GObject.
  if (!GTK_IS_TREE_VIEW_COLUMN(pointer)) {
    throw errors::constraint_error("Not a tree view column");
  }
  return GTK_TREE_VIEW_COLUMN(pointer);
}

int get_column_no(GtkTreeView* tree_view, GtkTreeViewColumn* column) {
  for (int position = 0;; ++position) {
    GtkTreeViewColumn* at = gtk_tree_view_get_column(tree_view, position);
    // GTK returns null past the last column, which ends the loop. Because this test comes first, a
    // null `column` also gives -1.
    if (at == nullptr) return -1;
    if (at == column) return position;
  }
}

std::pair<path_ptr, path_ptr> get_visible_range(GtkTreeView* tree_view) {
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  if (!gtk_tree_view_get_visible_range(tree_view, &start, &end)) return {};
  // GTK allocates both paths for the caller, and the pair takes them over.
  return {path_ptr(start), path_ptr(end)};
}

GdkRectangle get_background_area(GtkTreeView* tree_view, GtkTreePath* path,
                                 GtkTreeViewColumn* column) {
  // The area starts zeroed; without a column GTK has no horizontal extent to give, so x and width
  // are 0.
  GdkRectangle area{};
  gtk_tree_view_get_background_area(tree_view, path, column, &area);
  return area;
}

}  // namespace gtk::missed
