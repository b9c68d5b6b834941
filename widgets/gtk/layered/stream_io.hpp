// The layer stream: the octet encoding in which layers write their parameters and read
// them back, item after item, with no header, length or checksum. A reader must read
// exactly the items the writer wrote; each layer class fixes the order of its own.
//
// Integers are variable-length ("varint": 7 bits an octet, least significant group first,
// bit 7 set on every octet but the last); a double is a mantissa and an exponent word;
// up to eight booleans share one varint; enumerations are their position.
//
// The stream is the caller's; reading past its end is an end_error. No state is kept
// here: any thread may use the primitives on a stream of its own.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/layered.hpp"
#include "textora/octet_stream.hpp"

namespace gtk::layered::stream_io {

using stream_type = textora::octet_stream;

// Reads exactly data.size() octets; fewer left in the stream is an end_error.
void read_octets(stream_type& stream, std::span<std::uint8_t> data);

// The varint codecs, one per value width. Reading keeps only the bits of the width: any
// number of continuation octets is accepted and the surplus dropped.
template <class T>
struct varint_codec {
  static void store(stream_type& stream, T value);
  [[nodiscard]] static T restore(stream_type& stream);
};
using guint16_io = varint_codec<std::uint16_t>;
using guint_io = varint_codec<guint>;
using unsigned_32_io = varint_codec<std::uint32_t>;
using unsigned_64_io = varint_codec<std::uint64_t>;

// The tag in front of each layer of a stored widget.
enum class layer_type : std::uint8_t {
  none,
  arc_layer,
  bar_layer,
  cache_layer,
  cap_layer,
  clock_hand_layer,
  elliptic_annotation_layer,
  elliptic_background_layer,
  elliptic_bar_layer,
  elliptic_scale_layer,
  flat_annotation_layer,
  flat_needle_layer,
  flat_scale_layer,
  foreground_layer,
  label_layer,
  needle_layer,
  rectangular_background_layer,
  rectangular_clip_region_on_layer,
  rectangular_clip_region_off_layer,
  sector_needle_layer,
};

using bit_array = std::vector<bool>;

struct font_face_deleter {
  void operator()(cairo_font_face_t* face) const noexcept { cairo_font_face_destroy(face); }
};
// One reference to a Cairo font face.
using font_face_ptr = std::unique_ptr<cairo_font_face_t, font_face_deleter>;

void store(stream_type& stream, guint value);
void restore(stream_type& stream, guint& value);

// Non-finite doubles are refused (constraint_error) before anything is written; a stored
// pair that does not give a finite number is refused when read.
void store(stream_type& stream, double value);
void restore(stream_type& stream, double& value);

// One to eight booleans in one varint, the k-th in bit k-1.
template <std::same_as<bool>... B>
  requires(sizeof...(B) >= 1 && sizeof...(B) <= 8)
void store(stream_type& stream, B... values) {
  std::uint16_t bits = 0;
  std::uint16_t mask = 1;
  ((bits = static_cast<std::uint16_t>(bits | (values ? mask : 0)), mask = std::uint16_t(mask << 1)),
   ...);
  guint16_io::store(stream, bits);
}
template <std::same_as<bool>... B>
  requires(sizeof...(B) >= 1 && sizeof...(B) <= 8)
void restore(stream_type& stream, B&... values) {
  const std::uint16_t bits = guint16_io::restore(stream);
  std::uint16_t mask = 1;
  ((values = (bits & mask) != 0, mask = std::uint16_t(mask << 1)), ...);
}

void store(stream_type& stream, alignment value);
void restore(stream_type& stream, alignment& value);
void store(stream_type& stream, cairo_font_slant_t value);
void restore(stream_type& stream, cairo_font_slant_t& value);
void store(stream_type& stream, cairo_font_weight_t value);
void restore(stream_type& stream, cairo_font_weight_t& value);
void store(stream_type& stream, cairo_line_cap_t value);
void restore(stream_type& stream, cairo_line_cap_t& value);
void store(stream_type& stream, elliptic_shape_type value);
void restore(stream_type& stream, elliptic_shape_type& value);
void store(stream_type& stream, GtkShadowType value);
void restore(stream_type& stream, GtkShadowType& value);
void store(stream_type& stream, interpolation_mode value);
void restore(stream_type& stream, interpolation_mode& value);
void store(stream_type& stream, text_transformation value);
void restore(stream_type& stream, text_transformation& value);
void store(stream_type& stream, vertical_alignment value);
void restore(stream_type& stream, vertical_alignment& value);
void store(stream_type& stream, waveform_drawing_method value);
void restore(stream_type& stream, waveform_drawing_method& value);
void store(stream_type& stream, layer_type value);
void restore(stream_type& stream, layer_type& value);

void store(stream_type& stream, const cairo_tuple& value);
void restore(stream_type& stream, cairo_tuple& value);
void store(stream_type& stream, const ellipse_parameters& value);
void restore(stream_type& stream, ellipse_parameters& value);
void store(stream_type& stream, const elliptic_arc_closure& value);
void restore(stream_type& stream, elliptic_arc_closure& value);
void store(stream_type& stream, const end_parameters& value);
void restore(stream_type& stream, end_parameters& value);
void store(stream_type& stream, const line_parameters& value);
void restore(stream_type& stream, line_parameters& value);
void store(stream_type& stream, const tick_parameters& value);
void restore(stream_type& stream, tick_parameters& value);
// The pixel value is not stored; a restored colour's pixel is 0.
void store(stream_type& stream, const GdkColor& value);
void restore(stream_type& stream, GdkColor& value);
void store(stream_type& stream, const GdkRGBA& value);
void restore(stream_type& stream, GdkRGBA& value);

// Strings and bit arrays are read in runs, so a forged count costs no more memory than
// the stream actually holds.
void store(stream_type& stream, std::string_view value);
void restore(stream_type& stream, std::string& value);
void store(stream_type& stream, const bit_array& value);
void restore(stream_type& stream, bit_array& value);

// Value, lower, upper, step and page increment; the page size is not stored. The restored
// adjustment is new and floating (page size 0).
void store(stream_type& stream, GtkAdjustment* value);
[[nodiscard]] GtkAdjustment* restore_adjustment(stream_type& stream);

// A toy face: family, slant, weight.
void store(stream_type& stream, cairo_font_face_t* value);
[[nodiscard]] font_face_ptr restore_font_face(stream_type& stream);

// Whole widgets: the aspect ratio, then each layer from the bottom up as its tag and its
// own record, then the tag `none`. Only the gauge layers, the cache and the bordered
// layers' foregrounds can be stored.

// The tag of the layer's class, found by the last component of its qualified name;
// "Don't know how to store " and the upper-case qualified name for other classes.
[[nodiscard]] layer_type get_type(const abstract_layer& layer);
// The class's upper-case dotted name, e.g. GTK.LAYERED.NEEDLE.NEEDLE_LAYER.
[[nodiscard]] std::string get_class_name(const abstract_layer& layer);
void store(stream_type& stream, const gtk_layered_record& widget);
// Sets the aspect ratio and adds the stored layers on top of the widget's own, in their
// stored order; a failure leaves the layers restored before it in the widget.
void restore(stream_type& stream, gtk_layered_record& widget);

}  // namespace gtk::layered::stream_io
