// One font value for the text layers: nothing (null), a Cairo "toy" face, or a Pango font
// description; one set of operations reads and changes family, slant, weight and size,
// measures and draws text or Pango markup, and stores the font in a layer stream.
//
// Copies of a Pango font share one description: changing one changes all. A toy face
// never changes: changing a toy font makes a new face for that value only.
// GTK thread only; the sharing counts are not guarded.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/layered/stream_io.hpp"

namespace pango::cairo::fonts {

enum class font_type : std::uint8_t { null_font, toy_font, pango_font };

// One Cairo reference to a face (null when empty); a copy takes a reference of its own.
class cairo_font_face_handle {
public:
  cairo_font_face_handle() noexcept = default;
  // Takes over a reference the caller owns.
  static cairo_font_face_handle adopt(cairo_font_face_t* face) noexcept;
  cairo_font_face_handle(const cairo_font_face_handle& other) noexcept;
  cairo_font_face_handle& operator=(cairo_font_face_handle other) noexcept;
  ~cairo_font_face_handle();
  [[nodiscard]] cairo_font_face_t* get() const noexcept { return face_; }

private:
  cairo_font_face_t* face_ = nullptr;
};

// A shared Pango description; the last holder frees it.
using pango_font_description_handle = std::shared_ptr<PangoFontDescription>;

class pango_cairo_font {
public:
  pango_cairo_font() = default;
  [[nodiscard]] font_type mode() const noexcept { return mode_; }
  [[nodiscard]] const cairo_font_face_handle& toy_face() const noexcept { return toy_face_; }
  [[nodiscard]] const pango_font_description_handle& pango_handle() const noexcept {
    return pango_handle_;
  }

  static pango_cairo_font make_toy(cairo_font_face_handle face);
  static pango_cairo_font make_pango(pango_font_description_handle description);

private:
  font_type mode_ = font_type::null_font;
  cairo_font_face_handle toy_face_;
  pango_font_description_handle pango_handle_;
};

[[nodiscard]] pango_cairo_font create_toy(std::string_view family, cairo_font_slant_t slant,
                                          cairo_font_weight_t weight);
// `size` in points.
[[nodiscard]] pango_cairo_font create_pango(std::string_view family, PangoStyle style,
                                            PangoVariant variant, PangoWeight weight,
                                            PangoStretch stretch, int size);
[[nodiscard]] pango_cairo_font create_pango_from_description(std::string_view description);

[[nodiscard]] font_type get_type(const pango_cairo_font& font);
[[nodiscard]] std::string get_family(const pango_cairo_font& font);
[[nodiscard]] cairo_font_slant_t get_slant(const pango_cairo_font& font);
[[nodiscard]] cairo_font_weight_t get_weight(const pango_cairo_font& font);
[[nodiscard]] PangoWeight get_pango_weight(const pango_cairo_font& font);
// Pango units for a Pango font; 12 for the others.
[[nodiscard]] int get_size(const pango_cairo_font& font);

void set_type(pango_cairo_font& font, font_type mode);
void set_family(pango_cairo_font& font, std::string_view family);
void set_slant(pango_cairo_font& font, cairo_font_slant_t slant);
void set_weight(pango_cairo_font& font, cairo_font_weight_t weight);
void set_weight(pango_cairo_font& font, PangoWeight weight);
// Pango units; nothing for toy and null fonts.
void set_size(pango_cairo_font& font, int size);

void get_text_extents(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                      cairo_text_extents_t& extents);
void get_markup_extents(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                        cairo_text_extents_t& extents);
void show_text(const pango_cairo_font& font, cairo_t* context, std::string_view text);
void show_markup(const pango_cairo_font& font, cairo_t* context, std::string_view text);

// The text of markup without its tags; invalid markup comes back unchanged.
[[nodiscard]] std::string strip_tags(std::string_view text);
void set_font(cairo_t* context, const cairo_font_face_handle& font);
void check(const cairo_font_face_handle& font);

struct layout_deleter {
  void operator()(PangoLayout* layout) const noexcept { g_object_unref(layout); }
};
using layout_ptr = std::unique_ptr<PangoLayout, layout_deleter>;
[[nodiscard]] layout_ptr create_layout(cairo_t* context);
[[nodiscard]] layout_ptr create_text_layout(const pango_font_description_handle& handle,
                                            cairo_t* context, std::string_view text);
[[nodiscard]] layout_ptr create_markup_layout(const pango_font_description_handle& handle,
                                              cairo_t* context, std::string_view text);

// The layouts made so far in the process (for tests that check a redraw makes none).
[[nodiscard]] std::size_t layouts_created() noexcept;

// What a kept layout is for: measuring a text and showing it happen under different
// transformations, and each keeps its own layout so that neither undoes the other's shaping.
enum class layout_use { measure, show };

// Layouts of one widget's texts kept from frame to frame: building a Pango layout (its context,
// the parsing of its markup, the shaping of its text) costs far more than drawing it. A kept
// layout is brought up to date with the context it is used on (its transformation and font
// options, as a new layout would take them), and all of them go when the font changes. At most
// `limit` are kept; past that the one used longest ago goes. A copy starts empty.
class layout_cache {
public:
  explicit layout_cache(std::size_t limit = 64) noexcept : limit_(limit < 1 ? 1 : limit) {}
  layout_cache(const layout_cache& other) noexcept : limit_(other.limit_) {}
  layout_cache& operator=(const layout_cache& other) noexcept;
  layout_cache(layout_cache&&) noexcept = default;
  layout_cache& operator=(layout_cache&&) noexcept = default;
  ~layout_cache() = default;

  // A layout of text in the Pango font `font`, ready to measure or show on context.
  [[nodiscard]] PangoLayout* get(const pango_cairo_font& font, cairo_t* context,
                                 std::string_view text, bool markup, layout_use use);
  void clear() noexcept;
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
  struct description_deleter {
    void operator()(PangoFontDescription* d) const noexcept { pango_font_description_free(d); }
  };
  struct options_deleter {
    void operator()(cairo_font_options_t* o) const noexcept { cairo_font_options_destroy(o); }
  };
  using options_ptr = std::unique_ptr<cairo_font_options_t, options_deleter>;
  // What a layout was last shaped for.
  struct surroundings {
    surroundings();
    [[nodiscard]] bool same(cairo_t* context) const;
    void take(cairo_t* context);
    cairo_matrix_t matrix{};
    options_ptr own, target;
  };
  struct entry {
    std::string text;
    bool markup = false;
    layout_use use = layout_use::measure;
    std::unique_ptr<PangoLayout, layout_deleter> layout;
    unsigned long long used = 0;
    surroundings shaped_for;
  };
  std::vector<entry> entries_;
  std::unique_ptr<PangoFontDescription, description_deleter> font_;
  std::size_t limit_;
  unsigned long long clock_ = 0;
};

// As above, through the widget's kept layouts.
void get_markup_extents(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                        cairo_text_extents_t& extents, layout_cache& cache);
void show_markup(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                 layout_cache& cache);

void store(gtk::layered::stream_io::stream_type& stream, const pango_cairo_font& font);
void restore(gtk::layered::stream_io::stream_type& stream, pango_cairo_font& font);

}  // namespace pango::cairo::fonts
