// Parts of an HTTP reply as curl -i prints it: the body after the empty line, and the value of
// one header line.
#pragma once

#include <cstdint>
#include <string>

#include "test_helpers.hpp"

namespace test_support {

// The whole reply (header lines and body) of curl with `arguments` for a path with query on
// a loopback port; curl's own complaint when there is none.
inline std::string curl_reply(const std::string& arguments, std::uint16_t port, const std::string& target) {
  return run("curl -s -i --max-time 10 " + arguments + " 'http://127.0.0.1:" + std::to_string(port) + "/" +
             target + "' 2>&1");
}

inline std::string body_of(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// "(none)" when the reply has no such header line.
inline std::string header_of(const std::string& reply, const std::string& name) {
  const std::size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "(none)";
  const std::size_t start = at + name.size() + 4;
  return reply.substr(start, reply.find("\r\n", start) - start);
}

}  // namespace test_support
