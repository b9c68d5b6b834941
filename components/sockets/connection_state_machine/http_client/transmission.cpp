// Sending a queued request: as much as the output buffer takes at each call of `sent`, each
// piece remembering how far it got so that the next call resumes there.
#include "sockets/connection_state_machine/http_client.hpp"

namespace sockets::connection_state_machine::http_client {

void http_session::sent() {
  if (inside_sent_) return;
  inside_sent_ = true;
  try {
    while (available_to_send() > 0 && send_index_ < send_list_.size()) {
      send_item& item = send_list_[send_index_];
      if (item.kind == send_kind::headers) {
        if (!send_headers(item)) break;
      } else {
        const std::string& text = item.kind == send_kind::target ? page_name_ : item.text;
        if (item.count < text.size()) {
          send(std::string_view(text), item.count);
          if (item.count < text.size()) break;
        }
      }
      ++send_index_;
    }
  } catch (...) {
    inside_sent_ = false;
    throw;
  }
  inside_sent_ = false;
}

// Writes the set text headers in the order of their literals; `header` is the one being
// written and `count` the position inside its line. True once all are out.
bool http_session::send_headers(send_item& item) {
  while (item.header < http_server::text_headers_count) {
    if (!request_set_[item.header]) {
      ++item.header;
      item.count = 0;
      continue;
    }
    const std::string line = http_server::image(static_cast<request_header>(item.header)) + ": " +
                             request_headers_[item.header] + "\r\n";
    send(std::string_view(line), item.count);
    if (item.count < line.size()) return false;
    ++item.header;
    item.count = 0;
  }
  return true;
}

}  // namespace sockets::connection_state_machine::http_client
