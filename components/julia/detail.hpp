// What the binding's sources share: typed calls through the entry-point set.
#pragma once

#include <cstddef>
#include <string>

#include "julia.hpp"

namespace julia::detail {

[[noreturn]] void missing_entry(const char* member);

// The entry point as a C function of type Function; a constraint error when it is not resolved.
template <typename Function>
Function entry(void* address, const char* member) {
  if (address == nullptr) missing_entry(member);
  return reinterpret_cast<Function>(address);
}

// A Julia String's bytes: its length in the first word, the bytes right after it.
[[nodiscard]] std::string string_bytes(value_t string);

}  // namespace julia::detail

// JL_CALL(member, result (*)(arguments)) gives the typed entry point.
#define JL_CALL(member, ...) ::julia::detail::entry<__VA_ARGS__>(::julia::links.member, #member)
