// The abstract octet stream that text, Base64 and storage streams derive from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace textora {

class octet_stream {
public:
  virtual ~octet_stream() = default;

  // Moves available octets into `data` from its start and returns how many were moved
  // (0 when none was available; an implementation may raise instead where it says so).
  virtual std::size_t read(std::span<std::uint8_t> data) = 0;

  // Takes all of `data`, or raises and takes nothing where the stream says so.
  virtual void write(std::span<const std::uint8_t> data) = 0;
};

// Views a text as octets without copying: characters and octets map one to one.
inline std::span<const std::uint8_t> as_octets(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace textora
