/*
 * Turns numbers, enumerations, colours, geometry records, text, bit arrays, adjustments and font
 * faces into octets and back. Composite values are written as their parts in a fixed order, down
 * to integers in groups of seven bits and raw octets. No type tags are written, so a restore has
 * to ask for the same types in the same order as the store. A stream that ends early raises
 * end_error, and codes or numbers out of range raise data_error or constraint_error. Field order
 * and enumeration codes are the format itself: changing either makes streams already stored read
 * differently.
 */
#include "gtk/layered/stream_io.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <type_traits>

#include "gtk/layered/detail/layer_support.hpp"
#include "textora/errors.hpp"

namespace gtk::layered::stream_io {

namespace {

// The limit for stored lengths, kept by writer and reader alike, so that a length written here is
// also accepted back.
constexpr std::uint32_t largest_count = 0x7FFF'FFFF;
// Reading in pieces lets memory grow with the octets that really arrive, not with the length the
// stream announces.
constexpr std::size_t run = 4096;  // octets read at once for strings and bit arrays

std::uint8_t read_octet(stream_type& stream) {
  std::uint8_t octet = 0;
  read_octets(stream, std::span<std::uint8_t>(&octet, 1));
  return octet;
}

void write_octet(stream_type& stream, std::uint8_t octet) {
  stream.write(std::span<const std::uint8_t>(&octet, 1));
}

template <class E>
void store_enum(stream_type& stream, E value) {
  guint16_io::store(stream, static_cast<std::uint16_t>(value));
}

// `last` is the highest accepted code. The check comes before the cast, so no value outside the
// enumeration's codes gets through.
template <class E>
E restore_enum(stream_type& stream, unsigned last, const char* message) {
  const std::uint16_t code = guint16_io::restore(stream);
  if (code > last) throw errors::data_error(message);
  return static_cast<E>(code);
}

std::uint32_t restore_count(stream_type& stream) {
  const std::uint32_t count = unsigned_32_io::restore(stream);
  if (count > largest_count) throw errors::constraint_error("Length out of range");
  return count;
}

// Maps 0.0 to 1.0 onto 0 to 65535, rounding to the nearest step: 0.5 gives 32767.5 and becomes
// 32768. The bounds admit what still rounds into the range, and the negated test also refuses a
// NaN, which fails both comparisons.
std::uint16_t channel(double value) {
  const double product = value * 65535.0;
  if (!(product > -0.5 && product < 65535.5)) throw errors::constraint_error();
  return static_cast<std::uint16_t>(std::round(product));
}

}  // namespace

// Fills the whole span or throws. A stream may deliver less than was asked for, so the loop goes
// on with the remainder; an empty span reads nothing.
void read_octets(stream_type& stream, std::span<std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t got = stream.read(data.subspan(done));
    if (got == 0) throw errors::end_error("End of stream");
    done += got;
  }
}

// Writes seven bits to an octet, lowest group first, with the top bit set on all octets but the
// last. 300 becomes 172 (44 plus the 128 mark) and then 2; a value up to 127 takes one octet.
template <class T>
void varint_codec<T>::store(stream_type& stream, T value) {
  while (value > 127) {
    write_octet(stream, static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value = static_cast<T>(value >> 7);
  }
  write_octet(stream, static_cast<std::uint8_t>(value));
}

template <class T>
T varint_codec<T>::restore(stream_type& stream) {
  // Unsigned 64-bit arithmetic wraps: the factor turns 0 past the width and surplus
  // octets contribute nothing, for every narrower width as well after the cast.
  std::uint64_t result = 0;
  // The weight of the next group: 1, 128, 16384 and so on. Reading 172 and 2 gives 44 * 1 + 2 *
  // 128 = 300.
  std::uint64_t factor = 1;
  for (;;) {
    const std::uint8_t octet = read_octet(stream);
    result += static_cast<std::uint64_t>(octet & 0x7F) * factor;
    factor *= 128;
    // A clear top bit ends the number.
    if (octet < 128) return static_cast<T>(result);
  }
}

// The member templates are defined in this source file, so a width has to be instantiated here
// before other sources can link against it.
template struct varint_codec<std::uint16_t>;
template struct varint_codec<std::uint32_t>;
template struct varint_codec<std::uint64_t>;

void store(stream_type& stream, guint value) {
  guint_io::store(stream, value);
}
void restore(stream_type& stream, guint& value) {
  value = guint_io::restore(stream);
}

// Writes a double as two integers: a mantissa in units of 2^-30, and a word with the exponent
// times 4, plus 2 for a negative exponent and 1 for a negative value. 10.0 has e = 3 and f = 1.25,
// giving 1342177280 and 12; -10.0 gives the same mantissa and 13. The mantissa keeps about nine
// decimal digits, so a value may come back slightly changed.
void store(stream_type& stream, double value) {
  if (!std::isfinite(value)) throw errors::constraint_error("Non-finite number");
  double f = std::abs(value);
  int e = 0;
  // Zero has no logarithm; it skips the scaling and is stored as two zeros. Negative zero is
  // stored the same way, as it is not below 0.0.
  if (f > 0.0) {
    // Rounding to the nearest exponent keeps f between about 0.71 and 1.41, so the mantissa stays
    // below 2^31 and fits its 32 bits.
    e = static_cast<int>(std::round(std::log(f) / std::log(2.0)));
    // ldexp, not a literal power of two: 2^e itself overflows or vanishes at the ends of
    // the range while f / 2^e is fine.
    f = std::ldexp(f, -e);
  }
  auto mantissa = static_cast<std::uint32_t>(std::llround(std::ldexp(f, 30)));
  // At the top of the range the rounded mantissa can carry the value past the largest
  // double; one unit less reads back finite, within the same rounding.
  if (!std::isfinite(std::ldexp(static_cast<double>(mantissa), e - 30))) --mantissa;
  std::uint32_t word = static_cast<std::uint32_t>(std::abs(e)) * 4;
  if (e < 0) word += 2;
  if (value < 0.0) word += 1;
  unsigned_32_io::store(stream, mantissa);
  unsigned_32_io::store(stream, word);
}

// Undoes the two-integer form: the word 14 is 3 * 4 + 2, a positive value with exponent -3, so the
// mantissa is divided by 2^30 and then by 8.
void restore(stream_type& stream, double& value) {
  const std::uint32_t mantissa = unsigned_32_io::restore(stream);
  const std::uint32_t word = unsigned_32_io::restore(stream);
  double result = std::ldexp(static_cast<double>(mantissa), -30);
  if ((word & 1) != 0) result = -result;
  // The exponent can exceed int: anything that large over- or underflows all the same.
  const auto k = static_cast<int>(std::min<std::uint32_t>(word / 4, 100000));
  result = (word & 2) != 0 ? std::ldexp(result, -k) : std::ldexp(result, k);
  // An exponent that is too large ends here as infinity and is refused, while one that is too
  // small fades to zero and is accepted. `value` is written only after this test.
  if (!std::isfinite(result)) throw errors::constraint_error("Non-finite number");
  value = result;
}

void store(stream_type& stream, alignment value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, alignment& value) {
  // The number passed is the highest code of the enumeration. When an enumerator is added at the
  // end it has to be raised too, or restore refuses what store has written.
  value = restore_enum<alignment>(stream, 2, "Alignment out of range");
}
void store(stream_type& stream, cairo_font_slant_t value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, cairo_font_slant_t& value) {
  value = restore_enum<cairo_font_slant_t>(stream, 2, "Cairo_Font_Slant out of range");
}
void store(stream_type& stream, cairo_font_weight_t value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, cairo_font_weight_t& value) {
  value = restore_enum<cairo_font_weight_t>(stream, 1, "Cairo_Font_Weight out of range");
}
void store(stream_type& stream, cairo_line_cap_t value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, cairo_line_cap_t& value) {
  value = restore_enum<cairo_line_cap_t>(stream, 2, "Cairo_Line_Cap out of range");
}
void store(stream_type& stream, elliptic_shape_type value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, elliptic_shape_type& value) {
  value = restore_enum<elliptic_shape_type>(stream, 2, "Elliptic_Shape_Type out of range");
}
void store(stream_type& stream, GtkShadowType value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, GtkShadowType& value) {
  value = restore_enum<GtkShadowType>(stream, 4, "Gtk_Shadow_Type out of range");
}
void store(stream_type& stream, interpolation_mode value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, interpolation_mode& value) {
  value = restore_enum<interpolation_mode>(stream, 1, "Interpolation_Mode out of range");
}
void store(stream_type& stream, text_transformation value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, text_transformation& value) {
  value = restore_enum<text_transformation>(stream, 4, "Text_Transformation out of range");
}
void store(stream_type& stream, vertical_alignment value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, vertical_alignment& value) {
  value = restore_enum<vertical_alignment>(stream, 2, "Vertical alignment out of range");
}
void store(stream_type& stream, waveform_drawing_method value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, waveform_drawing_method& value) {
  value = restore_enum<waveform_drawing_method>(stream, 1,
                                                "Waveform_Drawing_Method out of range");
}
void store(stream_type& stream, layer_type value) {
  store_enum(stream, value);
}
void restore(stream_type& stream, layer_type& value) {
  // Codes 0 to 19 are accepted, in the numbering of the enumeration itself, so its order is part
  // of the stored form.
  value = restore_enum<layer_type>(stream, 19, "Layer_Type out of range");
}

namespace {

// The stored fields of the plain records, in their stored order: one list serves both
// writing (a const record) and reading.
template <class T>
concept record_of = std::same_as<std::remove_const_t<T>, cairo_tuple> ||
                    std::same_as<std::remove_const_t<T>, ellipse_parameters> ||
                    std::same_as<std::remove_const_t<T>, end_parameters> ||
                    std::same_as<std::remove_const_t<T>, line_parameters>;

// Hands the fields to `each` in stored order. T is deduced const when writing, so the same list
// yields const references for store and writable ones for restore.
template <record_of T, class F>
void for_fields(T& value, F each) {
  using record = std::remove_const_t<T>;
  if constexpr (std::same_as<record, cairo_tuple>) {
    each(value.x);
    each(value.y);
  } else if constexpr (std::same_as<record, ellipse_parameters>) {
    // The centre is a record itself and goes through the cairo_tuple overload, which adds its x
    // and y at this place.
    each(value.center);
    each(value.major_curvature);
    each(value.minor_radius);
    each(value.angle);
  } else if constexpr (std::same_as<record, end_parameters>) {
    each(value.length);
    each(value.width);
    each(value.cap);
  } else {
    // The last branch is for line_parameters, the one type left by the concept. Another record
    // admitted there needs a branch of its own.
    each(value.width);
    each(value.color);
    each(value.line_cap);
  }
}

template <record_of T>
void store_fields(stream_type& stream, const T& value) {
  for_fields(value, [&stream](const auto& field) { store(stream, field); });
}

template <record_of T>
void restore_fields(stream_type& stream, T& value) {
  // Fields are written in place, one after another: if a later read throws, the earlier ones
  // already hold their new values.
  for_fields(value, [&stream](auto& field) { restore(stream, field); });
}

}  // namespace

void store(stream_type& stream, const cairo_tuple& value) {
  store_fields(stream, value);
}
void restore(stream_type& stream, cairo_tuple& value) {
  restore_fields(stream, value);
}

void store(stream_type& stream, const ellipse_parameters& value) {
  store_fields(stream, value);
}
void restore(stream_type& stream, ellipse_parameters& value) {
  restore_fields(stream, value);
}

void store(stream_type& stream, const elliptic_arc_closure& value) {
  // The shape goes first because it tells the reader what follows: a centre for a sector, an
  // ellipse for a bagel, nothing for a segment.
  store(stream, value.shape);
  switch (value.shape) {
    case elliptic_shape_type::sector:
      store(stream, value.center);
      break;
    case elliptic_shape_type::segment:
      break;
    case elliptic_shape_type::bagel:
      store(stream, value.arc);
      break;
  }
}
void restore(stream_type& stream, elliptic_arc_closure& value) {
  // Read into a fresh closure, so a failure leaves `value` untouched and the parts the shape does
  // not use come back at their defaults instead of keeping old contents.
  elliptic_arc_closure result;
  restore(stream, result.shape);
  switch (result.shape) {
    case elliptic_shape_type::sector:
      restore(stream, result.center);
      break;
    case elliptic_shape_type::segment:
      break;
    case elliptic_shape_type::bagel:
      restore(stream, result.arc);
      break;
  }
  value = result;
}

void store(stream_type& stream, const end_parameters& value) {
  store_fields(stream, value);
}
void restore(stream_type& stream, end_parameters& value) {
  restore_fields(stream, value);
}

void store(stream_type& stream, const line_parameters& value) {
  store_fields(stream, value);
}
void restore(stream_type& stream, line_parameters& value) {
  restore_fields(stream, value);
}

void store(stream_type& stream, const tick_parameters& value) {
  store(stream, value.step);
  unsigned_64_io::store(stream, value.first);
  unsigned_64_io::store(stream, value.skipped);
}
void restore(stream_type& stream, tick_parameters& value) {
  restore(stream, value.step);
  // Both tick numbers pass check_tick_number before they are kept; step is a plain double and has
  // only to be finite.
  value.first = check_tick_number(unsigned_64_io::restore(stream));
  value.skipped = check_tick_number(unsigned_64_io::restore(stream));
}

// Only the three channels are stored. The pixel field is left out and comes back as 0.
void store(stream_type& stream, const GdkColor& value) {
  guint16_io::store(stream, value.red);
  guint16_io::store(stream, value.green);
  guint16_io::store(stream, value.blue);
}
void restore(stream_type& stream, GdkColor& value) {
  GdkColor result{};
  result.red = guint16_io::restore(stream);
  result.green = guint16_io::restore(stream);
  result.blue = guint16_io::restore(stream);
  value = result;
}

void store(stream_type& stream, const GdkRGBA& value) {
  // The channels are kept in 16 bits, so 0.5 is stored as 32768 and read back as about 0.500008. A
  // channel that does not round into 0 to 65535 throws.
  guint16_io::store(stream, channel(value.red));
  guint16_io::store(stream, channel(value.green));
  guint16_io::store(stream, channel(value.blue));
  guint16_io::store(stream, channel(value.alpha));
}
void restore(stream_type& stream, GdkRGBA& value) {
  value.red = guint16_io::restore(stream) / 65535.0;
  value.green = guint16_io::restore(stream) / 65535.0;
  value.blue = guint16_io::restore(stream) / 65535.0;
  value.alpha = guint16_io::restore(stream) / 65535.0;
}

void store(stream_type& stream, std::string_view value) {
  if (value.size() > largest_count) throw errors::constraint_error("Length out of range");
  // The length goes ahead of the octets and counts octets, not characters. An empty text is just
  // the length 0.
  unsigned_32_io::store(stream, static_cast<std::uint32_t>(value.size()));
  stream.write(textora::as_octets(value));
}

void restore(stream_type& stream, std::string& value) {
  std::size_t left = restore_count(stream);
  std::string result;
  std::array<std::uint8_t, run> buffer;
  while (left > 0) {
    // A text of 10000 octets is read as 4096, 4096 and 1808.
    const std::size_t part = std::min(left, run);
    read_octets(stream, std::span<std::uint8_t>(buffer.data(), part));
    result.append(reinterpret_cast<const char*>(buffer.data()), part);
    left -= part;
  }
  // Replaced only once the whole text has arrived; a stream that ends early leaves the old one.
  value = std::move(result);
}

// Writes the number of elements and then eight elements to an octet, the first in the lowest bit.
// True, false, true is stored as the count 3 and the octet 1 + 4 = 5.
void store(stream_type& stream, const bit_array& value) {
  if (value.size() > largest_count) throw errors::constraint_error("Length out of range");
  unsigned_32_io::store(stream, static_cast<std::uint32_t>(value.size()));
  std::uint8_t octet = 0;
  std::uint8_t mask = 1;
  for (const bool element : value) {
    if (element) octet |= mask;
    // The octet is full. The mask returns to 1, which also says that no bits are waiting.
    if (mask == 128) {
      write_octet(stream, octet);
      octet = 0;
      mask = 1;
    } else {
      mask = static_cast<std::uint8_t>(mask << 1);
    }
  }
  // Writes a last octet that is only partly filled. After exactly 8 elements the mask is 1 again
  // and nothing is added, nor for an empty array.
  if (mask > 1) write_octet(stream, octet);
}

void restore(stream_type& stream, bit_array& value) {
  const std::uint32_t count = restore_count(stream);
  bit_array result;
  std::array<std::uint8_t, run> buffer;
  std::uint32_t done = 0;
  while (done < count) {
    // At most 32768 elements a pass. Each pass but the last takes whole octets, so the next one
    // starts again at bit 0.
    const std::uint32_t elements = std::min<std::uint32_t>(count - done, run * 8);
    // Rounded up to match the partly filled last octet: 3 elements need 1 octet, 9 need 2.
    const std::size_t octets = (elements + 7) / 8;
    read_octets(stream, std::span<std::uint8_t>(buffer.data(), octets));
    for (std::uint32_t i = 0; i < elements; ++i) {
      result.push_back((buffer[i / 8] & (1u << (i % 8))) != 0);
    }
    done += elements;
  }
  value = std::move(result);
}

// Stores five of the adjustment's numbers; the page size is not among them.
void store(stream_type& stream, GtkAdjustment* value) {
  store(stream, gtk_adjustment_get_value(value));
  store(stream, gtk_adjustment_get_lower(value));
  store(stream, gtk_adjustment_get_upper(value));
  store(stream, gtk_adjustment_get_step_increment(value));
  store(stream, gtk_adjustment_get_page_increment(value));
}

GtkAdjustment* restore_adjustment(stream_type& stream) {
  double value = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  double step = 0.0;
  double page = 0.0;
  // Read one by one in stored order. They could not be read inside the call below, because C++
  // leaves the order in which arguments are evaluated open.
  restore(stream, value);
  restore(stream, lower);
  restore(stream, upper);
  restore(stream, step);
  restore(stream, page);
  // The page size comes back as 0. As GTK creates it, the new adjustment has a floating reference,
  // which the receiver has to sink.
  return gtk_adjustment_new(value, lower, upper, step, page, 0.0);
}

void store(stream_type& stream, cairo_font_face_t* value) {
  // These getters serve Cairo's toy font faces, so the face has to be one of them. Family, slant
  // and weight are all that is needed to create it again.
  store(stream, std::string_view(cairo_toy_font_face_get_family(value)));
  store(stream, cairo_toy_font_face_get_slant(value));
  store(stream, cairo_toy_font_face_get_weight(value));
}

font_face_ptr restore_font_face(stream_type& stream) {
  std::string family;
  cairo_font_slant_t slant = CAIRO_FONT_SLANT_NORMAL;
  cairo_font_weight_t weight = CAIRO_FONT_WEIGHT_NORMAL;
  restore(stream, family);
  restore(stream, slant);
  restore(stream, weight);
  // Cairo takes the family as UTF-8: another text would give a face in error.
  (void)detail::checked_text(family);
  // Cairo returns a new reference, and font_face_ptr takes it over.
  return font_face_ptr(cairo_toy_font_face_create(family.c_str(), slant, weight));
}

}  // namespace gtk::layered::stream_io
