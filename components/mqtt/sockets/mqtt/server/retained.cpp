// The retained messages of the broker: a tree of topic levels that a SUBSCRIBE's filters walk,
// and beside it the topics in octet order, counted, for the queries by position.
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "sockets/mqtt/server.hpp"

namespace sockets::mqtt::server {

namespace {

// Topics such as $SYS/... are reached only by filters that name their first level.
bool hidden_from_wildcards(std::string_view first_level) {
  return !first_level.empty() && first_level.front() == '$';
}

}  // namespace

// Each key views the topic of the message stored under it (octet order: char_traits compares
// unsigned); a message replaced is taken out first, so no key outlives its text.
struct retained_index::ordering
    : __gnu_pbds::tree<std::string_view, __gnu_pbds::null_type, std::less<std::string_view>,
                       __gnu_pbds::rb_tree_tag, __gnu_pbds::tree_order_statistics_node_update> {};

retained_index::retained_index()
    : root_(std::make_unique<node>()), order_(std::make_unique<ordering>()) {}

retained_index::~retained_index() = default;

retained_index::node::~node() {
  detail::free_levels(*this, [](node& level, auto&& keep) {
    for (auto& entry : level.children) keep(std::move(entry.second));
  });
}

std::size_t retained_index::size() const {
  return order_->size();
}

retained_index::node* retained_index::find_node(std::string_view topic) const {
  node* at = root_.get();
  std::size_t start = 0;
  while (start != std::string_view::npos) {
    std::size_t next = 0;
    const auto found = at->children.find(detail::level_at(topic, start, next));
    if (found == at->children.end()) return nullptr;
    at = found->second.get();
    start = next;
  }
  return at;
}

const messages_handles* retained_index::find(std::string_view topic) const {
  const node* at = find_node(topic);
  return at != nullptr && at->message.is_valid() ? &at->message : nullptr;
}

void retained_index::put(const messages_handles& message) {
  const std::string_view topic = message->topic;
  node* at = root_.get();
  std::size_t start = 0;
  while (start != std::string_view::npos) {
    std::size_t next = 0;
    const std::string_view level = detail::level_at(topic, start, next);
    auto found = at->children.find(level);
    if (found == at->children.end()) {
      auto made = std::make_unique<node>();
      made->parent = at;
      made->level = std::string(level);
      found = at->children.emplace(made->level, std::move(made)).first;
    }
    at = found->second.get();
    start = next;
  }
  if (at->message.is_valid()) order_->erase(std::string_view(at->message->topic));
  at->message = message;
  order_->insert(std::string_view(at->message->topic));
}

void retained_index::erase(std::string_view topic) {
  node* at = find_node(topic);
  if (at == nullptr || !at->message.is_valid()) return;
  order_->erase(std::string_view(at->message->topic));
  at->message.invalidate();
  // Levels that lead to no message any more go, from the leaf up.
  while (at != root_.get() && !at->message.is_valid() && at->children.empty()) {
    node* parent = at->parent;
    parent->children.erase(at->level);
    at = parent;
  }
}

void retained_index::clear() {
  order_->clear();
  root_ = std::make_unique<node>();
}

const messages_handles& retained_index::at(std::size_t position) const {
  const std::string_view topic = *order_->find_by_order(position);
  return find_node(topic)->message;
}

std::size_t retained_index::position(std::string_view topic) const {
  return order_->order_of_key(topic);
}

void retained_index::match(std::string_view filter, std::vector<messages_handles>& found) const {
  if (filter.empty()) return;
  std::vector<detail::level_step<node>> pending{{root_.get(), 0, true}};
  while (!pending.empty()) {
    const auto [at, start, first] = pending.back();
    pending.pop_back();
    if (start == std::string_view::npos) {
      if (at->message.is_valid()) found.push_back(at->message);
      continue;
    }
    std::size_t next = 0;
    const std::string_view level = detail::level_at(filter, start, next);
    if (level == "#") {
      // The parent level too: "a/#" matches "a".
      if (!first && at->message.is_valid()) found.push_back(at->message);
      take_all(*at, first, found);
    } else if (level == "+") {
      for (const auto& [name, child] : at->children) {
        if (first && hidden_from_wildcards(name)) continue;
        pending.push_back({child.get(), next, false});
      }
    } else if (const auto child = at->children.find(level); child != at->children.end()) {
      pending.push_back({child->second.get(), next, false});
    }
  }
}

// Every message below the node.
void retained_index::take_all(const node& from, bool first, std::vector<messages_handles>& found) {
  std::vector<const node*> pending;
  for (const auto& [name, child] : from.children) {
    if (!(first && hidden_from_wildcards(name))) pending.push_back(child.get());
  }
  while (!pending.empty()) {
    const node* at = pending.back();
    pending.pop_back();
    if (at->message.is_valid()) found.push_back(at->message);
    for (const auto& entry : at->children) pending.push_back(entry.second.get());
  }
}

}  // namespace sockets::mqtt::server
