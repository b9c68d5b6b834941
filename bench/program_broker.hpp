// The MQTT listener of the program's broker, as the program makes it, for the benchmarks that
// run the program's worker and broker in their own process.
#pragma once

#include <cstdint>
#include <exception>

#include "loopback_sockets.hpp"
#include "sockets/server/handles.hpp"
#include "vmr_io.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace bench {

// The listener's factory, whose connections the program's connection maker gives to its
// broker, with the broker's queue bounds at the settings page's defaults, on a loopback port
// free at the time (vmr_io::mqtt_listener, ended with the worker). Its port; 0 when it could
// not listen.
inline int start_program_broker() {
  namespace page = vmr_settings_page;
  page::set_broker_connection_maker(
      [](sockets::server::connections_server& listener, sockets::server::buffer_length input_size,
         sockets::server::buffer_length output_size, std::int32_t max_subscriptions) -> sockets::server::connection* {
        vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state;
        if (broker == nullptr) return nullptr;
        return new vmr_io::vmr_mqtt_client(*broker, &listener, input_size, output_size, max_subscriptions);
      });
  page::set_broker_room_maker([](sockets::server::connections_server& listener) {
    vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state;
    return broker != nullptr && broker->drop_longest_unconnected(listener);
  });
  vmr_mqtt_server::state::vmr_server_state* broker = vmr_mqtt_server::state::state;
  broker->set_queue_size(20000);
  broker->set_max_queued_octets(sockets::server::octet_count{4096} * 1024);
  broker->disable_publishing();
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = free_port();
    page::mqtt_parameters.set("", static_cast<std::uint16_t>(port));
    try {
      vmr_io::mqtt_listener = new page::bound_listener(page::mqtt_factory, page::mqtt_parameters, "MQTT");
      return port;
    } catch (const std::exception&) {
      // Taken in between by another program: another port.
    }
  }
  return 0;
}

}  // namespace bench
