// Octets a plain connection marks secret never reach its I/O trace.
#include "tls_fixtures.hpp"

namespace tls_test {
namespace {

// Answers line by line; asked for its key, it marks its octets secret before it sends the
// key and clears the mark once the peer has acknowledged it.
class login_connection : public connection {
public:
  login_connection() : connection(256, 256) {}
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    const std::string line = to_string(data);
    pointer = data.size();
    std::string reply;
    if (line == "KEY?\n") {
      set_secret(true);
      reply = "AUTH PLAIN c2VjcmV0\n";
    } else if (line == "DONE\n") {
      set_secret(false);
      reply = "BYE\n";
    } else {
      reply = "HELLO there\n";
    }
    std::size_t at = 0;
    send(std::string_view(reply), at);
  }
};

TEST(secret_trace_test, plain_traces_redact_only_the_marked_octets) {
  const test_support::temp_dir folder;
  const auto trace_file = folder.path() / "io.trace";
  recording_factory factory;
  factory.make = [] { return new login_connection; };
  factory.trace_on(trace_file.string(), io_tracing_mode::Trace_Decoded,
                   io_tracing_mode::Trace_Decoded);
  test_server server(factory);
  // Each line in its own round trip.
  const std::string script =
      "import socket\n"
      "s=socket.create_connection(('127.0.0.1'," + std::to_string(server.port()) +
      "),timeout=10)\n"
      "for line in [b'HELLO\\n', b'KEY?\\n', b'DONE\\n']:\n"
      "    s.sendall(line)\n"
      "    got=b''\n"
      "    while not got.endswith(b'\\n'): got+=s.recv(100)\n"
      "    print(got.decode().strip())\n";
  EXPECT_EQ(test_support::python(folder, script), "HELLO there\nAUTH PLAIN c2VjcmV0\nBYE\n");
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
  factory.trace_off();
  const std::string trace = test_support::read_file(trace_file);
  EXPECT_NE(trace.find(" < |HELLO there%0A| "), std::string::npos) << trace;
  EXPECT_NE(trace.find(" > |KEY?%0A| "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("c2VjcmV0"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" < |<redacted>| "), std::string::npos) << trace;
  EXPECT_NE(trace.find(" < |BYE%0A| "), std::string::npos) << trace;
}

}  // namespace
}  // namespace tls_test
