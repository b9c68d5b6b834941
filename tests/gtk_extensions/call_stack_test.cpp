// The call-stack log handler, its filters and the traces that carry the call stack.
#include "gtk/main/router/call_stack.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "gtk/main/router.hpp"
#include "gtk/main/router/trace.hpp"
#include "gtk_test_main.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "trace_window_helpers.hpp"

namespace router = gtk::main::router;
namespace call_stack = gtk::main::router::call_stack;
using namespace std::chrono_literals;
using namespace trace_window_helpers;

namespace {

// Every bit is set, so the mask takes in each message level and also the fatal and recursion
// flags, which share the type.
constexpr auto all_levels = GLogLevelFlags(~0U);

// Drops messages that contain its word, and notes that it was asked.
class word_filter : public call_stack::log_filter {
public:
  // The list is held by reference and shared between filters, so it must outlive them.
  // Constructing a filter is enough for it to be asked; the tests make no separate call to install
  // one.
  word_filter(std::string name, std::string word, std::vector<std::string>& asked)
      : name_(std::move(name)), word_(std::move(word)), asked_(asked) {}
  bool ignore(std::string_view, GLogLevelFlags, std::string_view message) override {
    asked_.push_back(name_);
    // An empty word has to be ruled out first: find("") returns 0 and would count as a match in
    // every message. A filter without a word therefore only records that it was asked.
    return !word_.empty() && message.find(word_) != std::string_view::npos;
  }

private:
  std::string name_;
  std::string word_;
  std::vector<std::string>& asked_;
};

// What the process writes to one of its descriptors meanwhile.
class captured_output {
public:
  // The flush sends text that stdio still buffers to the old target. After that the original
  // descriptor is kept in saved_ and the number itself is pointed at a file, whose extra
  // descriptor can then be closed.
  explicit captured_output(int descriptor) : descriptor_(descriptor) {
    std::fflush(nullptr);
    saved_ = dup(descriptor_);
    const int file = open((dir_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, descriptor_);
    close(file);
  }
  // Puts the descriptor back even when a failed ASSERT leaves the test early. The directory member
  // is still alive while this body runs.
  ~captured_output() { (void)take(); }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;
  // The first call ends the capture and restores the descriptor; a later call finds saved_ at -1
  // and only reads the file again.
  std::string take() {
    if (saved_ >= 0) {
      // Must come before dup2: text still in a stdio buffer would otherwise land in the restored
      // output and be missing from the file.
      std::fflush(nullptr);
      dup2(saved_, descriptor_);
      close(saved_);
      saved_ = -1;
    }
    return test_support::read_file(dir_.path() / "out");
  }

private:
  test_support::temp_dir dir_;
  int descriptor_;
  int saved_ = -1;
};

// A function of its own, called and returned from, so that the test's frame stays in the
// chain in optimised builds too.
[[gnu::noinline]] void log_warning(const char* domain, const char* message) {
  // The message goes through "%s", so a percent sign in it is not read as a format.
  g_log(domain, G_LOG_LEVEL_WARNING, "%s", message);
  // Work left to do after g_log keeps that call from becoming a tail call, which would remove this
  // frame.
  __asm__ volatile("" ::: "memory");
}

// Runs the main loop until the trace window's text starts with `head` (the window is built
// on the GTK thread, later under load); a bound only against hanging.
void wait_for_window_text(const std::string& head) {
  (void)gtk_test::pump_until([&] { return window_text().starts_with(head); }, 10s);
}

class CallStack : public testing::Test {
protected:
  void SetUp() override {
    use_private_display();
    start_router();
    close_trace_window();
    // Set again before each test, because the worker test removes the variable and might fail
    // before it restores it.
    setenv(router::unattended_variable, "1", 1);
  }
  void TearDown() override { close_trace_window(); }
};

// Filters are asked in the order they were constructed, and the first that drops a message ends
// the round. For "drop one" the older filter matches, so the newer is not asked; "drop two" passes
// the older and stops at the newer.
TEST_F(CallStack, FiltersAreAskedInOrderAndADroppedMessageLeavesNoTrace) {
  call_stack::set_log_trace("Test-Filter", all_levels);
  std::vector<std::string> asked;
  word_filter older("older", "one", asked);
  word_filter newer("newer", "two", asked);
  struct message_case {
    const char* message;
    std::vector<std::string> asked;
    bool shown;
  };
  const message_case cases[] = {
      {"keep", {"older", "newer"}, true},
      {"drop one", {"older"}, false},
      {"drop two", {"older", "newer"}, false},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.message);
    // Both filters append to this one list, so it is emptied for each case and then holds the
    // order for a single message.
    asked.clear();
    close_trace_window();
    captured_output errors(STDERR_FILENO);
    log_warning("Test-Filter", c.message);
    if (c.shown) {
      wait_for_window_text("Test-Filter keep\n0x");
    } else {
      // There is no event to wait for when nothing should appear, so the loop runs briefly to give
      // an unwanted window time to open.
      gtk_test::pump_for(30ms);
    }
    // Taken before the checks, so standard error is back in place when they run.
    const std::string written = errors.take();
    EXPECT_EQ(asked, c.asked);
    if (c.shown) {
      EXPECT_NE(written.find(c.message), std::string::npos) << written;
      const std::string text = window_text();
      EXPECT_TRUE(text.starts_with("Test-Filter keep\n0x")) << text;
      // The test framework builds the class name of a test from its name, so the symbol of the
      // test body in the stack contains this text.
      EXPECT_NE(text.find("FiltersAreAskedInOrder"), std::string::npos) << text;
    } else {
      EXPECT_EQ(written, "");
      EXPECT_EQ(trace_dialog(), nullptr);
    }
  }
}

// Shows the messages that contain its word itself: they are written to standard error but
// do not reach the trace window.
class diverting_filter : public call_stack::log_filter {
public:
  // Nothing is dropped here, so a missing window can only be the result of divert.
  bool ignore(std::string_view, GLogLevelFlags, std::string_view) override { return false; }
  bool divert(std::string_view, GLogLevelFlags, std::string_view message) override {
    const bool mine = message.find("quiet") != std::string_view::npos;
    // Stores a copy of the text, as the view is only known to be valid during the call.
    if (mine) diverted.emplace_back(message);
    return mine;
  }
  std::vector<std::string> diverted;
};

TEST_F(CallStack, ADivertedMessageIsWrittenButOpensNoWindow) {
  call_stack::set_log_trace("Test-Divert", all_levels);
  diverting_filter filter;
  struct message_case {
    const char* message;
    bool shown;
  };
  // Both messages must reach standard error; the window tells them apart, absent for "quiet one"
  // and present for "loud".
  for (const message_case& c : {message_case{"quiet one", false}, message_case{"loud", true}}) {
    SCOPED_TRACE(c.message);
    close_trace_window();
    captured_output errors(STDERR_FILENO);
    log_warning("Test-Divert", c.message);
    if (c.shown) {
      wait_for_window_text("Test-Divert loud\n");
    } else {
      gtk_test::pump_for(30ms);
    }
    EXPECT_NE(errors.take().find(c.message), std::string::npos);
    EXPECT_EQ(trace_dialog() != nullptr, c.shown);
  }
  // Looked at after both cases, so it also shows that "loud" was not claimed.
  EXPECT_EQ(filter.diverted, std::vector<std::string>{"quiet one"});
}

TEST_F(CallStack, FiltersLeaveTheRingWhenDestroyed) {
  call_stack::set_log_trace("Test-Ring", all_levels);
  std::vector<std::string> asked;
  // Held by pointers so that the steps can destroy the filters in an order of their own. With
  // empty words none of them drops a message, so each one still in the ring is asked.
  auto first = std::make_unique<word_filter>("first", "", asked);
  auto second = std::make_unique<word_filter>("second", "", asked);
  auto third = std::make_unique<word_filter>("third", "", asked);
  // A null destroy leaves the ring as it is; otherwise the filter it points to is destroyed before
  // the message is logged.
  struct step {
    std::unique_ptr<word_filter>* destroy;
    std::vector<std::string> asked;
  };
  step steps[] = {
      {nullptr, {"first", "second", "third"}},
      {&first, {"second", "third"}},   // the head goes: the next one leads
      {&third, {"second"}},            // the last one goes
      {&second, {}},                   // the ring is empty
  };
  for (step& s : steps) {
    if (s.destroy != nullptr) s.destroy->reset();
    asked.clear();
    log_warning("Test-Ring", "ring");
    EXPECT_EQ(asked, s.asked);
  }
  // None of the four messages was dropped, so work for their traces may still be queued; it gets
  // time to run before the window is closed.
  gtk_test::pump_for(20ms);
}

TEST_F(CallStack, ADomainTracedTwiceHandlesEachMessageOnce) {
  call_stack::set_log_trace("Test-Twice", all_levels);
  call_stack::set_log_trace("Test-Twice", all_levels);
  std::vector<std::string> asked;
  word_filter counter("counter", "", asked);
  log_warning("Test-Twice", "once");
  wait_for_window_text("Test-Twice once\n");
  gtk_test::pump_for(30ms);  // time for a second copy to show, if one came
  // The filter drops nothing and notes each question, so a single entry means the message was
  // handled once despite the two registrations.
  EXPECT_EQ(asked.size(), 1U);
  const std::string text = window_text();
  EXPECT_EQ(text.find("Test-Twice once\n"), 0U) << text;
  // The first copy stands at 0, so a search from 1 can only find a second one.
  EXPECT_EQ(text.find("Test-Twice once\n", 1), std::string::npos) << text;
}

TEST_F(CallStack, RealGtkAndGObjectWarningsReachTheWindow) {
  call_stack::set_log_trace("Gtk", all_levels);
  call_stack::set_log_trace("GLib-GObject", all_levels);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  {
    captured_output errors(STDERR_FILENO);
    // GTK accepts sizes from -1 upwards, so -5 fails the function's own argument check and logs
    // under the domain "Gtk".
    gtk_window_set_default_size(GTK_WINDOW(window), -5, -5);
    // Logged after the Gtk message, so waiting for this domain in the window covers both.
    g_object_set(window, "no-such-property", 1, nullptr);
    ASSERT_TRUE(gtk_test::pump_until(
        [] { return window_text().find("GLib-GObject ") != std::string::npos; }, 10s))
        << window_text();
    EXPECT_NE(errors.take().find("no-such-property"), std::string::npos);
  }
  const std::string text = window_text();
  EXPECT_NE(text.find("Gtk gtk_window_set_default_size: assertion"), std::string::npos) << text;
  // The call stack is the one of the logging thread at the point of logging.
  EXPECT_NE(text.find("RealGtkAndGObjectWarningsReachTheWindow"), std::string::npos) << text;
  gtk_widget_destroy(window);
}

// The worker sets done only after its log call has returned. While the flag is false the worker is
// still held, and the click on the button is what lets it go on.
TEST_F(CallStack, WorkersWaitForTheirLogMessages) {
  // Cleared before the worker starts, since here the script answers the window itself.
  unsetenv(router::unattended_variable);
  call_stack::set_log_trace("Test-Worker", all_levels);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    log_warning("Test-Worker", "from a worker");
    done = true;
  });
  script steps;
  // The step takes a span of 200 ms, the condition that the worker has not returned, and the click
  // that releases it. The run ends once done is true.
  steps.add(waiting_for(200ms, [&] { return !done.load(); }, [&] { click(button("_Next")); }));
  EXPECT_TRUE(steps.run([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(window_text().starts_with("Test-Worker from a worker\n0x"));
  setenv(router::unattended_variable, "1", 1);
}

// Calls indent with the same step from one frame further down than the test body, which is the
// only difference between the two traces.
[[gnu::noinline]] void indent_deeper(unsigned step) {
  call_stack::indent("inner", false, step);
  __asm__ volatile("" ::: "memory");  // not a tail call: this frame stays while it runs
}

TEST_F(CallStack, IndentationFollowsTheDepthOfTheCaller) {
  call_stack::indent("outer", false, 3);
  indent_deeper(3);
  const std::string text = window_text();
  const std::size_t outer = text.find("outer");
  const std::size_t inner = text.find("inner");
  ASSERT_NE(outer, std::string::npos);
  ASSERT_NE(inner, std::string::npos);
  // The start of the line holding "inner" is one past the newline before it. "outer" is on the
  // first line, so its index is already its column: if it stood at 6, "inner" would have to stand
  // at 9.
  const std::size_t inner_line = text.rfind('\n', inner) + 1;
  EXPECT_EQ(inner - inner_line, outer + 3);
}

TEST_F(CallStack, TracesCarryTheCallStack) {
  call_stack::trace("here");
  std::string text = window_text();
  EXPECT_TRUE(text.starts_with("here\n0x")) << text;
  EXPECT_NE(text.find("TracesCarryTheCallStack"), std::string::npos) << text;
  // Closed so that the exception's text starts a fresh window and can be checked from its first
  // character.
  close_trace_window();
  try {
    throw errors::data_error("bad");
  } catch (...) {
    call_stack::trace(std::current_exception());
  }
  text = window_text();
  EXPECT_TRUE(text.starts_with("data_error: bad\n")) << text;
}

TEST_F(CallStack, DumpWritesTheStackAndTheExceptionBeingHandled) {
  captured_output plain(STDOUT_FILENO);
  // With an empty prefix the output begins directly with the first address, with no blank line
  // before it.
  call_stack::dump_call_stack("");
  std::string written = plain.take();
  EXPECT_TRUE(written.starts_with("0x")) << written;
  EXPECT_EQ(written.find("Most recent exception"), std::string::npos);

  // The first capture has already given standard output back through take(), so its destructor
  // changes nothing when both objects go at the end.
  captured_output handling(STDOUT_FILENO);
  try {
    throw errors::use_error("boom");
  } catch (...) {
    // Called inside the handler, because only there is an exception current and able to be
    // reported.
    call_stack::dump_call_stack("Prefix");
  }
  written = handling.take();
  EXPECT_TRUE(written.starts_with("Prefix\n0x")) << written;
  EXPECT_NE(written.find("\nMost recent exception: use_error: boom\n"), std::string::npos)
      << written;
}

// Global because the handlers are passed as plain function pointers and cannot capture a local
// list.
std::vector<std::string> seen_by_handler;

void recording_function(std::string_view domain, GLogLevelFlags, std::string_view message) {
  // The bar makes an empty domain visible: a null domain with "no domain" is recorded as "|no
  // domain".
  seen_by_handler.push_back(std::string(domain) + "|" + std::string(message));
}

void failing_function(std::string_view, GLogLevelFlags, std::string_view) {
  throw errors::use_error("inside");
}

TEST_F(CallStack, DefaultHandlerAdapterPassesTextsAndSwallowsFailures) {
  seen_by_handler.clear();
  // The function to call travels as the user data pointer, cast to gpointer. A null domain must
  // arrive as an empty view.
  call_stack::log_func(nullptr, G_LOG_LEVEL_WARNING, "no domain",
                       reinterpret_cast<gpointer>(&recording_function));
  call_stack::log_func("D", G_LOG_LEVEL_WARNING, "text",
                       reinterpret_cast<gpointer>(&recording_function));
  EXPECT_EQ(seen_by_handler, (std::vector<std::string>{"|no domain", "D|text"}));
  // GLib calls log handlers from C code, through which an exception must not pass, so the adapter
  // has to stop it.
  EXPECT_NO_THROW(call_stack::log_func("D", G_LOG_LEVEL_WARNING, "text",
                                       reinterpret_cast<gpointer>(&failing_function)));
}

TEST_F(CallStack, TheDefaultHandlerTracesEveryOtherDomain) {
  // Without arguments it sets the default handler, which GLib uses for domains that have no
  // handler of their own, such as "Test-Any".
  call_stack::set_log_trace();
  log_warning("Test-Any", "anything");
  wait_for_window_text("Test-Any anything\n0x");
  EXPECT_TRUE(window_text().starts_with("Test-Any anything\n0x")) << window_text();
}

// Last: the router cannot start again once it has quit.
TEST_F(CallStack, AfterQuittingMessagesGoToStandardOutput) {
  call_stack::set_log_trace("Test-Out", all_levels);
  // Quits after the handler is installed, so the same handler now has to manage without the
  // window.
  router::quit();
  captured_output out(STDOUT_FILENO);
  log_warning("Test-Out", "gone");
  // No loop runs between logging and reading, so the text must have been written by the time the
  // log call returned.
  const std::string written = out.take();
  EXPECT_TRUE(written.starts_with("Test-Out gone\n0x")) << written;
  EXPECT_TRUE(written.ends_with("\n"));
  EXPECT_NE(written.find("AfterQuittingMessagesGoToStandardOutput"), std::string::npos);
}

}  // namespace
