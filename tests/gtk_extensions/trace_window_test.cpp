// The router's trace window under Xvfb: texts that wait for "_Next", "Con_tinue" and
// "_Close" (pressed with xdotool), the colour cycle, the popup menu's clipboard traceback
// and source location, and the texts' parses.
#include "gtk/main/router/trace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "gdk/color/ihls.hpp"
#include "gtk/main/router/source_location.hpp"
#include "gtk/missed.hpp"
#include "gtk_test_main.hpp"
#include "mnemonic_letters.hpp"
#include "platform/call_chain.hpp"
#include "trace_window_helpers.hpp"

namespace router = gtk::main::router;
using namespace std::chrono_literals;
using namespace trace_window_helpers;

namespace {

TEST(TraceText, SourceLocationsOfTracebackLines) {
  struct location_case {
    const char* line;
    const char* location;  // null: not a location
  };
  const location_case cases[] = {
      {"0x4a3f2c main at /src/varmora/main.cpp:876", "/src/varmora/main.cpp 876"},
      {"0xff f() at a.hpp:12", "a.hpp 12"},
      {"0x1 ns::g(int) at /x/Y.CPP:3", "/x/Y.CPP 3"},
      {"0x1 g at /x/y.Hpp:", "/x/y.Hpp "},
      {"0x1 g at dir at /x/y.cpp:7", "/x/y.cpp 7"},
      {"1x1 g at /x/y.cpp:7", nullptr},
      {"0x1 g in /x/y.cpp:7", nullptr},
      {"0x1 g at /x/y.cc:7", nullptr},
      {"0x1 g at /x/y.adb:7", nullptr},
      {"0x1 g at /x/y.cpp", nullptr},
      {"0x1 g at libglib-2.0.so.0:0", nullptr},
      {"0x1 g in /usr/lib/libgtk-3.so.0", nullptr},
      {"0x", nullptr},
      {"0x.cpp:1", nullptr},
      {"", nullptr},
  };
  for (const location_case& c : cases) {
    const auto found = router::parse_location(c.line);
    if (c.location == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.line;
    } else {
      EXPECT_EQ(found.value_or("(none)"), c.location) << c.line;
    }
  }
}

TEST(TraceText, AddressesPastedFromTheClipboard) {
  struct address_case {
    const char* text;
    std::vector<std::uintptr_t> addresses;
  };
  const address_case cases[] = {
      {"0x1a2B 0xff", {0x1a2b, 0xff}},
      {"   0x10  0x20", {0x10, 0x20}},
      {"0x10 0x20 ", {0x10, 0x20}},
      {"0x", {}},
      {"0x 0x10", {}},
      {"0x10\n0x20", {0x10}},
      {"at 0x10", {}},
      {"0X10", {}},
      {"0x10zz 0x20", {0x10}},
      {"0x123456789abcdef01", {0x23456789abcdef01}},  // higher digits overflow out
      {"", {}},
  };
  for (const address_case& c : cases) {
    EXPECT_EQ(router::read_addresses(c.text), c.addresses) << c.text;
  }
}

class TraceWindow : public testing::Test {
protected:
  void SetUp() override {
    use_private_display();
    start_router();
    close_trace_window();
    unsetenv(router::unattended_variable);
  }
  void TearDown() override {
    close_trace_window();
    setenv(router::unattended_variable, "1", 1);
  }
};

TEST_F(TraceWindow, AWorkersTextsWaitForTheUsersAnswer) {
  std::atomic<int> done{0};
  std::thread worker([&] {
    router::trace("first");
    done = 1;
    router::trace("second");
    done = 2;
    router::trace("third", false);
    done = 3;
    router::trace("fourth", true);
    done = 4;
  });
  script steps;
  // The first text waits although it does not ask for a break.
  steps.add(waiting_for(300ms, [&] { return done.load() == 0; }, [&] {
    EXPECT_TRUE(break_active());
    // Each Alt letter of the window reaches one button.
    EXPECT_EQ(gtk_test_support::shared_mnemonics(trace_dialog()), std::vector<std::string>{});
    click(button("_Next"));
  }));
  // "_Next" leaves "Break" on: the second waits too.
  steps.add(waiting_for(300ms, [&] { return done.load() == 1; }, [&] {
    EXPECT_TRUE(break_active());
    click(button("Con_tinue"));
  }));
  // After "Con_tinue" only a text that asks for a break waits.
  steps.add(waiting_for(300ms, [&] { return done.load() == 3; }, [&] {
    EXPECT_FALSE(break_active());
    click(button("_Next"));
  }));
  EXPECT_TRUE(steps.run([&] { return done.load() == 4; }));
  worker.join();
  EXPECT_EQ(window_text(), "first\nsecond\nthird\nfourth\n");
  EXPECT_FALSE(is_waiting());
}

TEST_F(TraceWindow, ClosingReleasesTheCallerAndTheNextTextOpensAnEmptyWindow) {
  std::atomic<int> done{0};
  std::thread worker([&] {
    router::trace("lost");
    done = 1;
  });
  script steps;
  steps.add(waiting_for(100ms, [&] { return done.load() == 0; }, [&] { click(button("_Close")); }));
  EXPECT_TRUE(steps.run([&] { return done.load() == 1; }));
  worker.join();
  EXPECT_EQ(trace_dialog(), nullptr);

  std::thread again([&] {
    router::trace("fresh");
    done = 2;
  });
  script more;
  more.add(waiting_for(100ms, [&] { return done.load() == 1; }, [&] {
    EXPECT_EQ(window_text(), "fresh\n");
    EXPECT_TRUE(break_active());
    click(button("_Next"));
  }));
  EXPECT_TRUE(more.run([&] { return done.load() == 2; }));
  again.join();
}

// A modal dialog of the program (a file chooser waiting for a name, a message box) takes the
// input of the windows around it, but not the trace window's: its Close answers at once.
TEST_F(TraceWindow, ItAnswersBesideAModalDialog) {
  GtkWidget* modal = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(modal), "Select a file");
  gtk_window_set_modal(GTK_WINDOW(modal), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(modal), 300, 200);
  gtk_widget_show_all(modal);
  std::atomic<int> done{0};
  std::thread worker([&] {
    router::trace("beside a dialog");
    done = 1;
  });
  script steps;
  steps.add(waiting_for(300ms, [&] { return done.load() == 0; }, [&] { click(button("_Close")); }));
  EXPECT_TRUE(steps.run([&] { return done.load() == 1; }));
  if (done.load() == 0) close_trace_window();  // releases the worker of a failed run
  worker.join();
  EXPECT_EQ(trace_dialog(), nullptr);
  gtk_widget_destroy(modal);
}

TEST_F(TraceWindow, TheGtkThreadIsNeverHeldAndAHeldWorkerLeavesTheWindowNotModal) {
  // On the GTK thread even a text asking for a break is shown and the thread goes on.
  router::trace("from the GTK thread", true);
  EXPECT_EQ(window_text(), "from the GTK thread\n");
  EXPECT_FALSE(is_waiting());
  std::atomic<bool> done{false};
  std::thread worker([&] {
    router::trace("held");
    done = true;
  });
  script steps;
  steps.add(waiting_for(100ms, [&] { return !done.load(); }, [&] {
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(trace_dialog())));
    click(button("_Next"));
  }));
  EXPECT_TRUE(steps.run([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(window_text(), "from the GTK thread\nheld\n");
}

TEST_F(TraceWindow, UnattendedRunsShowTextsWithoutWaiting) {
  setenv(router::unattended_variable, "1", 1);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    router::trace("shown", true);
    done = true;
  });
  EXPECT_TRUE(gtk_test::pump_until([&] { return done.load(); }, 10s));
  worker.join();
  EXPECT_EQ(window_text(), "shown\n");
}

// A thread that other work depends on (a server's worker) shows its texts, even those that
// ask for a break, and goes on while nobody answers; the window stays in break mode.
TEST_F(TraceWindow, AThreadOthersDependOnIsNeverHeld) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    router::never_hold_this_thread();
    router::trace("fault record", true);
    router::trace("another");
    done = true;
  });
  EXPECT_TRUE(gtk_test::pump_until([&] { return done.load(); }, 10s));
  worker.join();
  EXPECT_EQ(window_text(), "fault record\nanother\n");
  EXPECT_TRUE(break_active());
  EXPECT_FALSE(is_waiting());
}

TEST_F(TraceWindow, TextsCycleThroughFivePaleColours) {
  setenv(router::unattended_variable, "1", 1);
  const char* texts[] = {"one", "two", "", "four", "five", "six"};
  for (const char* text : texts) router::trace(text);
  EXPECT_EQ(window_text(), "one\ntwo\n\nfour\nfive\nsix\n");

  std::vector<GdkRGBA> slots;
  namespace ihls = gdk::color::ihls;
  for (std::uint32_t slot = 0; slot < 5; ++slot) {
    slots.push_back(gtk::missed::to_rgba(ihls::to_rgb(ihls::val({0, 61440, 7424}, slot, 5), false)));
  }
  const std::vector<GdkRGBA> seen = text_colours();
  ASSERT_EQ(seen.size(), 6U);
  std::size_t first = 5;
  for (std::size_t slot = 0; slot < 5; ++slot) {
    if (gdk_rgba_equal(&seen[0], &slots[slot])) first = slot;
  }
  ASSERT_LT(first, 5U) << "not a colour of the cycle";
  for (std::size_t index = 0; index < seen.size(); ++index) {
    EXPECT_TRUE(gdk_rgba_equal(&seen[index], &slots[(first + index) % 5])) << index;
  }
  // Pale and of equal luminance, all different.
  EXPECT_GT(slots[0].red + slots[0].green + slots[0].blue, 2.4);
  EXPECT_FALSE(gdk_rgba_equal(&slots[0], &slots[1]));
}

TEST_F(TraceWindow, ANewWindowGoesOnWithTheColourCycle) {
  setenv(router::unattended_variable, "1", 1);
  router::trace("a");
  router::trace("b");
  const GdkRGBA first = text_colours().at(0);
  const GdkRGBA second = text_colours().at(1);
  close_trace_window();
  router::trace("c");
  EXPECT_EQ(window_text(), "c\n");
  const GdkRGBA third = text_colours().at(0);
  EXPECT_FALSE(gdk_rgba_equal(&third, &second));
  close_trace_window();
  for (const char* text : {"d", "e", "f"}) router::trace(text);
  // The sixth text has the colour of the first again.
  const GdkRGBA sixth = text_colours().at(2);
  EXPECT_TRUE(gdk_rgba_equal(&sixth, &first));
}

TEST_F(TraceWindow, PopupMenuPastesATracebackAndPreparesTheSourceLocation) {
  setenv(router::unattended_variable, "1", 1);
  router::trace("before");
  router::trace("0x4a3f2c main at /src/varmora/Main.CPP:876");
  router::trace("after");
  call_chain_addresses_on_clipboard();

  GtkWidget* menu = right_click_line(1);
  ASSERT_NE(menu, nullptr) << "no popup menu";
  EXPECT_EQ(router::get_command(), "Editor.edit /src/varmora/Main.CPP 876\n");
  GtkWidget* go = menu_item(menu, "Go to the source location");
  GtkWidget* paste = menu_item(menu, "Paste stack traceback");
  ASSERT_NE(go, nullptr);
  ASSERT_NE(paste, nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(go));
  gtk_menu_item_activate(GTK_MENU_ITEM(paste));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  gtk_test::pump_for(50ms);
  EXPECT_EQ(window_text(), "before\n0x4a3f2c main at /src/varmora/Main.CPP:876\nafter\n" +
                               expected_clipboard_traceback());

  // A line that is no source location: the item is there but insensitive, and the
  // prepared command stays.
  menu = right_click_line(0);
  ASSERT_NE(menu, nullptr);
  go = menu_item(menu, "Go to the source location");
  ASSERT_NE(go, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(go));
  EXPECT_EQ(router::get_command(), "Editor.edit /src/varmora/Main.CPP 876\n");
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
}

}  // namespace
