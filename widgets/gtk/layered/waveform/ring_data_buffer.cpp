/*
 * Keeps points sorted by time in a ring of slots that scanners may read while one writer changes
 * it. A point has a position in an unbounded sequence; slot_of folds the position onto a slot, and
 * first_ with length_ tell which positions are stored. The writer changes slots and that range,
 * then hands the changed span of time to the connected layers. A scanner remembers the position it
 * last read, copies points through get, and gives up or starts again when get reports that the
 * position has left the range.
 */
#include "gtk/layered/waveform/ring_data_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "textora/errors.hpp"

namespace gtk::layered::waveform::ring_data_buffer {

namespace {

// Reads the exception being handled, so it has to be called from inside a catch block.
void log_buffer_fault(std::string_view operation) noexcept {
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            " in Gtk.Layered.Waveform.Ring_Data_Buffer." +
                            std::string(operation));
  } catch (...) {  // out of memory while composing: nothing sensible is left to report
  }
}

// The buffer's reads through a const view of the slot: atomic_ref needs a modifiable object,
// and the slots always are.
double load(const double& word) {
  // The default memory order is sequentially consistent, which ties slot reads to the loads of
  // first_ and length_ around them in get.
  return std::atomic_ref<double>(const_cast<double&>(word)).load();
}

void store(double& word, double value) {
  std::atomic_ref<double>(word).store(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Buffer

// A ring of many pages gets an anonymous private mapping, which reads as zeros and takes a
// page of memory only when the page is first written: memory from the heap would be touched
// whole by the zero-filling. A ring smaller than a page stays on the heap.
gtk_wavefrom_ring_data_buffer_record::gtk_wavefrom_ring_data_buffer_record(std::int32_t size)
    : size_(size), wrap_(size), data_(new_slots(std::size_t(size))) {
  layers_.reserve(capacity_);
}

auto gtk_wavefrom_ring_data_buffer_record::new_slots(std::size_t count)
    -> std::unique_ptr<slot[], release> {
  static_assert(std::atomic_ref<double>::is_always_lock_free);
  const std::size_t octets = count * sizeof(slot);
  // A slot takes 16 octets, so with pages of 4096 octets 255 slots (4080) stay on the heap and 256
  // (4096) get a mapping. The octet count kept in the deleter later tells the two kinds apart.
  if (octets < std::size_t(sysconf(_SC_PAGESIZE))) {
    return {new slot[count](), release{0}};
  }
  void* pages = mmap(nullptr, octets, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return {static_cast<slot*>(pages), release{octets}};
}

void gtk_wavefrom_ring_data_buffer_record::release::operator()(slot* slots) const noexcept {
  if (mapped == 0) {
    delete[] slots;
  } else {
    munmap(slots, mapped);
  }
}

gtk_wavefrom_ring_data_buffer gtk_wavefrom_ring_data_buffer_record::gtk_new(std::int32_t size) {
  if (size < 1) throw errors::constraint_error("Non-positive buffer size");
  std::unique_ptr<gtk_wavefrom_ring_data_buffer_record> buffer(
      new gtk_wavefrom_ring_data_buffer_record(size));
  // The unique_ptr owns the record until the GObject has it; a failure in between frees the record
  // and its slots.
  buffer->set_object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  return buffer.release();
}

// Runs when the GObject is finalized. Every layer still connected is detached; a layer's
// set_source logs its own failures and may leave the registration in place, so the loop
// takes the entry out itself when the layer did not.
gtk_wavefrom_ring_data_buffer_record::~gtk_wavefrom_ring_data_buffer_record() {
  try {
    while (!layers_.empty()) {
      waveform_layer* layer = layers_.back();
      // set_source normally comes back through disconnected and shortens the list. The size taken
      // before the call shows whether it did; without that check a layer that stays registered
      // would keep the loop running forever.
      const std::size_t before = layers_.size();
      layer->set_source();
      if (layers_.size() == before && !layers_.empty() && layers_.back() == layer) {
        layers_.pop_back();
      }
    }
  } catch (...) {
    log_buffer_fault("Finalize");
  }
}

std::size_t gtk_wavefrom_ring_data_buffer_record::slot_of(reference position) const {
  reference slot = position % wrap_;
  // The remainder of a negative position is negative in C++, and positions do fall below zero when
  // older points are put in front. With wrap_ 10, position -1 gives -1 and then slot 9.
  if (slot < 0) slot += wrap_;
  return static_cast<std::size_t>(slot);
}

bool gtk_wavefrom_ring_data_buffer_record::is_in(reference index) const {
  const reference first = first_.load();
  const reference length = length_.load();
  return length != 0 && first <= index && index <= first + length - 1;
}

bool gtk_wavefrom_ring_data_buffer_record::get(reference index, point& data) const {
  if (!is_in(index)) return false;
  const slot& s = data_[slot_of(index)];
  data.t = load(s.t);
  data.v = load(s.v);
  // The writer may have dropped this position and reused its slot during the copy. Asking again
  // whether the position is stored rejects such a copy, so the caller must ignore data when the
  // result is false.
  return is_in(index);
}

void gtk_wavefrom_ring_data_buffer_record::write(std::size_t at, x_axis t, y_axis v) {
  store(data_[at].t, t);
  store(data_[at].v, v);
}

reference gtk_wavefrom_ring_data_buffer_record::find(x_axis t, bool& got_it) const {
  reference lower = first_.load();
  reference upper = lower + length_.load() - 1;
  got_it = true;
  for (;;) {
    // A binary search that ends beside t when no point has that time. With times 10, 20, 30 at
    // positions 1 to 3 and t = 25 it reads 20, moves lower to 3, reads 30 and returns 3. An empty
    // range gives current = lower, where get fails.
    const reference current = lower + (upper - lower) / 2;
    point data;
    if (!get(current, data)) {
      got_it = false;
      return current;
    }
    if (t > data.t) {
      if (current >= upper) return current;
      lower = current + 1;
    } else if (t < data.t) {
      if (current <= lower) return current;
      upper = current - 1;
    } else {
      return current;
    }
  }
}

bool gtk_wavefrom_ring_data_buffer_record::scan_backward(reference& index, x_axis t,
                                                         point& found) const {
  // Steps down until a time is strictly before t, since find may return a point at, before or
  // after t. Running off the stored range ends the scan with false.
  for (;;) {
    if (!get(index, found)) return false;
    if (found.t < t) return true;
    --index;
  }
}

bool gtk_wavefrom_ring_data_buffer_record::scan_forward(reference& index, x_axis t,
                                                        point& found) const {
  for (;;) {
    if (!get(index, found)) return false;
    if (found.t > t) return true;
    ++index;
  }
}

void gtk_wavefrom_ring_data_buffer_record::put(x_axis t, y_axis v) {
  if (!std::isfinite(t) || !std::isfinite(v)) throw errors::constraint_error("Not a number");
  const reference first = first_.load();
  const reference length = length_.load();
  // The newest point at or before t; usually the last one.
  reference p = first + length - 1;
  point here;
  bool found = false;
  // Searches from the newest end, so appending in time order looks at one point only. With nothing
  // stored p starts at first - 1 and the loop is skipped.
  for (; p >= first; --p) {
    const slot& s = data_[slot_of(p)];
    here = {load(s.t), load(s.v)};
    if (here.t <= t) {
      found = true;
      break;
    }
  }
  if (found && here.t == t) {
    if (here.v != v) {
      store(data_[slot_of(p)].v, v);
      notify(t, t);
    }
    return;
  }
  if (found) {
    if (length_.load() == wrap_) {
      // Makes room by dropping the oldest point. Length shrinks before first moves, so the range
      // published in between never reaches past the newest point.
      length_.store(length_.load() - 1);
      first_.store(first_.load() + 1);
    }
    std::size_t from = slot_of(first_.load() + length_.load());
    const std::size_t to = slot_of(p + 1);
    // Moves the later points up by one, starting from the free slot behind the newest. With times
    // 10, 20, 40 at positions 1 to 3 a put of 30 copies 40 to position 4 and then writes 30 at
    // position 3. An append has from equal to to and moves nothing.
    while (from != to) {
      const std::size_t here_slot = from;
      from = here_slot == 0 ? std::size_t(size_) - 1 : here_slot - 1;
      write(here_slot, load(data_[from].t), load(data_[from].v));
    }
    write(to, t, v);
    length_.store(length_.load() + 1);
    notify(t, t);
    return;
  }
  // Reached when the buffer is empty or the point is older than all others. The first point of a
  // new buffer goes to position 0, making first 0 and length 1. In a full ring such an old point
  // is dropped and no layer is notified.
  if (length < wrap_) {
    write(slot_of(first - 1), t, v);
    first_.store(first - 1);
    length_.store(length + 1);
    notify(t, t);
  }
}

void gtk_wavefrom_ring_data_buffer_record::erase() {
  const reference first = first_.load();
  const reference length = length_.load();
  if (length == 0) return;
  const x_axis from = load(data_[slot_of(first)].t);
  const x_axis to = load(data_[slot_of(first + length - 1)].t);
  // Both end times are read before this, because they give the span to redraw. first_ stays, so
  // later points carry on from the same position.
  length_.store(0);
  notify(from, to);
}

waveform_data_scanner_ptr gtk_wavefrom_ring_data_buffer_record::create() {
  return std::make_unique<source_scanner>(*this);
}

void gtk_wavefrom_ring_data_buffer_record::connected(waveform_layer& layer) {
  if (std::find(layers_.begin(), layers_.end(), &layer) != layers_.end()) return;
  if (layers_.size() == capacity_) {
    capacity_ = capacity_ * 3 / 2;
    layers_.reserve(capacity_);
  }
  layers_.push_back(&layer);
}

void gtk_wavefrom_ring_data_buffer_record::disconnected(waveform_layer& layer) {
  const auto found = std::find(layers_.rbegin(), layers_.rend(), &layer);
  // A reverse iterator's base points one element further on, so the iterator is advanced first to
  // erase the element that was found.
  if (found != layers_.rend()) layers_.erase(std::next(found).base());
}

void gtk_wavefrom_ring_data_buffer_record::notify(x_axis from, x_axis to) {
  // A layer's change handler never unregisters; still, walk by index so that it could.
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    try {
      if (layers_[i] != nullptr) layers_[i]->changed(from, to);
    } catch (...) {
      log_buffer_fault("Notify");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Scanner

source_scanner::source_scanner(gtk_wavefrom_ring_data_buffer_record& source)
    : source_(&source) {
  index_ = source.first_.load();
  point data;
  if (source.get(index_, data)) t_ = data.t;
}

waveform_data_source& source_scanner::get_source() {
  return *source_;
}

void source_scanner::backward(x_axis& t, y_axis& v, bool& got_it) {
  got_it = false;
  if (source_->length_.load() == 0) return;
  point data;
  reference index = index_;
  // When t is the time last returned, the next step starts at the neighbouring position without a
  // search. If the points have shifted or the caller chose another t, find looks the place up
  // again.
  if (source_->get(index, data) && data.t == t) {
    --index;
  } else {
    bool found = false;
    index = source_->find(t, found);
    if (!found) return;
  }
  if (!source_->scan_backward(index, t, data)) return;
  index_ = index;
  t_ = data.t;
  t = data.t;
  v = data.v;
  got_it = true;
}

void source_scanner::forward(x_axis& t, y_axis& v, bool& got_it) {
  got_it = false;
  if (source_->length_.load() == 0) return;
  point data;
  reference index = index_;
  if (source_->get(index, data) && data.t == t) {
    ++index;
  } else {
    bool found = false;
    index = source_->find(t, found);
    if (!found) return;
  }
  if (!source_->scan_forward(index, t, data)) return;
  index_ = index;
  t_ = data.t;
  t = data.t;
  v = data.v;
  got_it = true;
}

void source_scanner::first(x_axis& t, y_axis& v, bool& got_it) {
  // The writer can drop the oldest point between the load of first_ and the copy. The loop then
  // reads the new first position, and ends when a copy succeeds or the buffer is empty.
  for (;;) {
    got_it = false;
    if (source_->length_.load() == 0) return;
    point data;
    if (source_->get(source_->first_.load(), data)) {
      t = data.t;
      v = data.v;
      got_it = true;
      return;
    }
  }
}

void source_scanner::last(x_axis& t, y_axis& v, bool& got_it) {
  for (;;) {
    got_it = false;
    const reference length = source_->length_.load();
    if (length == 0) return;
    point data;
    if (source_->get(source_->first_.load() + length - 1, data)) {
      t = data.t;
      v = data.v;
      got_it = true;
      return;
    }
  }
}

bool source_scanner::is_in(x_axis t) {
  for (;;) {
    const reference first = source_->first_.load();
    const reference length = source_->length_.load();
    if (length == 0) return false;
    point low;
    point high;
    // Both ends must come from positions still stored; otherwise the range is loaded again and the
    // test repeated.
    if (source_->get(first, low) && source_->get(first + length - 1, high)) {
      return low.t <= t && t <= high.t;
    }
  }
}

namespace {
template <class Op>
void raising(Op op) {
  bool got_it = false;
  op(got_it);
  // Turns a missing point into an end_error for the overloads that have no got_it argument.
  if (!got_it) throw errors::end_error();
}
}  // namespace

void source_scanner::backward(x_axis& t, y_axis& v) {
  raising([&](bool& got_it) { backward(t, v, got_it); });
}
void source_scanner::forward(x_axis& t, y_axis& v) {
  raising([&](bool& got_it) { forward(t, v, got_it); });
}
void source_scanner::first(x_axis& t, y_axis& v) {
  raising([&](bool& got_it) { first(t, v, got_it); });
}
void source_scanner::last(x_axis& t, y_axis& v) {
  raising([&](bool& got_it) { last(t, v, got_it); });
}

}  // namespace gtk::layered::waveform::ring_data_buffer
