// Texts the gateway tests compare against: octet strings built from numbers and the message
// of an expected failure. One copy, so that every test reads octets and failures alike.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

// The message of the `Error` that `f` throws; another failure or none is shown as such, so
// that a wrong outcome fails the comparison instead of escaping from it.
template <class Error, class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other failure> ") + e.what();
  }
  return "<no failure>";
}

// One character per octet.
inline std::string octet(int value) {
  return std::string(1, static_cast<char>(value));
}

inline std::string octets(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

// The three octets of an RF address, the most significant first, as the cube sends them.
inline std::string address_octets(std::uint32_t address) {
  return octets({static_cast<int>(address >> 16), static_cast<int>((address >> 8) & 0xFF),
                 static_cast<int>(address & 0xFF)});
}

// The records of the cube's metadata block (the M reply's content): a room is its id, its
// name with the length first and its master's address; a device is its type, address,
// ten-character serial number, name with the length first and room id.
inline std::string room_record(int id, const std::string& name, std::uint32_t master) {
  return octets({id, static_cast<int>(name.size())}) + name + address_octets(master);
}

inline std::string device_record(int type, std::uint32_t address, const std::string& serial,
                                 const std::string& name, int room) {
  return octets({type}) + address_octets(address) + serial +
         octets({static_cast<int>(name.size())}) + name + octets({room});
}

// A whole block of version 2: the counted rooms, the counted devices and the final octet.
inline std::string metadata_block(const std::vector<std::string>& rooms,
                                  const std::vector<std::string>& devices) {
  std::string text = "V" + octets({2, static_cast<int>(rooms.size())});
  for (const auto& r : rooms) text += r;
  text += octets({static_cast<int>(devices.size())});
  for (const auto& d : devices) text += d;
  return text + octets({1});
}

}  // namespace test_support
