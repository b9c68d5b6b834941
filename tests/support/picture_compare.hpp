// Picture tests: draw into a Cairo ARGB32 image surface, compare it pixel by pixel with a
// reference (drawn by the test in plain Cairo, or a small reviewed PNG), with a tolerance
// per channel and a bound on the number of pixels that may differ beyond it, so that
// antialiasing differences pass. A failure writes the actual, expected and difference
// pictures as PNG files and names them in the message.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace picture_compare {

struct surface_deleter {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_deleter>;
struct context_deleter {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using context_ptr = std::unique_ptr<cairo_t, context_deleter>;

// A new ARGB32 image filled with `background` (opaque white by default).
[[nodiscard]] surface_ptr make_image(int width, int height, double red = 1.0,
                                     double green = 1.0, double blue = 1.0,
                                     double alpha = 1.0);
[[nodiscard]] context_ptr make_context(cairo_surface_t* surface);
// A PNG (e.g. a reviewed reference under tests/) as an ARGB32 image.
[[nodiscard]] surface_ptr load_png(const std::filesystem::path& file);
// The first page of a PDF file, rendered at 72 dpi through pdftoppm.
[[nodiscard]] surface_ptr render_pdf(const std::filesystem::path& file);
// An SVG file rendered through rsvg-convert at its own size.
[[nodiscard]] surface_ptr render_svg(const std::filesystem::path& file);

struct tolerance {
  int channel = 0;             // largest accepted difference of one channel (0 .. 255)
  std::size_t differing = 0;   // pixels that may differ by more
};

// The pixel at (x, y) as 0xAARRGGBB (premultiplied, as Cairo keeps it).
[[nodiscard]] std::uint32_t pixel(cairo_surface_t* image, int x, int y);

// Compares two images of the same size; `name` names the PNG files of a failure, written
// to $VARMORA_PICTURE_DIR or else to ./picture-failures.
[[nodiscard]] testing::AssertionResult same_picture(cairo_surface_t* actual,
                                                    cairo_surface_t* expected,
                                                    const std::string& name,
                                                    tolerance allowed = {});

// Points fontconfig at the private configuration (DejaVu, no hinting). Call before GTK,
// Pango or Cairo first look for fonts.
void use_private_fonts();

}  // namespace picture_compare
