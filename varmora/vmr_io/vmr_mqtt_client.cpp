// The MQTT broker's connections and their trace.
#include "vmr_io/vmr_mqtt_client.hpp"

#include "vmr_io/registry.hpp"

namespace vmr_io {

// Kinds other than received and sent are shown as plain messages. Nothing thrown while the line is
// built or posted leaves the method, so a trace failure does not disturb the broker's callback.
void vmr_mqtt_client::trace(std::string_view session, std::string_view message,
                            sockets::mqtt::trace_message_type kind_of) {
  if (vmr_trace::exiting.load() || !elv_trace.load()) return;
  // Taken before posting, so the line carries the time of the event whether it goes to the queue
  // or to the file.
  const time_point stamp = std::chrono::system_clock::now();
  vmr_trace::trace_type mode = vmr_trace::trace_type::message_text;
  if (kind_of == sockets::mqtt::trace_message_type::received) {
    mode = vmr_trace::trace_type::received_text;
  } else if (kind_of == sockets::mqtt::trace_message_type::sent) {
    mode = vmr_trace::trace_type::sent_text;
  }
  try {
    const std::string id = sockets::server::image(get_client_address());
    const std::string text = std::string(message) + "|" + std::string(session);
    try {
      // No wait: the broker's lock is held here, and the GTK thread may be waiting for it.
      trace_io_messages::send(&service, trace_io_request{mode, stamp, id, text},
                              std::chrono::nanoseconds(0));
    } catch (const gtk::main::router::busy_error&) {
      vmr_trace::trace_to_file(text, mode, vmr_trace::image(stamp, true) + " " + id);
    }
  } catch (const gtk::main::router::quit_error&) {
  } catch (...) {
    registry::log_fault("Trace (VMR_MQTT_Client)");
  }
}

// The topic limit is read anew for each connection, so a change made through
// set_max_subscribe_topics affects only connections created afterwards.
sockets::server::connection* vmr_mqtt_factory::create(sockets::server::connections_server& listener,
                                                      const sockets::server::socket_address&) {
  return new vmr_mqtt_client(server_, &listener, input_size_, output_size_,
                             max_subscribe_topics_.load());
}

}  // namespace vmr_io
