// The labels of a straight scale: one short text at each tick position along a line from
// `from` in the direction `scale_angle`, each scaled to one ink height and width factor,
// turned by `text_angle` and aligned on its position by its left edge, right edge or
// centre. Texts are plain or Pango markup.
#pragma once

#include "gtk/enums/string_lists.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/detail/annotation_texts.hpp"
#include "pango/cairo/fonts.hpp"

namespace gtk::layered::flat_annotation {

// The most positions one drawing visits.
inline constexpr long max_positions = 100'000;

// The GLib enumeration type "text-alignment" of the alignment property.
[[nodiscard]] GType alignment_type();

class flat_annotation_layer : public abstract_layer, public detail::annotation_base {
public:
  flat_annotation_layer() : annotation_base(1.0) {}

  struct placement {
    double step = 1.0;
    tick_number first = 1;
    tick_number skipped = tick_number_last;
    cairo_tuple from;
    double length = 0.0;
    double scale_angle = 0.0;
    pango::cairo::fonts::pango_cairo_font face;
    double height = 12.0;
    double stretch = 1.0;
    GdkColor color{};
    double text_angle = 0.0;
    alignment justify = alignment::center;
  };

  static flat_annotation_layer* add_flat_annotation(layer_location& under, GList* texts,
                                                    const placement& where, bool markup = false,
                                                    bool scaled = false);
  static flat_annotation_layer* add_flat_annotation(
      layer_location& under, const gtk::enums::string_lists::controlled_string_list& texts,
      const placement& where, bool markup = false, bool scaled = false);
  static flat_annotation_layer* add_flat_annotation(layer_location& under, std::string_view texts,
                                                    const placement& where, char delimiter = ' ',
                                                    bool markup = false, bool scaled = false);
  static flat_annotation_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] cairo_tuple get_from() const { return from_; }
  [[nodiscard]] alignment get_justify() const { return justify_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] double get_scale_angle() const { return scale_angle_; }
  [[nodiscard]] double get_text_angle() const { return text_angle_; }
  // Refuses, in this order: "Step is too small", a tick number out of range (no text),
  // "First tick is greater than the skipped tick", "Non-positive height",
  // "Non-positive stretch"; nothing changes then.
  void set(const tick_parameters& ticks, cairo_tuple from, double length, double scale_angle,
           const pango::cairo::fonts::pango_cairo_font& face, double height, double stretch,
           const GdkColor& color, double text_angle, alignment justify);

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 20; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return updated_; }
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  static flat_annotation_layer* make(layer_location& under, detail::annotation_texts::list texts,
                                     const placement& where, bool scaled);

  cairo_tuple from_;
  double length_ = 0.0;
  double scale_angle_ = 0.0;
  double text_angle_ = 0.0;
  alignment justify_ = alignment::center;
};

using flat_annotation_ptr = flat_annotation_layer*;

}  // namespace gtk::layered::flat_annotation
