#include "gtk/layered/detail/annotation_texts.hpp"

#include <cfloat>

#include "gtk/layered/detail/font_properties.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "textora/errors.hpp"

namespace gtk::layered::detail {

namespace {

std::unique_ptr<annotation_text> make_text(std::string_view text, bool markup) {
  auto made = std::make_unique<annotation_text>();
  made->buffer.assign(text);
  made->length = text.size();
  made->markup = markup;
  return made;
}

[[noreturn]] void no_such_text() {
  throw errors::constraint_error("No such text");
}

}  // namespace

annotation_texts::list annotation_texts::from_glist(GList* texts, bool markup) {
  list made;
  made.reserve(g_list_length(texts));
  for (GList* item = texts; item != nullptr; item = item->next) {
    const char* text = static_cast<const char*>(item->data);
    made.push_back(make_text(text == nullptr ? std::string_view() : std::string_view(text), markup));
  }
  return made;
}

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
    start = stop + 1;
  }
}

const annotation_text* annotation_texts::entry(guint position) const {
  if (!texts_ || position < 1 || position > texts_->size()) return nullptr;
  return (*texts_)[position - 1].get();
}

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
  return text == nullptr ? std::string() : std::string(text->text());
}

bool annotation_texts::get_markup(guint position) const {
  if (!texts_ || position < 1 || position > texts_->size()) no_such_text();
  const annotation_text* text = (*texts_)[position - 1].get();
  return text != nullptr && text->markup;
}

void annotation_texts::set_text(guint position, std::string_view text, bool markup) {
  if (position < 1) no_such_text();
  if (!texts_) {
    if (position != 1) no_such_text();
    list made;
    made.push_back(make_text(text, markup));
    texts_ = std::move(made);
    return;
  }
  list& texts = *texts_;
  if (position == texts.size() + 1) {
    texts.push_back(make_text(text, markup));
    return;
  }
  if (position > texts.size() + 1) no_such_text();
  std::unique_ptr<annotation_text>& slot = texts[position - 1];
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

}  // namespace gtk::layered::detail
