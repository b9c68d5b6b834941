// Credentials kept per purpose: in a real gnome-keyring-daemon on a private session bus
// (kept across a restart of the daemon, the user name read back from the item, nothing in the
// settings file), without a session bus in the private settings file only, moved from that
// file into a keyring that appears later, and read from a locked keyring whose prompt the
// user dismisses or answers while the main loop goes on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/main/router.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "keyring.hpp"
#include "vmr_secrets.hpp"
#include "vmr_trace.hpp"

namespace {

namespace keys = gtk::recent_manager_keys;
namespace keyring = keyring_test;
using namespace std::chrono_literals;

constexpr const char* session_marker = "VARMORA_SECRETS_TEST_SESSION";

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class secrets : public ::testing::Test {
protected:
  void SetUp() override {
    if (getenv(session_marker) == nullptr) GTEST_SKIP() << "not inside a private D-Bus session";
    bus_address = getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr
                      ? getenv("DBUS_SESSION_BUS_ADDRESS")
                      : "";
  }
  void TearDown() override {
    if (!bus_address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  }
  // Runs `body` as a run without a session bus does.
  template <typename F>
  void without_bus(F body) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    body();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  }
  std::string bus_address;
};

TEST_F(secrets, kept_in_the_keyring_across_a_restart) {
  const std::string mirror = keys::get_mirror_file_name();
  const std::string key = vmr_secrets::private_key("odbc");
  without_bus([&] {
    // The private file, answered before the call returns.
    EXPECT_FALSE(vmr_secrets::have_secret_service());
    bool kept = false;
    vmr_secrets::store("odbc", {"file-user", "file-pass"},
                       [&](const std::string& failure) { kept = failure.empty(); });
    EXPECT_TRUE(kept);
    EXPECT_EQ(keys::restore_private(key, "").size(), 342U);
    EXPECT_EQ(keyring::restore("odbc").value().value.password, "file-pass");
    struct stat status {};
    ASSERT_EQ(stat(mirror.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    EXPECT_EQ(file_text(mirror).find("file-pass"), std::string::npos);
  });
  {
    keyring::daemon daemon;
    ASSERT_TRUE(daemon.ready());
    EXPECT_TRUE(vmr_secrets::have_secret_service());
    EXPECT_EQ(keyring::store("odbc", {"alice", "s3cret pass"}), std::string());
    EXPECT_EQ(keyring::store("mail", {"bob", "other"}), std::string());
    // The keyring holds it now: no scrambled copy stays in the settings file.
    EXPECT_EQ(keys::restore_private(key, "gone"), "gone");
    const vmr_secrets::restored back = keyring::restore("odbc").value();
    EXPECT_EQ(back.value.user, "alice");
    EXPECT_EQ(back.value.password, "s3cret pass");
    EXPECT_FALSE(back.locked);
    // Stored again: one item, the new one.
    EXPECT_EQ(keyring::store("odbc", {"carol", ""}), std::string());
    EXPECT_EQ(keyring::restore("odbc").value().value.user, "carol");
    EXPECT_EQ(keyring::restore("odbc").value().value.password, "");
    EXPECT_FALSE(keyring::read_item("odbc", "alice").has_value());
    EXPECT_EQ(keyring::store("odbc", {"alice", "s3cret pass"}), std::string());
    EXPECT_EQ(keyring::read_item("odbc", "alice").value().password, "s3cret pass");
    EXPECT_FALSE(keyring::read_item("odbc", "carol").has_value());
  }
  {
    // The next start of the desktop's keyring: restored from its files.
    keyring::daemon daemon;
    ASSERT_TRUE(daemon.ready());
    const vmr_secrets::restored back = keyring::restore("odbc").value();
    EXPECT_EQ(back.value.user, "alice");
    EXPECT_EQ(back.value.password, "s3cret pass");
    EXPECT_EQ(keyring::restore("mail").value().value.user, "bob");
    EXPECT_EQ(keyring::restore("none").value().value.user, "");
  }
  EXPECT_EQ(file_text(mirror).find("s3cret"), std::string::npos);
  EXPECT_EQ(file_text(std::string(g_get_user_data_dir()) + "/recently-used.xbel").find("s3cret"),
            std::string::npos);
}

TEST_F(secrets, left_in_the_settings_file_moves_into_the_keyring) {
  const std::string key = vmr_secrets::private_key("mail");
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  // The keyring holds no item of the purpose: an earlier test's goes.
  ASSERT_EQ(keyring::store("mail", {"", ""}), std::string());
  without_bus([&] {
    bool kept = false;
    vmr_secrets::store("mail", {"dora", "from-file"},
                       [&](const std::string& failure) { kept = failure.empty(); });
    ASSERT_TRUE(kept);
  });
  const vmr_secrets::restored back = keyring::restore("mail").value();
  EXPECT_EQ(back.value.user, "dora");
  EXPECT_EQ(back.value.password, "from-file");
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return keys::restore_private(key, "gone") == "gone"; }, 20s));
  EXPECT_EQ(keyring::read_item("mail", "dora").value().password, "from-file");
}

// A keyring that asks to be unlocked: the main loop goes on meanwhile; a dismissed prompt
// gives the user name alone, an answered one everything.
TEST_F(secrets, a_locked_keyring_prompts_while_the_loop_runs) {
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(keyring::store("odbc", {"erin", "behind the lock"}), std::string());
  struct row {
    bool answered;
    const char* password;
    bool locked;
  };
  for (const row& r : {row{false, "", true}, row{true, "behind the lock", false}}) {
    ASSERT_TRUE(keyring::lock_default());
    auto result = std::make_shared<std::optional<vmr_secrets::restored>>();
    vmr_secrets::restore("odbc", [result](const vmr_secrets::restored& found) { *result = found; });
    bool ticked = false;
    g_timeout_add(50, [](gpointer data) -> gboolean {
      *static_cast<bool*>(data) = true;
      return G_SOURCE_REMOVE;
    }, &ticked);
    ASSERT_TRUE(gtk_test_support::pump_until(keyring::prompt_shown, 30s));
    EXPECT_TRUE(gtk_test_support::wait_until([&] { return ticked; }));
    EXPECT_FALSE(result->has_value());
    ASSERT_TRUE(keyring::answer_prompt(r.answered ? std::optional<std::string_view>(
                                                        keyring::login_password)
                                                  : std::nullopt));
    ASSERT_TRUE(gtk_test_support::pump_until([&] { return result->has_value(); }, 30s));
    EXPECT_EQ((*result)->value.user, "erin") << r.answered;
    EXPECT_EQ((*result)->value.password, r.password) << r.answered;
    EXPECT_EQ((*result)->locked, r.locked) << r.answered;
  }
}

bool listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return true;
  }
  return false;
}

// The keyring's prompter window shows on the display the bus was started with: a display of
// this test's own, so that the keys typed into it never go to another test's window. The
// server ends when its last client (this process, the prompter) has gone.
void private_display() {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return;
  int numbers[2];
  if (pipe(numbers) != 0) return;
  const pid_t server = fork();
  if (server == 0) {
    close(numbers[0]);
    const std::string fd = std::to_string(numbers[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-terminate", "-nolisten", "tcp",
          "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(numbers[1]);
  std::string display;
  char c = 0;
  while (server > 0 && read(numbers[0], &c, 1) == 1 && c != '\n') display += c;
  close(numbers[0]);
  if (!display.empty()) setenv("DISPLAY", (":" + display).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Run again inside a private session bus, so that the keyring daemon the tests start is
  // the only Secret Service they can see.
  if (getenv(session_marker) == nullptr && access("/usr/bin/dbus-run-session", X_OK) == 0 &&
      access("/usr/bin/gnome-keyring-daemon", X_OK) == 0) {
    setenv(session_marker, "1", 1);
    if (!listing(argc, argv)) private_display();
    std::vector<char*> command = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execvp("dbus-run-session", command.data());
    unsetenv(session_marker);
  }
  testing::InitGoogleTest(&argc, argv);
  // The driver manager unloads a driver with its last connection; kept loaded, what the
  // driver leaves allocated at exit stays attributable to it.
  if (!std::string(SQLITE_ODBC_DRIVER).empty()) dlopen(SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
  dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  if (!gtk_test_support::start(argc, argv, "vmr_secrets_tests")) return 1;
  gtk_test_support::capture_faults(vmr_trace::log_domain,
                                   static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL));
  gtk_test_support::guard_program_logs();
  const std::string runtime = gtk_test_support::private_dir() + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", gtk_test_support::private_dir().c_str(), 1);
  // The program's message boxes go over a main window, through the router.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(20));
  gtk_widget_show(window);
  return RUN_ALL_TESTS();
}
