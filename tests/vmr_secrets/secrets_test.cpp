// Credentials kept per purpose: in a real gnome-keyring-daemon on a private session bus
// (kept across a restart of the daemon, the user name read back from the item, nothing in the
// settings file), and without a session bus in the private settings file only.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "vmr_secrets.hpp"

namespace {

namespace keys = gtk::recent_manager_keys;
using namespace std::chrono_literals;

constexpr const char* session_marker = "VARMORA_SECRETS_TEST_SESSION";

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool secrets_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// A gnome-keyring-daemon of the secrets component, its login keyring (made on the first
// start, in the private XDG data folder) unlocked with the password given on its input.
class keyring_daemon {
public:
  keyring_daemon() {
    int input[2];
    if (pipe(input) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      close(input[0]);
      close(input[1]);
      execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
             "--components=secrets", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    const std::string_view password = "login keyring password";
    (void)!write(input[1], password.data(), password.size());
    close(input[1]);
    ready_ = pid_ > 0 && gtk_test_support::pump_until(secrets_owned, 20s);
  }
  ~keyring_daemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The bus forgets the name a moment later.
    (void)gtk_test_support::pump_until([] { return !secrets_owned(); }, 10s);
  }
  keyring_daemon(const keyring_daemon&) = delete;
  keyring_daemon& operator=(const keyring_daemon&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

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
  std::string bus_address;
};

TEST_F(secrets, kept_in_the_keyring_across_a_restart) {
  const std::string mirror = keys::get_mirror_file_name();
  const std::string key = vmr_secrets::private_key("odbc");
  {
    // First without the bus: the private file.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(vmr_secrets::have_secret_service());
    vmr_secrets::store("odbc", {"file-user", "file-pass"});
    EXPECT_EQ(keys::restore_private(key, "").size(), 342U);
    EXPECT_EQ(vmr_secrets::restore("odbc").password, "file-pass");
    struct stat status {};
    ASSERT_EQ(stat(mirror.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    EXPECT_EQ(file_text(mirror).find("file-pass"), std::string::npos);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  }
  {
    keyring_daemon daemon;
    ASSERT_TRUE(daemon.ready());
    EXPECT_TRUE(vmr_secrets::have_secret_service());
    vmr_secrets::store("odbc", {"alice", "s3cret pass"});
    vmr_secrets::store("mail", {"bob", "other"});
    // The keyring holds it now: no scrambled copy stays in the settings file.
    EXPECT_EQ(keys::restore_private(key, "gone"), "gone");
    const vmr_secrets::credentials back = vmr_secrets::restore("odbc");
    EXPECT_EQ(back.user, "alice");
    EXPECT_EQ(back.password, "s3cret pass");
    // Stored again: one item, the new one.
    vmr_secrets::store("odbc", {"carol", ""});
    EXPECT_EQ(vmr_secrets::restore("odbc").user, "carol");
    EXPECT_EQ(vmr_secrets::restore("odbc").password, "");
    vmr_secrets::store("odbc", {"alice", "s3cret pass"});
    gchar* direct = secret_password_lookup_sync(&*[] {
      static const SecretSchema schema = {
          "org.varmora.Credentials", SECRET_SCHEMA_NONE,
          {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
          0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
      return &schema;
    }(), nullptr, nullptr, "purpose", "odbc", "user", "alice", nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_STREQ(direct, "s3cret pass");
    secret_password_free(direct);
  }
  {
    // The next start of the desktop's keyring: restored from its files.
    keyring_daemon daemon;
    ASSERT_TRUE(daemon.ready());
    const vmr_secrets::credentials back = vmr_secrets::restore("odbc");
    EXPECT_EQ(back.user, "alice");
    EXPECT_EQ(back.password, "s3cret pass");
    EXPECT_EQ(vmr_secrets::restore("mail").user, "bob");
    EXPECT_EQ(vmr_secrets::restore("none").user, "");
  }
  EXPECT_EQ(file_text(mirror).find("s3cret"), std::string::npos);
  EXPECT_EQ(file_text(std::string(g_get_user_data_dir()) + "/recently-used.xbel").find("s3cret"),
            std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  // Run again inside a private session bus, so that the keyring daemon the tests start is
  // the only Secret Service they can see.
  if (getenv(session_marker) == nullptr && access("/usr/bin/dbus-run-session", X_OK) == 0 &&
      access("/usr/bin/gnome-keyring-daemon", X_OK) == 0) {
    setenv(session_marker, "1", 1);
    std::vector<char*> command = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execvp("dbus-run-session", command.data());
    unsetenv(session_marker);
  }
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "vmr_secrets_tests")) return 1;
  const std::string runtime = gtk_test_support::private_dir() + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", gtk_test_support::private_dir().c_str(), 1);
  return RUN_ALL_TESTS();
}
