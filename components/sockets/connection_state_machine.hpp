// A connection whose protocol is declared as an ordered sequence of data items.
//
// A protocol class derives from `state_machine` and holds its packet's fields as member
// objects of classes derived from `data_item` (numbers, expected octets, terminated strings,
// blocks, selectors ...). Received octets arrive in chunks of any size; the machine feeds them
// to the current item until its field is complete, then moves on to the next one. When the
// last item of the packet is complete it calls `process_packet` and starts again at the first.
//
// Declaring the items
// -------------------
// C++ cannot walk an object's members, so every class that holds items lists them, in wire
// order, in its `enumerate_members` override by calling `enumerate_items`:
//
//   class line_client : public state_machine {
//   public:
//     line_client() : state_machine(1024, 1024) {}
//     const char* full_name() const noexcept override { return "EXAMPLE.LINE_CLIENT"; }
//
//   protected:
//     void enumerate_members(initialization_stream& stream) override {
//       state_machine::enumerate_members(stream);  // a base protocol's items come first
//       enumerate_items(stream, kind, line, ending);
//     }
//     void process_packet() override { use(kind.value, line.get_value()); }
//
//   private:
//     big_endian::unsigneds::unsigned_8_data_item kind;
//     terminated_strings::string_data_item line{80, '\r'};
//     expected_sequence::expected_item ending{"\n"};
//   };
//
// A group of fields is a class derived from `data_block`, a choice among alternatives one
// derived from `data_selector`; both list their members the same way, and a member may itself
// be a block or a selector:
//
//   struct header : data_block {
//     big_endian::unsigneds::unsigned_8_data_item kind;
//     big_endian::unsigneds::unsigned_16_data_item length;
//     void enumerate_members(initialization_stream& stream) override {
//       enumerate_items(stream, kind, length);
//     }
//   };
//
// `enumerate_items` takes items, arrays of items (element by element, in index order) and
// plain structs that have a member `void enumerate_members(initialization_stream&)` (depth
// first). The first `connected` runs the registration pass once per object: the enclosing
// sequence then holds a block or selector once, and the block's or selector's own nested
// sequences hold its members; nothing else is needed. Rules that keep a protocol correct:
// - list every item member exactly once, in the order of the fields on the wire;
// - a class derived from another protocol or block calls its base's `enumerate_members` first;
// - every packet must consume at least one octet, or `received` would never return;
// - block and selector classes override `full_name` so that errors name them;
// - register a block or selector in one place only: one that is already initialized (by
//   `external_initialize` or a machine's pass) registers itself without swallowing its
//   members, which then join the enclosing sequence as well.
//
// Positions are 0-based offsets into the chunk (`std::size_t&` in and out); an item's `state`
// is 0 at the start of a field and on completion, any other value is the item's own record of
// a partly parsed field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "sockets/server.hpp"

namespace sockets::connection_state_machine {

// Message texts of the octet codecs of the item families.
inline constexpr const char* out_of_bounds = "Pointer is out of bounds";
inline constexpr const char* no_room = "No room for output";

using data_item_address = std::int32_t;  // a sequence's length, 1 .. 2^31 - 1
using data_item_offset = std::int32_t;   // an index into a sequence, or a count of items

class data_item;
class initialization_stream;
class shared_data_item;
class state_machine;

using data_item_ptr = data_item*;
using data_item_ptr_array = std::vector<data_item_ptr>;

// The items of one level of the walk. A sequence points at its items; it does not own them.
struct sequence {
  explicit sequence(std::vector<data_item_ptr> items) : list(std::move(items)) {}

  [[nodiscard]] data_item_address length() const noexcept {
    return static_cast<data_item_address>(list.size());
  }
  // The item being fed; `current` counts from 1 (0 just after `call`).
  [[nodiscard]] data_item& item() const { return *list[static_cast<std::size_t>(current) - 1]; }

  sequence* caller = nullptr;    // whom to return to when complete; null at the top
  std::int64_t state = 0;        // the machine's state to restore on return (set by call)
  data_item_offset current = 1;  // 1 .. length
  std::vector<data_item_ptr> list;
};

// One field of a packet, parsed from octets that arrive in chunks.
class data_item {
public:
  data_item() = default;
  data_item(const data_item&) = delete;
  data_item& operator=(const data_item&) = delete;
  virtual ~data_item() = default;

  // The upper-case dotted name of the dynamic class, used in error texts.
  [[nodiscard]] virtual const char* full_name() const noexcept {
    return "SOCKETS.CONNECTION_STATE_MACHINE.DATA_ITEM";
  }

  // Consumes octets of the field from `pointer` on (pointer < data.size() on entry) and
  // advances it. `state` is 0 when a field starts; returns 0 once the field is complete, or a
  // non-zero value after having consumed the whole chunk. A failing feed leaves `pointer` and
  // `state` as they were.
  virtual void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
                    std::int64_t& state) = 0;

  // Called when an arena this item took storage from is emptied.
  virtual void freed() {}

  // Items of a block or selector; none for a simple item.
  [[nodiscard]] virtual data_item_ptr_array get_children() const { return {}; }

  // The number of registrations the item and its members make: 1 for a simple item.
  [[nodiscard]] virtual std::size_t get_size() const { return 1; }

  // Called on an item that entered a nested sequence with a non-zero state, once that sequence
  // is complete; `state` holds the value given to `call`. Setting it to 0 completes the item.
  virtual void end_of_subsequence(std::span<const std::uint8_t> data, std::size_t pointer,
                                  state_machine& client, std::int64_t& state);

  // Registers the item itself in `stream` (blocks and selectors also build their nested
  // sequences here). Protocol code never overrides or calls it: use enumerate_items.
  virtual void enumerate(initialization_stream& stream);

  // Lists the item members of a compound item in declaration order with enumerate_items.
  virtual void enumerate_members(initialization_stream& stream);
};

// The registration context of the enumeration.
class initialization_stream {
public:
  initialization_stream() = default;
  initialization_stream(const initialization_stream&) = delete;
  initialization_stream& operator=(const initialization_stream&) = delete;
  virtual ~initialization_stream() = default;

  // Registers `item` unless registrations are being swallowed, then swallows the next
  // `nested` ones: they come from members of a compound item that holds them itself.
  virtual void add(data_item& item, data_item_offset nested);

  shared_data_item* shared = nullptr;   // head of the chain of shared items
  shared_data_item** parent = nullptr;  // in a nested context, the outermost context's `shared`
  data_item_offset count = 0;           // items registered
  data_item_offset ignore = 0;          // coming registrations to swallow
  std::vector<data_item_ptr> data;      // the registered items, data[0 .. count - 1]
};

namespace detail {
template <typename T>
concept member_record = requires(T& record, initialization_stream& stream) {
  record.enumerate_members(stream);
};
template <typename T>
concept item_range = !std::is_base_of_v<data_item, T> && requires(T & range) {
  std::begin(range);
  std::end(range);
};
}  // namespace detail

// Registers the whole of one member: an item (itself, then its own members), every element of
// an array of items, or the members of a plain struct that lists them in enumerate_members.
template <typename Member>
void enumerate_item(initialization_stream& stream, Member& member) {
  if constexpr (std::is_base_of_v<data_item, Member>) {
    data_item& item = member;
    item.enumerate(stream);
    item.enumerate_members(stream);
  } else if constexpr (detail::item_range<Member>) {
    for (auto& element : member) enumerate_item(stream, element);
  } else {
    static_assert(detail::member_record<Member>,
                  "a member listed in enumerate_items must be a data item, an array of them, "
                  "or a struct with enumerate_members(initialization_stream&)");
    member.enumerate_members(stream);
  }
}

// Lists members in declaration (wire) order.
template <typename... Members>
void enumerate_items(initialization_stream& stream, Members&... members) {
  (enumerate_item(stream, members), ...);
}

// A connection whose packets are walked item by item.
class state_machine : public sockets::server::connection {
public:
  state_machine(sockets::server::buffer_length input_size,
                sockets::server::buffer_length output_size);
  ~state_machine() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.STATE_MACHINE";
  }

  // Feeds the whole chunk to the items; `pointer` ends at data.size().
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  // Runs the registration pass on the first call; reconnections reuse the sequence.
  void connected() override;
  // Resets the connection, then rewinds the walk to the first item of the packet.
  void clear() override;

  // Enters `nested` as a nested sequence; blocks and selectors call it from their feed with
  // the position reached so far and return state 0. When `nested` completes, `state` decides:
  // 0 completes the calling item, another value goes to its end_of_subsequence.
  virtual void call(std::size_t pointer, sequence& nested, std::int64_t state);

  // Octets consumed by items since construction, wrapping modulo 2^64.
  [[nodiscard]] std::uint64_t get_fed() const noexcept { return fed_; }
  // The state of the item being fed (0 at its start or complete).
  [[nodiscard]] std::int64_t get_state() const noexcept { return state_; }
  // The sequence being walked (null before the registration pass or without items).
  [[nodiscard]] const sequence* get_sequence() const noexcept { return data_; }

protected:
  // Lists the protocol's items in wire order; the machine's own fields take no part.
  virtual void enumerate_members(initialization_stream& stream);

private:
  std::int64_t state_ = 0;         // state of the item being fed
  std::size_t start_ = 0;          // where the current call of feed began
  std::uint64_t fed_ = 0;          // octets consumed, never reset
  sequence* data_ = nullptr;       // the sequence being walked
  std::unique_ptr<sequence> top_;  // the top-level sequence, owned
  bool once_ = false;              // the registration pass has run
};

// Runs the registration pass for an item that is not a member of a state machine, so that a
// block or selector used on its own gets its nested sequences built.
void external_initialize(data_item& item, shared_data_item* shared = nullptr);

// ---------------------------------------------------------------------------------------------
// Structural items: they shape the walk and consume no octets themselves.

// A group of items fed as one item of the enclosing sequence.
class data_block : public data_item {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.DATA_BLOCK";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;
  [[nodiscard]] data_item_ptr_array get_children() const override;
  [[nodiscard]] std::size_t get_size() const override;
  void enumerate(initialization_stream& stream) final;

  // The number of items of the block's sequence.
  [[nodiscard]] virtual data_item_address get_length() const;

private:
  const sequence& built() const;

  std::unique_ptr<sequence> data_;  // the members in declaration order
  bool initialized_ = false;
};

// A choice among alternatives: each member is one alternative, and only the current one is
// fed when the selector is reached.
class data_selector : public data_item {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.DATA_SELECTOR";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;
  [[nodiscard]] data_item_ptr_array get_children() const override;
  [[nodiscard]] std::size_t get_size() const override;
  void enumerate(initialization_stream& stream) final;

  // The alternative fed when the selector is reached, from 1.
  [[nodiscard]] virtual std::int32_t get_alternative() const { return current_; }
  [[nodiscard]] virtual std::int32_t get_alternatives_number() const;
  // Takes effect the next time the walk reaches the selector; a number outside
  // 1 .. get_alternatives_number() is a constraint error and changes nothing.
  virtual void set_alternative(std::int32_t alternative);

private:
  using alternatives_list = std::vector<std::unique_ptr<sequence>>;
  const alternatives_list& built() const;

  std::unique_ptr<alternatives_list> alternatives_;  // one sequence of length 1 each
  std::int32_t current_ = 1;
  bool initialized_ = false;
};

// Complete at once without consuming octets.
class data_null : public data_item {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.DATA_NULL";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;
};

// An item that, when registered, also joins its context's chain of shared items.
class shared_data_item : public data_item {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.SHARED_DATA_ITEM";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;
  void enumerate(initialization_stream& stream) override;

  // The next older entry of the chain.
  [[nodiscard]] shared_data_item* get_previous() const noexcept { return previous_; }

private:
  bool initialized_ = false;
  shared_data_item* previous_ = nullptr;
};

class external_string_buffer;

// Storage taken from an external_string_buffer; given back only when the arena is emptied.
class arena_pool : public std::pmr::memory_resource {
public:
  explicit arena_pool(external_string_buffer& parent) : parent_(&parent) {}
  // The buffer's capacity in octets.
  [[nodiscard]] std::size_t storage_size() const noexcept;

protected:
  // A storage error when the buffer has no room; each allocation also uses one octet after it.
  void* do_allocate(std::size_t size, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

private:
  external_string_buffer* parent_;
};

// A shared item owning a character arena that is emptied each time the walk reaches it.
class external_string_buffer : public shared_data_item {
public:
  explicit external_string_buffer(std::uint32_t size);
  ~external_string_buffer() override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.EXTERNAL_STRING_BUFFER";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;

  // Notifies the registered allocators, newest first, and empties the arena.
  virtual void erase();

  // Enters `item` in the list of items whose `freed` runs when the arena is emptied (also
  // when the buffer is destroyed, so the item must outlive the buffer).
  void add_allocator(data_item& item) { allocators_.push_back(&item); }

  [[nodiscard]] arena_pool& pool() noexcept { return pool_; }
  // The capacity in characters.
  [[nodiscard]] std::uint32_t get_capacity() const noexcept { return size_; }
  [[nodiscard]] std::uint32_t get_used() const noexcept { return length_; }
  [[nodiscard]] std::uint32_t get_count() const noexcept { return count_; }

private:
  friend class arena_pool;

  std::uint32_t size_;
  arena_pool pool_;
  std::uint32_t length_ = 0;            // characters in use (the fill mark)
  std::uint32_t count_ = 0;             // allocations since the last erase
  std::vector<data_item*> allocators_;  // oldest first
  std::unique_ptr<char[]> buffer_;
};

// Text prefixes recorded per stream object (by address). No lock: callers on different
// threads must not use them at the same time.
void set_prefix(const void* stream, std::size_t prefix);
// That many blanks, the object's address in upper-case hexadecimal zero-padded to the width
// of an address, and a blank; the empty text when no prefix is recorded.
[[nodiscard]] std::string get_prefix(const void* stream);

// Bit-pattern conversions between signed and unsigned integers of one width.
[[nodiscard]] constexpr std::int8_t to_integer(std::uint8_t value) noexcept {
  return static_cast<std::int8_t>(value);
}
[[nodiscard]] constexpr std::int16_t to_integer(std::uint16_t value) noexcept {
  return static_cast<std::int16_t>(value);
}
[[nodiscard]] constexpr std::int32_t to_integer(std::uint32_t value) noexcept {
  return static_cast<std::int32_t>(value);
}
[[nodiscard]] constexpr std::int64_t to_integer(std::uint64_t value) noexcept {
  return static_cast<std::int64_t>(value);
}
[[nodiscard]] constexpr std::uint8_t to_unsigned(std::int8_t value) noexcept {
  return static_cast<std::uint8_t>(value);
}
[[nodiscard]] constexpr std::uint16_t to_unsigned(std::int16_t value) noexcept {
  return static_cast<std::uint16_t>(value);
}
[[nodiscard]] constexpr std::uint32_t to_unsigned(std::int32_t value) noexcept {
  return static_cast<std::uint32_t>(value);
}
[[nodiscard]] constexpr std::uint64_t to_unsigned(std::int64_t value) noexcept {
  return static_cast<std::uint64_t>(value);
}

}  // namespace sockets::connection_state_machine
