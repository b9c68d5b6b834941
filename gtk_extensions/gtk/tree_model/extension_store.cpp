/*
 * Presents two models as one: the columns of a reference model, followed by extension columns kept
 * in an internal GtkTreeStore that mirrors the reference row for row. Iterators handed out belong
 * to the mirror, and a path, equal in both models, is the key that leads from one to the other.
 * Handlers on the reference repeat insertions, deletions and reorderings in the mirror first and
 * then emit the matching signal on this store. The last translated pair of iterators is cached, so
 * code that changes the rows must drop it before listeners are told.
 */
#include "gtk/tree_model/extension_store.hpp"

#include "glib/object/fault_records.hpp"

namespace gtk::tree_model::extension_store {

using abstract_store::is_null;
using abstract_store::null_iter;
using glib::object::log_fault;

namespace {

// Written on the first construction, on the GTK thread.
GType store_type = 0;

std::string where(std::string_view name) {
  return " in Gtk.Tree_Model.Extension_Store." + std::string(name);
}

// The sign takes the place of the blank: 3 gives " 3" and -1 gives "-1".
std::string column_image(int column) {
  std::string text(column < 0 ? "" : " ");
  text += std::to_string(column);
  return text;
}

// The fault of a signal handler: "Fault: ", the information and the location, then the
// call stack. The reference model's emission goes on.
void log_handler_fault(const char* name) noexcept {
  // Must be read while the handler's catch block is active; outside one it would be null. Building
  // the message can itself throw, and since this function is noexcept an escaping exception would
  // end the program, so the inner catch drops it.
  const std::exception_ptr failure = std::current_exception();
  try {
    glib::object::fault_records::log_with_call_stack(
        "Fault: " + glib::object::exception_information(failure) + where(name), failure);
  } catch (...) {
  }
}

// Both forms stand for the top level and not for a row, so callers must not look up or announce a
// row with them.
bool is_empty(GtkTreePath* path) {
  return path == nullptr || gtk_tree_path_get_depth(path) == 0;
}

// GTK names the top level by a null parent pointer, this program by an iterator with stamp 0. The
// pointer returned refers to the caller's iterator and is valid only as long as that is.
const GtkTreeIter* or_root(const GtkTreeIter& iter) {
  return is_null(iter) ? nullptr : &iter;
}

// G_CALLBACK erases the function's type, so nothing checks that `function` has the parameters the
// signal passes; that has to be kept right by hand. The closure is owned by the connection, and
// the pointer returned beside the id adds no reference.
template <class F>
handlers::handler_id connect(GtkTreeModel* model, const char* signal, F* function, gpointer data,
                             bool after) {
  GClosure* closure = g_cclosure_new(G_CALLBACK(function), data, nullptr);
  const gulong id = g_signal_connect_closure(model, signal, closure, after ? TRUE : FALSE);
  return {id, closure};
}

template <class F>
handlers::handler_id connect_after(GtkTreeModel* model, const char* signal, F* function,
                                   gpointer data) {
  return connect(model, signal, function, data, true);
}

// Rows of the internal GtkTreeStore: its iterators carry the row in user_data alone (callers
// leave the other fields as they were).
bool same_row(const GtkTreeIter& left, const GtkTreeIter& right) {
  return left.stamp == right.stamp && left.user_data == right.user_data;
}

// Fills an untyped value with nothing of `type`, so that callers that unset it after a
// failed read find a valid value.
void type_value(GValue* value, GType type) {
  // g_value_init may only be used on a value without a type, hence the G_IS_VALUE test. A column
  // out of range has G_TYPE_INVALID and leaves the value untouched.
  if (value != nullptr && !G_IS_VALUE(value) && type != G_TYPE_INVALID) g_value_init(value, type);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and binding

gtk_extension_store_record* gtk_extension_store_record::gtk_new(GtkTreeModel* reference,
                                                                const std::vector<GType>& types) {
  // On success the caller owns the single GObject reference. On failure the cleanup depends on how
  // far initialize came: after binding, the object data owns this object and a plain delete would
  // free it twice; before binding, there is no GObject to release.
  auto* store = new gtk_extension_store_record();
  try {
    store->initialize(reference, types);
  } catch (...) {
    // Once bound to its GObject the store goes with it.
    if (store->get_object() != nullptr) {
      store->unref();
    } else {
      delete store;
    }
    throw;
  }
  return store;
}

gtk_extension_store_record* gtk_extension_store_record::gtk_new(const std::vector<GType>& types) {
  auto* store = new gtk_extension_store_record();
  try {
    store->initialize(types);
  } catch (...) {
    if (store->get_object() != nullptr) {
      store->unref();
    } else {
      delete store;
    }
    throw;
  }
  return store;
}

void gtk_extension_store_record::initialize(GtkTreeModel* reference,
                                            const std::vector<GType>& types) {
  // The mirror has to exist first, because set_reference copies the reference's rows into it.
  initialize(types);
  set_reference(reference);
}

void gtk_extension_store_record::initialize(const std::vector<GType>& types) {
  // A type name can be registered only once in a process, so later stores reuse the GType of the
  // first.
  if (store_type == 0) store_type = abstract_store::register_("GtkExtensionStore");
  gtk_abstract_model_record::initialize(store_type);
  // GTK's stores need a column: a store without extensions keeps its rows in one that
  // nobody sees.
  std::vector<GType> copy = types;
  // Counted before the placeholder is added, so that column stays out of get_n_columns and
  // get_extension_types. With no types given, extensions_ is 0 while columns_ has one column.
  extensions_ = static_cast<int>(copy.size());
  if (copy.empty()) copy.push_back(G_TYPE_BOOLEAN);
  columns_ = gtk_tree_store_newv(static_cast<gint>(copy.size()), copy.data());
}

void gtk_extension_store_record::set_reference(GtkTreeModel* reference) {
  // Taken before anything is released: rebinding the model already shown keeps it alive.
  if (reference != nullptr) g_object_ref(reference);
  try {
    set_null_reference();
    // reference_ and offset_ are set before initial_sync because it announces rows, and a listener
    // may at once read their columns through get_value, which uses both.
    reference_ = reference;
    if (reference == nullptr) return;
    offset_ = gtk_tree_model_get_n_columns(reference);
    initial_sync(nullptr, nullptr);
    // Two sets of handlers are connected. Those that run first only drop the cached pair; those
    // connected after the ordinary handlers update the mirror. Without the first set, another
    // handler of the same emission that reads this store could be given a reference iterator from
    // before the change.
    forget_callbacks_[changed_] = connect(reference, "row-changed",
                                          &on_reference_changing<GtkTreePath*, GtkTreeIter*>,
                                          this, false);
    forget_callbacks_[deleted_] =
        connect(reference, "row-deleted", &on_reference_changing<GtkTreePath*>, this, false);
    forget_callbacks_[inserted_] = connect(reference, "row-inserted",
                                           &on_reference_changing<GtkTreePath*, GtkTreeIter*>,
                                           this, false);
    forget_callbacks_[reordered_] =
        connect(reference, "rows-reordered",
                &on_reference_changing<GtkTreePath*, GtkTreeIter*, gint*>, this, false);
    callbacks_[changed_] = connect_after(reference, "row-changed", &on_changed_row, this);
    callbacks_[deleted_] = connect_after(reference, "row-deleted", &on_deleted_row, this);
    callbacks_[inserted_] = connect_after(reference, "row-inserted", &on_row_inserted, this);
    callbacks_[reordered_] = connect_after(reference, "rows-reordered", &on_rows_reordered, this);
    callbacks_[toggled_] =
        connect_after(reference, "row-has-child-toggled", &on_row_has_child_toggled, this);
  } catch (...) {
    // The handlers hold this object as plain data, so those already connected are removed before
    // the reference taken at the top is given back.
    if (reference_ == reference) {
      disconnect_all();
      reference_ = nullptr;
    }
    if (reference != nullptr) g_object_unref(reference);
    throw;
  }
}

// The order matters. The handlers go first, while reference_ still names the model they are
// connected to. The rows are erased while reference_ and offset_ are still valid, so that
// listeners told of a deletion can read the rows that remain.
void gtk_extension_store_record::set_null_reference() {
  if (reference_ == nullptr) return;
  disconnect_all();
  erase();
  offset_ = 0;
  g_object_unref(std::exchange(reference_, nullptr));
}

// GLib never gives out handler id 0, so 0 marks an unused slot and a binding that stopped halfway
// can be undone too. Slots are cleared, which makes a second call harmless. The cached pair goes
// as well, since it holds an iterator of the model being left.
void gtk_extension_store_record::disconnect_all() noexcept {
  forget_last();
  for (auto* kept : {&callbacks_, &forget_callbacks_}) {
    for (auto& callback : *kept) {
      if (callback.id != 0 && reference_ != nullptr) {
        g_signal_handler_disconnect(reference_, callback.id);
      }
      callback = {};
    }
  }
}

// One body serves signals with different parameters. The pack has to list what the signal passes
// between the model and the user data, for example path, iterator and new order for
// "rows-reordered".
template <class... Parameters>
void gtk_extension_store_record::on_reference_changing(GtkTreeModel*, Parameters...,
                                                       gpointer store) noexcept {
  static_cast<gtk_extension_store_record*>(store)->forget_last();
}

extension_types gtk_extension_store_record::get_extension_types() {
  extension_types result{offset_, {}};
  for (int i = 0; i < extensions_; ++i) {
    result.types.push_back(gtk_tree_model_get_column_type(GTK_TREE_MODEL(columns_), i));
  }
  return result;
}

// No row is erased or announced here, since the GObject is already on its way out. The handlers
// must still go, because the reference model may live on and would call them with a dangling
// pointer. The null tests cover a store without a reference and one whose construction stopped
// before columns_ was made.
void gtk_extension_store_record::finalize() {
  forget_last();
  if (reference_ != nullptr) {
    disconnect_all();
    g_object_unref(std::exchange(reference_, nullptr));
  }
  if (columns_ != nullptr) g_object_unref(std::exchange(columns_, nullptr));
}

// The whole tree, depth first, each new row announced as GTK's own stores do: its
// "row-inserted", and "row-has-child-toggled" on a parent that gets its first child. Views
// already attached to a rebound store would otherwise not know the new rows.
void gtk_extension_store_record::initial_sync(const GtkTreeIter* reference_parent,
                                              const GtkTreeIter* parent) {
  GtkTreeIter child;
  // A null parent means the top level in both models. A level without rows ends the recursion
  // here.
  if (!gtk_tree_model_iter_children(reference_, &child, const_cast<GtkTreeIter*>(reference_parent)))
    return;
  int position = 0;
  do {
    GtkTreeIter row;
    gtk_tree_store_insert(columns_, &row, const_cast<GtkTreeIter*>(parent), position++);
    // A listener of an earlier announcement may have read values and so filled the cache again; it
    // is therefore dropped for each new row.
    forget_last();
    path_ptr path(gtk_tree_model_get_path(GTK_TREE_MODEL(columns_), &row));
    gtk_tree_model_row_inserted(get_model(), path.get(), &row);
    // position was already advanced by the insertion, so 1 means that the row just added is the
    // first child, at index 0.
    if (parent != nullptr && position == 1) {
      path_ptr parent_path(gtk_tree_model_get_path(GTK_TREE_MODEL(columns_),
                                                   const_cast<GtkTreeIter*>(parent)));
      gtk_tree_model_row_has_child_toggled(get_model(), parent_path.get(),
                                           const_cast<GtkTreeIter*>(parent));
    }
    // The children follow once their parent has been announced, so listeners never hear of a row
    // below one they do not know.
    initial_sync(&child, &row);
  } while (gtk_tree_model_iter_next(reference_, &child));
}

void gtk_extension_store_record::erase() {
  path_ptr cursor(gtk_tree_path_new());
  erase_children(nullptr, cursor.get());
}

// Last child first, each one's children before itself: every announced path is valid
// when it is announced.
void gtk_extension_store_record::erase_children(const GtkTreeIter* parent, GtkTreePath* cursor) {
  // cursor is one path shared by the whole recursion: on entry it names the parent, and each turn
  // appends an index and takes it off again. With three children below "1" it becomes "1:2", "1:1"
  // and "1:0". Counting down keeps the lower indices valid after each removal.
  auto* model = GTK_TREE_MODEL(columns_);
  const int n = gtk_tree_model_iter_n_children(model, const_cast<GtkTreeIter*>(parent));
  for (int index = n - 1; index >= 0; --index) {
    GtkTreeIter row;
    if (!gtk_tree_model_iter_nth_child(model, &row, const_cast<GtkTreeIter*>(parent), index))
      continue;
    gtk_tree_path_append_index(cursor, index);
    erase_children(&row, cursor);
    // The hook runs while the row and its extension values can still be read. "row-deleted"
    // follows only after the removal, as GTK expects, and carries just the path, since
    // gtk_tree_store_remove has by then moved `row` on or made it invalid.
    deleting(cursor, row);
    gtk_tree_store_remove(columns_, &row);
    forget_last();
    gtk_tree_model_row_deleted(get_model(), cursor);
    gtk_tree_path_up(cursor);
  }
}

// ---------------------------------------------------------------------------------------
// Extension values

void gtk_extension_store_record::set_extension(const GtkTreeIter& iter, int column, bool value) {
  // Extension columns count from 1 here, without the reference's columns: column 1 is column 0 of
  // the mirror. The -1 ends GTK's argument list. The store emits no signal for the write; changed
  // does that.
  gtk_tree_store_set(columns_, const_cast<GtkTreeIter*>(&iter), column - 1, gboolean(value), -1);
}

void gtk_extension_store_record::set_extension(const GtkTreeIter& iter, int column,
                                               gint32 value) {
  gtk_tree_store_set(columns_, const_cast<GtkTreeIter*>(&iter), column - 1, gint(value), -1);
}

void gtk_extension_store_record::set_extension(const GtkTreeIter& iter, int column,
                                               std::string_view value) {
  // The temporary C string lives until the end of this statement, which is enough because
  // GtkTreeStore copies the strings it stores.
  gtk_tree_store_set(columns_, const_cast<GtkTreeIter*>(&iter), column - 1,
                     glib::object::c_string(value).get(), -1);
}

void gtk_extension_store_record::set_extension(const GtkTreeIter& iter, int column,
                                               const GValue* value) {
  gtk_tree_store_set_value(columns_, const_cast<GtkTreeIter*>(&iter), column - 1,
                           const_cast<GValue*>(value));
}

// ---------------------------------------------------------------------------------------
// Conversions

GtkTreeIter gtk_extension_store_record::row_at(GtkTreePath* path) const {
  GtkTreeIter row = null_iter;
  if (is_empty(path) || !gtk_tree_model_get_iter(GTK_TREE_MODEL(columns_), &row, path)) {
    return null_iter;
  }
  return row;
}

// Goes from the reference's iterator to its path and from there to the mirror's row. The result is
// null if the mirror has no row at that path.
GtkTreeIter gtk_extension_store_record::to_extension(const GtkTreeIter& reference_iter) {
  if (is_null(reference_iter) || reference_ == nullptr) return null_iter;
  path_ptr path(gtk_tree_model_get_path(reference_, const_cast<GtkTreeIter*>(&reference_iter)));
  return row_at(path.get());
}

// Paths are the same in both models, so translating one is a plain copy, which the caller owns.
path_ptr gtk_extension_store_record::to_extension(GtkTreePath* path) {
  return path_ptr(path == nullptr ? nullptr : gtk_tree_path_copy(path));
}

GtkTreeIter gtk_extension_store_record::from_extension(const GtkTreeIter& iter) {
  if (is_null(iter)) return null_iter;
  GtkTreeIter result = null_iter;
  // The cheap way first: a row next to the last one needs no path. The pair then moves along, so a
  // walk through the tree stays one step away each time. last_known_ is already true if this
  // succeeds.
  if (step_from_last(iter, result)) {
    last_row_ = iter;
    last_reference_ = result;
    return result;
  }
  path_ptr path(gtk_tree_model_get_path(GTK_TREE_MODEL(columns_), const_cast<GtkTreeIter*>(&iter)));
  if (path == nullptr) {
    log_fault("Invalid iterator" + where("From_Extension"));
    return null_iter;
  }
  if (reference_ == nullptr || !gtk_tree_model_get_iter(reference_, &result, path.get())) {
    log_fault("Path " + glib::object::take(gtk_tree_path_to_string(path.get())) +
              " has no iterator" + where("From_Extension"));
    return null_iter;
  }
  last_known_ = true;
  last_row_ = iter;
  last_reference_ = result;
  return result;
}

// Each step is taken in both models at once; the reference model refusing it means that its
// row at the stepped path is missing, which the path lookup then reports.
bool gtk_extension_store_record::step_from_last(const GtkTreeIter& iter,
                                                GtkTreeIter& reference_iter) const {
  // Building a path and resolving it walks over siblings in both models, which is slow in long
  // lists. So the neighbours of the cached row are tried: the row itself, its next sibling, first
  // child, previous sibling, and last the row that follows its subtree. False only means that the
  // caller has to take the path.
  if (!last_known_ || reference_ == nullptr) return false;
  auto* model = GTK_TREE_MODEL(columns_);
  const auto take = [&](GtkTreeIter found) {
    reference_iter = found;
    return true;
  };
  if (same_row(iter, last_row_)) return take(last_reference_);
  GtkTreeIter row = last_row_;
  GtkTreeIter reference_row = last_reference_;
  if (gtk_tree_model_iter_next(model, &row) && same_row(iter, row)) {
    return gtk_tree_model_iter_next(reference_, &reference_row) && take(reference_row);
  }
  GtkTreeIter parent = last_row_;
  GtkTreeIter reference_parent = last_reference_;
  if (gtk_tree_model_iter_children(model, &row, &parent) && same_row(iter, row)) {
    return gtk_tree_model_iter_children(reference_, &reference_row, &reference_parent) &&
           take(reference_row);
  }
  // The attempts above have overwritten row, so it starts again from the cached one.
  row = last_row_;
  if (gtk_tree_model_iter_previous(model, &row) && same_row(iter, row)) {
    return gtk_tree_model_iter_previous(reference_, &reference_row) && take(reference_row);
  }
  // Past the last child of a row: the next sibling of the nearest ancestor that has one.
  row = last_row_;
  GtkTreeIter up;
  GtkTreeIter reference_up;
  while (gtk_tree_model_iter_parent(model, &up, &row)) {
    if (!gtk_tree_model_iter_parent(reference_, &reference_up, &reference_row)) return false;
    // The ancestor is saved before iter_next is tried on `up`, because a failing iter_next
    // invalidates its iterator and the climb has to go on from here. Example: the cached row is
    // "1:2", the last child of "1", and "2" is wanted. "1:2" has no next sibling, the climb
    // reaches "1", and its next sibling is "2".
    row = up;
    reference_row = reference_up;
    if (gtk_tree_model_iter_next(model, &up)) {
      return same_row(iter, up) && gtk_tree_model_iter_next(reference_, &reference_up) &&
             take(reference_up);
    }
  }
  return false;
}

path_ptr gtk_extension_store_record::from_extension(GtkTreePath* path) {
  return to_extension(path);
}

// ---------------------------------------------------------------------------------------
// Hooks

void gtk_extension_store_record::changed(GtkTreePath* path, const GtkTreeIter&) {
  if (is_empty(path)) return;
  GtkTreeIter row = row_at(path);
  gtk_tree_model_row_changed(get_model(), path, &row);
}

void gtk_extension_store_record::inserted(GtkTreePath* path, const GtkTreeIter& iter) {
  if (is_empty(path)) return;
  gtk_tree_model_row_inserted(get_model(), path, const_cast<GtkTreeIter*>(&iter));
}

void gtk_extension_store_record::deleting(GtkTreePath*, const GtkTreeIter&) {}

void gtk_extension_store_record::deleted(GtkTreePath* path) {
  if (is_empty(path)) return;
  gtk_tree_model_row_deleted(get_model(), path);
}

// ---------------------------------------------------------------------------------------
// Signal handlers of the reference model

GtkTreeIter gtk_extension_store_record::insert_row(GtkTreePath* path) {
  // The last index is the position and the rest names the parent: "3:1" inserts at 1 below "3".
  // For "4", going up leaves depth 0, so parent stays null and the row joins the top level. A
  // missing parent throws before anything is inserted, and the calling handler logs it.
  const int depth = gtk_tree_path_get_depth(path);
  const int position = depth > 0 ? gtk_tree_path_get_indices(path)[depth - 1] : 0;
  path_ptr up(gtk_tree_path_copy(path));
  GtkTreeIter parent = null_iter;
  if (gtk_tree_path_up(up.get()) && gtk_tree_path_get_depth(up.get()) > 0) {
    parent = row_at(up.get());
    if (is_null(parent)) throw errors::constraint_error("No parent row at the path");
  }
  GtkTreeIter row;
  gtk_tree_store_insert(columns_, &row, const_cast<GtkTreeIter*>(or_root(parent)), position);
  forget_last();
  return row;
}

void gtk_extension_store_record::on_row_inserted(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*,
                                                 gpointer data) noexcept {
  auto* store = static_cast<gtk_extension_store_record*>(data);
  try {
    // The mirror gets the row before the announcement, so a listener can already look it up.
    // Nothing may be thrown through GTK's C code, hence the catch around each handler's work.
    const GtkTreeIter row = store->insert_row(path);
    store->inserted(path, row);
  } catch (...) {
    log_handler_fault("On_Row_Inserted");
  }
}

void gtk_extension_store_record::on_changed_row(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*,
                                                gpointer data) noexcept {
  auto* store = static_cast<gtk_extension_store_record*>(data);
  try {
    if (is_empty(path)) return;
    GtkTreeIter row = store->row_at(path);
    if (is_null(row)) {
      // A row the mirror lacks is created and announced first.
      row = store->insert_row(path);
      store->inserted(path, row);
    }
    store->changed(path, row);
  } catch (...) {
    log_handler_fault("On_Changed_Row");
  }
}

void gtk_extension_store_record::on_deleted_row(GtkTreeModel*, GtkTreePath* path,
                                                gpointer data) noexcept {
  auto* store = static_cast<gtk_extension_store_record*>(data);
  try {
    // The reference has already removed its row, so only the mirror still has it at this path. If
    // "2" of four rows goes, "2" in the reference now names the former "3", and reference columns
    // read for the dying row would be a neighbour's.
    GtkTreeIter row = store->row_at(path);
    if (is_null(row)) return;
    store->deleting(path, row);
    gtk_tree_store_remove(store->columns_, &row);
    store->forget_last();
    gtk_tree_model_row_deleted(store->get_model(), path);
  } catch (...) {
    log_handler_fault("On_Deleted_Row");
  }
}

void gtk_extension_store_record::on_rows_reordered(GtkTreeModel*, GtkTreePath* path,
                                                   GtkTreeIter*, gint* new_order,
                                                   gpointer data) noexcept {
  auto* store = static_cast<gtk_extension_store_record*>(data);
  try {
    GtkTreeIter parent = null_iter;
    if (!is_empty(path)) {
      parent = store->row_at(path);
      if (is_null(parent)) throw errors::constraint_error("No row at the path");
    }
    auto* model = GTK_TREE_MODEL(store->columns_);
    // The signal gives no length for new_order, so the mirror's child count serves as its length.
    // Entry i holds the old position of the row now at i: {2, 0, 1} brings the third row to the
    // front.
    const int n = gtk_tree_model_iter_n_children(model, is_null(parent) ? nullptr : &parent);
    if (n < 2 || new_order == nullptr) return;
    gtk_tree_store_reorder(store->columns_, is_null(parent) ? nullptr : &parent, new_order);
    store->forget_last();
    // Passed on once the mirror is in the new order: sorts, filters and views over the
    // store keep their rows in step.
    path_ptr copy(path == nullptr ? gtk_tree_path_new() : gtk_tree_path_copy(path));
    gtk_tree_model_rows_reordered_with_length(store->get_model(), copy.get(),
                                              is_null(parent) ? nullptr : &parent, new_order, n);
  } catch (...) {
    log_handler_fault("On_Rows_Reordered");
  }
}

void gtk_extension_store_record::on_row_has_child_toggled(GtkTreeModel*, GtkTreePath* path,
                                                          GtkTreeIter*, gpointer data) noexcept {
  auto* store = static_cast<gtk_extension_store_record*>(data);
  try {
    // Passed on with the mirror's own iterator, since the reference's means nothing to listeners
    // of this store. A row the mirror lacks is skipped.
    GtkTreeIter row = store->row_at(path);
    if (is_null(row)) return;
    gtk_tree_model_row_has_child_toggled(store->get_model(), path, &row);
  } catch (...) {
    log_handler_fault("On_Row_Has_Child_Toggled");
  }
}

// ---------------------------------------------------------------------------------------
// GtkTreeModel

GtkTreeModelFlags gtk_extension_store_record::get_flags() {
  return reference_ == nullptr ? GtkTreeModelFlags(0) : gtk_tree_model_get_flags(reference_);
}

int gtk_extension_store_record::get_n_columns() {
  return extensions_ + offset_;
}

// With offset_ 3 and extensions_ 2, columns 0 to 2 come from the reference, 3 and 4 are the
// mirror's 0 and 1, and 5 is invalid. The upper bound also keeps the placeholder column hidden.
GType gtk_extension_store_record::get_column_type(int index) {
  if (index < offset_) return gtk_tree_model_get_column_type(reference_, index);
  if (index >= offset_ + extensions_) return G_TYPE_INVALID;
  return gtk_tree_model_get_column_type(GTK_TREE_MODEL(columns_), index - offset_);
}

GtkTreeIter gtk_extension_store_record::get_iter(GtkTreePath* path) {
  return row_at(path);
}

path_ptr gtk_extension_store_record::get_path(const GtkTreeIter& iter) {
  if (is_null(iter)) return nullptr;
  return path_ptr(gtk_tree_model_get_path(GTK_TREE_MODEL(columns_), const_cast<GtkTreeIter*>(&iter)));
}

void gtk_extension_store_record::get_value(const GtkTreeIter& iter, int column, GValue* value) {
  // A failed read leaves the value typed with the column's type, as GTK's callers expect.
  if (is_null(iter)) {
    log_fault("Null extension model iterator" + column_image(column) + where("Get_Value"));
    type_value(value, get_column_type(column));
  } else if (column < offset_) {
    // The iterator belongs to the mirror and cannot be given to the reference model, so it is
    // translated first. This is the read that the cached pair speeds up.
    GtkTreeIter reference_iter = from_extension(iter);
    if (is_null(reference_iter)) {
      log_fault("Null iterator of the reference column" + column_image(column) +
                where("Get_Value"));
      type_value(value, get_column_type(column));
    } else {
      gtk_tree_model_get_value(reference_, &reference_iter, column, value);
    }
  } else {
    gtk_tree_model_get_value(GTK_TREE_MODEL(columns_), const_cast<GtkTreeIter*>(&iter),
                             column - offset_, value);
  }
}

GtkTreeIter gtk_extension_store_record::children(const GtkTreeIter& parent) {
  GtkTreeIter result = null_iter;
  if (!gtk_tree_model_iter_children(GTK_TREE_MODEL(columns_), &result,
                                    const_cast<GtkTreeIter*>(or_root(parent)))) {
    return null_iter;
  }
  return result;
}

bool gtk_extension_store_record::has_child(const GtkTreeIter& iter) {
  // iter has to denote a row: unlike in n_children, the null iterator is not turned into the top
  // level here.
  return gtk_tree_model_iter_has_child(GTK_TREE_MODEL(columns_), const_cast<GtkTreeIter*>(&iter));
}

// The end of a level is shown by the null iterator, whatever GTK left in the fields.
void gtk_extension_store_record::next(GtkTreeIter& iter) {
  if (!gtk_tree_model_iter_next(GTK_TREE_MODEL(columns_), &iter)) iter = null_iter;
}

void gtk_extension_store_record::previous(GtkTreeIter& iter) {
  if (!gtk_tree_model_iter_previous(GTK_TREE_MODEL(columns_), &iter)) iter = null_iter;
}

GtkTreeIter gtk_extension_store_record::nth_child(const GtkTreeIter& parent, int n) {
  GtkTreeIter result = null_iter;
  if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(columns_), &result,
                                     const_cast<GtkTreeIter*>(or_root(parent)), n)) {
    return null_iter;
  }
  return result;
}

int gtk_extension_store_record::n_children(const GtkTreeIter& iter) {
  return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(columns_),
                                        const_cast<GtkTreeIter*>(or_root(iter)));
}

// A top-level row yields the null iterator, which is also what children and nth_child take for the
// top level.
GtkTreeIter gtk_extension_store_record::parent(const GtkTreeIter& child) {
  GtkTreeIter result = null_iter;
  if (!gtk_tree_model_iter_parent(GTK_TREE_MODEL(columns_), &result,
                                  const_cast<GtkTreeIter*>(&child))) {
    return null_iter;
  }
  return result;
}

void gtk_extension_store_record::ref_node(const GtkTreeIter& iter) {
  if (reference_ != nullptr) {
    // A row the reference model cannot give is logged by from_extension and not passed on:
    // models that count references reject an iterator that denotes no row.
    GtkTreeIter reference_iter = from_extension(iter);
    if (!is_null(reference_iter)) gtk_tree_model_ref_node(reference_, &reference_iter);
  }
  gtk_tree_model_ref_node(GTK_TREE_MODEL(columns_), const_cast<GtkTreeIter*>(&iter));
}

// Mirrors ref_node: the reference model and the mirror each count on their own, so both are told.
// The translation has to come before the release, while the reference still keeps the row.
void gtk_extension_store_record::unref_node(const GtkTreeIter& iter) {
  if (reference_ != nullptr) {
    GtkTreeIter reference_iter = from_extension(iter);
    if (!is_null(reference_iter)) gtk_tree_model_unref_node(reference_, &reference_iter);
    // Models that cache their rows (filters, sorts) may let go of rows nobody references.
    forget_last();
  }
  gtk_tree_model_unref_node(GTK_TREE_MODEL(columns_), const_cast<GtkTreeIter*>(&iter));
}

}  // namespace gtk::tree_model::extension_store
