// Cell renderers that measure each text or picture once: a tree view measures every cell of
// a row again whenever the row changes, and measuring the cells that stayed as they were
// cost most of a live tree's time (a reading that changed one cell re-shaped a dozen texts
// and looked up the style of every picture). The sizes are kept per text, or per picture
// size, for the widget, until its Pango context (a new font, resolution or direction) or
// scale changes, and are the sizes GTK's renderer answers; they draw and are read by screen
// readers as GTK's text and pixbuf renderers are.
//
// The text renderer is for cells given their text alone (the "text" attribute or property),
// the picture renderer for cells given their picture alone ("pixbuf"): the other properties
// that change a size (font, markup, attributes, wrapping, ellipsizing, widths, paddings,
// icon sizes) are set before the cell is first measured and are not changed then.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

namespace gtk::measured_cells {

// New renderers (floating, as gtk_cell_renderer_text_new's and _pixbuf_new's).
[[nodiscard]] GtkCellRenderer* text_renderer_new();
[[nodiscard]] GtkCellRenderer* picture_renderer_new();

// The sizes that every renderer of these kinds has asked of GTK's renderer so far, for
// tests and benchmarks.
[[nodiscard]] std::uint64_t measured_count();

// What one renderer keeps: `Sizes` for each `Key` it has met, all dropped when asked for
// another widget or once the widget's Pango context or scale changed, and once more keys
// came than a large tree shows (times and values that came and went do not pile up).
template <class Key, class Sizes>
class kept_sizes {
public:
  static constexpr std::size_t most_keys = 4096;

  // The sizes kept for `key` (made by Sizes{} when new).
  Sizes& at(GtkWidget* widget, Key key) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    const guint serial = pango_context_get_serial(context);
    const gint scale = gtk_widget_get_scale_factor(widget);
    if (widget != widget_ || context != context_ || serial != serial_ || scale != scale_ ||
        known_.size() >= most_keys) {
      known_.clear();
      widget_ = widget;
      context_ = context;
      serial_ = serial;
      scale_ = scale;
    }
    return known_[std::move(key)];
  }

private:
  GtkWidget* widget_ = nullptr;
  PangoContext* context_ = nullptr;
  guint serial_ = 0;
  gint scale_ = 0;
  std::map<Key, Sizes> known_;
};

}  // namespace gtk::measured_cells
