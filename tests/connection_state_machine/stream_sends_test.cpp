// Stream sends: octets read from a stream straight into a connection's output ring, plain and
// framed by a prefix and a suffix.
#include "sockets/connection_state_machine/stream_sends.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "machine_fixture.hpp"

namespace {

using namespace csm_test;
namespace ss = sockets::connection_state_machine::stream_sends;
using sockets::server::connection;
using sockets::server::octet_count;

// A stream of given octets that reports its end by filling less than asked.
class vector_stream : public textora::octet_stream {
public:
  explicit vector_stream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  // A request for exactly the octets that remain still comes back full, so the end shows at the
  // following read, which returns 0.
  std::size_t read(std::span<std::uint8_t> item) override {
    ++reads;
    const std::size_t n = std::min(item.size(), data_.size() - position_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, item.begin());
    position_ += n;
    return n;
  }
  void write(std::span<const std::uint8_t>) override {}
  // Lets a test prove that a send left the stream alone.
  int reads = 0;

private:
  std::vector<std::uint8_t> data_;
  std::size_t position_ = 0;
};

// Octet arithmetic wraps after 255, so sequences stay unambiguous for the short lengths used here.
std::vector<std::uint8_t> counting(std::size_t n, int from = 1) {
  std::vector<std::uint8_t> data(n);
  std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(from));
  return data;
}

// A connection with an output ring of `size` octets, attached to a server that does not
// listen, so that sends can wake its worker.
class StreamSend : public ::testing::Test {
protected:
  void SetUp() override { client.set_client_data({}, &server); }
  // Sets the ring indices directly, so that a test can start in mid-ring. Equal indices mean an
  // empty ring, wherever they stand.
  void place(sockets::server::octet_index first, sockets::server::octet_index free) {
    client.output().first_written.store(first);
    client.output().free_to_write.store(free);
  }
  std::uint8_t at(std::int64_t index) { return client.output().written[index]; }
  // The queued octets in order.
  std::vector<std::uint8_t> queued() {
    auto& out = client.output();
    std::vector<std::uint8_t> result;
    // Indices run from 0 to size inclusive, one slot more than size, so the step back to 0 comes
    // after slot size and not before it. With size 8, a ring from 5 to 4 yields 5 .. 8, then 0 ..
    // 3.
    for (auto i = out.first_written.load(); i != out.free_to_write.load();
         i = i == out.size ? 0 : i + 1) {
      result.push_back(out.written[i]);
    }
    return result;
  }

  // Declaration order matters: members are destroyed in reverse, so the connection goes before the
  // server it was given a pointer to, and the server before its factory.
  sockets::server::connections_factory factory;
  sockets::server::connections_server server{factory, 0};
  // Held by pointer: a connection's destructor may throw, a fixture's must not.
  std::unique_ptr<connection> owned = std::make_unique<connection>(64, 8);
  connection& client = *owned;
};

// The ring has 9 slots, 0 .. 8. Filling the ninth would make free_to_write equal first_written,
// which reads as empty. The result is false because the read was filled completely and the stream
// has not shown its end.
TEST_F(StreamSend, PlainSendTakesWhatFitsAndKeepsOneOctetFree) {
  vector_stream stream(counting(20));
  EXPECT_FALSE(ss::send(client, stream));
  EXPECT_EQ(client.output().free_to_write.load(), 8);
  EXPECT_EQ(queued(), counting(8));
  EXPECT_EQ(client.available_to_send(), 0);
}

TEST_F(StreamSend, PlainSendFillsOneRunPerCall) {
  place(5, 5);
  vector_stream stream(counting(20));
  EXPECT_FALSE(ss::send(client, stream));
  EXPECT_EQ(client.output().free_to_write.load(), 0);
  EXPECT_EQ(queued(), counting(4));  // at 5 .. 8
  EXPECT_FALSE(ss::send(client, stream));
  EXPECT_EQ(client.output().free_to_write.load(), 4);  // 0 .. 3; the octet at 4 stays free
  EXPECT_EQ(queued(), counting(8));
}

// The first send has room for 8 and gets 3, so it returns true and count drops from 10 to 7. A
// count of 0 takes nothing and is not an end: the next send still starts with the first octet of
// the stream.
TEST_F(StreamSend, CountLimitsWhatIsTaken) {
  vector_stream short_stream(counting(3));
  octet_count count = 10;
  EXPECT_TRUE(ss::send(client, short_stream, count));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(queued(), counting(3));

  place(0, 0);
  vector_stream stream(counting(5));
  count = 0;
  EXPECT_FALSE(ss::send(client, stream, count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(queued().empty());
  count = 2;
  EXPECT_FALSE(ss::send(client, stream, count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(queued(), counting(2));
}

ss::create_stream_element_array fixed(std::vector<std::uint8_t> octets_to_return) {
  return [octets_to_return](connection&, std::span<const std::uint8_t>, bool) {
    return octets_to_return;
  };
}

TEST_F(StreamSend, FramedSendWaitsForAnEmptyBuffer) {
  place(2, 4);
  vector_stream stream(counting(5));
  octet_count count = 5;
  EXPECT_FALSE(ss::send(client, stream, count, 9, fixed({}), fixed({})));  // reserve unchecked
  EXPECT_EQ(count, 5);
  EXPECT_EQ(stream.reads, 0);
}

// A reserve of 9 needs 10 elements with the free one, and the ring has 9. A reserve of 8 passes
// that check but fails the next, as it would leave no element for data.
TEST_F(StreamSend, FramedSendChecksTheReserveAgainstTheBuffer) {
  vector_stream stream(counting(5));
  EXPECT_EQ(failure([&] { ss::send(client, stream, octet_count{9}, fixed({}), fixed({})); }),
            "data_error: Output buffer size 9 is less than required 10 elements");
  EXPECT_EQ(failure([&] { ss::send(client, stream, octet_count{8}, fixed({}), fixed({})); }),
            "data_error: Output buffer is too small for prefix and suffix (9)");
}

// Ring slots are 0 .. 16. The reserve of 4 leaves 12 octets for data, read to slot 0 onwards
// before the prefix is made, so the prefix callback can look at them. The count falls by the data
// alone, 100 - 12 = 88, not by the framing.
TEST_F(StreamSend, PrefixGoesBeforeTheDataAndSuffixAfterIt) {
  connection wide{64, 16};
  wide.set_client_data({}, &server);
  vector_stream stream(counting(30));
  std::vector<std::uint8_t> seen;
  const auto prefix = [&](connection&, std::span<const std::uint8_t> data, bool end) {
    seen.assign(data.begin(), data.end());
    EXPECT_FALSE(end);
    return std::vector<std::uint8_t>{0xA1, 0xA2};
  };
  octet_count count = 100;
  EXPECT_FALSE(ss::send(wide, stream, count, 4, prefix, fixed({0xB1, 0xB2})));
  auto& out = wide.output();
  EXPECT_EQ(out.first_written.load(), 15);  // the prefix at 15 .. 16, wrapping back
  EXPECT_EQ(out.written[15], 0xA1);
  EXPECT_EQ(out.written[16], 0xA2);
  EXPECT_EQ(seen, counting(12));  // the data at 0 .. 11
  EXPECT_EQ(count, 88);
  EXPECT_EQ(out.written[12], 0xB1);
  EXPECT_EQ(out.written[13], 0xB2);
  EXPECT_EQ(out.free_to_write.load(), 14);
  EXPECT_EQ(wide.queued_to_send(), 16);
}

TEST_F(StreamSend, AStreamAtItsEndSendsPrefixAndSuffixAlone) {
  vector_stream stream({});
  std::vector<std::pair<std::size_t, bool>> calls;
  const auto record = [&](const char* text) {
    // The pointer is captured by value because the parameter of the outer lambda is gone by the
    // time the send calls the inner one.
    return [&, text](connection&, std::span<const std::uint8_t> data, bool end) {
      calls.emplace_back(data.size(), end);
      return std::string(text);
    };
  };
  EXPECT_TRUE(ss::send(client, stream, std::uint32_t{3}, record("<"), record(">\n")));
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, bool>>{{0, true}, {0, true}}));
  EXPECT_EQ(queued(), (std::vector<std::uint8_t>{'<', '>', '\n'}));
}

// Prefix and suffix make 3 octets against a reserve of 2. The failure must leave count and both
// ring indices as they were, so that no partial frame goes out.
TEST_F(StreamSend, OverlongFramingQueuesNothing) {
  vector_stream stream(counting(4));
  octet_count count = 4;
  EXPECT_EQ(failure([&] {
              ss::send(client, stream, count, octet_count{2}, fixed({1, 2}), fixed({3}));
            }),
            "data_error: Prefix returns more than 2 elements");
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(client.output().first_written.load(), 0);
}

}  // namespace
