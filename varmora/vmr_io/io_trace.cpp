// The I/O trace: the octets and notices of the socket servers' connections as lines of the
// trace page, posted from the servers' threads. A router that stays busy sends the line to
// the trace file instead; after the router has quit lines are dropped.
#include "vmr_io/registry.hpp"

namespace vmr_io {

namespace {

using vmr_trace::trace_type;

// Posts an I/O line; `name` is the operation's name in fault records.
void post_io(trace_type mode, time_point stamp, std::string id, std::string message,
             const char* name, duration wait = timeout) {
  // Three outcomes are kept apart. After the router has quit the line is dropped without a record,
  // since nobody is left to show it. If the router stays busy for the whole wait, the line goes to
  // the file. Anything else is logged and stops here, so a failing trace does not disturb the
  // server thread that called.
  try {
    // `service` is overloaded by message type; the request type of `trace_io_messages` selects the
    // overload that writes to the trace page.
    trace_io_messages::send(&service, trace_io_request{mode, stamp, id, message}, wait);
  } catch (const gtk::main::router::quit_error&) {
  } catch (const gtk::main::router::busy_error&) {
    // The prefix is the stamp, a space and the id, the same form the GUI-side service builds, so a
    // line reads alike in the file and on the page.
    vmr_trace::trace_to_file(message, mode, vmr_trace::image(stamp, true) + " " + id);
  } catch (...) {
    registry::log_fault(name);
  }
}

// Cuts the slice to trace out of a buffer. Both bounds are inclusive, and `to` is clamped to the
// last octet present: with 10 octets, from 3 and to 100, `last` becomes 9 and 7 octets are
// returned. Empty data, a negative `from`, `to` below `from`, or a start past the end gives an
// empty span.
std::span<const std::uint8_t> range(std::span<const std::uint8_t> data,
                                    sockets::server::octet_index from,
                                    sockets::server::octet_index to) {
  if (data.empty() || from < 0 || to < from) return {};
  // The cast to an unsigned type is valid only because negative values were turned away above; a
  // negative index would otherwise become a huge one.
  const auto first = static_cast<std::size_t>(from);
  if (first >= data.size()) return {};
  // `data.size() - 1` cannot wrap, because empty data has already returned.
  const auto last = std::min(static_cast<std::size_t>(to), data.size() - 1);
  return data.subspan(first, last - first + 1);
}

}  // namespace

// Names the peer in a trace line. A gateway connection has its own id text of address and serial
// number; every other connection is named by its client address. The pointer form of the cast
// yields null for those instead of throwing.
std::string trace_id(const sockets::server::connection& client) {
  if (const auto* cube = dynamic_cast<const cube_client*>(&client)) return cube->get_id_text();
  return sockets::server::image(client.get_client_address());
}

// The lines both factories write; the plain and the TLS factory differ only in transport.
namespace io_lines {

void trace_message(std::string_view message) {
  // The `elv_trace` switch silences ordinary messages. Faults in `trace_error` do not consult it,
  // so they are reported even with the trace switched off.
  if (vmr_trace::exiting.load() || !elv_trace.load()) return;
  try {
    trace_messages::send(&service, trace_request{trace_type::message_text, std::string(message)},
                         timeout);
  } catch (const gtk::main::router::quit_error&) {
  } catch (const gtk::main::router::busy_error&) {
    vmr_trace::trace_to_file(message, trace_type::message_text);
  } catch (...) {
    registry::log_fault("Trace (Factory)");
  }
}

// Reports a fault caught by a socket server. The text is built once, before posting, so the page
// and the file get the same wording.
void trace_error(std::string_view context, const std::exception_ptr& error) {
  if (vmr_trace::exiting.load()) return;
  const std::string message =
      std::string(context) + " fault: " + vmr_trace::exception_information(error);
  try {
    trace_messages::send(&service, trace_request{trace_type::error_text, message}, timeout);
  } catch (const gtk::main::router::quit_error&) {
  } catch (const gtk::main::router::busy_error&) {
    vmr_trace::trace_to_file(message, trace_type::error_text);
  } catch (...) {
    // Posting itself failed, so the log is the last resort. `error` is the fault being reported,
    // while `current_exception_information` describes the failure of the send; both go into one
    // record so that neither hides the other. A further failure here is swallowed, as there is
    // nowhere left to report it.
    try {
      const std::string text = "Fault: " + vmr_trace::exception_information(error) +
                               " [and then " + glib::object::current_exception_information() +
                               "] " + where("Trace_Error (Factory)");
      // The text is passed as an argument of "%s" and not as the format, because fault texts may
      // contain percent signs.
      g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
    } catch (...) {
    }
  }
}

// Traces octets read from a connection. `encoded` tells that the octets are in their encoded form;
// these are shown even while the connection holds a secret, whereas plain ones are then replaced
// by a marker.
void trace_received(sockets::server::connection& client, std::span<const std::uint8_t> data,
                    sockets::server::octet_index from, sockets::server::octet_index to,
                    bool encoded) {
  // The time is taken first, so that neither formatting nor a wait for the router shifts it.
  const time_point stamp = std::chrono::system_clock::now();
  if (vmr_trace::exiting.load() || !elv_trace.load()) return;
  // `post_io` catches its own failures, but its arguments are evaluated before it is entered. This
  // outer handler covers `trace_id`, `range` and `to_string`, for example when memory runs out.
  try {
    // A login exchange in progress (a connection that holds a secret) shows no plain octets.
    post_io(trace_type::received_text, stamp, trace_id(client),
            !encoded && client.is_secret() ? "<redacted>" : to_string(range(data, from, to)),
            "Trace_Received");
  } catch (...) {
    registry::log_fault("Trace_Received");
  }
}

// The counterpart of `trace_received` for outgoing octets. The two must keep the same redaction
// test, or a login exchange would be hidden in one direction and readable in the other.
void trace_sent(sockets::server::connection& client, std::span<const std::uint8_t> data,
                sockets::server::octet_index from, sockets::server::octet_index to,
                bool encoded) {
  const time_point stamp = std::chrono::system_clock::now();
  if (vmr_trace::exiting.load() || !elv_trace.load()) return;
  try {
    // A login exchange in progress (a connection that holds a secret) shows no plain octets.
    post_io(trace_type::sent_text, stamp, trace_id(client),
            !encoded && client.is_secret() ? "<redacted>" : to_string(range(data, from, to)),
            "Trace_Sent");
  } catch (...) {
    registry::log_fault("Trace_Sent");
  }
}

void trace_sending(sockets::server::connection& client, bool enabled, std::string_view reason) {
  if (vmr_trace::exiting.load() || !elv_trace.load()) return;
  // These reasons belong to the routine switching of polling and would flood the page. The
  // comparison is exact, including the leading comma and space, so a reason worded differently is
  // traced.
  if (enabled && (reason == ", blocking timeout expired" || reason == ", some data to send")) {
    return;
  }
  if (!enabled && reason == ", nothing to send") return;
  // The reason brings its own separator: "Stop polling" with ", queue full" gives "Stop polling,
  // queue full".
  const std::string message =
      std::string(enabled ? "Resume polling" : "Stop polling") + std::string(reason);
  const time_point stamp = std::chrono::system_clock::now();
  // Uses a fixed wait of half a second in place of the common `timeout`.
  trace_io_messages::send(&service,
                          trace_io_request{trace_type::mode_text, stamp, trace_id(client), message},
                          std::chrono::milliseconds(500));
}

}  // namespace io_lines

// The methods of this factory and of the secure one only forward to `io_lines`. A change to the
// wording or to the filtering belongs there, so that both transports stay alike.
void elv_factory::trace(std::string_view message) {
  io_lines::trace_message(message);
}
void elv_factory::trace_error(std::string_view context, const std::exception_ptr& error) {
  io_lines::trace_error(context, error);
}
void elv_factory::trace_received(sockets::server::connection& client,
                                 std::span<const std::uint8_t> data,
                                 sockets::server::octet_index from, sockets::server::octet_index to,
                                 bool encoded) {
  io_lines::trace_received(client, data, from, to, encoded);
}
void elv_factory::trace_sent(sockets::server::connection& client,
                             std::span<const std::uint8_t> data, sockets::server::octet_index from,
                             sockets::server::octet_index to, bool encoded) {
  io_lines::trace_sent(client, data, from, to, encoded);
}
void elv_factory::trace_sending(sockets::server::connection& client, bool enabled,
                                std::string_view reason) {
  io_lines::trace_sending(client, enabled, reason);
}

// `decoded_size` goes unchanged to the base class, which does the authentication.
elv_secure_factory::elv_secure_factory(sockets::server::buffer_length decoded_size)
    : sockets::server::secure::x509::x509_authentication_factory(decoded_size) {}
void elv_secure_factory::trace(std::string_view message) {
  io_lines::trace_message(message);
}
void elv_secure_factory::trace_error(std::string_view context, const std::exception_ptr& error) {
  io_lines::trace_error(context, error);
}
void elv_secure_factory::trace_received(sockets::server::connection& client,
                                        std::span<const std::uint8_t> data,
                                        sockets::server::octet_index from,
                                        sockets::server::octet_index to, bool encoded) {
  io_lines::trace_received(client, data, from, to, encoded);
}
void elv_secure_factory::trace_sent(sockets::server::connection& client,
                                    std::span<const std::uint8_t> data,
                                    sockets::server::octet_index from,
                                    sockets::server::octet_index to, bool encoded) {
  io_lines::trace_sent(client, data, from, to, encoded);
}
void elv_secure_factory::trace_sending(sockets::server::connection& client, bool enabled,
                                       std::string_view reason) {
  io_lines::trace_sending(client, enabled, reason);
}

// Stages of the server loop leave no trace line.
void elv_factory::trace_service_loop(sockets::server::service_loop_stage,
                                     sockets::server::connections_server&) {}

// Messages of the gateway client itself appear as received text under its id. They do not depend
// on `elv_trace`, and they are passed on as they are, without the octet escaping.
void cube_client::trace(std::string_view message) {
  const time_point stamp = std::chrono::system_clock::now();
  if (vmr_trace::exiting.load()) return;
  post_io(trace_type::received_text, stamp, get_id_text(), std::string(message),
          "Trace (Cube_Client)");
}

}  // namespace vmr_io
