#include "gtk/layered/detail/annotation_texts.hpp"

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

}  // namespace gtk::layered::detail
