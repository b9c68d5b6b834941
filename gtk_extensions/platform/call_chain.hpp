// Call chains of the running program: capturing the return addresses of the calling
// thread, turning addresses into symbolic lines, and the chain of each exception's raise.
//
// A symbolic line reads "0x<address in hex> <function> at <source file>:<line>". An
// address without debug information reads "0x<address> <symbol or ??> in <module>"
// instead, which no source-location parse mistakes for a place in the program's sources.
//
// Capturing allocates nothing, so it may run inside a log handler or at a raise; turning
// addresses into text reads the debug information (once) and allocates. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace gtk_platform::call_chain {

// Deeper chains are cut here.
inline constexpr std::size_t max_depth = 1000;

using address = std::uintptr_t;

// Up to max_depth return addresses of one thread, innermost first.
class chain {
public:
  // Captures the caller's chain, from the place of this call on (found by frame address,
  // so inlining and tail calls in optimised builds cannot shift it); `skip` more frames
  // of the caller's own are left out. Allocates nothing.
  void capture(std::size_t skip = 0) noexcept;
  [[nodiscard]] std::span<const address> addresses() const noexcept {
    return {addresses_.data(), length_};
  }
  [[nodiscard]] std::size_t length() const noexcept { return length_; }

private:
  std::array<address, max_depth> addresses_{};
  std::size_t length_ = 0;
};

// Captures into `into` (at most its size) and returns the count. Allocates nothing.
std::size_t capture(std::span<address> into, std::size_t skip = 0) noexcept;

// The number of frames of the caller's chain (at most max_depth). Allocates nothing.
[[nodiscard]] std::size_t depth() noexcept;

// One symbolic line per address, joined by line feeds (no line feed after the last).
[[nodiscard]] std::string symbolic(std::span<const address> addresses);
// The symbolic line of one address.
[[nodiscard]] std::string symbolic(address code);
// The symbolic chain of the caller, without the frame of this function.
[[nodiscard]] std::string traceback();

// ---------------------------------------------------------------------------------------
// Raises

// Records the calling thread's chain as the chain of the exception object being thrown,
// from `raise_site` on: the throw entry's own return address (the place that raised), so
// that the chain starts there however the entry and this function were compiled. Called
// by the program's throw entry; allocates nothing and never throws. A thread keeps the
// chains of its last few raises.
void note_raise(const void* object, const void* raise_site) noexcept;

// The chain recorded at the raise of `error` in the calling thread; empty when it was
// not recorded there (or the record has been reused by later raises).
[[nodiscard]] std::string raise_traceback(const std::exception_ptr& error);
// The same for the thrown object itself (as the throw entry sees it).
[[nodiscard]] std::string raise_traceback(const void* object);

// ---------------------------------------------------------------------------------------
// Source file names

// The extensions (with the point) of the program's own source files as the symbolic
// lines name them. The source-location parse accepts these, letters in either case.
inline constexpr std::array<std::string_view, 2> source_extensions = {".cpp", ".hpp"};

}  // namespace gtk_platform::call_chain
