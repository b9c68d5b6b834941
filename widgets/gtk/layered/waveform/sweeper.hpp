// The time axis of waveform layers: a GTK adjustment ("GtkLayeredWaveformSweeper") whose
// range is the span of time with data and whose page is the window shown, in seconds on the
// waveform time axis. Before each frame the layers hand it the drawing time: the range
// grows to it and, unless frozen, the window moves along by as much as the range's end did.
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>

#include "glib/object.hpp"
#include "gtk/layered/waveform.hpp"

namespace gtk::layered::waveform::sweeper {

using duration = std::chrono::nanoseconds;
inline constexpr double shortest_window = 1.0e-8;                 // seconds
inline constexpr double longest_window = 1844674407.3709552;      // seconds

class gtk_waveform_sweeper_record;
using gtk_waveform_sweeper = gtk_waveform_sweeper_record*;

[[nodiscard]] GType get_type();

class gtk_waveform_sweeper_record : public glib::object::record, public waveform_sweeper {
public:
  // A new sweeper (its adjustment floating, as every new GTK adjustment) showing the last
  // 20 s up to now.
  static gtk_waveform_sweeper gtk_new();
  // The sweeper of an adjustment, or null when it is none.
  static gtk_waveform_sweeper_record* from(GtkAdjustment* adjustment) noexcept;
  [[nodiscard]] GtkAdjustment* get_adjustment() const { return GTK_ADJUSTMENT(get_object()); }

  [[nodiscard]] real_clock::time_point get_from() const;
  [[nodiscard]] calendar_clock::time_point get_from_calendar() const;
  [[nodiscard]] real_clock::time_point get_to() const;
  [[nodiscard]] calendar_clock::time_point get_to_calendar() const;
  // The right edge of the window.
  [[nodiscard]] real_clock::time_point get_time() const;
  [[nodiscard]] calendar_clock::time_point get_time_calendar() const;
  [[nodiscard]] bool get_frozen() const { return frozen_; }
  // How far the window's right edge lies behind the range's end; a constraint_error beyond
  // the range of a duration.
  [[nodiscard]] duration get_offset() const;
  [[nodiscard]] duration get_page_span() const;

  // The window [date - page_span, date] in the range [from, to].
  void set(real_clock::time_point date, real_clock::time_point from,
           real_clock::time_point to, duration step_increment, duration page_increment,
           duration page_span);
  void set(calendar_clock::time_point date, calendar_clock::time_point from,
           calendar_clock::time_point to, duration step_increment, duration page_increment,
           duration page_span);
  void set_frozen(bool frozen);
  // Keeps the window's right edge; spans are clamped to 10 ns .. about 58 years.
  void set_page_span(duration page_span);
  // Moves the window to end at stamp as far as the range allows.
  void set_time(real_clock::time_point stamp);
  void set_time(calendar_clock::time_point stamp);
  void set_time(double stamp);

  void set_current_time(real_clock::time_point stamp, bool active) override;
  [[nodiscard]] bool is_active() const override { return active_ > 0; }

private:
  gtk_waveform_sweeper_record() = default;
  void initialize();

  bool frozen_ = false;
  std::int32_t active_ = 0;
};

}  // namespace gtk::layered::waveform::sweeper
