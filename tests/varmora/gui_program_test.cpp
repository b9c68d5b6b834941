// The program itself, started under the test's X display with a private home and
// settings, closed the way a window manager closes a window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "program_logs.hpp"
#include "test_helpers.hpp"

// Xlib's macros (None, Bool, Status ...) clash with names of GoogleTest: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct outcome {
  bool ended = false;
  int status = -1;  // the exit status when it ended normally
  std::string output;
};

// One run of the program in `folder`, with HOME and the XDG folders below it.
class program {
public:
  program(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::size_t equal = text.find('=');
      if (equal != std::string::npos) environment[text.substr(0, equal)] = text.substr(equal + 1);
    }
    environment["HOME"] = folder.string();
    environment["XDG_DATA_HOME"] = (folder / "data").string();
    environment["XDG_CONFIG_HOME"] = (folder / "config").string();
    environment["XDG_CACHE_HOME"] = (folder / "cache").string();
    environment["GSETTINGS_BACKEND"] = "memory";
    environment["NO_AT_BRIDGE"] = "1";
    environment["G_MESSAGES_DEBUG"] = program_logs::own_domains;
    std::vector<std::string> texts;
    for (const auto& [key, value] : environment) texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{VARMORA_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    errors_ = folder / "stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int result =
        posix_spawn(&pid_, VARMORA_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    output_ = pipe_ends[0];
    if (result != 0) throw std::runtime_error("posix_spawn");
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // What the program wrote to its standard error so far.
  [[nodiscard]] std::string errors() const {
    return std::filesystem::exists(errors_) ? test_support::read_file(errors_) : std::string();
  }
  ~program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // Waits at most `timeout` for the end; a program still running is killed.
  outcome wait(std::chrono::milliseconds timeout) {
    outcome result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return result;
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    result.ended = true;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    char buffer[4096];
    ssize_t count;
    while ((count = read(output_, buffer, sizeof buffer)) > 0) result.output.append(buffer, count);
    return result;
  }

private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::filesystem::path errors_;
};

// A top-level X window of that name, searched from the root down; 0 when none.
// The process that owns a top-level window (GDK names it), or -1.
long window_pid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// A window of process `pid` with this name, searched from the root down; 0 when none. Other
// tests run the program on the same display at the same time, under the same title.
Window find_window(Display* display, Window parent, const std::string& name, pid_t pid) {
  char* title = nullptr;
  if (XFetchName(display, parent, &title) != 0 && title != nullptr) {
    const bool same = name == title;
    XFree(title);
    if (same && window_pid(display, parent) == pid) return parent;
  }
  Window root;
  Window up;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned index = 0; index < count && found == 0; ++index) {
    found = find_window(display, children[index], name, pid);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
void close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Settings stored before the program starts, in the key store's mirror file.
void store_settings(const std::filesystem::path& folder,
                    const std::vector<std::pair<std::string, std::string>>& settings) {
  std::filesystem::create_directories(folder / "config" / "varmora");
  std::string text;
  for (const auto& [key, value] : settings) text += "varmora\t" + key + "\t" + value + "\n";
  test_support::write_file(folder / "config" / "varmora" / "settings", text);
}

std::map<std::string, std::string> stored_settings(const std::filesystem::path& folder) {
  std::map<std::string, std::string> result;
  std::istringstream lines(test_support::read_file(folder / "config" / "varmora" / "settings"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    result[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
  }
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(Program, MissingStyleSheetEndsWithStatusOne) {
  for (const char* option : {"--load-css=", "--LOAD-Css="}) {
    test_support::temp_dir dir;
    program run(dir.path(), {"-ignored", std::string(option) + "miss\"ing.css"});
    const outcome result = run.wait(60s);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "CSS file \"miss\"\"ing.css\" does not exist\n");
  }
}

TEST(Program, RunsUntilItsWindowIsClosed) {
  test_support::temp_dir dir;
  const std::filesystem::path trace = dir.path() / "trace.log";
  test_support::write_file(trace, "earlier run\n");
  store_settings(dir.path(), {{"trace-file", "  " + trace.string() + " "},
                              {"trace-append", "on"},
                              {"width", "150"},
                              {"height", "50"},
                              {"discovery", "off"}});
  // A style sheet that GTK cannot parse: reported as an error line after start-up.
  test_support::write_file(dir.path() / "varmora.css", "window { colour: ; ");

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  program run(dir.path(), {});
  Window window = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (window == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    window = find_window(display, DefaultRootWindow(display), "Varmora 5.1", run.pid());
  }
  ASSERT_NE(window, 0U) << "no main window";
  // The layout is stored every 2 s.
  const auto stored_by = std::chrono::steady_clock::now() + 30s;
  while (!stored_settings(dir.path()).contains("x") &&
         std::chrono::steady_clock::now() < stored_by) {
    std::this_thread::sleep_for(100ms);
  }
  close_window(display, window);
  const outcome result = run.wait(30s);
  XCloseDisplay(display);
  ASSERT_TRUE(result.ended) << "still running after its window was closed";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  // Nothing of the program's own making was logged as a warning or critical.
  EXPECT_EQ(program_logs::in_errors(run.errors()), std::vector<std::string>{});
  EXPECT_EQ(program_logs::in_errors(result.output), std::vector<std::string>{});

  const auto lines = lines_of(test_support::read_file(trace));
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(lines[1].starts_with("----------------------------- Appended ")) << lines[1];
  bool css_reported = false;
  for (const std::string& line : lines) {
    css_reported |= line.starts_with("! CSS loading from \"varmora.css\" fault: ");
  }
  EXPECT_TRUE(css_reported);
  EXPECT_TRUE(lines.back().ends_with(" Exiting and closing the trace file")) << lines.back();
  EXPECT_EQ(lines.back().size(), 22 + std::string(" Exiting and closing the trace file").size());

  const auto settings = stored_settings(dir.path());
  ASSERT_TRUE(settings.contains("width"));
  EXPECT_GE(std::stoi(settings.at("width")), 200);
  EXPECT_GE(std::stoi(settings.at("height")), 100);
  EXPECT_TRUE(settings.contains("x"));
  EXPECT_TRUE(settings.contains("y"));
}

}  // namespace
