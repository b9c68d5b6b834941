// A text cell renderer that measures each text once: a tree view measures every cell of a
// row again whenever the row changes, and shaping the texts that stayed as they were cost
// most of a live tree's time (a reading that changed one cell re-shaped a dozen). The sizes
// are kept per text for the widget, until its Pango context changes (a new font, resolution
// or direction), and are the sizes the text renderer answers; it draws and is read by
// screen readers as a GtkCellRendererText is.
//
// For renderers given their text alone (the "text" attribute or property), whose other
// properties that change its size (font, markup, attributes, wrapping, ellipsizing, widths)
// are set before it is first measured and are not changed then.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace gtk::measured_text_cells {

// A new renderer (floating, as gtk_cell_renderer_text_new's).
[[nodiscard]] GtkCellRenderer* renderer_new();

// The texts that every renderer of this kind has measured so far (sizes asked of the text
// renderer), for tests and benchmarks.
[[nodiscard]] std::uint64_t measured_count();

}  // namespace gtk::measured_text_cells
