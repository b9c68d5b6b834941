// Call chains: capture, symbolic lines checked against addr2line, and the chains of raises.
#include "platform/call_chain.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "test_helpers.hpp"

namespace call_chain = gtk_platform::call_chain;

namespace {

// Kept out of line so that it has a frame of its own; the first captured address then lies in this
// function.
[[gnu::noinline]] std::size_t captured_in_helper(call_chain::chain& into) {
  into.capture();
  return into.length();
}

// Adds exactly one frame to its caller's depth, which inlining would take away.
[[gnu::noinline]] std::size_t depth_one_deeper() {
  const volatile std::size_t depth = call_chain::depth();  // not a tail call
  return depth;
}

// Each level must keep its frame: recurse(1100) stacks 1101 of its own before the capture.
[[gnu::noinline]] std::size_t recurse(int levels, call_chain::chain& into) {
  if (levels == 0) return captured_in_helper(into);
  const std::size_t length = recurse(levels - 1, into);
  __asm__ volatile("" ::: "memory");  // keeps the call from being a tail call
  return length;
}

// Stands for the program's throw entry, which records the chain of the raise.
[[gnu::noinline]] void throw_entry(const void* object) {
  // The return address lies in the function that called throw_entry, so the recorded chain can
  // start at the raise and not in this helper.
  call_chain::note_raise(object, __builtin_extract_return_addr(__builtin_return_address(0)));
}

// Lower-case digits without leading zeros, the form in which symbolic starts its lines.
std::string hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

TEST(CallChain, SymbolicLinesNameFunctionFileAndLineAsAddr2lineDoes) {
  auto chain = std::make_unique<call_chain::chain>();
  ASSERT_GT(captured_in_helper(*chain), 2U);
  const call_chain::address inner = chain->addresses()[0];
  const std::string line = call_chain::symbolic(inner);
  EXPECT_TRUE(line.starts_with(hex(inner) + " ")) << line;
  EXPECT_NE(line.find("captured_in_helper"), std::string::npos) << line;
  EXPECT_NE(line.find(" at "), std::string::npos) << line;

  // addr2line reads the same debug information independently, from the file's offsets.
  Dl_info module{};
  // A return address points behind its call, perhaps already at the next source line. One byte
  // less lies inside the call instruction.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(inner - 1), &module), 0);
  // Takes off the load address, as addr2line wants the file's own offsets: loaded at 0x5000, a
  // return address of 0x5124 gives 0x123.
  const auto offset = inner - 1 - reinterpret_cast<std::uintptr_t>(module.dli_fbase);
  const std::string output = test_support::run("addr2line -e '" + std::string(module.dli_fname) +
                                               "' " + hex(offset));
  // Cuts at the first blank too, since addr2line may add a discriminator after the line number.
  std::string place = output.substr(0, output.find_first_of(" \n"));
  // A file compiled under a relative name (ccache's base folder) reads relative here, while
  // addr2line puts the compilation folder before it.
  const std::string ours = line.substr(line.rfind(" at ") + 4);
  // A shorter place must match from a folder boundary: "/src/a.cpp:5" fits "a.cpp:5", but
  // "/src/ba.cpp:5" does not.
  EXPECT_TRUE(place.ends_with(ours) && (place.size() == ours.size() || ours.starts_with("../") ||
                                        place[place.size() - ours.size() - 1] == '/'))
      << line << " / " << output;
  // Rules out that both sides agree merely on an unknown place.
  EXPECT_NE(place.find("call_chain_test.cpp:"), std::string::npos) << place;

  // The whole chain: one line per address.
  const std::string all = call_chain::symbolic(chain->addresses());
  // Line breaks only separate the lines, so 3 addresses give 2 of them.
  EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')),
            chain->length() - 1);
  EXPECT_TRUE(all.starts_with(line + "\n"));
}

TEST(CallChain, TracebackStartsAtTheCaller) {
  const std::string text = call_chain::traceback();
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_NE(first.find("TracebackStartsAtTheCaller"), std::string::npos) << first;
}

TEST(CallChain, DeepChainsAreCutAtTheLimit) {
  auto chain = std::make_unique<call_chain::chain>();
  EXPECT_EQ(recurse(1100, *chain), call_chain::max_depth);
  call_chain::address few[3];
  // A caller's smaller array sets its own limit: the chain is cut to its 3 places.
  EXPECT_EQ(call_chain::capture(few), 3U);
}

TEST(CallChain, DepthCountsFrames) {
  // Both depths are taken from this same body, so the helper's frame is the only difference.
  EXPECT_EQ(depth_one_deeper(), call_chain::depth() + 1);
}

TEST(CallChain, UnknownAddressesSayWhereTheyAre) {
  // No module is loaded at so low an address, so neither function nor file can be found.
  const std::string line = call_chain::symbolic(call_chain::address{0x10});
  EXPECT_EQ(line, "0x10 ?? in ??");
}

TEST(CallChain, RaisesKeepTheirChainsForAFewMoreRaises) {
  int first = 0;
  int others[4] = {};
  throw_entry(&first);
  const std::string text = call_chain::raise_traceback(static_cast<const void*>(&first));
  EXPECT_NE(text.find("RaisesKeepTheirChains"), std::string::npos) << text;
  // This object has not been raised yet, and an unknown object gives an empty text, as does a null
  // exception pointer.
  EXPECT_EQ(call_chain::raise_traceback(static_cast<const void*>(&others[0])), "");
  EXPECT_EQ(call_chain::raise_traceback(std::exception_ptr()), "");
  // With these three, four raises are held and the first is still among them. The fifth, below,
  // pushes it out.
  for (int index = 0; index < 3; ++index) throw_entry(&others[index]);
  EXPECT_NE(call_chain::raise_traceback(static_cast<const void*>(&first)), "");
  throw_entry(&others[3]);
  EXPECT_EQ(call_chain::raise_traceback(static_cast<const void*>(&first)), "");
}

}  // namespace
