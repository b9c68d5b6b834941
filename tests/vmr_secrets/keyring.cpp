/*
 * Starts and stops a real gnome-keyring-daemon, plays the user at its unlock prompt, and reaches
 * stored items by two routes. restore() and store() go through the vmr_secrets calls and pump the
 * main loop until their callback has run, while read_item() and put_item() use libsecret directly,
 * so a test can check one route against the other. The D-Bus name org.freedesktop.secrets is the
 * shared state: the constructor waits for it to appear and the destructor for it to go. A daemon
 * must therefore be ready before the other calls, and a prompt can be answered only while its
 * window is up.
 */
#include "keyring.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "gtk_test_support.hpp"
#include "test_helpers.hpp"

namespace keyring_test {

namespace {

using namespace std::chrono_literals;

// SECRET_SCHEMA_NONE keeps the schema name part of the match, so a search finds only items stored
// under that name with the same purpose and user. The value is static because callers keep only
// the pointer.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.varmora.Credentials",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// The prompter window of the desktop's keyring.
constexpr const char* find_prompt = "xdotool search --onlyvisible --class gcr-prompter";

// True only for exit status 0. A command that timeout cuts off after 10 s ends with 124 and so
// counts as a failure, like a search that finds no window.
bool run(const std::string& command) {
  return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// Asks the bus itself, not the service, so the question does not start a keyring daemon. Any
// failure reads as "no owner".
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

daemon::daemon(bool login) {
  static int folders = 0;
  const std::string data =
      gtk_test_support::private_dir() + "/no-login-" + std::to_string(++folders);
  // What the daemon says goes to a file of its own: it tells why, when it does not start.
  const std::string output =
      gtk_test_support::private_dir() + "/keyring-daemon-" + std::to_string(folders) + ".log";
  int input[2];
  if (pipe(input) != 0) {
    ADD_FAILURE() << "gnome-keyring-daemon did not start: no pipe for its password";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The daemon reads its password from standard input. The child closes its copy of the write
    // end too, or it would never see the end of that input.
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    // The copies made by dup2 lack the close-on-exec flag, so output 1 and 2 outlive the exec
    // while this descriptor does not.
    const int said = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (said >= 0) {
      dup2(said, 1);
      dup2(said, 2);
    }
    if (login) {
      execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
             "--components=secrets", static_cast<char*>(nullptr));
    } else {
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--components=secrets",
             static_cast<char*>(nullptr));
    }
    // Reached only when the exec failed, for example because the program is missing; the report
    // then reads "exit status 127". _exit skips the exit handlers and stream buffers inherited
    // from the test.
    _exit(127);
  }
  close(input[0]);
  if (login) (void)!write(input[1], login_password.data(), login_password.size());
  close(input[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "gnome-keyring-daemon did not start: fork failed";
    return;
  }
  // Ready once it owns the Secret Service's name on the bus; a daemon that ends before that
  // is not waited for.
  int status = 0;
  bool ended = false;
  (void)gtk_test_support::pump_until(
      [&] {
        ready_ = secrets_owned();
        // WNOHANG only polls, so the main loop keeps running. Success here also reaps the child.
        ended = !ready_ && waitpid(pid_, &status, WNOHANG) == pid_;
        return ready_ || ended;
      },
      20s);
  if (ready_) return;
  std::string how = "not on the session bus within 20 s";
  if (ended) {
    // The child is already reaped and its number may be reused, so the destructor must not signal
    // it. After a mere timeout pid_ stays, and the destructor ends the daemon.
    pid_ = -1;
    how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : "ended by signal " + std::to_string(WTERMSIG(status));
  }
  ADD_FAILURE() << "gnome-keyring-daemon did not start (" << how
                << "); it said:\n" << test_support::last_lines(output);
}

// Waiting for the name to go keeps a daemon started next from taking the old owner for itself and
// reporting ready too early.
daemon::~daemon() {
  // kill() with -1 would signal every process the user may signal, and with 0 the test's own
  // group.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // The bus forgets the name a moment later.
  (void)gtk_test_support::pump_until([] { return !secrets_owned(); }, 10s);
}

bool lock_default() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Names the login collection directly, so this needs a daemon started with `login`.
  const char* paths[] = {"/org/freedesktop/secrets/collection/login"};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), G_VARIANT_TYPE("(aoo)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "not locked");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

bool prompt_shown() { return run(find_prompt); }

bool answer_prompt(std::optional<std::string_view> password) {
  if (!gtk_test_support::pump_until(prompt_shown, 30s)) return false;
  // Other tests share the display: keys that went elsewhere leave the prompt up (or bring a
  // new one for a wrong password), and the answer is given again, a bounded number of times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    (void)run(std::string(find_prompt) + " windowfocus --sync");
    // The password stands between single quotes in a shell command, so it must not contain one.
    if (password) {
      (void)run("xdotool type --delay 20 '" + std::string(*password) + "'");
      (void)run("xdotool key Return");
    } else {
      (void)run("xdotool key Escape");
    }
    // A wrong password closes the window and may bring a new one, so the prompt counts as answered
    // only if it is still gone a second later.
    if (gtk_test_support::pump_until([] { return !prompt_shown(); }, 10s)) {
      gtk_test_support::pump_for(1s);
      if (!prompt_shown()) return true;
    }
  }
  return false;
}

std::optional<vmr_secrets::restored> restore(std::string_view purpose) {
  // Shared with the callback, which may run after the wait has given up and this frame is gone. An
  // empty optional then means no answer came in time.
  auto result = std::make_shared<std::optional<vmr_secrets::restored>>();
  vmr_secrets::restore(purpose, [result](const vmr_secrets::restored& found) { *result = found; });
  (void)gtk_test_support::pump_until([&] { return result->has_value(); }, 30s);
  return *result;
}

std::optional<std::string> store(std::string_view purpose, const vmr_secrets::credentials& value) {
  // Here an empty optional is a timeout, while an empty string is a store that reported no
  // failure.
  auto result = std::make_shared<std::optional<std::string>>();
  vmr_secrets::store(purpose, value, [result](const std::string& failure) { *result = failure; });
  (void)gtk_test_support::pump_until([&] { return result->has_value(); }, 30s);
  return *result;
}

std::optional<item_view> read_item(std::string_view purpose, std::string_view user) {
  const std::string purpose_text(purpose);
  const std::string user_text(user);
  GHashTable* attributes = secret_attributes_build(schema(), "purpose", purpose_text.c_str(),
                                                   "user", user_text.c_str(), nullptr);
  // Without the unlock flag a locked item raises no prompt; its secret is not loaded and the
  // password stays empty. A failed search and one without a match both give nullopt.
  GList* items = secret_service_search_sync(nullptr, schema(), attributes,
                                            SECRET_SEARCH_LOAD_SECRETS, nullptr, nullptr);
  g_hash_table_unref(attributes);
  if (items == nullptr) return std::nullopt;
  item_view view;
  auto* item = SECRET_ITEM(items->data);
  gchar* label = secret_item_get_label(item);
  view.label = label != nullptr ? label : "";
  g_free(label);
  if (SecretValue* secret = secret_item_get_secret(item)) {
    if (const gchar* text = secret_value_get_text(secret)) view.password = text;
    secret_value_unref(secret);
  }
  g_list_free_full(items, g_object_unref);
  return view;
}

// Blocks without running the main loop, so answer_prompt() cannot help on the same thread: the
// keyring should be unlocked first.
bool put_item(std::string_view purpose, const vmr_secrets::credentials& value,
              std::string_view label) {
  const std::string purpose_text(purpose);
  const std::string label_text(label);
  return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                    value.password.c_str(), nullptr, nullptr, "purpose",
                                    purpose_text.c_str(), "user", value.user.c_str(),
                                    nullptr) != FALSE;
}

}  // namespace keyring_test
