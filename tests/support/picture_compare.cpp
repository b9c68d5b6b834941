/*
 * Brings pictures from Cairo, PNG, PDF and SVG to one ARGB32 layout and compares them pixel by
 * pixel. PDF and SVG files go through an external converter to a PNG beside the source, which then
 * takes the same loading path as any other PNG. The comparison converts both sides again, so
 * callers may pass image surfaces of other formats. Files are written for a comparison only once
 * it has exceeded its tolerance.
 */
#include "picture_compare.hpp"

#include <cstdlib>
#include <sstream>

#include "test_helpers.hpp"

namespace picture_compare {

namespace {

// Paints the source onto a new surface of the same size, leaving the source's pixels alone. A PNG
// may load in another pixel format, while pixel() relies on four bytes per pixel.
surface_ptr as_argb32(cairo_surface_t* source) {
  const int w = cairo_image_surface_get_width(source);
  const int h = cairo_image_surface_get_height(source);
  surface_ptr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  const context_ptr context(cairo_create(image.get()));
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(context.get(), source, 0, 0);
  cairo_paint(context.get());
  cairo_surface_flush(image.get());
  return image;
}

std::filesystem::path failure_dir() {
  const char* chosen = std::getenv("VARMORA_PICTURE_DIR");
  std::filesystem::path dir = chosen != nullptr ? std::filesystem::path(chosen)
                                                : std::filesystem::current_path() / "picture-failures";
  std::filesystem::create_directories(dir);
  return dir;
}

// Shift 0 gives blue, 8 green, 16 red and 24 alpha. The result is signed so that two channels can
// be subtracted either way round.
int channel(std::uint32_t value, int shift) {
  return static_cast<int>((value >> shift) & 0xFF);
}

}  // namespace

surface_ptr make_image(int width, int height, double red, double green, double blue,
                       double alpha) {
  surface_ptr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  const context_ptr context(cairo_create(image.get()));
  cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(context.get(), red, green, blue, alpha);
  cairo_paint(context.get());
  return image;
}

// The context holds its own reference to the surface, so it stays valid even if the caller's
// pointer goes first.
context_ptr make_context(cairo_surface_t* surface) {
  return context_ptr(cairo_create(surface));
}

surface_ptr load_png(const std::filesystem::path& file) {
  surface_ptr loaded(cairo_image_surface_create_from_png(file.c_str()));
  // Cairo reports a failed load through the surface's status, not through a null pointer.
  if (cairo_surface_status(loaded.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return as_argb32(loaded.get());
}

surface_ptr render_pdf(const std::filesystem::path& file) {
  // With -singlefile pdftoppm adds ".png" but no page number: a/report.pdf gives
  // a/report-page.png. The PDF's folder must be writable.
  const auto stem = file.parent_path() / (file.stem().string() + "-page");
  test_support::run("pdftoppm -png -r 72 -singlefile '" + file.string() + "' '" +
                    stem.string() + "'");
  return load_png(stem.string() + ".png");
}

surface_ptr render_svg(const std::filesystem::path& file) {
  const auto png = file.parent_path() / (file.stem().string() + "-svg.png");
  test_support::run("rsvg-convert -d 72 -p 72 -f png -o '" + png.string() + "' '" + file.string() + "'");
  return load_png(png);
}

std::uint32_t pixel(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  // The stride counts bytes per row: with a stride of 400, pixel (3, 2) starts at byte 2 * 400 + 3
  // * 4 = 812. The point must lie inside the image.
  return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
}

testing::AssertionResult same_picture(cairo_surface_t* actual, cairo_surface_t* expected,
                                      const std::string& name, tolerance allowed) {
  const int w = cairo_image_surface_get_width(actual);
  const int h = cairo_image_surface_get_height(actual);
  // A size mismatch fails whatever the tolerance, and before any picture is written.
  if (w != cairo_image_surface_get_width(expected) ||
      h != cairo_image_surface_get_height(expected)) {
    return testing::AssertionFailure()
           << name << ": size " << w << "x" << h << " differs from the reference's "
           << cairo_image_surface_get_width(expected) << "x"
           << cairo_image_surface_get_height(expected);
  }
  const surface_ptr a = as_argb32(actual);
  const surface_ptr e = as_argb32(expected);
  surface_ptr difference(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  cairo_surface_flush(difference.get());
  unsigned char* out = cairo_image_surface_get_data(difference.get());
  const int stride = cairo_image_surface_get_stride(difference.get());
  std::size_t differing = 0;
  int worst = 0;
  int first_x = -1;
  int first_y = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t pa = pixel(a.get(), x, y);
      const std::uint32_t pe = pixel(e.get(), x, y);
      int most = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        // The pixel's difference is that of its worst channel, not a sum: 0xFF102030 against
        // 0xFF102433 differs by 4 in green and 3 in blue, so it gives 4, which a channel tolerance
        // of 4 still accepts.
        most = std::max(most, std::abs(channel(pa, shift) - channel(pe, shift)));
      }
      worst = std::max(worst, most);
      const bool differs = most > allowed.channel;
      if (differs) {
        ++differing;
        if (first_x < 0) {
          first_x = x;
          first_y = y;
        }
      }
      // Red where beyond the tolerance, grey where within it but not equal.
      const std::uint32_t shown = differs ? 0xFFFF0000u : most > 0 ? 0xFF808080u : 0xFFFFFFFFu;
      *reinterpret_cast<std::uint32_t*>(out + y * stride + x * 4) = shown;
    }
  }
  // The pixels were written behind Cairo's back, so it must be told before it reads the surface
  // for the PNG.
  cairo_surface_mark_dirty(difference.get());
  // Beyond this return at least one pixel differs, so first_x and first_y are set and can be read
  // below.
  if (differing <= allowed.differing) return testing::AssertionSuccess();
  const auto dir = failure_dir();
  // A later failure under the same name overwrites these files.
  cairo_surface_write_to_png(a.get(), (dir / (name + "-actual.png")).c_str());
  cairo_surface_write_to_png(e.get(), (dir / (name + "-expected.png")).c_str());
  cairo_surface_write_to_png(difference.get(), (dir / (name + "-difference.png")).c_str());
  std::ostringstream pixel_text;
  pixel_text << std::hex << pixel(a.get(), first_x, first_y) << " instead of "
             << pixel(e.get(), first_x, first_y);
  return testing::AssertionFailure()
         << name << ": " << differing << " pixels differ by more than " << allowed.channel
         << " (at most " << allowed.differing << " may), the largest difference is " << worst
         << ", the first at (" << first_x << ", " << first_y << "): " << pixel_text.str()
         << "; pictures in " << dir.string();
}

void use_private_fonts() {
  // The 1 replaces a value already set. Child processes started later, such as rsvg-convert,
  // inherit it too.
  setenv("FONTCONFIG_FILE", VARMORA_TEST_SUPPORT_DIR "/fonts/fonts.conf", 1);
}

}  // namespace picture_compare
