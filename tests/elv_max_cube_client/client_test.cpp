// The client without a network: line framing and dispatch, the H and S replies, the status
// getters, default callbacks, the send queue and the configuration lock. Octets are fed to
// the client directly and its output buffer is read back; the socket server is attached but
// its worker is not started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client_fixture.hpp"
#include "test_text.hpp"

namespace {

using test_support::failure;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using test_support::client_probe;

// Makes connected clients on the fixture's server. The line limit, output buffer and secondary
// buffer, where waiting lines are queued, can be made small so that a test reaches a limit with a
// few octets. A test may make several clients: they live until TearDown and share one trace
// recorder.
class ClientTest : public test_support::client_fixture {
protected:
  client_probe& make(std::size_t line_length = 65536, std::int64_t output_size = 2000,
                     std::size_t secondary_size = 2048) {
    return attach(new client_probe(server_, line_length, output_size, secondary_size));
  }
};

// The line is 68 octets plus CR and LF, which the split sizes 68 and 69 below rely on. The fields
// the tests check are hexadecimal except the serial number: 0a1b2c is the address, 0113 the
// version, 00 the duty, 0d0c09 the date 2013-12-09 and 1404 the time 20:04.
const std::string hello =
    "H:KEQ0523864,0a1b2c,0113,00000000,477719c0,00,32,0d0c09,1404,03,0000\r\n";

// ----------------------------------------------------------------- framing and dispatch

TEST_F(ClientTest, LinesAreCutTheSameWhateverTheChunks) {
  const std::string stream = hello + "S:00,0,32\r\nA:\r\nX:whatever\r\nS:19,1,0a\r\nh:\r\n";
  // The duty is counted in 1024ths: 19 is hexadecimal for 25 percent, and 25 * 1024 / 100 gives
  // 256. Slots are hexadecimal too, so 32 becomes 50 and 0a becomes 10. The X and h lines leave no
  // event, just a trace.
  const std::vector<std::string> expected = {
      "U 0", "H", "S 0 0 50", "U 1", "S 1 256 10",
  };
  // The sizes are cycled over the stream; an empty list feeds it in one piece. {68, 1, 1} first
  // cuts before the CR of the hello and then between CR and LF, and {69} cuts between them as
  // well, so a line end spread over two chunks is covered.
  const std::vector<std::vector<std::size_t>> splits = {{},        {1},  {2},        {3},
                                                        {5, 1, 7}, {13}, {68, 1, 1}, {69}};
  for (const auto& split : splits) {
    auto& client = make();
    client.feed(stream, split);
    EXPECT_EQ(client.events(), expected) << "split " << (split.empty() ? 0 : split[0]);
  }
  // The factory is shared by the clients of the loop, so one trace per split is expected. The h
  // line shows that the letter is matched by case: H would be a known reply.
  const auto traces = factory_.traces();
  EXPECT_EQ(
      std::count_if(traces.begin(), traces.end(),
                    [](const std::string& t) { return t.ends_with(" Unsupported message 'X'"); }),
      static_cast<long>(splits.size()));
  EXPECT_EQ(
      std::count_if(traces.begin(), traces.end(),
                    [](const std::string& t) { return t.ends_with(" Unsupported message 'h'"); }),
      static_cast<long>(splits.size()));
}

// The CR alone completes nothing; the LF at the head of the next chunk does. The unfinished line
// after that LF is held back, so there is still a single event.
TEST_F(ClientTest, IncompleteLineWaitsForItsEnd) {
  auto& client = make();
  client.feed("S:00,0,32");
  client.feed("\r");
  EXPECT_TRUE(client.events().empty());
  client.feed("\nS:00,0");
  EXPECT_EQ(client.events(), std::vector<std::string>{"S 0 0 50"});
}

// Each case breaks one rule and must fail with its own text before a callback has run. Some values
// sit just past a limit: 1000000 needs more than 24 bits, month 0d is 13 and hour 18 is 24. In
// 0d021e each part is in range, but 30 February does not exist, so the combined check reports it.
TEST_F(ClientTest, MalformedLinesFail) {
  const struct {
    std::string octets;
    std::string message;
  } cases[] = {
      {"S\r\n", "Invalid response, shorter that 2 characters"},
      {"\r\n", "Invalid response, shorter that 2 characters"},
      {"HX\r\n", "Invalid response, missing colon (:)"},
      {"S:00,0,32\rX", "Wrong input octet 88, expected 10"},
      {"0123456789abcdefg", "Terminated string length exceeds 16 characters"},
      {"S:,0,32\r\n", "Invalid S-response, missing first field"},
      {"S:00,,32\r\n", "Invalid S-response, missing error field"},
      {"S:00,0,\r\n", "Invalid S-response, missing third field"},
      {"S:00;0,32\r\n", "Invalid response, missing comma (,)"},
      {"H:\r\n", "Invalid H-response, missing radio frequency address"},
      {"H:KEQ,1000000,0113\r\n", "Invalid H-response, missing radio frequency address"},
      {"H:KEQ,0a1b2c,113,0,0,00,32,0d0c09,1404\r\n", "Invalid H-response, wrong version field"},
      {"H:KEQ,0a1b2c,0113,0,0,0,32,0d0c09,1404\r\n", "Invalid H-response, wrong duty cycle"},
      {"H:KEQ,0a1b2c,0113,0,0,xy,32,0d0c09,1404\r\n", "Invalid H-response, wrong duty cycle"},
      {"H:KEQ,0a1b2c,0113,0,0,00,32,0d0d09,1404\r\n",
       "Invalid H-response, missing or illegal date"},
      {"H:KEQ,0a1b2c,0113,0,0,00,32,0d0c09;1404\r\n", "Invalid response, missing comma (,)"},
      {"H:KEQ,0a1b2c,0113,0,0,00,32,0d0c09,1801\r\n",
       "Invalid H-response, missing or illegal time"},
      {"H:KEQ,0a1b2c,0113,0,0,00,32,0d021e,1404\r\n",
       "Invalid H-response, missing or wrong date or time"},
  };
  for (const auto& c : cases) {
    // The 17 octets without a line end must overrun the limit, hence 16 for the short cases. The
    // long H lines would overrun it too and hide the failure they are meant to show, so they get
    // 64.
    auto& client = make(c.octets.size() < 20 ? 16 : 64);
    EXPECT_EQ(failure<errors::data_error>([&] { client.feed(c.octets); }), c.message) << c.octets;
    EXPECT_TRUE(client.events().empty()) << c.octets;
  }
  // A line of exactly the longest length is accepted.
  auto& client = make(16);
  // 9 octets up to the slots plus 7 more make 16; CR and LF do not count towards the limit. The
  // surplus fourth field is ignored.
  client.feed("S:00,0,32,567890\r\n");
  EXPECT_EQ(client.events(), std::vector<std::string>{"S 0 0 50"});
}

// ----------------------------------------------------------------- status replies and getters

TEST_F(ClientTest, GettersFailBeforeTheHelloAndAfterDisconnection) {
  auto& client = make();
  EXPECT_EQ(failure<errors::status_error>([&] { (void)client.get_serial_no(); }),
            "No serial number known");
  EXPECT_EQ(failure<errors::status_error>([&] { (void)client.get_version(); }), "No version known");
  EXPECT_EQ(failure<errors::status_error>([&] { (void)client.get_clock_difference(); }),
            "No clock difference known");
  EXPECT_EQ(failure<errors::status_error>([&] { (void)client.get_rf_address(); }),
            "No radio frequency address known");
  // With true the getter answers with the zero address where it would otherwise throw.
  EXPECT_EQ(client.get_rf_address(true), rf_address(0));

  client.feed(hello);
  EXPECT_EQ(client.get_serial_no(), "KEQ0523864");
  EXPECT_EQ(client.get_version(), "1.1.3");
  EXPECT_EQ(client.get_rf_address(), rf_address(0x0A1B2C));
  EXPECT_EQ(client.get_duty().count(), 0);
  // The cube's clock said 2013-12-09 20:04, long before now.
  EXPECT_LT(client.get_clock_difference(), std::chrono::hours(-24 * 365));

  // 32 is hexadecimal for 50 percent, and 50 * 1024 / 100 gives 512.
  client.feed("S:32,1,05\r\n");
  EXPECT_EQ(client.get_duty().count(), 512);
  EXPECT_TRUE(client.get_error());

  // Disconnection forgets what the hello told, such as the version, but keeps the duty and error
  // flag of the last S line. Code that reads them afterwards gets old values and no exception.
  client.disconnected();
  EXPECT_THROW((void)client.get_version(), errors::status_error);
  EXPECT_EQ(client.get_duty().count(), 512);
  EXPECT_TRUE(client.get_error());
}

TEST_F(ClientTest, HelloFieldsAsStored) {
  auto& client = make();
  // The letters x, y, z and q stand in fields that the parser skips, so they need not be numbers.
  // Of the version, the first two digits form one part and the other two a part each: 1234 gives
  // 12.3.4, while 0113 drops its leading zero and gives 1.1.3.
  client.feed("H:ABCD,000001,1234,x,y,64,z,0d0c09,0a4b,q\r\n");
  EXPECT_EQ(client.get_serial_no(), "ABCD");
  EXPECT_EQ(client.get_version(), "12.3.4");
  EXPECT_EQ(client.get_duty().count(), 1024);
  // A second hello replaces the stored values. The serial number is cut to its first ten
  // characters, and one percent is 10.24 units, of which 10 are kept.
  client.feed("H:ABCDEFGHIJKL,000001,0113,x,y,01,z,0d0c09,1404\r\n");
  EXPECT_EQ(client.get_serial_no(), "ABCDEFGHIJ");
  EXPECT_EQ(client.get_duty().count(), 10);
}

// Calls the callbacks directly, with no line parsed. The probe's overrides pass on to the base
// class, whose traces are compared as a whole, so an extra trace would fail the test as well.
TEST_F(ClientTest, DefaultCallbacksTrace) {
  auto& client = make();
  client.status_received(true, ratio(0.25), 50);
  client.status_received(false, ratio(0.25), 50);
  client.faulty_device_received(rf_address(0x0A1B2C), 11, true, false, true);
  update_data found(update_type::device_discovery_update);
  found.device = device_type::shutter_contact;
  found.address = rf_address(0x0C3D4E);
  found.serial_no = to_serial("ABC1234567");
  client.configuration_updated(found);
  client.configuration_updated(update_data(update_type::end_discovery_update));
  update_data servers(update_type::ntp_servers_list_update);
  // Added in reverse on purpose: the set is sorted, so ntp.a.org must be traced as number 1.
  servers.ntp_servers_list.add("ntp.b.org");
  servers.ntp_servers_list.add("ntp.a.org");
  client.configuration_updated(servers);
  // This kind has no default trace, which is why the expected list ends with the NTP servers.
  client.configuration_updated(update_data(update_type::cube_update));

  const std::string name = factory_.get_client_name(client) + " ";
  const std::vector<std::string> expected = {
      name + "Rejected, 25%, 50 free",
      name + "25%, 50 free",
      name + "Faulty device 0A1B2C, data length 11, error, uninitialized, orphaned",
      name + "Device found: shutter contact 0C3D4E S/N ABC1234567",
      name + "Device discovery finished",
      name + "NTP server 1/2: ntp.a.org",
      name + "NTP server 2/2: ntp.b.org",
  };
  EXPECT_EQ(factory_.traces(), expected);
}

// For this kind of update a serial number set on one side does not count, whereas a differing
// address does. Two updates of different kinds are unequal even with nothing else set.
TEST_F(ClientTest, UpdateDataComparesPresentFieldsOnly) {
  update_data a(update_type::device_parameters_update), b(update_type::device_parameters_update);
  a.serial_no = to_serial("X");
  EXPECT_EQ(a, b);
  b.address = rf_address(1);
  EXPECT_NE(a, b);
  EXPECT_NE(update_data(update_type::cube_update), update_data(update_type::topology_update));
}

// ----------------------------------------------------------------- send queue

TEST_F(ClientTest, BlockingLineHoldsTheNextUntilAReply) {
  // s: is a blocking line, so l: goes to the queue and stays out of the output buffer until a
  // reply has been handled.
  auto& client = make();
  client.send("s:AAAA\r\n");
  client.send("l:\r\n");
  EXPECT_EQ(client.drain(), "s:AAAA\r\n");
  client.feed("S:00,0,32\r\n");
  EXPECT_EQ(client.drain(), "l:\r\n");
  // l: does not block: the next line goes out at once.
  client.send("c:0A1B2C\r\n");
  EXPECT_EQ(client.drain(), "c:0A1B2C\r\n");
}

// A reply lets out one queued line, whatever its kind. Although l: does not block, a: behind it
// still waits for the next reply. An unsupported line counts as a reply, because otherwise the
// queue would stall on it.
TEST_F(ClientTest, QueueReleasesOneLinePerReply) {
  auto& client = make();
  client.send("s:AAAA\r\n");
  client.send("f:\r\n");
  client.send("l:\r\n");
  client.send("a:\r\n");
  EXPECT_EQ(client.drain(), "s:AAAA\r\n");
  client.feed("S:00,0,32\r\n");
  EXPECT_EQ(client.drain(), "f:\r\n");
  client.feed("X:unsupported lines release too\r\n");
  EXPECT_EQ(client.drain(), "l:\r\n");
  client.feed("A:\r\n");
  EXPECT_EQ(client.drain(), "a:\r\n");
  // This reply finds the queue empty, so r: is written at once.
  client.feed("A:\r\n");
  client.send("r:\r\n");
  EXPECT_EQ(client.drain(), "r:\r\n");
}

// The parse error leaves feed before the release step, so l: is still queued and the buffer stays
// empty.
TEST_F(ClientTest, FailedReplyReleasesNothing) {
  auto& client = make();
  client.send("s:AAAA\r\n");
  client.send("l:\r\n");
  (void)client.drain();
  EXPECT_THROW(client.feed("S:zz\r\n"), errors::data_error);
  EXPECT_EQ(client.drain(), "");
}

TEST_F(ClientTest, BusyWhenTheOutputBufferHasNoRoom) {
  auto& client = make(65536, 16);
  // 2 + 13 + 2 makes 17 octets, one more than the buffer takes. The line is refused as a whole,
  // and the empty drain below shows that no part of it was written.
  EXPECT_EQ(failure<errors::use_error>([&] { client.send("l:0123456789012\r\n"); }),
            "Cube is busy (cannot send data right now)");
  EXPECT_EQ(client.drain(), "");
  client.send("l:012345678901\r\n");  // exactly the 16 octets of free room
  EXPECT_EQ(client.drain(), "l:012345678901\r\n");
}

TEST_F(ClientTest, BusyWhenTheQueueIsFull) {
  auto& client = make(65536, 2000, 64);
  client.send("s:AAAA\r\n");
  int queued = 0;
  std::string failure_text;
  // The number of 14-octet lines that fit the 64-octet queue is counted rather than fixed, so the
  // test does not depend on how the queue stores them. The bound of 20 ends the loop if no refusal
  // comes.
  for (int i = 0; i < 20 && failure_text.empty(); ++i) {
    failure_text = failure<errors::use_error>([&] { client.send("l:0123456789\r\n"); });
    if (failure_text == "<no failure>") {
      failure_text.clear();
      ++queued;
    }
  }
  EXPECT_EQ(failure_text, "Cube is busy (cannot send data right now)");
  ASSERT_GT(queued, 0);
  (void)client.drain();
  for (int i = 0; i < queued; ++i) {
    // The radio command's own S line releases the first; each reply after it the next.
    client.feed(i == 0 ? "S:00,0,31\r\n" : "A:\r\n");
    EXPECT_EQ(client.drain(), "l:0123456789\r\n");
  }
  // One reply more brings nothing, so the refused line left no trace in the queue.
  client.feed("A:\r\n");
  EXPECT_EQ(client.drain(), "");
}

// Room in the output buffer returns when the worker has written it out, not when a reply comes. A
// released line that does not fit must therefore be kept and tried again from sent(), ahead of the
// lines queued later.
TEST_F(ClientTest, ReleasedLineGoesOutOnlyWhole) {
  auto& client = make(65536, 32);
  client.send("s:0123456789012345\r\n");  // 20 octets stay in the buffer: 12 free
  client.send("l:01234567890123\r\n");    // 18 octets, queued
  client.feed("S:00,0,32\r\n");
  // The queued line does not fit the 12 free octets: none of it is written.
  EXPECT_EQ(client.drain(), "s:0123456789012345\r\n");
  // The buffer is empty by now and a: would fit, but writing it here would let it overtake the l:
  // line that is still waiting.
  client.send("a:\r\n");  // queued behind it, order kept
  client.sent();          // the worker reports the buffer drained
  EXPECT_EQ(client.drain(), "l:01234567890123\r\n");
  client.feed("A:\r\n");
  EXPECT_EQ(client.drain(), "a:\r\n");
}

TEST_F(ClientTest, LineLongerThanTheOutputBufferIsRefusedEvenWhenQueued) {
  auto& client = make(65536, 16);
  client.send("s:A\r\n");
  // The 20 octets would fit the queue but never the 16-octet output buffer. Accepted here, the
  // line would block the queue for good, so it is refused at once, and the l: sent later still
  // gets through.
  EXPECT_THROW(client.send("l:0123456789ABCDEF\r\n"), errors::use_error);
  (void)client.drain();
  client.feed("S:00,0,32\r\n");
  client.send("l:\r\n");
  EXPECT_EQ(client.drain(), "l:\r\n");
}

// Each line has 22 octets. Two of them, 44, fit the buffer of 50 and the third is queued. In the
// second part the 66 octets exceed the queue of 64, so send_all must refuse before it has stored
// the first line.
TEST_F(ClientTest, SeveralLinesGoAllOrNothing) {
  const std::vector<std::string> upload = {
      std::string(20, 'm') + "\r\n", std::string(20, 'm') + "\r\n", std::string(20, 'm') + "\r\n"};
  {
    // Two lines fit the output buffer, the third waits in the queue instead of failing.
    auto& client = make(65536, 50);
    client.send_all(upload);
    EXPECT_EQ(client.drain(), upload[0] + upload[1]);
    client.feed("A:\r\n");
    EXPECT_EQ(client.drain(), upload[2]);
  }
  {
    // Behind a blocking line the whole upload must fit the queue, or nothing is sent.
    auto& client = make(65536, 2000, 64);
    client.send("s:AAAA\r\n");
    EXPECT_EQ(failure<errors::use_error>([&] { client.send_all(upload); }),
              "Cube is busy (cannot send data right now)");
    (void)client.drain();
    client.feed("S:00,0,32\r\n");
    EXPECT_EQ(client.drain(), "");
    // The reply has ended the blocking and the refused upload left nothing behind, so a single
    // line goes straight out.
    client.send_all(std::span(upload).first(1));
    EXPECT_EQ(client.drain(), upload[0]);
  }
}

// One thread feeds replies, which release queued lines, while this one sends and drains. Both
// paths write to the same output buffer and would mix their octets without common locking. The
// text in written is touched by this thread alone.
TEST_F(ClientTest, SendersAndRepliesOnTwoThreadsKeepLinesWhole) {
  auto& client = make(65536, 256, 4096);
  std::atomic<bool> done{false};
  std::string written;
  std::thread replies([&] {
    while (!done.load()) {
      client.feed("S:00,0,31\r\n");
      std::this_thread::yield();
    }
  });
  int sent = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string line = (i % 3 == 0 ? "s:" : "l:") + std::to_string(i) + "\r\n";
    try {
      client.send(line);
      // Refused lines are not counted. Their numbers are missing from the output, so the check
      // below asks for rising numbers, not consecutive ones.
      ++sent;
    } catch (const errors::use_error&) {
    }
    written += client.drain();
  }
  done.store(true);
  replies.join();
  // Replies now come from this thread and empty the queue line by line. At most 400 lines can be
  // waiting, so the bound of 1000 is enough, and an empty drain means the queue has run dry.
  for (int i = 0; i < 1000; ++i) {
    client.feed("S:00,0,31\r\n");
    const std::string more = client.drain();
    if (more.empty()) break;
    written += more;
  }
  // Every line arrived whole and in order.
  int count = 0, last = -1;
  std::size_t at = 0;
  while (at < written.size()) {
    const std::size_t end = written.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = written.substr(at, end - at);
    ASSERT_TRUE(line.starts_with("s:") || line.starts_with("l:")) << line;
    const int number = std::stoi(line.substr(2));
    EXPECT_GT(number, last);
    last = number;
    ++count;
    at = end + 2;
  }
  // Together with the strictly rising numbers, this equality rules out both lost and doubled
  // lines.
  EXPECT_EQ(count, sent);
}

// ----------------------------------------------------------------- configuration and lock

TEST_F(ClientTest, NestedHoldersKeepTheLockUntilTheOuterEnds) {
  // The lock can be taken again by the thread that holds it, and the end of the inner holder must
  // not free it. The other thread is therefore started under the inner holder and watched after
  // that one has ended.
  auto& client = make();
  std::atomic<bool> other_has_it{false};
  std::thread other;
  {
    topology_holder outer(client);
    {
      topology_holder inner(client);
      other = std::thread([&] {
        topology_holder holder(client);
        other_has_it.store(true);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_has_it.load());
  }
  // The join must come after the outer holder's block: inside it, this thread would wait for one
  // that waits for its lock.
  other.join();
  EXPECT_TRUE(other_has_it.load());
}

// After an early release(), a second call and the destructor must do nothing, as they would
// otherwise release a lock no longer held. The second part checks that unwinding from an exception
// frees the lock too.
TEST_F(ClientTest, HolderReleasesOnceAndOnFailure) {
  auto& client = make();
  {
    topology_holder holder(client);
    holder.release();
    EXPECT_FALSE(client.topology.lock.is_owned());
    holder.release();
  }
  EXPECT_FALSE(client.topology.lock.is_owned());
  try {
    topology_holder holder(client);
    throw errors::end_error("No such room");
  } catch (const errors::end_error&) {
  }
  EXPECT_FALSE(client.topology.lock.is_owned());
}

// Makes a room that is not yet in a model; the caller adds it under the same id. The handle keeps
// the object alive.
room_handles::handle new_room(int id) {
  auto* room = new room_descriptor(4);
  room->id = room_id(static_cast<unsigned>(id));
  room->name = "Room";
  return object::handle::ref(room);
}

// The address is set in both data and last. An invalid room handle makes a device without a room,
// whose data.room keeps its default.
device_handles::handle new_device(std::uint32_t address, const room_handles::handle& room) {
  auto* device = new device_descriptor(device_type::radiator_thermostat, 0);
  device->data.address = rf_address(address);
  device->last.address = rf_address(address);
  device->room = room;
  if (room.is_valid()) device->data.room = room->id;
  return object::handle::ref(device);
}

TEST_F(ClientTest, DeviceIndicesRunRoomByRoomAndCleanUpEmptiesTheModel) {
  auto& client = make();
  auto& model = *client.topology.self;
  {
    topology_holder holder(client);
    const auto room1 = new_room(1), room3 = new_room(3);
    model.rooms.add(room_id(3), room3);
    model.rooms.add(room_id(1), room1);
    // The key is the room followed by a number within it. Insertion is out of order on purpose:
    // the container sorts by key, with no_room before the real rooms, which gives 01, 02, 11, 12,
    // 30.
    model.devices.add({room_id(3), 1}, new_device(0x30, room3));
    model.devices.add({room_id(1), 2}, new_device(0x12, room1));
    model.devices.add({no_room, 2}, new_device(0x02, {}));
    model.devices.add({room_id(1), 1}, new_device(0x11, room1));
    model.devices.add({no_room, 1}, new_device(0x01, {}));
    model.detached.add(rf_address(0x99), new_device(0x99, {}));
    // Set by hand to match the two no_room devices, so that the reset by clean_up can be seen.
    client.roomless = 2;
  }
  std::vector<std::uint32_t> order;
  for (std::int32_t i = 1; i <= model.devices.get_size(); ++i) {
    order.push_back(model.devices.get(containers::position{i})->data.address.value());
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0x01, 0x02, 0x11, 0x12, 0x30}));
  EXPECT_EQ(model.rooms.get_key(containers::position{1}), room_id(1));

  client.add_ready(got_h | got_m);
  // With false the rooms, devices and roomless count go but the ready flags stay; with true the
  // flags are cleared as well. Detached devices survive both calls.
  clean_up(client, false);
  EXPECT_TRUE(client.ready().has(got_m));
  EXPECT_EQ(model.devices.get_size(), 0);
  EXPECT_EQ(model.rooms.get_size(), 0);
  EXPECT_EQ(model.detached.get_size(), 1);
  EXPECT_EQ(client.roomless, 0);
  clean_up(client, true);
  EXPECT_TRUE(client.ready().empty());
  EXPECT_EQ(model.detached.get_size(), 1);
}

}  // namespace
