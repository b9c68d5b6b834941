// The main-loop router under real threads. The router is one per process and cannot be
// restarted, so the tests of this file run in order: before init, active, quitted.
#include "gtk/main/router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "gtk_test_main.hpp"

namespace router = gtk::main::router;
using namespace std::chrono_literals;

namespace {

GtkWidget* main_window = nullptr;

// Starts the router once per process with a main window and a short period.
void start_router() {
  if (main_window != nullptr) return;
  main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  router::init(GTK_WINDOW(main_window), 0.01s, 4711);
}

// A request that records that it ran, optionally failing.
class recording_request : public router::request_data {
public:
  explicit recording_request(std::atomic<int>& runs, bool fail = false)
      : runs_(runs), fail_(fail) {}
  void service() override {
    ++runs_;
    if (fail_) throw errors::data_error("service failed");
  }

private:
  std::atomic<int>& runs_;
  bool fail_;
};

std::size_t pending() {
  const std::string info = router::get_request_info();
  return std::stoul(info.substr(std::string("requests: pending ").size()));
}

// Waits on the GTK thread (without running the main loop) until `count` items are queued.
bool wait_pending(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pending() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct counter_message {
  int value = 0;
  std::string text;
};
using counter_messages = router::generic_message<counter_message>;

std::atomic<int> handled{0};
std::vector<counter_message> seen;  // GTK thread only

void record(counter_message& message) {
  seen.push_back(message);
  ++handled;
}

void fail_on_odd(counter_message& message) {
  ++handled;
  if (message.value % 2 != 0) throw errors::use_error("odd value");
}

}  // namespace

TEST(Router, BeforeInitFailsWithOneRecord) {
  if (router::is_gtk_thread()) GTEST_SKIP() << "router already started in this process";
  EXPECT_EQ(router::get_request_info(),
            "requests: pending 0, ready 0, free 0, allocated 0, max async 100");
  gtk_test::take_faults();
  std::atomic<int> runs{0};
  auto outcome = std::async(std::launch::async, [&] {
    recording_request data(runs);
    router::request(data);
  });
  EXPECT_THROW(outcome.get(), errors::program_error);
  EXPECT_THROW(counter_messages::send(&record, {}), errors::program_error);
  EXPECT_EQ(gtk_test::take_faults(),
            std::vector<std::string>{"No main task active in Gtk.Main.Router.Request"});
  EXPECT_EQ(runs, 0);
}

TEST(Router, SecondInitChangesOnlyThePort) {
  start_router();
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  router::init(GTK_WINDOW(other), 5s, 99);
  EXPECT_EQ(router::get_parent(), GTK_WINDOW(main_window));
  EXPECT_EQ(router::get_parent(GTK_WINDOW(other)), GTK_WINDOW(other));
  EXPECT_EQ(router::get_editor_port(), 99u);
  gtk_widget_destroy(other);
  EXPECT_TRUE(router::is_active());
  EXPECT_EQ(router::where("Request"), " in Gtk.Main.Router.Request");
}

// Three workers wait at once; the second one's service fails. Meanwhile a request of the
// GTK thread itself runs at once, ahead of the queued ones.
TEST(Router, SynchronousRequestsCarryTheirOutcomeToEachCaller) {
  start_router();
  std::atomic<int> runs{0};
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(std::launch::async, [&runs, i] {
      recording_request data(runs, i == 1);
      router::request(data);
    }));
    ASSERT_TRUE(wait_pending(static_cast<std::size_t>(i + 1)));
  }
  std::atomic<int> in_place{0};
  recording_request here(in_place);
  router::request(here);
  EXPECT_EQ(in_place, 1);
  EXPECT_EQ(runs, 0);

  ASSERT_TRUE(gtk_test::pump_until([&] {
    for (auto& caller : callers) {
      if (caller.wait_for(0s) != std::future_status::ready) return false;
    }
    return true;
  }));
  EXPECT_EQ(runs, 3);
  EXPECT_NO_THROW(callers[0].get());
  try {
    callers[1].get();
    ADD_FAILURE() << "no exception";
  } catch (const errors::data_error& e) {
    EXPECT_STREQ(e.what(), "service failed");
  }
  EXPECT_NO_THROW(callers[2].get());
  EXPECT_TRUE(router::get_request_info().starts_with("requests: pending 0, ready 0,"));
}

// A request skipped for nesting is an error in its caller, not a silent success.
TEST(Router, TooDeeplyNestedRequestFailsInItsCaller) {
  start_router();
  struct nested : router::request_data {
    int depth = 0;
    int deepest = 0;
    void service() override {
      ++depth;
      deepest = std::max(deepest, depth);
      router::request(*this);
    }
  } data;
  EXPECT_THROW(router::request(data), errors::use_error);
  EXPECT_EQ(data.deepest, 100);
  // The depth is restored: the next request runs normally.
  std::atomic<int> runs{0};
  recording_request plain(runs);
  router::request(plain);
  EXPECT_EQ(runs, 1);
}

// The timer fires inside a main loop run by the 100th nested service: a worker's request
// it cannot run fails in the worker instead of returning as if it had run.
TEST(Router, WorkerRequestSkippedForNestingFailsInTheWorker) {
  start_router();
  std::atomic<int> runs{0};
  std::future<void> worker;
  struct nested : router::request_data {
    int depth = 0;
    std::function<void()> innermost;
    void service() override {
      if (++depth == 100) {
        innermost();
      } else {
        router::request(*this);
      }
    }
  } data;
  data.innermost = [&] {
    worker = std::async(std::launch::async, [&runs] {
      recording_request request(runs);
      router::request(request);
    });
    ASSERT_TRUE(wait_pending(1));
    ASSERT_TRUE(
        gtk_test::pump_until([&] { return worker.wait_for(0s) == std::future_status::ready; }));
  };
  router::request(data);
  EXPECT_THROW(worker.get(), errors::use_error);
  EXPECT_EQ(runs, 0);
}

TEST(Router, ParameterlessCallbackRunsOnTheGtkThread) {
  start_router();
  static std::atomic<bool> on_gtk{false};
  auto caller = std::async(std::launch::async,
                           [] { router::request(+[] { on_gtk = router::is_gtk_thread(); }); });
  ASSERT_TRUE(
      gtk_test::pump_until([&] { return caller.wait_for(0s) == std::future_status::ready; }));
  caller.get();
  EXPECT_TRUE(on_gtk);
}

TEST(RouterMessages, MessageOnTheGtkThreadRunsLaterFromTheMainLoop) {
  start_router();
  handled = 0;
  seen.clear();
  counter_message message{7, "seven"};
  counter_messages::send(&record, message);
  message.text = "changed";
  EXPECT_EQ(handled, 0);
  ASSERT_TRUE(gtk_test::pump_until([] { return handled == 1; }));
  EXPECT_EQ(seen.at(0).text, "seven");
}

TEST(RouterMessages, WorkerMessagesKeepTheirOrderAndValues) {
  start_router();
  handled = 0;
  seen.clear();
  auto sender = std::async(std::launch::async, [] {
    counter_message message;
    for (int i = 0; i < 20; ++i) {
      message.value = i;
      message.text = "m" + std::to_string(i);
      counter_messages::send(&record, message, 5s);
    }
  });
  ASSERT_TRUE(gtk_test::pump_until([] { return handled == 20; }));
  sender.get();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(seen.at(static_cast<std::size_t>(i)).value, i);
    EXPECT_EQ(seen.at(static_cast<std::size_t>(i)).text, "m" + std::to_string(i));
  }
}

// While the GTK thread is blocked, a worker's 101st message waits its time-out and gets
// busy_error with the router's state; its handler never runs and no item is lost.
TEST(RouterMessages, HundredFirstMessageIsBusy) {
  start_router();
  handled = 0;
  seen.clear();
  std::string busy_text;
  std::thread worker([&] {
    for (int i = 0; i < 101; ++i) {
      try {
        counter_messages::send(&record, {i, "x"}, 100ms);
      } catch (const router::busy_error& e) {
        busy_text = std::to_string(i) + ": " + e.what();
      }
    }
  });
  worker.join();  // the GTK thread runs no main loop meanwhile
  EXPECT_TRUE(busy_text.starts_with(
      "100: Current state requests: pending 100, ready 0, free 0, allocated "))
      << busy_text;
  EXPECT_TRUE(busy_text.ends_with(", max async 100")) << busy_text;
  ASSERT_TRUE(gtk_test::pump_until([] { return handled == 100; }));
  gtk_test::pump_for(50ms);
  EXPECT_EQ(handled, 100);
  EXPECT_EQ(seen.back().value, 99);
  // Every allocated item is back on the free list.
  const std::string info = router::get_request_info();
  const auto free_at = info.find("free ") + 5;
  const auto allocated_at = info.find("allocated ") + 10;
  EXPECT_EQ(std::stoul(info.substr(free_at)), std::stoul(info.substr(allocated_at))) << info;
}

TEST(RouterMessages, AWaitingSenderProceedsWhenRoomIsMade) {
  start_router();
  handled = 0;
  router::set_max_asynchronous(2);
  auto sender = std::async(std::launch::async, [] {
    for (int i = 0; i < 3; ++i) counter_messages::send(&record, {i, ""}, 10s);
  });
  ASSERT_TRUE(wait_pending(2));
  EXPECT_EQ(sender.wait_for(50ms), std::future_status::timeout);  // the third waits
  ASSERT_TRUE(gtk_test::pump_until([] { return handled == 3; }));
  EXPECT_NO_THROW(sender.get());
  router::set_max_asynchronous(100);
  EXPECT_EQ(router::get_max_asynchronous(), 100u);
}

// While the GTK thread waits for other threads, room cannot come: a sender waiting for it
// and one arriving meanwhile are refused at once, not after their time-out. Once the wait
// ends, senders wait for room again.
TEST(RouterMessages, WhileTheGtkThreadWaitsAFullQueueRefusesAtOnce) {
  start_router();
  handled = 0;
  router::set_max_asynchronous(2);
  auto waiting = std::async(std::launch::async, [] {
    for (int i = 0; i < 3; ++i) counter_messages::send(&record, {i, ""}, 60s);
  });
  ASSERT_TRUE(wait_pending(2));
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  {
    const router::waiting_scope scope;
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), router::busy_error);
    auto arriving = std::async(std::launch::async, [] { counter_messages::send(&record, {3, ""}, 60s); });
    ASSERT_EQ(arriving.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(arriving.get(), router::busy_error);
  }
  auto after = std::async(std::launch::async, [] { counter_messages::send(&record, {4, ""}, 10s); });
  EXPECT_EQ(after.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(gtk_test::pump_until([] { return handled == 3; }));
  EXPECT_NO_THROW(after.get());
  router::set_max_asynchronous(100);
}

TEST(RouterMessages, FailingHandlerLogsOneRecordAndLaterMessagesRun) {
  start_router();
  handled = 0;
  gtk_test::take_faults();
  auto sender = std::async(std::launch::async, [] {
    for (int i = 0; i < 4; ++i)
      router::generic_message<counter_message>::send(&fail_on_odd, {i, ""}, 5s);
  });
  ASSERT_TRUE(gtk_test::pump_until([] { return handled == 4; }));
  sender.get();
  const auto faults = gtk_test::take_faults();
  ASSERT_EQ(faults.size(), 2u);
  for (const auto& fault : faults) {
    EXPECT_EQ(fault, "use_error: odd value in Gtk.Main.Router.Generic_Message.Service");
  }
}

// say() from a worker shows a box on the GTK thread, transient for the window of the
// given widget, and returns once it is answered.
TEST(RouterMessages, SayShowsABoxForTheParentsWindowAndWaits) {
  start_router();
  GtkWidget* dialog_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* inside = gtk_label_new("x");
  gtk_container_add(GTK_CONTAINER(dialog_window), inside);
  struct seen_box {
    GtkWindow* transient = nullptr;
    std::string title;
    bool answered = false;
  };
  static seen_box box;
  box = {};
  // Answers the box from the nested main loop of the dialog.
  const guint answer = g_timeout_add(
      20,
      +[](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* cell = windows; cell != nullptr; cell = cell->next) {
          if (GTK_IS_DIALOG(cell->data) && gtk_widget_get_visible(GTK_WIDGET(cell->data))) {
            box.transient = gtk_window_get_transient_for(GTK_WINDOW(cell->data));
            box.title = gtk_window_get_title(GTK_WINDOW(cell->data));
            box.answered = true;
            gtk_dialog_response(GTK_DIALOG(cell->data), GTK_RESPONSE_OK);
          }
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  auto caller = std::async(std::launch::async, [inside] {
    router::say("Something happened", "Notice", "gtk-dialog-info", GTK_JUSTIFY_LEFT, inside);
  });
  ASSERT_TRUE(
      gtk_test::pump_until([&] { return caller.wait_for(0s) == std::future_status::ready; }));
  caller.get();
  g_source_remove(answer);
  EXPECT_TRUE(box.answered);
  EXPECT_EQ(box.transient, GTK_WINDOW(dialog_window));
  EXPECT_EQ(box.title, "Notice");
  gtk_widget_destroy(dialog_window);
}

// Destroying the main window from inside a worker's service: that worker's request has
// run and returns normally (its object is still in use until the service ends); every
// queued synchronous request and waiting sender is released with quit_error; the queued
// messages are freed unhandled. Under AddressSanitizer nothing touches freed memory.
TEST(RouterQuit, DestroyingTheMainWindowReleasesEveryWaiter) {
  start_router();
  handled = 0;
  router::set_max_asynchronous(2);

  struct destroying_request : router::request_data {
    std::vector<int> trail = std::vector<int>(16, 0);
    void service() override {
      gtk_widget_destroy(main_window);
      // The caller's object is still used after quitting.
      for (int& step : trail) step = 1;
    }
  };
  auto first = std::async(std::launch::async, [] {
    auto data = std::make_unique<destroying_request>();
    router::request(*data);
    return data->trail.back();
  });
  ASSERT_TRUE(wait_pending(1));
  std::atomic<int> runs{0};
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(std::async(std::launch::async, [&runs] {
      auto data = std::make_unique<recording_request>(runs);
      router::request(*data);
    }));
    ASSERT_TRUE(wait_pending(2 + static_cast<std::size_t>(i)));
  }
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(std::async(std::launch::async, [] {
      counter_messages::send(&record, {0, std::string(64, 'a')}, 10s);
    }));
    ASSERT_TRUE(wait_pending(4 + static_cast<std::size_t>(i)));
  }
  waiters.push_back(std::async(std::launch::async, [] {
    counter_messages::send(&record, {0, "no room"}, 30s);
  }));

  ASSERT_TRUE(
      gtk_test::pump_until([&] { return first.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(first.get(), 1);
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    ASSERT_EQ(waiters[i].wait_for(10s), std::future_status::ready);
    if (i == 2 || i == 3) {
      EXPECT_NO_THROW(waiters[i].get()) << i;  // queued before quitting, then freed
    } else {
      EXPECT_THROW(waiters[i].get(), router::quit_error) << i;
    }
  }
  EXPECT_EQ(runs, 0);
  gtk_test::pump_for(50ms);
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(router::is_active());
  EXPECT_EQ(router::get_parent(), nullptr);
  const std::string info = router::get_request_info();
  EXPECT_TRUE(info.starts_with("requests: pending 0, ready 0, free 0, allocated ")) << info;
  EXPECT_TRUE(info.ends_with(" [quitted]")) << info;

  // Later requests fail at once, on every thread.
  recording_request here(runs);
  EXPECT_THROW(router::request(here), router::quit_error);
  auto late = std::async(std::launch::async, [&runs] {
    recording_request data(runs);
    EXPECT_THROW(router::request(data), router::quit_error);
    EXPECT_THROW(counter_messages::send(&record, {}), router::quit_error);
    EXPECT_THROW(router::say("x", "y", "gtk-dialog-info"), router::quit_error);
  });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  late.get();
  EXPECT_THROW(router::say("x", "y", "gtk-dialog-info"), router::quit_error);
  EXPECT_EQ(runs, 0);
}
