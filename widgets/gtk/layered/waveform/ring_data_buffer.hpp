// A fixed-capacity store of points in ascending time, the data source the waveform layers
// read: a new point beyond the newest is appended (dropping the oldest when full), a point
// with a stored time replaces that value, an older one is inserted in time order.
//
// One writer (put, erase) and any number of readers (scanners) work on it without a lock:
// the writer publishes the stored range [first, first + length) through sequentially
// consistent atomics in a fixed order, every slot component is read and written as one atomic
// 64-bit word, and a reader uses a point only when its position was still stored after the
// copy. The layer registrations are the writer's alone (GTK thread).
//
// A large buffer's slots are zero pages of their own mapping: it costs memory only for the
// pages its points have reached, so that a capacity kept for days of samples is not paid for
// by a curve that has just started.
#pragma once

#include <glib-object.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "glib/object.hpp"
#include "gtk/layered/waveform.hpp"

namespace gtk::layered::waveform::ring_data_buffer {

using reference = std::int64_t;  // a position in the unbounded sequence of points

class gtk_wavefrom_ring_data_buffer_record;
using gtk_wavefrom_ring_data_buffer = gtk_wavefrom_ring_data_buffer_record*;

class source_scanner final : public waveform_data_scanner {
public:
  explicit source_scanner(gtk_wavefrom_ring_data_buffer_record& source);

  void backward(x_axis& t, y_axis& v) override;
  void backward(x_axis& t, y_axis& v, bool& got_it) override;
  void forward(x_axis& t, y_axis& v) override;
  void forward(x_axis& t, y_axis& v, bool& got_it) override;
  void first(x_axis& t, y_axis& v) override;
  void first(x_axis& t, y_axis& v, bool& got_it) override;
  [[nodiscard]] bool is_in(x_axis t) override;
  void last(x_axis& t, y_axis& v) override;
  void last(x_axis& t, y_axis& v, bool& got_it) override;
  [[nodiscard]] waveform_data_source& get_source() override;

private:
  reference index_ = 1;
  x_axis t_ = 1.7976931348623157e308;
  gtk_wavefrom_ring_data_buffer_record* source_;
};

class gtk_wavefrom_ring_data_buffer_record : public glib::object::record,
                                             public waveform_data_feed {
public:
  // A buffer of `size` slots (at least 1; else a constraint_error). The GObject holds the
  // record: releasing its last reference detaches every layer still connected.
  static gtk_wavefrom_ring_data_buffer gtk_new(std::int32_t size);
  ~gtk_wavefrom_ring_data_buffer_record() override;

  void connected(waveform_layer& layer) override;
  [[nodiscard]] waveform_data_scanner_ptr create() override;
  void disconnected(waveform_layer& layer) override;
  void erase() override;
  // Times and values must be finite (else a constraint_error).
  void put(x_axis t, y_axis v) override;

  [[nodiscard]] std::int32_t get_size() const { return size_; }
  // The stored range (for watchers; a reader's view may be stale at once).
  [[nodiscard]] reference get_first() const { return first_.load(); }
  [[nodiscard]] reference get_length() const { return length_.load(); }
  [[nodiscard]] std::size_t get_connected() const { return layers_.size(); }
  [[nodiscard]] std::size_t get_registration_capacity() const { return capacity_; }

private:
  friend class source_scanner;
  explicit gtk_wavefrom_ring_data_buffer_record(std::int32_t size);

  // Plain doubles, so that the untouched zero pages hold slots without being written;
  // every access goes through std::atomic_ref.
  struct slot {
    double t;
    double v;
  };
  // Gives the slots back: `mapped` octets of their own mapping, or heap memory when 0.
  struct release {
    std::size_t mapped;
    void operator()(slot* slots) const noexcept;
  };
  [[nodiscard]] static std::unique_ptr<slot[], release> new_slots(std::size_t count);
  [[nodiscard]] std::size_t slot_of(reference position) const;
  [[nodiscard]] bool get(reference index, point& data) const;
  [[nodiscard]] bool is_in(reference index) const;
  // The position of the point at t, or of a point next to it; got_it false when a read
  // failed under a moving writer.
  [[nodiscard]] reference find(x_axis t, bool& got_it) const;
  bool scan_backward(reference& index, x_axis t, point& found) const;
  bool scan_forward(reference& index, x_axis t, point& found) const;
  void notify(x_axis from, x_axis to);
  void write(std::size_t at, x_axis t, y_axis v);

  std::int32_t size_;
  std::atomic<reference> first_{1};
  std::atomic<reference> length_{0};
  reference wrap_;
  std::vector<waveform_layer*> layers_;  // registration order
  std::size_t capacity_ = 16;             // grows 16, 24, 36, 54 ...
  std::unique_ptr<slot[], release> data_;
};

}  // namespace gtk::layered::waveform::ring_data_buffer
