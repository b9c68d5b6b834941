// EHLO reply lines on arbitrary input: reading a line never fails, and the extensions, SASL
// mechanisms, STARTTLS offer and size limit it yields do not depend on the letter case of
// the line (keywords are matched without regard to case, the size is digits only).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sockets/server.hpp"
#include "sockets/smtp/client.hpp"

namespace {

using namespace sockets::smtp;
using namespace sockets::smtp::client;

sockets::server::connections_factory& factory() {
  static sockets::server::connections_factory instance;
  return instance;
}

sockets::server::connections_server& server() {
  static sockets::server::connections_server instance(factory(), 0);
  return instance;
}

struct findings {
  std::string flags;
  smtp_auth_mechanism mechanisms;
  std::int32_t size;
  bool operator==(const findings&) const = default;
};

findings read(const std::string& line) {
  smtp_client client(server(), 1024, 80, 1024);
  client.on_ehlo_response(line);
  findings result{std::string(smtp_extension_count, '0'), client.get_authentication(),
                  client.get_mail_size()};
  for (int i = 0; i < smtp_extension_count; ++i) {
    if (client.get_extension(static_cast<smtp_extension>(i))) result.flags[i] = '1';
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string upper = line;
  std::string lower = line;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const findings plain = read(line);
  if (!(plain == read(upper)) || !(plain == read(lower))) std::abort();
  if (plain.size < 1) std::abort();
  return 0;
}
