// The texts of an annotation layer: an ordered list, counted from 1, of texts that each
// carry a markup flag. A layer holds no list, or one (possibly empty) list. A text keeps
// the capacity it was made with, so replacing it by a text that fits reuses it.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/layered.hpp"
#include "pango/cairo/fonts.hpp"
#include "textora/octet_stream.hpp"

namespace gtk::layered::detail {

struct annotation_text {
  std::string buffer;       // its size is the capacity
  std::size_t length = 0;   // characters in use
  bool markup = false;
  [[nodiscard]] std::string_view text() const { return {buffer.data(), length}; }
};

class annotation_texts {
public:
  using list = std::vector<std::unique_ptr<annotation_text>>;

  // One text per string of the GLib list, all with the one flag (an empty GLib list
  // gives a list of no texts).
  [[nodiscard]] static list from_glist(GList* texts, bool markup);
  // The parts between delimiters (1 + the count of delimiters, empty parts kept).
  [[nodiscard]] static list from_string(std::string_view texts, char delimiter, bool markup);

  [[nodiscard]] bool has_list() const { return texts_.has_value(); }
  // 0 without a list.
  [[nodiscard]] guint count() const { return texts_ ? guint(texts_->size()) : 0; }
  // "No such text" (constraint_error) without a list or past its end.
  [[nodiscard]] std::string get_text(guint position) const;
  [[nodiscard]] bool get_markup(guint position) const;
  // Replaces text `position` or appends it at count() + 1; "No such text" further out.
  void set_text(guint position, std::string_view text, bool markup);
  void replace(list texts) { texts_ = std::move(texts); }
  // Drops the list with its texts: the layer holds none afterwards.
  void clear() { texts_.reset(); }
  // The entry at `position` (1 ..), or null when it is empty or out of the list.
  [[nodiscard]] const annotation_text* entry(guint position) const;
  // Sets the flag of a text that exists; nothing otherwise.
  void set_markup(guint position, bool markup);
  // The "texts" property's value: the texts joined by line feeds.
  [[nodiscard]] std::string joined_texts() const;
  // The "markup-flags" property's value: "M" for a markup text, "T" for a plain one.
  [[nodiscard]] std::string markup_flags() const;

private:
  std::optional<list> texts_;
};

// Texts are measured small and scaled up: metrics rounded to whole pixels would make their
// ink heights differ from the one asked for. Turns that rounding off for `context`.
void unhinted_metrics(cairo_t* context);
// The ink extents of a text as drawn in `face`, plain or markup by its flag.
[[nodiscard]] cairo_text_extents_t text_extents(const pango::cairo::fonts::pango_cairo_font& face,
                                                cairo_t* context, const annotation_text& text);
// Draws a text at the current point, plain or markup by its flag.
void show(const pango::cairo::fonts::pango_cairo_font& face, cairo_t* context,
          const annotation_text& text);

// The end of an annotation layer's stored record: the markup flags as a bit array, then
// the texts.
void store_texts(textora::octet_stream& stream, const annotation_texts& texts);
// Reads that end into `texts`, which then holds a list of exactly the stored texts.
void restore_texts(textora::octet_stream& stream, annotation_texts& texts);

// The descriptions of an annotation's "first-tick" and "skipped-tick".
inline constexpr const char* first_annotated_tick =
    "The number of the first tick. The first tick is located at the beginning of the scale to "
    "which annotation texts are attached";
inline constexpr const char* skipped_annotated_tick =
    "The number of the skipped tick. The ticks are numbered from 1 to skipped-tick. For the "
    "ticks with this number annotations are not drawn";

// A new specification (the caller owns it) of one of the properties 1 .. 10 that the
// annotation layers share: "scaled", "texts", "markup-flags", the five font properties,
// "height" and "stretch"; null for any other number.
[[nodiscard]] GParamSpec* annotation_specification(guint property);
// What the elliptic and the flat annotation layer share: the texts with their font, ink
// height and width factor, the `scaled` switch, the operations on them (each marks the
// layer updated) and the properties 1 .. 10 that show them. Text positions count from 1;
// "No such text" beyond the list.
class annotation_base : public annotation_layer, public scalable_layer {
public:
  [[nodiscard]] pango::cairo::fonts::pango_cairo_font get_face() const override { return face_; }
  [[nodiscard]] double get_height() const override { return height_; }
  [[nodiscard]] bool get_markup(guint position) const override;
  [[nodiscard]] double get_stretch() const override { return stretch_; }
  [[nodiscard]] std::string get_text(guint position) const override;
  [[nodiscard]] guint get_texts_number() const override { return texts_.count(); }
  void set_face(const pango::cairo::fonts::pango_cairo_font& face) override;
  void set_text(guint position, std::string_view text, bool markup) override;
  void set_texts(GList* texts, bool markup) override;
  void set_texts(std::string_view texts, char delimiter, bool markup) override;

  [[nodiscard]] bool get_scaled() const override { return scaled_; }
  void set_scaled(bool scaled) override;

  [[nodiscard]] tick_parameters get_ticks() const override { return ticks_; }
  [[nodiscard]] GdkColor get_color() const { return color_; }

protected:
  // The layer's ticks start 1 apart in its own unit of `step`.
  explicit annotation_base(double step) : ticks_{step, 1, tick_number_last} {}

  // The value of one of the properties 1 .. 10; false, doing nothing, for another number.
  bool get_shared_value(guint property, GValue* result) const;
  // A write of one of them; false, doing nothing, for another number. A height or stretch
  // of 0 or less keeps the old value: it would not restore.
  bool set_shared_value(guint property, const GValue* value);
  // Both layers end on the same four properties from `step_at` on: "step", "first-tick",
  // "skipped-tick" and "color". The specifications of the last three (the step's range and
  // description are the layer's own; null for it and any other number); the value of all
  // four, and a write, as for the shared ones.
  [[nodiscard]] static GParamSpec* tick_color_specification(guint property, guint step_at);
  bool get_tick_color_value(guint property, guint step_at, GValue* result) const;
  bool set_tick_color_value(guint property, guint step_at, const GValue* value);

  pango::cairo::fonts::pango_cairo_font face_;
  double height_ = 12.0;
  double stretch_ = 1.0;
  annotation_texts texts_;
  tick_parameters ticks_;
  GdkColor color_{};
  bool scaled_ = false;
  bool updated_ = true;
};

}  // namespace gtk::layered::detail
