// The program's throw entry records the call chain of every raise: a handler gets the
// chain of the raise, not of the place where it handles the exception.
#include <gtest/gtest.h>

#include <thread>

#include "gtk/main/router/call_stack.hpp"
#include "textora/errors.hpp"
#include "vmr_trace.hpp"

namespace {

[[gnu::noinline]] void raise_deep_down() {
  throw errors::status_error("deep");
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(RaiseChains, HandlersSeeTheChainOfTheRaise) {
  std::string stack;
  std::string information;
  try {
    raise_deep_down();
  } catch (...) {
    stack = vmr_trace::exception_call_stack(std::current_exception());
    information = gtk::main::router::call_stack::full_information(std::current_exception());
  }
  const std::string line = first_line(stack);
  EXPECT_NE(line.find("raise_deep_down"), std::string::npos) << stack;
  EXPECT_NE(line.find(" at "), std::string::npos) << line;
  EXPECT_NE(line.find("unit_raise_chain_test.cpp:"), std::string::npos) << line;
  EXPECT_EQ(information, "status_error: deep\n" + stack);
}

TEST(RaiseChains, EachThreadKnowsOnlyItsOwnRaises) {
  std::exception_ptr error;
  std::thread([&] {
    try {
      raise_deep_down();
    } catch (...) {
      error = std::current_exception();
    }
  }).join();
  EXPECT_EQ(vmr_trace::exception_call_stack(error), "");
}

}  // namespace
