// The worker's request queue: merging and bounding the commands from outside.
#include "vmr_io/request_queue.hpp"

#include <algorithm>

namespace vmr_io {

request_queue::outcome request_queue::add(std::unique_ptr<settings_request> request) {
  outcome result;
  if (request->origin.empty()) {
    queue_.push_back(std::move(request));
    return result;
  }
  // What the new command replaces, and how many of its client's own that frees.
  std::vector<std::size_t> replaced;
  std::size_t freed = 0;
  for (std::size_t index = 0; index < queue_.size(); ++index) {
    const settings_request& queued = *queue_[index];
    if (queued.origin.empty() || !request->supersedes(queued)) continue;
    replaced.push_back(index);
    if (queued.origin == request->origin) ++freed;
  }
  const auto found = clients_.find(request->origin);
  const std::size_t queued = found == clients_.end() ? 0 : found->second.queued;
  if (queued - freed >= bound_) {
    client_state& client = clients_[request->origin];
    result.result = verdict::dropped;
    result.first = !client.dropping;
    client.dropping = true;
    result.ended.push_back(std::move(request));
    return result;
  }
  for (auto index = replaced.rbegin(); index != replaced.rend(); ++index) {
    std::unique_ptr<settings_request> old = std::move(queue_[*index]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(*index));
    forget(*old, request->origin);
    result.ended.push_back(std::move(old));
  }
  std::reverse(result.ended.begin(), result.ended.end());
  ++clients_[request->origin].queued;
  queue_.push_back(std::move(request));
  return result;
}

std::unique_ptr<settings_request> request_queue::take() {
  if (queue_.empty()) return nullptr;
  std::unique_ptr<settings_request> next = std::move(queue_.front());
  queue_.pop_front();
  forget(*next, {});
  return next;
}

std::size_t request_queue::queued_from(const std::string& origin) const {
  const auto found = clients_.find(origin);
  return found == clients_.end() ? 0 : found->second.queued;
}

void request_queue::forget(const settings_request& request, std::string_view adding) {
  if (request.origin.empty()) return;
  const auto found = clients_.find(request.origin);
  if (found == clients_.end()) return;
  if (found->second.queued > 0) --found->second.queued;
  // Its queue is empty: a later burst is traced again. Not while its own next command
  // takes the place: its burst goes on.
  if (found->second.queued == 0 && request.origin != adding) clients_.erase(found);
}

}  // namespace vmr_io
