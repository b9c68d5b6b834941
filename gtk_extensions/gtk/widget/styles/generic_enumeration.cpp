// The GLib enumeration types behind enumeration style properties.
#include "gtk/widget/styles/generic_enumeration.hpp"

#include <string>


namespace gtk::widget::styles {

GType register_enumeration(const char* type_name, std::span<const char* const> names) {
  if (const GType existing = g_type_from_name(type_name); existing != 0) return existing;
  // GLib keeps the value table for the life of the type, that is of the program.
  auto* values = g_new0(GEnumValue, names.size() + 1);
  for (std::size_t position = 0; position < names.size(); ++position) {
    values[position] = {static_cast<gint>(position), names[position], names[position]};
  }
  return g_enum_register_static(type_name, values);
}

int find_literal(std::string_view text, std::span<const char* const> names) {
  const std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return -1;
  const std::string name(text.substr(first, text.find_last_not_of(blanks) - first + 1));
  for (std::size_t position = 0; position < names.size(); ++position) {
    if (g_ascii_strcasecmp(name.c_str(), names[position]) == 0) return static_cast<int>(position);
  }
  return -1;
}

}  // namespace gtk::widget::styles
