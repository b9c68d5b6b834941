// Tree and list cells that say their value to a screen reader: a cell drawn as a picture or
// painted by a renderer of the program has no text of its own for assistive technology.
// Such renderers get cell accessibles whose name is the value's text, read from the
// renderer each time the tree view gives it a row for the accessibility layer.
//
// Once a reader is set, the cells of a tree view that is not realised (on a page not shown
// yet) answer empty extents and areas, without asking the view, which has none.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace gtk::accessible_cells {

// The text of the value a renderer holds now (it holds the row it was given last).
using text_reader = std::string (*)(GtkCellRenderer* renderer);

// Cells of renderers of `renderer_type` (and of the types derived from it that have no
// reader of their own) are named by `reader`.
void set_reader(GType renderer_type, text_reader reader);

// Picture cells (GtkCellRendererPixbuf) are named by the text their picture carries.
void read_pictures();

// `picture` carries `text` for screen readers wherever a picture cell shows it.
void set_picture_text(GdkPixbuf* picture, std::string_view text);
[[nodiscard]] std::string get_picture_text(GdkPixbuf* picture);

}  // namespace gtk::accessible_cells
