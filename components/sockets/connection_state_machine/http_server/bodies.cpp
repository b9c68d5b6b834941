// Request bodies: plain and chunked bodies, URL-encoded forms and multipart bodies.
#include "sockets/connection_state_machine/http_server.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"

namespace sockets::connection_state_machine::http_server {

namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }

bool is_body_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const errors::data_error&) {
    return true;
  } catch (const errors::end_error&) {
    return true;
  } catch (const errors::constraint_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// --- choosing the receiver -----------------------------------------------------------------

void http_client::do_body() {}

void http_client::receive_body(textora::octet_stream& stream) {
  stream_ = &stream;
  destination_ = nullptr;
}

void http_client::receive_body(content_destination& content) {
  stream_ = nullptr;
  destination_ = &content;
}

void http_client::form_receive(cgi_keys_table& table, bool validate) {
  stream_ = nullptr;
  destination_ = &cgi_;
  cgi_.keys = &table;
  cgi_.state = cgi_state::cgi_key;
  cgi_.offset = 0;
  cgi_.buffer.clear();
  validate_cgi_ = validate;
}

void http_client::receive_body(cgi_keys_table& content) {
  for (std::int32_t i = 1; i <= content.getsize(); ++i) content.replace(i, std::nullopt);
  form_receive(content, false);
}

void http_client::receive_body(std::string_view content, char delimiter) {
  cgi_.map.erase();
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find(delimiter, start);
    if (end == std::string_view::npos) end = content.size();
    cgi_.map.replace(content.substr(start, end - start), std::nullopt);
    start = end + 1;
  }
  // A leading delimiter, or two in a row, enter the empty name; a trailing one adds none.
  if (!content.empty() && content.front() == delimiter) cgi_.map.replace("", std::nullopt);
  form_receive(cgi_.map, false);
}

void http_client::receive_body() {
  cgi_.map.erase();
  form_receive(cgi_.map, true);
}

bool http_client::validate_key(std::string_view) { return true; }

void http_client::body_error(textora::octet_stream&, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    throw errors::data_error(failure.what());
  }
}

void http_client::body_error(content_destination&, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    throw errors::data_error(failure.what());
  }
}

void http_client::body_error(cgi_keys_table&, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    throw errors::data_error(failure.what());
  }
}

void http_client::body_received(textora::octet_stream&) {}
void http_client::body_received(content_destination&) {}
void http_client::body_received(cgi_keys_table&) {}

std::int32_t http_client::get_cgi_size() const {
  return cgi_.keys == nullptr ? 0 : cgi_.keys->getsize();
}

std::string http_client::get_cgi_key(std::int32_t index) const {
  if (cgi_.keys == nullptr || index < 1 || index > cgi_.keys->getsize()) {
    throw errors::constraint_error("Invalid key index");
  }
  return cgi_.keys->getname(index);
}

std::string http_client::get_cgi_value(std::int32_t index) const {
  if (cgi_.keys == nullptr || index < 1 || index > cgi_.keys->getsize()) {
    throw errors::constraint_error("Invalid key index");
  }
  const auto value = cgi_.keys->gettag(index);
  return value ? std::string(*value) : std::string();
}

std::string http_client::get_cgi_value(std::string_view key) const {
  if (cgi_.keys == nullptr) return {};
  const std::int32_t offset = cgi_.keys->locate(key);
  if (offset == 0) return {};
  const auto value = cgi_.keys->gettag(offset);
  return value ? std::string(*value) : std::string();
}

// --- the form decoder ---------------------------------------------------------------------

void cgi_content::put(std::string_view data) {
  const auto limit = static_cast<std::size_t>(client_.request_length_);
  for (const char c : data) {
    if (state == cgi_state::cgi_key) {
      if (c == '=') {
        offset = 0;
        try {
          const std::string key = from_escaped(buffer, true);
          offset = keys->locate(key);
          if (offset != 0 && keys->gettag(offset)) offset = 0;  // the first value wins
          if (offset == 0 && !keys->isin(key) && client_.validate_cgi_ && client_.validate_key(key)) {
            keys->add(key, std::nullopt);
            offset = keys->locate(key);
          }
        } catch (const errors::error&) {
          offset = 0;  // an undecodable or refused key: key and value are ignored
        }
        buffer.clear();
        state = cgi_state::cgi_value;
      } else if (buffer.size() < limit) {
        buffer += c;  // a longer key is cut
      }
    } else if (c == '&') {
      store_value();
      buffer.clear();
      state = cgi_state::cgi_key;
    } else {
      if (buffer.size() >= limit) {
        throw errors::data_error("CGI value is longer than " + std::to_string(limit) + " bytes");
      }
      buffer += c;
    }
  }
}

void cgi_content::commit() {
  if (state == cgi_state::cgi_value) store_value();
  buffer.clear();
  state = cgi_state::cgi_key;
}

void cgi_content::store_value() {
  if (offset == 0) return;
  const std::string decoded = from_escaped(buffer, true);
  const std::string_view kept = client_.keep(decoded);
  keys->replace(offset, kept);
  if (client_.trace_body_) {
    client_.trace("CGI " + textora::quoted::quote(keys->getname(offset), '\'') + "=" +
                  textora::quoted::quote(decoded, '\''));
  }
  offset = 0;
}

// --- body octets -------------------------------------------------------------------------------

void http_client::store(std::span<const std::uint8_t> piece) {
  if (piece.empty()) return;
  if (stream_ != nullptr) {
    try {
      stream_->write(piece);
    } catch (...) {
      textora::octet_stream& stream = *stream_;
      stream_ = nullptr;
      cleanup_body_part();
      body_error(stream, std::current_exception());
    }
  } else if (destination_ != nullptr) {
    try {
      destination_->put(to_string(piece));
    } catch (...) {
      content_destination& content = *destination_;
      destination_ = nullptr;
      cleanup_body_part();
      if (&content == &cgi_) {
        body_error(*cgi_.keys, std::current_exception());
      } else {
        body_error(content, std::current_exception());
      }
    }
  } else {
    // Nobody reads this body: it is dropped, but only up to the connection's limit.
    unread_body_ += static_cast<std::int64_t>(piece.size());
    if (unread_body_ > get_unread_body_limit()) {
      refuse(413, "Payload Too Large", "Request body is too large");
    }
  }
}

void http_client::complete_part() {
  if (stream_ != nullptr) {
    textora::octet_stream& stream = *stream_;
    stream_ = nullptr;
    body_received(stream);
  } else if (destination_ != nullptr) {
    content_destination& content = *destination_;
    content.commit();
    if (&content == &cgi_) {
      body_received(*cgi_.keys);
    } else {
      body_received(content);
    }
    destination_ = nullptr;
  }
  cleanup_body_part();
}

void http_client::cleanup_body_part() {
  if (part_mark_ == nullptr) return;
  pool_.deallocate(part_mark_, 1);
  multipart_.fill(std::nullopt);
  part_mark_ = nullptr;
}

void http_client::body_octets(std::span<const std::uint8_t> data, std::size_t& pointer) {
  if (data_length_ > 0 && stream_ == nullptr && destination_ == nullptr && !chunked_ &&
      unread_body_ + data_length_ > get_unread_body_limit()) {
    refuse(413, "Payload Too Large", "Request body is too large");
    pointer = data.size();
    return;
  }
  if (data_length_ > 0) {
    const auto available = static_cast<std::int64_t>(data.size() - pointer);
    const std::int64_t count = std::min(available, data_length_);
    const auto piece = data.subspan(pointer, static_cast<std::size_t>(count));
    data_length_ -= count;
    if (trace_body_) {
      // The octets around the piece may hold the request head: secret values stay out.
      const std::string before = redact_lines(to_string(data.first(pointer)));
      if (available < count + data_length_) {
        trace("Append body " + before + "|" + sockets::server::image(piece) + "| " +
              decimal(data_length_) + " more expected");
      } else {
        trace("Append body " + before + "|" + sockets::server::image(piece) + "|" +
              redact_lines(to_string(data.subspan(pointer + piece.size()))) + " No more expected");
      }
    }
    pointer += piece.size();
    store(piece);
    if (refused_) return;
  }
  if (data_length_ == 0) {
    if (chunked_) {
      chunk_type_ = request_line_type::body_data;
      if (in_chunk_) {
        chunk_data_ended_ = true;
        in_chunk_ = false;
      }
      set_expecting(request_line_type::chunk_line);
    } else {
      complete_part();
      process_request();
    }
  }
}

void http_client::process_chunk_line() {
  if (chunk_data_ended_) {
    chunk_data_ended_ = false;  // the CR LF after a chunk's data
    return;
  }
  if (last_chunk_) {
    if (!chunk_text_.empty()) {
      // A trailer field: read and dropped; the body ends with the empty line.
      if (++header_lines_ > max_header_lines) throw errors::data_error("Too many trailer lines");
      return;
    }
    last_chunk_ = false;
    process_request();
    return;
  }
  try {
    const std::string& line = chunk_text_;
    std::size_t pointer = 0;
    std::int64_t size = 0;
    textora::integers64::get(line, pointer, size, 16, 0);
    if (size < 0) throw errors::data_error("Malformed data chunk header line");
    if (size == 0) {
      chunked_ = false;
      if (chunk_type_ == request_line_type::body_data) {
        complete_part();
      } else if (chunk_type_ != request_line_type::multipart_epilogue) {
        throw errors::data_error("Malformed multipart body");
      }
      last_chunk_ = true;
      return;
    }
    data_length_ = size;
    in_chunk_ = true;
  } catch (const errors::error& failure) {
    if (std::string_view(failure.what()) == "Malformed multipart body") throw;
    if (is_body_error(std::current_exception())) {
      throw errors::data_error("Malformed data chunk header line");
    }
    throw;
  }
  set_expecting(chunk_type_);
}

// --- multipart bodies ----------------------------------------------------------------------------

void http_client::after_multipart_piece() {
  if (chunked_) {
    chunk_type_ = get_expecting();
    if (in_chunk_) {
      chunk_data_ended_ = true;
      in_chunk_ = false;
    }
    set_expecting(request_line_type::chunk_line);
  } else if (get_expecting() == request_line_type::multipart_epilogue) {
    process_request();
  } else {
    throw errors::data_error("Malformed multipart body");
  }
}

void http_client::multipart_line(std::span<const std::uint8_t> data, std::size_t& pointer) {
  if (data_length_ > 0) {
    const std::size_t start = pointer;
    const bool complete = read_line(data, pointer, data_length_);
    data_length_ -= static_cast<std::int64_t>(pointer - start);
    if (complete) {
      switch (get_expecting()) {
        case request_line_type::multipart_preamble: process_preamble(); break;
        case request_line_type::multipart_header_line: process_part_header(); break;
        case request_line_type::multipart_body_tail: process_body_tail(); break;
        default: break;  // the epilogue is read and ignored
      }
    }
  }
  if (data_length_ == 0 && get_expecting() != request_line_type::multipart_body_data) {
    after_multipart_piece();
  }
}

void http_client::process_preamble() {
  const std::string_view delimiter = boundary_.substr(2);
  const std::string_view line = line_text_;
  if (line.substr(0, delimiter.size()) != delimiter) return;
  if (line.substr(delimiter.size(), 2) == "--") {
    set_expecting(request_line_type::multipart_epilogue);
  } else {
    set_expecting(request_line_type::multipart_header_line);
  }
}

void http_client::process_part_header() {
  const std::string line = line_text_;
  if (line.empty()) {
    if (trace_header_) {
      trace("Multipart header:");
      for (std::size_t i = 0; i < multipart_headers_count; ++i) {
        if (!multipart_[i]) continue;
        const auto header = static_cast<request_header>(i + multipart_headers_first);
        trace("   " + [&] {
          std::string name(literal_of(header));
          for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
          return name;
        }() + "=" + textora::quoted::quote(*multipart_[i], '\''));
      }
    }
    do_body();
    set_expecting(request_line_type::multipart_body_data);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    trace("Malformed multipart header " + line);
    return;
  }
  const std::string_view name = std::string_view(line).substr(0, colon);
  std::string_view value_text = std::string_view(line).substr(colon + 1);
  if (!value_text.empty() && value_text.front() == ' ') value_text.remove_prefix(1);
  const header_value found = name.empty() ? header_value{} : value(name);
  if (found.none) {
    trace("Unsupported header " + textora::quoted::quote(name, '\''));
  } else {
    multipart_header_received(found.header, value_text);
  }
}

void http_client::multipart_header_received(request_header header, std::string_view value_text) {
  if (!is_multipart_header(header)) {
    trace("Unsupported multipart header " + textora::quoted::quote(value_text, '\''));
    return;
  }
  auto& slot = multipart_[static_cast<std::size_t>(header) - multipart_headers_first];
  if (slot) return;
  slot = keep(value_text);
  if (part_mark_ == nullptr) part_mark_ = const_cast<char*>(slot->data());
}

void http_client::process_body_tail() {
  const std::string_view line = line_text_;
  if (line == "--") {
    set_expecting(request_line_type::multipart_epilogue);
  } else if (line.empty()) {
    set_expecting(request_line_type::multipart_header_line);
  } else {
    trace("Malformed ending of a multipart body: " + std::string(line));
  }
}

void http_client::multipart_octets(std::span<const std::uint8_t> data, std::size_t& pointer) {
  const std::size_t block_start = pointer;
  const std::size_t limit =
      pointer + static_cast<std::size_t>(std::min<std::int64_t>(
                    data_length_, static_cast<std::int64_t>(data.size() - pointer)));
  // A match that began in an earlier block: its octets were withheld.
  std::size_t carried = position_;
  std::size_t match_start = block_start;
  std::size_t i = pointer;
  const auto trace_piece = [&](std::span<const std::uint8_t> piece, std::size_t last) {
    if (trace_body_ && !piece.empty()) {
      trace("Multipart body |" + sockets::server::image(piece) + "| " + decimal(block_start) +
            ".." + decimal(static_cast<std::int64_t>(last)) + " " + decimal(data_length_) +
            " more expected");
    }
  };
  while (i < limit) {
    if (data[i] == static_cast<std::uint8_t>(boundary_[position_])) {
      if (position_ == 0) match_start = i;
      ++position_;
      ++i;
      if (position_ == boundary_.size()) {
        const std::size_t data_end = carried > 0 ? block_start : match_start;
        const auto piece = data.subspan(block_start, data_end - block_start);
        data_length_ -= static_cast<std::int64_t>(i - pointer);
        pointer = i;
        position_ = 0;
        trace_piece(piece, limit - 1);
        store(piece);
        if (refused_) return;
        set_expecting(request_line_type::multipart_body_tail);
        complete_part();
        if (data_length_ == 0) after_multipart_piece();
        return;
      }
    } else if (position_ > 0) {
      if (carried > 0) {
        // The delimiter begun in the last block did not come: what was withheld is data,
        // and so is everything of this block up to the octet that failed.
        const std::string withheld(boundary_.substr(0, carried));
        if (trace_body_) {
          trace("Multipart body |" + sockets::server::image(textora::as_octets(withheld)) + "| " +
                decimal(block_start) + ".." + decimal(static_cast<std::int64_t>(limit - 1)));
        }
        store(textora::as_octets(withheld));
        if (refused_) return;
        carried = 0;
      }
      position_ = 0;  // look at the failed octet again: it may begin the delimiter
    } else {
      ++i;
    }
  }
  // The block ends without a whole delimiter; a partial match at its end is withheld.
  std::size_t data_end = limit;
  if (position_ > 0) data_end = carried > 0 ? block_start : match_start;
  const auto piece = data.subspan(block_start, data_end - block_start);
  data_length_ -= static_cast<std::int64_t>(limit - pointer);
  pointer = limit;
  trace_piece(piece, limit - 1);
  store(piece);
  if (refused_) return;
  if (data_length_ == 0) after_multipart_piece();
}

}  // namespace sockets::connection_state_machine::http_server
