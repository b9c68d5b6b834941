#include "object/archived.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "object/archived/sets.hpp"
#include "textora/errors.hpp"
#include "textora/unbounded_string_streams.hpp"

namespace object::archived {

namespace {

constexpr std::size_t first_buffer_size = 1024;
constexpr std::size_t largest_buffer_size = 1073741824;

// The registry, one per program; filled by the program's own start-up code only.
dispatch_tables::table& dispatch_table() {
  static dispatch_tables::table table;
  return table;
}

void register_entry(std::string_view class_name, const object_constructor& entry) {
  try {
    dispatch_table().add(class_name, entry);
  } catch (const errors::name_error&) {
    if (!(dispatch_table().find(class_name) == entry)) throw;
  }
}

object_constructor look_up(std::string_view class_name) {
  try {
    return dispatch_table().find(class_name);
  } catch (const errors::end_error&) {
    throw errors::name_error();
  }
}

void put_int32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

// Fills `data` whole from the stream; errors::end_error when the stream runs dry.
void read_exactly(textora::octet_stream& source, std::span<std::uint8_t> data) {
  while (!data.empty()) {
    const std::size_t got = source.read(data);
    if (got == 0) throw errors::end_error();
    data = data.subspan(got);
  }
}

std::int32_t get_int32(textora::octet_stream& source) {
  std::array<std::uint8_t, 4> bytes{};
  read_exactly(source, bytes);
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = bits << 8 | bytes[static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(bits);
}

// One text in the stream text form. The length comes from outside, so the text grows as
// its characters arrive instead of being allocated up front.
std::string get_text(textora::octet_stream& source) {
  const std::int64_t first = get_int32(source);
  const std::int64_t last = get_int32(source);
  if (last < first) return {};
  if (first <= 0) throw errors::constraint_error();
  const auto length = static_cast<std::uint64_t>(last - first + 1);
  std::string text;
  std::array<std::uint8_t, 65536> chunk{};
  while (text.size() < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - text.size()));
    read_exactly(source, std::span<std::uint8_t>(chunk.data(), want));
    text.append(reinterpret_cast<const char*>(chunk.data()), want);
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------- deposits

deposit::~deposit() noexcept(false) {
  close(*this);
}

void deposit::get_referents(deposit_container&) const {}

void deposit::store(textora::octet_stream& destination) const {
  std::size_t size = first_buffer_size;
  for (;;) {
    std::string buffer(size, ' ');
    std::size_t pointer = 0;
    try {
      store(std::span<char>(buffer), pointer);
    } catch (const errors::layout_error&) {
      if (size >= largest_buffer_size) throw errors::constraint_error();
      size *= 2;
      continue;
    }
    std::vector<std::uint8_t> out;
    out.reserve(8 + pointer);
    put_int32(out, 1);
    put_int32(out, static_cast<std::int32_t>(pointer));
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pointer));
    destination.write(out);
    return;
  }
}

// ---------------------------------------------------------------------------- links

backward_link::~backward_link() noexcept(false) {
  base_detach();
}

void backward_link::base_detach() noexcept {
  if (object_ == nullptr) return;
  if (next_ == this) {
    object_->delivery_ = nullptr;
  } else {
    if (object_->delivery_ == this) object_->delivery_ = next_;
    next_->prev_ = prev_;
    prev_->next_ = next_;
  }
  object_ = nullptr;
}

void backward_link::detach() {
  base_detach();
}

backward_link_ptr backward_link::self() const {
  if (object_ == nullptr) throw errors::constraint_error();
  return next_->prev_;
}

deposit_ptr backward_link::this_() const {
  if (object_ == nullptr) throw errors::constraint_error();
  return object_;
}

void attach(backward_link_ptr link, deposit_ptr object) {
  if (link == nullptr) throw errors::constraint_error();
  link->detach();
  if (object == nullptr) return;
  link->object_ = object;
  backward_link_ptr first = object->delivery_;
  if (first == nullptr) {
    object->delivery_ = link;
    link->next_ = link;
    link->prev_ = link;
  } else {
    link->next_ = first;
    link->prev_ = first->prev_;
    link->prev_->next_ = link;
    link->next_->prev_ = link;
  }
}

void close(deposit& object) {
  link_handles held;
  while (object.delivery() != nullptr) {
    held.set(object.delivery());  // gives back the share of the previous pass's link
    held->destroyed();
    held->detach();
  }
  held.invalidate();
}

// The walk marks its place with one stub that moves along the ring and the ring's tail with
// another, put in at the end when the walk begins: it stops when the moving stub reaches the
// tail stub, however the links before it detach themselves or each other, and links attached
// during the walk (after the tail stub) are not told. Both stubs leave the ring when the walk
// ends, also by a failure.
void delete_(deposit& object) {
  backward_link_ptr first = object.delivery_;
  if (first == nullptr) return;
  // A shared deposit is held for the whole walk: a link that lets go of its last other share
  // inside `deleted` would otherwise destroy it, closing its ring with the walk's own stubs
  // in it. Declared first, the share is given back after the stubs have left.
  handles keep;
  if (object.use_count() > 0) keep = handles::ref(&object);
  sets::deposit_set temps;
  link_handles held;
  walker_stub place;
  walker_stub tail;
  const auto insert_after = [&object](backward_link& stub, backward_link_ptr before) {
    stub.object_ = &object;
    stub.prev_ = before;
    stub.next_ = before->next_;
    stub.next_->prev_ = &stub;
    stub.prev_->next_ = &stub;
  };
  insert_after(tail, first->prev_);
  insert_after(place, first);
  struct stubs_leave {
    walker_stub& place;
    walker_stub& tail;
    link_handles& held;
    ~stubs_leave() {
      // The notified link is let go before the stubs leave, as the walk would.
      try {
        held.invalidate();
      } catch (...) {
      }
      place.detach();
      tail.detach();
    }
  } guard{place, tail, held};
  for (;;) {
    held.set(place.prev_);
    held->deleted(temps);
    backward_link_ptr next = place.next_;
    if (next == &tail) break;
    // Move the stub one place on, between next and next->next.
    next->prev_ = place.prev_;
    place.prev_->next_ = next;
    place.prev_ = next;
    place.next_ = next->next_;
    next->next_->prev_ = &place;
    next->next_ = &place;
  }
  held.invalidate();
}

// ---------------------------------------------------------------------------- registry

void register_class(std::string_view class_name, restore constructor) {
  register_entry(class_name, object_constructor{false, constructor, nullptr});
}

void register_class(std::string_view class_name, restore_from_stream constructor) {
  register_entry(class_name, object_constructor{true, nullptr, constructor});
}

bool is_registered(std::string_view class_name) {
  return dispatch_table().isin(class_name);
}

deposit_ptr create(std::string_view source, std::size_t& pointer, std::string_view class_name,
                   deposit_container& list) {
  const object_constructor entry = look_up(class_name);
  if (!entry.streamed) return entry.from_string(source, pointer, class_name, list);
  textora::unbounded_string_streams::unbounded_string_stream stream;
  if (pointer < source.size()) stream.write(textora::as_octets(source.substr(pointer)));
  const std::size_t before = stream.get_size();
  null_context context;
  deposit_ptr result = entry.from_stream(stream, class_name, list, context);
  pointer += before - stream.get_size();
  return result;
}

deposit_ptr create(textora::octet_stream& source, std::string_view class_name,
                   deposit_container& list, restore_context& context) {
  const object_constructor entry = look_up(class_name);
  if (entry.streamed) return entry.from_stream(source, class_name, list, context);
  const std::string text = get_text(source);
  std::size_t pointer = 0;
  return entry.from_string(text, pointer, class_name, list);
}

// ---------------------------------------------------------------------------- helpers

bool is_empty(const deposit_container& container) {
  return container.get_size() == 0;
}

bool less(backward_link_ptr left, backward_link_ptr right) noexcept {
  if (right == nullptr) return false;
  if (left == nullptr) return true;
  return reinterpret_cast<std::uintptr_t>(left) < reinterpret_cast<std::uintptr_t>(right);
}

void free(deposit_ptr& object) {
  if (object == nullptr) return;
  deposit_ptr doomed = object;
  object = nullptr;
  try {
    delete doomed;  // frees the storage even when the destructor raises
  } catch (const std::exception& failure) {
    throw errors::program_error(failure.what());
  } catch (...) {
    throw errors::program_error();
  }
}

}  // namespace object::archived
