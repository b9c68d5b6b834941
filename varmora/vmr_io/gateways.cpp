// The worker's gateway connections: adding by address, reconnecting, LAN discovery and the
// periodic poll with its valve statistics. Worker thread.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io/gateway_port.hpp"
#include "vmr_io/registry.hpp"
#include "vmr_io/worker.hpp"

namespace vmr_io {

namespace {

// Atomic because set_gateway_port may run on one thread while the worker's connect reads the port
// on another.
std::atomic<sockets::server::port_type> gateway_port{
    sockets::connection_state_machine::elv_max_cube_client::elv_max_cube_port};

}  // namespace

void set_gateway_port(sockets::server::port_type port) {
  gateway_port.store(port);
}

}  // namespace vmr_io

namespace vmr_io::worker {

namespace {

using namespace std::chrono_literals;
using vmr_trace::trace_type;

// 2147483647, the largest value of its type; like max_overlapped it is handed to the server with
// every connect made here.
constexpr std::int32_t max_connect_no = std::numeric_limits<std::int32_t>::max();
constexpr sockets::server::octet_count max_overlapped =
    std::numeric_limits<sockets::server::octet_count>::max();

// The category is recognised by the characters of its name, so this text must stay equal to the
// name the resolver's error category returns. If the two drift apart, a failed lookup in do_add
// gets the general title instead of the address one.
bool is_host_error(const std::system_error& error) {
  return std::string_view(error.code().category().name()) == "host lookup";
}

std::string failure_text(const std::exception& error) {
  return error.what();
}

// Numbers and points that are no IPv4 address: the system call that refused them says
// nothing to the user who typed them.
bool is_malformed_address(const std::system_error& error) {
  // The comparison goes through std::errc, so it holds for EINVAL whether the error came in the
  // system or the generic category.
  return error.code() == std::errc::invalid_argument;
}

// Decides the dialog title in do_add: a failed lookup and a malformed number both count as an
// address error, other system errors do not.
bool is_address_error(const std::system_error& error) {
  return is_host_error(error) || is_malformed_address(error);
}

// Only the malformed case gets the long explanation with the typed text in it; a failed host
// lookup keeps the resolver's own message.
std::string address_failure_text(std::string_view text, const std::system_error& error) {
  if (!is_malformed_address(error)) return failure_text(error);
  return "The cube address " + std::string(text) +
         " is not a valid IPv4 address: it must be four numbers from 0 to 255 separated by "
         "points, such as 192.168.0.20, or a host name";
}

// Names and serial numbers come from the network: only printable ASCII goes into a trace.
std::string printable(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code > 126) c = '?';
  }
  return result;
}

// Compares the printed address alone and ignores name and serial number. A cube added by hand,
// whose name and serial number are still blanks, is therefore recognised when discovery finds it
// later with both filled in.
bool listed(const cube_list& list, const sockets::server::ip_address& address) {
  const std::string wanted = sockets::server::image(address);
  for (const auto& [id, client] : list) {
    if (sockets::server::image(id.address) == wanted) return true;
  }
  return false;
}

}  // namespace

// Reads the port at each call, so a changed port affects the next connect or reconnect and not a
// connection already open. A std::system_error goes to the caller, which decides between a dialog
// and a trace.
void task::connect(cube_client& client, const sockets::server::ip_address& address) {
  server->connect(client, sockets::server::image(address), gateway_port.load(), max_connect_no,
                  max_overlapped);
}

// Takes the address from the ip_address field; blank text does nothing. The outer handlers deal
// with text that gives no address, the inner one with an address that could not be connected to,
// so that the message can name it.
void task::do_add() {
  const std::string text = textora::trim(ip_address, blanks);
  if (text.empty()) return;
  try {
    // Converted before the list is searched, so a host name and the number it stands for are found
    // to be the same cube.
    const sockets::server::ip_address address = sockets::server::to_addr(text);
    if (listed(list, address)) return;
    cube_client_handle client;
    try {
      client = cube_client_handle::ref(new cube_client(*server));
      // The id must be complete before it serves as the key of the list below. Name and serial
      // number are not known yet and are filled with blanks.
      client->id.address = address;
      client->id.name.fill(' ');
      client->id.serial_no.fill(' ');
      // Connecting comes before listing: if it throws, the list and what was published stay as
      // they were.
      connect(*client, address);
      list[client->id] = client;
      publish();
    } catch (const std::system_error& error) {
      vmr_trace::say(failure_text(error) + ", when connecting to the cube at " +
                         sockets::server::image(address),
                     "Connection error", "gtk-dialog-error", false);
    }
  } catch (const std::system_error& error) {
    vmr_trace::say(address_failure_text(text, error),
                   is_address_error(error) ? "MAX! cube address error" : "MAX! cube error",
                   "gtk-dialog-error", false);
  } catch (const gtk::main::router::quit_error&) {
    // Passed on because the catch-all below would otherwise swallow the request to quit.
    throw;
  } catch (...) {
    vmr_trace::trace_to_file("MAX! cube fault :" + glib::object::current_exception_information(),
                             trace_type::error_text);
  }
}

// Serves both directions: connect_ true opens a closed connection, false shuts an open one. A cube
// already in the wanted state is left alone, and an address that is not listed does nothing.
void task::reconnect(const cube_descriptor& id, bool connect_, bool silent) {
  trace_loop("accept Reconnect");
  const std::string wanted = sockets::server::image(id.address);
  for (auto& [key, client] : list) {
    if (!client.is_valid()) continue;
    // A status_error from this entry is dropped and the search goes on with the next one.
    try {
      if (sockets::server::image(client->id.address) != wanted) continue;
      const std::string address = sockets::server::image(client->id.address);
      if (connect_) {
        if (!client->is_connected()) {
          trace("Connecting to the cube at " + address);
          try {
            connect(*client, client->id.address);
          } catch (const std::system_error& error) {
            // silent only picks where the failure is told, in the trace or in a dialog; in neither
            // case does it reach the caller.
            if (silent) {
              trace("Connection to the cube at " + address + " failed: " + failure_text(error),
                    trace_type::error_text);
            } else {
              vmr_trace::say(failure_text(error) + ", when reconnecting" + " to the cube at " +
                                 address,
                             "Connection error", "gtk-dialog-error", false);
            }
          }
        }
      } else if (client->is_connected()) {
        trace("Disconnecting from the cube at " + address);
        client->shutdown();
      }
      // The first entry with the address ends the search, also when its connect has just failed.
      return;
    } catch (const errors::status_error&) {
    }
  }
}

// ---------------------------------------------------------------------------------------
// LAN discovery

namespace {

// Both values are in network byte order, as the system gives them. A zero netmask means that it is
// not known.
struct adapter {
  in_addr address{};
  in_addr netmask{};
};

// The non-loopback IPv4 addresses of the host's interfaces that are up.
std::vector<adapter> local_adapters() {
  std::vector<adapter> result;
  ifaddrs* list = nullptr;
  // errno is read right after the call, before anything else can overwrite it.
  if (::getifaddrs(&list) != 0) {
    throw std::system_error(errno, std::generic_category(), "getifaddrs");
  }
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // The system may list an interface without an address, so the null test has to come before the
    // family is read.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    if ((item->ifa_flags & IFF_UP) == 0 || (item->ifa_flags & IFF_LOOPBACK) != 0) continue;
    adapter found;
    found.address = reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr;
    // Without a mask the field stays zero, which acceptable takes as an unknown subnet.
    if (item->ifa_netmask != nullptr) {
      found.netmask = reinterpret_cast<sockaddr_in*>(item->ifa_netmask)->sin_addr;
    }
    result.push_back(found);
  }
  ::freeifaddrs(list);
  return result;
}

std::uint32_t host_order(const sockets::server::ip_address& address) {
  return (std::uint32_t{address.octets[0]} << 24) | (std::uint32_t{address.octets[1]} << 16) |
         (std::uint32_t{address.octets[2]} << 8) | address.octets[3];
}

// Whether an answer may come from a gateway on the adapter's segment: not a broadcast,
// multicast or loopback source, and inside the adapter's subnet when it is known.
bool acceptable(const sockets::server::ip_address& source, const sockets::server::ip_address& local,
                std::uint32_t netmask) {
  if (source.family != sockets::server::address_family::family_inet) return false;
  const std::uint32_t value = host_order(source);
  // In order: the limited broadcast address, multicast (224 to 239, whose top four bits are 0xE),
  // loopback 127.x.x.x and the zero address.
  if (value == 0xFFFFFFFFu || (value >> 28) == 0xE || (value >> 24) == 127 || value == 0) {
    return false;
  }
  // With no known subnet, the tests above are the whole filter.
  if (netmask == 0) return true;
  if ((value & ~netmask) == (~netmask)) return false;  // the subnet's broadcast address
  return (value & netmask) == (host_order(local) & netmask);
}

}  // namespace

// A typed address limits the search to that one; with none, the segments of the local adapters are
// searched one after another.
void task::do_scan() {
  const std::string text = textora::trim(ip_address, blanks);
  if (!text.empty()) {
    scan_lan(text);
    return;
  }
  // Zeroed, and the call is given one byte less, so the name ends in a zero even if it was cut.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  const std::vector<adapter> adapters = local_adapters();
  std::string line = "Host " + printable(name) + " has addresses to scan: ";
  std::vector<std::string> images;
  for (const adapter& item : adapters) {
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &item.address, buffer, sizeof buffer);
    images.emplace_back(buffer);
  }
  for (std::size_t index = 0; index < images.size(); ++index) {
    if (index > 0) line += ", ";
    line += images[index];
  }
  trace(line);
  // scan_lan reports its own failures, so a segment that cannot be searched does not keep the next
  // from its turn; a quit_error does end the loop.
  for (const std::string& address : images) scan_lan(address);
}

// host_text is the local address to search from. Answers pass the subnet filter and the list check
// before a client is made for them.
void task::scan_lan(const std::string& host_text) {
  try {
    trace("Searching LAN segment for MAX! cubes... [" + host_text + "]");
    // Inside the try, so that text which gives no address ends in the discovery error dialog.
    const sockets::server::ip_address local = sockets::server::to_addr(host_text);
    std::uint32_t netmask = 0;
    // Looks up the mask of the adapter that owns the address. If none does, the mask stays zero
    // and the subnet is not checked.
    for (const adapter& item : local_adapters()) {
      if (item.address.s_addr ==
          htonl(host_order(local))) {
        netmask = ntohl(item.netmask.s_addr);
      }
    }
    const elv::cube_descriptor_array found =
        elv::discover(std::chrono::seconds(2), 2, host_text, elv::discovery_port);
    // Tells of an empty result only; answers dropped in the loop below leave no trace.
    if (found.empty()) {
      trace("No new MAX! cube discovered");
      return;
    }
    for (const cube_descriptor& descriptor : found) {
      if (!acceptable(descriptor.address, local, netmask)) continue;
      // Asked for each answer, as the list grows inside the loop: a cube that answers twice is
      // added once.
      if (listed(list, descriptor.address)) continue;
      const std::string address = sockets::server::image(descriptor.address);
      trace("MAX! cube at " + address + " " +
            printable(std::string_view(descriptor.name.data(), descriptor.name.size())) + " " +
            printable(std::string_view(descriptor.serial_no.data(), descriptor.serial_no.size())));
      // Caught per cube, so one that refuses the connection does not stop those found after it.
      try {
        cube_client_handle client = cube_client_handle::ref(new cube_client(*server));
        // Discovery gives name and serial number as well, so the key of the list is complete from
        // the start, unlike in do_add.
        client->id = descriptor;
        connect(*client, descriptor.address);
        list[client->id] = client;
        publish();
      } catch (const std::system_error& error) {
        vmr_trace::say(failure_text(error) + ", when connecting to the cube at " + address,
                       "Connection error", "gtk-dialog-error", false);
      }
    }
  } catch (const std::system_error& error) {
    vmr_trace::say(failure_text(error), "LAN discovery error [" + host_text + "]",
                   "gtk-dialog-error", false);
  } catch (const gtk::main::router::quit_error&) {
    throw;
  } catch (...) {
    vmr_trace::trace_to_file("LAN discovery fault :" + glib::object::current_exception_information(),
                             trace_type::error_text);
  }
}

// ---------------------------------------------------------------------------------------
// Polling

void task::do_poll() {
  // Counts the poll before any cube is looked at, so it advances even when none is connected.
  poll_no.fetch_add(1, std::memory_order_seq_cst);
  // Two passes: this one sends queries, the next works on the data the clients already hold. An
  // answer to a query sent here may thus enter the statistics only at the next poll.
  for (auto& [id, client] : list) {
    if (!client.is_valid()) continue;
    try {
      if (!client->is_connected()) continue;
      const rf_address box = client->get_rf_address(true);
      if (client->queued_to_send() > 0 || client->available_to_process() > 0) {
        // Its lines are still going out: a long request asks after its next batch.
        poll_missed.insert(box);
        continue;
      }
      // The age chooses the step for a cube whose configuration is incomplete. Polled 5 s after
      // its creation it is left alone; at 12 s the missing configurations are asked for; at 18 s
      // nothing is sent; at 25 s the devices are queried even so. A configured cube is queried at
      // any age.
      const auto age = std::chrono::system_clock::now() - client->created;
      if (client->is_configured()) {
        client->query_devices();
      } else if (client->configuration_queried) {
        if (age > 20s) client->query_devices();
      } else if (age > 10s) {
        trace("Querying missing device configurations of the cube " +
                  elv::image(client->get_rf_address(true)),
              trace_type::error_text);
        // Set before the call, so that a query that throws is not repeated at the next poll.
        client->configuration_queried = true;
        client->query_unconfigured_devices();
      }
    } catch (const gtk::main::router::quit_error&) {
      throw;
    } catch (...) {
      // A busy gateway is asked again at the next poll.
    }
  }
  // One moment for the whole pass, so the devices are judged against the same time.
  const time_point now = std::chrono::system_clock::now();
  for (auto& [id, client] : list) {
    if (!client.is_valid()) continue;
    try {
      // Valve positions are fractions from 0 to 1: starting from the opposite ends lets the first
      // radiator set both limits.
      double minimum = 1.0;
      double maximum = 0.0;
      double sum = 0.0;
      int count = 0;
      const std::int32_t devices_count = client->get_number_of_devices();
      // Device numbers start at 1.
      for (std::int32_t number = 1; number <= devices_count; ++number) {
        // A fault in one device is written to the file, and the remaining devices are still read.
        try {
          const elv::device_index index(number);
          if (!client->has_device_data(index)) continue;
          const elv::device_data data = client->get_device_data(index);
          // The temperature scan comes before the statistics: if it throws, this radiator's valve
          // is not counted.
          do_poll(*client, data, now);
          if (elv::is_radiator(data.kind_of())) {
            const double position = data.radiator().valve_position.value();
            ++count;
            sum += position;
            minimum = std::min(minimum, position);
            maximum = std::max(maximum, position);
          }
        } catch (const gtk::main::router::quit_error&) {
          throw;
        } catch (...) {
          vmr_trace::trace_to_file(
              "Poll: getting device data fault :" + glib::object::current_exception_information(),
              trace_type::error_text);
        }
      }
      // Without a radiator that has data, the former figures stay and nothing is sent, which also
      // avoids a division by zero.
      if (count > 0) {
        // Stored as whole percent, halves rounded up: valves at 0.25 and 0.50 give 37.5 and so 38,
        // with 25 and 50 as the limits.
        client->average.store(static_cast<int>(std::lround(100.0 * sum / count)));
        client->min.store(static_cast<int>(std::lround(100.0 * minimum)));
        client->max.store(static_cast<int>(std::lround(100.0 * maximum)));
        const rf_address address = client->get_rf_address();
        const publish_valves_procedure publish = publish_valves.load();
        // Published only while the listener, its state and the procedure all exist. The procedure
        // was read once into a local, so the pointer tested is the one called.
        if (mqtt_listener.load(std::memory_order_acquire) != nullptr && mqtt_state != nullptr &&
            publish != nullptr) {
          publish(address, client->average.load(), client->min.load(), client->max.load(),
                  mqtt_cube_policy.load());
        }
        // When the GUI is busy these statistics are given up, so that polling goes on with the
        // next cube.
        try {
          cube_statistics_messages::send(&service,
                                         cube_statistics_message{address, client->average.load()},
                                         std::chrono::milliseconds(500));
        } catch (const gtk::main::router::busy_error&) {
          vmr_trace::trace_to_file("Poll: the GUI is busy, statistics of the cube " +
                                       elv::image(address) + " dropped",
                                   trace_type::error_text);
        }
      }
    } catch (const gtk::main::router::quit_error&) {
      throw;
    } catch (...) {
      vmr_trace::trace_to_file(
          "Poll: getting cube fault :" + glib::object::current_exception_information(),
          trace_type::error_text);
    }
  }
}

// Stricter than the periodic poll: a cube that is not fully configured gets no query, and neither
// missing configurations nor statistics are dealt with.
void task::poll_one(cube_client& client) {
  try {
    if (client.is_connected() && client.is_configured()) client.query_devices();
  } catch (const gtk::main::router::quit_error&) {
    throw;
  } catch (...) {
    // A busy gateway is asked again at the next poll.
  }
}

// Carries one radiator through the temperature scan. With no action pending it may be switched
// forth; once an action is pending, later polls call switch_back until the action is no_action
// again.
void task::do_poll(cube_client& client, const elv::device_data& data, time_point now) {
  if (!elv::is_radiator(data.kind_of())) return;
  // A reference into the map, so the handle made below is kept for the next poll.
  device_control_handles& control = devices[data.address];
  if (!control.is_valid()) {
    control = device_control_handles::ref(new device_control);
    // Dated one scan period back, so a new radiator does not have to wait out a whole period
    // first.
    control->last_switch = std::chrono::system_clock::now() - scan_period.load();
    control->box = client.get_rf_address(true);
  }
  // Repeated at each poll for as long as the answer is still unknown.
  if (control->control == room_type::unknown) control->set_control(data.address, client);
  if (control->action == action_type::no_action) {
    const elv::radiator_data& radiator = data.radiator();
    // Outdated means no temperature at all, or one received too long ago: with a timeout of 30
    // min, a value from 12:00 counts as outdated after 12:30.
    const bool outdated = radiator.latest_temperature == elv::no_temperature ||
                          radiator.received_at + temperature_timeout.load() < now;
    // A radiator is touched only if scanning is on, its mode is automatic or manual, a full period
    // has passed since its last switch, its room is unmanaged and its temperature is outdated.
    if (scan_on.load() &&
        (data.mode == elv::operating_mode::automatic || data.mode == elv::operating_mode::manual) &&
        now - control->last_switch >= scan_period.load() &&
        control->control == room_type::unmanaged_room && outdated) {
      control->switch_forth(client, data, now);
    }
  } else {
    // Does not depend on scan_on: a switch already begun is brought back even if scanning is
    // turned off meanwhile.
    control->switch_back(client, data, now);
  }
}

}  // namespace vmr_io::worker
