// The readers of the rooms view's stored orders on any text (settings can be imported from
// a file): whatever they accept, written back in the form the view writes, reads again to
// the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vmr_rooms_list.hpp"

namespace rooms = vmr_rooms_list;

namespace {

std::string joined(const rooms::rf_address_array& list) {
  std::string text;
  for (const rooms::rf_address address : list) {
    if (!text.empty()) text += ',';
    text += rooms::elv::image(address);
  }
  return text;
}

void check_cubes(std::string_view input) {
  const rooms::rf_address_array order = rooms::read_cubes_order(input);
  if (order.empty()) return;
  if (rooms::read_cubes_order(joined(order)) != order) std::abort();
}

void check_rooms(std::string_view input) {
  const rooms::room_reference_array order = rooms::read_rooms_order(input);
  std::string text;
  rooms::room_reference_array valid;
  for (const auto& item : order) {
    if (!item.is_valid()) continue;
    valid.push_back(item);
    if (item->kind_of == rooms::device_type::eco_button) {
      text += "!" + rooms::elv::image(item->parameters.address);
    } else if (item->kind_of == rooms::device_type::unknown) {
      text += "@" + std::to_string(item->room.value());
    } else {
      std::abort();  // the stored order names only rooms and eco buttons
    }
  }
  if (valid.empty()) return;
  const rooms::room_reference_array again = rooms::read_rooms_order(text);
  if (again.size() != valid.size()) std::abort();
  for (std::size_t index = 0; index < valid.size(); ++index) {
    if (!rooms::equal(again[index], valid[index])) std::abort();
  }
}

void check_room(std::string_view input) {
  const rooms::restore_item_handles item = rooms::read_room_order(input);
  if (!item.is_valid()) return;
  const rooms::restore_item_handles again = rooms::read_room_order(joined(item->list));
  if (!again.is_valid() || again->list != item->list) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_cubes(input);
  check_rooms(input);
  check_room(input);
  return 0;
}
