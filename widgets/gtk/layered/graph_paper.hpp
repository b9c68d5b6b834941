// A grid layer: vertical lines on the raster of an x-axis adjustment and horizontal lines
// on that of a y-axis adjustment, major and minor lines each with their own parameters.
// The paper follows its adjustments' signals, recomputes its rasters on the next draw and
// then tells the annotation layers attached to it the new box, ranges and rasters.
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "gtk/handlers/references.hpp"
#include "gtk/layered.hpp"
#include "gtk/layered/waveform.hpp"

namespace gtk::layered::graph_paper {

class graph_paper_layer;

// What an annotation layer offers the paper it is attached to.
class graph_paper_annotation_interface {
public:
  virtual ~graph_paper_annotation_interface() = default;
  // The paper's pixel box, the x values at its left and right edge and the y values at its
  // bottom and top edge (0 .. 0 for an axis it does not have).
  virtual void changed(graph_paper_layer& paper, const cairo_box& box, waveform::x_axis x1,
                       waveform::x_axis x2, waveform::y_axis y1, waveform::y_axis y2) = 0;
  // The paper has forgotten this annotation.
  virtual void detached() {}
  [[nodiscard]] virtual std::string render(double value,
                                           const waveform::rasters::scale& raster) const = 0;
};

// One attached annotation in the paper's ring (most recently attached at the head).
struct item {
  explicit item(graph_paper_annotation_interface& of) : annotation(&of) {}
  graph_paper_annotation_interface* annotation;
  item* previous = this;
  item* next = this;
};

// " in Gtk.Layered.Graph_Paper." followed by the name.
[[nodiscard]] std::string where(std::string_view name);

class graph_paper_layer : public abstract_layer, public scalable_layer, public widened_layer {
public:
  graph_paper_layer() = default;
  ~graph_paper_layer() override;

  static graph_paper_layer* add_graph_paper(layer_location& under, const cairo_box& box,
                                            guint x_tick_length, guint y_tick_length,
                                            double major_width, double minor_width,
                                            const GdkColor& major_color,
                                            const GdkColor& minor_color,
                                            cairo_line_cap_t major_line_cap,
                                            cairo_line_cap_t minor_line_cap,
                                            GtkAdjustment* x_axis, GtkAdjustment* y_axis,
                                            bool scaled, bool widened);
  static graph_paper_layer* add(layer_location& under, textora::octet_stream& stream);
  using abstract_layer::add;

  void attach(graph_paper_annotation_interface& annotation);
  void detach(graph_paper_annotation_interface& annotation);
  [[nodiscard]] item* find(const graph_paper_annotation_interface& annotation) const;

  // The box in widget pixels (no pixel alignment).
  [[nodiscard]] cairo_box get_box() const;
  [[nodiscard]] line_parameters get_major_line() const { return major_line_; }
  [[nodiscard]] line_parameters get_minor_line() const { return minor_line_; }
  [[nodiscard]] guint get_x_tick_length() const { return x_tick_length_; }
  [[nodiscard]] guint get_y_tick_length() const { return y_tick_length_; }
  [[nodiscard]] GtkAdjustment* get_x_axis() const { return x_axis_; }
  [[nodiscard]] GtkAdjustment* get_y_axis() const { return y_axis_; }
  // The rasters of the last complete draw; a use_error before it or without the axis.
  [[nodiscard]] waveform::rasters::scale get_x_raster() const;
  [[nodiscard]] waveform::rasters::scale get_y_raster() const;
  void set(const cairo_box& box, guint x_tick_length, guint y_tick_length,
           const line_parameters& major_line, const line_parameters& minor_line);
  void set_x_axis(GtkAdjustment* adjustment);
  void set_y_axis(GtkAdjustment* adjustment);
  void set_x_tick_length(guint length);
  void set_y_tick_length(guint length);
  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  [[nodiscard]] bool get_widened() const override { return widened_; }
  void set_scaled(bool scaled) override;
  void set_widened(bool widened) override;
  [[nodiscard]] bool is_changed() const { return changed_; }

  void draw(cairo_t* context, const area_type& area) override;
  void prepare(cairo_t* context, const area_type& area) override;
  [[nodiscard]] guint get_properties_number() const override { return 14; }
  [[nodiscard]] GParamSpec* get_property_specification(guint property) const override;
  void get_property_value(guint property, GValue* result) const override;
  void set_property_value(guint property, const GValue* value) override;
  [[nodiscard]] bool is_updated() const override { return updated_; }
  [[nodiscard]] double get_pixels_behind(std::chrono::steady_clock::time_point now) const override;
  void move(cairo_tuple offset) override;
  void resized(const area_type& area) override;
  void restore(textora::octet_stream& stream) override;
  void scale(double factor) override;
  // Out of sight the paper stops following its axes (a time axis many graphs share steps
  // at every frame of those in sight); back in sight it is drawn anew.
  void sight_changed(bool out_of_sight) override;
  using abstract_layer::store;
  void store(textora::octet_stream& stream) const override;

private:
  static void changed_x(GtkAdjustment* adjustment, gpointer layer);
  static void changed_y(GtkAdjustment* adjustment, gpointer layer);
  void bind(GtkAdjustment*& axis, GtkAdjustment* adjustment, int first_handler,
            GCallback handler);
  void release(GtkAdjustment*& axis, int first_handler);
  void connect(GtkAdjustment* adjustment, int first_handler, GCallback handler);
  void mark() {
    changed_ = true;
    updated_ = true;
  }

  cairo_box box_;
  line_parameters major_line_;
  line_parameters minor_line_;
  GtkAdjustment* x_axis_ = nullptr;
  GtkAdjustment* y_axis_ = nullptr;
  waveform::rasters::scale x_raster_{};
  waveform::rasters::scale y_raster_{};
  guint x_tick_length_ = 50;
  guint y_tick_length_ = 50;
  bool changed_ = true;
  bool scaled_ = false;
  bool widened_ = false;
  bool updated_ = true;
  gtk::handlers::references::handler_reference handlers_[4];
  bool resting_ = false;  // the axes' handlers are gone while the widget is out of sight
  waveform::waveform_sweeper* x_sweeper_ = nullptr;
  item* annotations_ = nullptr;
};

using graph_paper_ptr = graph_paper_layer*;

}  // namespace gtk::layered::graph_paper
