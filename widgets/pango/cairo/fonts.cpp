/*
 * Operations on a font value switch on its mode: a toy font goes to Cairo's own text calls once
 * set_font has put its face on the context, a Pango font goes through a PangoLayout, and a null
 * font measures as zero and draws nothing. Measuring and drawing first pass check_drawable, so an
 * unsuitable text or scale throws before a layout is built. Layouts come from create_layout, which
 * counts them, and layout_cache keeps markup layouts for reuse while the font's description stays
 * equal to the copy it holds. The weight, slant and family helpers at the top translate between
 * the Cairo and Pango vocabularies for the queries, the changes and the type conversions. Failures
 * are reported by exceptions, except a face that Cairo did not keep, which is only logged.
 */
#include "pango/cairo/fonts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "glib/object.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "textora/errors.hpp"

namespace pango::cairo::fonts {

namespace {

// Only these exact values pass checked_weight; a number between two of them is refused, not
// rounded.
constexpr std::array<int, 12> named_weights = {100, 200, 300, 350, 380, 400,
                                               500, 600, 700, 800, 900, 1000};

// Returns the weight unchanged when it is in named_weights and throws otherwise: 350 passes, 450
// throws.
PangoWeight checked_weight(int weight) {
  for (const int named : named_weights) {
    if (named == weight) return static_cast<PangoWeight>(weight);
  }
  throw errors::constraint_error("Invalid Pango weight");
}

// Slants other than italic and oblique become normal, so the conversion cannot fail; to_slant is
// its mirror.
PangoStyle to_style(cairo_font_slant_t slant) {
  switch (slant) {
    case CAIRO_FONT_SLANT_ITALIC:
      return PANGO_STYLE_ITALIC;
    case CAIRO_FONT_SLANT_OBLIQUE:
      return PANGO_STYLE_OBLIQUE;
    default:
      return PANGO_STYLE_NORMAL;
  }
}

cairo_font_slant_t to_slant(PangoStyle style) {
  switch (style) {
    case PANGO_STYLE_ITALIC:
      return CAIRO_FONT_SLANT_ITALIC;
    case PANGO_STYLE_OBLIQUE:
      return CAIRO_FONT_SLANT_OBLIQUE;
    default:
      return CAIRO_FONT_SLANT_NORMAL;
  }
}

// Cairo knows two weights, so the range is cut above 500: 500 gives normal and 600 gives bold. The
// cut loses detail: a Pango weight of 600 turned into a toy font and back comes out as 700.
cairo_font_weight_t to_cairo_weight(PangoWeight weight) {
  return weight > 500 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL;
}

PangoWeight to_pango_weight(cairo_font_weight_t weight) {
  return weight == CAIRO_FONT_WEIGHT_BOLD ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL;
}

// Takes ownership of the description: the last handle frees it with Pango's own function, so the
// caller must not free the raw pointer or share it a second time.
pango_font_description_handle share(PangoFontDescription* description) {
  return pango_font_description_handle(description, &pango_font_description_free);
}

// The face is borrowed from the font's handle and lives only as long as some handle holds it. A
// font can be in toy mode with an empty handle, since make_toy does not look at the face, so null
// is refused here before Cairo gets it.
cairo_font_face_t* toy_face(const pango_cairo_font& font) {
  cairo_font_face_t* face = font.toy_face().get();
  if (face == nullptr) throw errors::constraint_error("Null toy font");
  return face;
}

std::string status_text(cairo_status_t status) {
  return cairo_status_to_string(status);
}

// Puts Pango's ink rectangle, in whole pixels, into Cairo's structure. The bearings are measured
// from the layout's top left corner, not from a baseline as in the extents of a toy font, and both
// advances stay zero.
cairo_text_extents_t layout_extents(PangoLayout* layout) {
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  cairo_text_extents_t extents{};
  extents.x_bearing = ink.x;
  extents.y_bearing = ink.y;
  extents.width = ink.width;
  extents.height = ink.height;
  return extents;
}

// A Pango family list without empty entries and blanks around its names: Pango writes a
// list's empty entries into a description and drops one of them on reading it, so a record
// with them would change each time it is read and written.
std::string family_list(std::string_view family) {
  // Cuts the list at its commas and joins the names that remain: " Sans, ,Serif " becomes
  // "Sans,Serif". Only spaces are trimmed; other blanks stay part of the name.
  std::string result;
  std::size_t start = 0;
  // The test is <= so that a start equal to the size, after a closing comma or for an empty list,
  // is still a valid empty piece. The last piece ends at the size, which sets start to size + 1
  // and ends the loop.
  while (start <= family.size()) {
    std::size_t end = family.find(',', start);
    if (end == std::string_view::npos) end = family.size();
    std::string_view name = family.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) {
      // The comma goes in front of a name only when one is already there, so skipped pieces leave
      // no stray commas.
      if (!result.empty()) result += ',';
      result += name;
    }
    start = end + 1;
  }
  return result;
}

// The description's family list made as family_list makes it.
void clean_family(PangoFontDescription* description) {
  // The string belongs to the description and is replaced by the set call below, so the cleaned
  // list is built as a separate string first. Null means that the description names no family, and
  // it is left that way.
  const char* family = pango_font_description_get_family(description);
  if (family == nullptr) return;
  const std::string clean = family_list(family);
  if (clean != family) pango_font_description_set_family(description, clean.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Handles and construction

cairo_font_face_handle cairo_font_face_handle::adopt(cairo_font_face_t* face) noexcept {
  // No reference is added: the caller's own passes to the handle, whose destructor gives it back.
  // A null face makes an empty handle.
  cairo_font_face_handle handle;
  handle.face_ = face;
  return handle;
}

cairo_font_face_handle::cairo_font_face_handle(const cairo_font_face_handle& other) noexcept
    : face_(other.face_) {
  if (face_ != nullptr) cairo_font_face_reference(face_);
}

// The parameter is already a copy with its own reference. After the swap it holds the old face and
// releases it on return, which also makes self-assignment harmless to the count.
cairo_font_face_handle& cairo_font_face_handle::operator=(cairo_font_face_handle other) noexcept {
  std::swap(face_, other.face_);
  return *this;
}

cairo_font_face_handle::~cairo_font_face_handle() {
  if (face_ != nullptr) cairo_font_face_destroy(face_);
  face_ = nullptr;
}

// Sets the mode and the handle together, as the switches elsewhere use the mode to decide which
// handle to read. The face is not checked here.
pango_cairo_font pango_cairo_font::make_toy(cairo_font_face_handle face) {
  pango_cairo_font font;
  font.mode_ = font_type::toy_font;
  // The handle class declares a copy constructor and no move constructor, so std::move copies
  // here: the count goes up by one and comes down again when the parameter dies.
  font.toy_face_ = std::move(face);
  return font;
}

pango_cairo_font pango_cairo_font::make_pango(pango_font_description_handle description) {
  pango_cairo_font font;
  font.mode_ = font_type::pango_font;
  font.pango_handle_ = std::move(description);
  return font;
}

pango_cairo_font create_toy(std::string_view family, cairo_font_slant_t slant,
                            cairo_font_weight_t weight) {
  // Cairo reports a failed creation as a face in an error state, not as null. Adopting it first
  // means that its reference is released when check throws.
  auto face = cairo_font_face_handle::adopt(
      cairo_toy_font_face_create(glib::object::c_string(family), slant, weight));
  check(face);
  return pango_cairo_font::make_toy(std::move(face));
}

pango_cairo_font create_pango(std::string_view family, PangoStyle style, PangoVariant variant,
                              PangoWeight weight, PangoStretch stretch, int size) {
  // The weight is checked before anything is allocated or set, so a refused weight leaves nothing
  // behind.
  const PangoWeight checked = checked_weight(weight);
  auto description = share(pango_font_description_new());
  pango_font_description_set_family(description.get(),
                                    glib::object::c_string(family_list(family)));
  pango_font_description_set_style(description.get(), style);
  pango_font_description_set_variant(description.get(), variant);
  pango_font_description_set_weight(description.get(), checked);
  pango_font_description_set_stretch(description.get(), stretch);
  // Pango stores sizes in units of 1/PANGO_SCALE point: with a scale of 1024, 12 points become
  // 12288. set_size takes such units directly, without this factor.
  pango_font_description_set_size(description.get(), size * PANGO_SCALE);
  return pango_cairo_font::make_pango(std::move(description));
}

// Parses Pango's text form of a description, the form store writes, and cleans its family list so
// that the result is stable when written and read again.
pango_cairo_font create_pango_from_description(std::string_view description) {
  PangoFontDescription* made =
      pango_font_description_from_string(glib::object::c_string(description));
  clean_family(made);
  return pango_cairo_font::make_pango(share(made));
}

// ---------------------------------------------------------------------------------------
// Queries

font_type get_type(const pango_cairo_font& font) {
  return font.mode();
}

// Null gives an empty string; a toy font without a face throws, through toy_face. The result is a
// string of its own and does not depend on the font afterwards.
std::string get_family(const pango_cairo_font& font) {
  switch (font.mode()) {
    case font_type::null_font:
      return {};
    case font_type::toy_font:
      return glib::object::copy(cairo_toy_font_face_get_family(toy_face(font)));
    case font_type::pango_font:
      return glib::object::copy(pango_font_description_get_family(font.pango_handle().get()));
  }
  return {};
}

cairo_font_slant_t get_slant(const pango_cairo_font& font) {
  switch (font.mode()) {
    case font_type::null_font:
      return CAIRO_FONT_SLANT_NORMAL;
    case font_type::toy_font:
      return cairo_toy_font_face_get_slant(toy_face(font));
    case font_type::pango_font:
      return to_slant(pango_font_description_get_style(font.pango_handle().get()));
  }
  return CAIRO_FONT_SLANT_NORMAL;
}

// For a Pango font the exact weight is read first and then cut down to normal or bold, so a weight
// outside named_weights throws here too.
cairo_font_weight_t get_weight(const pango_cairo_font& font) {
  switch (font.mode()) {
    case font_type::null_font:
      return CAIRO_FONT_WEIGHT_NORMAL;
    case font_type::toy_font:
      return cairo_toy_font_face_get_weight(toy_face(font));
    case font_type::pango_font:
      return to_cairo_weight(get_pango_weight(font));
  }
  return CAIRO_FONT_WEIGHT_NORMAL;
}

PangoWeight get_pango_weight(const pango_cairo_font& font) {
  switch (font.mode()) {
    case font_type::null_font:
      return PANGO_WEIGHT_NORMAL;
    case font_type::toy_font:
      return to_pango_weight(cairo_toy_font_face_get_weight(toy_face(font)));
    case font_type::pango_font:
      // The description may have been parsed from text or handed to make_pango, so its weight is
      // checked on reading as well.
      return checked_weight(pango_font_description_get_weight(font.pango_handle().get()));
  }
  return PANGO_WEIGHT_NORMAL;
}

namespace {

// Refuses, before Cairo or Pango see them, a text that is not UTF-8 and a text that would be
// drawn taller than largest_text_height pixels: such a font puts the font state that every
// text of the process shares in error. The height is the font's nominal size (Cairo's font
// matrix, or the Pango size at 96 dots per inch) times the context's scale (the square root
// of its matrix's determinant: a skew, however steep, keeps the height of the text).
void check_drawable(const pango_cairo_font& font, cairo_t* context, std::string_view text) {
  (void)gtk::layered::detail::checked_text(text);
  // Example: a 12 point Pango font is 12 * 96 / 72 = 16 pixels high, and under a matrix that
  // doubles both axes the determinant is 4, its root 2, and the height 32.
  cairo_matrix_t m;
  cairo_get_matrix(context, &m);
  double nominal = 0.0;
  if (font.mode() == font_type::pango_font) {
    nominal = pango_font_description_get_size(font.pango_handle().get()) /
              double(PANGO_SCALE) * 96.0 / 72.0;
  } else {
    cairo_matrix_t f;
    // Toy and null fonts carry no size of their own; it comes from the font matrix the context has
    // at this moment, so the caller must set it before measuring or drawing.
    cairo_get_font_matrix(context, &f);
    nominal = std::sqrt(std::abs(f.xx * f.yy - f.xy * f.yx));
  }
  const double stretch = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
  // Written as a negated <= so that a NaN from a broken matrix is refused as well; a plain > would
  // let it through.
  if (!(nominal * stretch <= gtk::layered::detail::largest_text_height)) {
    throw errors::constraint_error("Text too large to draw");
  }
}

}  // namespace

int get_size(const pango_cairo_font& font) {
  if (font.mode() == font_type::pango_font) {
    return pango_font_description_get_size(font.pango_handle().get());
  }
  return 12;
}

// ---------------------------------------------------------------------------------------
// Changes

void set_type(pango_cairo_font& font, font_type mode) {
  // Without this return, asking a Pango font for its own type would rebuild it and lose its
  // variant, stretch and size.
  if (mode == font.mode()) return;
  switch (mode) {
    case font_type::null_font:
      font = pango_cairo_font();
      break;
    case font_type::toy_font:
      // The three queries read the old font before the assignment replaces it. A null font gives
      // an empty family, normal slant and normal weight.
      font = create_toy(get_family(font), get_slant(font), get_weight(font));
      break;
    case font_type::pango_font:
      // Neither a toy nor a null font has a variant, a stretch or a size to carry over, so these
      // start at normal, normal and 12 points. A bold toy font arrives with weight 700.
      font = create_pango(get_family(font), to_style(get_slant(font)), PANGO_VARIANT_NORMAL,
                          get_pango_weight(font), PANGO_STRETCH_NORMAL, 12);
      break;
  }
}

// The toy branch builds a new face from the old slant and weight; the Pango branch edits the
// shared description in place. A null font ignores the call, as it does in the setters below.
void set_family(pango_cairo_font& font, std::string_view family) {
  if (font.mode() == font_type::toy_font) {
    cairo_font_face_t* face = toy_face(font);
    font = create_toy(family, cairo_toy_font_face_get_slant(face),
                      cairo_toy_font_face_get_weight(face));
  } else if (font.mode() == font_type::pango_font) {
    pango_font_description_set_family(font.pango_handle().get(),
                                      glib::object::c_string(family_list(family)));
  }
}

void set_slant(pango_cairo_font& font, cairo_font_slant_t slant) {
  if (font.mode() == font_type::toy_font) {
    cairo_font_face_t* face = toy_face(font);
    // The family string belongs to the old face. That is sound because create_toy finishes before
    // the assignment drops this font's reference to the face; if it throws, the font is unchanged.
    font = create_toy(cairo_toy_font_face_get_family(face), slant,
                      cairo_toy_font_face_get_weight(face));
  } else if (font.mode() == font_type::pango_font) {
    pango_font_description_set_style(font.pango_handle().get(), to_style(slant));
  }
}

void set_weight(pango_cairo_font& font, cairo_font_weight_t weight) {
  if (font.mode() == font_type::toy_font) {
    cairo_font_face_t* face = toy_face(font);
    font = create_toy(cairo_toy_font_face_get_family(face), cairo_toy_font_face_get_slant(face),
                      weight);
  } else if (font.mode() == font_type::pango_font) {
    // Cairo's two weights are written as 400 or 700, so a finer weight such as 300 is lost even
    // when normal is asked for.
    pango_font_description_set_weight(font.pango_handle().get(), to_pango_weight(weight));
  }
}

void set_weight(pango_cairo_font& font, PangoWeight weight) {
  // Checked before the mode is looked at, so an unknown weight throws for a null font too.
  const PangoWeight checked = checked_weight(weight);
  if (font.mode() == font_type::toy_font) {
    // The argument is a Cairo weight, which selects the other overload; this is not a recursion.
    set_weight(font, to_cairo_weight(checked));
  } else if (font.mode() == font_type::pango_font) {
    pango_font_description_set_weight(font.pango_handle().get(), checked);
  }
}

void set_size(pango_cairo_font& font, int size) {
  if (font.mode() == font_type::pango_font) {
    pango_font_description_set_size(font.pango_handle().get(), size);
  }
}

// ---------------------------------------------------------------------------------------
// Measuring and drawing

void get_text_extents(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                      cairo_text_extents_t& extents) {
  check_drawable(font, context, text);
  switch (font.mode()) {
    case font_type::null_font:
      extents = cairo_text_extents_t{};
      break;
    case font_type::toy_font:
      // The face stays on the context after the call; a caller that needs its former face must
      // save and restore the context.
      set_font(context, font.toy_face());
      cairo_text_extents(context, glib::object::c_string(text), &extents);
      break;
    case font_type::pango_font:
      // The temporary layout lives until the end of the whole expression, so its extents are read
      // before it is released.
      extents = layout_extents(create_text_layout(font.pango_handle(), context, text).get());
      break;
  }
}

void get_markup_extents(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                        cairo_text_extents_t& extents) {
  check_drawable(font, context, text);
  switch (font.mode()) {
    case font_type::null_font:
      extents = cairo_text_extents_t{};
      break;
    case font_type::toy_font:
      set_font(context, font.toy_face());
      // Cairo's text calls know no markup, so a toy font measures the bare text; show_markup
      // strips it the same way, which keeps measure and drawing in agreement.
      cairo_text_extents(context, glib::object::c_string(strip_tags(text)), &extents);
      break;
    case font_type::pango_font:
      extents = layout_extents(create_markup_layout(font.pango_handle(), context, text).get());
      break;
  }
}

void show_text(const pango_cairo_font& font, cairo_t* context, std::string_view text) {
  check_drawable(font, context, text);
  switch (font.mode()) {
    case font_type::null_font:
      break;
    case font_type::toy_font:
      set_font(context, font.toy_face());
      // Cairo puts the text's baseline at the current point, while the Pango branch below puts the
      // layout's top left corner there. The same point therefore gives different vertical
      // positions in the two modes.
      cairo_show_text(context, glib::object::c_string(text));
      break;
    case font_type::pango_font:
      pango_cairo_show_layout(context,
                              create_text_layout(font.pango_handle(), context, text).get());
      break;
  }
}

void show_markup(const pango_cairo_font& font, cairo_t* context, std::string_view text) {
  check_drawable(font, context, text);
  switch (font.mode()) {
    case font_type::null_font:
      break;
    case font_type::toy_font:
      set_font(context, font.toy_face());
      cairo_show_text(context, glib::object::c_string(strip_tags(text)));
      break;
    case font_type::pango_font:
      pango_cairo_show_layout(context,
                              create_markup_layout(font.pango_handle(), context, text).get());
      break;
  }
}

// Pango's markup parser does the work, so entities are decoded too: "<b>a &amp; b</b>" gives "a &
// b", while "a < b" does not parse and comes back as it is. The accelerator marker of 0 turns
// accelerator handling off, and the reason for a failed parse is not asked for.
std::string strip_tags(std::string_view text) {
  char* plain = nullptr;
  const glib::object::c_string markup(text);
  if (!pango_parse_markup(markup, static_cast<int>(text.size()), 0, nullptr, &plain, nullptr,
                          nullptr)) {
    return std::string(text);
  }
  return glib::object::take(plain);
}

void set_font(cairo_t* context, const cairo_font_face_handle& font) {
  // A context in error ignores later calls, so setting the face would silently do nothing; its
  // error is thrown first.
  if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
    throw errors::status_error(status_text(cairo_status(context)));
  }
  check(font);
  cairo_set_font_face(context, font.get());
  cairo_font_face_t* current = cairo_get_font_face(context);
  // Cairo returns the face it now uses, without a new reference. A different one is only logged,
  // and the caller goes on with whatever face the context has.
  if (current != font.get()) {
    glib::object::log_fault("Failed to set font: " + status_text(cairo_font_face_status(current)) +
                            " in Pango.Cairo.Fonts.Set_Font");
  }
}

// Null is tested first, with its own message; after that the face's own status decides.
void check(const cairo_font_face_handle& font) {
  if (font.get() == nullptr) throw errors::status_error("Null font");
  const cairo_status_t status = cairo_font_face_status(font.get());
  if (status != CAIRO_STATUS_SUCCESS) throw errors::status_error(status_text(status));
}

namespace {
// Only the count matters and no other data is published through it, so relaxed ordering is enough.
std::atomic<std::size_t> created_layouts{0};
}  // namespace

std::size_t layouts_created() noexcept {
  return created_layouts.load(std::memory_order_relaxed);
}

layout_ptr create_layout(cairo_t* context) {
  created_layouts.fetch_add(1, std::memory_order_relaxed);
  return layout_ptr(pango_cairo_create_layout(context));
}

// ---------------------------------------------------------------------------------------
// Kept layouts

layout_cache::surroundings::surroundings()
    : own(cairo_font_options_create()), target(cairo_font_options_create()) {}

// Cheap tests come first: the four matrix numbers, then the context's font options, then those of
// its target. The matrix's x0 and y0 are left out on purpose, so drawing the same text at another
// place does not count as a change.
bool layout_cache::surroundings::same(cairo_t* context) const {
  cairo_matrix_t m;
  cairo_get_matrix(context, &m);
  if (m.xx != matrix.xx || m.yx != matrix.yx || m.xy != matrix.xy || m.yy != matrix.yy) {
    return false;
  }
  const options_ptr now_own(cairo_font_options_create());
  // Cairo fills an options object that already exists, hence a fresh one for each reading. These
  // are only the options set on the context itself; the surface's are separate and are compared
  // below.
  cairo_get_font_options(context, now_own.get());
  if (!cairo_font_options_equal(now_own.get(), own.get())) return false;
  const options_ptr now_target(cairo_font_options_create());
  cairo_surface_get_font_options(cairo_get_target(context), now_target.get());
  return cairo_font_options_equal(now_target.get(), target.get()) != 0;
}

// Call this right after the layout was made or updated on the same context; recorded at another
// time, it would make same() accept a layout shaped for something else.
void layout_cache::surroundings::take(cairo_t* context) {
  cairo_get_matrix(context, &matrix);
  cairo_get_font_options(context, own.get());
  cairo_surface_get_font_options(cairo_get_target(context), target.get());
}

// Only the limit is copied; this cache's own layouts are dropped, and it refills on use.
// Self-assignment keeps them.
layout_cache& layout_cache::operator=(const layout_cache& other) noexcept {
  if (this != &other) {
    clear();
    limit_ = other.limit_;
  }
  return *this;
}

// Releases the layouts, so pointers that get returned earlier are no longer valid.
void layout_cache::clear() noexcept {
  entries_.clear();
  font_.reset();
}

// Looks for a layout with the same use, markup flag and text, and makes one when there is none.
// The pointer is borrowed: the caller must not release it, and a later get may drop it by eviction
// or a font change. The font must be a Pango font, since its description is read without a check;
// the two callers below see to that.
PangoLayout* layout_cache::get(const pango_cairo_font& font, cairo_t* context,
                               std::string_view text, bool markup, layout_use use) {
  const PangoFontDescription* description = font.pango_handle().get();
  // Compared by value with a private copy, because setters edit the shared description in place:
  // the pointer would stay the same while the font changed. The cache serves one font at a time,
  // so alternating between two fonts empties it at each switch.
  if (!font_ || !pango_font_description_equal(font_.get(), description)) {
    entries_.clear();
    font_.reset(pango_font_description_copy(description));
  }
  // One tick per call, so a larger used value means a more recent use.
  ++clock_;
  for (entry& e : entries_) {
    if (e.use == use && e.markup == markup && e.text == text) {
      e.used = clock_;
      // A layout takes the context's transformation (but its translation) and font options,
      // those of the context and of its target. Pango shapes the layout anew on each update,
      // even an update that changes none of them: only a change is passed on.
      if (!e.shaped_for.same(context)) {
        pango_cairo_update_layout(context, e.layout.get());
        e.shaped_for.take(context);
      }
      return e.layout.get();
    }
  }
  // Made before anything is evicted, so if this throws the kept entries stay.
  layout_ptr made = markup ? create_markup_layout(font.pango_handle(), context, text)
                           : create_text_layout(font.pango_handle(), context, text);
  // Evicts the entry with the smallest used: with a limit of 2 and uses of 5 and 3, a third text
  // replaces the one with 3. The limit is at least 1, so the list is not empty here and there is
  // an element to erase.
  if (entries_.size() >= limit_) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const entry& a, const entry& b) { return a.used < b.used; });
    entries_.erase(oldest);
  }
  entries_.push_back(entry{std::string(text), markup, use, std::move(made), clock_, {}});
  // A new layout already took its settings from this context, so they are only recorded, with no
  // update.
  entries_.back().shaped_for.take(context);
  return entries_.back().layout.get();
}

void get_markup_extents(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                        cairo_text_extents_t& extents, layout_cache& cache) {
  // Other modes have no layout to keep and go to the overload without a cache, which makes its own
  // check_drawable call.
  if (font.mode() != font_type::pango_font) {
    get_markup_extents(font, context, text, extents);
    return;
  }
  // Needed even when the layout is already kept: the text may be the same while the context's
  // scale has grown past the limit.
  check_drawable(font, context, text);
  extents = layout_extents(cache.get(font, context, text, true, layout_use::measure));
}

void show_markup(const pango_cairo_font& font, cairo_t* context, std::string_view text,
                 layout_cache& cache) {
  if (font.mode() != font_type::pango_font) {
    show_markup(font, context, text);
    return;
  }
  check_drawable(font, context, text);
  pango_cairo_show_layout(context, cache.get(font, context, text, true, layout_use::show));
}

// The length is passed along, so the text needs no closing zero. Pango copies the description and
// the text into the layout; later changes to the shared description do not reach it.
layout_ptr create_text_layout(const pango_font_description_handle& handle, cairo_t* context,
                              std::string_view text) {
  layout_ptr layout = create_layout(context);
  pango_layout_set_font_description(layout.get(), handle.get());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

// Differs from create_text_layout only in that the text is parsed as markup, whose attributes
// apply on top of the description set before.
layout_ptr create_markup_layout(const pango_font_description_handle& handle, cairo_t* context,
                                std::string_view text) {
  layout_ptr layout = create_layout(context);
  pango_layout_set_font_description(layout.get(), handle.get());
  pango_layout_set_markup(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

// ---------------------------------------------------------------------------------------
// Layer stream

void store(gtk::layered::stream_io::stream_type& stream, const pango_cairo_font& font) {
  namespace io = gtk::layered::stream_io;
  // The mode goes first as the enumerator's number: 0 null, 1 toy, 2 Pango. Reordering font_type
  // would change the meaning of streams already written. A null font writes nothing more.
  io::guint_io::store(stream, static_cast<guint>(font.mode()));
  switch (font.mode()) {
    case font_type::null_font:
      break;
    case font_type::toy_font:
      io::store(stream, toy_face(font));
      break;
    case font_type::pango_font: {
      // The description travels as Pango's text form, which restore parses again.
      const std::string text =
          glib::object::take(pango_font_description_to_string(font.pango_handle().get()));
      io::store(stream, std::string_view(text));
      break;
    }
  }
}

// Reads in the order store writes. The font is assigned only after its data has been read and
// accepted, so an exception leaves it as it was.
void restore(gtk::layered::stream_io::stream_type& stream, pango_cairo_font& font) {
  namespace io = gtk::layered::stream_io;
  const guint type = io::guint_io::restore(stream);
  // Tested before the cast, because font_type is one byte wide: 256 would be cut to 0 and pass for
  // a null font.
  if (type > 2) throw errors::data_error("Font type out of range");
  switch (static_cast<font_type>(type)) {
    case font_type::null_font:
      font = pango_cairo_font();
      break;
    case font_type::toy_font:
      // release gives up the restored face's reference and adopt takes it over, so the count stays
      // right without another reference.
      font = pango_cairo_font::make_toy(
          cairo_font_face_handle::adopt(io::restore_font_face(stream).release()));
      break;
    case font_type::pango_font: {
      std::string text;
      io::restore(stream, text);
      // Pango takes a description as UTF-8 and mends another text differently at each read.
      font = create_pango_from_description(gtk::layered::detail::checked_text(text));
      break;
    }
  }
}

}  // namespace pango::cairo::fonts
