// The connection of the program's MQTT broker, and the factory that makes one for every
// accepted connection of an MQTT listener.
//
// Threads: the listener's socket server thread runs every callback of the connection, most
// of them while holding the broker's lock; so the connection's trace lines are posted to the
// GTK thread without waiting for room (a full queue sends them to the trace file).
#pragma once

#include "sockets/mqtt/server.hpp"
#include "vmr_io.hpp"

namespace vmr_io {

class vmr_mqtt_client : public sockets::mqtt::server::mqtt_connection {
public:
  using mqtt_connection::mqtt_connection;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.VMR_MQTT_CLIENT";
  }
  // The broker's protocol trace as an I/O line: the message, "|" and the session, named by
  // the peer's address and port; only while the I/O trace is on.
  void trace(std::string_view session, std::string_view message,
             sockets::mqtt::trace_message_type kind_of) override;
};

// Makes a vmr_mqtt_client of `server` for every accepted connection, with the I/O trace of
// the program's connections.
class vmr_mqtt_factory : public elv_factory {
public:
  vmr_mqtt_factory(sockets::mqtt::server::mqtt_server& server,
                   sockets::server::buffer_length input_size,
                   sockets::server::buffer_length output_size, std::int32_t max_subscribe_topics)
      : server_(server),
        input_size_(input_size),
        output_size_(output_size),
        max_subscribe_topics_(max_subscribe_topics) {}
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address& from) override;
  // The greatest number of topics of one subscribe or unsubscribe request of new connections.
  void set_max_subscribe_topics(std::int32_t count) { max_subscribe_topics_.store(count); }

private:
  sockets::mqtt::server::mqtt_server& server_;
  const sockets::server::buffer_length input_size_;
  const sockets::server::buffer_length output_size_;
  std::atomic<std::int32_t> max_subscribe_topics_;
};

}  // namespace vmr_io
