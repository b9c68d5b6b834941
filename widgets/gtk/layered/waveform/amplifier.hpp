// The value axis of waveform layers: a GTK adjustment ("GtkLayeredWaveformAmplifier")
// whose page is the interval of values shown. With auto scaling on, it fits its page to the
// values the layers report after sampling, with a margin, optionally on a raster of round
// steps. Reports only accumulate; the next read through this class's getters (or
// waveform::get_axis) applies them. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "glib/object.hpp"
#include "gtk/layered/waveform.hpp"

namespace gtk::layered::waveform::amplifier {

class gtk_waveform_amplifier_record;
using gtk_waveform_amplifier = gtk_waveform_amplifier_record*;

[[nodiscard]] GType get_type();

class gtk_waveform_amplifier_record : public glib::object::record, public waveform_amplifier {
public:
  // A new amplifier (its adjustment floating) showing 0.0 .. 1.0.
  static gtk_waveform_amplifier gtk_new();
  static gtk_waveform_amplifier_record* from(GtkAdjustment* adjustment) noexcept;
  [[nodiscard]] GtkAdjustment* get_adjustment() const { return GTK_ADJUSTMENT(get_object()); }

  // Each applies the pending reports first.
  [[nodiscard]] double get_lower();
  [[nodiscard]] double get_page_size();
  [[nodiscard]] double get_upper();
  [[nodiscard]] double get_value();

  [[nodiscard]] bool get_auto_scaling() const { return auto_; }
  [[nodiscard]] bool get_raster_scaling() const { return raster_; }
  [[nodiscard]] double get_scaling() const { return scaling_; }
  [[nodiscard]] std::int32_t get_tick_length() const { return tick_; }
  void set_auto_scaling(bool on);
  void set_raster_scaling(bool on);
  void set_scaling(waveform_scaling scaling);
  // At least 1 pixel (else a constraint_error).
  void set_tick_length(std::int32_t length);

  // Reports that are not finite numbers are ignored.
  void add_range(waveform_layer& layer, x_axis from, x_axis to, y_axis lower,
                 y_axis upper) override;
  // Applies the pending reports.
  void set_range();

  // The raster's tick count for the last reporting layer's extent.
  [[nodiscard]] std::int32_t get_tick_count() const;
  [[nodiscard]] bool is_setting() const { return setting_; }

private:
  gtk_waveform_amplifier_record() = default;
  void initialize();

  double scaling_ = 0.2;
  bool setting_ = false;
  bool auto_ = true;
  bool raster_ = true;
  std::int32_t tick_ = 50;
  y_axis y1_ = 0.0;
  y_axis y2_ = 1.0;
  double width_ = 1.0;
};

}  // namespace gtk::layered::waveform::amplifier
