// The request registry and the completion service with the real router, and the router's
// prompt service of posts.
#include "io_fixture.hpp"

namespace {

using namespace io_test;
using vmr_io::no_request;

// The expected 0 presumes that nothing was registered earlier in the process. The handler is told
// its request's number during registration, so it has recorded 1 here and nothing of the first
// request, which was registered without a handler.
TEST(Registry, NumbersAreConsecutiveFromZero) {
  scripted_request first(rf_address(1));
  scripted_request second(rf_address(1));
  recording_handler handler;
  vmr_io::register_(nullptr, &first);
  vmr_io::register_(&handler, &second);
  EXPECT_EQ(first.no, 0);
  EXPECT_EQ(second.no, 1);
  EXPECT_EQ(handler.numbers, std::vector<vmr_io::settings_sequence_no>{1});
  EXPECT_TRUE(first.is_handled());
  EXPECT_TRUE(second.is_handled());
}

TEST(Registry, CompletionWithoutHandlerLeavesAtOnceAndSilently) {
  scripted_request request(rf_address(1));
  vmr_io::register_(nullptr, &request);
  // Marks the request as the one its cube is working on. A completion without a handler leaves
  // this mark alone, so the test clears it itself before completing a second time.
  vmr_io::set_current(request.cube, request.no);
  request.complete(false);
  EXPECT_FALSE(request.is_handled());
  EXPECT_EQ(vmr_io::current_of(request.cube), request.no);  // left as the worker set it
  vmr_io::set_current(request.cube, no_request);
  request.complete(false);                             // no longer registered: nothing
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST(Registry, CompletionReachesTheHandlerOnceThroughTheGtkThread) {
  recording_handler handler;
  scripted_request request(rf_address(1));
  vmr_io::register_(&handler, &request);
  vmr_io::set_current(request.cube, request.no);
  // Completing on another thread only hands the outcome over; the handler is called once the GTK
  // thread pumps its loop. The argument picks the event: true gives "canceled", false gives
  // "finished".
  off_gtk_thread([&] { request.complete(true); });
  ASSERT_TRUE(pump_until([&] { return !handler.events.empty(); }));
  EXPECT_EQ(handler.events, std::vector<std::string>{"canceled"});
  EXPECT_FALSE(request.is_handled());
  // With a handler, completion also clears the cube's current request and the request's client
  // handle, unlike the case without one.
  EXPECT_EQ(vmr_io::current_of(request.cube), no_request);
  EXPECT_FALSE(request.client.is_valid());
}

TEST(Registry, DestroyedHandlerWidgetEndsItsInterest) {
  recording_handler handler;
  scripted_request request(rf_address(1));
  vmr_io::register_(&handler, &request);
  handler.destroy_widget();
  EXPECT_TRUE(request.is_handled());  // the request runs on
  // With its handler's widget destroyed, the request completes as if it never had a handler: it is
  // unregistered on return, without any pumping.
  request.complete(false);
  EXPECT_FALSE(request.is_handled());
  // Gives a wrongly posted notification time to arrive; without this the empty event list would
  // prove nothing.
  gtk_test_support::pump_for(100ms);
  EXPECT_TRUE(handler.events.empty());
}

TEST(Registry, ReplacedHandlerHearsOfTheCompletion) {
  recording_handler first;
  recording_handler second;
  scripted_request request(rf_address(1));
  vmr_io::register_(&first, &request);
  // The number after the only registered one is unknown, so the call returns false. A null handler
  // throws instead, and neither call disturbs the registration that the third one then changes.
  EXPECT_FALSE(vmr_io::replace_handler(request.no + 1, &second));
  EXPECT_THROW((void)vmr_io::replace_handler(request.no, nullptr), errors::constraint_error);
  EXPECT_TRUE(vmr_io::replace_handler(request.no, &second));
  EXPECT_TRUE(second.numbers.empty());  // registered is not called again
  first.destroy_widget();               // the old watch is gone: nothing changes
  request.complete(false);
  ASSERT_TRUE(pump_until([&] { return !second.events.empty(); }));
  EXPECT_EQ(second.events, std::vector<std::string>{"finished"});
  EXPECT_TRUE(first.events.empty());
}

TEST(Registry, CompletionWhileExitingStillReachesTheHandler) {
  recording_handler handler;
  scripted_request request(rf_address(1));
  vmr_io::register_(&handler, &request);
  // Forwarding messages are dropped in this state, but a completion must still get through to its
  // handler.
  vmr_trace::set_exiting();
  off_gtk_thread([&] { request.complete(false); });
  ASSERT_TRUE(pump_until([&] { return !handler.events.empty(); }));
  EXPECT_EQ(handler.events, std::vector<std::string>{"finished"});
}

TEST(Registry, CompletionAgainstABusyRouterStillReachesTheHandler) {
  recording_handler handler;
  scripted_request request(rf_address(1));
  vmr_io::register_(&handler, &request);
  // With room for a single post, the trace request sent first in the thread fills the queue, and
  // the completion then finds it full.
  gtk::main::router::set_max_asynchronous(1);
  // The GTK thread does not run its loop while the thread fills the queue and completes.
  std::thread thread([&] {
    vmr_io::trace_messages::send(&vmr_io::service, vmr_io::trace_request{});
    const auto start = std::chrono::steady_clock::now();
    request.complete(false);
    // The elapsed time shows that complete keeps trying for a while before it returns without
    // having delivered.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  });
  // Joining blocks the GTK thread, so nothing can empty the queue until complete has returned.
  thread.join();
  gtk::main::router::set_max_asynchronous(100);
  EXPECT_TRUE(request.is_handled());  // completing, never stuck there
  ASSERT_TRUE(pump_until([&] { return !handler.events.empty(); }));
  EXPECT_EQ(handler.events, std::vector<std::string>{"finished"});
  // The event can be recorded before the registration ends, so the loop runs on until the request
  // has left; the check that follows gives the verdict.
  pump_until([&] { return !request.is_handled(); });
  EXPECT_FALSE(request.is_handled());
}

TEST(Registry, ReportsOfSilentRequestsGoToTheTrace) {
  trace_file trace;
  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  // Takes over the widget's floating reference, since no container does so here.
  g_object_ref_sink(box->get_widget());
  vmr_io::set_trace_box(box);
  scripted_request request(rf_address(1));
  off_gtk_thread([&] { request.report("Timed out when trying to test", "Communication error"); });
  ASSERT_TRUE(pump_until([&] { return trace.has("! Timed out when trying to test"); }));
  // Unset before the widget is destroyed, so that no later trace line is sent to a dead box.
  vmr_io::set_trace_box(nullptr);
  gtk_widget_destroy(box->get_widget());
}

// Services of the forwarding messages: nothing without a GUI, nothing while exiting.
TEST(Messages, ForwardingNeedsTheGuiAndStopsWhenExiting) {
  recording_gui gui;
  vmr_io::cube_statistics_message statistics{rf_address(0x0A0B0C), 42};
  // This message is dropped, not kept for later: the list checked below holds one statistics
  // entry, although the service is called twice before it.
  vmr_io::service(statistics);  // no GUI yet
  vmr_io::set_gui(&gui);
  vmr_io::service(statistics);
  vmr_io::update_version_message version{1, 2, vmr_io::version_status::uptodate};
  vmr_io::service(version);
  vmr_io::set_auto_scale();
  EXPECT_EQ(gui.calls,
            (std::vector<std::string>{"statistics 0A0B0C 42", "update_version", "set_auto_scale"}));
  vmr_trace::set_exiting();
  vmr_io::service(statistics);
  EXPECT_EQ(gui.calls.size(), 3u);
  // The GUI is a local object, so the pointer to it must be withdrawn before the test returns.
  vmr_io::set_gui(nullptr);
}

TEST(Messages, AFailingGuiIsLoggedWithTheServiceName) {
  struct failing_gui : recording_gui {
    void update_cube_statistics(rf_address, int) override {
      throw errors::use_error("no tree");
    }
  } gui;
  vmr_io::set_gui(&gui);
  vmr_io::cube_statistics_message statistics{rf_address(1), 1};
  // The exception must not leave the service; it turns up as one logged fault that names the
  // service.
  vmr_io::service(statistics);
  vmr_io::set_gui(nullptr);
  const auto faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("Fault: use_error: no tree in VMR_IO.Service (Cube_Statistics_Messages)"),
            std::string::npos)
      << faults[0];
}

// A post wakes the main loop at once; the 0.2 s timer is only the fallback.
TEST(Router, APostIsServicedWithoutWaitingForTheTimer) {
  // Static because the servicing lambda captures nothing and can reach the flag only this way.
  static std::atomic<bool> serviced{false};
  struct flag {};
  pump_until([] { return false; }, 50ms);
  std::thread thread([] {
    gtk::main::router::generic_message<flag>::send([](flag&) { serviced.store(true); }, flag{});
  });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([] { return serviced.load(); }));
  thread.join();
  // The bound lies below the timer's 200 ms, so a post that had to wait a full period would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
}

// Threads that keep posting cannot hold the main loop inside one servicing pass.
TEST(Router, BusyPostersDoNotFreezeTheMainLoop) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  struct tick {};
  for (int index = 0; index < 8; ++index) {
    posters.emplace_back([&] {
      while (!stop.load()) {
        try {
          // A refused post throws busy_error, which is swallowed so that the thread tries again at
          // once and the load never lets up.
          gtk::main::router::generic_message<tick>::send(
              [](tick&) { g_usleep(200); }, tick{}, std::chrono::milliseconds(50));
        } catch (const gtk::main::router::busy_error&) {
        }
      }
    });
  }
  std::vector<std::chrono::steady_clock::time_point> beats;
  // The beats come from the same loop that services the posts, so a gap between two of them shows
  // how long the loop was held. Unhindered, 1.5 s at 20 ms gives about 75 beats.
  const guint timer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        static_cast<decltype(beats)*>(data)->push_back(std::chrono::steady_clock::now());
        return G_SOURCE_CONTINUE;
      },
      &beats);
  gtk_test_support::pump_for(1500ms);
  stop.store(true);
  for (auto& poster : posters) poster.join();
  // The timer writes into the local vector, so it goes before the vector does; the pumping after
  // it services posts left in the queue.
  g_source_remove(timer);
  gtk_test_support::pump_for(100ms);
  // Without this check a frozen loop would pass: with fewer than two beats there is no gap to
  // measure and the longest stays zero.
  ASSERT_GE(beats.size(), 3u);
  std::chrono::steady_clock::duration longest{};
  for (std::size_t index = 1; index < beats.size(); ++index) {
    longest = std::max(longest, beats[index] - beats[index - 1]);
  }
  // Frozen, the loop would show no beat for the whole 1.5 s; a loaded machine may hold one
  // pass of eight busy posters for a few hundred milliseconds.
  EXPECT_LT(longest, 1000ms);
}

}  // namespace
