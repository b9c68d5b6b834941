// Whole layered widgets read from arbitrary octets. The read either completes or fails
// with the stream's end error, a data error, a constraint error or a use error (a layer
// type this library cannot build). Whatever it built is written again; that record, read
// into a fresh widget and written once more, gives the same octets. Needs a display (run
// under xvfb-run); without one every input is skipped.
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "gtk/layered.hpp"
#include "gtk/layered/stream_io.hpp"
#include "textora/errors.hpp"

namespace {

namespace io = gtk::layered::stream_io;

class octets : public textora::octet_stream {
public:
  octets() = default;
  explicit octets(std::span<const std::uint8_t> data) : data_(data.begin(), data.end()) {}
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size() && position_ < data_.size()) out[n++] = data_[position_++];
    return n;
  }
  void write(std::span<const std::uint8_t> in) override {
    data_.insert(data_.end(), in.begin(), in.end());
  }
  [[nodiscard]] const std::vector<std::uint8_t>& data() const { return data_; }

private:
  std::vector<std::uint8_t> data_;
  std::size_t position_ = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

bool expected_kind(const errors::error& failure) {
  const std::string_view kind = failure.kind();
  return kind == "end_error" || kind == "data_error" || kind == "constraint_error" ||
         kind == "use_error";
}

// A widget that lives for one input; destroying it frees its layers.
struct widget_holder {
  widget_holder() : widget(gtk::layered::gtk_new()) { g_object_ref_sink(widget->get_object()); }
  ~widget_holder() {
    gtk_widget_destroy(widget->get_gtk_widget());
    g_object_unref(widget->get_object());
  }
  gtk::layered::gtk_layered widget;
};

bool display() {
  static const bool ready = [] {
    int argc = 0;
    char** argv = nullptr;
    return gtk_init_check(&argc, &argv) != FALSE;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!display() || size > 4096) return 0;
  widget_holder first;
  octets input({data, size});
  try {
    io::restore(input, *first.widget);
  } catch (const errors::error& failure) {
    check(expected_kind(failure));
  }
  octets written;
  io::store(written, *first.widget);
  widget_holder second;
  octets again(written.data());
  io::restore(again, *second.widget);
  octets rewritten;
  io::store(rewritten, *second.widget);
  check(written.data() == rewritten.data());
  check(first.widget->get_depth() == second.widget->get_depth());
  return 0;
}
