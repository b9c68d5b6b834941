// The server names of a time service configuration value: every name is free of
// separators and commas, and the names written out again, one blank apart, read back as
// the same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/vmr_user.hpp"

namespace {

bool is_separator(unsigned char octet) {
  return octet < 33 || octet > 126 || std::string_view("\"%<>\\^`{|},").find(octet) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  vmr_user::servers_list::set servers;
  vmr_user::add_names(servers, value);
  std::string written;
  for (std::int32_t index = 1; index <= servers.get_size(); ++index) {
    const std::string name = servers.get(containers::position{index});
    if (name.empty()) std::abort();
    for (const char octet : name) {
      if (is_separator(static_cast<unsigned char>(octet))) std::abort();
    }
    written += name + " ";
  }
  vmr_user::servers_list::set again;
  vmr_user::add_names(again, written);
  if (again.get_size() != servers.get_size()) std::abort();
  for (std::int32_t index = 1; index <= servers.get_size(); ++index) {
    if (again.get(containers::position{index}) != servers.get(containers::position{index})) {
      std::abort();
    }
  }
  return 0;
}
