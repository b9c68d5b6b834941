// Parts of an HTTP reply as curl -i prints it: the body after the empty line, and the value of
// one header line.
#pragma once

#include <string>

namespace test_support {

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
