// A real gnome-keyring-daemon on the test's private session bus, the user's side of its
// unlock prompt (the desktop's own prompter window, answered with xdotool), and the
// credentials unit's asynchronous calls waited for on the main loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vmr_secrets.hpp"

namespace keyring_test {

// The password of the login keyring the daemon makes on its first unlocked start.
inline constexpr std::string_view login_password = "login keyring password";

// Whether org.freedesktop.secrets has an owner on the session bus.
bool secrets_owned();

// A gnome-keyring-daemon of the secrets component, its login keyring (made on the first
// start, in the private XDG data folder) unlocked with login_password. Without `login`, a
// daemon of a desktop that made no login keyring: a data folder of its own, no password given,
// no default collection. A daemon that does not start is a test failure that says why
// (how it ended, what it printed), and ready() is false.
class daemon {
public:
  explicit daemon(bool login = true);
  ~daemon();
  daemon(const daemon&) = delete;
  daemon& operator=(const daemon&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

private:
  int pid_ = -1;
  bool ready_ = false;
};

// Locks the default collection, as the user's "Lock" does: reading a secret then asks the
// user through the prompter.
bool lock_default();

// Waits for the keyring's unlock prompt to show, then dismisses it (nullopt) or types the
// password and confirms. False when no prompt showed.
bool answer_prompt(std::optional<std::string_view> password);
// Whether the prompt window is shown now.
bool prompt_shown();

// The unit's calls, waited for while the main loop runs (a bounded wait).
std::optional<vmr_secrets::restored> restore(std::string_view purpose);
std::optional<std::string> store(std::string_view purpose, const vmr_secrets::credentials& value);

// The password of the item of `purpose` and `user`, and its label, read directly.
struct item_view {
  std::string password;
  std::string label;
};
std::optional<item_view> read_item(std::string_view purpose, std::string_view user);
// Puts an item in the keyring directly, with the given label.
bool put_item(std::string_view purpose, const vmr_secrets::credentials& value,
              std::string_view label);

}  // namespace keyring_test
