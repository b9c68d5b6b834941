// The I/O layer's program-wide values, the gateway client's own queries, the snapshot
// objects and the small texts and conversions of the model.
#include <algorithm>
#include <cstdio>

#include "gtk/recent_manager_keys.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_io.hpp"
#include "vmr_io/registry.hpp"

namespace vmr_io {

using namespace std::chrono_literals;

const std::string set_t = "\xE2\x86\x97";
const std::string unchanged = "\xE2\x80\x93";
guint store_id = 0;
sockets::server::connections_server* http_server = nullptr;
std::atomic<sockets::server::connections_server*> mqtt_listener{nullptr};
vmr_mqtt_server::state::vmr_server_state* mqtt_state = nullptr;
// All three policies start as `updated`. They are atomic, as are the durations and switches below,
// so that they can be changed while other threads read them.
std::atomic<mqtt_message_type> mqtt_connection_policy{mqtt_message_type::updated};
std::atomic<mqtt_message_type> mqtt_cube_policy{mqtt_message_type::updated};
std::atomic<mqtt_message_type> mqtt_device_policy{mqtt_message_type::updated};
server_data_handles smtp_server;
server_data_handles hosting_server;
std::atomic<duration> graph_width{duration(60s)};
std::atomic<duration> temperature_timeout{duration(300s)};
std::atomic<duration> scan_timeout{duration(120s)};
std::atomic<duration> scan_period{duration(300s)};
std::atomic<duration> manual_pairing_time{duration(60s)};
std::atomic<bool> graph_add_offset{true};
std::atomic<bool> graph_fixed_scale{false};
centigrade temperature_low{0.0};
centigrade temperature_high{0.0};
std::atomic<bool> db_trace{false};
std::atomic<bool> elv_trace{true};
std::atomic<bool> decoded_trace{false};
std::atomic<bool> scan_on{false};
std::atomic<bool> discovery_on{true};
std::atomic<std::uint32_t> poll_no{0};
// Starts at the moment the program is loaded, not at a fixed time.
std::atomic<time_point> next_poll{std::chrono::system_clock::now()};
// `gui` and `view` are null until `set_gui` and `set_trace_box` are called, and the services test
// them before use. They are plain pointers, not atomics, so they belong to the GTK thread.
gui_interface* gui = nullptr;
vmr_trace::trace_box view = nullptr;
std::string host;
std::string cube_address;
// Counts the `io_blocker` objects alive at the moment; it changes only in their constructor and
// destructor.
std::atomic<int> no_io{0};
const textora::character_set blanks("\t\n\v\f\r ");
std::atomic<publish_valves_procedure> publish_valves{nullptr};
std::atomic<stop_scripts_procedure> stop_scripts{nullptr};
std::atomic<state_publisher*> publisher{nullptr};

// ---------------------------------------------------------------------------------------
// The guard

io_blocker::io_blocker() {
  // Tested before the increment, so a full counter is left unchanged. As the constructor throws,
  // the destructor does not run for this object and the count stays balanced.
  if (no_io.load() == std::numeric_limits<int>::max()) {
    throw errors::constraint_error("Too many I/O blockers");
  }
  no_io.fetch_add(1, std::memory_order_seq_cst);
}

io_blocker::~io_blocker() {
  no_io.fetch_sub(1, std::memory_order_seq_cst);
}

// The parameter makes the caller show a blocker of its own, which already counts as one. A count
// of 1 therefore means that nobody else is blocking, and 2 or more that another blocker exists;
// comparing with 0 would never succeed here.
bool is_free(const io_blocker&) {
  return no_io.load() < 2;
}

// ---------------------------------------------------------------------------------------
// The gateway client

namespace {
// The client's fixed buffer sizes: a whole M chunk fits one reply line. The input buffer is
// the batch that one turn of the socket server takes from a gateway: large enough that a
// gateway flooding its answers is read in few turns, and a bound on what one GUI update of
// its device data stands for.
constexpr std::size_t client_line_length = 65536;
// Smaller than the longest line: a reply of 65536 octets spans at least four such batches, so a
// line is not bound to arrive whole in one turn.
constexpr sockets::server::buffer_length client_input_size = 16384;
constexpr sockets::server::buffer_length client_output_size = 2000;
constexpr std::size_t client_secondary_size = 2048;
}  // namespace

// The buffer sizes are fixed here for every client; `created` records the time of construction.
cube_client::cube_client(sockets::server::connections_server& listener)
    : elv_max_cube_client(listener, client_line_length, client_input_size, client_output_size,
                          client_secondary_size),
      created(std::chrono::system_clock::now()) {}

cube_descriptor cube_client::get_id() const {
  return id;
}

// Joins the address and the serial number with a space. The serial number is copied by data and
// size, so it needs no terminating zero.
std::string cube_client::get_id_text() const {
  return sockets::server::image(id.address) + " " +
         std::string(id.serial_no.data(), id.serial_no.size());
}

// Device numbers within a room start at 1, not 0, and `count` is the last valid one. The search
// stops at the first match; a room without devices gives false.
bool cube_client::has_wall_thermostat(room_id room) const {
  const std::int32_t count = get_number_of_devices(room);
  for (std::int32_t number = 1; number <= count; ++number) {
    if (get_device_type(get_device(room, elv::device_number(number))) ==
        device_type::wall_thermostat) {
      return true;
    }
  }
  return false;
}

// Orders descriptors by the text of the address alone. Two with the same address count as
// equivalent even if their serial numbers differ, so an ordered container holds only one of them.
// The order is that of text and not of numbers: an image ending in ".10" comes before one ending
// in ".9".
bool cube_descriptor_less::operator()(const cube_descriptor& left,
                                      const cube_descriptor& right) const {
  return sockets::server::image(left.address) < sockets::server::image(right.address);
}

// ---------------------------------------------------------------------------------------
// Snapshot objects

server_data::~server_data() noexcept(false) {
  // The server uses the factory until its worker has stopped.
  server.reset();
  // Both resets are written out so that the order does not hang on how the members are declared.
  factory.reset();
}

void add(device_parameters_data_sets& list, const elv::device_parameters& parameters,
         std::string_view room) {
  auto* data = new device_parameters_data(parameters, room);
  list.insert(device_parameters_data_handles::ref(data));
}

// Compares only the values that the mode uses. Two manual shortcuts with equal manual temperatures
// are equal even if their vacation times differ, so leftovers from another mode do not make a
// shortcut look changed.
bool operator==(const shortcut_action& left, const shortcut_action& right) {
  if (left.mode != right.mode) return false;
  switch (left.mode) {
    case shortcut_mode::automatic_with_temperature_shortcut:
      return left.automatic_temperature == right.automatic_temperature;
    case shortcut_mode::manual_shortcut:
      return left.manual_temperature == right.manual_temperature;
    case shortcut_mode::vacation_shortcut:
      return left.vacation_temperature == right.vacation_temperature &&
             left.vacation_time == right.vacation_time;
    // The remaining modes have no value that is compared here, so an equal mode is enough.
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------
// Texts and conversions

std::string where(std::string_view name) {
  // Begins with a space so that it can be appended to a message: "Trace" gives " in VMR_IO.Trace".
  return " in VMR_IO." + std::string(name);
}

std::string empty_day_text(rf_address thermostat, elv::week_day day) {
  return "The schedule of thermostat " + elv::image(thermostat) + " has no set point on " +
         elv::image(day) + "; a day needs at least one";
}

std::string cancel_text(cancel_cause cause) {
  switch (cause) {
    case cancel_cause::refused:
      return "Refused";
    case cancel_cause::disconnected:
      return "Disconnected";
    case cancel_cause::timed_out:
      return "Timed out";
    case cancel_cause::withdrawn:
      break;
  }
  // Reached for `withdrawn` and for a value without a case.
  return "Canceled";
}

// Makes octets printable on one line. Printable ASCII stays as it is and everything else becomes a
// percent sign with two hex digits: the octets 41, 0D, 25 (hex) give "A%0D%25". The percent sign
// is escaped too, so that an escape can be told from literal text.
std::string to_string(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(data.size());
  for (const std::uint8_t octet : data) {
    if (octet >= 32 && octet <= 126 && octet != '%') {
      result.push_back(static_cast<char>(octet));
    } else {
      result.push_back('%');
      // The high four bits come first, then the low four: 0D gives index 0 and index 13, hence
      // "0D".
      result.push_back(digits[octet >> 4]);
      result.push_back(digits[octet & 15]);
    }
  }
  return result;
}

std::string to_string(std::string_view data) {
  // Viewing the characters as unsigned octets keeps values above 127 from turning negative: E9
  // (hex) becomes "%E9".
  return to_string(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

namespace {
// Indexed by the numeric value of `shortcut_mode`, so the order must follow that enumeration. A
// new mode needs its name at the matching position and a larger array size.
constexpr std::array<const char*, 9> mode_names{
    nullptr, "Automatic", "Automatic+", "Manual", "Vacation", "Boost", "Eco", "Comfort", "Airing"};
}  // namespace

std::string to_string(shortcut_mode mode) {
  const auto index = static_cast<std::size_t>(mode);
  // Index 0 holds a null pointer and must not become a string; it and values past the table give
  // the `unchanged` text.
  if (index == 0 || index >= mode_names.size()) return unchanged;
  return mode_names[index];
}

// The inverse of `to_string(shortcut_mode)`: "Boost" is found at index 5. The match is exact,
// including case, and any other text, the `unchanged` mark among them, gives `unchanged_shortcut`.
shortcut_mode from_string(std::string_view text) {
  // Starts at 1 because comparing with the null entry at 0 would read through a null pointer.
  for (std::size_t index = 1; index < mode_names.size(); ++index) {
    if (text == mode_names[index]) return static_cast<shortcut_mode>(index);
  }
  return shortcut_mode::unchanged_shortcut;
}

// Reads a radio address written in hex, with 0 to FFFFFF as the permitted range. Empty text and
// text that the parser rejects give address 0, so a caller cannot tell these from an entered zero.
rf_address value(std::string_view text) {
  if (text.empty()) return rf_address(0);
  try {
    const long long number = textora::integer_edit<long long>::value(text, 16, 0, 0xFFFFFF);
    return rf_address(static_cast<std::uint32_t>(number));
  } catch (...) {
    return rf_address(0);
  }
}

elv::rf_address_array to_array(const rf_address_sets& set) {
  return elv::rf_address_array(set.begin(), set.end());
}

// Takes the keys only, in the order of the map; the device kinds are dropped.
elv::rf_address_array to_array(const rf_address_maps& map) {
  elv::rf_address_array result;
  result.reserve(map.size());
  for (const auto& [address, kind] : map) result.push_back(address);
  return result;
}

// Lists addresses separated by commas, with a bound on the length. For pieces of six characters,
// 146 addresses take 1021 characters; the next comma still fits at 1022, but the piece would reach
// 1028, so the text ends in ",...". The dots come on top of the capacity, so the result can be up
// to three characters longer.
std::string image(const elv::rf_address_array& value) {
  constexpr std::size_t capacity = 1024;
  std::string result;
  for (std::size_t index = 0; index < value.size(); ++index) {
    // Each piece goes in whole or not at all.
    if (index > 0) {
      if (result.size() + 1 > capacity) return result + "...";
      result += ',';
    }
    const std::string piece = elv::image(value[index]);
    if (result.size() + piece.size() > capacity) return result + "...";
    result += piece;
  }
  // An empty list gets a visible marker, so a message does not end in a blank.
  return result.empty() ? std::string("<nothing>") : result;
}

std::string image(const rf_address_maps& map) {
  return image(to_array(map));
}

std::string image(store_mode action) {
  switch (action) {
    case store_mode::store_start:
      return "starting thermostat configuration";
    case store_mode::store_schedule:
      return "storing thermostat schedule";
    case store_mode::store_parameters:
      return "storing thermostat parameters";
    case store_mode::store_valve:
      return "storing thermostat valve parameters";
    case store_mode::store_stop:
      break;
  }
  // Also the text for a value without a case, in line with `next`, which answers such a value with
  // `store_stop`.
  return "stopping thermostat configuration";
}

// Identifies a handler in messages by the address of its object in hex. A null handler and a
// handler without an object both read "null". The buffer has ample room for the 16 digits of a
// 64-bit address and the terminator.
std::string image(settings_handler_ptr handler) {
  GObject* object = handler != nullptr ? handler->get_object() : nullptr;
  if (object == nullptr) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(object)));
  return buffer;
}

std::string get_name(GTimeZone* tz, int interval) {
  // The string belongs to the time zone object, so it is copied and not freed here. A null result
  // leaves the name empty.
  const char* abbreviation = g_time_zone_get_abbreviation(tz, interval);
  std::string result;
  for (const char* p = abbreviation; p != nullptr && *p != '\0'; ++p) {
    // Without the cast, characters above 127 could be negative where `char` is signed, and the
    // test for 31 or less would drop them.
    const auto code = static_cast<unsigned char>(*p);
    if (code <= 31 || code == 255) continue;
    result.push_back(*p);
  }
  return result;
}

// Reads a stored integer. The default is handed over as text for a key that is not there, and
// returned directly if the stored text is not a valid integer, so the caller gets a usable number
// in both cases.
int restore(const std::string& key, int default_value) {
  try {
    const std::string text =
        gtk::recent_manager_keys::restore(key, textora::integers::image(default_value));
    return textora::integer_edit<int>::value(text);
  } catch (...) {
    return default_value;
  }
}

// Serves as the `cycle` argument of `next` when the sequence is to run only once.
bool never() {
  return false;
}

// Chooses the step after `action` in the order schedule, parameters, valve, leaving out those not
// wanted. `cycle` is asked only when no wanted step remains; if it says yes, the sequence starts
// again at the first wanted one. With schedule and valve wanted, start leads to schedule, then
// valve, then back to schedule or to stop. When nothing is wanted, start leads straight to stop.
store_mode next(store_mode action, bool schedule, bool parameters, bool valve, bool (*cycle)()) {
  switch (action) {
    case store_mode::store_start:
      if (schedule) return store_mode::store_schedule;
      if (parameters) return store_mode::store_parameters;
      if (valve) return store_mode::store_valve;
      return store_mode::store_stop;
    case store_mode::store_schedule:
      if (parameters) return store_mode::store_parameters;
      if (valve) return store_mode::store_valve;
      // Nothing follows the schedule here, so a new cycle repeats the schedule itself.
      return cycle() ? store_mode::store_schedule : store_mode::store_stop;
    case store_mode::store_parameters:
      if (valve) return store_mode::store_valve;
      if (cycle()) return schedule ? store_mode::store_schedule : store_mode::store_parameters;
      return store_mode::store_stop;
    case store_mode::store_valve:
      if (cycle()) {
        if (schedule) return store_mode::store_schedule;
        if (parameters) return store_mode::store_parameters;
        // The valve step is the only one wanted, so it follows itself.
        return store_mode::store_valve;
      }
      return store_mode::store_stop;
    case store_mode::store_stop:
      break;
  }
  return store_mode::store_stop;
}

std::string note(ratio duty) {
  // Below 922 the result is empty, so the note can be appended without a test. The text opens with
  // a full stop to close the sentence it follows.
  if (duty.count() >= 922) {
    return ". The cube has exhausted its radio traffic limit for this hour. You should wait for "
           "an hour before another attempt";
  }
  return {};
}

// Splits a typed list and hands each entry to the worker. Runs of separators produce no empty
// entries: "a, b" gives "a" and "b", as the space after the comma finds `index` equal to `start`.
void add_manually(std::string_view address) {
  static const textora::character_set separators("\t\n\v\f\r ,;");
  std::size_t start = 0;
  // Runs one position past the end, so that a last entry without a separator behind it is still
  // handed over.
  for (std::size_t index = 0; index <= address.size(); ++index) {
    // The test for the end must come first; it keeps `address[index]` from being read past the
    // text.
    if (index == address.size() || separators.contains(address[index])) {
      if (index > start) {
        worker::add_manually_entry(address.substr(start, index - start));
      }
      start = index + 1;
    }
  }
}

// ---------------------------------------------------------------------------------------
// GUI registration

void set_gui(gui_interface* list) {
  // A null pointer detaches the GUI: the forwarding services then drop what they receive.
  gui = list;
}

namespace {

// The trace page's "destroy": whatever still traces later (a database sink closing at exit)
// must not reach the freed page.
void forget_trace_box(GtkWidget*, gpointer box) {
  // Clears the pointer only if it still refers to the page being destroyed; a page that has
  // replaced it in the meantime stays in use.
  if (view == static_cast<vmr_trace::trace_box>(box)) view = nullptr;
}

}  // namespace

void set_trace_box(vmr_trace::trace_box box) {
  view = box;
  if (box != nullptr) {
    // The box itself is passed as user data, which lets the handler tell which page is going away.
    g_signal_connect(box->get_widget(), "destroy", G_CALLBACK(&forget_trace_box), box);
  }
}

void set_auto_scale() {
  // Does nothing while no GUI is registered, as does `set_fixed_scale`.
  if (gui != nullptr) gui->set_auto_scale();
}

void set_fixed_scale(centigrade low, centigrade high) {
  if (gui != nullptr) gui->set_fixed_scale(low, high);
}

}  // namespace vmr_io
