// Lists of texts written as a / b / c and handed to GTK calls that take a GList of
// strings. Copies share one list; the last holder frees it. One thread only.
#pragma once

#include <glib.h>

#include <string_view>

namespace gtk::enums::string_lists {

class controlled_string_list {
public:
  controlled_string_list() noexcept = default;
  controlled_string_list(const controlled_string_list& other);
  controlled_string_list& operator=(const controlled_string_list& other);
  ~controlled_string_list() noexcept(false);

  // The list itself (not a copy), valid while some holder of it lives. A holder without
  // a list is a constraint_error.
  [[nodiscard]] GList* get_glist() const;
  GList* operator+() const { return get_glist(); }

  friend controlled_string_list operator/(std::string_view left, std::string_view right);
  friend controlled_string_list operator/(const controlled_string_list& left,
                                          std::string_view right);

private:
  struct body {
    int use_count = 1;
    GList* list = nullptr;  // newly allocated copies of the texts, in order
  };
  void release();
  body* ptr_ = nullptr;
};

// A new list of the two texts.
controlled_string_list operator/(std::string_view left, std::string_view right);
// Appends `right` to the left list in place (every holder sees it) and returns a holder.
controlled_string_list operator/(const controlled_string_list& left, std::string_view right);

[[nodiscard]] inline GList* get_glist(const controlled_string_list& list) {
  return list.get_glist();
}

}  // namespace gtk::enums::string_lists
