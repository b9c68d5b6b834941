// generic_doubly_linked_web: items kept in circular doubly-linked lists without list nodes of
// their own. Each item is allocated through the instance's pool with a link header in front
// of it that holds one pair of links for every list kind (a value of list_id below
// list_kinds), so one item can be a member of several lists at once: a web of lists. A list
// is nothing but a pointer to its first item; null is the empty list.
//
//   enum class kind { by_room, by_age };
//   using device_webs = generic_doubly_linked_web<kind, 2, device>;
//   device_webs::web rooms = nullptr;
//   device_webs::node d = device_webs::create(...);
//   device_webs::append(kind::by_room, rooms, d);
//
// An item is destroyed when a deleting operation (delete_, erase) leaves it in no list. The
// links are full pointers, and the distance between a header and its item is fixed per
// instance at compile time. No locking: the caller serialises the list operations.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

#include "textora/errors.hpp"

template <typename list_id, std::size_t list_kinds, typename item_type,
          std::pmr::memory_resource* (*host_pool)() = &std::pmr::new_delete_resource>
struct generic_doubly_linked_web {
  static_assert(list_kinds > 0, "a web has at least one list kind");

  struct block_header;
  // One link pair: the headers of the neighbouring items in one list kind.
  struct list_header {
    block_header* next = nullptr;
    block_header* prev = nullptr;
  };
  using item_header = std::array<list_header, list_kinds>;
  // What stands in front of every item: its links, and the size and alignment its block was
  // allocated with, so that a deleting operation can give the block back.
  struct block_header {
    item_header links;
    std::size_t size;
    std::size_t alignment;
  };

  using node = item_type*;
  using web = item_type*;

  // The largest alignment an item of the instance may ask for.
  static constexpr std::size_t header_alignment =
      std::max(alignof(item_type), alignof(block_header));
  // The fixed distance from a block's start to its item.
  static constexpr std::size_t header_part =
      (sizeof(block_header) + header_alignment - 1) / header_alignment * header_alignment;

  // The pool through which items are allocated: it puts the header in front of each item and
  // takes the memory from the host pool.
  class items_storage_pool : public std::pmr::memory_resource {
  protected:
    void* do_allocate(std::size_t size, std::size_t alignment) override {
      if (alignment > header_alignment) throw errors::constraint_error();
      void* block = host_pool()->allocate(size + header_part, header_alignment);
      auto* header = ::new (block) block_header{};
      header->size = size;
      header->alignment = alignment;
      return static_cast<std::byte*>(block) + header_part;
    }
    // Refuses (program error, nothing freed) an item that is still in some list.
    void do_deallocate(void* address, std::size_t, std::size_t) override {
      block_header* header = header_of(static_cast<node>(address));
      if (in_any(header)) throw errors::program_error();
      const std::size_t size = header->size;
      header->~block_header();
      host_pool()->deallocate(header, size + header_part, header_alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }
  };

  static items_storage_pool& items_pool() {
    static items_storage_pool pool;
    return pool;
  }

  // A new item of type T (item_type or a class derived from it) built from args in the pool,
  // in no list.
  template <typename T = item_type, typename... argument_types>
  static T* create(argument_types&&... args) {
    static_assert(
        std::is_same_v<item_type, T> ||
            (std::is_base_of_v<item_type, T> && std::has_virtual_destructor_v<item_type>),
        "a derived item is destroyed through item_type, which needs a virtual destructor");
    void* address = items_pool().allocate(sizeof(T), alignof(T));
    T* object = nullptr;
    try {
      object = ::new (address) T(std::forward<argument_types>(args)...);
    } catch (...) {
      items_pool().deallocate(address, sizeof(T), alignof(T));
      throw;
    }
    if (static_cast<void*>(static_cast<item_type*>(object)) != address) {
      // The header is found at a fixed distance from the item; a base that does not start
      // the object cannot be an item.
      object->~T();
      items_pool().deallocate(address, sizeof(T), alignof(T));
      throw errors::program_error();
    }
    return object;
  }

  // Adds element as the last item of container.
  static void append(list_id brand, web& container, node element) {
    link_last(index(brand), container, element);
  }
  // Moves element from source to the end of container.
  static void append(list_id brand, web& container, node element, web& source) {
    if (container == element) return;
    remove(brand, source, element);
    append(brand, container, element);
  }
  // Adds element as the first item; container then points to it.
  static void prepend(list_id brand, web& container, node element) {
    link_last(index(brand), container, element);
    container = element;
  }
  static void prepend(list_id brand, web& container, node element, web& source) {
    if (container == element) return;
    remove(brand, source, element);
    prepend(brand, container, element);
  }

  // Adds element right after position in position's list.
  static void insert(list_id brand, node position, node element) {
    const std::size_t b = index(brand);
    block_header* item = header_of(element);
    if (position == nullptr || item->links[b].next != nullptr) throw errors::constraint_error();
    block_header* after = header_of(position);
    if (after->links[b].next == nullptr) throw errors::constraint_error();
    block_header* before = after->links[b].next;
    item->links[b].prev = after;
    item->links[b].next = before;
    after->links[b].next = item;
    before->links[b].prev = item;
  }
  static void insert(list_id brand, node position, node element, web& source) {
    if (position == element) return;
    remove(brand, source, element);
    insert(brand, position, element);
  }

  // Takes element out of the list without destroying it; nothing when it is in no list of
  // this kind.
  static void remove(list_id brand, web& container, node element) {
    unlink(index(brand), container, element);
  }

  // Takes the first item out of the list and returns it; null for an empty list.
  static node take(list_id brand, web& container) {
    node element = container;
    if (element != nullptr) unlink(index(brand), container, element);
    return element;
  }

  // Takes element out of the list and destroys it when it is then in no list at all; element
  // becomes null when destroyed.
  static void delete_(list_id brand, web& container, node& element) {
    unlink(index(brand), container, element);
    if (!in_any(header_of(element))) {
      destroy(element);
      element = nullptr;
    }
  }

  // Takes every item out of the list, destroying each that is then in no list.
  static void erase(list_id brand, web& container) {
    const std::size_t b = index(brand);
    while (container != nullptr) {
      node element = container;
      unlink(b, container, element);
      if (!in_any(header_of(element))) destroy(element);
    }
  }

  // Joins the list tail to the end of head; both then refer to the joined list. Lists that
  // are already one circle are left alone.
  static void merge(list_id brand, web& head, web& tail) {
    const std::size_t b = index(brand);
    if (head == nullptr) {
      head = tail;
      return;
    }
    if (tail == nullptr) {
      tail = head;
      return;
    }
    block_header* first = header_of(head);
    block_header* other = header_of(tail);
    // Splicing a circle with itself would cut it in two.
    block_header* walk = first;
    do {
      if (walk == other) return;
      walk = walk->links[b].next;
    } while (walk != first);
    block_header* first_last = first->links[b].prev;
    block_header* other_last = other->links[b].prev;
    first->links[b].prev = other_last;
    other->links[b].prev = first_last;
    first_last->links[b].next = other;
    other_last->links[b].next = first;
  }

  // The item after element in its list (the first after the last); applied to a list, the
  // item after its first.
  static node next(list_id brand, node element) {
    const std::size_t b = index(brand);
    block_header* item = header_of(element);
    if (item->links[b].next == nullptr) throw errors::constraint_error();
    return item_of(item->links[b].next);
  }
  // The item before element (the last before the first); applied to a list, its last item.
  static node previous(list_id brand, node element) {
    const std::size_t b = index(brand);
    block_header* item = header_of(element);
    if (item->links[b].next == nullptr) throw errors::constraint_error();
    return item_of(item->links[b].prev);
  }

  static bool is_empty(list_id, web container) { return container == nullptr; }
  static bool is_in(list_id brand, node element) {
    return element != nullptr && header_of(element)->links[index(brand)].next != nullptr;
  }
  static bool is_in(node element) { return element != nullptr && in_any(header_of(element)); }

  template <list_id brand>
  struct generic_list;  // generic_doubly_linked_web/generic_list.hpp

private:
  static std::size_t index(list_id brand) {
    const auto b = static_cast<std::size_t>(brand);
    if (b >= list_kinds) throw errors::constraint_error();
    return b;
  }
  static block_header* header_of(node element) {
    if (element == nullptr) throw errors::constraint_error();
    return reinterpret_cast<block_header*>(reinterpret_cast<std::byte*>(element) - header_part);
  }
  static node item_of(block_header* header) {
    return reinterpret_cast<node>(reinterpret_cast<std::byte*>(header) + header_part);
  }
  static bool in_any(const block_header* header) {
    for (const list_header& link : header->links) {
      if (link.next != nullptr) return true;
    }
    return false;
  }

  static void link_last(std::size_t b, web& container, node element) {
    block_header* item = header_of(element);
    if (item->links[b].next != nullptr) throw errors::constraint_error();
    if (container == nullptr) {
      item->links[b].next = item;
      item->links[b].prev = item;
      container = element;
      return;
    }
    block_header* first = header_of(container);
    block_header* last = first->links[b].prev;
    item->links[b].prev = last;
    item->links[b].next = first;
    last->links[b].next = item;
    first->links[b].prev = item;
  }

  static void unlink(std::size_t b, web& container, node element) {
    block_header* item = header_of(element);
    list_header& link = item->links[b];
    if (link.next == nullptr) return;
    if (container == element) container = link.next == item ? nullptr : item_of(link.next);
    link.prev->links[b].next = link.next;
    link.next->links[b].prev = link.prev;
    link.next = nullptr;
    link.prev = nullptr;
  }

  // Runs the item's destruction and gives its block back through the pool.
  static void destroy(node element) {
    block_header* header = header_of(element);
    const std::size_t size = header->size;
    const std::size_t alignment = header->alignment;
    std::destroy_at(element);
    items_pool().deallocate(element, size, alignment);
  }
};
