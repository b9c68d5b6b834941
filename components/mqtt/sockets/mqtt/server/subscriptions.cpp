// The index of all subscriptions of the broker: a tree of topic levels with a branch for each
// wildcard, walked once per publication.
#include <algorithm>

#include "sockets/mqtt/server.hpp"

namespace sockets::mqtt::server {

subscription_index::subscription_index() : root_(std::make_unique<node>()) {}

subscription_index::~subscription_index() = default;

subscription_index::node::~node() {
  detail::free_levels(*this, [](node& level, auto&& keep) {
    for (auto& entry : level.children) keep(std::move(entry.second));
    keep(std::move(level.single));
    keep(std::move(level.multiple));
  });
}

bool subscription_index::is_empty() const {
  return root_->is_unused();
}

void subscription_index::add(std::string_view filter, mqtt_session& session, qos_level qos) {
  node* at = root_.get();
  std::size_t start = 0;
  while (start != std::string_view::npos) {
    std::size_t next = 0;
    const std::string_view level = detail::level_at(filter, start, next);
    std::unique_ptr<node>* slot = nullptr;
    if (level == "+") {
      slot = &at->single;
    } else if (level == "#") {
      slot = &at->multiple;
    } else {
      auto found = at->children.find(level);
      if (found == at->children.end()) {
        found = at->children.emplace(std::string(level), nullptr).first;
      }
      slot = &found->second;
    }
    if (!*slot) {
      *slot = std::make_unique<node>();
      (*slot)->parent = at;
      (*slot)->level = std::string(level);
    }
    at = slot->get();
    start = next;
  }
  for (reach& item : at->subscribers) {
    if (item.session == &session) {
      item.qos = qos;
      return;
    }
  }
  at->subscribers.push_back({&session, qos});
}

subscription_index::node* subscription_index::find(std::string_view filter) const {
  node* at = root_.get();
  std::size_t start = 0;
  while (start != std::string_view::npos && at != nullptr) {
    std::size_t next = 0;
    const std::string_view level = detail::level_at(filter, start, next);
    if (level == "+") {
      at = at->single.get();
    } else if (level == "#") {
      at = at->multiple.get();
    } else {
      const auto found = at->children.find(level);
      at = found == at->children.end() ? nullptr : found->second.get();
    }
    start = next;
  }
  return at;
}

void subscription_index::remove(std::string_view filter, mqtt_session& session) {
  node* at = find(filter);
  if (at == nullptr) return;
  auto& list = at->subscribers;
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const reach& item) { return item.session == &session; });
  if (found == list.end()) return;
  list.erase(found);
  // Levels that lead to no subscription any more go, from the leaf up.
  while (at != root_.get() && at->is_unused()) {
    node* parent = at->parent;
    if (parent->single.get() == at) {
      parent->single.reset();
    } else if (parent->multiple.get() == at) {
      parent->multiple.reset();
    } else {
      parent->children.erase(at->level);
    }
    at = parent;
  }
}

void subscription_index::match(std::string_view topic, std::vector<reach>& found) const {
  if (topic.empty()) return;
  const bool dollar = topic.front() == '$';
  auto take = [&](const node& from) {
    found.insert(found.end(), from.subscribers.begin(), from.subscribers.end());
  };
  // What is pushed last is taken first: the subscribers are found in the order of a walk
  // down the "+" branch before the named one.
  std::vector<detail::level_step<node>>& pending = steps_;
  pending.assign(1, {root_.get(), 0, true});
  while (!pending.empty()) {
    const auto [at, start, first] = pending.back();
    pending.pop_back();
    if (start == std::string_view::npos) {
      take(*at);
      // "a/#" also matches "a" itself.
      if (at->multiple) take(*at->multiple);
      continue;
    }
    // Topics such as $SYS/... are reached only by filters that name their first level.
    const bool wildcards = !(first && dollar);
    if (wildcards && at->multiple) take(*at->multiple);
    std::size_t next = 0;
    const std::string_view level = detail::level_at(topic, start, next);
    if (!at->children.empty()) {
      if (const auto child = at->children.find(level); child != at->children.end()) {
        pending.push_back({child->second.get(), next, false});
      }
    }
    if (wildcards && at->single) pending.push_back({at->single.get(), next, false});
  }
  // A deep topic's list does not stay for the shallow ones that follow.
  if (pending.capacity() > 1024) std::vector<detail::level_step<node>>().swap(pending);
}

}  // namespace sockets::mqtt::server
