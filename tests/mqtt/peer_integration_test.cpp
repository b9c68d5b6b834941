// The bare peer against real peers on loopback: as a client of a local mosquitto broker, as a
// server that mosquitto_pub sees refuse, its trace lines, and topic matching against
// python3-paho-mqtt's matcher.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "mosquitto_peer.hpp"
#include "mqtt_fixtures.hpp"
#include "sockets/server/handles.hpp"
#include "test_helpers.hpp"

namespace mqtt_test {
namespace {

using namespace std::chrono_literals;
namespace server = sockets::server;

// Lines appended by the worker thread and waited for by the test.
class event_log {
public:
  // Called from the worker thread while the test thread may be waiting, so every access to lines_
  // goes through lock_.
  void add(std::string line) {
    {
      // The inner scope ends before notify_all, so a waiter that wakes does not at once block on a
      // mutex still held here.
      std::lock_guard lock(lock_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  // Returns the last value of done, so false means that the limit passed without it holding; a
  // condition that already holds returns at once. done runs with lock_ held and must not call add,
  // lines or a wait of this log, since the mutex is not recursive.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return done(lines_); });
  }
  // Looks for the whole line at any position and consumes nothing. Tests can therefore wait for
  // lines in another order than they arrive in, and a line logged before the call still counts.
  bool wait_line(const std::string& line, std::chrono::milliseconds limit = 20s) {
    return wait_for([&](const auto& lines) { return has(lines, line); }, limit);
  }
  // Hands out a copy, so the caller can compare or print it while the worker goes on appending.
  std::vector<std::string> lines() {
    std::lock_guard lock(lock_);
    return lines_;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Stands in for an application: it builds connections through make and keeps each trace line in
// traces, where a test can compare them.
class test_factory : public server::connections_factory {
public:
  // May stay empty: create then returns nullptr, which suits the tests whose server does not
  // listen.
  std::function<server::connection*(server::connections_server&)> make;
  event_log traces;
  server::connection* create(server::connections_server& listener,
                             const server::socket_address&) override {
    return make ? make(listener) : nullptr;
  }
  // The fixed name makes trace lines predictable; it is the "N" that starts the lines expected in
  // the trace test.
  std::string get_client_name(const server::connection&) override { return "N"; }
  void trace(std::string_view message) override { traces.add(std::string(message)); }
  void trace_error(std::string_view context, const std::exception_ptr& error) override {
    traces.add(std::string(context) + ": " + server::exception_information(error));
  }
  server::duration get_polling_timeout() override { return 100ms; }
};

// A server on 127.0.0.1 at a port the system picks, or one that does not listen.
class loopback_server : public server::connections_server {
public:
  // initialize runs in this constructor's body, not in the base's, because only here do virtual
  // calls reach the create_socket below and only here is port_ already constructed.
  loopback_server(server::connections_factory& factory, bool listen)
      : server::connections_server(factory, listen ? 1 : 0, false) {
    initialize();
  }
  // Has to happen in this destructor: once the base destructor runs, port_ and the create_socket
  // override are gone. The broker test also calls finalize itself, so a second call must be
  // harmless.
  ~loopback_server() override { finalize(); }
  server::socket_type create_socket(const server::socket_address&) override {
    server::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    const server::socket_type socket = server::connections_server::create_socket(loopback);
    sockaddr_in bound{};
    // getsockname reads this as the size of the buffer and overwrites it with the size of the
    // address, so it must be set before the call.
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    // sin_port is in network byte order. Zero stays the mark for "not bound yet" that port() waits
    // on.
    port_.store(ntohs(bound.sin_port));
    return socket;
  }
  // Polls for at most 500 x 10 ms, about five seconds, and returns 0 if no port was stored by
  // then. Callers must check for 0 before using the result.
  server::port_type port() {
    for (int i = 0; i < 500 && port_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return port_.load();
  }

private:
  // Atomic because create_socket may store it on another thread than the one that polls in port().
  std::atomic<server::port_type> port_{0};
};

// The shell exits with 0 only if it can resolve the name. The name goes into the command unquoted,
// so pass plain program names only.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// A client that walks through a session from its callbacks, on the worker thread: CONNECT,
// SUBSCRIBE, a publication at each QoS, PINGREQ, and DISCONNECT once all is back.
class walking_client : public mqtt_peer {
public:
  // The log is held by reference and must outlive every callback of this client.
  walking_client(server::connections_server& listener, event_log& log)
      : mqtt_peer(&listener, 4096, 4096, 8), log_(log) {}

  // Only CONNECT goes out here. Each later step is sent from the callback that reports the
  // previous one, so no packet overtakes the answer it depends on.
  void activated() override {
    send_connect("varmora-test", true, "", {}, qos_level::at_most_once, false, "", "", 30s);
  }
  // Asks for the highest QoS because a broker delivers at the lower of the published and the
  // granted level. With a lower grant, varmora/2 would not come back as "exactly once".
  void on_connect_accepted(bool session_present) override {
    log_.add("connack " + std::to_string(session_present));
    send_subscribe(1, "varmora/#", qos_level::exactly_once);
  }
  // The publications wait for the SUBACK: sent earlier, they could reach the broker before the
  // subscription exists and never come back.
  void on_subscribe_acknowledgement(packet_identifier packet, const return_code_list& codes) override {
    // The size test guards codes[0]; an empty list, a list of several codes or a failure code is
    // logged as "refused", which makes the test's first wait fail.
    log_.add("suback " + std::to_string(packet) + " " +
             (codes.size() == 1 && codes[0].success ? image(codes[0].qos) : "refused"));
    send_publish("varmora/0", std::string_view("zero"), packet_identification(), false, false);
    // Identifiers 11 and 12 differ from each other and from the subscription's 1, so that a logged
    // "PUBACK 11" or "PUBREC 12" belongs to exactly one request.
    send_publish("varmora/1", std::string_view("one"),
                 packet_identification(qos_level::at_least_once, 11), false, false);
    send_publish("varmora/2", std::string_view("two"),
                 packet_identification(qos_level::exactly_once, 12), false, false);
  }
  void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                  packet_identification packet, bool duplicate, bool retain) override {
    log_.add("publish " + std::string(topic) + " " +
             std::string(message.begin(), message.end()) + " " + image(packet.qos));
    // The base call must stay: this class sends no acknowledgement of its own, so the exchanges
    // for incoming QoS 1 and 2 messages rest on the base handler.
    mqtt_peer::on_publish(topic, message, packet, duplicate, retain);
  }
  void on_acknowledge(acknowledge_type request, packet_identifier packet) override {
    log_.add(image(request) + " " + std::to_string(packet));
    // Here too the base class carries the handshake on, for example with the PUBREL that follows
    // "PUBREC 12". It runs before the ping below, so the second release is handled first.
    mqtt_peer::on_acknowledge(request, packet);
    // The broker's PUBREL for our copy of varmora/2 and for the external message: then ping.
    if (request == acknowledge_type::publish_level_2_release && ++releases_ == 2) send_ping();
  }
  // Disconnecting only now means that the ping has made its round trip before the session ends.
  void on_ping_response() override {
    log_.add("pingresp");
    send_disconnect();
  }
  void disconnected() override { log_.add("disconnected"); }

private:
  event_log& log_;
  // Counts PUBREL packets only: the && above skips the increment for other acknowledgements. It is
  // touched only in a callback, so it needs no lock.
  int releases_ = 0;
};

// The session runs in the client's callbacks; this thread only waits for log lines and starts the
// outside publisher.
TEST(MqttPeerWithBroker, ClientSessionWithMosquittoAtEveryQos) {
  if (!have("mosquitto") || !have("mosquitto_pub")) GTEST_SKIP() << "mosquitto is not installed";
  mosquitto_broker local;
  ASSERT_TRUE(local.running());
  test_factory factory;
  // Does not listen; it is here to carry the outgoing connection.
  loopback_server client_side(factory, false);
  event_log log;
  auto client = server::handles::ref(new walking_client(client_side, log));
  client_side.connect(*client, "127.0.0.1", local.port(), 3);

  // Fatal, unlike the checks after it, because without the subscription none of the later lines
  // can appear. The log is printed to show how far the session got.
  ASSERT_TRUE(log.wait_line("suback 1 exactly once")) << ::testing::PrintToString(log.lines());
  // Our own publications come back through the subscription, at the QoS they were sent.
  EXPECT_TRUE(log.wait_line("publish varmora/0 zero at most once"));
  EXPECT_TRUE(log.wait_line("publish varmora/1 one at least once"));
  EXPECT_TRUE(log.wait_line("publish varmora/2 two exactly once"));
  EXPECT_TRUE(log.wait_line("PUBACK 11"));
  EXPECT_TRUE(log.wait_line("PUBREC 12"));
  EXPECT_TRUE(log.wait_line("PUBCOMP 12"));  // after our PUBREL
  // Another client's publication at QoS 2 reaches us; our PUBREC and PUBCOMP finish it.
  const std::string publish = "timeout 10 mosquitto_pub -h 127.0.0.1 -p " +
                              std::to_string(local.port()) +
                              " -q 2 -t varmora/external -m hello";
  // Blocks until mosquitto_pub exits. If it hangs, timeout ends it after ten seconds with a
  // nonzero status, which fails this check. It must follow the suback wait, as the message is not
  // retained and would miss a later subscriber.
  EXPECT_EQ(std::system(publish.c_str()), 0);
  EXPECT_TRUE(log.wait_line("publish varmora/external hello exactly once"));
  // Both releases answered, the ping is answered and our DISCONNECT makes the broker close.
  EXPECT_TRUE(log.wait_line("pingresp")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.wait_line("disconnected"));
  // Called here instead of being left to the destructor: client and log are declared after
  // client_side, so they are destroyed before it, while callbacks still write to log.
  client_side.finalize();
}

TEST(MqttPeerAsServer, MosquittoPubIsRefusedWithTheRightReturnCode) {
  if (!have("mosquitto_pub")) GTEST_SKIP() << "mosquitto-clients is not installed";
  test_factory factory;
  // Builds a new peer on each call, since each of the two mosquitto_pub runs below opens its own
  // connection.
  factory.make = [](server::connections_server& listener) -> server::connection* {
    return new mqtt_peer(&listener, 1024, 1024, 8);
  };
  loopback_server listening(factory, true);
  const server::port_type port = listening.port();
  // Zero means that nothing was bound in time; going on would only test a connection to port 0.
  ASSERT_NE(port, 0);
  test_support::temp_dir dir;
  const auto output = dir.path() / "pub.out";
  // A bare peer refuses a 3.1.1 client with code 3, and a 3.1 client (MQIsdp) with code 1.
  for (const auto& [version, refusal] : {std::pair<const char*, const char*>{"311", "unavailable"},
                                         {"31", "unacceptable protocol version"}}) {
    // -V picks the protocol version. Both output streams go to the file, and > truncates it, so
    // the second run cannot find the refusal text of the first.
    const std::string command = "timeout 10 mosquitto_pub -V " + std::string(version) +
                                " -h 127.0.0.1 -p " + std::to_string(port) + " -t x -m y > '" +
                                output.string() + "' 2>&1";
    // The status alone proves little, since a run ended by timeout is nonzero too. The search for
    // the refusal text is what tells a proper CONNACK from a hang.
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(test_support::read_file(output).find(refusal), std::string::npos)
        << version << ": " << test_support::read_file(output);
  }
}

// A trace line is the client name, the session, a sign for the direction and the message: > for
// received, < for sent, ! for an action.
TEST(MqttPeerTrace, LinesNameTheClientTheSessionAndTheDirection) {
  test_factory factory;
  loopback_server listener(factory, false);
  auto peer = server::handles::ref(new mqtt_peer(&listener, 64, 64, 1));
  peer->trace("c1", "Publish x", trace_message_type::received);
  // An empty session still leaves its place, hence the two blanks in "N  <". The percent sign
  // itself becomes %25, so that escapes in a trace can be read back without doubt.
  peer->trace("", "Sent 100%\n", trace_message_type::sent);
  // The session name is escaped like the message: its CR and LF come out as %0D%0A, so one call
  // stays one line even if the name imitates another trace line.
  peer->trace("id\r\nN x > forged", "Done", trace_message_type::action);
  EXPECT_EQ(factory.traces.lines(),
            (std::vector<std::string>{"N c1 > Publish x", "N  < Sent 100%25%0A",
                                      "N id%0D%0AN x > forged ! Done"}));
  // Without a server there is no factory to pass the line to, so trace throws instead of dropping
  // it silently.
  mqtt_peer unattached(nullptr, 64, 64, 1);
  EXPECT_THROW(unattached.trace("s", "m", trace_message_type::action), errors::constraint_error);
}

// Every valid filter and topic name of a small alphabet, matched by us and by paho.
TEST(MqttTopicsOracle, MatchingAgreesWithPaho) {
  // Probes the same interpreter that runs the script below; another python3 on the path might have
  // different packages.
  if (std::system("/usr/bin/python3 -c 'import paho.mqtt.client' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-paho-mqtt is not installed";
  }
  // The empty level yields topics such as "a//b" and "/a", and "$s" exercises the rule that
  // first-level wildcards skip topics beginning with '$'.
  const std::vector<std::string> levels = {"a", "b", "", "$s"};
  // "b" is missing on purpose of coverage: a topic level "b" can then be matched only by a
  // wildcard.
  const std::vector<std::string> filter_levels = {"a", "", "+", "#", "$s"};
  std::vector<std::string> topics;
  std::vector<std::string> filters;
  // A std::function, captured by reference, because the lambda calls itself through the name grow.
  std::function<void(const std::vector<std::string>&, std::string, int, std::vector<std::string>&)>
      grow = [&](const std::vector<std::string>& parts, std::string prefix, int depth,
                 std::vector<std::string>& out) {
        // depth counts down from 3 at the first level, and each text is stored before it is
        // extended. So every path of one to three levels appears once: 4 + 16 + 64 = 84 topics and
        // 5 + 25 + 125 = 155 filters, before any are left out.
        for (const std::string& part : parts) {
          // Only the first level goes without a slash. Below it an empty prefix is a real empty
          // level: prefix "" at depth 2 with part "a" gives "/a", not "a".
          const std::string text = prefix.empty() && depth == 3 ? part : prefix + "/" + part;
          const std::string joined = depth == 3 ? part : text;
          out.push_back(joined);
          if (depth > 1) grow(parts, joined, depth - 1, out);
        }
      };
  grow(levels, "", 3, topics);
  grow(filter_levels, "", 3, filters);
  std::ostringstream table;
  std::vector<std::string> expected;
  for (const std::string& topic : topics) {
    // The single empty entry comes from the first level. match_topic throws for an empty topic,
    // which would end the test.
    if (topic.empty()) continue;
    for (const std::string& filter : filters) {
      if (filter.empty()) continue;
      // Filters such as "#/a" or "#/+" make check_topic throw and are left out, since an invalid
      // filter has no right answer to compare.
      try {
        (void)check_topic(filter);
      } catch (const errors::constraint_error&) {
        continue;
      }
      // Row n of the table belongs to expected[n], so both must grow together. No level holds a
      // tab or a line break, which keeps the separators unambiguous.
      table << topic << '\t' << filter << '\n';
      expected.push_back(match_topic(topic, filter) ? "1" : "0");
    }
  }
  test_support::temp_dir dir;
  test_support::write_file(dir.path() / "table", table.str());
  // The script prints one answer per row in the order of the table. paho's function takes the
  // filter first and the topic second, the reverse of the columns.
  test_support::write_file(dir.path() / "oracle.py",
                           "import sys\n"
                           "from paho.mqtt.client import topic_matches_sub\n"
                           "for line in open(sys.argv[1]):\n"
                           "    topic, sub = line.rstrip('\\n').split('\\t')\n"
                           "    print('1' if topic_matches_sub(sub, topic) else '0')\n");
  const std::string answers = test_support::run("/usr/bin/python3 '" +
                                                (dir.path() / "oracle.py").string() + "' '" +
                                                (dir.path() / "table").string() + "'");
  std::istringstream lines(answers);
  // The table is read again only so that a mismatch can name its topic and filter.
  std::istringstream rows(table.str());
  std::string answer;
  std::string row;
  std::size_t index = 0;
  std::size_t matches = 0;
  while (std::getline(lines, answer) && std::getline(rows, row)) {
    // Fatal, because the next line would otherwise read past the end of expected.
    ASSERT_LT(index, expected.size());
    EXPECT_EQ(expected[index], answer) << row;
    matches += answer == "1";
    ++index;
  }
  // Catches an oracle that stopped early or printed nothing, for which the loop above would pass
  // without comparing everything.
  EXPECT_EQ(index, expected.size());
  // If both matchers answered 0 everywhere they would agree and prove nothing, so a fair number of
  // real matches is required.
  EXPECT_GT(matches, 100U);
}

// Our packets read and written again by the npm package mqtt-packet come back octet for
// octet, and the packets it writes reach our callbacks with the fields it was given. The
// package is installed by the test into the build folder; without the registry the test is
// skipped.
TEST(MqttPacketsOracle, CodingAgreesWithNpmMqttPacket) {
  if (!have("node") || !have("npm")) GTEST_SKIP() << "node and npm are not installed";
  const std::string folder = MQTT_NPM_DIR;
  // An earlier installation is reused, so npm needs the network only on the first run.
  if (!std::filesystem::exists(folder + "/node_modules/mqtt-packet/package.json")) {
    const std::string install = "timeout 120 npm install --no-audit --no-fund --no-package-lock "
                                "--prefix '" + folder + "' mqtt-packet@9 > /dev/null 2>&1";
    if (std::system(install.c_str()) != 0) GTEST_SKIP() << "mqtt-packet cannot be installed";
  }
  const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/mqtt/mqtt_packet_oracle.js";
  // The folder reaches the script through its environment. The trailing blank matters, as
  // "reencode" or "generate" is appended directly.
  const std::string node = "MQTT_PACKET_DIR='" + folder + "' timeout 30 node '" + script + "' ";

  // Each entry must write exactly one packet, since the results are compared line by line with one
  // line per entry.
  std::vector<std::function<void(capture_peer&)>> ours = {
      [](capture_peer& p) {
        // The will holds 00 and FF, so it would not survive being handled as a C string or as
        // UTF-8 text.
        const octets will = bytes({0x00, 0xFF});
        p.send_connect("ours", false, "w/t", will, qos_level::at_least_once, true, "u", "p", 60s);
      },
      [](capture_peer& p) {
        // An empty client identifier is valid in MQTT 3.1.1 only together with a clean session,
        // hence the true beside it.
        p.send_connect("", true, "", {}, qos_level::at_most_once, false, "", "", 0s);
      },
      [](capture_peer& p) { p.send_connect_accepted(true); },
      [](capture_peer& p) { p.send_connect_rejected(connect_response::not_authorized); },
      [](capture_peer& p) {
        // The 200 octets push the remaining length to 5 + 2 + 200 = 207, past the 127 that fit in
        // one length octet, so the field is written as CF 01.
        p.send_publish("a/b", octets(200, 0x42), packet_identification(qos_level::exactly_once, 9),
                       true, true);
      },
      [](capture_peer& p) {
        p.send_publish("t", std::string_view("x"), packet_identification(), false, false);
      },
      [](capture_peer& p) { p.send_acknowledge(acknowledge_type::publish_level_1, 1); },
      [](capture_peer& p) { p.send_acknowledge(acknowledge_type::publish_level_2_received, 2); },
      [](capture_peer& p) { p.send_acknowledge(acknowledge_type::publish_level_2_release, 3); },
      [](capture_peer& p) { p.send_acknowledge(acknowledge_type::publish_level_2_complete, 4); },
      [](capture_peer& p) { p.send_acknowledge(acknowledge_type::unsubscribed, 5); },
      [](capture_peer& p) {
        // The / operator joins topics into a list. It needs a string_view operand, since two plain
        // literals cannot be divided. The QoS levels pair with the topics by position.
        p.send_subscribe(6, std::string_view("a/+") / std::string_view("#"),
                         {qos_level::at_least_once, qos_level::exactly_once});
      },
      [](capture_peer& p) {
        p.send_subscribe_acknowledgement(
            6, {return_code::granted(qos_level::at_most_once), return_code::failure()});
      },
      [](capture_peer& p) { p.send_unsubscribe(7, std::string_view("a/+") / std::string_view("b")); },
      [](capture_peer& p) { p.send_ping(); },
      [](capture_peer& p) { p.send_ping_response(); },
      [](capture_peer& p) { p.send_disconnect(); },
  };
  test_support::temp_dir dir;
  std::string input;
  std::vector<std::string> expected;
  for (const auto& compose_it : ours) {
    // A fresh peer for each packet, so that wire holds nothing but that packet.
    capture_peer peer;
    compose_it(peer);
    expected.push_back(hex(peer.wire));
    input += expected.back() + "\n";
  }
  test_support::write_file(dir.path() / "ours", input);
  std::istringstream reencoded(
      test_support::run(node + "reencode < '" + (dir.path() / "ours").string() + "'"));
  // Runs over our packets and not over the output, so missing lines are noticed: line is new in
  // each round and stays empty when the output has ended, which cannot equal a packet.
  for (const std::string& packet : expected) {
    std::string line;
    std::getline(reencoded, line);
    EXPECT_EQ(line, packet);
  }

  std::string long_payload;
  for (int i = 0; i < 300; ++i) long_payload += i == 0 ? "41" : " 41";
  // Must stay in the order in which the script generates its packets. Identifier 258 is 01 02 in
  // hexadecimal, so swapped octets would show as 513, and 65535 is the largest identifier.
  const std::vector<std::string> their_events = {
      "connect [npm-client] clean=1 will=[last/will|00 01 02] qos=2 retain=1 user=[user] "
      "password=[secret] keep=300",
      "connack present=1",
      "connack refused 4",
      "publish [a/b] [68 65 6C 6C 6F] qos=0 id=0 dup=0 retain=1",
      "publish [a/b] [" + long_payload + "] qos=1 id=258 dup=1 retain=0",
      "publish [caf\xC3\xA9] [] qos=2 id=65535 dup=0 retain=0",
      "ack PUBACK 1",
      "ack PUBREC 2",
      "ack PUBREL 3",
      "ack PUBCOMP 4",
      "subscribe 5 [x/+]0 [#]2",
      "suback 5 1 fail 2",
      "unsubscribe 6 [x/+] [y]",
      "ack UNSUBACK 6",
      "ping",
      "pingresp",
      "disconnect",
  };
  std::istringstream theirs(test_support::run(node + "generate"));
  // One peer takes all the packets, so events collects them in order and nothing carried over from
  // one packet may disturb the next.
  recording_peer peer;
  peer.accept = true;
  std::string line;
  while (std::getline(theirs, line)) {
    octets packet;
    // An octet takes two digits and a blank, hence steps of three: "30 03" is read at 0 and 3. The
    // bound keeps substr from taking half an octet at the end.
    for (std::size_t at = 0; at + 1 < line.size(); at += 3) {
      packet.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
    }
    EXPECT_EQ(peer.feed(packet), "") << line;
  }
  // Comparing the whole lists also catches a callback that was missed or came twice.
  EXPECT_EQ(peer.events, their_events);
}

}  // namespace
}  // namespace mqtt_test
