// The Python control worker running the fixture scripts with Debian's libpython3.11: the start
// checks and failure texts, what each call of `controller` receives, the abort of a busy call
// and the forced stop of one that swallows the abort.
#include <cstdlib>
#include <filesystem>

#include "io_fixture.hpp"
#include "vmr_control_page/python_worker.hpp"

namespace {

using namespace io_test;
using namespace std::chrono_literals;
using vmr_control_page::python_control;

std::string python_library() {
#ifdef VARMORA_LIBPYTHON
  return VARMORA_LIBPYTHON;
#else
  return {};
#endif
}

std::string script(const std::string& name) { return std::string(VARMORA_SCRIPTS_DIR) + "/" + name; }

// Failures can show up in two places: told_ receives what the control passes to its callback, and
// the trace receives lines that appear while the main loop is pumped. The tests read told_ right
// after a call but wait for trace lines with traced().
class PythonWorker : public worker_fixture {
protected:
  void SetUp() override {
    // A skip here keeps the test body from running, yet googletest still calls TearDown, so
    // stop_python() also has to accept a control that never started a script.
    if (python_library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
    unsetenv("PYTHONHOME");
    unsetenv("PYTHONPATH");
    worker_fixture::SetUp();
  }
  void TearDown() override {
    control_.stop_python();
    // An abandoned worker ends once its call returns; no test leaves one behind.
    pump_until([] { return !python_control::is_any_alive(); });
    worker_fixture::TearDown();
  }

  bool start(const std::string& file, vmr_control_page::duration delay = 0s,
             vmr_control_page::duration each = 50ms) {
    // The `true` makes the start interactive: a start that fails on its script is then explained
    // through the callback and not in the trace alone.
    return control_.start_python(python_library(), file, true, delay, each);
  }
  // The lines of the trace that contain `part`, once there are `count` of them.
  bool traced(const std::string& part, std::size_t count = 1) {
    // Waiting for a count rather than for one line lets a test demand repeated calls, since
    // earlier lines stay in the trace.
    return pump_until([&] { return trace_.with(part).size() >= count; });
  }

  // Declared before control_ because members are destroyed in reverse order: the callback writes
  // to this vector, which must outlive the control.
  std::vector<std::string> told_;
  python_control control_{[this](std::string_view text, bool) { told_.emplace_back(text); }};
};

TEST_F(PythonWorker, FileChecksComeFirst) {
  // Before any library is loaded in this process: a library that cannot be loaded.
  EXPECT_FALSE(control_.start_python("/nonexistent/libpython.so", script("counting.py"), true,
                                     0s, 1s));
  // A library that fails to load is reported in the trace only, even for an interactive start. The
  // file faults below do reach the callback.
  EXPECT_TRUE(traced("Failed to load Python libarary: "));
  EXPECT_TRUE(told_.empty());
  // A name of blanks counts as no name at all, and a folder exists but is refused because it is
  // not a regular file.
  const struct {
    std::string file;
    std::string told;
  } cases[] = {
      {"   ", "No Python script file specified"},
      {"/nonexistent/script.py", "Python script file \"/nonexistent/script.py\" does not exist"},
      {VARMORA_SCRIPTS_DIR,
       "Python script file \"" + std::string(VARMORA_SCRIPTS_DIR) + "\" is not a regular file"},
  };
  for (const auto& item : cases) {
    told_.clear();
    EXPECT_FALSE(start(item.file)) << item.file;
    // Fatal on purpose, since the next line indexes the vector and one message per failed start is
    // part of the rule.
    ASSERT_EQ(told_.size(), 1u) << item.file;
    EXPECT_EQ(told_[0], item.told);
  }
}

TEST_F(PythonWorker, ScriptsThatCannotRunGiveTheirTexts) {
  const std::string folder = VARMORA_SCRIPTS_DIR;
  // The traceback after "[<class 'ValueError'>]" is not spelled out here, so that row checks the
  // start of the message and then looks for the search path. The other two rows give their whole
  // text in `begins`.
  const struct {
    std::string file;
    std::string begins;
    std::string contains;
  } cases[] = {
      {"top_level_raise.py",
       "Unable to load Python script \"" + script("top_level_raise.py") + "\":\r\n"
       "broken at the top [<class 'ValueError'>]\r\n   ",
       "System path:\r\n" + folder + ";\r\n"},
      {"no_controller.py",
       "Unable to find method \"controller\" in the Python script \"" + script("no_controller.py") +
           "\":\r\nmodule 'no_controller' has no attribute 'controller'\r\nSystem path:\r\n" +
           folder + ";\r\n",
       ""},
      {"controller_number.py",
       "Method \"controller\" in the Python script \"" + script("controller_number.py") +
           "\" is not callable\r\nSystem path:\r\n" + folder + ";\r\n",
       ""},
  };
  for (const auto& item : cases) {
    told_.clear();
    EXPECT_FALSE(start(script(item.file))) << item.file;
    ASSERT_EQ(told_.size(), 1u) << item.file;
    EXPECT_TRUE(told_[0].starts_with(item.begins)) << told_[0];
    // An empty `contains` is found at position 0, so rows without one pass this check.
    EXPECT_NE(told_[0].find(item.contains), std::string::npos) << told_[0];
    EXPECT_FALSE(control_.is_running());
  }
  // The traceback lines stand before the search list, without a line break between them.
  EXPECT_TRUE(start(script("counting.py")));  // a fresh interpreter after the failures
}

// All three files exist and define `controller`, so the file checks let them through and the
// loading step refuses them. "os" is also the name of a standard module, "my-script" is no valid
// Python identifier, and the third name does not end in ".py".
TEST_F(PythonWorker, OnlyTheScriptItselfIsImported) {
  const test_support::temp_dir folder;
  test_support::write_file(folder.path() / "os.py", "def controller(previous):\n  return 0\n");
  test_support::write_file(folder.path() / "my-script.py", "def controller(previous):\n  pass\n");
  test_support::write_file(folder.path() / "script.txt", "def controller(previous):\n  pass\n");
  for (const char* name : {"os.py", "my-script.py", "script.txt"}) {
    told_.clear();
    const std::string file = (folder.path() / name).string();
    EXPECT_FALSE(start(file)) << name;
    ASSERT_EQ(told_.size(), 1u) << name;
    EXPECT_TRUE(told_[0].starts_with("Unable to load Python script \"" + file + "\":\r\n"))
        << told_[0];
  }
}

// The first call has no predecessor and gets None; after that each result becomes the next
// argument. Waiting for "got 2" first means the two earlier lines must already be in the trace.
TEST_F(PythonWorker, EachCallGetsWhatThePreviousReturned) {
  ASSERT_TRUE(start(script("counting.py")));
  EXPECT_TRUE(start(script("raising.py")));  // already running: nothing changes
  ASSERT_TRUE(traced("counting got 2"));
  EXPECT_TRUE(trace_.has("counting got None"));
  EXPECT_TRUE(trace_.has("counting got 1"));
  EXPECT_TRUE(traced("Controlling Python script \"" + script("counting.py") + "\" completed at "));
  control_.stop_python();
  EXPECT_TRUE(traced("Python stop completed"));
  EXPECT_FALSE(control_.is_running());
}

TEST_F(PythonWorker, AFailedCallPassesNoneAndTheLoopGoesOn) {
  ASSERT_TRUE(start(script("raising.py")));
  // Three times None: the first call has no predecessor, and the later ones follow calls that
  // raised. The failed call's argument is not carried over either.
  ASSERT_TRUE(traced("raising got None", 3));
  EXPECT_TRUE(trace_.with("raising got 1").empty());
  const auto failed = trace_.with("\" failed at ");
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed[0].find(" with error: every call [<class 'RuntimeError'>]\r"),
            std::string::npos)
      << failed[0];
}

TEST_F(PythonWorker, TheExitHandlerStopsTheScript) {
  ASSERT_TRUE(start(script("counting.py")));
  ASSERT_TRUE(traced("counting got 1"));
  // What the program does after its main loop: the script stops and its interpreter is
  // finalized before the device I/O worker goes.
  shut_down();
  EXPECT_FALSE(control_.is_running());
  // TearDown calls stop_python() once more after this, so stopping an already stopped control has
  // to be harmless.
  EXPECT_FALSE(python_control::is_any_alive());
}

TEST_F(PythonWorker, StopDuringTheDelayNeverCallsTheScript) {
  // With a delay of an hour the test can only finish if the stop ends the wait early instead of
  // sitting it out.
  ASSERT_TRUE(start(script("counting.py"), 3600s));
  control_.stop_python();
  EXPECT_TRUE(traced("Python stop completed"));
  EXPECT_TRUE(trace_.with("counting got").empty());
  // Checked without pumping: once the completion line is in the trace, the worker must be gone
  // already.
  EXPECT_FALSE(python_control::is_any_alive());
}

TEST_F(PythonWorker, ABusyCallIsAborted) {
  // A period of an hour leaves room for a single call, so the failure line found below can only
  // belong to the aborted one.
  ASSERT_TRUE(start(script("busy_loop.py"), 0s, 3600s));
  ASSERT_TRUE(traced("looping"));
  control_.stop_python();
  EXPECT_TRUE(traced("Python stop completed"));
  const auto failed = trace_.with("\" failed at ");
  ASSERT_FALSE(failed.empty());
  // The stop interrupts the running call with a SystemError whose text is "Abort". The script does
  // not catch it, so the call ends as an ordinary failed call and the worker leaves in the regular
  // way.
  EXPECT_NE(failed[0].find(" with error: Abort [<class 'SystemError'>]"), std::string::npos)
      << failed[0];
  EXPECT_TRUE(trace_.with("stopping forcefully").empty());
}

TEST_F(PythonWorker, ASwallowedAbortIsStoppedByForce) {
  ASSERT_TRUE(start(script("swallowed_abort.py"), 0s, 3600s));
  ASSERT_TRUE(traced("swallowing"));
  control_.stop_python();
  EXPECT_TRUE(traced("Python stop timed out, stopping forcefully"));
  // After a forced stop the control no longer counts as running, while is_any_alive() may still be
  // true for the abandoned worker. A new start depends on the second condition.
  EXPECT_FALSE(control_.is_running());
  // The abandoned worker still has its interpreter until its call returns.
  if (python_control::is_any_alive()) {
    told_.clear();
    EXPECT_FALSE(start(script("counting.py")));
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], "The previous Python script has not stopped yet");
  }
  ASSERT_TRUE(pump_until([] { return !python_control::is_any_alive(); }));
  EXPECT_TRUE(start(script("counting.py")));
  EXPECT_TRUE(traced("counting got None"));
}

TEST_F(PythonWorker, EndlessTopLevelCodeTimesOut) {
  told_.clear();
  // The start waits for the script's top-level code, so this call itself blocks until the 10 s
  // limit has passed.
  EXPECT_FALSE(start(script("endless_top.py")));
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], "Python start fault:\r\nThe script's top-level code did not complete within 10 s");
  EXPECT_FALSE(control_.is_running());
}

}  // namespace

namespace {

TEST_F(PythonWorker, ADaemonThreadInAModuleCallEndsQuietlyAtEveryStop) {
  // The interpreter ends such a thread by a forced unwind when it takes the lock back during
  // finalization: the unwind must pass the module's frames, not end the program.
  for (int round = 0; round < 3; ++round) {
    // Lines of earlier rounds stay in the trace. With one old line present, the round waits for a
    // second one; waiting for just one would let it stop the script before its thread had begun to
    // spin.
    const std::size_t before = trace_.with("spinning").size();
    ASSERT_TRUE(start(script("daemon_spin.py")));
    ASSERT_TRUE(traced("spinning", before + 1));
    control_.stop_python();
    // The next round starts a script in the same process, which is refused while the previous
    // worker lives.
    ASSERT_TRUE(pump_until([] { return !python_control::is_any_alive(); })) << round;
  }
}

TEST_F(PythonWorker, AScriptsOwnThreadKeepingTheStopIsToldAndTheNextStartWaitsForIt) {
  const test_support::temp_dir folder;
  const std::filesystem::path release = folder.path() / "release";
  // Set before the start, because Python fills os.environ when the interpreter comes up and would
  // not see a later change.
  setenv("VARMORA_TEST_RELEASE", release.c_str(), 1);
  ASSERT_TRUE(start(script("lingering_thread.py")));
  ASSERT_TRUE(traced("lingering"));
  told_.clear();
  // With `true` the reason for the held stop goes to the callback as well as to the trace.
  control_.stop_python(true);
  const std::string held = "The Python script \"" + script("lingering_thread.py") +
                           "\" cannot stop while its own threads run: lingerer. It stops once "
                           "they end";
  ASSERT_EQ(told_, std::vector<std::string>{held});
  EXPECT_TRUE(traced(held));
  told_.clear();
  EXPECT_FALSE(start(script("counting.py")));
  // The refusal repeats the stored reason after its own prefix, so the user learns which thread is
  // being waited for.
  EXPECT_EQ(told_, std::vector<std::string>{"The previous Python script has not stopped yet: " + held});
  // The file's existence is the signal, its content does not matter. Python joins non-daemon
  // threads before it finalizes, so the interpreter can go only after this.
  test_support::write_file(release, "");
  ASSERT_TRUE(pump_until([] { return !python_control::is_any_alive(); }));
  EXPECT_TRUE(traced("stopped: its threads have ended"));
  EXPECT_TRUE(start(script("counting.py")));
  EXPECT_TRUE(traced("counting got None"));
  unsetenv("VARMORA_TEST_RELEASE");
}

}  // namespace
