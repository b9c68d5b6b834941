// What the drawing benchmarks share: the time of one frame drawn on an image surface.
#pragma once

#include <cairo.h>

#include <functional>

#include "bench_rounds.hpp"

namespace bench_rounds {

// The mean CPU time of one frame in microseconds, on a new `width` x `height` image surface,
// after ten frames of warming up: at least 20 frames and `least` seconds. `frame(context, n)`
// draws the frame numbered n, counted on from the warming up.
inline double frame_time(int width, int height, const std::function<void(cairo_t*, int)>& frame,
                         double least = 0.5) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* context = cairo_create(surface);
  int n = 0;
  for (; n < 10; ++n) frame(context, n);
  const double start = thread_cpu_seconds();
  double spent = 0;
  for (int frames = 0; frames < 20 || spent < least; ++frames, ++n) {
    frame(context, n);
    spent = thread_cpu_seconds() - start;
  }
  cairo_destroy(context);
  cairo_surface_destroy(surface);
  return spent * 1e6 / (n - 10);
}

}  // namespace bench_rounds
