// A cell renderer for numbers with a fixed count of digits after the decimal point.
//
// All numbers of a column line up on their points: the renderer remembers the widest part
// left of the point and the widest part right of it among all texts it has laid out, and
// neither ever shrinks. A cell can be left empty ("empty"), whatever the order in which
// "empty" and "value" are set; a number can be edited in place in an entry, which starts
// with the shown text. An accepted edit that changed the text emits "commit", whose
// handlers read the row with get_path() and the number from "value".
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gtk/cell_renderer/abstract_renderer.hpp"
#include "gtk/cell_renderer_fixed/number_text.hpp"
#include "gtk/handlers.hpp"
#include "gtk/measured_cells.hpp"

namespace gtk::cell_renderer_fixed {

using cell_renderer::abstract_renderer::gtk_abstract_renderer_record;

class gtk_cell_renderer_fixed_record : public gtk_abstract_renderer_record {
public:
  // A renderer showing `after` digits after the point. Its GTK instance is floating, as
  // GTK's own renderers are: the column that packs it takes it over.
  static gtk_cell_renderer_fixed_record* gtk_new(unsigned after);
  // "GtkCellRendererFixed", registered on the first call.
  static GType get_type();

  [[nodiscard]] double get_value() const noexcept { return value_; }
  [[nodiscard]] unsigned get_after() const noexcept { return after_; }
  [[nodiscard]] bool get_empty() const noexcept { return empty_; }

  // The texts every renderer of this kind has laid out to measure them so far, for tests
  // and benchmarks.
  static std::uint64_t laid_out_count();

  void render(cairo_t* context, GtkWidget* widget, const GdkRectangle& background_area,
              const GdkRectangle& cell_area, GtkCellRendererState flags) override;
  void finalize() override;
  GdkRectangle get_aligned_area(GtkWidget* widget, GtkCellRendererState flags,
                                const GdkRectangle& cell_area) override;
  void get_property(guint property_id, GValue* value, GParamSpec* pspec) override;
  GdkRectangle get_size(GtkWidget* widget, const GdkRectangle& cell_area) override;
  GdkRectangle get_size(GtkWidget* widget) override;
  void set_property(guint property_id, const GValue* value, GParamSpec* pspec) override;
  GtkWidget* start_editing(GdkEvent* event, GtkWidget* widget, std::string_view path,
                           const GdkRectangle& background_area, const GdkRectangle& cell_area,
                           GtkCellRendererState flags) override;

  // Called with the typed text when an edit ends on text that is no number (the edit is
  // cancelled); Escape calls nothing. The owner says why the value was not taken.
  std::function<void(const std::string& text)> on_refused;

protected:
  gtk_cell_renderer_fixed_record() = default;
  void initialize(unsigned after);

private:
  static void class_init(gpointer klass, gpointer) noexcept;
  static void editing_done(GtkCellEditable* entry, gpointer cell) noexcept;
  static gboolean focus_out(GtkWidget* entry, GdkEvent* event, gpointer cell) noexcept;

  // A text's size and the width left of its point, in pixels.
  struct extent {
    int width = -1;
    int height = 0;
    int left_width = 0;
  };

  // Measures the current text (laid out once per text, widget and font) and widens the
  // column to it.
  void update(GtkWidget* widget);
  [[nodiscard]] std::string_view shown_text(
      char (&buffer)[number_text::buffer_size]) const;
  void set_text(GtkWidget* widget, std::string_view text);
  extent lay_out(GtkWidget* widget, std::string_view text);
  void finish_edit(GtkWidget* entry);

  PangoLayout* text_ = nullptr;  // made by the first size query, owned
  measured_cells::kept_sizes<std::string, extent> kept_;
  double value_ = 0.0;
  bool empty_ = false;
  unsigned after_ = 0;
  int max_offset_ = 0;
  int height_ = 0;
  int width_ = 0;
  int left_width_ = 0;
  handlers::handler_id focus_out_;
};

using gtk_cell_renderer_fixed = gtk_cell_renderer_fixed_record*;

}  // namespace gtk::cell_renderer_fixed
