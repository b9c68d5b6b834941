// Which day of a schedule page is current and which rows are selected: at most one day has
// selected rows. Selecting in one day clears the others, and clearing them raises their own
// "changed" signal inside this handling; that nested run is shut out, so the day the user
// selected in keeps its selection. GTK thread only.
#pragma once

#include <array>
#include <functional>

#include <gtk/gtk.h>

#include "vmr_schedule.hpp"

namespace vmr_schedule {

class day_selection {
public:
  // Called after each selection change with the current day and whether it has a selected
  // row (copy, cut and delete follow it; erase and select all become available).
  using changed_procedure = std::function<void(week_day current, bool any)>;

  // Connects to the "changed" signals of the seven views' selections (multiple mode). The
  // views must outlive this object or be destroyed together with it.
  day_selection(const std::array<GtkTreeView*, 7>& views, changed_procedure changed);
  ~day_selection();
  day_selection(const day_selection&) = delete;
  day_selection& operator=(const day_selection&) = delete;

  // The selection handling for `day`: as a "changed" signal of its view, or a press on its
  // title.
  void on_selection(week_day day);
  // Selects the rows of the current day that hold points (none in an empty day).
  void select_all(const day_list& list);
  // Clears the selection of the current day (after a command changed it).
  void unselect_current();

  [[nodiscard]] week_day current() const { return current_; }
  [[nodiscard]] std::array<bool, day_rows> selected_rows(week_day day) const;

private:
  struct link {
    day_selection* owner;
    week_day day;
  };
  static void on_changed(GtkTreeSelection* selection, gpointer data);

  std::array<GtkTreeView*, 7> views_;
  std::array<link, 7> links_{};
  std::array<gulong, 7> handlers_{};
  changed_procedure changed_;
  week_day current_ = week_day::mo;
  bool inside_ = false;  // the handling runs; nested "changed" signals are its own doing
};

}  // namespace vmr_schedule
