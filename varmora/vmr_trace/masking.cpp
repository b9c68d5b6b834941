// The texts that no trace shows as they are: a database's user name and password reach the
// trace file, the trace page and message boxes only as the mask.
//
// Every raise of the process may write an exception record, and the record is masked too:
// the current set is a shared constant that a reader takes under the lock without copying
// texts, so nothing that can raise runs while the lock is held.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vmr_trace.hpp"

namespace vmr_trace {

namespace {

using text_set = std::vector<std::string>;

std::mutex masks_lock;
std::map<std::string, text_set, std::less<>> masks_by_owner;  // guarded by masks_lock
std::shared_ptr<const text_set> masks = std::make_shared<const text_set>();  // the same

std::shared_ptr<const text_set> current() {
  std::lock_guard guard(masks_lock);
  return masks;
}

}  // namespace

void set_masked(std::string_view owner, std::initializer_list<std::string_view> texts) {
  text_set own;
  for (const std::string_view text : texts) {
    if (!text.empty()) own.emplace_back(text);
  }
  std::lock_guard guard(masks_lock);
  auto found = masks_by_owner.find(owner);
  if (found == masks_by_owner.end()) found = masks_by_owner.emplace(owner, text_set{}).first;
  found->second = std::move(own);
  auto all = std::make_shared<text_set>();
  for (const auto& [name, set] : masks_by_owner) all->insert(all->end(), set.begin(), set.end());
  // The longest first: a password that contains the user name is masked whole.
  std::ranges::sort(*all, [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  masks = std::move(all);
}

std::string mask(std::string text, std::span<const std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + mask_text.size())) {
      text.replace(at, secret.size(), mask_text);
    }
  }
  return text;
}

std::string masked(std::string text) {
  const std::shared_ptr<const text_set> secrets = current();
  if (secrets->empty()) return text;
  std::vector<std::string_view> views(secrets->begin(), secrets->end());
  return mask(std::move(text), views);
}

}  // namespace vmr_trace
