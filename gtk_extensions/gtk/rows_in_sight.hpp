// Changes to the rows of a tree view told to the view while the rows are in its sight, and
// for the others once they come into sight.
//
// A tree view measures a changed row again, cell by cell, wherever the row is: in a live tree
// whose every row changes each second (a reading and its time), measuring the rows nobody can
// see took most of the view's time, and all of it while the view was not shown at all. The
// model always holds the new values, and a row that comes into sight is drawn from them; what
// waits is the view's measuring of the row (a column that only grows widens for it then),
// done once the row is drawn. What a screen reader reads does not wait: the cells of such a
// row that a reader was given (those of the renderers gtk::accessible_cells lists) answer
// with its new values whenever they are asked. They tell nobody of the change meanwhile, as
// nothing shows it, but for the row of the view's cursor, which a reader follows: its
// cells say the new values as those of a row in sight do.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace gtk::rows_in_sight {

// Sets `count` cells of `row` in `store`, which is `view`'s model, as gtk_tree_store_set_valuesv
// does. Handlers of the model other than the view's learn of the change at once; the view does
// when the row is in its sight (the view shown and the row within its visible range), else
// once the view has drawn the row; its screen reader cells answer with the new values at once.
void set_values(GtkTreeView* view, GtkTreeStore* store, GtkTreeIter* row, gint* columns,
                GValue* values, gint count);

// The changes told to views late, once their rows came into sight, for tests and benchmarks.
[[nodiscard]] std::uint64_t told_late_count();

}  // namespace gtk::rows_in_sight
