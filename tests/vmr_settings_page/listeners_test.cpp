// The HTTP server and the MQTT listener of the program on loopback: where they listen, the
// request guard against foreign hosts and origins, their connection limits and MQTT over
// WebSocket, against curl, python3-websockets, paho and mosquitto clients.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "broker_listener_fixture.hpp"
#include "file_server.hpp"
#include "gtk_test_support.hpp"
#include "headless_chromium.hpp"
#include "program_listener.hpp"
#include "sockets/mqtt/server.hpp"
#include "test_helpers.hpp"
#include "vmr_io.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

namespace page_ns = vmr_settings_page;
namespace broker = sockets::mqtt::server;

std::string shell(const std::string& command) { return test_support::run(command + " 2>&1; echo exit $?"); }

class listeners : public settings_page_test::broker_listener_fixture {
protected:
  void TearDown() override {
    http.reset();
    page_ns::http_factory.set_websocket_grace(std::chrono::seconds(10));
    mqtt.reset();
    broker_listener_fixture::TearDown();
  }
  void start_http(page_ns::web_options options) {
    page_ns::check_web_options(options);
    page_ns::http_factory.set_options(std::move(options));
    http = listen(page_ns::http_factory, page_ns::http_parameters, "HTTP", http_port);
  }
  std::string curl(const std::string& arguments) {
    return shell("curl -s -i --max-time 10 " + arguments + " http://127.0.0.1:" + std::to_string(http_port) + "/");
  }
  std::string upgrade(const std::string& headers, const std::string& protocols = "mqtt") {
    return curl("-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' -H 'Sec-WebSocket-Protocol: " + protocols +
                "' --max-time 2 " + headers);
  }

  std::uint16_t http_port = 0;
  std::unique_ptr<page_ns::bound_listener> http;
  std::unique_ptr<page_ns::bound_listener> mqtt;
};

TEST_F(listeners, AnEmptyAddressListensOnLoopbackOnly) {
  start_http({});
  EXPECT_NE(curl("").find("HTTP/1.1 404"), std::string::npos);
  const std::string other = shell("curl -s --max-time 5 http://127.0.0.2:" + std::to_string(http_port) + "/");
  EXPECT_NE(other.find("exit 7"), std::string::npos) << other;  // connection refused
}

TEST_F(listeners, AddressesThatCannotBeUsedStartNothing) {
  // Nothing binds the port: the name does not resolve.
  page_ns::http_parameters.set("no-such-host.invalid", 8080);
  page_ns::http_factory.set_options({});
  EXPECT_THROW(page_ns::bound_listener(page_ns::http_factory, page_ns::http_parameters, "HTTP"), errors::use_error);
  start_http({});
  // The port is taken now: a second listener on it fails at once.
  EXPECT_THROW(page_ns::bound_listener(page_ns::http_factory, page_ns::http_parameters, "HTTP"),
               errors::use_error);
}

// The tests start the listeners on ports picked beforehand, which another program may take
// first: a port held by another listening socket is left for the next free one; a failure
// of another kind, and the last of the bounded attempts, reach the test.
TEST_F(listeners, AListenerMovesOnFromAPortAnotherProgramHolds) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::unique_ptr<const int, void (*)(const int*)> closing(&holder, [](const int* fd) { ::close(*fd); });
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&where), &length), 0);
  const std::uint16_t held = ntohs(where.sin_port);
  page_ns::http_factory.set_options({});
  std::vector<std::uint16_t> tried;
  struct attempt_case {
    const char* what;
    std::string address;
    bool held_only;     // every port picked is the held one, else only the first
    std::size_t tries;  // ports handed to the listener
    bool starts;
  };
  const attempt_case cases[] = {
      {"the held port first", "", false, 2, true},
      {"only the held port", "", true, test_support::listener_attempts, false},
      {"an address that does not resolve", "no-such-host.invalid", false, 1, false},
  };
  for (const auto& c : cases) {
    tried.clear();
    http.reset();
    const auto start = [&](std::uint16_t port) {
      tried.push_back(port);
      page_ns::http_parameters.set(c.address, port);
      http = std::make_unique<page_ns::bound_listener>(page_ns::http_factory, page_ns::http_parameters, "HTTP");
    };
    const auto pick = [&] { return tried.empty() || c.held_only ? int{held} : test_support::free_loopback_port(); };
    std::string failure;
    try {
      http_port = test_support::listener_on_free_port(start, pick);
    } catch (const errors::use_error& error) {
      failure = error.what();
    }
    ASSERT_EQ(tried.size(), c.tries) << c.what;
    EXPECT_EQ(failure.empty(), c.starts) << c.what << ": " << failure;
    if (c.starts) {
      EXPECT_EQ(tried.front(), held) << c.what;
      EXPECT_NE(http_port, held) << c.what;
      EXPECT_NE(curl("").find("HTTP/1.1 404"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(http.get(), nullptr) << c.what;
      // The program's words for a taken port are what the helper goes by.
      EXPECT_EQ(test_support::says_port_was_taken(failure), c.held_only) << c.what << ": " << failure;
    }
  }
}

TEST_F(listeners, WebOptionsThatWouldBreakHeadersAreRefused) {
  struct option_case {
    page_ns::web_options options;
    bool valid;
  };
  const option_case cases[] = {
      {{false, "http://a.example", "GET", "X-A", "86400", ""}, true},
      {{false, "http://a.example\r\nSet-Cookie: x", "", "", "", ""}, false},
      {{false, "", "GET\n", "", "", ""}, false},
      {{false, "", "", "X\tY", "", ""}, false},
      {{false, "", "", "", "1 day", ""}, false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(page_ns::check_web_options(c.options));
    } else {
      EXPECT_THROW(page_ns::check_web_options(c.options), errors::constraint_error);
    }
  }
}

// DNS rebinding: a name that is not this machine's reaches the server only when
// "cors-origin" names it (the others reach the server, which has no default page here).
TEST_F(listeners, RequestsForForeignHostsAreRefused) {
  start_http({true, "http://allowed.example:8080, named.example", "", "", "", ""});
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string own(name);
  struct host_case {
    std::string host;
    std::string status;
  };
  const host_case cases[] = {
      {"evil.example", "HTTP/1.1 403 Forbidden"},
      // Names are compared whole: a page rebound under the machine's name as a prefix fails.
      {own + ".evil.example", "HTTP/1.1 403 Forbidden"},
      {own + ".evil.example:" + std::to_string(http_port), "HTTP/1.1 403 Forbidden"},
      {own + ":" + std::to_string(http_port), "HTTP/1.1 404 Not found"},
      {"localhost.evil.example", "HTTP/1.1 403 Forbidden"},
      {"127.0.0.1.evil.example", "HTTP/1.1 403 Forbidden"},
      {"[::ffff:127.0.0.1]", "HTTP/1.1 404 Not found"},
      {"127.9.9.9", "HTTP/1.1 404 Not found"},
      // An address literal that is none of this machine's addresses.
      {"192.0.2.1", "HTTP/1.1 403 Forbidden"},
      {"0.0.0.0", "HTTP/1.1 403 Forbidden"},
      {"evil.example:" + std::to_string(http_port), "HTTP/1.1 403 Forbidden"},
      {"localhost:" + std::to_string(http_port), "HTTP/1.1 404 Not found"},
      {"127.0.0.1", "HTTP/1.1 404 Not found"},
      {"[::1]:80", "HTTP/1.1 404 Not found"},
      {"allowed.example", "HTTP/1.1 404 Not found"},
      {"named.example:8000", "HTTP/1.1 404 Not found"},
  };
  for (const auto& c : cases) {
    const std::string reply = curl("-H 'Host: " + c.host + "'");
    EXPECT_EQ(reply.substr(0, c.status.size()), c.status) << c.host;
    if (c.status.find("403") != std::string::npos) {
      EXPECT_NE(reply.find("Host not allowed"), std::string::npos) << reply;
    }
  }
}

TEST_F(listeners, UpgradesFromOtherOriginsAreRefused) {
  start_http({true, "http://allowed.example named.example", "", "", "", ""});
  const std::string own = "http://127.0.0.1:" + std::to_string(http_port);
  struct origin_case {
    std::string origin;
    std::string status;
  };
  const origin_case cases[] = {
      {"", "HTTP/1.1 101 Switching Protocols"},
      {"-H 'Origin: " + own + "'", "HTTP/1.1 101 Switching Protocols"},
      {"-H 'Origin: http://allowed.example'", "HTTP/1.1 101 Switching Protocols"},
      {"-H 'Origin: https://named.example:8443'", "HTTP/1.1 101 Switching Protocols"},
      {"-H 'Origin: http://evil.example'", "HTTP/1.1 403 Forbidden"},
      {"-H 'Origin: http://allowed.example.evil.example'", "HTTP/1.1 403 Forbidden"},
      {"-H 'Origin: null'", "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    const std::string reply = upgrade(c.origin);
    EXPECT_EQ(reply.substr(0, c.status.size()), c.status) << c.origin << reply;
    if (c.status.find("101") != std::string::npos) {
      EXPECT_NE(reply.find("Sec-WebSocket-Protocol: mqtt\r\n"), std::string::npos) << reply;
    } else {
      EXPECT_NE(reply.find("Cross-site request refused"), std::string::npos) << reply;
    }
  }
}

// MQTT 3.1 clients offer "mqttv3.1", MQTT 3.1.1 clients "mqtt": the reply names the first
// of the two the client offered, as RFC 6455 compares them (letter case counts).
TEST_F(listeners, TheUpgradeAgreesToEitherMqttSubprotocol) {
  start_http({true, "", "", "", "", ""});
  const struct {
    std::string offered;
    std::string agreed;
  } cases[] = {
      {"mqtt", "mqtt"},
      {"mqttv3.1", "mqttv3.1"},
      {"chat, mqttv3.1", "mqttv3.1"},
      {"mqttv3.1, mqtt", "mqttv3.1"},
      {"MQTT", ""},
  };
  for (const auto& c : cases) {
    const std::string reply = upgrade("", c.offered);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 101") << c.offered << reply;
    const std::size_t line = reply.find("Sec-WebSocket-Protocol: ");
    if (c.agreed.empty()) {
      EXPECT_EQ(line, std::string::npos) << reply;
    } else {
      EXPECT_NE(reply.find("Sec-WebSocket-Protocol: " + c.agreed + "\r\n"), std::string::npos) << reply;
    }
  }
}

// The upgrade's request line is read like every other: one with a blank in its target, or
// of four parts, is refused, not upgraded.
TEST_F(listeners, AnUpgradeWithAMalformedRequestLineIsRefused) {
  start_http({true, "", "", "", "", ""});
  for (const auto& [line, status] : {std::pair{"GET /mqtt HTTP/1.1", "HTTP/1.1 101"},
                                     std::pair{"GET /mqtt x HTTP/1.1", "HTTP/1.1 400"},
                                     std::pair{"GET /mqtt HTTP/1.1 x", "HTTP/1.1 400"},
                                     std::pair{"GET a b:/mqtt HTTP/1.1", "HTTP/1.1 400"}}) {
    const std::string reply = shell(
        "printf '" + std::string(line) +
        "\\r\\nHost: 127.0.0.1\\r\\nConnection: Upgrade\\r\\nUpgrade: websocket\\r\\nSec-WebSocket-Version: 13\\r\\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Protocol: mqtt\\r\\n\\r\\n' | "
        "curl -s --max-time 2 telnet://127.0.0.1:" + std::to_string(http_port));
    EXPECT_EQ(reply.substr(0, 12), status) << line << "\n" << reply;
  }
}

// While MQTT over WebSocket is off, the carried connection's factory refuses the upgrade.
TEST_F(listeners, TheWebSocketSwitchGatesTheUpgrade) {
  start_http({false, "", "", "", "", ""});
  EXPECT_EQ(upgrade("").substr(0, 24), "HTTP/1.1 400 Bad request");
}

// Lines and heads are bounded as common servers bound them: another local application's
// cookie (browsers send every cookie of the host, whatever the port) and a week's schedule
// in the query pass, to the web control and to the WebSocket bridge; past 8 KiB a line or
// 64 KiB a head the request gets 414 or 431.
TEST_F(listeners, RequestHeadsAreBoundedAsCommonServersBoundThem) {
  start_http({true, "", "", "", "", ""});
  const std::string cookie = "'Cookie: session=' + 'c' * 250";  // 258 characters
  const std::string upgrade_lines =
      "'Connection: Upgrade\\r\\nUpgrade: websocket\\r\\nSec-WebSocket-Version: 13\\r\\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Protocol: mqtt\\r\\n'";
  struct head_case {
    std::string target;  // python expressions of text
    std::string lines;
    std::string status;
  };
  const head_case cases[] = {
      {"'/'", cookie + " + '\\r\\n'", "HTTP/1.1 404"},
      {"'/mqtt'", cookie + " + '\\r\\n' + " + upgrade_lines, "HTTP/1.1 101"},
      // A seven-day schedule command of 274 characters in the request line.
      {"'/set-schedule?cube=0A0B0C&device=0A0001&schedule=' + 'Mo..Fr(06:00=17.0,08:00=21.0,16:00=17.0,22:00=21.0,24:00=17.0)' * 3 + 'Sa..Su(24:00=20.0)'",
       "''", "HTTP/1.1 400"},
      {"'/' + 'a' * 8000", "'X-Long: ' + 'b' * 8000 + '\\r\\n'", "HTTP/1.1 404"},
      {"'/' + 'a' * 8200", "''", "HTTP/1.1 414"},
      {"'/'", "'X-Long: ' + 'b' * 8200 + '\\r\\n'", "HTTP/1.1 431"},
      {"'/mqtt'", "'X-Long: ' + 'b' * 8200 + '\\r\\n' + " + upgrade_lines, "HTTP/1.1 431"},
      // Seventy lines of 1000 octets: each line fits, the head does not.
      {"'/'", "''.join('X-Line-%d: %s\\r\\n' % (i, 'd' * 988) for i in range(70))", "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    const std::string program =
        "import socket\n"
        "s = socket.create_connection(('127.0.0.1', " + std::to_string(http_port) + "), timeout=10)\n"
        "s.sendall(('GET ' + " + c.target + " + ' HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n' + " + c.lines +
        " + '\\r\\n').encode())\n"
        "print(s.recv(12).decode())\n";
    test_support::write_file(dir.path() / "head.py", program);
    EXPECT_EQ(test_support::run("timeout 30 /usr/bin/python3 " + (dir.path() / "head.py").string() + " 2>&1"),
              c.status + "\n")
        << c.target << " " << c.lines;
  }
}

// With one MQTT connection allowed, a second TCP client is dropped while a client over
// WebSocket on the HTTP port is still accepted.
TEST_F(listeners, MqttLimitsApplyToTheTcpListenerOnly) {
  page_ns::set_mqtt_limits(1, 20);
  std::uint16_t mqtt_port = 0;
  mqtt = listen(page_ns::mqtt_factory, page_ns::mqtt_parameters, "MQTT", mqtt_port);
  start_http({true, "", "", "", "", ""});
  const std::string program =
      "import paho.mqtt.client as mqtt, threading, sys\n"
      "sys.stdout.reconfigure(line_buffering=True)\n"
      "def attempt(name, transport, port):\n"
      "    c = mqtt.Client(client_id=name, transport=transport)\n"
      "    if transport == 'websockets': c.ws_set_options(path='/mqtt')\n"
      "    up, codes = threading.Event(), []\n"
      "    c.on_connect = lambda c, u, f, rc: (codes.append(rc), up.set())\n"
      "    try:\n"
      "        c.connect('127.0.0.1', port, 30)\n"
      "    except Exception as e:\n"
      "        return c, None\n"
      "    c.loop_start()\n"
      "    return c, codes[0] if up.wait(3) else None\n"
      "first, code = attempt('tcp1', 'tcp', " + std::to_string(mqtt_port) + ")\n"
      "print('tcp1', code)\n"
      "second, code = attempt('tcp2', 'tcp', " + std::to_string(mqtt_port) + ")\n"
      "print('tcp2', code)\n"
      "third, code = attempt('ws', 'websockets', " + std::to_string(http_port) + ")\n"
      "print('ws', code)\n"
      "for c in (first, second, third): c.loop_stop()\n";
  test_support::write_file(dir.path() / "limits.py", program);
  // Past the TCP listener's limit the client is told "server unavailable" (3).
  EXPECT_EQ(test_support::run("timeout 60 /usr/bin/python3 " + (dir.path() / "limits.py").string() + " 2>&1"),
            "tcp1 0\ntcp2 3\nws 0\n");
}

// Sockets that never send a CONNECT fill the MQTT connection limit: clients that connect
// still get in, each in place of the socket that has waited longest.
TEST_F(listeners, SilentSocketsAtTheMqttLimitMakeRoomForClients) {
  if (std::system("command -v mosquitto_sub > /dev/null 2>&1") != 0) GTEST_SKIP() << "mosquitto-clients is not installed";
  page_ns::set_mqtt_limits(5, 20);
  std::uint16_t mqtt_port = 0;
  mqtt = listen(page_ns::mqtt_factory, page_ns::mqtt_parameters, "MQTT", mqtt_port);
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(mqtt_port);
    ASSERT_EQ(::connect(silent.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  for (int i = 0; i < 500 && mqtt->get_clients_count() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(mqtt->get_clients_count(), 5);
  const std::string port = std::to_string(mqtt_port);
  EXPECT_EQ(shell("timeout 20 mosquitto_pub -h 127.0.0.1 -p " + port + " -r -t room/a -m here"), "exit 0\n");
  EXPECT_EQ(shell("timeout 20 mosquitto_sub -h 127.0.0.1 -p " + port + " -t 'room/#' -C 1 -F '%t %p'"),
            "room/a here\nexit 0\n");
  for (const int socket : silent) ::close(socket);
}

// One broker behind both listeners: mosquitto_sub on the TCP listener receives what paho
// publishes over WebSocket on the HTTP port.
TEST_F(listeners, TcpAndWebSocketClientsShareTheBroker) {
  if (std::system("command -v mosquitto_sub > /dev/null 2>&1") != 0) GTEST_SKIP() << "mosquitto-clients is not installed";
  std::uint16_t mqtt_port = 0;
  mqtt = listen(page_ns::mqtt_factory, page_ns::mqtt_parameters, "MQTT", mqtt_port);
  start_http({true, "", "", "", "", ""});
  page_ns::http_factory.set_options({true, "", "", "", "", ""});
  const std::string subscribe = "timeout 20 mosquitto_sub -h 127.0.0.1 -p " + std::to_string(mqtt_port) +
                                " -t 'both/#' -C 1 -F '%t %p' 2>&1";
  FILE* reader = ::popen(subscribe.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  const std::string program =
      "import paho.mqtt.client as mqtt, threading, time\n"
      "c = mqtt.Client(client_id='ws-pub', transport='websockets')\n"
      "c.ws_set_options(path='/mqtt')\n"
      "c.connect('127.0.0.1', " + std::to_string(http_port) + ", 30)\n"
      "c.loop_start()\n"
      "for _ in range(100):\n"
      "    c.publish('both/x', b'over websocket', qos=1).wait_for_publish()\n"
      "    time.sleep(0.1)\n"
      "c.loop_stop()\n";
  test_support::write_file(dir.path() / "ws_pub.py", program);
  // Publishes until the subscriber has its message (it may subscribe after the first ones).
  const pid_t publisher = ::fork();
  if (publisher == 0) {
    ::execlp("timeout", "timeout", "20", "/usr/bin/python3", (dir.path() / "ws_pub.py").c_str(), nullptr);
    ::_exit(127);
  }
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, reader) != nullptr;
  ::pclose(reader);
  ::kill(publisher, SIGTERM);
  ::waitpid(publisher, nullptr, 0);
  ASSERT_TRUE(got);
  EXPECT_STREQ(line, "both/x over websocket\n");
}

// A client over WebSocket that subscribes and then reads nothing is dropped once its session
// holds its bound of octets, however much is published to it.
TEST_F(listeners, AWebSocketClientThatReadsNothingIsDroppedAtItsBound) {
  server.set_max_queued_octets(1024 * 1024);
  start_http({true, "", "", "", "", ""});
  const std::string flag = (dir.path() / "done").string();
  FILE* client = ::popen(("timeout 70 /usr/bin/python3 " VARMORA_TEST_SUPPORT_DIR
                          "/websocket_stalled_subscriber.py " + std::to_string(http_port) + " " +
                          flag + " 60 2>&1").c_str(), "r");
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, client), nullptr);
  EXPECT_STREQ(line, "ready\n");
  ASSERT_NE(server.get_session("stalled"), 0);
  const std::string payload(64 * 1024, 'p');
  for (int i = 0; i < 1000 && server.get_session("stalled") != 0; ++i) {  // up to 64 MiB
    server.publish("big/t", payload, sockets::mqtt::qos_level::at_most_once, broker::message_type::transient);
  }
  for (int i = 0; i < 1000 && server.get_session("stalled") != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.get_session("stalled"), 0);
  test_support::write_file(flag, "");
  ::pclose(client);
}

// At the cap of 100 connections, held by clients that send their heads one octet at a time
// or not at all, a client that sends its request is served: the connection that has waited
// longest for its head is dropped to make room, then the next longest. The server closes a
// served connection after its reply, so before the second request one more idle client
// brings the count back to the cap.
TEST_F(listeners, AtTheCapTheLongestWaitingHeadMakesRoom) {
  start_http({});
  const std::string program =
      "import socket, time\n"
      "port = " + std::to_string(http_port) + "\n"
      "held = []\n"
      "def connect():\n"
      "    s = socket.create_connection(('127.0.0.1', port), timeout=10)\n"
      "    held.append(s)\n"
      "    return s\n"
      "for i in range(100):\n"
      "    s = connect()\n"
      "    if i % 2: s.sendall(b'GET / HT')\n"
      "    time.sleep(0.002)\n"
      "def served():\n"
      "    s = socket.create_connection(('127.0.0.1', port), timeout=10)\n"
      "    s.sendall(b'GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
      "    reply = b''\n"
      "    try:\n"
      "        while True:\n"
      "            part = s.recv(4096)\n"
      "            if not part: break\n"
      "            reply += part\n"
      "    except OSError:\n"
      "        return False\n"
      "    return reply.startswith(b'HTTP/1.1 404')\n"
      "def dropped(s):\n"
      "    try:\n"
      "        return s.recv(10) == b''\n"
      "    except ConnectionResetError:\n"
      "        return True\n"
      "    except OSError:\n"
      "        return False\n"
      "print(served(), dropped(held[0]))\n"
      "connect()\n"
      "print(served(), dropped(held[1]))\n"
      "held[2].settimeout(0.5)\n"
      "print(dropped(held[2]))\n";
  test_support::write_file(dir.path() / "many.py", program);
  EXPECT_EQ(test_support::run("timeout 60 /usr/bin/python3 " + (dir.path() / "many.py").string() + " 2>&1"),
            "True True\nTrue True\nFalse\n");
}

// MQTT clients over WebSocket (from three addresses, each within its share) that connect
// with keep-alive 0 (no time-out) and then say nothing never lock the HTTP server: they hold
// at most three quarters of its places, so that requests are served beside them. Past that
// bound a new session takes the place of one that serves nobody, silent longer than the
// grace: one that has not sent its CONNECT first, then the one silent longest. Sessions younger than the grace, holding
// a subscription or having published are kept; with none to end, the newcomer gets 503.
TEST_F(listeners, AtTheirBoundOnlySessionsThatServeNobodyMakeRoom) {
  start_http({true, "", "", "", "", ""});
  page_ns::http_factory.set_websocket_grace(std::chrono::seconds(2));
  const std::string program =
      "import select, socket, sys, time\n"
      "sys.path.insert(0, '" VARMORA_TEST_SUPPORT_DIR "')\n"
      "from websocket_mqtt_clients import *\n"
      "port = " + std::to_string(http_port) + "\n"
      "def status():\n"
      "    s = socket.create_connection(('127.0.0.1', port), timeout=20)\n"
      "    s.sendall(UPGRADE)\n"
      "    return s.recv(12, socket.MSG_WAITALL).decode()\n"
      "def served():\n"
      "    try:\n"
      "        s = socket.create_connection(('127.0.0.1', port), timeout=20)\n"
      "        s.sendall(b'GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
      "        return s.recv(12, socket.MSG_WAITALL) == b'HTTP/1.1 404'\n"
      "    except OSError:\n"
      "        return False\n"
      "def ended(s):\n"
      "    if not select.select([s], [], [], 20)[0]: return False\n"
      "    try:\n"
      "        return s.recv(1) == b''\n"
      "    except OSError:\n"
      "        return True\n"
      "def untouched(sockets):\n"
      "    return not select.select(sockets, [], [], 0.5)[0]\n"
      "sessions = [session(port, 'c%d' % i, source='127.0.0.%d' % (2 + i % 3)) for i in range(75)]\n"
      "print('connected', all(sessions), status(), flush=True)\n"
      "print('served', all(served() for _ in range(10)), flush=True)\n"
      "time.sleep(2.5)\n"
      "reader = session(port, 'reader')\n"
      "reader.sendall(frame(b'\\x82\\x08\\x00\\x01\\x00\\x03r/#\\x00'))\n"
      "suback = reader.recv(7, socket.MSG_WAITALL)\n"
      "writer = session(port, 'writer')\n"
      "writer.sendall(frame(b'\\x30\\x04\\x00\\x01wx'))\n"
      "print('oldest ended', ended(sessions[0]), ended(sessions[1]), untouched(sessions[2:]), flush=True)\n"
      "time.sleep(2.5)\n"
      "silent = upgrade(port)\n"
      "time.sleep(2.5)\n"
      "late = session(port, 'late')\n"
      "print('silent ended', late is not None and ended(silent), untouched(sessions[3:] + [reader, writer]), flush=True)\n";
  test_support::write_file(dir.path() / "sessions.py", program);
  EXPECT_EQ(run_client("timeout 200 /usr/bin/python3 " + (dir.path() / "sessions.py").string()),
            "connected True HTTP/1.1 503\nserved True\noldest ended True True True\nsilent ended True True\nexit 0\n");
}

// 150 connections announce a body of a million octets (GET or POST) and send one octet of
// it, or none: the web control reads no body, so it answers each at once (its reply is read
// before anything more is sent), and a GET beside them is served every time.
TEST_F(listeners, SlowOrSilentBodiesDoNotHoldTheWebControl) {
  start_http({});
  const std::string program =
      "import socket\n"
      "port = " + std::to_string(http_port) + "\n"
      "held, answered = [], {}\n"
      "for i in range(150):\n"
      "    kind = ('POST' if i % 2 else 'GET', 1 if i % 3 else 0)\n"
      "    try:\n"
      "        s = socket.create_connection(('127.0.0.1', port), timeout=10)\n"
      "        s.sendall(('%s / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: 1000000\\r\\n\\r\\n'\n"
      "                   % kind[0]).encode() + b'x' * kind[1])\n"
      "        held.append(s)\n"
      "        if s.recv(9, socket.MSG_WAITALL) != b'HTTP/1.1 ': break\n"
      "    except OSError:\n"
      "        break\n"
      "    answered[kind] = answered.get(kind, 0) + 1\n"
      "print(sorted(answered.items()))\n"
      "def served():\n"
      "    try:\n"
      "        s = socket.create_connection(('127.0.0.1', port), timeout=10)\n"
      "        s.sendall(b'GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
      "        return s.recv(12, socket.MSG_WAITALL) == b'HTTP/1.1 404'\n"
      "    except OSError:\n"
      "        return False\n"
      "print(sum(served() for _ in range(10)))\n";
  test_support::write_file(dir.path() / "bodies.py", program);
  EXPECT_EQ(run_client("timeout 150 /usr/bin/python3 " + (dir.path() / "bodies.py").string()),
            "[(('GET', 0), 25), (('GET', 1), 50), (('POST', 0), 25), (('POST', 1), 50)]\n10\nexit 0\n");
}

// A request whose body the web control does not read is answered, and the body that follows
// is read and dropped before the connection closes, so that a client that sends its whole
// body before it reads (python's http.client) gets its reply, not a reset.
TEST_F(listeners, ALargeBodyThatIsNotReadStillLetsTheClientReadItsReply) {
  test_support::write_file(dir.path() / "index.html", "<p>home</p>");
  start_http({false, "", "", "", "", (dir.path() / "index.html").string()});
  const struct {
    const char* method;
    int mebibytes;
    const char* status;
  } cases[] = {{"GET", 8, "200 <p>home</p>"}, {"POST", 8, "501 Not implemented"}, {"GET", 1, "200 <p>home</p>"}};
  for (const auto& c : cases) {
    const std::string program =
        "import http.client\n"
        "c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(http_port) + ", timeout=30)\n"
        "try:\n"
        "    c.request('" + c.method + "', '/', body=b'x' * (" + std::to_string(c.mebibytes) +
        " << 20), headers={'Content-Type': 'application/octet-stream'})\n"
        "    reply = c.getresponse()\n"
        "    print(reply.status, reply.read().decode())\n"
        "except OSError as error:\n"
        "    print(type(error).__name__)\n";
    test_support::write_file(dir.path() / "body.py", program);
    EXPECT_EQ(run_client("timeout 100 /usr/bin/python3 " + (dir.path() / "body.py").string()),
              std::string(c.status) + "\nexit 0\n")
        << c.method << " " << c.mebibytes << " MiB";
  }
}

// The same close lingers for a bounded time only: a client that sent part of a body, read its
// reply and then holds its socket in silence loses it within a few seconds.
TEST_F(listeners, ALingeringCloseEndsWhenThePeerFallsSilent) {
  start_http({});
  const std::string flag = (dir.path() / "done").string();
  const std::string program =
      "import os, socket, time\n"
      "s = socket.create_connection(('127.0.0.1', " + std::to_string(http_port) + "), timeout=10)\n"
      "s.sendall(b'GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: 1000000\\r\\n\\r\\n' + b'x' * 5000)\n"
      "reply = b''\n"
      "while True:\n"
      "    part = s.recv(4096)\n"
      "    if not part: break\n"
      "    reply += part\n"
      "print(reply.split(b'\\r\\n')[0].decode(), flush=True)\n"
      "for _ in range(300):\n"
      "    if os.path.exists('" + flag + "'): break\n"
      "    time.sleep(0.1)\n";
  test_support::write_file(dir.path() / "silent.py", program);
  FILE* client = ::popen(("timeout 40 /usr/bin/python3 " + (dir.path() / "silent.py").string() + " 2>&1").c_str(), "r");
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, client), nullptr);
  EXPECT_STREQ(line, "HTTP/1.1 404 Not found\n");
  // The client holds its socket until told (30 s at most); the server lets it go before.
  EXPECT_TRUE(gtk_test_support::pump_until([&] { return http->get_clients_count() == 0; }, std::chrono::seconds(20)));
  test_support::write_file(flag, "");
  ::pclose(client);
}

const std::string websocket_clients = "/usr/bin/python3 " VARMORA_TEST_SUPPORT_DIR "/websocket_mqtt_clients.py ";

// A WebSocket subscriber that only reads (keep-alive 60, subscribed to "#") the counters that
// the broker publishes every 0.1 s to "tick"; finish() gives what it reports: "dropped N"
// (times it was cut off) and "missed N" (counters it did not get).
class reading_subscriber {
public:
  reading_subscriber(broker::mqtt_server& server, std::uint16_t port, std::string flag) : flag_(std::move(flag)) {
    reader_ = ::popen(("timeout 150 " + websocket_clients + "subscriber " + std::to_string(port) + " " + flag_ + " 2>&1").c_str(), "r");
    char line[256] = {};
    ready_ = reader_ != nullptr && std::fgets(line, sizeof line, reader_) != nullptr &&
             std::string_view(line) == "ready\n";
    ticker_ = std::jthread([&server](const std::stop_token& stop) {
      for (int tick = 1; !stop.stop_requested(); ++tick) {
        server.publish("tick", std::to_string(tick), sockets::mqtt::qos_level::at_most_once, broker::message_type::retained);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~reading_subscriber() {
    if (reader_ != nullptr) (void)finish();
  }
  [[nodiscard]] bool ready() const { return ready_; }
  std::string finish() {
    gtk_test_support::pump_for(std::chrono::milliseconds(500));  // ticks after the rest reach the reader too
    test_support::write_file(flag_, "");
    std::string output;
    std::atomic<bool> read{false};
    std::jthread reading([&] {
      char text[256] = {};
      while (std::fgets(text, sizeof text, reader_) != nullptr) {
        if (std::string_view(text) != "ready\n") output += text;
      }
      read.store(true);
    });
    gtk_test_support::pump_until([&] { return read.load(); }, std::chrono::minutes(3));
    reading.join();
    ::pclose(reader_);
    reader_ = nullptr;
    ticker_.request_stop();
    return output;
  }

private:
  std::string flag_;
  FILE* reader_ = nullptr;
  bool ready_ = false;
  std::jthread ticker_;
};

// A WebSocket subscriber that only reads while another client opens 50 sessions a second
// that connect and fall silent: it is never cut off to make room and misses none of the
// counters, and the web control answers throughout.
TEST_F(listeners, AReadingWebSocketSubscriberOutlastsAChurnOfSessions) {
  start_http({true, "", "", "", "", ""});
  page_ns::http_factory.set_websocket_grace(std::chrono::seconds(2));
  reading_subscriber reader(server, http_port, (dir.path() / "done").string());
  ASSERT_TRUE(reader.ready());
  // The web control is asked once a second while the churn goes on.
  const std::string asked = run_client(
      "(timeout 100 " + websocket_clients + "churn " + std::to_string(http_port) + " 50 6 > /dev/null &"
      " for i in 1 2 3 4 5; do curl -s -o /dev/null -w '%{http_code} ' --max-time 10 http://127.0.0.1:" +
      std::to_string(http_port) + "/; sleep 1; done; wait)");
  EXPECT_EQ(asked, "404 404 404 404 404 exit 0\n");
  EXPECT_EQ(reader.finish(), "dropped 0\nmissed 0\n");
}

// One client address takes at most half of the WebSocket places: of 75 sessions from
// 127.0.0.1 that subscribe and then say nothing (and so serve their client, never ended to
// make room) 37 are held and the rest refused with 503, and a newcomer from another loopback
// address gets its CONNACK beside them, one try a second; none of the 37 is ended.
TEST_F(listeners, SubscribedSessionsOfOneAddressLeaveOtherAddressesTheirPlaces) {
  start_http({true, "", "", "", "", ""});
  const std::string result = run_client("timeout 150 " + websocket_clients + "subscribed " + std::to_string(http_port) +
                                        " 75 127.0.0.19 10");
  int held = -1;
  int refused = -1;
  int got = -1;
  int ended = -1;
  ASSERT_EQ(std::sscanf(result.c_str(), "held %d refused %d newcomer %d ended %d", &held, &refused, &got, &ended), 4)
      << result;
  EXPECT_EQ(held, page_ns::vmr_http_factory::max_websockets_per_address);
  EXPECT_EQ(refused, 75 - held);
  EXPECT_GE(got, 9);
  EXPECT_EQ(ended, 0);
}

// A client that opens 50 sessions a second from 127.0.0.1 (each connects and falls silent,
// younger than the grace for 10 s) fills its own share only: a newcomer from another loopback
// address gets its CONNACK, one try a second, and a subscriber that reads beside the churn is
// never cut off.
TEST_F(listeners, AChurnFromOneAddressLeavesOtherAddressesTheirPlaces) {
  start_http({true, "", "", "", "", ""});
  reading_subscriber reader(server, http_port, (dir.path() / "done").string());
  ASSERT_TRUE(reader.ready());
  const std::string port = std::to_string(http_port);
  const std::string result = run_client("(timeout 100 " + websocket_clients + "churn " + port + " 50 14 > /dev/null &"
                                        " sleep 2; timeout 60 " + websocket_clients + "visitor " + port +
                                        " 127.0.0.29 10; wait)");
  int got = -1;
  ASSERT_EQ(std::sscanf(result.c_str(), "newcomer %d", &got), 1) << result;
  EXPECT_GE(got, 9);
  EXPECT_EQ(reader.finish(), "dropped 0\nmissed 0\n");
}

// 150 sessions that connected and fell silent, each opened again when the server ends it:
// a newcomer that takes a moment between its upgrade and its CONNECT gets its CONNACK (the
// newest session is never the one ended to make room).
TEST_F(listeners, ANewcomerGetsItsConnackBesideChurnedSessions) {
  start_http({true, "", "", "", "", ""});
  page_ns::http_factory.set_websocket_grace(std::chrono::seconds(2));
  const std::string result = run_client("timeout 150 " + websocket_clients + "newcomers " + std::to_string(http_port) + " 150 10");
  int got = -1;
  ASSERT_EQ(std::sscanf(result.c_str(), "newcomer %d", &got), 1) << result;
  EXPECT_GE(got, 9);
}

// A page that opens MQTT over WebSocket to the server it names and reports the outcome to
// that server's /result.
const char* const websocket_page =
    "<html><body><script>"
    "const target = document.currentScript.dataset.target;"
    "const report = (text) => { new Image().src = 'http://' + target + '/result?' + text; };"
    "const ws = new WebSocket('ws://' + target + '/mqtt', ['mqtt']);"
    "ws.onopen = () => report('open-' + ws.protocol);"
    "ws.onerror = () => report('refused');"
    "</script></body></html>";

std::mutex reports_lock;
std::vector<std::string> reports;

std::string page_for(const std::string& target) {
  std::string page = websocket_page;
  page.insert(page.find("<script>") + 7, " data-target=\"" + target + "\"");
  return page;
}

// The program's HTTP connection with pages of its own (the web control interface serves its
// pages later), behind the same guard.
class page_client : public page_ns::vmr_http_client {
public:
  using vmr_http_client::vmr_http_client;
  void do_get() override {
    if (!host_allowed()) return;
    const auto line = get_status_line();
    if (line.file == "result") {
      std::lock_guard lock(reports_lock);
      reports.push_back(line.query);
      reply_text(200, "OK", "", true);
      return;
    }
    reply_html(200, "OK", page_for(get_header(sockets::connection_state_machine::http_server::request_header::host_header)), true);
  }
};

class page_factory : public page_ns::vmr_http_factory {
public:
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address&) override {
    return new page_client(listener, get_options());
  }
};

// What the page at url reports (bounded wait); headless Chromium runs it, a second time
// with a fresh profile when the first browser reported nothing. A browser that did not start
// ends the test, with why.
std::string browse(const std::string& url) {
  std::string result;
  std::string failure;
  for (int attempt = 0; attempt < 2 && result.empty(); ++attempt) {
    {
      std::lock_guard lock(reports_lock);
      reports.clear();
    }
    test_support::headless_chromium browser(url);
    for (int round = 0; round < 150 && result.empty(); ++round) {
      // Seen before the pause: a report the browser sent before it ended arrives meanwhile.
      const bool ended = browser.ended();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      {
        std::lock_guard lock(reports_lock);
        if (!reports.empty()) result = reports.front();
      }
      if (ended) break;
    }
    failure = result.empty() ? browser.failure() : "";
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  return result;
}

// A browser: the server's own page may open MQTT over WebSocket; a page of another origin
// may not (403, the browser reports an error).
TEST_F(listeners, BrowserPagesOfOtherOriginsCannotOpenTheWebSocket) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  page_factory factory;
  factory.set_options({true, "", "", "", "", ""});
  page_ns::http_factory.set_options({true, "", "", "", "", ""});  // the carried connections' switch
  const auto server_listener = listen(factory, page_ns::http_parameters, "HTTP", http_port);
  const std::string target = "127.0.0.1:" + std::to_string(http_port);
  EXPECT_EQ(browse("http://" + target + "/page"), "open-mqtt");
  // The same page from another origin (python3's file server on another port).
  test_support::write_file(dir.path() / "other.html", page_for(target));
  const test_support::file_server other(dir.path());
  ASSERT_NE(other.port(), 0);
  EXPECT_EQ(browse(other.origin() + "/other.html"), "refused");
}

}  // namespace
