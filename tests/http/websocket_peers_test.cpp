// The WebSocket of the HTTP server against a real client on loopback: python3-websockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "loopback_server.hpp"
#include "sockets/connection_state_machine/http_server.hpp"
#include "test_helpers.hpp"

namespace {

namespace hs = sockets::connection_state_machine::http_server;
using http_test::loopback_server;
using namespace std::chrono_literals;

// Echoes every message with its own type; long messages arrive in parts of the 1024-octet
// buffer and are echoed whole.
class echo_connection : public hs::http_client {
public:
  explicit echo_connection(sockets::server::connections_server& server)
      : http_client(&server, 1024, 8192, 8192) {}
  hs::websocket_accept websocket_open() override {
    hs::websocket_accept answer;
    answer.accepted = true;
    answer.size = 1024;
    answer.chunked = true;
    answer.protocols =
        hs::choose_protocol(get_header(hs::request_header::sec_websocket_protocol_header), {"echo"});
    return answer;
  }
  void websocket_received_part(std::span<const std::uint8_t> part) override {
    held_.append(reinterpret_cast<const char*>(part.data()), part.size());
  }
  void websocket_received_part(std::string_view part) override { held_ += part; }
  void websocket_received(std::span<const std::uint8_t> message) override {
    held_.append(reinterpret_cast<const char*>(message.data()), message.size());
    websocket_send(textora::as_octets(held_));
    held_.clear();
  }
  void websocket_received(std::string_view message) override {
    held_ += message;
    websocket_send(std::string_view(held_));
    held_.clear();
  }

private:
  std::string held_;
};

class echo_factory : public hs::http_factory {
public:
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address&) override {
    return new echo_connection(listener);
  }
  void trace_error(std::string_view context, const std::exception_ptr& error) override {
    std::lock_guard lock(lock_);
    errors.push_back(std::string(context) + ": " + sockets::server::exception_information(error));
  }
  std::mutex lock_;
  std::vector<std::string> errors;
};

class WebSocketPeers : public ::testing::Test {
protected:
  echo_factory factory;
  loopback_server server{factory};
  test_support::temp_dir dir;
};

TEST_F(WebSocketPeers, PythonClientSizesFragmentsPingAndClose) {
  const std::string program =
      "import asyncio, websockets\n"
      "async def main():\n"
      "    uri = 'ws://127.0.0.1:" + std::to_string(server.port()) + "/ws'\n"
      "    async with websockets.connect(uri, subprotocols=['chat', 'echo'], max_size=None,\n"
      "                                  open_timeout=10, close_timeout=10) as ws:\n"
      "        print(ws.subprotocol)\n"
      "        for n in [0, 1, 125, 126, 1024, 1025, 65535, 65536, 300000]:\n"
      "            data = bytes(i % 251 for i in range(n))\n"
      "            await ws.send(data)\n"
      "            back = await asyncio.wait_for(ws.recv(), 10)\n"
      "            print(n, back == data)\n"
      "        await ws.send(['frag', 'mented', ' text'])\n"
      "        print(await asyncio.wait_for(ws.recv(), 10))\n"
      "        pong = await ws.ping(b'hi')\n"
      "        await asyncio.wait_for(pong, 10)\n"
      "        print('pong')\n"
      "        await ws.close(code=1000, reason='bye')\n"
      "        print(ws.close_code)\n"
      "asyncio.run(main())\n";
  EXPECT_EQ(http_test::system_python(dir, program),
            "echo\n0 True\n1 True\n125 True\n126 True\n1024 True\n1025 True\n65535 True\n"
            "65536 True\n300000 True\nfragmented text\npong\n1000\n");
  std::lock_guard lock(factory.lock_);
  EXPECT_TRUE(factory.errors.empty()) << factory.errors.front();
}

TEST_F(WebSocketPeers, NoSubprotocolWhenNoneIsWanted) {
  const std::string program =
      "import asyncio, websockets\n"
      "async def main():\n"
      "    uri = 'ws://127.0.0.1:" + std::to_string(server.port()) + "/ws'\n"
      "    async with websockets.connect(uri, open_timeout=10, close_timeout=10) as ws:\n"
      "        print(ws.subprotocol)\n"
      "        await ws.send('x')\n"
      "        print(await asyncio.wait_for(ws.recv(), 10))\n"
      "asyncio.run(main())\n";
  EXPECT_EQ(http_test::system_python(dir, program), "None\nx\n");
}

// The npm package ws (installed with mqtt by the test into the build folder; skipped
// without the registry): sizes, fragments, ping and close.
TEST_F(WebSocketPeers, NpmWsClient) {
  if (std::system("command -v node > /dev/null 2>&1 && command -v npm > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node and npm are not installed";
  }
  const std::string folder = NPM_DIR;
  if (!std::filesystem::exists(folder + "/node_modules/ws/package.json")) {
    const std::string install = "timeout 120 npm install --no-audit --no-fund --no-package-lock "
                                "--prefix '" + folder + "' mqtt@4 > /dev/null 2>&1";
    if (std::system(install.c_str()) != 0) GTEST_SKIP() << "ws cannot be installed";
  }
  EXPECT_EQ(test_support::run("NPM_DIR='" + folder + "' timeout 30 node " VARMORA_SOURCE_DIR
                              "/tests/http/npm_clients.js ws " + std::to_string(server.port()) +
                              " 2>&1; echo exit $?"),
            "protocol echo\necho 0 true\necho 125 true\necho 126 true\necho 65535 true\n"
            "echo 65536 true\necho 200000 true\ntext fragmented\npong are you there\nclosed 1000\n"
            "exit 0\n");
}

}  // namespace
