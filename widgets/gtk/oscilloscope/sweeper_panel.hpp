// The sweeper panel "GtkOscilloscopeSweeperPanel": a small table of controls beside an
// oscilloscope that steers one of its time axes. It shows the page span with a slower and a
// faster button, the offset of the page (or, while the sweeper is frozen, the time at the
// right margin) with four step buttons, a hold or run button and a latest button, and,
// optionally, check boxes for the time axis and its grid and a label with the position the
// oscilloscope reports.
//
// The panel keeps no state of its own beyond its widgets: what it shows is always read back
// from the oscilloscope. Its handlers on the oscilloscope's signals go with the panel. GTK
// thread only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "glib/object.hpp"
#include "gtk/generic_style_button.hpp"
#include "gtk/oscilloscope.hpp"

namespace gtk::oscilloscope::sweeper_panel {

inline constexpr const char* class_name = "GtkOscilloscopeSweeperPanel";

// The nine button classes, each a styled button type of its own whose icon and tip a style
// sheet may replace by the class's name.
struct forward_parameters { static gtk::generic_style_button::parameters values(); };
struct hold_parameters { static gtk::generic_style_button::parameters values(); };
struct run_parameters { static gtk::generic_style_button::parameters values(); };
struct offset_page_left_parameters { static gtk::generic_style_button::parameters values(); };
struct offset_left_parameters { static gtk::generic_style_button::parameters values(); };
struct offset_right_parameters { static gtk::generic_style_button::parameters values(); };
struct offset_page_right_parameters { static gtk::generic_style_button::parameters values(); };
struct page_faster_parameters { static gtk::generic_style_button::parameters values(); };
struct page_slower_parameters { static gtk::generic_style_button::parameters values(); };
using forward_buttons = gtk::generic_style_button::generic_style_button<forward_parameters>;
using hold_buttons = gtk::generic_style_button::generic_style_button<hold_parameters>;
using run_buttons = gtk::generic_style_button::generic_style_button<run_parameters>;
using offset_page_left_buttons =
    gtk::generic_style_button::generic_style_button<offset_page_left_parameters>;
using offset_left_buttons = gtk::generic_style_button::generic_style_button<offset_left_parameters>;
using offset_right_buttons =
    gtk::generic_style_button::generic_style_button<offset_right_parameters>;
using offset_page_right_buttons =
    gtk::generic_style_button::generic_style_button<offset_page_right_parameters>;
using page_faster_buttons = gtk::generic_style_button::generic_style_button<page_faster_parameters>;
using page_slower_buttons = gtk::generic_style_button::generic_style_button<page_slower_parameters>;

// Registers the class on first use with its six style properties.
[[nodiscard]] GType get_type();

// " in Gtk.Oscilloscope.Sweeper_Panel." followed by the handler's name.
[[nodiscard]] std::string where(std::string_view name);

// The texts the panel writes and reads.
// Seconds at millisecond resolution: 15, 6.667, 0.25.
[[nodiscard]] std::string seconds_text(double seconds);
// A page span in seconds: as seconds_text, and below a second with four significant digits
// at least, so that a short page reads back (0.0003000).
[[nodiscard]] std::string page_text(double seconds);
// A signed span in the unit that suits it: s, ms, the micro sign and s, or ns.
[[nodiscard]] std::string span_text(double seconds);
// The local time of day, with the date when it is not today's.
[[nodiscard]] std::string time_text(std::chrono::system_clock::time_point stamp);
// The calendar time a typed time names ("12:30", "12 : 30 : 15.5 2030 . 03. 04"), taken on
// the local date of `today` when the text has no date; none when the text breaks the
// grammar, a field is out of range, the time of day exceeds a day or the date does not
// exist. Only spaces count as blanks.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> typed_time(
    std::string_view text, std::chrono::system_clock::time_point today);

class gtk_oscilloscope_sweeper_panel_record;
using gtk_oscilloscope_sweeper_panel = gtk_oscilloscope_sweeper_panel_record*;

class gtk_oscilloscope_sweeper_panel_record : public glib::object::record {
public:
  // A new panel (floating, as every new GTK widget) steering `sweeper` of `oscilloscope`;
  // a failure destroys the half-built panel and reaches the caller.
  static gtk_oscilloscope_sweeper_panel gtk_new(gtk_oscilloscope oscilloscope,
                                                sweeper_type sweeper, bool show_buttons,
                                                bool flat);
  // The construction steps, for derived classes.
  void initialize(gtk_oscilloscope oscilloscope, sweeper_type sweeper, bool show_buttons,
                  bool flat);

  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }
  // The table's size, and the means to widen it and put further widgets into it.
  [[nodiscard]] guint get_rows() const;
  [[nodiscard]] guint get_columns() const;
  void resize(guint rows, guint columns);
  // Shrinks both ways, no padding.
  void attach(GtkWidget* child, guint left, guint right, guint top, guint bottom);

  // Rewrites the offset entry from the oscilloscope (unless it already reads so).
  virtual void show_offset();

  // The handlers (also plain operations).
  void on_click_slower() noexcept;
  void on_click_faster() noexcept;
  // Writes the page span times `factor`; a factor above 1 always lengthens the page.
  void scale_page(double factor);
  void on_changed_page() noexcept;
  void on_click_forward() noexcept;
  void on_click_hold() noexcept;
  void on_click_run() noexcept;
  void on_click_page_left() noexcept;
  void on_click_left() noexcept;
  void on_click_right() noexcept;
  void on_click_page_right() noexcept;
  void on_changed_offset() noexcept;
  void on_toggled_axis() noexcept;
  void on_toggled_grid() noexcept;
  void on_axis_toggled(guint sweeper) noexcept;
  void on_grid_toggled(guint sweeper) noexcept;
  void on_frozen_changed(guint sweeper) noexcept;
  void on_offset_changed(guint sweeper) noexcept;
  void on_position_changed(guint sweeper, double stamp, double difference) noexcept;
  void on_style_updated() noexcept;
  void on_destroy() noexcept;

  sweeper_type sweeper = sweeper_type::lower;
  gtk_oscilloscope oscilloscope = nullptr;  // one counted reference until destroy
  GtkWidget* axis_button = nullptr;
  GtkWidget* grid_button = nullptr;
  GtkWidget* forward_button = nullptr;
  GtkWidget* hold_button = nullptr;
  GtkWidget* run_button = nullptr;
  GtkWidget* page_slower = nullptr;
  GtkWidget* page_edit = nullptr;
  GtkWidget* page_unit = nullptr;
  GtkWidget* page_faster = nullptr;
  GtkWidget* offset_page_left = nullptr;
  GtkWidget* offset_left = nullptr;
  GtkWidget* offset_edit = nullptr;
  GtkWidget* offset_unit = nullptr;
  GtkWidget* offset_right = nullptr;
  GtkWidget* offset_page_right = nullptr;
  GtkWidget* time_stamp = nullptr;

private:
  [[nodiscard]] bool is_mine(guint sweeper) const;
  void step(std::chrono::nanoseconds by);
  void write_entry(GtkWidget* entry, const std::string& text);
  // Set while a text the user types moves the sweeper: the text then stays as typed, as
  // rewriting it under the cursor ("2" into "2.000") would garble the next keystrokes.
  bool typing_ = false;
};

}  // namespace gtk::oscilloscope::sweeper_panel
