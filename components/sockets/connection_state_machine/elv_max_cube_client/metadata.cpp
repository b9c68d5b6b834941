// The metadata block: the cube's store of room names, device names and room assignments.
//
//   "V", 2, room count, rooms (id, name length, name, master address),
//   device count, devices (type, address, serial number, name length, name, room id), 1
//
// Encoding (get_metadata, put, the upload) runs under the configuration lock; decoding
// (set_from_metadata_unchecked) runs under a lock held by its caller and releases it before
// the callback. The readable text (put_metadata, image_metadata) touches no shared state.
#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/metadata_encoder.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"
#include "textora.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

constexpr std::size_t counting_buffer = 2048;
// A block describes at most this many rooms and devices: its counts are single octets.
constexpr std::int32_t max_records = 255;

std::string number(std::int64_t value) {
  return textora::integers64::image(value);
}

// --- encoding ----------------------------------------------------------------------------

class chunk_writer {
public:
  chunk_writer(std::span<char> work, const chunk_consumer& consumer)
      : work_(work), consumer_(consumer) {}

  void octet(unsigned value) {
    if (position_ + 1 >= work_.size()) flush();
    work_[position_++] = static_cast<char>(value);
  }
  void address(rf_address value) {
    if (position_ + 3 >= work_.size()) flush();
    const std::uint32_t v = value.value();
    work_[position_++] = static_cast<char>(v >> 16);
    work_[position_++] = static_cast<char>((v >> 8) & 0xFF);
    work_[position_++] = static_cast<char>(v & 0xFF);
  }
  void text(std::string_view value) {
    if (position_ + value.size() >= work_.size()) flush();
    value.copy(work_.data() + position_, value.size());
    position_ += value.size();
  }
  void flush() {
    if (position_ > 0) consumer_(std::string_view(work_.data(), position_));
    position_ = 0;
  }

private:
  std::span<char> work_;
  const chunk_consumer& consumer_;
  std::size_t position_ = 0;
};

// --- reading records ---------------------------------------------------------------------

struct room_record {
  room_id id;
  std::string_view name;
  rf_address master;
};

struct device_record {
  device_type kind;
  rf_address address;
  std::string_view serial;
  std::string_view name;
  room_id room;
};

std::size_t left(std::string_view data, std::size_t pointer) {
  return pointer < data.size() ? data.size() - pointer : 0;
}

unsigned take_octet(std::string_view data, std::size_t& pointer) {
  return static_cast<unsigned char>(data[pointer++]);
}

// Room record k. With `rooms`, an id already held there is a data error.
room_record read_room(std::string_view data, std::size_t& pointer, std::int32_t k,
                      const rooms_maps::map* rooms) {
  if (left(data, pointer) == 0) {
    throw errors::data_error("missing room ID (room " + number(k) + ")");
  }
  room_record record{room_id(take_octet(data, pointer)), {}, {}};
  if (rooms != nullptr && rooms->is_in(record.id)) {
    throw errors::data_error("duplicated room ID " + number(record.id.value()));
  }
  if (left(data, pointer) == 0) {
    throw errors::data_error("missing room name length (room " + number(k) + ")");
  }
  const std::size_t length = take_octet(data, pointer);
  if (left(data, pointer) < length) {
    throw errors::data_error("wrong name length (room " + number(k) + ")");
  }
  record.name = data.substr(pointer, length);
  pointer += length;
  record.master = get_address(data, pointer);
  return record;
}

// Device record k.
device_record read_device(std::string_view data, std::size_t& pointer, std::int32_t k) {
  device_record record{};
  record.kind = get_type(data, pointer);
  record.address = get_address(data, pointer);
  if (left(data, pointer) < 10) {
    throw errors::data_error("missing device serial number (device " + number(k) + ")");
  }
  record.serial = data.substr(pointer, 10);
  pointer += 10;
  if (left(data, pointer) == 0) {
    throw errors::data_error("missing device name length (device " + number(k) + ")");
  }
  const std::size_t length = take_octet(data, pointer);
  if (left(data, pointer) < length) {
    throw errors::data_error("wrong name length (device " + number(k) + ")");
  }
  record.name = data.substr(pointer, length);
  pointer += length;
  if (left(data, pointer) == 0) {
    throw errors::data_error("missing room ID (device " + number(k) + ")");
  }
  record.room = room_id(take_octet(data, pointer));
  return record;
}

void check_header(std::string_view data) {
  if (data.size() < 2 || data[0] != 'V' || data[1] != 2) {
    throw errors::data_error("malformed data header");
  }
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none: the shortest form
// only, no surrogates, nothing above U+10FFFF.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto octet = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char first = octet(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (octet(at + 1) < low || octet(at + 1) > high) return 0;
  for (std::size_t index = 2; index < length; ++index) {
    if ((octet(at + index) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// A set of 24-bit RF addresses in one block of storage: open addressing, linear probing,
// at most half full.
class address_table {
public:
  explicit address_table(std::size_t most) : slots_(std::bit_ceil(std::max<std::size_t>(most * 2, 16)), vacant) {}
  // False when the address was there already.
  bool insert(std::uint32_t address) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = (address * 2654435761u) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == address) return false;
      if (slots_[at] == vacant) {
        slots_[at] = address;
        return true;
      }
    }
  }

private:
  static constexpr std::uint32_t vacant = 0xFFFFFFFF;  // no 24-bit address
  std::vector<std::uint32_t> slots_;
};

constexpr std::size_t longest_name = 255;

// Most names are printable ASCII and short enough: taken as they are.
bool plain_name(std::string_view octets) {
  return octets.size() <= longest_name &&
         std::all_of(octets.begin(), octets.end(), [](char c) { return c > 0; });
}

}  // namespace

std::string name_text(std::string_view octets) {
  if (plain_name(octets)) return std::string(octets);
  std::string result;
  result.reserve(octets.size());
  for (std::size_t at = 0; at < octets.size();) {
    const auto first = static_cast<unsigned char>(octets[at]);
    if (first == 0) {
      ++at;
      continue;
    }
    if (const std::size_t length = sequence_length(octets, at); length > 0) {
      result.append(octets.substr(at, length));
      at += length;
      continue;
    }
    result.push_back(static_cast<char>(0xC0 | (first >> 6)));
    result.push_back(static_cast<char>(0x80 | (first & 0x3F)));
    ++at;
  }
  if (result.size() > longest_name) {
    std::size_t cut = longest_name;
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
    result.resize(cut);
  }
  return result;
}

namespace {

// name_text(octets) into a descriptor's name. A plain name is copied straight from the block:
// going through a temporary string would copy it twice, the second time reading back bytes
// just stored (a stall per record).
void set_name(std::string& name, std::string_view octets) {
  if (plain_name(octets)) {
    name.assign(octets);
  } else {
    name = name_text(octets);
  }
}

}  // namespace

std::string serial_text(const serial_number& serial) {
  return name_text(to_string(serial));
}

void metadata_encoder(const devices_configuration& model, std::span<char> work, rf_address exclude,
                      const chunk_consumer& consumer) {
  const bool excluding = exclude.value() != 0;
  // The room that the excluded device would leave empty.
  std::optional<room_id> location;
  if (excluding) {
    const std::int32_t at = model.rf.find(exclude);
    if (at > 0) {
      const std::int32_t index = model.rf.get(containers::position{at});
      const room_id room = model.devices.get(containers::position{index})->data.room;
      const std::int32_t place = model.rooms.find(room);
      if (place > 0 && model.rooms.get(containers::position{place})->count <= 1) {
        location = room;
      }
    }
  }
  auto room_written = [&](const room_descriptor& room) {
    return !(room.count < 2 && location && room.id == *location);
  };
  auto device_written = [&](const device_descriptor& device) {
    return !(excluding && device.data.address == exclude);
  };

  std::int32_t rooms = 0;
  for (std::int32_t i = 1; i <= model.rooms.get_size(); ++i) {
    if (room_written(*model.rooms.get(containers::position{i}))) ++rooms;
  }
  std::int32_t devices = 0;
  for (std::int32_t i = 1; i <= model.devices.get_size(); ++i) {
    if (device_written(*model.devices.get(containers::position{i}))) ++devices;
  }
  if (rooms > max_records) {
    throw errors::constraint_error("The metadata block cannot hold more than 255 rooms");
  }
  if (devices > max_records) {
    throw errors::constraint_error("The metadata block cannot hold more than 255 devices");
  }

  chunk_writer out(work, consumer);
  out.octet('V');
  out.octet(2);
  out.octet(static_cast<unsigned>(rooms));
  for (std::int32_t i = 1; i <= model.rooms.get_size(); ++i) {
    const auto room = model.rooms.get(containers::position{i});
    if (!room_written(*room)) continue;
    out.octet(room->id.value());
    out.octet(static_cast<unsigned>(room->name.size()));
    out.text(room->name);
    out.address(room->master);
  }
  out.octet(static_cast<unsigned>(devices));
  for (std::int32_t i = 1; i <= model.devices.get_size(); ++i) {
    const auto device = model.devices.get(containers::position{i});
    if (!device_written(*device)) continue;
    out.octet(static_cast<unsigned>(device->kind_of()));
    out.address(device->data.address);
    out.text(to_string(device->data.serial_no));
    out.octet(static_cast<unsigned>(device->data.name.size()));
    out.text(device->data.name);
    out.octet(device->data.room.value());
  }
  out.octet(1);
  out.flush();
}

std::string elv_max_cube_client::get_metadata() const {
  topology_holder holder(*this);
  const auto& model = *topology.self;
  std::array<char, counting_buffer> work{};
  std::size_t total = 0;
  metadata_encoder(model, work, rf_address(),
                   [&](std::string_view chunk) { total += chunk.size(); });
  std::string result;
  result.reserve(total);
  metadata_encoder(model, work, rf_address(),
                   [&](std::string_view chunk) { result.append(chunk); });
  return result;
}

void elv_max_cube_client::put(std::span<char> destination, std::size_t& pointer) const {
  topology_holder holder(*this);
  if (pointer > destination.size()) throw errors::layout_error("Pointer out of the buffer");
  std::array<char, counting_buffer> work{};
  std::size_t at = pointer;
  metadata_encoder(*topology.self, work, rf_address(), [&](std::string_view chunk) {
    if (destination.size() - at < chunk.size()) {
      throw errors::layout_error("No room for the metadata block");
    }
    chunk.copy(destination.data() + at, chunk.size());
    at += chunk.size();
  });
  pointer = at;
}

void elv_max_cube_client::set_from_metadata_unchecked(topology_holder& lock, std::string_view data,
                                                      bool m_response) {
  auto& model = *topology.self;
  try {
    check_header(data);
    // Addresses already in the model or read from this block: a repeated address would
    // leave two devices behind one entry of `rf`, and every later change would miss one.
    address_table addresses(static_cast<std::size_t>(model.devices.get_size()) + max_records);
    for (std::int32_t i = 1; i <= model.devices.get_size(); ++i) {
      addresses.insert(model.devices.at(containers::position{i})->data.address.value());
    }
    // The rooms made from this block, by id. Until the lock is given up, they are reachable
    // only through the rooms map under it: their devices' shares are taken as for objects not
    // yet published. A room that was in the model before may be shared by other threads.
    std::array<room_descriptor*, 256> made{};  // a room id is one octet
    std::size_t pointer = 2;
    if (pointer < data.size()) {
      const std::int32_t rooms = take_octet(data, pointer);
      for (std::int32_t k = 1; k <= rooms; ++k) {
        const room_record record = read_room(data, pointer, k, &model.rooms);
        // The name is set below: no blanks to stand for it first.
        auto* room = new room_descriptor(0);
        // Nobody else can see the room before the map insert below publishes it.
        auto handle = object::handle::adopt(room);
        room->id = record.id;
        room->master = record.master;
        set_name(room->name, record.name);
        model.rooms.add(record.id, std::move(handle));
        made[record.id.value()] = room;
      }
      if (pointer < data.size()) {
        const std::int32_t devices = take_octet(data, pointer);
        // The room of the device before; the rooms map holds its share.
        room_descriptor* room = nullptr;
        for (std::int32_t k = 1; k <= devices; ++k) {
          const device_record record = read_device(data, pointer, k);
          if (!addresses.insert(record.address.value())) {
            throw errors::data_error("duplicated device RF address " + image(record.address));
          }
          // The name is moved in below: no blanks to stand for it first.
          auto* device = new device_descriptor(record.kind, 0);
          auto handle = object::handle::adopt(device);
          device->data.address = record.address;
          device->last.address = record.address;
          device->data.serial_no = to_serial(record.serial);
          set_name(device->data.name, record.name);
          // The devices of one room mostly follow each other: its handle is looked up once.
          if (record.room != no_room && (room == nullptr || room->id != record.room)) {
            room = made[record.room.value()];
            if (room == nullptr) {
              const std::int32_t place = model.rooms.find(record.room);
              room = place > 0 ? model.rooms.at(containers::position{place}).ptr() : nullptr;
            }
          }
          if (record.room != no_room && room != nullptr) {
            device->data.room = record.room;
            if (made[record.room.value()] == room) {
              device->room = object::handle::adopt(room);
            } else {
              device->room.set(room);
            }
            ++room->count;
            model.devices.add(device_key{record.room, room->count}, std::move(handle));
          } else {
            device->data.room = no_room;
            ++roomless;
            model.devices.add(device_key{no_room, roomless}, std::move(handle));
          }
        }
      }
    }
  } catch (const errors::data_error& error) {
    throw errors::data_error((m_response ? "Invalid M-response, " : "Invalid metadata, ") +
                             std::string(error.what()));
  }
  build_reference(model);
  if (m_response) add_ready(got_m);
  try {
    lock.release();
    configuration_updated(update_data(update_type::topology_update));
  } catch (...) {
    // The application's failure does not concern the block.
  }
}

void put_metadata(std::span<char> destination, std::size_t& pointer, std::string_view data) {
  check_header(data);
  if (data.size() == 2) return;
  auto put = [&](std::string_view text) { textora::put(destination, pointer, text); };
  std::size_t at = 2;
  const std::int32_t rooms = take_octet(data, at);
  put("Rooms=(");
  for (std::int32_t k = 1; k <= rooms; ++k) {
    const room_record record = read_room(data, at, k, nullptr);
    if (k > 1) put(", ");
    put("(Name=");
    put(textora::quoted::quote(printable(record.name)));
    put(", Address=");
    put(image(record.master));
    put(", ID=");
    put(number(record.id.value()));
    put(")");
  }
  put("), Devices=(");
  if (at < data.size()) {
    const std::int32_t devices = take_octet(data, at);
    for (std::int32_t k = 1; k <= devices; ++k) {
      const device_record record = read_device(data, at, k);
      if (k > 1) put(", ");
      put("(Name=");
      put(textora::quoted::quote(printable(record.name)));
      put(", Address=");
      put(image(record.address));
      put(", Serial=");
      put(printable(record.serial));
      put(", Type=");
      put(image(record.kind));
      if (record.room != no_room) {
        put(", Room=");
        put(number(record.room.value()));
      }
      put(")");
    }
  }
  put(")");
}

std::string image_metadata(std::string_view data) {
  std::string text(1024, ' ');
  std::size_t pointer = 0;
  put_metadata(text, pointer, data);
  text.resize(pointer);
  return text;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
