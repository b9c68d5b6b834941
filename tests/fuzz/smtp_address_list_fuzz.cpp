// SMTP address lists from any text (the e-mail page takes them from the user and from the
// settings file): a list read from a text holds trimmed, non-empty addresses without commas,
// its image reads back to the same list, and a mail addressed to it is queued only when no
// address could end its line early, and then every address's path is one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sockets/smtp/client.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp::client;

bool has_control(std::string_view text) {
  for (const char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mail_address_list list = mail_address_list::from_string(text);
  bool any_control = false;
  for (std::int32_t index = 1; index <= list.get_length(); ++index) {
    const std::string address = list.get_address(index);
    FUZZ_CHECK(!address.empty());
    FUZZ_CHECK(address.front() != ' ' && address.back() != ' ');
    FUZZ_CHECK(address.find(',') == std::string::npos);
    FUZZ_CHECK(list.is_in(address));
    FUZZ_CHECK(list.find(address) == index);
    any_control = any_control || has_control(address);
  }
  FUZZ_CHECK(mail_address_list::from_string(list.image()) == list);
  FUZZ_CHECK((list & list) == list);
  FUZZ_CHECK((list | list) == list);
  FUZZ_CHECK((list ^ list).is_empty());

  static const mail_address_list none;
  const mail message = create("Varmora <varmora@home.test>", "Subject", list, "Body", none, list,
                              std::chrono::system_clock::now(), "");
  bool queued = true;
  try {
    check(message);
  } catch (const errors::use_error&) {
    queued = false;
  }
  FUZZ_CHECK(queued == (!list.is_empty() && !any_control));
  if (queued) {
    for (std::int32_t index = 1; index <= list.get_length(); ++index) {
      const std::string path = path_of(list.get_address(index));
      FUZZ_CHECK(path.find('\r') == std::string::npos && path.find('\n') == std::string::npos);
    }
  }
  return 0;
}
