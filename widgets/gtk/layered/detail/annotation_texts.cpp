/*
 * Keeps the numbered texts of an annotation layer and shows them, with font, height, stretch,
 * ticks and color, as GObject properties. annotation_texts owns the list and checks positions;
 * annotation_base forwards to it and marks itself updated in its own setters. Property writes come
 * in as GValues: a joined string is split into texts, and a string of flags then says which of
 * them are markup. Measuring and drawing both branch on that flag, so they treat a text alike.
 * Storing writes the flags before the texts, and restoring depends on that order.
 */
#include "gtk/layered/detail/annotation_texts.hpp"

#include <cfloat>

#include "gtk/layered/detail/font_properties.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"
#include "textora/errors.hpp"

namespace gtk::layered::detail {

namespace fonts = pango::cairo::fonts;
using font_properties::font_property;

namespace {

// The buffer starts exactly as long as the text, so a new entry has no spare room: the length
// given here is the longest text that set_text can later write into the same entry.
std::unique_ptr<annotation_text> make_text(std::string_view text, bool markup) {
  auto made = std::make_unique<annotation_text>();
  made->buffer.assign(checked_text(text));
  made->length = text.size();
  made->markup = markup;
  return made;
}

[[noreturn]] void no_such_text() {
  throw errors::constraint_error("No such text");
}

}  // namespace

// Neither the GLib list nor its strings are freed or kept: each string is copied into an entry of
// its own, and the caller goes on owning the list.
annotation_texts::list annotation_texts::from_glist(GList* texts, bool markup) {
  list made;
  made.reserve(g_list_length(texts));
  for (GList* item = texts; item != nullptr; item = item->next) {
    const char* text = static_cast<const char*>(item->data);
    // A string_view must not be built from a null pointer, so an item without data becomes an
    // empty text and still takes up its position.
    made.push_back(make_text(text == nullptr ? std::string_view() : std::string_view(text), markup));
  }
  return made;
}

// Splitting a,,b at the comma gives "a", "" and "b". An empty string gives one empty text, so the
// list returned here always has an entry, unlike that of from_glist.
annotation_texts::list annotation_texts::from_string(std::string_view texts, char delimiter,
                                                     bool markup) {
  list made;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = texts.find(delimiter, start);
    if (stop == std::string_view::npos) {
      made.push_back(make_text(texts.substr(start), markup));
      return made;
    }
    made.push_back(make_text(texts.substr(start, stop - start), markup));
    // When the delimiter is the last character, start now equals texts.size(); find then reports
    // npos and substr(start) is still allowed, which yields the final empty text.
    start = stop + 1;
  }
}

const annotation_text* annotation_texts::entry(guint position) const {
  // Position is unsigned, so 0 has to be ruled out before position - 1 is formed; it would wrap
  // round to a huge index.
  if (!texts_ || position < 1 || position > texts_->size()) return nullptr;
  return (*texts_)[position - 1].get();
}

// The result splits back into the same texts only if none of them holds a line feed. No list, an
// empty list and a single empty text all give an empty string.
std::string annotation_texts::joined_texts() const {
  std::string joined;
  for (guint k = 1; k <= count(); ++k) {
    if (k > 1) joined += '\n';
    joined += get_text(k);
  }
  return joined;
}

std::string annotation_texts::markup_flags() const {
  std::string flags;
  for (guint k = 1; k <= count(); ++k) flags += get_markup(k) ? 'M' : 'T';
  return flags;
}

std::string annotation_texts::get_text(guint position) const {
  if (!texts_ || position < 1 || position > texts_->size()) no_such_text();
  const annotation_text* text = (*texts_)[position - 1].get();
  // A slot can be null, as restore_texts creates them before filling; it reads as an empty text,
  // and get_markup reports it as plain.
  return text == nullptr ? std::string() : std::string(text->text());
}

bool annotation_texts::get_markup(guint position) const {
  if (!texts_ || position < 1 || position > texts_->size()) no_such_text();
  const annotation_text* text = (*texts_)[position - 1].get();
  return text != nullptr && text->markup;
}

void annotation_texts::set_text(guint position, std::string_view text, bool markup) {
  // Called for its check alone, before the position is looked at and before the list is touched.
  checked_text(text);
  if (position < 1) no_such_text();
  if (!texts_) {
    // Without a list the one position just past the end is 1, and writing it creates the list.
    if (position != 1) no_such_text();
    list made;
    made.push_back(make_text(text, markup));
    texts_ = std::move(made);
    return;
  }
  list& texts = *texts_;
  // With three texts, position 4 appends and position 5 throws, so the numbering never gets a gap.
  if (position == texts.size() + 1) {
    texts.push_back(make_text(text, markup));
    return;
  }
  if (position > texts.size() + 1) no_such_text();
  std::unique_ptr<annotation_text>& slot = texts[position - 1];
  // Writing "rpm" over "temperature" leaves the buffer as "rpmperature" with length 3, and text()
  // returns "rpm". The buffer keeps its 11 characters, so a later text of up to 11 fits again;
  // anything longer gets a new entry.
  if (slot && slot->buffer.size() >= text.size()) {
    slot->buffer.replace(0, text.size(), text);
    slot->length = text.size();
    slot->markup = markup;
  } else {
    slot = make_text(text, markup);
  }
}

void annotation_texts::set_markup(guint position, bool markup) {
  if (!texts_ || position < 1 || position > texts_->size()) return;
  if (annotation_text* text = (*texts_)[position - 1].get()) text->markup = markup;
}

// get_shared_value and set_shared_value switch on these same numbers, so the three have to be
// changed together.
GParamSpec* annotation_specification(guint property) {
  using font_properties::font_property;
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The annotation size is changed when the widget is resized");
    case 2:
      return owned(g_param_spec_string("texts", "annotation texts",
                                       "The list of annotation texts, separated by LFs", "",
                                       read_write));
    case 3:
      return owned(g_param_spec_string(
          "markup-flags", "annotation text markups",
          "The list of annotation markup text flags. For each text it contains one character, "
          "which is T for plain text or M for markup",
          "", read_write));
    // Numbers 4 to 8 follow the order of font_property, because the value functions cast property
    // - 4 to it: 4 becomes type and 8 becomes weight.
    case 4:
      return font_properties::specification(
          font_property::type, "The backend used for the font, e.g. toy font, pango font");
    case 5:
      return font_properties::specification(font_property::family,
                                            "The annotation text font family, e.g. courier");
    case 6:
      return font_properties::specification(font_property::slant,
                                            "The annotation text font slant");
    case 7:
      return font_properties::specification(
          font_property::size,
          "The font size in points. The value is only relevant for pango fonts. For cairo toy "
          "size is ignored");
    case 8:
      return font_properties::specification(font_property::weight,
                                            "The annotation text font weight");
    case 9:
      return double_spec("height", "height", "The annotation text font height", 0.0, DBL_MAX,
                         12.0);
    case 10:
      return double_spec("stretch", "stretch",
                         "The relation of the rendered width of an annotation text to its "
                         "original width. The stretch value 1 keeps texts unchanged",
                         0.0, DBL_MAX, 1.0);
    default:
      return nullptr;
  }
}

void unhinted_metrics(cairo_t* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  // The context's present options are read first, so that only the two hinting settings change and
  // the others, such as antialiasing, are written back as they were.
  cairo_get_font_options(context, options);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(context, options);
  // The context took its own copy of the options, so this object still has to be destroyed here.
  cairo_font_options_destroy(options);
}

cairo_text_extents_t text_extents(const fonts::pango_cairo_font& face, cairo_t* context,
                                  const annotation_text& text) {
  cairo_text_extents_t extents{};
  if (text.markup) {
    fonts::get_markup_extents(face, context, text.text(), extents);
  } else {
    fonts::get_text_extents(face, context, text.text(), extents);
  }
  return extents;
}

void show(const fonts::pango_cairo_font& face, cairo_t* context, const annotation_text& text) {
  if (text.markup) {
    fonts::show_markup(face, context, text.text());
  } else {
    fonts::show_text(face, context, text.text());
  }
}

void store_texts(textora::octet_stream& stream, const annotation_texts& texts) {
  stream_io::bit_array flags;
  // The size of this array is the only record of how many texts follow, which is why it is stored
  // before them.
  for (guint k = 1; k <= texts.count(); ++k) flags.push_back(texts.get_markup(k));
  stream_io::store(stream, flags);
  for (guint k = 1; k <= texts.count(); ++k) stream_io::store(stream, texts.get_text(k));
}

void restore_texts(textora::octet_stream& stream, annotation_texts& texts) {
  stream_io::bit_array flags;
  stream_io::restore(stream, flags);
  // One null slot is made for each flag, so every set_text below replaces a slot within the list.
  // For two flags, k = 0 and 1 fill positions 1 and 2.
  texts.replace(annotation_texts::list(flags.size()));
  for (std::size_t k = 0; k < flags.size(); ++k) {
    std::string text;
    stream_io::restore(stream, text);
    texts.set_text(guint(k + 1), text, flags[k]);
  }
}

bool annotation_base::get_markup(guint position) const {
  return texts_.get_markup(position);
}

std::string annotation_base::get_text(guint position) const {
  return texts_.get_text(position);
}

void annotation_base::set_face(const fonts::pango_cairo_font& face) {
  face_ = face;
  updated_ = true;
}

void annotation_base::set_text(guint position, std::string_view text, bool markup) {
  texts_.set_text(position, text, markup);
  // Reached only when the list has accepted the text; if set_text throws, the layer is not marked.
  updated_ = true;
}

void annotation_base::set_texts(GList* texts, bool markup) {
  texts_.replace(annotation_texts::from_glist(texts, markup));
  updated_ = true;
}

void annotation_base::set_texts(std::string_view texts, char delimiter, bool markup) {
  texts_.replace(annotation_texts::from_string(texts, delimiter, markup));
  updated_ = true;
}

void annotation_base::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

// g_value_init needs a zeroed GValue. A known number initialises result once, and an unknown one
// leaves it untouched.
bool annotation_base::get_shared_value(guint property, GValue* result) const {
  switch (property) {
    case 1:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, scaled_);
      return true;
    case 2:
    case 3:
      g_value_init(result, G_TYPE_STRING);
      // The string is a temporary that lives until the end of this statement; g_value_set_string
      // makes its own copy.
      g_value_set_string(result,
                         (property == 2 ? texts_.joined_texts() : texts_.markup_flags()).c_str());
      return true;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      font_properties::get_value(face_, font_property(property - 4), result);
      return true;
    case 9:
    case 10:
      g_value_init(result, G_TYPE_DOUBLE);
      g_value_set_double(result, property == 9 ? height_ : stretch_);
      return true;
    default:
      return false;
  }
}

bool annotation_base::set_shared_value(guint property, const GValue* value) {
  switch (property) {
    case 1: scaled_ = get_boolean(value); return true;
    case 2:
      // The new texts all start as plain, so "markup-flags" has to be written after "texts" to
      // have an effect on them.
      texts_.replace(annotation_texts::from_string(get_string(value), '\n', false));
      return true;
    case 3: {
      const std::string flags = get_string(value);
      // The shorter of the two ends the loop. For three texts, "MT" makes the first markup and the
      // second plain, and leaves the third as it was; a character other than M means plain.
      for (guint k = 1; k <= texts_.count() && k <= flags.size(); ++k) {
        texts_.set_markup(k, flags[k - 1] == 'M');
      }
      return true;
    }
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      font_properties::set_value(face_, font_property(property - 4), value);
      return true;
    case 9: {
      const double height = get_text_height(value);
      if (height > 0.0) height_ = height;
      return true;
    }
    case 10: {
      const double stretch = get_extent(value);
      if (stretch > 0.0) stretch_ = stretch;
      return true;
    }
    default:
      return false;
  }
}

// With a step_at of 11, number 12 is the first tick, 13 the skipped tick and 14 the color, while
// 11 itself gives null.
GParamSpec* annotation_base::tick_color_specification(guint property, guint step_at) {
  if (property == step_at + 1) return first_tick_specification(first_annotated_tick);
  if (property == step_at + 2) return skipped_tick_specification(skipped_annotated_tick);
  if (property == step_at + 3) return color_spec("color", "color", "The annotation texts color");
  return nullptr;
}

bool annotation_base::get_tick_color_value(guint property, guint step_at, GValue* result) const {
  if (property == step_at) {
    g_value_init(result, G_TYPE_DOUBLE);
    g_value_set_double(result, ticks_.step);
  } else if (property == step_at + 1 || property == step_at + 2) {
    get_tick_value(ticks_, property == step_at + 1, result);
  } else if (property == step_at + 3) {
    set_color(result, color_);
  } else {
    return false;
  }
  return true;
}

bool annotation_base::set_tick_color_value(guint property, guint step_at, const GValue* value) {
  if (property == step_at) {
    set_tick_step(ticks_, value);
  } else if (property == step_at + 1) {
    set_first_tick(ticks_, value);
  } else if (property == step_at + 2) {
    set_skipped_tick(ticks_, value);
  } else if (property == step_at + 3) {
    color_ = detail::get_color(value);
  } else {
    return false;
  }
  // Reached for each of the four numbers, even if a tick setter kept the old value because the new
  // one did not fit.
  updated_ = true;
  return true;
}

}  // namespace gtk::layered::detail
