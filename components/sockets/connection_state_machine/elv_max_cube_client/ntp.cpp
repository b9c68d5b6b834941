// The cube's NTP server list: the "f:" query and set lines and the F reply.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "textora.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

servers_list::set create_list(std::string_view text) {
  servers_list::set result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Only spaces are blanks here: a tab at either end belongs to the name.
    std::string name = textora::trim(item, ' ');
    if (!name.empty()) result.add(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

void elv_max_cube_client::query_ntp_servers() {
  send("f:\r\n");
}

void elv_max_cube_client::set_ntp_servers(std::string_view list) {
  elv_max_cube_client::set_ntp_servers(create_list(list));
}

void elv_max_cube_client::set_ntp_servers(const servers_list::set& list) {
  const std::int32_t size = list.get_size();
  if (size == 0) throw errors::constraint_error("Empty list of NTP servers");
  std::string line = "f:";
  for (std::int32_t i = 1; i <= size; ++i) {
    if (i > 1) line += ',';
    line += list.get(containers::position{i});
  }
  line += crlf;
  send(line);
}

void elv_max_cube_client::get_f(std::string_view line) {
  // An F reply never fails the connection: whatever goes wrong here, the application's
  // callback included, leaves the reply without effect.
  try {
    update_data update(update_type::ntp_servers_list_update);
    update.ntp_servers_list = create_list(line);
    configuration_updated(update);
  } catch (...) {
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
