// Tree and list cells that say their value to a screen reader: a cell drawn as a picture or
// painted by a renderer of the program has no text of its own for assistive technology.
// Such renderers get cell accessibles whose name is the value's text, read from the
// renderer each time the tree view gives it a row for the accessibility layer.
//
// A reader's review of a large table makes a cell for every value, and the view keeps them
// all: a change of a row the view is not told of at once costs only a mark on the row, and
// its cells read the model when asked, so that neither the work nor the events of a change
// grow with the cells a reader has visited, and cells nobody asks about cost nothing.
//
// Once a reader is set, the cells of a tree view that is not realised (on a page not shown
// yet) answer empty extents and areas, without asking the view, which has none.
//
// GTK thread only.
#pragma once

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace gtk::accessible_cells {

// The text of the value a renderer holds now (it holds the row it was given last).
using text_reader = std::string (*)(GtkCellRenderer* renderer);

// Cells of renderers of `renderer_type` (and of the types derived from it that have no
// reader of their own) are named by `reader`.
void set_reader(GType renderer_type, text_reader reader);

// Picture cells (GtkCellRendererPixbuf) are named by the text their picture carries.
void read_pictures();

// Cells of text renderers of `renderer_type` (a GtkCellRendererText type without a reader) say
// the renderer's text as GTK's text cells do, and are among the cells that cells_of lists.
void list_text_cells(GType renderer_type);

// The renderer cells of `view` made so far of renderers of the types above (a tree view makes
// a cell when a screen reader asks for it, or the cursor lands on it, and keeps it as long
// as its row is listed): those a screen reader may read again. A cell of a column of
// several renderers lies in a container cell, which the view holds. A cell leaves the list
// as it goes.
[[nodiscard]] std::vector<GtkCellAccessible*> cells_of(GtkTreeView* view);

// `row` of `view`'s model (a tree store) changed, and the view was not told (see
// gtk::rows_in_sight): its cells above read the model anew when next asked for their name or
// text, and tell nobody meanwhile. True when the row has such cells.
bool row_changed_unseen(GtkTreeView* view, const GtkTreeIter* row);

// Those cells of `row` that a change has not reached take the row's values now and say so to
// whoever listens, as the view's cells of a row it is told of do.
void bring_up_to_date(GtkTreeView* view, const GtkTreeIter* row);

// `picture` carries `text` for screen readers wherever a picture cell shows it.
void set_picture_text(GdkPixbuf* picture, std::string_view text);
[[nodiscard]] std::string get_picture_text(GdkPixbuf* picture);

}  // namespace gtk::accessible_cells
