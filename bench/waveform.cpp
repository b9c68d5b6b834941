// Frame time of one waveform layer on a 1000 x 300 image surface fed from a 100 000-point
// ring: a 20 s window sliding at 50 frames per second (one column a frame) while 4 new
// samples arrive a frame. Prepare and draw per frame with incremental and with full
// resampling, against a plain Cairo polyline of the window's samples. The modes are measured
// in rounds whose order alternates (forwards, then backwards), so that no mode always gets
// the cold caches of going first; prints each mode's median frame time and both ratios of
// medians to plain Cairo, beside the load average.
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

#include "frame_time.hpp"
#include "gtk/layered/waveform.hpp"
#include "gtk/layered/waveform/ring_data_buffer.hpp"

namespace {

using namespace gtk::layered;
using namespace gtk::layered::waveform;

constexpr int width = 1000;
constexpr int height = 300;
constexpr int ring_size = 100000;
constexpr double window = 20.0;
constexpr double frame_step = 1.0 / 50.0;
constexpr int samples_per_frame = 4;

double signal(double t) {
  return 50.0 * std::sin(t * 1.3) + 20.0 * std::sin(t * 17.0) + 5.0 * std::sin(t * 91.0);
}

// A ring filled to capacity; new samples continue from its end.
struct feed {
  feed() : buffer(ring_data_buffer::gtk_wavefrom_ring_data_buffer_record::gtk_new(ring_size)) {
    for (int i = 0; i < ring_size; ++i) next();
  }
  ~feed() { buffer->unref(); }
  void next() {
    t += frame_step / samples_per_frame;
    buffer->put(t, signal(t));
  }
  ring_data_buffer::gtk_wavefrom_ring_data_buffer_record* buffer;
  double t = 0.0;
};

struct layer_frame {
  layer_frame(feed& source, waveform_drawing_method method) : source(source) {
    layer.set({0, 0, width - 1, height - 1}, {1.0, GdkColor{0, 0, 0, 65535}, CAIRO_LINE_CAP_BUTT},
              interpolation_mode::linear, false, false, 0.0);
    layer.set_preferred_method(method);
    layer.amplify(-80.0, 80.0);
    layer.set_source(*source.buffer);
  }
  void operator()(cairo_t* context) {
    for (int i = 0; i < samples_per_frame; ++i) source.next();
    layer.sweep(source.t - window, source.t);
    layer.prepare(context, area_type{0, 0, width, height});
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    layer.draw(context, area_type{0, 0, width, height});
  }
  feed& source;
  waveform_layer layer;
};

// The window's samples read through a scanner and stroked as one polyline.
struct plain_frame {
  explicit plain_frame(feed& source) : source(source), scanner(source.buffer->create()) {}
  void operator()(cairo_t* context) {
    for (int i = 0; i < samples_per_frame; ++i) source.next();
    const double t1 = source.t - window;
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(context, 1.0);
    cairo_set_source_rgb(context, 0, 0, 1);
    cairo_new_path(context);
    double t = t1;
    double v = 0.0;
    bool got_it = false;
    scanner->forward(t, v, got_it);
    bool first = true;
    while (got_it && t <= source.t) {
      const double x = (t - t1) / window * width;
      const double y = height / 2.0 - v * height / 160.0;
      if (first) {
        cairo_move_to(context, x, y);
        first = false;
      } else {
        cairo_line_to(context, x, y);
      }
      scanner->forward(t, v, got_it);
    }
    cairo_stroke(context);
  }
  feed& source;
  waveform_data_scanner_ptr scanner;
};

constexpr int rounds = 7;

}  // namespace

int main() {
  feed incremental_feed;
  feed full_feed;
  feed plain_feed;
  layer_frame incremental(incremental_feed, waveform_drawing_method::resample_new_and_stroke);
  layer_frame full(full_feed, waveform_drawing_method::resample_all_and_stroke);
  plain_frame plain(plain_feed);
  const std::array<std::function<void(cairo_t*)>, 3> modes = {std::ref(incremental),
                                                              std::ref(full), std::ref(plain)};
  const auto times = bench_rounds::alternate(rounds, 3, [&](int mode) {
    return bench_rounds::frame_time(width, height, [&](cairo_t* c, int) { modes[mode](c); });
  });
  std::printf("waveform frame, %d x %d, %d-point ring, %.0f s window at 50 frames/s, CPU time:\n",
              width, height, ring_size, window);
  bench_rounds::print_median("waveform layer, incremental", times[0], "us");
  bench_rounds::print_median("waveform layer, full pass", times[1], "us");
  bench_rounds::print_median("plain Cairo polyline", times[2], "us");
  bench_rounds::print_ratio("incremental / plain", times[0], times[2]);
  bench_rounds::print_ratio("full pass / plain", times[1], times[2]);
  bench_rounds::print_load(rounds, "rounds, the order of the modes alternating");
  return 0;
}
