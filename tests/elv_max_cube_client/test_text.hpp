// Texts the gateway tests compare against: octet strings built from numbers and the message
// of an expected failure. One copy, so that every test reads octets and failures alike.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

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

}  // namespace test_support
