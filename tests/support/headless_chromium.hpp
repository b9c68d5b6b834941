// Headless Chromium for the tests that run a page in a real browser: a fresh profile for each
// run, and what the browser printed kept in files beside it. A browser that could not start
// (it aborts, for one, when its singleton socket does not fit in a socket's path) is then told
// apart from a page that reported the wrong thing: its failure says so, with its last words.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_helpers.hpp"

namespace test_support {

class headless_chromium {
public:
  // Starts the browser on url with `options` beside the ones every run takes. timeout(1) ends
  // it after `bound` at the latest, and the object's end stops it sooner.
  explicit headless_chromium(const std::string& url, const std::vector<std::string>& options = {},
                             std::chrono::seconds bound = std::chrono::seconds(60))
      : bound_(bound) {
    std::vector<std::string> arguments = {
        "timeout",
        std::to_string(bound.count()),
        "chromium",
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--user-data-dir=" + (folder_.path() / "profile").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(url);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string out = output_file();
    const std::string err = errors_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~headless_chromium() { stop(); }
  headless_chromium(const headless_chromium&) = delete;
  headless_chromium& operator=(const headless_chromium&) = delete;

  // Whether the browser has ended by itself (or never started).
  bool ended() {
    if (pid_ == 0 || ended_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // Waits until it ends by itself: a --dump-dom run does once the page is printed; timeout(1)
  // bounds the wait.
  void wait() {
    if (pid_ == 0 || ended_) return;
    if (::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
  }
  // Ends it now, unless it has ended; a browser stopped so never counts as failed.
  void stop() {
    if (ended()) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    ended_ = true;
    stopped_ = true;
  }

  // What it printed on its standard output (a --dump-dom run's document).
  [[nodiscard]] std::string output() const { return read_file(output_file()); }

  // Why the browser did not run the page: empty while it runs, when the test stopped it, and
  // when it ended well (status 0, having printed something). Otherwise "headless Chromium did
  // not start", how it ended and the end of its standard error.
  [[nodiscard]] std::string failure() {
    if (!ended() || stopped_) return "";
    std::string how;
    if (pid_ == 0) {
      how = "it could not be run";
    } else if (WIFEXITED(status_) && WEXITSTATUS(status_) == 124) {
      how = "still running at its " + std::to_string(bound_.count()) + " s bound";
    } else if (WIFEXITED(status_) && WEXITSTATUS(status_) != 0) {
      how = "exit status " + std::to_string(WEXITSTATUS(status_));
    } else if (WIFSIGNALED(status_)) {
      how = "ended by signal " + std::to_string(WTERMSIG(status_));
    } else if (output().empty()) {
      how = "it ended at once and printed nothing";
    } else {
      return "";
    }
    return "headless Chromium did not start (" + how + "); its standard error ends:\n" +
           last_lines(errors_file());
  }

private:
  [[nodiscard]] std::string output_file() const { return (folder_.path() / "stdout").string(); }
  [[nodiscard]] std::string errors_file() const { return (folder_.path() / "stderr").string(); }

  temp_dir folder_;
  std::chrono::seconds bound_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
};

// A page as headless Chromium left it once its scripts ran (a virtual time budget of 10 s, then
// --dump-dom), or why the browser did not run it.
struct dumped_page {
  std::string document;
  std::string failure;
};

// Runs the page at url with `options` beside those; waits for the browser to end (bounded).
inline dumped_page dump_page(const std::string& url, const std::vector<std::string>& options = {}) {
  std::vector<std::string> all = {"--disable-background-networking", "--no-first-run",
                                  "--virtual-time-budget=10000"};
  all.insert(all.end(), options.begin(), options.end());
  all.push_back("--dump-dom");
  headless_chromium browser(url, all);
  browser.wait();
  return {browser.output(), browser.failure()};
}

// The page's title, or "(no title) " and the document when it has none. A browser that did not
// run the page is no title at all: that throws, with why, and ends the test.
inline std::string title_of(const dumped_page& page) {
  if (!page.failure.empty()) throw std::runtime_error(page.failure);
  const std::size_t start = page.document.find("<title>");
  const std::size_t end = page.document.find("</title>");
  if (start == std::string::npos || end == std::string::npos) return "(no title) " + page.document;
  return page.document.substr(start + 7, end - start - 7);
}

}  // namespace test_support
