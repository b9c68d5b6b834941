// generic_doubly_linked_web::generic_list: the web's operations for one fixed list kind.
//
//   using blocks = device_webs::generic_list<kind::by_room>;
//   blocks::list rooms = nullptr;
//   blocks::append(rooms, item);
#pragma once

#include "generic_doubly_linked_web.hpp"

template <typename list_id, std::size_t list_kinds, typename item_type,
          std::pmr::memory_resource* (*host_pool)()>
template <list_id brand>
struct generic_doubly_linked_web<list_id, list_kinds, item_type, host_pool>::generic_list {
  using webs = generic_doubly_linked_web;
  using item = typename webs::node;
  using list = typename webs::web;

  static void append(list& container, item element) { webs::append(brand, container, element); }
  static void append(list& container, item element, list& source) {
    webs::append(brand, container, element, source);
  }
  static void prepend(list& container, item element) { webs::prepend(brand, container, element); }
  static void prepend(list& container, item element, list& source) {
    webs::prepend(brand, container, element, source);
  }
  static void insert(item position, item element) { webs::insert(brand, position, element); }
  static void insert(item position, item element, list& source) {
    webs::insert(brand, position, element, source);
  }
  static void remove(list& container, item element) { webs::remove(brand, container, element); }
  static item take(list& container) { return webs::take(brand, container); }
  static void delete_(list& container, item& element) { webs::delete_(brand, container, element); }
  static void erase(list& container) { webs::erase(brand, container); }
  static void merge(list& head, list& tail) { webs::merge(brand, head, tail); }
  static item next(item element) { return webs::next(brand, element); }
  static item previous(item element) { return webs::previous(brand, element); }
  static bool is_empty(list container) { return container == nullptr; }
  static bool is_in(item element) { return webs::is_in(brand, element); }
};
