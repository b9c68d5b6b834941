// The control page's Julia road. No Julia is installed here: what runs everywhere goes as far
// as the loading of the runtime library and its failure; the road behind it runs only where
// VARMORA_JULIA_LIBRARY names an installed Julia 1.6 runtime library (libjulia.so.1).
#include <dlfcn.h>

#include <cstdlib>

#include "gtk/recent_manager_keys.hpp"
#include "io_fixture.hpp"
#include "vmr_control_page.hpp"
#include "vmr_control_page/julia_worker.hpp"

namespace {

using namespace io_test;
using namespace std::chrono_literals;
namespace keys = gtk::recent_manager_keys;

constexpr int julia_index = 1;
const std::string no_library = "/nonexistent/julia/libjulia.so.1";

class JuliaRoad : public worker_fixture {
protected:
  void TearDown() override {
    if (page_ != nullptr) gtk_widget_destroy(page_->get_widget());
    vmr_control_page::stop_julia_worker();
    worker_fixture::TearDown();
  }
  vmr_control_page::vmr_control build() {
    page_ = vmr_control_page::gtk_control_new();
    g_object_ref_sink(page_->get_widget());
    return page_;
  }
  bool traced(const std::string& part, std::size_t count = 1) {
    return pump_until([&] { return trace_.with(part).size() >= count; });
  }
  vmr_control_page::vmr_control page_ = nullptr;
};

TEST_F(JuliaRoad, AStoredScriptWithoutTheLibraryStaysOff) {
  const test_support::temp_dir folder;
  const auto script = folder.path() / "controller.jl";
  test_support::write_file(script, std::string(vmr_control_page::julia_sample));
  keys::store("enable-control", "on");
  keys::store("control-method", std::to_string(julia_index));
  keys::store("control-julia-library", no_library);
  keys::store("control-file", script.string());
  const auto page = build();
  EXPECT_FALSE(page->is_enabled());
  ASSERT_TRUE(traced("Failed to load Julia libarary: "));
  EXPECT_NE(trace_.with("Failed to load Julia libarary: ")[0].find(no_library), std::string::npos);
  // Nothing was started, so the user may still switch it on: the library fails again.
  EXPECT_FALSE(vmr_control_page::julia_loaded);
  gtk_button_clicked(GTK_BUTTON(page->enable));
  EXPECT_FALSE(page->is_enabled());
  EXPECT_TRUE(traced("Failed to load Julia libarary: ", 2));
  EXPECT_FALSE(vmr_control_page::is_julia_worker_running());
  // A switch-on counts as an attempt: the runtime is never started twice in one run.
  EXPECT_TRUE(vmr_control_page::julia_loaded);
  EXPECT_EQ(keys::restore("enable-control", ""), "off");
}

TEST_F(JuliaRoad, TheLibraryIsLoadedBeforeTheFileIsChecked) {
  // With the library missing, no file check is reached and nothing is told to the user.
  for (const char* file : {"", "/nonexistent/controller.jl"}) {
    EXPECT_FALSE(vmr_control_page::start_julia_worker(no_library, file, false, 0s, 1s)) << file;
  }
  EXPECT_TRUE(traced("Failed to load Julia libarary: ", 2));
  EXPECT_TRUE(trace_.with("Julia script file").empty());
  EXPECT_TRUE(trace_.with("No Julia script file specified").empty());
}

// Julia may be entered only from the thread that started it: every start of the process runs
// there. The stand-in runtime cannot read the module's text, so each start fails after the
// runtime's start, and again on the runtime already started.
TEST_F(JuliaRoad, EveryStartRunsOnTheThreadThatStartedTheRuntime) {
  const test_support::temp_dir folder;
  const auto script = folder.path() / "controller.jl";
  test_support::write_file(script, std::string(vmr_control_page::julia_sample));
  for (int start = 1; start <= 3; ++start) {
    EXPECT_FALSE(vmr_control_page::start_julia_worker(JULIA_STUB_RUNTIME, script.string(), false,
                                                      0s, 1s));
    EXPECT_TRUE(traced("Julia start fault:", static_cast<std::size_t>(start))) << start;
  }
  void* stub = dlopen(JULIA_STUB_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(stub, nullptr);
  const auto starts = reinterpret_cast<int (*)()>(dlsym(stub, "fixture_starts"));
  const auto foreign = reinterpret_cast<int (*)()>(dlsym(stub, "fixture_foreign_entries"));
  ASSERT_NE(starts, nullptr);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(foreign(), 0);
  dlclose(stub);
}

// The real road, where a Julia 1.6 runtime library is named.
TEST_F(JuliaRoad, AnInstalledJuliaRunsTheController) {
  const char* library = std::getenv("VARMORA_JULIA_LIBRARY");
  if (library == nullptr || *library == '\0') {
    GTEST_SKIP() << "Julia 1.6 is not installed here: set VARMORA_JULIA_LIBRARY to the path of "
                    "its libjulia.so.1 to run the Julia road";
  }
  const test_support::temp_dir folder;
  const auto broken = folder.path() / "no_controller.jl";
  test_support::write_file(broken, "x = 1\r\n");
  const auto empty = folder.path() / "empty.jl";
  test_support::write_file(empty, "");
  const auto script = folder.path() / "controller.jl";
  test_support::write_file(script,
                           "using .ELV_MAX_Cube\r\n"
                           "function controller()\r\n"
                           "   trace(\"Julia says \" * string(elv_max_cube_to_week_day(0x01)))\r\n"
                           "end\r\n");
  // Failed starts leave the runtime started; a corrected file then starts.
  const struct {
    std::string file;
    std::string told;
  } failures[] = {
      {empty.string(), "File \"" + empty.string() + "\" is empty"},
      {broken.string(),
       "File \"" + broken.string() + "\" does not contain function 'controller'"},
  };
  for (const auto& item : failures) {
    EXPECT_FALSE(vmr_control_page::start_julia_worker(library, item.file, false, 0s, 50ms));
    EXPECT_TRUE(traced(item.told)) << item.told;
    EXPECT_TRUE(traced("Julia start fault:")) << item.told;
  }
  ASSERT_TRUE(vmr_control_page::start_julia_worker(library, script.string(), false, 0s, 50ms));
  EXPECT_TRUE(vmr_control_page::start_julia_worker(library, broken.string(), false, 0s, 50ms));
  EXPECT_TRUE(traced("Julia says Mo", 2));
  EXPECT_TRUE(traced("Controlling Julia script \"" + script.string() + "\" started at "));
  vmr_control_page::stop_julia_worker();
  EXPECT_TRUE(traced("Julia stop completed"));
  EXPECT_FALSE(vmr_control_page::is_julia_worker_running());
}

}  // namespace
