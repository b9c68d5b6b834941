// The day selection of a schedule page.
#include "vmr_schedule/selection.hpp"

namespace vmr_schedule {

// Keeps row selection confined to one day across the seven tree views. Selection signals reach
// on_selection through a per-view link; a direct call takes the same path. It clears the other six
// views, records the day as current, then reports to the changed callback. select_all and
// unselect_current act on that current day, so their effects come back through the same signals.
day_selection::day_selection(const std::array<GtkTreeView*, 7>& views,
                             changed_procedure changed)
    : views_(views), changed_(std::move(changed)) {
  for (std::size_t index = 0; index < views_.size(); ++index) {
    // The signal keeps this element's address as its data, so links_ must stay in place while
    // connected; index 2 yields the third week_day value.
    links_[index] = {this, static_cast<week_day>(index)};
    GtkTreeSelection* selection = gtk_tree_view_get_selection(views_[index]);
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
    handlers_[index] =
        g_signal_connect(selection, "changed", G_CALLBACK(&day_selection::on_changed),
                         &links_[index]);
  }
}

day_selection::~day_selection() {
  for (std::size_t index = 0; index < views_.size(); ++index) {
    if (GTK_IS_TREE_VIEW(views_[index])) {
      // The handler's data points into this object, so it must not stay connected after
      // destruction.
      g_signal_handler_disconnect(gtk_tree_view_get_selection(views_[index]), handlers_[index]);
    }
  }
}

void day_selection::on_changed(GtkTreeSelection*, gpointer data) {
  const link* target = static_cast<const link*>(data);
  target->owner->on_selection(target->day);
}

void day_selection::on_selection(week_day day) {
  if (inside_) return;
  inside_ = true;
  try {
    for (std::size_t index = 0; index < views_.size(); ++index) {
      if (static_cast<week_day>(index) != day) {
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(views_[index]));
      }
    }
  } catch (...) {
    inside_ = false;
    throw;
  }
  inside_ = false;
  // Set before the callback, so current() already gives the new day there; a day without selected
  // rows becomes current too, with any false.
  current_ = day;
  const GtkTreeSelection* selection =
      gtk_tree_view_get_selection(views_[static_cast<std::size_t>(day)]);
  const bool any =
      gtk_tree_selection_count_selected_rows(const_cast<GtkTreeSelection*>(selection)) > 0;
  if (changed_) changed_(day, any);
}

void day_selection::select_all(const day_list& list) {
  GtkTreeSelection* selection =
      gtk_tree_view_get_selection(views_[static_cast<std::size_t>(current_)]);
  // Clearing an existing selection reports any as false before the selections below report true.
  gtk_tree_selection_unselect_all(selection);
  // Stops at the first empty row: with rows 0 to 2 filled and 3 empty, it selects 0, 1 and 2.
  for (std::size_t number = 0; number < day_rows && !list.get_empty(number); ++number) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(number), -1);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
}

void day_selection::unselect_current() {
  // A file dialog's answer can come while the page is being taken down, its views gone.
  GtkTreeView* view = views_[static_cast<std::size_t>(current_)];
  if (!GTK_IS_TREE_VIEW(view)) return;
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view));
}

std::array<bool, day_rows> day_selection::selected_rows(week_day day) const {
  std::array<bool, day_rows> result{};
  GtkTreeSelection* selection = gtk_tree_view_get_selection(views_[static_cast<std::size_t>(day)]);
  for (std::size_t number = 0; number < day_rows; ++number) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(number), -1);
    // A row number the view does not have reads as false.
    result[number] = gtk_tree_selection_path_is_selected(selection, path) != FALSE;
    gtk_tree_path_free(path);
  }
  return result;
}

}  // namespace vmr_schedule
