// The MQTT listener at its connection limit, filled by working sessions: a newcomer is told
// "server unavailable" in a CONNACK rather than closed without a word, the trace says so once
// per burst with a count, and the users' sessions go on (paho users, raw newcomers).
#include <string>
#include <vector>

#include "broker_listener_fixture.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

namespace page_ns = vmr_settings_page;

class mqtt_limit : public settings_page_test::broker_listener_fixture {
protected:
  void SetUp() override {
    broker_listener_fixture::SetUp();
    vmr_io::elv_trace.store(true);
    box = vmr_trace::gtk_trace_box_new();
    g_object_ref_sink(box->get_widget());
    vmr_io::set_trace_box(box);
    vmr_trace::open_trace((dir.path() / "trace.txt").string());
  }
  void TearDown() override {
    mqtt.reset();
    broker_listener_fixture::TearDown();
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(box->get_widget());
    vmr_trace::close_trace();
  }
  // The trace lines that hold `part`, from `part` on.
  std::vector<std::string> traced_lines(const std::string& part) {
    std::vector<std::string> lines;
    const std::string text = test_support::read_file(dir.path() / "trace.txt");
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      lines.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return lines;
  }

  std::unique_ptr<page_ns::bound_listener> mqtt;
  vmr_trace::trace_box box = nullptr;
};

// Two subscribed users fill the limit of 2. A newcomer gets CONNACK 3 within a second; 40
// newcomers at once are each refused in words or, past the few that wait for their refusal,
// closed at once; the trace has one line for the first and a few with the count of the rest.
// The users' sessions are never ended to make room: a publication still reaches both. The
// refusing connections hold no place of the limit (a user who leaves makes room for the next
// client at once, 16 silent newcomers beside), and those that stay silent are closed soon.
TEST_F(mqtt_limit, NewcomersPastTheLimitAreRefusedInWordsAndTracedOncePerBurst) {
  page_ns::set_mqtt_limits(2, 20);
  std::uint16_t port = 0;
  mqtt = listen(page_ns::mqtt_factory, page_ns::mqtt_parameters, "MQTT", port);
  const std::string program =
      "import paho.mqtt.client as mqtt, socket, sys, threading, time\n"
      "port = " + std::to_string(port) + "\n"
      "def user(name):\n"
      "    got, up, subscribed = [], threading.Event(), threading.Event()\n"
      "    c = mqtt.Client(client_id=name)\n"
      "    c.on_connect = lambda c, u, f, rc: up.set()\n"
      "    c.on_subscribe = lambda c, u, m, q: subscribed.set()\n"
      "    c.on_message = lambda c, u, m: got.append(m.payload)\n"
      "    c.connect('127.0.0.1', port, 60)\n"
      "    c.loop_start()\n"
      "    up.wait(10)\n"
      "    c.subscribe('limit/#', 1)\n"
      "    subscribed.wait(10)\n"
      "    return c, got\n"
      "users = [user('user1'), user('user2')]\n"
      "CONNECT = bytes([0x10, 13, 0, 4]) + b'MQTT' + bytes([4, 2, 0, 60, 0, 1]) + b'n'\n"
      "def answer(s):\n"
      "    reply = b''\n"
      "    try:\n"
      "        while len(reply) < 4:\n"
      "            part = s.recv(4 - len(reply))\n"
      "            if not part: break\n"
      "            reply += part\n"
      "    except OSError:\n"
      "        pass\n"
      "    return reply\n"
      "s = socket.create_connection(('127.0.0.1', port), timeout=5)\n"
      "started = time.monotonic()\n"
      "s.sendall(CONNECT)\n"
      "reply = answer(s)\n"
      "print('newcomer', reply.hex(), time.monotonic() - started < 1.0)\n"
      "burst = [socket.create_connection(('127.0.0.1', port), timeout=5) for _ in range(40)]\n"
      "for s in burst:\n"
      "    try:\n"
      "        s.sendall(CONNECT)\n"
      "    except OSError:\n"
      "        pass\n"
      "replies = [answer(s) for s in burst]\n"
      "told = sum(1 for r in replies if r == bytes([0x20, 2, 0, 3]))\n"
      "closed = sum(1 for r in replies if r == b'')\n"
      "print('burst', told > 0, told + closed)\n"
      "users[0][0].publish('limit/a', b'still', qos=1).wait_for_publish(5)\n"
      "deadline = time.monotonic() + 10\n"
      "while time.monotonic() < deadline and not all(got for c, got in users): time.sleep(0.05)\n"
      "print('users', [got for c, got in users])\n"
      "silent = [socket.create_connection(('127.0.0.1', port), timeout=10) for _ in range(16)]\n"
      "time.sleep(0.3)\n"
      "users[1][0].disconnect()\n"
      "users[1][0].loop_stop()\n"
      "time.sleep(0.5)\n"
      "late, answered = mqtt.Client(client_id='late'), threading.Event()\n"
      "codes = []\n"
      "late.on_connect = lambda c, u, f, rc: (codes.append(rc), answered.set())\n"
      "late.connect('127.0.0.1', port, 60)\n"
      "late.loop_start()\n"
      "answered.wait(10)\n"
      "print('late', codes)\n"
      "started = time.monotonic()\n"
      "ends = [answer(s) for s in silent]\n"
      "print('silent closed', ends == [b''] * 16, time.monotonic() - started < 6)\n"
      "for c in (users[0][0], late): c.loop_stop()\n";
  test_support::write_file(dir.path() / "limit.py", program);
  EXPECT_EQ(run_client("timeout 60 /usr/bin/python3 " + (dir.path() / "limit.py").string()),
            "newcomer 20020003 True\nburst True 40\nusers [[b'still'], [b'still']]\nlate [0]\n"
            "silent closed True True\nexit 0\n");
  // The counts come once the burst has gone on or rested a while: every newcomer after the
  // first is in one of them, and they are few.
  const auto counted = [&] {
    int sum = 0;
    for (const std::string& line : traced_lines("MQTT connection limit of 2: ")) {
      sum += std::stoi(line.substr(line.find(": ") + 2));
    }
    return sum;
  };
  EXPECT_TRUE(gtk_test_support::pump_until([&] { return counted() == 56; },
                                           page_ns::vmr_mqtt_factory::refusal_trace_period * 4))
      << counted();
  EXPECT_EQ(traced_lines("MQTT connection limit of 2 reached: newcomers are refused (server unavailable)").size(), 1U);
  EXPECT_LE(traced_lines("MQTT connection limit").size(), 4U);
  // The refusals that timed out went quietly.
  EXPECT_TRUE(traced_lines("no answer in time").empty());
}

}  // namespace
