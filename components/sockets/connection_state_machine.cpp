/*
 * Walks received octets through a tree of data items, one current item at a time. A registration
 * pass on the first connection flattens the declared members into sequences, and blocks and
 * selectors build nested sequences of their own. Afterwards received feeds the current item; a
 * compound item uses call to push its nested sequence, and received pops it through the caller
 * links when it ends. The position lives in the sequences themselves, so a built item can serve
 * only one walk at a time. String arenas and per-stream text prefixes are kept here too.
 */
#include "sockets/connection_state_machine.hpp"

#include <cstdio>

#include "generic_map.hpp"
#include "textora/errors.hpp"

namespace sockets::connection_state_machine {

// ---------------------------------------------------------------------------------------------
// data_item

void data_item::end_of_subsequence(std::span<const std::uint8_t>, std::size_t, state_machine&,
                                   std::int64_t&) {}

void data_item::enumerate(initialization_stream& stream) {
  stream.add(*this, 0);
}

// enumerate_item calls this on every item, so the empty default lets simple items do without an
// override.
void data_item::enumerate_members(initialization_stream&) {}

void initialization_stream::add(data_item& item, data_item_offset nested) {
  // After add(block, 2) the block is stored and the next two registrations only lower ignore from
  // 2 to 0, so the third one is stored again.
  if (ignore > 0) {
    // A member of a block or selector registered earlier, which holds it itself.
    --ignore;
  } else {
    ++count;
    data.push_back(&item);
  }
  ignore += nested;
}

// ---------------------------------------------------------------------------------------------
// state_machine

state_machine::state_machine(sockets::server::buffer_length input_size,
                             sockets::server::buffer_length output_size)
    : connection(input_size, output_size) {}

state_machine::~state_machine() noexcept(false) = default;

void state_machine::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  pointer = 0;
  if (!data.empty() && data_ == nullptr) {
    // A protocol that declares no items cannot be fed.
    throw errors::constraint_error();
  }
  while (pointer < data.size()) {
    start_ = pointer;
    {
      // Work on copies so that a failing feed leaves the walk as it was at the call.
      std::size_t position = pointer;
      std::int64_t item_state = state_;
      data_->item().feed(data, position, *this, item_state);
      if (position < start_) throw errors::constraint_error();  // an item moved back
      pointer = position;
      state_ = item_state;
    }
    fed_ += pointer - start_;
    // A non-zero state means the item wants more octets, which is legitimate only when the chunk
    // is used up. The next call of received then feeds the same item with this state.
    if (state_ != 0) {
      if (pointer < data.size()) {
        throw errors::status_error(std::string("Unprocessed data left when after return from ") +
                                   data_->item().full_name());
      }
      continue;
    }
    ++data_->current;
    // A loop, because one completed field can end several levels. If it is the last of a block
    // that is itself the last item of the packet, the first round returns to the top sequence and
    // the second finds the packet complete.
    while (data_->current > data_->length()) {
      if (data_->caller == nullptr) {
        // The packet is complete; the next octet starts a new one at the first item.
        data_->current = 1;
        // The walk is already back at the first item with state 0, so it stays consistent if
        // process_packet throws or calls clear.
        process_packet();
        break;
      }
      // A nested sequence ends: return to the block or selector that entered it.
      state_ = data_->state;
      data_ = data_->caller;
      // Zero means the calling item is done and the walk steps past it. Otherwise the item decides
      // in end_of_subsequence whether it is complete.
      if (state_ != 0) {
        std::int64_t item_state = state_;
        data_->item().end_of_subsequence(data, pointer, *this, item_state);
        state_ = item_state;
        if (state_ != 0) break;  // feed this item again
      }
      ++data_->current;
    }
  }
}

// If the caller began at 4 and has reached 6, fed_ grows by 2 and start_ becomes 6, so received
// adds 0 for the same octets afterwards. A sequence already being walked must not be entered
// again, as its caller link would be overwritten.
void state_machine::call(std::size_t pointer, sequence& nested, std::int64_t state) {
  // Count what the calling item consumed so far; the feeding loop counts only the rest.
  fed_ += pointer - start_;
  start_ = pointer;
  nested.caller = data_;
  data_ = &nested;
  // The caller's feed returns state 0, and received then increments current on the new sequence,
  // which brings it to 1, the first item.
  nested.current = 0;
  nested.state = state;
}

void state_machine::connected() {
  connection::connected();
  if (once_) return;
  once_ = true;
  initialization_stream stream;
  enumerate_members(stream);
  // Stays null when no items are registered, and received then refuses any non-empty chunk.
  data_ = nullptr;
  top_.reset();
  if (stream.count > 0) {
    stream.data.resize(static_cast<std::size_t>(stream.count));
    top_ = std::make_unique<sequence>(std::move(stream.data));
    data_ = top_.get();
  }
}

void state_machine::clear() {
  connection::clear();
  state_ = 0;
  start_ = 0;
  if (data_ == nullptr) return;
  // Rewinds each sequence from the innermost out to the top, which leaves data_ at the top level.
  // A partly parsed field is abandoned, because state_ is 0 at its next feed; fed_ is kept.
  for (;;) {
    data_->current = 1;
    data_->state = 0;
    if (data_->caller == nullptr) break;
    data_ = data_->caller;
  }
}

void state_machine::enumerate_members(initialization_stream&) {}

// The stream is discarded afterwards; what remains is the state built inside the items.
void external_initialize(data_item& item, shared_data_item* shared) {
  initialization_stream stream;
  stream.shared = shared;
  enumerate_item(stream, item);
}

// ---------------------------------------------------------------------------------------------
// data_block

namespace {

// A context for the members of a compound item that reaches the outermost context's chain of
// shared items.
void nest(initialization_stream& counter, initialization_stream& enclosing) {
  counter.parent = enclosing.parent != nullptr ? enclosing.parent : &enclosing.shared;
}

}  // namespace

void data_block::feed(std::span<const std::uint8_t>, std::size_t& pointer, state_machine& client,
                      std::int64_t& state) {
  // Consumes nothing and passes 0, so the block completes as soon as its members do, without
  // end_of_subsequence. The enclosing sequence moves past the block only then. The nested sequence
  // must have been built by enumerate.
  client.call(pointer, *data_, 0);
  state = 0;
}

const sequence& data_block::built() const {
  if (data_ == nullptr) {
    throw errors::use_error(std::string("Block ") + full_name() + " was not properly initialized");
  }
  return *data_;
}

data_item_address data_block::get_length() const {
  return built().length();
}

data_item_ptr_array data_block::get_children() const {
  return built().list;
}

// Counts through all levels: a block holding a number and a block of two numbers gives 1 + 1 + 3 =
// 5.
std::size_t data_block::get_size() const {
  std::size_t size = 1;
  for (const data_item* item : built().list) size += item->get_size();
  return size;
}

void data_block::enumerate(initialization_stream& stream) {
  data_item_offset nested = 0;
  if (!initialized_) {
    initialization_stream counter;
    nest(counter, stream);
    // Must be set before the next call, which enters enumerate again for this same block;
    // otherwise the recursion would not end. The inner call skips this branch and just adds the
    // block to counter.
    initialized_ = true;
    // The block's own part now only adds the block itself (count 1), then its members follow.
    enumerate_item(counter, *this);
    if (counter.count <= 1) {
      throw errors::use_error(std::string("Block ") + full_name() +
                              " is empty (contains no items)");
    }
    counter.data.resize(static_cast<std::size_t>(counter.count));
    data_ = std::make_unique<sequence>(
        std::vector<data_item_ptr>(counter.data.begin() + 1, counter.data.end()));
    // The outer enumerate_item will list the members again on stream, and this many registrations
    // must be swallowed. A block of two numbers leaves three entries in counter, two in data_, and
    // nested is 2.
    nested = static_cast<data_item_offset>(data_block::get_size() - 1);
  }
  stream.add(*this, nested);
}

// ---------------------------------------------------------------------------------------------
// data_selector

void data_selector::feed(std::span<const std::uint8_t>, std::size_t& pointer, state_machine& client,
                         std::int64_t& state) {
  // current_ counts from 1 and the list from 0, so alternative 1 is element 0.
  client.call(pointer, *(*alternatives_)[static_cast<std::size_t>(current_) - 1], 0);
  state = 0;
}

const data_selector::alternatives_list& data_selector::built() const {
  if (alternatives_ == nullptr) {
    throw errors::use_error(std::string("Selector ") + full_name() +
                            " was not properly initialized");
  }
  return *alternatives_;
}

data_item_ptr_array data_selector::get_children() const {
  data_item_ptr_array children;
  for (const auto& alternative : built()) {
    children.insert(children.end(), alternative->list.begin(), alternative->list.end());
  }
  return children;
}

std::size_t data_selector::get_size() const {
  std::size_t size = 1;
  for (const auto& alternative : built()) {
    for (const data_item* item : alternative->list) size += item->get_size();
  }
  return size;
}

std::int32_t data_selector::get_alternatives_number() const {
  return static_cast<std::int32_t>(built().size());
}

void data_selector::set_alternative(std::int32_t alternative) {
  // The count comes from built(), so choosing an alternative before registration is a use_error.
  if (alternative < 1 || alternative > get_alternatives_number()) {
    throw errors::constraint_error(std::string("Invalid alternative number of selector ") +
                                   full_name());
  }
  current_ = alternative;
}

void data_selector::enumerate(initialization_stream& stream) {
  data_item_offset nested = 0;
  if (!initialized_) {
    initialized_ = true;
    initialization_stream counter;
    nest(counter, stream);
    enumerate_item(counter, *this);
    if (counter.count <= 1) {
      throw errors::use_error(std::string("Selector ") + full_name() + " contains no alternatives");
    }
    auto alternatives = std::make_unique<alternatives_list>();
    // Index 0 is the selector itself. Each further entry becomes a sequence of length 1, so a
    // block stands as one alternative, while an array contributes one alternative per element.
    for (data_item_offset index = 1; index < counter.count; ++index) {
      alternatives->push_back(std::make_unique<sequence>(
          std::vector<data_item_ptr>{counter.data[static_cast<std::size_t>(index)]}));
    }
    alternatives_ = std::move(alternatives);
    nested = static_cast<data_item_offset>(data_selector::get_size() - 1);
  }
  stream.add(*this, nested);
}

// ---------------------------------------------------------------------------------------------
// data_null, shared_data_item

void data_null::feed(std::span<const std::uint8_t>, std::size_t&, state_machine&,
                     std::int64_t& state) {
  state = 0;
}

void shared_data_item::feed(std::span<const std::uint8_t>, std::size_t&, state_machine&,
                            std::int64_t& state) {
  state = 0;
}

void shared_data_item::enumerate(initialization_stream& stream) {
  // Linking a second time could make previous_ point at the item itself and turn the chain into a
  // loop.
  if (!initialized_) {
    initialized_ = true;
    previous_ = stream.shared;
    stream.shared = this;  // the newest shared item heads the chain
  }
  stream.add(*this, 0);
}

// ---------------------------------------------------------------------------------------------
// external_string_buffer, arena_pool

external_string_buffer::external_string_buffer(std::uint32_t size)
    : size_(size), pool_(*this), buffer_(new char[size == 0 ? 1 : size]) {}

external_string_buffer::~external_string_buffer() {
  // In a destructor this runs the erase of this class, not an override in a derived one. The clear
  // that follows drops items that entered themselves again from freed.
  erase();
  allocators_.clear();
}

void external_string_buffer::feed(std::span<const std::uint8_t> data, std::size_t& pointer,
                                  state_machine& client, std::int64_t& state) {
  // Every packet that reaches the buffer starts with an empty arena.
  erase();
  // Completes at once without consuming octets. Items using the arena must come after the buffer
  // in the packet, or their storage is emptied while still in use.
  shared_data_item::feed(data, pointer, client, state);
}

void external_string_buffer::erase() {
  std::vector<data_item*> allocators;
  // The list is emptied before the calls, so freed may call add_allocator without disturbing the
  // loop. The fill mark falls only afterwards, which leaves the stored characters intact while
  // freed runs.
  allocators.swap(allocators_);
  for (auto item = allocators.rbegin(); item != allocators.rend(); ++item) (*item)->freed();
  length_ = 0;
  count_ = 0;
}

std::size_t arena_pool::storage_size() const noexcept {
  return parent_->size_;
}

void* arena_pool::do_allocate(std::size_t size, std::size_t alignment) {
  external_string_buffer& buffer = *parent_;
  const auto exhausted = [&] {
    return errors::storage_error("Arena pool exhausted, " + std::to_string(buffer.length_) +
                                 " used out of " + std::to_string(buffer.size_) +
                                 ", items allocated, " + std::to_string(size) + " requested");
  };
  // Skip characters up to the alignment, at most `alignment` of them.
  bool aligned = false;
  for (std::size_t step = 0; step < alignment; ++step) {
    if (buffer.length_ >= buffer.size_) throw exhausted();
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.buffer_.get() + buffer.length_);
    if (address % alignment == 0) {
      aligned = true;
      break;
    }
    ++buffer.length_;
  }
  if (!aligned) throw exhausted();
  // The characters and one character after them must fit in the buffer.
  const std::size_t last = std::size_t{buffer.length_} + size;
  // With an aligned length_ of 8 and a size of 10, last is 18: a capacity of 18 is refused, while
  // 19 is enough and leaves length_ at 19.
  if (last >= buffer.size_) throw exhausted();
  void* result = buffer.buffer_.get() + buffer.length_;
  buffer.length_ = static_cast<std::uint32_t>(last + 1);
  ++buffer.count_;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Prefixes per stream object

namespace {

// Prefix lengths by the address of the stream object.
using address_maps = generic_map<std::uintptr_t, std::size_t>;

address_maps::map& prefixes() {
  // Built on first use, so it is ready even for callers that run during static initialisation.
  static address_maps::map map;
  return map;
}

}  // namespace

void set_prefix(const void* stream, std::size_t prefix) {
  prefixes().replace(reinterpret_cast<std::uintptr_t>(stream), prefix);
}

std::string get_prefix(const void* stream) {
  const auto address = reinterpret_cast<std::uintptr_t>(stream);
  if (!prefixes().is_in(address)) return {};
  // Two digits per octet and the terminator: 17 characters for 64-bit addresses. With prefix 2,
  // address 0x7F10 gives two blanks, 0000000000007F10 and a blank. The stream serves only as a key
  // and is not dereferenced.
  char digits[2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(std::uintptr_t)),
                static_cast<unsigned long long>(address));
  return std::string(prefixes().get(address), ' ') + digits + ' ';
}

}  // namespace sockets::connection_state_machine
