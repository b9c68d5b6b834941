// Rows of the view's store held across turns of the main loop, through GTK's row references.
#include <utility>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

// Keeps hold of a store row while other rows come and go, by owning a GTK row reference made from
// the row's path. The holder is empty when built without a store or with a zero-stamp row. Moves
// hand the reference over, the destructor frees it, and get turns it back into an iterator at the
// moment of use.
held_row::held_row(GtkTreeStore* store, const GtkTreeIter& row) {
  if (store == nullptr || row.stamp == 0) return;
  GtkTreeIter at = row;
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &at);
  if (path == nullptr) return;
  reference_ = gtk_tree_row_reference_new(GTK_TREE_MODEL(store), path);
  gtk_tree_path_free(path);
}

held_row::held_row(held_row&& other) noexcept
    : reference_(std::exchange(other.reference_, nullptr)) {}

held_row& held_row::operator=(held_row&& other) noexcept {
  // Moving onto itself would otherwise free the reference and then keep the dangling pointer.
  if (this != &other) {
    if (reference_ != nullptr) gtk_tree_row_reference_free(reference_);
    reference_ = std::exchange(other.reference_, nullptr);
  }
  return *this;
}

held_row::~held_row() {
  if (reference_ != nullptr) gtk_tree_row_reference_free(reference_);
}

std::optional<GtkTreeIter> held_row::get() const {
  // The reference turns invalid once its row is removed, so the result must be tested on each use.
  if (reference_ == nullptr || !gtk_tree_row_reference_valid(reference_)) return std::nullopt;
  GtkTreePath* path = gtk_tree_row_reference_get_path(reference_);
  if (path == nullptr) return std::nullopt;
  GtkTreeIter row{};
  const bool found =
      gtk_tree_model_get_iter(gtk_tree_row_reference_get_model(reference_), &row, path);
  gtk_tree_path_free(path);
  if (!found) return std::nullopt;
  return row;
}

}  // namespace vmr_rooms_list
