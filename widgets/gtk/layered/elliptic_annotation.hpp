// The labels of a round or elliptic scale: one short text at each tick position along an
// elliptic arc, each scaled to one ink height and width factor, coloured, and placed at
// its point moved inside, centred, moved outside, rotated along the arc or skewed.
// Texts are plain or Pango markup, drawn with a Cairo toy face or a Pango font.
#pragma once

#include "gtk/enums/string_lists.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/detail/annotation_texts.hpp"
#include "pango/cairo/fonts.hpp"

namespace gtk::layered::elliptic_annotation {

class elliptic_annotation_layer : public abstract_layer, public detail::annotation_base {
public:
  elliptic_annotation_layer() : annotation_base(std::numbers::pi / 12.0) {}

  struct placement {
    double step = std::numbers::pi / 12.0;
    tick_number first = 1;
    tick_number skipped = tick_number_last;
    ellipse_parameters ellipse{{0.0, 0.0}, 0.0, 0.5, 0.0};
    double from = 0.0;
    double length = 0.0;
    pango::cairo::fonts::pango_cairo_font face;
    double height = 12.0;
    double stretch = 1.0;
    text_transformation mode = text_transformation::moved_centered;
    GdkColor color{};
  };

  static elliptic_annotation_layer* add_elliptic_annotation(layer_location& under, GList* texts,
                                                            const placement& where,
                                                            bool markup = false,
                                                            bool scaled = false);
  static elliptic_annotation_layer* add_elliptic_annotation(
      layer_location& under, const gtk::enums::string_lists::controlled_string_list& texts,
      const placement& where, bool markup = false, bool scaled = false);
  static elliptic_annotation_layer* add_elliptic_annotation(layer_location& under,
                                                            std::string_view texts,
                                                            const placement& where,
                                                            char delimiter = ' ',
                                                            bool markup = false,
                                                            bool scaled = false);
  static elliptic_annotation_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  [[nodiscard]] ellipse_parameters get_ellipse() const { return ellipse_; }
  [[nodiscard]] double get_from() const { return from_; }
  [[nodiscard]] double get_length() const { return length_; }
  [[nodiscard]] text_transformation get_mode() const { return mode_; }
  // Refuses, in this order: "Step is too small", "First tick is greater than the skipped
  // tick", "Non-positive ellipse radius", "Negative ellipse curvature", "Non-positive
  // height", "Non-positive stretch"; nothing changes then.
  void set(const ellipse_parameters& ellipse, const tick_parameters& ticks, double from,
           double length, const pango::cairo::fonts::pango_cairo_font& face,
           text_transformation mode, double height, double stretch, const GdkColor& color);

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 22; }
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
  static elliptic_annotation_layer* make(layer_location& under,
                                         detail::annotation_texts::list texts,
                                         const placement& where, bool scaled);

  ellipse_parameters ellipse_{{0.0, 0.0}, 0.0, 0.5, 0.0};
  double from_ = 0.0;
  double length_ = 0.0;
  text_transformation mode_ = text_transformation::moved_centered;
};

using elliptic_annotation_ptr = elliptic_annotation_layer*;

}  // namespace gtk::layered::elliptic_annotation
