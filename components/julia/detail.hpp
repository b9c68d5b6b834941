// What the binding's sources share: typed calls through the entry-point set.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The functions the conversions call, defined once per process by conversions_text (in
// Main, as the module Varmora_Conversions) the first time one is needed: text that holds a
// ccall compiles a new method at each evaluation, which is never freed, where a function
// defined once is only called. The runtime's thread only.
struct conversion_functions {
  value_t named_tuple;   // (names, values): NamedTuple{names}(values)
  value_t text;          // (value): string(value)
  value_t instant_text;  // (value): string(value.instant)
  value_t time;          // (h, m, s, ms, us, ns): Dates.Time
  value_t date_time;     // (y, mo, d, h, mi, s, ms): Dates.DateTime
};
extern const char* const conversions_text;
const conversion_functions& conversions();

// A frame of `count` slots on this thread's frame stack for the scope's length, each slot
// rooting what is set into it: a field read may box a new value, and the next read may
// collect it unless it is rooted.
class rooted_slots {
public:
  explicit rooted_slots(std::size_t count) : words_(count + 2, nullptr) {
    if (count > 0) push_frame(header(), count);
  }
  ~rooted_slots() { pop_frame(header()); }
  rooted_slots(const rooted_slots&) = delete;
  rooted_slots& operator=(const rooted_slots&) = delete;
  // From 0.
  void set(std::size_t index, value_t value) { words_.at(index + 2) = value; }

private:
  jl_gcframe_t& header() { return *reinterpret_cast<jl_gcframe_t*>(words_.data()); }
  std::vector<value_t> words_;  // the frame's two header words, then its slots
};

}  // namespace julia::detail

// JL_CALL(member, result (*)(arguments)) gives the typed entry point.
#define JL_CALL(member, ...) ::julia::detail::entry<__VA_ARGS__>(::julia::links.member, #member)
