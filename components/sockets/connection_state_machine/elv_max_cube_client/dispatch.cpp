// Reply dispatch and the connection's end.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

void elv_max_cube_client::process_packet() {
  const std::string text = line_.get_value();
  if (text.size() < 2) throw errors::data_error("Invalid response, shorter that 2 characters");
  if (text[1] != ':') throw errors::data_error("Invalid response, missing colon (:)");
  const std::string_view rest = std::string_view(text).substr(2);
  switch (text[0]) {
    case 'A':
      get_a(rest);
      break;
    case 'C':
      get_c(rest);
      break;
    case 'F':
      get_f(rest);
      break;
    case 'H':
      get_h(rest);
      handshake_received();
      break;
    case 'L':
      get_l(rest);
      break;
    case 'M':
      get_m(rest);
      break;
    case 'N':
      get_n(rest);
      break;
    case 'S':
      get_s(rest);
      break;
    default:
      trace("Unsupported message '" + printable(text.substr(0, 1)) + "'");
      break;
  }
  // Only a line that passed the checks and its decoder releases the queue; a failure above
  // leaves through the server, which stops the connection.
  release_pending(text[0]);
}

void elv_max_cube_client::disconnected() {
  clean_up(*this, true);
  answers_in_.store(answers_requested_.load());
  state_machine::disconnected();
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
