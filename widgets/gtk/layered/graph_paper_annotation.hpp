// The axis texts of a graph paper: one layer writes one text at each major tick of one axis,
// along a horizontal line (the x axis) or a vertical one (the y axis). The number class
// writes values with an engineering exponent; the time class writes times of day. The layer
// attaches itself to its paper, which tells it the raster, ranges and box whenever they
// change; the texts are rendered and placed when the layer is drawn. GTK thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/layered.hpp"
#include "gtk/layered/graph_paper.hpp"
#include "gtk/layered/waveform.hpp"
#include "pango/cairo/fonts.hpp"

namespace gtk::layered::graph_paper_annotation {

enum class axis_orientation : std::uint8_t { horizontal, vertical };
enum class axis_alignment : std::uint8_t { absolute, relative };

// Where the texts stand: the stretch from .. to along the line (left .. right or top ..
// bottom) and the line's place across it (a coordinate when absolute, a value of the other
// axis when relative).
struct axis_location {
  axis_orientation orientation = axis_orientation::horizontal;
  axis_alignment alignment = axis_alignment::relative;
  double from = -0.5;   // left or top
  double to = 0.5;      // right or bottom
  double value = 0.0;   // y_position, y_value, x_position or x_value
};

class graph_paper_annotation_layer;
using renderer_function = std::string (*)(graph_paper_annotation_layer& layer, double value,
                                          const waveform::rasters::scale& raster);

// " in Gtk.Layered.Graph_Paper_Annotation." followed by the name.
[[nodiscard]] std::string where(std::string_view name);

// The text of a time stamp (local time of day, and the date when it is not today) and of
// a time interval in seconds.
[[nodiscard]] std::string image(waveform::calendar_clock::time_point stamp);
[[nodiscard]] std::string image(std::chrono::nanoseconds interval);

class graph_paper_annotation_layer : public abstract_layer,
                                     public scalable_layer,
                                     public graph_paper::graph_paper_annotation_interface {
public:
  graph_paper_annotation_layer() = default;
  ~graph_paper_annotation_layer() override;

  static graph_paper_annotation_layer* add_graph_paper_annotation(
      layer_location& under, graph_paper::graph_paper_layer* paper,
      const axis_location& location, const pango::cairo::fonts::pango_cairo_font& face,
      double height, double stretch, const GdkColor& color, double text_angle,
      alignment justify_x, vertical_alignment justify_y, bool superscript,
      const GdkColor& background, double border, double overlap, fill_opacity opacity,
      bool scaled, bool enlarged);
  static graph_paper_annotation_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  // Refuses a height or stretch not above 0 and a reversed stretch of the line.
  void set(const axis_location& location, const pango::cairo::fonts::pango_cairo_font& face,
           double height, double stretch, const GdkColor& color, double text_angle,
           alignment justify_x, vertical_alignment justify_y, bool superscript,
           const GdkColor& background, double border, double overlap, fill_opacity opacity);
  void set_enlarged(bool enlarged);
  void set_face(const pango::cairo::fonts::pango_cairo_font& face);
  void set_renderer(renderer_function renderer) { renderer_ = renderer; }
  void set_scaled(bool scaled) override;
  void set_suffix(std::string_view suffix);
  // Text number `position` (from 1): an existing one or one past the last.
  void set_text(guint position, std::string_view text);

  [[nodiscard]] GdkColor get_background_color() const { return background_; }
  [[nodiscard]] double get_border() const { return border_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }
  [[nodiscard]] bool get_enlarged() const { return enlarged_; }
  [[nodiscard]] pango::cairo::fonts::pango_cairo_font get_face() const { return face_; }
  [[nodiscard]] alignment get_justify_x() const { return justify_x_; }
  [[nodiscard]] vertical_alignment get_justify_y() const { return justify_y_; }
  [[nodiscard]] double get_height() const { return height_; }
  [[nodiscard]] axis_location get_location() const { return location_; }
  [[nodiscard]] double get_opacity() const { return opacity_; }
  [[nodiscard]] double get_overlap() const { return overlap_; }
  [[nodiscard]] double get_stretch() const { return stretch_; }
  [[nodiscard]] std::string get_suffix() const { return suffix_.value_or(""); }
  [[nodiscard]] bool get_superscript() const { return superscript_; }
  [[nodiscard]] double get_text_angle() const { return text_angle_; }
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] graph_paper::graph_paper_layer* get_paper() const { return paper_; }
  // The stored tick texts (empty entries are none).
  [[nodiscard]] const std::vector<std::string>& get_texts() const { return texts_; }

  // The complete text of a value: rendered (or the renderer's) and the suffix.
  [[nodiscard]] std::string image(double value) const;
  [[nodiscard]] std::string render(double value,
                                   const waveform::rasters::scale& raster) const override;
  void changed(graph_paper::graph_paper_layer& paper, const cairo_box& box, double x1,
               double x2, double y1, double y2) override;
  void detached() override { paper_ = nullptr; }

  void draw(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 23; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return updated_; }
  void move(cairo_tuple offset) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

protected:
  template <class Layer>
  static Layer* create(std::unique_ptr<Layer> layer, layer_location& under,
                       graph_paper::graph_paper_layer* paper, const axis_location& location,
                       const pango::cairo::fonts::pango_cairo_font& face, double height,
                       double stretch, const GdkColor& color, double text_angle,
                       alignment justify_x, vertical_alignment justify_y, bool superscript,
                       const GdkColor& background, double border, double overlap,
                       fill_opacity opacity, bool scaled, bool enlarged);

private:
  class drawing;

  axis_location location_;
  graph_paper::graph_paper_layer* paper_ = nullptr;
  pango::cairo::fonts::pango_cairo_font face_;
  double height_ = 12.0;
  double stretch_ = 1.0;
  double text_angle_ = 0.0;
  GdkColor color_{};
  GdkColor background_{};
  double border_ = 2.0;
  double overlap_ = -2.0;
  double opacity_ = 1.0;
  std::vector<std::string> texts_;
  std::size_t rendered_ = 0;  // texts made by the last rendering; later ones are stale
  pango::cairo::fonts::layout_cache layouts_{32};  // of texts_, kept between frames
  std::optional<std::string> suffix_;
  alignment justify_x_ = alignment::center;
  vertical_alignment justify_y_ = vertical_alignment::center;
  renderer_function renderer_ = nullptr;
  bool enlarged_ = false;
  bool scaled_ = false;
  bool updated_ = true;
  bool superscript_ = true;
  double t1_ = 0.0;
  double t2_ = 0.0;
  double v1_ = 0.0;
  double v2_ = 0.0;
  cairo_box box_{0, 0, 0, 0};
  waveform::rasters::scale raster_{1.0, 0.0, 0, 1, 0};
  double middle_value_ = -1.7976931348623157e308;
};

class graph_paper_time_annotation_layer : public graph_paper_annotation_layer {
public:
  static graph_paper_time_annotation_layer* add_graph_paper_time_annotation(
      layer_location& under, graph_paper::graph_paper_layer* paper,
      const axis_location& location, const pango::cairo::fonts::pango_cairo_font& face,
      double height, double stretch, const GdkColor& color, double text_angle,
      alignment justify_x, vertical_alignment justify_y, bool superscript,
      const GdkColor& background, double border, double overlap, fill_opacity opacity,
      bool scaled, bool enlarged);
  static graph_paper_time_annotation_layer* add(layer_location& under,
                                                textora::octet_stream& stream);
  using abstract_layer::add;
  // A time of day, as precise as the raster's step needs.
  [[nodiscard]] std::string render(double value,
                                   const waveform::rasters::scale& raster) const override;
};

using graph_paper_annotation_ptr = graph_paper_annotation_layer*;
using graph_paper_time_annotation_ptr = graph_paper_time_annotation_layer*;

}  // namespace gtk::layered::graph_paper_annotation
