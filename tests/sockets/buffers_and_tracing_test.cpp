// Ring buffer positions, input processing, octet images, trace selection and trace lines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <filesystem>
#include <thread>

#include "socket_fixtures.hpp"
#include "sockets/server/handles.hpp"
#include "test_helpers.hpp"

namespace sockets_test {
namespace {

// Tests the ring buffers by setting their positions by hand, as the worker would leave them, and
// then comparing positions and stored octets after a send, a write or a pass of input processing.
// A ring has one place more than its length, because equal positions mean empty; a length of 8
// gives places 0 to 8. Small recording classes stand in for the socket and for the receiver, so
// the runs handed over can be compared piece by piece. The remaining tests compare the texts made
// of octets, errors and addresses, and the trace lines written to a file.
std::vector<std::uint8_t> octets(std::string_view text) {
  return from_string(text);
}

// Reads the storage itself, from the first to the last index inclusive, whatever the positions
// say. It does not wrap, so a wrapped run takes two calls.
std::string ring(const output_buffer& buffer, octet_index from, octet_index to) {
  return std::string(reinterpret_cast<const char*>(buffer.written.get()) + from,
                     static_cast<std::size_t>(to - from + 1));
}

// The two sizes are for input and output, hence 8 octets available to send. A connection that was
// never attached has nothing to reconnect to.
TEST(ConnectionBuffers, NewConnectionIsDownAndEmpty) {
  auto client = handles::ref(new connection(16, 8));
  EXPECT_TRUE(client->is_down());
  EXPECT_EQ(client->get_session_state(), session_state::Session_Down);
  EXPECT_EQ(client->get_session_host(), "");
  EXPECT_EQ(client->available_to_process(), 0);
  EXPECT_EQ(client->queued_to_send(), 0);
  EXPECT_EQ(client->available_to_send(), 8);
  EXPECT_FALSE(client->has_data());
  EXPECT_THROW(client->reconnect(), errors::use_error);
  try {
    client->reconnect();
  } catch (const errors::use_error& error) {
    EXPECT_STREQ(error.what(), "No connection");
  }
}

// An empty buffer takes the octets in one piece that ends at the old free position when they
// fit before it, so that the worker never sees a half-published run.
TEST(ConnectionBuffers, QueueIntoEmptyBufferEndsAtOldFreePosition) {
  struct row {
    std::string_view data;
    octet_index first, free;
  };
  // From position 5, "abc" fits in front and takes places 2 to 4. The 7 octets of "abcdefg" do
  // not, so they start at 0 and the free position becomes 7.
  for (const row& r : {row{"abc", 2, 5}, row{"abcdefg", 0, 7}}) {
    auto client = handles::ref(new connection(16, 8));
    // Equal positions away from 0 are an empty ring that has been in use.
    client->output().first_written.store(5);
    client->output().free_to_write.store(5);
    const auto data = octets(r.data);
    std::size_t pointer = 0;
    client->queue(data, pointer);
    EXPECT_EQ(pointer, data.size());
    EXPECT_EQ(client->output().first_written.load(), r.first) << r.data;
    EXPECT_EQ(client->output().free_to_write.load(), r.free) << r.data;
    EXPECT_EQ(ring(client->output(), r.first, r.free - 1), r.data);
  }
}

// Attaches the connection to a server without connecting it, so that the tests can call send and
// play the worker's part themselves.
class attached_connection : public ::testing::Test {
protected:
  recording_factory factory;
  test_server server{factory, false};
  handles::handle client = handles::ref(new connection(16, 8));
  void SetUp() override { client->set_client_data(socket_address{}, &server); }
};

// A send takes as many octets as there is room for and moves the pointer past them: 8 of 10 here.
// The caller sends the rest later, starting from the pointer.
TEST_F(attached_connection, SendTakesWhatFitsAndReportsTheRest) {
  const auto data = octets("0123456789");
  std::size_t pointer = 0;
  client->send(data, pointer);
  EXPECT_EQ(pointer, 8U);
  EXPECT_EQ(client->queued_to_send(), 8);
  EXPECT_EQ(client->available_to_send(), 0);

  // A pointer just behind the data means an empty rest and is accepted; one step further is an
  // error.
  pointer = data.size();
  EXPECT_NO_THROW(client->send(data, pointer));
  pointer = data.size() + 1;
  try {
    client->send(data, pointer);
    ADD_FAILURE() << "no layout error";
  } catch (const errors::layout_error& error) {
    EXPECT_STREQ(error.what(), "Subscript error");
  }
  // A connection that is already attached cannot be attached again.
  EXPECT_THROW(client->set_client_data(socket_address{}, &server), errors::constraint_error);
}

// With places 6 and 7 still holding GH, "1" goes to place 8 and "2345" to places 0 to 3. The free
// position is then 4, and 4 - 6 + 9 places makes 7 octets queued.
TEST_F(attached_connection, QueueWrapsAfterTheWorkerHasSent) {
  std::size_t pointer = 0;
  const auto first = octets("ABCDEFGH");
  client->send(first, pointer);
  client->output().first_written.store(6);  // the worker sent A .. F
  const auto more = octets("12345");
  pointer = 0;
  client->send(more, pointer);
  EXPECT_EQ(pointer, 5U);
  EXPECT_EQ(client->output().free_to_write.load(), 4);
  EXPECT_EQ(client->queued_to_send(), 7);
  EXPECT_EQ(ring(client->output(), 6, 8), "GH1");
  EXPECT_EQ(ring(client->output(), 0, 3), "2345");
  // Full now: one octet stays free.
  pointer = 0;
  const auto text = std::string_view("xyz");
  client->send(text, pointer);
  // Just one of the three octets fits, which brings the ring to its limit of 8.
  EXPECT_EQ(pointer, 1U);
  EXPECT_EQ(client->queued_to_send(), 8);
}

// Output that wraps around the ring's end leaves in one send of both runs (one writev on a
// socket), and what the socket took moves the ring on across the wrap.
TEST(ConnectionBuffers, WrappedOutputGoesOutInOneSend) {
  // Replaces the socket: it notes what each call was given and accepts at most `takes` octets of
  // it. A bar in the note marks the border between two runs.
  class gathering_server : public test_server {
  public:
    using test_server::test_server;
    // Writing the runs one by one would end up here and leave notes without a bar.
    std::size_t send_socket(connection&, std::span<const std::uint8_t> data) override {
      calls.push_back(std::string(data.begin(), data.end()));
      return std::min(data.size(), takes);
    }
    std::size_t send_socket(connection&, std::span<const std::uint8_t> first,
                            std::span<const std::uint8_t> second) override {
      calls.push_back(std::string(first.begin(), first.end()) + "|" +
                      std::string(second.begin(), second.end()));
      return std::min(first.size() + second.size(), takes);
    }
    std::size_t takes = 0;
    std::vector<std::string> calls;
  };
  // The 7 queued octets start at place 6 of 9. Taking 2 moves the start to 8; taking 3 gives 9,
  // which wraps to 0; taking 5 gives 11, thus 2. Whatever was not taken stays queued.
  const struct {
    std::size_t takes;
    octet_index first_written;
    std::int32_t queued;
  } cases[] = {{100, 4, 0}, {2, 8, 5}, {3, 0, 4}, {5, 2, 2}, {0, 6, 7}};
  for (const auto& c : cases) {
    recording_factory factory;
    gathering_server server(factory, false);
    auto client = handles::ref(new connection(16, 8));
    client->set_client_data(socket_address{}, &server);
    std::size_t pointer = 0;
    client->send(octets("ABCDEFGH"), pointer);
    client->output().first_written.store(6);  // the worker sent A .. F
    pointer = 0;
    client->send(octets("12345"), pointer);
    server.takes = c.takes;
    EXPECT_FALSE(client->write(factory));
    // There is one call even when the socket took only a part; the rest waits for a later write.
    EXPECT_EQ(server.calls, std::vector<std::string>{"GH1|2345"}) << c.takes;
    EXPECT_EQ(client->output().first_written.load(), c.first_written) << c.takes;
    EXPECT_EQ(client->queued_to_send(), c.queued) << c.takes;
  }
}

// While octets are still expected, those that have arrived are held back, so that the receiver
// gets them together.
TEST(ConnectionBuffers, ExpectedCountHoldsInputBack) {
  input_buffer buffer(1024);
  buffer.expected = 90;  // 10 of 100 arrived
  buffer.free_to_read.store(10);
  EXPECT_FALSE(has_data(buffer));
  buffer.expected = 0;
  buffer.free_to_read.store(100);
  EXPECT_TRUE(has_data(buffer));
  // Octets are still expected, but the ring has hardly any room left; holding back now could stop
  // the input for good.
  buffer.expected = 5;
  buffer.free_to_read.store(1023);
  EXPECT_TRUE(has_data(buffer));  // about to fill up
  // Both positions are equal, so there is nothing to process, whatever is expected.
  buffer.first_read.store(1023);
  EXPECT_FALSE(has_data(buffer));
}

// An emptied input ring starts again at 0 (so that receiving stays in the same warm octets);
// one that holds octets, or is at 0 already, stays as it is.
TEST(ConnectionBuffers, EmptiedInputStartsAgainAtTheBeginning) {
  struct positions_case {
    octet_index first, free, first_after, free_after;
  };
  // Positions 6 and 2 are a wrapped run that still holds octets; moving them to 0 would lose it.
  for (const auto& c : {positions_case{5, 5, 0, 0}, positions_case{8, 8, 0, 0},
                        positions_case{0, 0, 0, 0}, positions_case{2, 6, 2, 6},
                        positions_case{6, 2, 6, 2}, positions_case{0, 8, 0, 8}}) {
    input_buffer buffer(7);
    buffer.first_read.store(c.first);
    buffer.free_to_read.store(c.free);
    buffer.rewind();
    EXPECT_EQ(buffer.first_read.load(), c.first_after) << c.first << ".." << c.free;
    EXPECT_EQ(buffer.free_to_read.load(), c.free_after) << c.first << ".." << c.free;
  }
}

// Another thread counting while the worker receives, processes and rewinds sees what the ring
// holds: none or all of the octets of a round, never a count made of positions from both
// sides of a rewind.
TEST(ConnectionBuffers, CountingDuringARewindSeesWhatTheRingHolds) {
  // The ring has 1024 places. A first position of 100 from before the rewind paired with a free
  // position of 0 from after it would count as 0 - 100 + 1024 = 924, which is neither 0 nor 100.
  constexpr octet_count arriving = 100;
  input_buffer buffer(1023);
  std::atomic<bool> done{false};
  std::atomic<long> wrong_counts{0};
  std::thread counter([&] {
    while (!done.load()) {
      const octet_count count = used(buffer);
      if (count != 0 && count != arriving) wrong_counts.fetch_add(1);
    }
  });
  // Many rounds, since a wrong count needs the other thread to read in the short moment of a
  // rewind.
  for (int round = 0; round < 200000; ++round) {
    buffer.free_to_read.store(arriving);  // received
    buffer.first_read.store(arriving);    // processed
    buffer.rewind();
  }
  done.store(true);
  // The thread has to end before its result is read and before the ring it reads goes away.
  counter.join();
  EXPECT_EQ(wrong_counts.load(), 0);
}

// Records the chunks handed to received() and consumes as told.
class chunk_recorder : public connection {
public:
  // A length of 7 gives an input ring of 8 places, as many as the texts the tests copy into it.
  chunk_recorder() : connection(7, 8) {}
  std::vector<std::string> chunks;
  // Told the size of a chunk, returns how many octets to report as consumed; by default the whole
  // chunk.
  std::function<std::size_t(std::size_t)> consume = [](std::size_t size) { return size; };
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    chunks.push_back(to_string(data));
    pointer = consume(data.size());
  }
};

// Ring storage of every size holds what is written into it, also when it is taken again
// after being given back (pages kept for the next ring) and after the kept pages went back
// to the system; a new buffer's storage starts zeroed.
TEST(ConnectionBuffers, RingStorageHoldsItsOctetsWhenTakenAgain) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::size_t octets : {std::size_t{1}, std::size_t{201}, page - 1, page, page + 1,
                                   std::size_t{8193}, std::size_t{65537}}) {
    SCOPED_TRACE(octets);
    // The second round can get the storage that the first gave back. The kept storage is released
    // at its end, so the third has to start without it.
    for (int round = 0; round < 3; ++round) {
      ring_storage storage = make_ring_storage(octets);
      ASSERT_NE(storage.get(), nullptr);
      // The round is part of the pattern, so octets left over from an earlier round do not pass
      // for new ones.
      for (std::size_t at = 0; at < octets; ++at) storage[at] = static_cast<std::uint8_t>(at * 7 + round);
      bool same = true;
      for (std::size_t at = 0; at < octets; ++at) {
        same = same && storage[at] == static_cast<std::uint8_t>(at * 7 + round);
      }
      EXPECT_TRUE(same);
      storage.reset();
      if (round == 1) release_cached_ring_storage();
    }
    // The last round has just given back storage full of its pattern; none of that may show up in
    // a new buffer. The extra place of the ring is looked at too.
    output_buffer fresh(static_cast<buffer_length>(octets));
    EXPECT_TRUE(std::all_of(fresh.written.get(), fresh.written.get() + octets + 1,
                            [](std::uint8_t octet) { return octet == 0; }));
  }
}

// Input from place 6 up to 3 lies in places 6 and 7 and then 0 to 2. The receiver gets each run
// without copying them together, so a message may be split between two calls.
TEST(ProcessingInput, WrappedInputComesInTwoRuns) {
  auto client = handles::ref(new chunk_recorder);
  auto& self = static_cast<chunk_recorder&>(*client);
  input_buffer& buffer = client->input();
  std::memcpy(buffer.read.get(), "ABCxxxDE", 8);
  buffer.first_read.store(6);
  buffer.free_to_read.store(3);
  // False says that nothing is left; the first position has caught up with the free one.
  EXPECT_FALSE(process_buffer(buffer, *client));
  EXPECT_EQ(self.chunks, (std::vector<std::string>{"DE", "ABC"}));
  EXPECT_EQ(buffer.first_read.load(), 3);
}

// A receiver that takes nothing ends the pass, and the result is true because input remains.
// Calling it again at once with the same octets could go on forever.
TEST(ProcessingInput, UnconsumedInputIsLeftForLater) {
  auto client = handles::ref(new chunk_recorder);
  auto& self = static_cast<chunk_recorder&>(*client);
  input_buffer& buffer = client->input();
  buffer.first_read.store(2);
  buffer.free_to_read.store(6);
  self.consume = [](std::size_t) { return std::size_t{0}; };
  EXPECT_TRUE(process_buffer(buffer, *client));
  EXPECT_EQ(self.chunks.size(), 1U);  // not called again in the same pass
  // Claims 6 octets of a chunk of 4. Counted from ring position 2 this is 8, while the chunk
  // covers 2 to 5, as the error text says.
  self.consume = [](std::size_t size) { return size + 2; };
  try {
    process_buffer(buffer, *client);
    ADD_FAILURE() << "no layout error";
  } catch (const errors::layout_error& error) {
    EXPECT_STREQ(error.what(), "Subscript error, pointer 8 out of range 2..5");
  }
}

// The octets at places 6 and 7 come first, then those at 0 and 1. They are stored from the pointer
// on, which moves from 1 to 5, and the rest of the target keeps its dots.
TEST(ProcessingInput, PullCopiesAcrossTheWrap) {
  input_buffer buffer(7);
  std::memcpy(buffer.read.get(), "CDxxxxAB", 8);
  buffer.first_read.store(6);
  buffer.free_to_read.store(2);
  std::vector<std::uint8_t> data(10, '.');
  std::size_t pointer = 1;
  pull(buffer, data, pointer);
  EXPECT_EQ(pointer, 5U);
  EXPECT_EQ(to_string(data), ".ABCD.....");
  EXPECT_EQ(buffer.first_read.load(), 2);
  EXPECT_FALSE(has_data(buffer));
}

TEST(OctetImages, PrintableAndHexadecimalForms) {
  const std::vector<std::uint8_t> request{71, 69, 84, 13, 10};
  EXPECT_EQ(image(request), "GET%0D%0A");
  EXPECT_EQ(image(request, true), "47 45 54 0D 0A ");
  // The percent sign is written in hexadecimal too, or it could not be told from the start of
  // another octet's code.
  EXPECT_EQ(image(std::vector<std::uint8_t>{37}), "%25");
  EXPECT_EQ(image(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(image(std::vector<std::uint8_t>{0, 127, 200}), "%00%7F%C8");
  EXPECT_EQ(image(std::errc::connection_refused), "Connection refused");
  EXPECT_EQ(image(std::errc{}), "Success");
  EXPECT_EQ(image(std::errc::resource_unavailable_try_again), "Resource temporarily unavailable");
  EXPECT_EQ(image(std::errc::broken_pipe), "Broken pipe");
  EXPECT_EQ(to_string(from_string("a\x01z")), "a\x01z");
}

// Text that is no dotted address is looked up as a host name. The names under .invalid are
// reserved and never exist, so the last lookup has to fail.
TEST(Addresses, DottedTextAndHostNames) {
  EXPECT_EQ(image(to_addr("127.0.0.1")), "127.0.0.1");
  EXPECT_EQ(image(to_addr("localhost")), "127.0.0.1");
  EXPECT_THROW((void)to_addr(""), std::system_error);
  EXPECT_THROW((void)to_addr("300.1.1.1"), std::system_error);
  EXPECT_THROW((void)to_addr("no-such-host.invalid"), std::system_error);
  EXPECT_EQ(image(socket_address{to_addr("10.1.2.3"), 62910}), "10.1.2.3:62910");
}

TEST(TraceSelection, FlagsOfTheModes) {
  test_support::temp_dir dir;
  connections_factory factory;
  factory.trace_on(io_tracing_mode::Trace_Any, io_tracing_mode::Trace_None);
  EXPECT_EQ(factory.get_trace_flags(), 25);
  factory.trace_on((dir.path() / "t").string(), io_tracing_mode::Trace_Decoded,
                   io_tracing_mode::Trace_Encoded);
  EXPECT_EQ(factory.get_trace_flags(), 18);
  factory.trace_on(io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any);
  // Switching the trace off ends the writing but leaves the chosen modes in place, so the
  // questions about them below are still answered from the last trace_on.
  factory.trace_off();
  EXPECT_EQ(factory.get_trace_flags(), 30);
  EXPECT_TRUE(factory.is_trace_received_on(io_tracing_mode::Trace_Encoded));
  EXPECT_FALSE(factory.is_trace_received_on(io_tracing_mode::Trace_None));
  EXPECT_FALSE(factory.is_trace_sent_on(io_tracing_mode::Trace_None));
  EXPECT_THROW(factory.trace_on((dir.path() / "missing" / "t").string(), io_tracing_mode::Trace_Any,
                                io_tracing_mode::Trace_Any),
               std::system_error);
  EXPECT_EQ(factory.get_trace_flags(), 30);  // unchanged by the failure
}

TEST(TraceLines, TextsOfTheLinesAndThePrivateFile) {
  test_support::temp_dir dir;
  const auto path = dir.path() / "trace.txt";
  // The old text must be gone from the result: starting a trace replaces what the file held.
  test_support::write_file(path, "old contents\n");
  ::chmod(path.c_str(), 0644);
  connections_factory factory;
  factory.trace_on(path.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any);
  auto client = handles::ref(new connection(16, 16));
  // An address without a server: the trace lines can name the peer, while the connection has no
  // transport.
  client->set_client_data(socket_address{to_addr("127.0.0.1"), 4000}, nullptr);
  // The leading x is outside the traced ranges. Indices start at 0 and include both ends, so 1..5
  // is GET with its CR and LF.
  const auto data = octets("xGET\r\n");
  factory.trace_received(*client, data, 1, 5, false);
  factory.trace_received(*client, data, 1, 5, true);
  factory.trace_sent(*client, data, 1, 3, false);
  factory.trace_sent(*client, data, 1, 3, true);
  factory.trace_received(*client, data, 6, 5, false);  // the peer closed: an empty range
  factory.trace_sending(*client, true, ", some data to send");
  factory.trace_sending(*client, false, ", nothing to send");
  factory.trace_error("Receive socket", std::make_exception_ptr(errors::data_error("bad octet")));
  // A connection without transport: only the plain received bit counts.
  factory.received(*client, data, 1, 1);
  factory.trace_off();
  // Comes after trace_off and therefore must be missing from the file.
  factory.trace("not written");

  EXPECT_EQ(test_support::read_file(path),
            "127.0.0.1:4000 > |GET%0D%0A| 1..5\n"
            "127.0.0.1:4000 encoded> |GET%0D%0A| 1..5\n"
            "127.0.0.1:4000 < |GET| 1..3\n"
            "127.0.0.1:4000 <encoded |GET| 1..3\n"
            "127.0.0.1:4000 > || 6..5\n"
            "127.0.0.1:4000 < +++ Resume polling, some data to send\n"
            "127.0.0.1:4000 < --- Stop polling, nothing to send\n"
            "Receive socket: data_error: bad octet\n"
            "127.0.0.1:4000 > |G| 1..1\n");
  // The word struct is needed because a function of the same name hides the type.
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644U);  // an existing file keeps its mode

  connections_factory encoded_only;
  encoded_only.trace_on((dir.path() / "encoded.txt").string(), io_tracing_mode::Trace_Encoded,
                        io_tracing_mode::Trace_None);
  // With only encoded input selected, a connection without transport leaves no line, since its
  // octets count as plain.
  encoded_only.received(*client, data, 1, 2);
  encoded_only.trace_off();
  EXPECT_EQ(test_support::read_file(dir.path() / "encoded.txt"), "");
}

}  // namespace
}  // namespace sockets_test
