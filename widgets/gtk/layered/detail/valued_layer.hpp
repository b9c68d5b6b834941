// What every layer that shows a value (the needles, the clock hand and the bars) answers
// alike: the value with its optional adjustment, the "scaled" switch and the updated flag.
// Each layer keeps its own geometry, properties and record.
#pragma once

#include "gtk/layered.hpp"
#include "gtk/layered/detail/gauge_support.hpp"

namespace gtk::layered::detail {

class valued_layer : public abstract_layer, public gauge_needle, public scalable_layer {
public:
  [[nodiscard]] GtkAdjustment* get_adjustment() const override { return value_.adjustment(); }
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] double get_value() const override { return value_.get(); }
  void set_scaled(bool scaled) override {
    scaled_ = scaled;
    value_.mark();
  }
  void set_value(double value) override { value_.set(value); }
  [[nodiscard]] bool is_updated() const override { return value_.updated(); }

protected:
  valued_layer() = default;
  // What the finalisation of every such layer does first: it leaves the widget (asking it
  // to redraw), then lets go of the adjustment. Called from the most derived destructor,
  // while the whole layer still stands.
  void leave() noexcept {
    leave_widget(*this);
    value_.unbind();
  }

  bool scaled_ = false;
  needle_value value_{*this};
};

}  // namespace gtk::layered::detail
