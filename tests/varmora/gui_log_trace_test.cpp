// The main window's first layout and its kept maximised state, on screens of the test's own.
//
// What GTK and the libraries below it log on their own behalf (a recently-used list that
// cannot be written, a file monitor that cannot be found) is a line of the trace page; the
// program's own fault records (a settings folder that cannot be made) open the router's trace
// window. Unattended runs (VARMORA_UNATTENDED, set by the GUI test start-up and inherited) go on
// without waiting; otherwise the window holds the thread that logged until someone answers, never
// the GTK thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_helpers.hpp"

// Xlib's macros clash with names of GoogleTest: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// An X server of the test's own, with the test's connection to it: the program's windows
// cannot be mistaken for those of programs that other tests run beside it.
class private_display {
public:
  explicit private_display(const char* screen = "1024x768x24") : server_(screen) {
    if (!server_.name().empty()) display_ = XOpenDisplay(server_.name().c_str());
  }
  ~private_display() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  private_display(const private_display&) = delete;
  private_display& operator=(const private_display&) = delete;
  [[nodiscard]] const std::string& name() const { return server_.name(); }
  // The test's connection, null when the server did not start.
  [[nodiscard]] Display* display() const { return display_; }

private:
  test_support::x_server server_;
  Display* display_ = nullptr;
};

class program {
public:
  // `theme`: the GTK theme the program runs with (GTK_THEME), else the default; `arguments`
  // follow the program's name.
  // `environment`: more variables ("NAME=value"; "NAME=" alone removes an inherited one).
  program(const std::filesystem::path& folder, const std::string& display, bool unattended,
          const std::string& theme = {}, std::vector<std::string> arguments = {},
          const std::vector<std::string>& environment = {}) {
    std::vector<std::string> texts;
    const auto named = [&](const std::string& text) {
      return std::ranges::any_of(environment, [&](const std::string& entry) {
        return text.starts_with(entry.substr(0, entry.find('=') + 1));
      });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.starts_with("HOME=") || text.starts_with("XDG_") ||
          text.starts_with("VARMORA_UNATTENDED=") || text.starts_with("DISPLAY=") ||
          text.starts_with("GTK_THEME=") || named(text)) {
        continue;
      }
      texts.push_back(text);
    }
    for (const std::string& entry : environment) {
      if (!entry.ends_with('=')) texts.push_back(entry);
    }
    if (!theme.empty()) texts.push_back("GTK_THEME=" + theme);
    texts.push_back("DISPLAY=" + display);
    texts.push_back("HOME=" + folder.string());
    texts.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    texts.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    texts.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    if (unattended) texts.push_back("VARMORA_UNATTENDED=1");
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    // No broadcasts on the machine's interfaces: discovery off. A test may have stored
    // settings of its own (discovery stays off), or left no folder for them (and then gives
    // the setting on the command line).
    std::error_code ignored;
    std::filesystem::create_directories(folder / "config" / "varmora", ignored);
    const auto settings = folder / "config" / "varmora" / "settings";
    if (!std::filesystem::exists(settings, ignored)) {
      test_support::write_file(settings, "varmora\tdiscovery\toff\n");
    }
    arguments.insert(arguments.begin(), VARMORA_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, VARMORA_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status once it has ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t pid_ = -1;
};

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

// A window of the process with this name, searched from the root down; 0 when none.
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

Window wait_for_window(Display* display, const std::string& name, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const Window found = find_window(display, DefaultRootWindow(display), name, pid)) {
      return found;
    }
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

// The main window of `run`, once it shows.
Window wait_for_main_window(Display* display, const program& run) {
  return wait_for_window(display, "Varmora 5.1", run.pid());
}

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

// ---------------------------------------------------------------------------------------
// Reading text contrast from the screen

struct rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const rgb&) const = default;
};

double luminance(const rgb& colour) {
  const auto linear = [](int channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) +
         0.0722 * linear(colour.blue);
}

double contrast(const rgb& first, const rgb& second) {
  const double a = luminance(first);
  const double b = luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The pixels of the upper part of a window, where its text is, row by row.
std::vector<std::vector<rgb>> text_area(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return {};
  }
  const int height = attributes.height * 3 / 4;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::vector<rgb>> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rows[static_cast<std::size_t>(y)].push_back(
          {static_cast<int>((pixel & image->red_mask) >> 16),
           static_cast<int>((pixel & image->green_mask) >> 8),
           static_cast<int>(pixel & image->blue_mask)});
    }
  }
  XDestroyImage(image);
  return rows;
}

// The lowest contrast of text against the background it is written on: for each colour
// that covers a good part of the area, the glyphs are the short runs of other colours
// enclosed by it on both sides within a row, and their most contrasting pixel is the text's
// colour. Empty while no text is drawn.
std::optional<double> text_contrast(const std::vector<std::vector<rgb>>& rows) {
  std::vector<std::pair<rgb, std::size_t>> counts;
  std::size_t total = 0;
  for (const auto& row : rows) {
    for (const rgb& pixel : row) {
      ++total;
      auto found = std::find_if(counts.begin(), counts.end(),
                                [&](const auto& entry) { return entry.first == pixel; });
      if (found == counts.end()) {
        counts.emplace_back(pixel, 1);
      } else {
        ++found->second;
      }
    }
  }
  std::optional<double> lowest;
  for (const auto& [background, count] : counts) {
    if (count * 50 < total) continue;  // under 2 %: a glyph's colour, not a background
    std::optional<double> best;
    std::size_t glyphs = 0;
    for (const auto& row : rows) {
      std::size_t last = row.size();  // the last background pixel of the row so far
      for (std::size_t x = 0; x < row.size(); ++x) {
        if (!(row[x] == background)) continue;
        if (last < row.size() && x - last > 1 && x - last <= 12) {
          for (std::size_t inside = last + 1; inside < x; ++inside) {
            const double ratio = contrast(row[inside], background);
            if (!best || ratio > *best) best = ratio;
            ++glyphs;
          }
        }
        last = x;
      }
    }
    if (glyphs < 200 || !best) continue;  // no text written on this colour
    if (!lowest || *best < *lowest) lowest = best;
  }
  return lowest;
}

// The desktop's recently-used list cannot be written: GTK warns each time the program
// stores its window layout (every 2 s), well after start-up.
void unwritable_recent_list(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "data" / "recently-used.xbel");
}

// The settings folder cannot be made (a file stands in its place): the program's record of
// each setting it fails to keep is a fault of its own. Discovery stays off through the
// command line, which the desktop's list keeps.
std::vector<std::string> unmakeable_settings_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "config");
  test_support::write_file(folder / "config" / "varmora", "not a folder");
  test_support::write_file(folder / "restore.txt", "discovery=\"off\"\n");
  return {"--restore=" + (folder / "restore.txt").string()};
}

// The trace file's lines, once one contains `part` (at most 60 s); else empty.
std::string trace_lines_with(const std::filesystem::path& file, const std::string& part) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = test_support::read_file(file);
    if (text.find(part) != std::string::npos) return text;
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// Nobody answers here, and nothing waits: what GTK and the libraries below it warn of is a
// line of the trace page (and of the trace file that copies the page), GLib's output keeps
// it too, and no window opens. GIO warns in a domain the program never names: the file
// monitor it is told to use does not exist.
TEST(ProgramLogTrace, WarningsOfGtkAndOfLibrariesAreTraceLinesAndOpenNoWindow) {
  const struct {
    const char* name;
    bool unwritable_list;
    std::vector<std::string> environment;
    const char* line;
    const char* output;
  } cases[] = {
      {"a recently-used list that cannot be written", true, {}, "! Gtk-WARNING: ", "Gtk-WARNING"},
      {"a file monitor that GIO cannot find",
       false,
       {"GIO_USE_FILE_MONITOR=varmora-no-such-monitor"},
       "! GLib-GIO-WARNING: Can't find module 'varmora-no-such-monitor'",
       "GLib-GIO-WARNING"},
  };

  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    test_support::temp_dir dir;
    if (item.unwritable_list) unwritable_recent_list(dir.path());
    const auto trace = dir.path() / "trace.log";
    std::filesystem::create_directories(dir.path() / "config" / "varmora");
    test_support::write_file(
        dir.path() / "config" / "varmora" / "settings",
        "varmora\tdiscovery\toff\nvarmora\ttrace-file\t" + trace.string() + "\n");
    private_display server;
    Display* const display = server.display();
    ASSERT_NE(display, nullptr) << "no X server";
    program run(dir.path(), server.name(), false, {}, {}, item.environment);
    const Window main_window = wait_for_main_window(display, run);
    ASSERT_NE(main_window, 0U);
    const std::string lines = trace_lines_with(trace, item.line);
    EXPECT_FALSE(lines.empty()) << test_support::read_file(trace);
    std::this_thread::sleep_for(500ms);  // a window would have followed by now
    EXPECT_EQ(find_window(display, DefaultRootWindow(display), "Trace", run.pid()), 0U);
    close_window(display, main_window);
    const auto status = run.wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running after its window was closed";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(test_support::read_file(dir.path() / "stderr").find(item.output), std::string::npos);
  }
}

TEST(ProgramLogTrace, WithoutTheOptOutTheTraceWindowLeavesTheMainWindowWorking) {
  test_support::temp_dir dir;
  private_display server;
  Display* const display = server.display();
  ASSERT_NE(display, nullptr) << "no X server";
  program run(dir.path(), server.name(), false, {}, unmakeable_settings_folder(dir.path()));
  const Window main_window = wait_for_main_window(display, run);
  ASSERT_NE(main_window, 0U);
  ASSERT_NE(wait_for_window(display, "Trace", run.pid()), 0U) << "no trace window";
  // The trace window is not modal and the GTK thread is never held by it: the main
  // window's close button ends the program although nobody answered.
  close_window(display, main_window);
  const auto status = run.wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running after its window was closed";
  EXPECT_EQ(*status, 0);
}

// The window's place on the root window, and its size.
struct geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

geometry window_geometry(Display* display, Window window) {
  geometry result;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return result;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y,
                        &child);
  result.width = attributes.width;
  result.height = attributes.height;
  return result;
}

TEST(ProgramLayout, AFirstStartOpensLargeEnoughForTheTreeInsideTheScreen) {
  const struct {
    const char* screen;
    int width;
    int height;
  } screens[] = {{"1920x1080x24", 1920, 1080}, {"1024x600x24", 1024, 600}};
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.screen);
    test_support::temp_dir dir;
    private_display server(screen.screen);
    Display* const display = server.display();
    ASSERT_NE(display, nullptr) << "no X server";
    program run(dir.path(), server.name(), true);
    const Window main_window = wait_for_main_window(display, run);
    ASSERT_NE(main_window, 0U);
    // From its first appearance on, the window lies inside the screen (never, even for a
    // moment, as wide as all the view's commands together); it settles large enough.
    geometry seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      seen = window_geometry(display, main_window);
      EXPECT_GE(seen.x, 0);
      EXPECT_GE(seen.y, 0);
      EXPECT_LE(seen.x + seen.width, screen.width);
      EXPECT_LE(seen.y + seen.height, screen.height);
      if ((seen.width >= 960 && seen.height >= 600) ||
          std::chrono::steady_clock::now() > deadline) {
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(seen.width, 960);
    EXPECT_GE(seen.height, 600);
    close_window(display, main_window);
    EXPECT_TRUE(run.wait(30s).has_value());
    // What the next start finds: the size it opened at, not a wider one.
    const std::string stored =
        test_support::read_file(dir.path() / "config" / "varmora" / "settings");
    const std::size_t width = stored.find("varmora\twidth\t");
    if (width != std::string::npos) {
      EXPECT_LE(std::stoi(stored.substr(width + 14)), screen.width) << stored;
    }
  }
}

bool has_state(Display* display, Window window, const char* state) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  const Atom wanted = XInternAtom(display, state, False);
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 32,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long index = 0; index < count; ++index) found = found || atoms[index] == wanted;
    XFree(data);
  }
  return found;
}

// As a window manager does when the user maximises a window: the state property.
void maximise(Display* display, Window window) {
  const Atom states[] = {XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False),
                         XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)};
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(states), 2);
  XFlush(display);
}

bool settings_hold(const std::filesystem::path& folder, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test_support::read_file(folder / "config" / "varmora" / "settings").find(line) !=
        std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The user maximises the window and closes it: the next start opens maximised, and the
// size to come back to is the one from before.
TEST(ProgramLayout, AWindowLeftMaximisedOpensMaximised) {
  test_support::temp_dir dir;
  private_display server;
  Display* const display = server.display();
  ASSERT_NE(display, nullptr) << "no X server";
  {
    program run(dir.path(), server.name(), true);
    const Window main_window = wait_for_main_window(display, run);
    ASSERT_NE(main_window, 0U);
    EXPECT_TRUE(settings_hold(dir.path(), "varmora\tmaximized\toff\n"));
    EXPECT_TRUE(settings_hold(dir.path(), "varmora\twidth\t1024\n"));
    maximise(display, main_window);
    EXPECT_TRUE(settings_hold(dir.path(), "varmora\tmaximized\ton\n"));
    close_window(display, main_window);
    EXPECT_TRUE(run.wait(30s).has_value());
  }
  EXPECT_TRUE(settings_hold(dir.path(), "varmora\twidth\t1024\n"));
  program run(dir.path(), server.name(), true);
  const Window main_window = wait_for_main_window(display, run);
  ASSERT_NE(main_window, 0U);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(has_state(display, main_window, "_NET_WM_STATE_MAXIMIZED_HORZ") &&
           has_state(display, main_window, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(has_state(display, main_window, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  EXPECT_TRUE(has_state(display, main_window, "_NET_WM_STATE_MAXIMIZED_VERT"));
  close_window(display, main_window);
  EXPECT_TRUE(run.wait(30s).has_value());
}

// Under a dark theme the Trace window's texts stay readable: their backgrounds come from
// the theme, so the text's contrast read from the screen is at least 4.5:1.
TEST(ProgramLogTrace, TheTraceWindowIsReadableUnderADarkTheme) {
  test_support::temp_dir dir;
  private_display server;
  Display* const display = server.display();
  ASSERT_NE(display, nullptr) << "no X server";
  program run(dir.path(), server.name(), true, "Adwaita:dark",
              unmakeable_settings_folder(dir.path()));
  const Window trace = wait_for_window(display, "Trace", run.pid());
  ASSERT_NE(trace, 0U) << "no trace window";
  std::optional<double> ratio;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ratio && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    ratio = text_contrast(text_area(display, trace));
  }
  ASSERT_TRUE(ratio.has_value()) << "no text seen in the trace window";
  EXPECT_GE(*ratio, 4.5);
}

}  // namespace
