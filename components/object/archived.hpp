// Archived objects ("deposits"): shared objects that can be written as a class name and a
// body of data and built again from that description, that name the deposits they refer to,
// and that keep a ring of backward links - objects referring to the deposit which are told
// when it is deleted or destroyed.
//
// Building deposits again goes through one program-wide registry of constructors keyed by
// class name. It is an allow-list that only the program's own code fills
// (register_class); a class name read from outside input can only pick one of the
// registered constructors, never add one.
//
// The ring: every attached link L has L.next->prev == L and L.prev->next == L and points to
// its deposit; the deposit's `delivery` is the first link. Links stand in the order in which
// they were attached; the ring holds no shares of its links, so a link that nothing else
// holds dies when a walk that held it lets it go.
//
// Stream text form of a deposit's data (what the stream store writes and the stream form of
// create reads for a class with a text constructor): the first index and the last index as
// 4-byte little-endian signed integers (1 and the number of characters when written here),
// then the characters. The class name is kept by whoever keeps the data.
//
// Threads: nothing here takes a lock except the share counting of object::entity; a
// deposit's ring and its links, and the registry, belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "object.hpp"
#include "object/handle.hpp"
#include "tables.hpp"
#include "textora/octet_stream.hpp"

namespace object::archived {

class deposit;
class backward_link;
class deposit_container;

using deposit_ptr = deposit*;
using backward_link_ptr = backward_link*;

class deposit : public object::entity {
public:
  deposit() = default;
  // Tells every link `destroyed` and detaches it (close), then checks the count. The derived
  // parts are gone by then: a link's `destroyed` must not call the deposit's own
  // operations.
  ~deposit() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "OBJECT.ARCHIVED.DEPOSIT";
  }

  // The name under which the class registered its constructor.
  [[nodiscard]] virtual std::string get_class() const = 0;
  // Adds every deposit this one refers to; the base adds nothing.
  virtual void get_referents(deposit_container& container) const;
  // Writes the deposit's data as text from `pointer` on and moves `pointer` past it;
  // errors::layout_error when `destination` is too short.
  virtual void store(std::span<char> destination, std::size_t& pointer) const = 0;
  // Writes the data in the stream text form, through the text form with a buffer that
  // doubles from 1024 characters on every layout error (errors::constraint_error past
  // 1 GiB). Nothing is written when the text form fails otherwise. A class that overrides
  // the text form keeps this one visible with `using deposit::store;`.
  virtual void store(textora::octet_stream& destination) const;

  // The first link of the ring; null while no link refers to the deposit.
  [[nodiscard]] backward_link_ptr delivery() const noexcept { return delivery_; }

private:
  friend class backward_link;
  friend void attach(backward_link_ptr link, deposit_ptr object);
  friend void delete_(deposit& object);
  backward_link_ptr delivery_ = nullptr;
};

class backward_link : public object::entity {
public:
  backward_link() = default;
  // Leaves the ring (the base detach, not an override), then checks the count.
  ~backward_link() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "OBJECT.ARCHIVED.BACKWARD_LINK";
  }

  // The deposit is being deleted. Deposits put into `temps` are held until the delete walk
  // ends.
  virtual void deleted(deposit_container& temps) = 0;
  // The deposit is being destroyed.
  virtual void destroyed() = 0;
  // Leaves the ring; nothing when detached.
  virtual void detach();
  // The link's own pointer, read from the ring; errors::constraint_error when detached.
  [[nodiscard]] virtual backward_link_ptr self() const;
  // The deposit the link is attached to; errors::constraint_error when detached.
  [[nodiscard]] virtual deposit_ptr this_() const;

  // The deposit, null while detached; the neighbours in the ring (meaningless while
  // detached).
  [[nodiscard]] deposit_ptr object() const noexcept { return object_; }
  [[nodiscard]] backward_link_ptr next() const noexcept { return next_; }
  [[nodiscard]] backward_link_ptr prev() const noexcept { return prev_; }

private:
  friend void attach(backward_link_ptr link, deposit_ptr object);
  friend void delete_(deposit& object);
  void base_detach() noexcept;

  deposit_ptr object_ = nullptr;
  backward_link_ptr prev_ = this;
  backward_link_ptr next_ = this;
};

// A collection of deposit pointers (deposit sets are the one implementation).
class deposit_container {
public:
  deposit_container() = default;
  deposit_container(const deposit_container&) = default;
  deposit_container& operator=(const deposit_container&) = default;
  virtual ~deposit_container() = default;

  // Puts the deposit in; `backward` is a mark kept with it, which a container may ignore.
  virtual void add(deposit_ptr object, bool backward) = 0;
  virtual void erase() = 0;
  // The deposit at `index`, 1 .. get_size().
  [[nodiscard]] virtual deposit_ptr get(std::size_t index) const = 0;
  [[nodiscard]] virtual std::size_t get_size() const = 0;
  // Whether the deposit was added with `backward` set; a container without such marks
  // refuses the question.
  [[nodiscard]] virtual bool is_backward(deposit_ptr object) const = 0;
  [[nodiscard]] virtual bool is_in(deposit_ptr object) const = 0;
};

// What a stream constructor may be handed besides the stream; the text form of create hands
// a fresh null_context.
class restore_context {
public:
  restore_context() = default;
  restore_context(const restore_context&) = delete;
  restore_context& operator=(const restore_context&) = delete;
  virtual ~restore_context() = default;
};
class null_context final : public restore_context {};

// A text constructor parses the data in `source` from `pointer` on, moves `pointer` past it
// and returns the new deposit; a stream constructor reads it from `source`.
using restore = deposit_ptr (*)(std::string_view source, std::size_t& pointer,
                                std::string_view class_name, deposit_container& list);
using restore_from_stream = deposit_ptr (*)(textora::octet_stream& source,
                                            std::string_view class_name, deposit_container& list,
                                            restore_context& context);

// One registry entry: a text or a stream constructor.
struct object_constructor {
  bool streamed = false;
  restore from_string = nullptr;
  restore_from_stream from_stream = nullptr;
  friend bool operator==(const object_constructor&, const object_constructor&) = default;
};

// The registry's table type: class names compared exactly, case counting.
using dispatch_tables = tables<object_constructor>;

// A concrete link whose notifications do nothing; the delete walk marks its place with it.
class walker_stub final : public backward_link {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "OBJECT.ARCHIVED.WALKER_STUB";
  }
  void deleted(deposit_container&) override {}
  void destroyed() override {}
};

using handles = object::handle::handle<deposit>;
using link_handles = object::handle::handle<backward_link>;

// Registers a constructor under `class_name`. The same constructor again changes nothing;
// another one is errors::name_error and the first stays.
void register_class(std::string_view class_name, restore constructor);
void register_class(std::string_view class_name, restore_from_stream constructor);
[[nodiscard]] bool is_registered(std::string_view class_name);

// Builds a deposit of a registered class from text at `pointer` (moved past what was
// read; a stream constructor reads from a stream over the rest of the text).
// errors::name_error for a class that is not registered, nothing changed.
[[nodiscard]] deposit_ptr create(std::string_view source, std::size_t& pointer,
                                 std::string_view class_name, deposit_container& list);
// Builds a deposit of a registered class from a stream; for a text constructor the stream
// holds the stream text form (errors::end_error when it ends early, errors::constraint_error
// for a stored first index of 0 or less with a non-empty text).
[[nodiscard]] deposit_ptr create(textora::octet_stream& source, std::string_view class_name,
                                 deposit_container& list, restore_context& context);

// Makes the link refer to `object` (null: only detaches it); errors::constraint_error for a
// null link.
void attach(backward_link_ptr link, deposit_ptr object);
// Tells every link `destroyed` and detaches it, the first first, including links attached
// meanwhile.
void close(deposit& object);
// Tells every link attached when the walk begins `deleted` once, in ring order; a link may
// detach itself or others meanwhile. The deposit stays alive.
void delete_(deposit& object);

[[nodiscard]] bool is_empty(const deposit_container& container);
[[nodiscard]] inline backward_link_ptr to_object_ptr(backward_link_ptr link) noexcept {
  return link;
}
// Order of link pointers: null before every link, otherwise by address.
[[nodiscard]] bool less(backward_link_ptr left, backward_link_ptr right) noexcept;
// Destroys and frees the deposit whatever its count, and nulls the pointer; a failing destroy
// hook still frees the storage and then raises errors::program_error.
void free(deposit_ptr& object);

}  // namespace object::archived
