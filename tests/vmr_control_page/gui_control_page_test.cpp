// The control page on real widgets: what it shows from the stored settings, how it reads its
// durations, and switching a script on and off by clicking the check button, with Debian's
// libpython3.11 running the fixture scripts.
#include <cstdlib>

#include "gtk/recent_manager_keys.hpp"
#include "io_fixture.hpp"
#include "vmr_control_page.hpp"

namespace {

using namespace io_test;
using namespace std::chrono_literals;
namespace keys = gtk::recent_manager_keys;
using vmr_control_page::python_control;

// The path of the interpreter library comes from the build. An empty result means the build
// defined none, and the tests that have to run a script then skip themselves.
std::string python_library() {
#ifdef VARMORA_LIBPYTHON
  return VARMORA_LIBPYTHON;
#else
  return {};
#endif
}

std::string text(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
std::string label(GtkWidget* widget) { return gtk_label_get_text(GTK_LABEL(widget)); }

// The page takes its stored settings while it is created, so a test stores its keys first and
// calls build() afterwards. A key stored later would not reach the widgets.
class ControlPage : public worker_fixture {
protected:
  void SetUp() override {
    // Both variables steer where an embedded interpreter looks for its standard library and
    // modules. Values inherited from the caller's shell could make the scripts run against another
    // Python installation.
    unsetenv("PYTHONHOME");
    unsetenv("PYTHONPATH");
    worker_fixture::SetUp();
  }
  void TearDown() override {
    if (page_ != nullptr) gtk_widget_destroy(page_->get_widget());
    // The main loop keeps running until no Python worker is left, so that the base fixture is not
    // torn down under a worker that still ends.
    pump_until([] { return !python_control::is_any_alive(); });
    worker_fixture::TearDown();
  }
  vmr_control_page::vmr_control build() {
    page_ = vmr_control_page::gtk_control_new();
    // The page is put into no container, so its floating reference is sunk here to give the widget
    // an owner.
    g_object_ref_sink(page_->get_widget());
    return page_;
  }
  vmr_control_page::vmr_control page_ = nullptr;
};

TEST_F(ControlPage, FirstStartShowsTheDefaults) {
  const auto page = build();
  EXPECT_FALSE(page->is_enabled());
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(page->method)), 0);
  EXPECT_EQ(text(page->file_name), "");
  EXPECT_EQ(text(page->period), "10");
  EXPECT_EQ(text(page->start_delay), "5");
  EXPECT_EQ(label(page->library_label), "Python library");
  EXPECT_EQ(label(page->sample_label), std::string(vmr_control_page::python_sample));
  EXPECT_NE(text(page->library_name).find("libpython3"), std::string::npos);
  for (GtkWidget* widget : {page->method, page->file_name, page->period, page->start_delay,
                            page->browse_file}) {
    EXPECT_TRUE(gtk_widget_get_sensitive(widget));
  }
}

TEST_F(ControlPage, TheStoredLanguageChoosesLibraryAndSample) {
  // Text that is no number, such as "x", selects entry 0 just like a stored "0".
  const struct {
    const char* stored;
    int index;
    const char* library_label;
  } cases[] = {{"1", 1, "Julia library"}, {"x", 0, "Python library"}, {"0", 0, "Python library"}};
  for (const auto& item : cases) {
    keys::store("control-method", item.stored);
    const auto page = build();
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(page->method)), item.index) << item.stored;
    EXPECT_EQ(label(page->library_label), item.library_label) << item.stored;
    if (item.index == 1) {
      EXPECT_EQ(text(page->library_name), "libjulia.so.1");
      EXPECT_EQ(label(page->sample_label), std::string(vmr_control_page::julia_sample));
    }
    gtk_widget_destroy(page->get_widget());
    // Cleared because TearDown destroys whatever page_ still points to, and the last round's page
    // is already gone.
    page_ = nullptr;
  }
}

TEST_F(ControlPage, DurationsAreReadInSinglePrecision) {
  const auto page = build();
  // The float nearest to 0.1 is about 0.10000000149, which gives 100000001 ns after the fraction
  // is cut; in double precision it would be 100000000 ns. 2.5 has an exact float, so no such
  // remainder shows.
  const struct {
    const char* entry;
    vmr_control_page::duration value;
    const char* after;
  } cases[] = {
      {"2.5", 2500ms, "2.5"},     {"0.1", 100000001ns, "0.1"}, {" 3 ", 3s, " 3 "},
      {"-3", 0s, "0.0"},          {"ten", 1s, "1.0"},          {"", 1s, "1.0"},
      {"1e10", 1s, "1.0"},        {"2.5s", 1s, "1.0"},
  };
  for (const auto& item : cases) {
    gtk_entry_set_text(GTK_ENTRY(page->period), item.entry);
    // Reading also corrects the entry. An accepted text stays as typed, blanks included; -3 is
    // raised to zero and rewritten as "0.0"; text that cannot be used gives one second and "1.0".
    // 1e10 is a number, but in seconds it exceeds the roughly 9.2e9 that a signed 64-bit
    // nanosecond count can hold.
    EXPECT_EQ(page->get_each(), item.value) << item.entry;
    EXPECT_EQ(text(page->period), item.after) << item.entry;
  }
}

TEST_F(ControlPage, ClickingEnableRunsTheScriptAndStoresTheChoice) {
  if (python_library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  keys::store("control-julia-library", "/opt/julia/libjulia.so");
  const auto page = build();
  const std::string script = std::string(VARMORA_SCRIPTS_DIR) + "/counting.py";
  gtk_entry_set_text(GTK_ENTRY(page->library_name), python_library().c_str());
  gtk_entry_set_text(GTK_ENTRY(page->file_name), script.c_str());
  gtk_entry_set_text(GTK_ENTRY(page->period), "0.05");
  gtk_button_clicked(GTK_BUTTON(page->enable));
  ASSERT_TRUE(page->is_enabled());
  // The calls receive None, then 1, then 2, so this line proves that a third call ran and that
  // results are handed on.
  EXPECT_TRUE(pump_until([&] { return trace_.has("counting got 2"); }));
  EXPECT_EQ(keys::restore("enable-control", ""), "on");
  EXPECT_EQ(keys::restore("control-file", ""), script);
  EXPECT_EQ(keys::restore("control-period", ""), "0.05");
  EXPECT_EQ(keys::restore("control-python-library", ""), python_library());
  // Switching Python on must leave the other language's stored library as it was.
  EXPECT_EQ(keys::restore("control-julia-library", ""), "/opt/julia/libjulia.so");
  // While it runs, the choices cannot change; the loaded library stays for good.
  EXPECT_FALSE(gtk_widget_get_sensitive(page->file_name));
  EXPECT_FALSE(gtk_widget_get_sensitive(page->method));

  // Set from code, the text changes although the script runs. The check after the stop finds 0.05
  // still stored: switching off writes the switch, not the period.
  gtk_entry_set_text(GTK_ENTRY(page->period), "99");
  gtk_button_clicked(GTK_BUTTON(page->enable));
  EXPECT_FALSE(page->is_enabled());
  EXPECT_TRUE(pump_until([&] { return trace_.has("Python stop completed"); }));
  EXPECT_EQ(keys::restore("enable-control", ""), "off");
  EXPECT_EQ(keys::restore("control-period", ""), "0.05");
  EXPECT_TRUE(gtk_widget_get_sensitive(page->file_name));
  EXPECT_FALSE(gtk_widget_get_sensitive(page->library_name));
}

TEST_F(ControlPage, AScriptThatCannotStartLeavesTheSwitchOff) {
  if (python_library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  // A stored "on" makes the page try the start while it is being built, so no click is needed
  // here.
  keys::store("enable-control", "on");
  keys::store("control-python-library", python_library());
  keys::store("control-file", std::string(VARMORA_SCRIPTS_DIR) + "/no_controller.py");
  const auto page = build();
  EXPECT_FALSE(page->is_enabled());
  // Not interactive: the reason goes to the trace, and the stored switch stays on until the
  // user toggles it.
  EXPECT_TRUE(pump_until([&] { return !trace_.with("Unable to find method").empty(); }));
  EXPECT_EQ(keys::restore("enable-control", ""), "on");
}

}  // namespace
