#include "gtk/enums/string_lists.hpp"

#include <climits>

#include "textora/errors.hpp"

namespace gtk::enums::string_lists {

namespace {

GList* append_copy(GList* list, std::string_view text) {
  return g_list_append(list, g_strndup(text.data(), text.size()));
}

}  // namespace

controlled_string_list::controlled_string_list(const controlled_string_list& other)
    : ptr_(other.ptr_) {
  if (ptr_ == nullptr) return;
  if (ptr_->use_count == INT_MAX) {
    ptr_ = nullptr;
    throw errors::constraint_error("Too many holders of a string list");
  }
  ++ptr_->use_count;
}

controlled_string_list& controlled_string_list::operator=(const controlled_string_list& other) {
  if (ptr_ != other.ptr_) {
    controlled_string_list copy(other);
    release();
    ptr_ = copy.ptr_;
    copy.ptr_ = nullptr;
  }
  return *this;
}

controlled_string_list::~controlled_string_list() noexcept(false) {
  release();
}

void controlled_string_list::release() {
  body* current = ptr_;
  ptr_ = nullptr;
  if (current == nullptr) return;
  if (current->use_count == 0) throw errors::program_error("Corrupt string list use count");
  if (current->use_count == 1) {
    g_list_free_full(current->list, g_free);
    delete current;
  } else {
    --current->use_count;
  }
}

GList* controlled_string_list::get_glist() const {
  if (ptr_ == nullptr) throw errors::constraint_error("String list without body");
  return ptr_->list;
}

controlled_string_list operator/(std::string_view left, std::string_view right) {
  controlled_string_list result;
  result.ptr_ = new controlled_string_list::body;
  result.ptr_->list = append_copy(append_copy(nullptr, left), right);
  return result;
}

controlled_string_list operator/(const controlled_string_list& left, std::string_view right) {
  if (left.ptr_ == nullptr) throw errors::constraint_error("String list without body");
  controlled_string_list result(left);
  result.ptr_->list = append_copy(result.ptr_->list, right);
  return result;
}

}  // namespace gtk::enums::string_lists
