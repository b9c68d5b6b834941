// generic_doubly_linked: doubly-linked lists for the common case of items in a single list.
//
//   using request_lists = generic_doubly_linked<settings_request>;
//   request_lists::doubly_linked::list queue = nullptr;
//   request_lists::doubly_linked::append(queue, request_lists::doubly_linked_webs::create(...));
#pragma once

#include <memory_resource>

#include "generic_doubly_linked_web.hpp"
#include "generic_doubly_linked_web/generic_list.hpp"

template <typename item_type,
          std::pmr::memory_resource* (*host_pool)() = &std::pmr::new_delete_resource>
struct generic_doubly_linked {
  enum class singleton { the_list };
  using doubly_linked_webs = generic_doubly_linked_web<singleton, 1, item_type, host_pool>;
  using doubly_linked = typename doubly_linked_webs::template generic_list<singleton::the_list>;
};
