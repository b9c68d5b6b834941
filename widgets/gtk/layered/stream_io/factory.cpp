// Whole layered widgets in the layer stream: the tag of each layer class and the restore
// of a stored stack, rebuilt in its stored order around bordered layers' foregrounds.
#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "gtk/layered/abstract_bordered.hpp"
#include "gtk/layered/arc.hpp"
#include "gtk/layered/bar.hpp"
#include "gtk/layered/cache.hpp"
#include "gtk/layered/cap.hpp"
#include "gtk/layered/clock_hand.hpp"
#include "gtk/layered/elliptic_annotation.hpp"
#include "gtk/layered/elliptic_background.hpp"
#include "gtk/layered/elliptic_bar.hpp"
#include "gtk/layered/elliptic_scale.hpp"
#include "gtk/layered/flat_annotation.hpp"
#include "gtk/layered/flat_needle.hpp"
#include "gtk/layered/flat_scale.hpp"
#include "gtk/layered/label.hpp"
#include "gtk/layered/needle.hpp"
#include "gtk/layered/rectangular_background.hpp"
#include "gtk/layered/rectangular_clip_region.hpp"
#include "gtk/layered/sector_needle.hpp"
#include "gtk/layered/stream_io.hpp"
#include "textora/errors.hpp"

namespace gtk::layered::stream_io {

namespace {

// The literals of layer_type in code order.
constexpr const char* type_names[] = {"none",
                                      "arc_layer",
                                      "bar_layer",
                                      "cache_layer",
                                      "cap_layer",
                                      "clock_hand_layer",
                                      "elliptic_annotation_layer",
                                      "elliptic_background_layer",
                                      "elliptic_bar_layer",
                                      "elliptic_scale_layer",
                                      "flat_annotation_layer",
                                      "flat_needle_layer",
                                      "flat_scale_layer",
                                      "foreground_layer",
                                      "label_layer",
                                      "needle_layer",
                                      "rectangular_background_layer",
                                      "rectangular_clip_region_on_layer",
                                      "rectangular_clip_region_off_layer",
                                      "sector_needle_layer"};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because the three-iterator std::equal reads as many characters of
  // `b` as `a` has. The casts keep characters with the top bit set from reaching std::tolower as
  // negative values, which it does not accept.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the next layer goes after `layer`: the layer above it, or the widget when it is
// the top one.
layer_location* above_of(abstract_layer& layer) {
  return &layer.atop();
}

// A code that names no class restored here (none, foreground or off-layer reach this
// only by mistake).
[[noreturn]] void not_available(layer_type type) {
  throw errors::use_error(std::string("Layer type not available: ") +
                          type_names[static_cast<int>(type)]);
}

// The add of a class reads the record that follows the tag and places the new layer beneath
// `under`. A new storable class needs a literal in layer_type, its name at the same position in
// type_names and a case here.
abstract_layer* add_layer(layer_type type, layer_location& under, stream_type& stream) {
  switch (type) {
    case layer_type::arc_layer:
      return arc::arc_layer::add(under, stream);
    case layer_type::bar_layer:
      return bar::bar_layer::add(under, stream);
    case layer_type::cache_layer:
      return cache::cache_layer::add(under, stream);
    case layer_type::cap_layer:
      return cap::cap_layer::add(under, stream);
    case layer_type::clock_hand_layer:
      return clock_hand::clock_hand_layer::add(under, stream);
    case layer_type::elliptic_annotation_layer:
      return elliptic_annotation::elliptic_annotation_layer::add(under, stream);
    case layer_type::elliptic_background_layer:
      return elliptic_background::elliptic_background_layer::add(under, stream);
    case layer_type::elliptic_bar_layer:
      return elliptic_bar::elliptic_bar_layer::add(under, stream);
    case layer_type::elliptic_scale_layer:
      return elliptic_scale::elliptic_scale_layer::add(under, stream);
    case layer_type::flat_annotation_layer:
      return flat_annotation::flat_annotation_layer::add(under, stream);
    case layer_type::flat_needle_layer:
      return flat_needle::flat_needle_layer::add(under, stream);
    case layer_type::flat_scale_layer:
      return flat_scale::flat_scale_layer::add(under, stream);
    case layer_type::label_layer:
      return label::label_layer::add(under, stream);
    case layer_type::needle_layer:
      return needle::needle_layer::add(under, stream);
    case layer_type::rectangular_background_layer:
      return rectangular_background::rectangular_background_layer::add(under, stream);
    case layer_type::rectangular_clip_region_on_layer:
      return rectangular_clip_region::rectangular_clip_region_on_layer::add(under, stream);
    case layer_type::sector_needle_layer:
      return sector_needle::sector_needle_layer::add(under, stream);
    default:
      not_available(type);
  }
}

}  // namespace

std::string get_class_name(const abstract_layer& layer) {
  // typeid applied to a reference of a polymorphic class names the class of the object itself, not
  // abstract_layer. The name comes in the ABI's encoded form.
  const char* mangled = typeid(layer).name();
  int status = 0;
  // The readable name is allocated with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // When decoding fails, the encoded name is used as it stands.
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  std::string dotted;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "::") == 0) {
      dotted += '.';
      // Steps over the second colon, which would otherwise be copied and give "GTK.:LAYERED".
      ++i;
    } else {
      dotted += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
  }
  return dotted;
}

layer_type get_type(const abstract_layer& layer) {
  const std::string name = get_class_name(layer);
  // For GTK.LAYERED.ARC.ARC_LAYER the part after the last dot is ARC_LAYER, which matches
  // "arc_layer" at index 1 and so gives layer_type::arc_layer. The namespaces in front play no
  // part in the match.
  const std::size_t dot = name.rfind('.');
  const std::string_view simple =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
  for (std::size_t code = 0; code < std::size(type_names); ++code) {
    // The index is the code, so type_names must keep the order of layer_type; a name out of place
    // would store a wrong tag without any error.
    if (same_ignoring_case(simple, type_names[code])) return static_cast<layer_type>(code);
  }
  throw errors::constraint_error("Don't know how to store " + name);
}

void store(stream_type& stream, const gtk_layered_record& widget) {
  store(stream, widget.get_aspect_ratio());
  // A widget without layers is stored as its aspect ratio and the closing tag alone.
  if (abstract_layer* const bottom = widget.get_lower()) {
    abstract_layer* layer = bottom;
    do {
      // The tag is found before the layer writes, so a class without one throws with nothing of
      // its own in the stream; the records of the layers below it are already there.
      store(stream, get_type(*layer));
      layer->store(stream);
      // The layers form a ring, so the walk ends on coming back to the bottom one and not on a
      // null pointer.
      layer = layer->next;
    } while (layer != bottom);
  }
  // The stream holds no count of layers: restore stops at this tag and would otherwise read on
  // into whatever follows.
  store(stream, layer_type::none);
}

void restore(stream_type& stream, gtk_layered_record& widget) {
  double aspect_ratio = 0.0;
  restore(stream, aspect_ratio);
  widget.set_aspect_ratio(aspect_ratio);
  // `location` is what the next layer goes beneath, at first the widget itself, which means on top
  // of the stack. Take a bordered background, a needle and the foreground: after the background it
  // is the foreground above it, the needle goes in beneath that, and the foreground's tag then
  // moves it on to the widget.
  layer_location* location = &widget;
  for (;;) {
    layer_type type = layer_type::none;
    restore(stream, type);
    switch (type) {
      case layer_type::none:
        return;
      case layer_type::foreground_layer:
      case layer_type::rectangular_clip_region_off_layer:
        // These layers come into being with the layer they belong to, so nothing is added and no
        // record is read: their own store must write nothing after the tag. When `location` is the
        // widget, the cast gives null and the place stays.
        if (auto* layer = dynamic_cast<abstract_layer*>(location)) location = above_of(*layer);
        break;
      default:
        location = above_of(*add_layer(type, *location, stream));
        break;
    }
  }
}

}  // namespace gtk::layered::stream_io
