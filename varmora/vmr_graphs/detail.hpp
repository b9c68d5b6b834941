// What the files of the graphs page share: fault records, the settings it reads and the
// widgets that room pages and the overview build alike. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <string_view>

#include "vmr_graphs.hpp"

namespace vmr_graphs::detail {

// A fault of an operation that other units call, in the "HVX" domain (inside a catch block).
void log_operation_fault(std::string_view name) noexcept;
// A fault of the page's own GTK handlers, in the "Lumbra+" domain (inside a catch block).
void log_handler_fault(std::string_view name) noexcept;

// Whether the stored "grid" setting leaves the graph paper on.
[[nodiscard]] bool stored_grid_on();

// Seconds as a duration rounded to the nearest nanosecond.
[[nodiscard]] std::chrono::nanoseconds to_duration(double seconds);

// A label of `text` on the background `color` (a swatch when the text is blank).
[[nodiscard]] GtkWidget* swatch(const char* text, const GdkColor& color);

// The oscilloscope without curves that carries a time axis of the graph width.
[[nodiscard]] gtk_oscilloscope new_scaler();
// A curve oscilloscope that scrolls with the scaler.
[[nodiscard]] gtk_oscilloscope new_curves(gtk_oscilloscope scaler);
// A horizontal box: a 42 x 20 filler, the scaler (expanding), another filler.
[[nodiscard]] GtkWidget* time_axis_box(gtk_oscilloscope scaler);

// The scaler's sweeper panel widened by the "show graph paper" check button, the period
// spin button and its unit, each connected to the history's handlers.
struct panel_controls {
  gtk_oscilloscope_sweeper_panel panel = nullptr;
  GtkWidget* check = nullptr;
  GtkWidget* period = nullptr;
};
[[nodiscard]] panel_controls new_panel(gtk_oscilloscope scaler, graphs history, bool grid);

// `row` in a scrolled window of its own that scrolls sideways only, and follows the keyboard
// focus: with large text the row of a panel's controls is wider than a small screen, and
// made the whole page as wide, the rows of curves above it with their value labels and
// scroll bar past the window's edge.
[[nodiscard]] GtkWidget* sideways(GtkWidget* row);

// Scales the left axis of `oscilloscope` to the fixed bounds (degrees), without tick texts.
void fix_scale(gtk_oscilloscope oscilloscope, double from, double to);
// The fixed scale of the settings page, when it is on.
void apply_fixed_scale_setting(gtk_oscilloscope oscilloscope);
// Grid, tick texts and colours of a curve oscilloscope.
void set_paper(gtk_oscilloscope oscilloscope, bool grid);

}  // namespace vmr_graphs::detail
