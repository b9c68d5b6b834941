// The walk of a state machine: registration of items, blocks and selectors, feeding across
// any split of the input, nested sequences, rewinding, and the structural items.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <tuple>

#include "machine_fixture.hpp"
#include "sockets/connection_state_machine/big_endian/unsigneds.hpp"
#include "sockets/connection_state_machine/chain_code/naturals.hpp"
#include "sockets/connection_state_machine/expected_sequence.hpp"
#include "sockets/connection_state_machine/terminated_strings.hpp"
#include "sockets/server/handles.hpp"
#include "test_helpers.hpp"

namespace {

using namespace csm_test;
namespace be = sockets::connection_state_machine::big_endian::unsigneds;
using csm::data_item;
using csm::enumerate_items;
using csm::initialization_stream;
using sockets::connection_state_machine::chain_code::naturals;
using sockets::connection_state_machine::expected_sequence::expected_item;
using sockets::connection_state_machine::terminated_strings::string_data_item;

using octet_span = std::span<const std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// A sample protocol. A packet is: a kind octet (1, 2 or 3) that chooses the body; the body (a
// 16-bit number, a line ended by CR LF, or nothing); a chain-coded natural; two check octets.

struct text_block : csm::data_block {
  // The line item takes the CR as its terminator and leaves it out of the value, so only the LF
  // remains for the next item to match. Both are needed, in this order, to get past a line ending.
  string_data_item line{16, '\r'};
  expected_item lf{"\n"};
  const char* full_name() const noexcept override { return "TEST.TEXT_BLOCK"; }
  void enumerate_members(initialization_stream& stream) override {
    enumerate_items(stream, line, lf);
  }
};

// Alternatives are numbered from 1 in the order they are enumerated: number is 1, text is 2 and
// nothing is 3. The kind octet is used directly as that number, so reordering the list below would
// change the protocol.
struct body_selector : csm::data_selector {
  be::unsigned_16_data_item number;
  text_block text;
  csm::data_null nothing;
  const char* full_name() const noexcept override { return "TEST.BODY_SELECTOR"; }
  void enumerate_members(initialization_stream& stream) override {
    enumerate_items(stream, number, text, nothing);
  }
};

// The kind octet chooses the body that the walk reaches next.
class kind_item : public be::unsigned_8_data_item {
public:
  // Keeps only a reference, so the selector has to live at least as long as this item.
  explicit kind_item(body_selector& body) : body_(body) {}
  void feed(octet_span data, std::size_t& pointer, csm::state_machine& client,
            std::int64_t& state) override {
    // The base class reads the octet; state 0 tells that value is complete and may be used. The
    // choice has to be made here, because the selector is the next item of the walk. A kind
    // outside 1 to 3 makes set_alternative raise, and the error passes out through this feed.
    unsigned_8_data_item::feed(data, pointer, client, state);
    if (state == 0) body_.set_alternative(value);
  }

private:
  body_selector& body_;
};

// A plain struct of items, listed depth first.
struct trailer {
  naturals::unsigned_data_item tail;
  std::array<be::unsigned_8_data_item, 2> check;
  // This struct is not an item itself. Its members are put straight into the sequence of whatever
  // encloses it: tail and the two array elements add three entries there, with no nested sequence.
  void enumerate_members(initialization_stream& stream) { enumerate_items(stream, tail, check); }
};

class sample_protocol : public csm::state_machine {
public:
  sample_protocol() : state_machine(256, 256) {}
  // One image per completed packet, in order of arrival, in the format that encode also produces.
  std::vector<std::string> packets;

  // Feeds the chunks one by one, checking that each is consumed whole.
  void feed(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& cuts) {
    std::size_t begin = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(data.size());
    for (std::size_t end : ends) {
      octet_span chunk(data.data() + begin, end - begin);
      // Starts at the end on purpose of no later use: received reads the chunk from its beginning
      // whatever the pointer holds on entry, or no packets would come out of these tests.
      std::size_t pointer = chunk.size();
      received(chunk, pointer);
      // A fatal assertion only leaves this function, so the caller goes on and its own comparison
      // of the packets fails as well.
      ASSERT_EQ(pointer, chunk.size());
      begin = end;
    }
  }

protected:
  void enumerate_members(initialization_stream& stream) override {
    // This order is the order on the wire. It differs from the declaration order of the members,
    // which serves their construction.
    enumerate_items(stream, kind, body, rest);
  }
  // Called when the last item of the sequence is complete, so all values belong to one packet.
  // Only the body that the kind selected is printed, since the others may hold values of earlier
  // packets. The first sample gives "1:258|300|7,8". The casts to int keep the octets from being
  // printed as characters.
  void process_packet() override {
    std::ostringstream out;
    out << int(kind.value) << ':';
    if (kind.value == 1) out << body.number.value;
    if (kind.value == 2) out << body.text.line.get_value();
    out << '|' << rest.tail.value << '|' << int(rest.check[0].value) << ','
        << int(rest.check[1].value);
    packets.push_back(out.str());
  }

private:
  // Members are constructed in declaration order, and kind takes a reference to body, so body
  // stands first.
  body_selector body;
  kind_item kind{body};
  trailer rest;
};

// The kind decides which fields count: encode uses number only for kind 1 and line only for kind
// 2, while tail and check are used for every packet.
struct sample_packet {
  int kind;
  std::uint16_t number;
  std::string line;
  naturals::number tail;
  std::uint8_t check[2];
};

// Returns the octets of all packets in a row and appends to images the text that process_packet
// should produce for each. Existing images are kept, so callers pass an empty vector. The first
// sample becomes 01 01 02 AC 02 07 08: kind, 258 with the high octet first, 300 in chain code, and
// the check octets.
std::vector<std::uint8_t> encode(const std::vector<sample_packet>& packets,
                                 std::vector<std::string>& images) {
  std::vector<std::uint8_t> out;
  for (const auto& p : packets) {
    out.push_back(static_cast<std::uint8_t>(p.kind));
    std::ostringstream image;
    image << p.kind << ':';
    if (p.kind == 1) {
      out.push_back(static_cast<std::uint8_t>(p.number >> 8));
      out.push_back(static_cast<std::uint8_t>(p.number & 0xFF));
      image << p.number;
    } else if (p.kind == 2) {
      out.insert(out.end(), p.line.begin(), p.line.end());
      out.push_back('\r');
      out.push_back('\n');
      image << p.line;
    }
    // Five octets are enough for the largest natural, 2147483647. Afterwards pointer is the number
    // of octets used, and only these are copied.
    std::uint8_t chain[5];
    std::size_t pointer = 0;
    naturals::put(chain, pointer, p.tail);
    out.insert(out.end(), chain, chain + pointer);
    out.push_back(p.check[0]);
    out.push_back(p.check[1]);
    image << '|' << p.tail << '|' << int(p.check[0]) << ',' << int(p.check[1]);
    images.push_back(image.str());
  }
  return out;
}

// Chosen for the boundaries: an empty line, a line of exactly 16 characters, tails of one, two,
// three and five octets, and check octets 13 and 10, which look like a line end but must be taken
// as plain values. Zero octets must not be mistaken for an end either.
const std::vector<sample_packet> samples = {
    {1, 258, "", 300, {7, 8}},
    {2, 0, "hello", 0, {0, 255}},
    {3, 0, "", 2147483647, {1, 2}},
    {2, 0, "", 127, {13, 10}},
    {1, 65535, "", 16384, {9, 9}},
    {3, 0, "", 0, {0, 0}},
    {2, 0, "sixteen chars ok", 128, {3, 4}},
};

TEST(StateMachine, RegistersTheTopLevelItemsInDeclarationOrder) {
  sample_protocol machine;
  // There is no sequence before the first connected, which does the registration.
  EXPECT_EQ(machine.get_sequence(), nullptr);
  machine.connected();
  const csm::sequence* top = machine.get_sequence();
  ASSERT_NE(top, nullptr);
  // kind, the selector (once), tail and the two check octets.
  EXPECT_EQ(top->length(), 5);
  EXPECT_EQ(top->caller, nullptr);
  // A rewound sequence has current at 1, although list is indexed from 0: list[1] below is the
  // second entry, the selector.
  EXPECT_EQ(top->current, 1);
  EXPECT_STREQ(top->list[1]->full_name(), "TEST.BODY_SELECTOR");
  EXPECT_EQ(top->list[1]->get_size(), 6u);  // itself, number, the block (3), nothing
  // A reconnection reuses the sequence.
  machine.connected();
  EXPECT_EQ(machine.get_sequence(), top);
  EXPECT_EQ(top->list, machine.get_sequence()->list);
}

TEST(StateMachine, SeesTheSamePacketsWhateverTheSplit) {
  std::vector<std::string> expected;
  const auto stream = encode(samples, expected);
  // Each run uses a new machine, so no state passes from one split to the next. Besides the
  // packets it checks that every octet was counted and that the walk ended between two items, with
  // state 0.
  const auto run = [&](const std::vector<std::size_t>& cuts) {
    sample_protocol machine;
    machine.connected();
    machine.feed(stream, cuts);
    EXPECT_EQ(machine.packets, expected);
    EXPECT_EQ(machine.get_fed(), stream.size());
    EXPECT_EQ(machine.get_state(), 0);
  };
  run({});
  // A cut at every single offset hits the inside of each number, each line and each CR LF pair
  // once.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) run({cut});
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) every.push_back(cut);
  run(every);
  // Random splits with a fixed seed cut at about a quarter of the offsets, which mixes chunks that
  // span several items with chunks that end inside one.
  std::mt19937 random(42);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      if (random() % 4 == 0) cuts.push_back(cut);
    }
    run(cuts);
  }
}

TEST(StateMachine, APacketEndingWithTheChunkIsProcessedInThatCall) {
  std::vector<std::string> expected;
  const auto stream = encode({samples[0], samples[1]}, expected);
  sample_protocol machine;
  machine.connected();
  // Kind, 16-bit number, the two octets of 300 and the check octets: 7 in all, exactly the first
  // packet.
  const std::size_t first_length = 1 + 2 + 2 + 2;
  machine.feed(std::vector<std::uint8_t>(stream.begin(), stream.begin() + first_length), {});
  // The packet has to be there before any further octet arrives. A peer that waits for an answer
  // before sending more would otherwise never get one.
  EXPECT_EQ(machine.packets, std::vector<std::string>{expected[0]});
  machine.feed(std::vector<std::uint8_t>(stream.begin() + first_length, stream.end()), {});
  EXPECT_EQ(machine.packets, expected);
}

TEST(StateMachine, ClearInsideANestedSequenceRewindsToTheFirstItem) {
  sample_protocol machine;
  machine.connected();
  machine.feed({2, 'a', 'b'}, {});  // inside the text block
  // Kind 2 led the walk into the text block, whose line still waits for its CR. The current
  // sequence is therefore the nested one, which has a caller, and the state is that of an
  // unfinished item.
  EXPECT_NE(machine.get_sequence()->caller, nullptr);
  EXPECT_NE(machine.get_state(), 0);
  const auto fed = machine.get_fed();
  // Has to leave all nested sequences as well as reset the state. Otherwise the next octet would
  // be added to the unfinished line instead of being read as a kind.
  machine.clear();
  EXPECT_EQ(machine.get_sequence()->caller, nullptr);
  EXPECT_EQ(machine.get_sequence()->current, 1);
  EXPECT_EQ(machine.get_state(), 0);
  EXPECT_EQ(machine.get_fed(), fed);  // never reset
  // The new packet must decode as "hello", without the "ab" fed before the rewind.
  std::vector<std::string> expected;
  machine.feed(encode({samples[1]}, expected), {});
  EXPECT_EQ(machine.packets, expected);
}

TEST(StateMachine, ItemErrorsPassOutOfReceived) {
  sample_protocol machine;
  machine.connected();
  // Kind 2 with a line and a CR followed by something other than LF.
  EXPECT_EQ(failure([&] {
              // The first CR ends the line "x", and the second one meets the item that expects LF,
              // which is 10.
              machine.feed({2, 'x', '\r', '\r'}, {});
            }),
            "data_error: Wrong input octet 13, expected 10");
  // A second machine, because the first one stopped in the middle of a packet. Here the error
  // comes from set_alternative, called inside the feed of the kind item.
  sample_protocol other;
  other.connected();
  EXPECT_EQ(failure([&] { other.feed({4}, {}); }),
            "constraint_error: Invalid alternative number of selector TEST.BODY_SELECTOR");
}

TEST(StateMachine, FeedingAMachineWithoutItemsIsAConstraintError) {
  idle_machine machine;
  // Registration finds no items, so the machine stays without a sequence even after connected.
  // Feeding then fails only when there are octets to feed.
  machine.connected();
  EXPECT_EQ(machine.get_sequence(), nullptr);
  const auto data = octets({1});
  std::size_t pointer = 1;
  EXPECT_EQ(failure([&] { machine.received(data, pointer); }), "constraint_error: ");
  pointer = 0;
  machine.received(octet_span(), pointer);  // nothing to feed is no misuse
}

// An item that wants more although octets are left breaks the item contract.
class stubborn_item : public data_item {
public:
  const char* full_name() const noexcept override { return "TEST.STUBBORN_ITEM"; }
  // Asks for more by returning a nonzero state, yet leaves the pointer where it was.
  void feed(octet_span, std::size_t&, csm::state_machine&, std::int64_t& state) override {
    state = 1;
  }
};

template <typename... Items>
class list_machine : public csm::state_machine {
public:
  // Stores references, so the items have to outlive the machine; the tests declare them first. The
  // template arguments are deduced from the constructor call, which allows list_machine machine(a,
  // b).
  explicit list_machine(Items&... items) : state_machine(64, 64), items_(items...) {}
  std::vector<std::uint64_t> packets_at_fed;  // fed when each packet was processed
  std::function<void()> on_packet;

protected:
  void enumerate_members(initialization_stream& stream) override {
    // Unpacks the tuple into a single enumerate_items call, so the items are walked in the order
    // of the constructor arguments.
    std::apply([&](auto&... items) { enumerate_items(stream, items...); }, items_);
  }
  void process_packet() override {
    // The count at this moment tells where the packet ended, even when one chunk holds several
    // packets.
    packets_at_fed.push_back(get_fed());
    if (on_packet) on_packet();
  }

private:
  std::tuple<Items&...> items_;
};

TEST(StateMachine, AnItemThatLeavesOctetsUnconsumedIsAStatusError) {
  be::unsigned_8_data_item first;
  stubborn_item stubborn;
  list_machine machine(first, stubborn);
  machine.connected();
  const auto data = octets({1, 2});
  std::size_t pointer = 0;
  // The first item takes the 1. The stubborn one then returns with the 2 untouched, and the
  // machine has to raise an error, as calling it again could go on forever.
  EXPECT_EQ(failure([&] { machine.received(data, pointer); }),
            "status_error: Unprocessed data left when after return from TEST.STUBBORN_ITEM");
  EXPECT_EQ(machine.get_state(), 1);
  // Only the octet taken by the first item counts as fed.
  EXPECT_EQ(machine.get_fed(), 1u);
}

// The null item comes after the last octet of the chunk, and the walk does not reach it until
// there is data again. So a packet that ends with an item that consumes nothing is reported one
// chunk late, unlike one that ends with an octet.
TEST(StateMachine, ItemsThatConsumeNothingEndThePacketWithTheNextChunk) {
  be::unsigned_8_data_item value;
  csm::data_null nothing;
  list_machine machine(value, nothing);
  std::vector<int> seen;
  // Reads the value while the packet is processed, which shows whether the 6 has already
  // overwritten the 5.
  machine.on_packet = [&] { seen.push_back(value.value); };
  machine.connected();
  const auto first = octets({5});
  const auto second = octets({6});
  std::size_t pointer = 0;
  machine.received(first, pointer);
  EXPECT_TRUE(seen.empty());
  machine.received(second, pointer);
  // The packet of 5 is processed before the 6 is consumed.
  EXPECT_EQ(seen, std::vector<int>{5});
}

struct pair_block : csm::data_block {
  be::unsigned_8_data_item a;
  be::unsigned_16_data_item b;
  const char* full_name() const noexcept override { return "TEST.PAIR_BLOCK"; }
  void enumerate_members(initialization_stream& stream) override { enumerate_items(stream, a, b); }
};

struct outer_block : csm::data_block {
  be::unsigned_8_data_item number;
  pair_block inner;
  const char* full_name() const noexcept override { return "TEST.OUTER_BLOCK"; }
  void enumerate_members(initialization_stream& stream) override {
    enumerate_items(stream, number, inner);
  }
};

// A block is one entry in the sequence that contains it. Its length counts the direct members,
// here 2, while its size counts itself and everything below: outer, number, inner, a and b make 5.
TEST(DataBlock, NestedBlocksCountTheirMembersAtEveryDepth) {
  outer_block outer;
  // The members are unknown until registration has run, so asking for them earlier is an error.
  EXPECT_EQ(failure([&] { (void)outer.get_length(); }),
            "use_error: Block TEST.OUTER_BLOCK was not properly initialized");
  be::unsigned_8_data_item last;
  list_machine machine(outer, last);
  machine.connected();
  EXPECT_EQ(machine.get_sequence()->length(), 2);
  EXPECT_EQ(outer.get_size(), 5u);
  EXPECT_EQ(outer.get_length(), 2);
  // The children are pointers to the members themselves, so what the walk reads arrives in the
  // fields of the struct.
  EXPECT_EQ(outer.get_children(), (csm::data_item_ptr_array{&outer.number, &outer.inner}));
  EXPECT_EQ(outer.inner.get_children(), (csm::data_item_ptr_array{&outer.inner.a, &outer.inner.b}));
  // Two packets of 1 + (1 + 2) + 1 = 5 octets in one chunk. The second is 6 to 10, with 6 in
  // number, 7 in a, 8 and 9 in b, and 10 in last.
  const auto data = octets({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  std::size_t pointer = 0;
  machine.received(data, pointer);
  EXPECT_EQ(machine.packets_at_fed, (std::vector<std::uint64_t>{5, 10}));
  EXPECT_EQ(outer.inner.b.value, 0x0809);
}

TEST(DataBlock, ABlockAtThePacketEndCompletesThePacketAtOnce) {
  be::unsigned_8_data_item first;
  pair_block last;
  list_machine machine(first, last);
  machine.connected();
  const auto data = octets({1, 2, 3, 4});
  std::size_t pointer = 0;
  machine.received(data, pointer);
  // With its last octet the nested sequence and the packet end together. Both have to be closed in
  // the same call, at 1 + 1 + 2 = 4 octets, and the walk has to be back in the outermost sequence.
  EXPECT_EQ(machine.packets_at_fed, std::vector<std::uint64_t>{4});
  EXPECT_EQ(machine.get_sequence()->caller, nullptr);
}

// Does not override enumerate_members and so registers nothing; the selector below does the same.
struct empty_block : csm::data_block {
  const char* full_name() const noexcept override { return "TEST.EMPTY_BLOCK"; }
};
struct empty_selector : csm::data_selector {
  const char* full_name() const noexcept override { return "TEST.EMPTY_SELECTOR"; }
};

TEST(DataBlock, EmptyBlocksAndSelectorsAreRefused) {
  empty_block block;
  // external_initialize runs the registration without a machine, so this error can be tested
  // alone.
  EXPECT_EQ(failure([&] { csm::external_initialize(block); }),
            "use_error: Block TEST.EMPTY_BLOCK is empty (contains no items)");
  empty_selector selector;
  // Before registration the selector reports that it was not initialized; only the registration
  // itself finds that there are no alternatives.
  EXPECT_EQ(failure([&] { (void)selector.get_alternatives_number(); }),
            "use_error: Selector TEST.EMPTY_SELECTOR was not properly initialized");
  EXPECT_EQ(failure([&] { csm::external_initialize(selector); }),
            "use_error: Selector TEST.EMPTY_SELECTOR contains no alternatives");
}

TEST(DataSelector, OnlyTheCurrentAlternativeIsFed) {
  body_selector body;
  csm::external_initialize(body);
  EXPECT_EQ(body.get_alternatives_number(), 3);
  EXPECT_EQ(body.get_alternative(), 1);
  // The values next to the valid range 1 to 3. A refused number leaves the earlier choice in
  // place, as checked after the loop.
  for (std::int32_t wrong : {0, 4}) {
    EXPECT_EQ(failure([&] { body.set_alternative(wrong); }),
              "constraint_error: Invalid alternative number of selector TEST.BODY_SELECTOR");
  }
  EXPECT_EQ(body.get_alternative(), 1);
  EXPECT_EQ(body.get_children(),
            (csm::data_item_ptr_array{&body.number, &body.text, &body.nothing}));

  body_selector chosen;
  be::unsigned_8_data_item end;
  list_machine machine(chosen, end);
  machine.connected();
  // There is no kind item in this machine, so the choice is made by hand. It has to follow
  // connected, because the number of alternatives is known only after registration.
  chosen.set_alternative(2);
  // The text block takes four octets and the 9 goes to end, which makes a packet of 5. Had the
  // 16-bit number been fed, it would have taken the "ok".
  const auto data = octets({'o', 'k', '\r', '\n', 9});
  std::size_t pointer = 0;
  machine.received(data, pointer);
  EXPECT_EQ(chosen.text.line.get_value(), "ok");
  EXPECT_EQ(end.value, 9);
  EXPECT_EQ(machine.packets_at_fed, std::vector<std::uint64_t>{5});
}

// A count followed by that many octets: the item re-enters its nested sequence through
// end_of_subsequence until the count is exhausted.
class counted_octets : public data_item {
public:
  explicit counted_octets(be::unsigned_8_data_item& count) : count_(count) {}
  const char* full_name() const noexcept override { return "TEST.COUNTED_OCTETS"; }
  // State 0 means the start of a new list; any other value is the number of octets still to read,
  // so a repeated call skips the setup. With a count of 3 the state goes 3, 2, 1, 0, one step down
  // for each pass through the nested sequence.
  void feed(octet_span, std::size_t& pointer, csm::state_machine& client,
            std::int64_t& state) override {
    if (state == 0) {
      // Has to come before the test for zero, or a list with count 0 would still show the values
      // of the previous one.
      values.clear();
      if (count_.value == 0) return;  // complete, nothing to read
      state = count_.value;
    }
    // The remaining count is handed over with the call and comes back in end_of_subsequence. Only
    // then is the state set to 0, because the first item of the nested sequence has to start
    // afresh.
    client.call(pointer, element_sequence_, state);
    state = 0;
  }
  void end_of_subsequence(octet_span, std::size_t, csm::state_machine&,
                          std::int64_t& state) override {
    // The element is overwritten on each pass, so its value is saved here, when the nested
    // sequence has just ended.
    values.push_back(element_.value);
    // While this is not 0, feed is called again and enters the sequence once more. At 0 the item
    // is complete and the walk goes on.
    state = state - 1;
  }
  std::vector<int> values;

private:
  // The count has to stand before this item in the walk, so that it is complete when feed reads
  // it.
  be::unsigned_8_data_item& count_;
  be::unsigned_8_data_item element_;
  // Built by hand from the address of element_, not by registration, so the machine's own sequence
  // contains only the count and this item.
  csm::sequence element_sequence_{{&element_}};
};

TEST(StateMachine, EndOfSubsequenceRepeatsANestedSequence) {
  be::unsigned_8_data_item count;
  counted_octets list(count);
  std::vector<std::vector<int>> seen;
  list_machine machine(count, list);
  machine.on_packet = [&] { seen.push_back(list.values); };
  machine.connected();
  // Three packets: 10, 20, 30, then an empty list, then 40. The empty one lies between others, so
  // its zero count has to finish without taking the 1 that follows.
  const auto data = octets({3, 10, 20, 30, 0, 1, 40});
  // One machine serves all cuts, so each round also has to leave the walk at the start of a
  // packet. Cut 0 passes an empty first chunk, which must change nothing.
  for (std::size_t cut = 0; cut < data.size(); ++cut) {
    seen.clear();
    std::size_t pointer = 0;
    machine.received(octet_span(data.data(), cut), pointer);
    machine.received(octet_span(data.data() + cut, data.size() - cut), pointer);
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{10, 20, 30}, {}, {40}})) << "cut " << cut;
  }
}

// Shared items are counted like others and also linked into a list through the stream: each new
// one points to the one registered before it and becomes the head, and the first one has no
// predecessor.
TEST(SharedDataItem, TheNewestRegistrationHeadsTheChain) {
  csm::shared_data_item first;
  csm::external_string_buffer second(8);
  initialization_stream stream;
  enumerate_items(stream, first, second);
  EXPECT_EQ(stream.count, 2);
  EXPECT_EQ(stream.shared, &second);
  EXPECT_EQ(second.get_previous(), &first);
  EXPECT_EQ(first.get_previous(), nullptr);
}

class allocator_record : public data_item {
public:
  allocator_record(std::vector<int>& log, int id) : log_(log), id_(id) {}
  void feed(octet_span, std::size_t&, csm::state_machine&, std::int64_t& state) override {
    state = 0;
  }
  // Writes down its id, so the order in which the buffer notifies its allocators can be checked.
  void freed() override { log_.push_back(id_); }

private:
  std::vector<int>& log_;
  int id_;
};

// Each allocation costs its size plus 1: two requests for 4 characters fill an arena of 10. The
// error text gives the size as requested, without the extra character, and a failed request
// changes neither the used size nor the count.
TEST(ExternalStringBuffer, ArenaTakesOneExtraCharacterPerAllocation) {
  csm::external_string_buffer buffer(10);
  auto& pool = buffer.pool();
  EXPECT_EQ(pool.storage_size(), 10u);
  char* first = static_cast<char*>(pool.allocate(4, 1));
  EXPECT_EQ(buffer.get_used(), 5u);
  char* second = static_cast<char*>(pool.allocate(4, 1));
  EXPECT_EQ(second - first, 5);
  EXPECT_EQ(buffer.get_used(), 10u);
  EXPECT_EQ(failure([&] { (void)pool.allocate(4, 1); }),
            "storage_error: Arena pool exhausted, 10 used out of 10, items allocated, 4 "
            "requested");
  EXPECT_EQ(buffer.get_count(), 2u);

  std::vector<int> log;
  allocator_record older(log, 1), newer(log, 2);
  buffer.add_allocator(older);
  buffer.add_allocator(newer);
  // The allocators are notified with the newest first, and the whole arena is free again
  // afterwards.
  buffer.erase();
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
  EXPECT_EQ(buffer.get_used(), 0u);
  EXPECT_EQ(buffer.get_count(), 0u);

  (void)pool.allocate(5, 1);
  // After the request for 5, 6 of 10 are used. The 4 characters left are not enough for a request
  // of 4, because it needs 5.
  EXPECT_EQ(failure([&] { (void)pool.allocate(4, 1); }),
            "storage_error: Arena pool exhausted, 6 used out of 10, items allocated, 4 "
            "requested");
  // One character would still fit, as it needs 2 of the remaining 4. It is the alignment of 0 that
  // is refused, with the same message.
  EXPECT_EQ(failure([&] { (void)pool.allocate(1, 0); }),
            "storage_error: Arena pool exhausted, 6 used out of 10, items allocated, 1 "
            "requested");
}

TEST(ExternalStringBuffer, TheWalkEmptiesTheArena) {
  csm::external_string_buffer buffer(16);
  be::unsigned_8_data_item value;
  list_machine machine(buffer, value);
  machine.connected();
  (void)buffer.pool().allocate(3, 1);
  const auto data = octets({1});
  std::size_t pointer = 0;
  // The buffer consumes no octets: reaching it in the walk empties the arena, and the 1 goes to
  // the value behind it.
  machine.received(data, pointer);
  EXPECT_EQ(buffer.get_used(), 0u);
}

TEST(Prefixes, RecordedPerStreamObject) {
  // Only the addresses of these two variables matter; they stand for two different streams.
  int stream_a = 0, stream_b = 0;
  EXPECT_EQ(csm::get_prefix(&stream_a), "");
  csm::set_prefix(&stream_a, 3);
  const std::string prefix = csm::get_prefix(&stream_a);
  char address[32];
  // The expected text is three spaces, the address in upper-case hexadecimal padded with zeros to
  // the full pointer width, and one space.
  std::snprintf(address, sizeof address, "%0*llX", int(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&stream_a)));
  EXPECT_EQ(prefix, std::string("   ") + address + " ");
  // A second call replaces the indentation instead of adding to it: after a single space the
  // address begins at once.
  csm::set_prefix(&stream_a, 1);
  EXPECT_EQ(csm::get_prefix(&stream_a).substr(0, 2), std::string(" ") + address[0]);
  EXPECT_EQ(csm::get_prefix(&stream_b), "");
}

// ---------------------------------------------------------------------------------------------
// Over a real socket: a python3 peer sends the sample stream in small chunks; the server's
// worker runs the registration pass through `connected` and feeds the chunks as they come.

class counting_protocol : public sample_protocol {
public:
  explicit counting_protocol(std::size_t expected) : expected_(expected) {}

  bool wait_for_all(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock before waiting and after each wake-up, so packets
    // that arrived earlier are not missed and a spurious wake-up does no harm. False means the
    // time ran out.
    return done_.wait_for(lock, limit, [&] { return seen_.size() >= expected_; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can compare it while the worker goes on.
    return seen_;
  }

protected:
  // Runs on the worker thread.
  void process_packet() override {
    // The base class adds the packet to packets, which the worker thread alone touches while the
    // connection runs. The test thread reads only seen_, a copy made under the mutex.
    sample_protocol::process_packet();
    {
      std::lock_guard lock(mutex_);
      seen_ = packets;
    }
    // The list grows by one per packet, so this is true once, at the last expected packet. The
    // reply is sent after the lock is released, so a waiting test thread is not held up by it.
    if (packets.size() == expected_) {
      const std::string reply = "done " + std::to_string(packets.size()) + "\n";
      std::size_t pointer = 0;
      send(std::string_view(reply), pointer);
    }
    done_.notify_all();
  }

private:
  std::size_t expected_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::string> seen_;
};

TEST(StateMachineOverLoopback, PacketsArriveWhateverTheSegmentation) {
  std::vector<std::string> expected;
  const auto stream = encode(samples, expected);
  std::string hex;
  for (auto octet : stream) {
    // Two hexadecimal digits and the terminating zero.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", octet);
    hex += two;
  }
  test_support::temp_dir dir;
  const auto script = dir.path() / "peer.py";
  test_support::write_file(script, R"(
import random, socket, sys, time
data = bytes.fromhex(sys.argv[1])
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
server.settimeout(20)
print(server.getsockname()[1], flush=True)
peer, _ = server.accept()
peer.settimeout(20)
peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
chooser = random.Random(5)
i = 0
while i < len(data):
    n = chooser.randint(1, 7)
    peer.sendall(data[i:i + n])
    i += n
    time.sleep(0.002)
reply = b''
while not reply.endswith(b'\n'):
    chunk = peer.recv(100)
    if not chunk:
        break
    reply += chunk
print(reply.decode().strip(), flush=True)
)");
  // The time limit ends a peer that hangs, so the blocking reads and pclose below cannot wait
  // forever.
  FILE* peer = popen(("timeout 30 python3 '" + script.string() + "' " + hex).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[64] = {};
  // The peer prints its port only after it has begun to listen. Waiting for this line therefore
  // makes sure that the connection attempt does not come too early.
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  const int port = std::atoi(line);
  // atoi gives 0 for text that is not a number, so this also catches unexpected output.
  ASSERT_GT(port, 0);

  sockets::server::connections_factory factory;
  sockets::server::connections_server server(factory, 0);
  auto* protocol = new counting_protocol(expected.size());
  // Holds a reference of its own to the connection, because the test still uses protocol after the
  // server has been given it.
  sockets::server::handles::handle hold =
      sockets::server::handles::ref<sockets::server::connection>(protocol);
  server.connect(*protocol, "127.0.0.1", static_cast<sockets::server::port_type>(port), 1);
  EXPECT_TRUE(protocol->wait_for_all(std::chrono::seconds(20)));
  EXPECT_EQ(protocol->seen(), expected);
  char reply[64] = {};
  // The peer prints its second line only after it has received a whole line in reply, so this read
  // covers the way back too. The 7 is the number of samples and has to change with them.
  EXPECT_NE(std::fgets(reply, sizeof reply, peer), nullptr);
  EXPECT_STREQ(reply, "done 7\n");
  // The connection is closed first; pclose then waits until the peer process has ended.
  protocol->shutdown();
  pclose(peer);
}

}  // namespace
