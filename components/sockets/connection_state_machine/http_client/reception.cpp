// Parsing a reply as it arrives: the status line, the header lines, and a body of declared
// length, in chunked coding, or running to the close of the connection.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "sockets/connection_state_machine/http_client.hpp"
#include "textora/errors.hpp"
#include "textora/time_conversions.hpp"

namespace sockets::connection_state_machine::http_client {

namespace {

// Turns the octets of an HTTP reply into session state and body data. `received` loops over a
// block and picks a handler by `expecting_`: text goes through `read_line` to the status, header
// or chunk-size handler, body octets go through `take_body` to `store`. The handlers move
// `expecting_` on, from the status line over the header lines to the body that `end_of_headers`
// decides on. `data_length_` holds first the declared length, then the octets still owed by the
// body or the current chunk. That count and the line states outlive a call, so a reply may arrive
// split anywhere.
constexpr std::array<std::string_view, response_headers_count> header_names{
    "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
    "Access-Control-Allow-Headers", "Access-Control-Max-Age", "Accept-Patch", "Accept-Ranges",
    "Age", "Allow", "Cache-Control", "Content-Disposition", "Content-Encoding",
    "Content-Language", "Content-Location", "Content-MD5", "Content-Range", "Content-Type",
    "ETag", "Link", "Location", "P3P", "Pragma", "Proxy-Authenticate", "Public-Key-Pins",
    "Refresh", "Permanent", "Server", "Set-Cookie", "Status", "Strict-Transport-Security",
    "Trailer", "Transfer-Encoding", "Upgrade", "Vary", "Via", "Warning", "WWW-Authenticate",
    "X-Frame-Options", "Content-Length", "Connection", "Date", "Expires", "Last-Modified",
    "Retry-After",
};

// Parallel to `header_names`: both are indexed by the numeric value of `response_header`, so an
// entry added or moved in one table must be added or moved in the other and in the enumeration. A
// forgotten last entry still compiles and leaves an empty name. The text headers have to come
// first, because `header_line` and `end_of_headers` treat the indices below
// `text_response_headers_count` as such.
constexpr std::array<std::string_view, response_headers_count> header_literals{
    "access_control_allow_origin_header", "access_control_allow_methods",
    "access_control_allow_headers", "access_control_max_age", "accept_patch_header",
    "accept_ranges_header", "age_header", "allow_header", "cache_control_header",
    "content_disposition_header", "content_encoding_header", "content_language_header",
    "content_location_header", "content_md5_header", "content_range_header",
    "content_type_header", "etag_header", "link_header", "location_header", "p3p_header",
    "pragma_header", "proxy_authenticate_header", "public_key_pins_header", "refresh_header",
    "permanent_header", "server_header", "set_cookie_header", "status_header",
    "strict_transport_security_header", "trailer_header", "transfer_encoding_header",
    "upgrade_header", "vary_header", "via_header", "warning_header", "www_authenticate_header",
    "x_frame_options_header", "content_length_header", "connection_header", "date_header",
    "expires_header", "last_modified_header", "retry_after_header",
};

// Folds ASCII letters only and ignores the locale, so header matching is the same on every host.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view left, std::string_view right) {
  // The sizes are compared first because `std::equal` is given no end for `right` and would run
  // past a shorter one.
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

// With `pointer` at most the size, the result is too; it equals the size when only blanks are
// left, which `substr` still accepts.
std::size_t skip_blanks(std::string_view source, std::size_t pointer) {
  while (pointer < source.size() && (source[pointer] == ' ' || source[pointer] == '\t')) {
    ++pointer;
  }
  return pointer;
}

// Octets as text with every unprintable one as a hexadecimal escape.
std::string printable(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (const std::uint8_t octet : data) {
    if (octet >= 0x20 && octet < 0x7F) {
      result += static_cast<char>(octet);
    } else {
      // The high half comes first: CR (13) gives %0D and 0x7F gives %7F. A percent sign in the
      // data is printable and stays as it is, so the text is for reading, not for decoding back.
      result += '%';
      result += digits[octet >> 4];
      result += digits[octet & 15];
    }
  }
  return result;
}

// Inner apostrophes are doubled so that the end of the quoted text stays recognisable: it's
// becomes 'it''s'.
std::string quote(std::string_view text) {
  std::string result = "'";
  for (const char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

}  // namespace

// Derives the name from the literal: `content_type_header` loses its ending and becomes
// Content-Type. Capitals inside a word are not restored, so `content_md5_header` gives
// Content-Md5, which `value` still finds since it ignores case.
std::string image(response_header header) {
  std::string_view literal = header_literals[static_cast<std::size_t>(header)];
  constexpr std::string_view ending = "_header";
  // Some literals, such as `access_control_max_age`, lack the ending, so it is removed only where
  // present.
  if (literal.ends_with(ending)) literal.remove_suffix(ending.size());
  std::string result;
  bool word_start = true;
  for (const char c : literal) {
    if (c == '_') {
      result += '-';
      word_start = true;
    } else {
      result += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      word_start = false;
    }
  }
  return result;
}

response_header_value value(std::string_view text) {
  for (std::size_t index = 0; index < header_names.size(); ++index) {
    if (same_text(text, header_names[index])) {
      return {false, static_cast<response_header>(index)};
    }
  }
  // No match gives a default result, which `header_line` recognises by `none`.
  return {};
}

void http_session::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  pointer = 0;  // the whole block is offered
  while (pointer < data.size()) {
    // Read again on each pass, because a handler may have changed the state and one block can hold
    // the status line, headers and body together.
    switch (expecting_.load()) {
      case response_line_type::handshaking:
      case response_line_type::nothing:
        // No reply is awaited in these two states, so even a single octet is an error.
        trace("Unsolicited data |" + printable(data.subspan(pointer)) + "|");
        throw errors::data_error("Unsolicited server response");
      case response_line_type::response_line:
        if (read_line(data, pointer)) status_line(line_.get_value());
        break;
      case response_line_type::header_line:
      case response_line_type::chunk_footer:
        if (read_line(data, pointer)) header_line(line_.get_value());
        break;
      case response_line_type::chunk_header:
        if (read_line(data, pointer)) chunk_size_line(line_.get_value());
        break;
      case response_line_type::chunk_data_crlf:
        if (read_line(data, pointer)) set_expecting(response_line_type::chunk_header);
        break;
      case response_line_type::response_data:
      case response_line_type::chunk_data:
        take_body(data, pointer);
        break;
    }
  }
}

// Feeds the line up to CR, then the LF; true when both are in.
bool http_session::read_line(std::span<const std::uint8_t> data, std::size_t& pointer) {
  // `in_lf_` records that the CR has been seen. If a block ends right after the CR, the next call
  // goes straight to the LF and `line_` keeps the finished text.
  if (!in_lf_) {
    line_.feed(data, pointer, *this, line_state_);
    if (line_state_ != 0) return false;
    in_lf_ = true;
    if (pointer >= data.size()) return false;
  }
  lf_.feed(data, pointer, *this, lf_state_);
  if (lf_state_ != 0) return false;
  in_lf_ = false;
  return true;
}

void http_session::status_line(const std::string& line) {
  std::string_view text(line);
  std::size_t pointer = skip_blanks(text, 0);
  version_ = http_version{};
  // `pointer` never exceeds the size, so the subtraction cannot wrap. Without the prefix `pointer`
  // stays put, and a line such as "200 OK" is still read as a status.
  if (text.size() - pointer < 5 || !same_text(text.substr(pointer, 5), "http/")) {
    trace("No HTTP version specified (1.1 assumed)");
  } else {
    pointer += 5;
    const std::size_t start = pointer;
    while (pointer < text.size() && ((text[pointer] >= '0' && text[pointer] <= '9') ||
                                     text[pointer] == '.')) {
      ++pointer;
    }
    double number = 0;
    const auto [end, code] = std::from_chars(text.data() + start, text.data() + pointer, number);
    if (code != std::errc() || end != text.data() + pointer || number < 1.0 || number > 1000.0) {
      trace("Illegal HTTP version (1.1 assumed)");
    } else {
      // The small addend keeps a product just below a whole number from being cut to the one
      // before: "1.1" gives 11. The range check above limits the result to 10 through 10000, which
      // fits 16 bits.
      version_.tenths = static_cast<std::uint16_t>(number * 10.0 + 1e-9);
    }
  }
  pointer = skip_blanks(text, pointer);
  std::size_t end = pointer;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  int status = 0;
  const auto [last, code] = std::from_chars(text.data() + pointer, text.data() + end, status);
  // An empty run of digits fails here as well, so a line without a status code ends in the error.
  // "HTTP/1.1 404 Not Found" gives 404 and the reason "Not Found".
  if (code != std::errc() || last == text.data() + pointer || status < 100 || status > 599) {
    throw errors::data_error("Illegal status code");
  }
  code_ = status;
  reason_ = std::string(text.substr(skip_blanks(text, end)));
  set_expecting(response_line_type::header_line);
}

void http_session::header_line(const std::string& line) {
  // An empty line ends the headers and, since chunk trailers come through here too, also the
  // trailer.
  if (line.empty()) {
    end_of_headers();
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    trace("Malformed header " + line);
    return;
  }
  const response_header_value found = value(std::string_view(line).substr(0, colon));
  if (found.none) {
    trace("Unsupported header " + quote(std::string_view(line).substr(0, colon)));
    return;
  }
  std::size_t pointer = colon + 1;
  if (pointer < line.size() && line[pointer] == ' ') ++pointer;
  const std::string_view text = std::string_view(line).substr(pointer);
  const auto index = static_cast<std::size_t>(found.header);
  if (index < text_response_headers_count) {
    // The first value of a repeated header stays.
    if (!response_set_[index]) {
      response_set_[index] = true;
      response_headers_[index] = std::string(text);
    }
  } else if (found.header == response_header::content_length_header) {
    octet_count length = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole text has to be one number that fits `octet_count`; anything left after the digits
    // is malformed.
    if (code != std::errc() || end != text.data() + text.size() || text.empty()) {
      throw errors::data_error("Malformed Content-Length " + quote(text));
    }
    if (length < 0) throw errors::constraint_error("Negative Content-Length");
    data_length_ = length;
    has_length_ = true;
  } else if (found.header == response_header::connection_header) {
    connection_ = http_server::to_flags(text);
  } else {
    // The remaining headers carry times; their flags in `specific_` are counted from
    // `specific_headers_first`.
    const std::size_t which = index - specific_headers_first;
    const time_value when = to_time(text);
    switch (found.header) {
      case response_header::date_header: date_ = when; break;
      case response_header::expires_header: expires_ = when; break;
      case response_header::last_modified_header: last_modified_ = when; break;
      default: retry_after_ = when; break;
    }
    specific_[which] = true;
  }
}

// Accepts a date or a number of seconds from now: "120" gives two minutes ahead. Text that is
// neither gives one second ago, so the time counts as already past instead of failing the reply.
time_value http_session::to_time(std::string_view text) const {
  const auto clock =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  try {
    return textora::time_conversions::to_time(text);
  } catch (const errors::time_error&) {
  } catch (const errors::data_error&) {
  } catch (const errors::constraint_error&) {
  }
  std::int32_t seconds = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (code == std::errc() && end == text.data() + text.size() && !text.empty()) {
    return clock + std::chrono::seconds(seconds);
  }
  return clock - std::chrono::seconds(1);
}

void http_session::end_of_headers() {
  if (trace_header_) {
    trace("Header:");
    for (std::size_t index = 0; index < text_response_headers_count; ++index) {
      if (!response_set_[index]) continue;
      std::string name(header_literals[index]);
      for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      trace("   " + name + "=" + quote(response_headers_[index]));
    }
  }
  // Tested before the status code: the headers were judged when the body began, and this empty
  // line closes the last chunk's trailer.
  if (expecting_.load() == response_line_type::chunk_footer) {
    end_of_query();
    return;
  }
  if (code_ >= 100 && code_ <= 199 && code_ != 101) {
    // An interim reply: its headers are dropped and the final reply awaited.
    data_length_ = 0;
    has_length_ = false;
    reset_response();
    set_expecting(response_line_type::response_line);
    return;
  }
  // These replies have no body even when a length is declared (for HEAD it describes what GET
  // would send), so this must precede the length checks; otherwise the session would wait for
  // octets that never come.
  if (method_ == http_method::http_head || code_ == 204 || code_ == 304 || code_ == 101) {
    end_of_query();
    return;
  }
  const std::string& coding =
      response_headers_[static_cast<std::size_t>(response_header::transfer_encoding_header)];
  // Chunked coding takes precedence over a declared length, which the first chunk size then
  // overwrites.
  if (same_text(coding, "chunked")) {
    set_expecting(response_line_type::chunk_header);
  } else if (has_length_ && data_length_ == 0) {
    // Ends here because `take_body` runs only when further octets arrive.
    end_of_query();
  } else if (has_length_) {
    set_expecting(response_line_type::response_data);
  } else {
    // Neither a length nor chunked coding: the body runs to the close of the connection.
    until_close_ = true;
    set_expecting(response_line_type::response_data);
  }
}

void http_session::chunk_size_line(const std::string& line) {
  std::uint64_t size = 0;
  // Parsing stops at the first character that is not a hexadecimal digit, so "1A;name=x" gives 26
  // and the extension is ignored. The limit below keeps the cast from turning negative.
  const auto [end, code] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (code != std::errc() || end == line.data() ||
      size > static_cast<std::uint64_t>(std::numeric_limits<octet_count>::max())) {
    throw errors::data_error("Malformed data chunk header line");
  }
  data_length_ = static_cast<octet_count>(size);
  set_expecting(size == 0 ? response_line_type::chunk_footer : response_line_type::chunk_data);
}

void http_session::take_body(std::span<const std::uint8_t> data, std::size_t& pointer) {
  const auto available = static_cast<octet_count>(data.size() - pointer);
  // Nothing here ends such a body: each block is taken whole and the state stays as it is.
  if (until_close_) {
    if (trace_message_) {
      trace("Append data |" + printable(data.subspan(pointer)) + "| to the close");
    }
    const std::size_t from = pointer;
    pointer = data.size();
    store(std::string_view(reinterpret_cast<const char*>(data.data() + from), data.size() - from));
    return;
  }
  // With 100 octets owed and 40 in the block, 60 stay owed. If the next block has 80, the branch
  // below takes 60 and leaves 20 for `received` to parse in the next state.
  if (data_length_ > 0 && available < data_length_) {
    data_length_ -= available;
    if (trace_message_) {
      trace("Append data " + std::string(pointer, '.') + "|" + printable(data.subspan(pointer)) +
            "| " + std::to_string(data_length_) + " more expected");
    }
    const std::size_t from = pointer;
    pointer = data.size();
    store(std::string_view(reinterpret_cast<const char*>(data.data() + from), data.size() - from));
  } else if (data_length_ > 0) {
    const auto taken = static_cast<std::size_t>(data_length_);
    if (trace_message_) {
      trace("Append data " + std::string(pointer, '.') + "|" +
            printable(data.subspan(pointer, taken)) + "|" +
            std::string(data.size() - pointer - taken, '.') + " No more expected");
    }
    // Position and count move before `store` runs, so the octets already count as taken if an
    // exception leaves it.
    const std::size_t from = pointer;
    pointer += taken;
    data_length_ = 0;
    store(std::string_view(reinterpret_cast<const char*>(data.data() + from), taken));
  }
  if (data_length_ == 0) {
    // A finished chunk is followed by its own line end and the next chunk head; a finished body of
    // declared length completes the exchange.
    if (expecting_.load() == response_line_type::chunk_data) {
      set_expecting(response_line_type::chunk_data_crlf);
    } else {
      end_of_query();
    }
  }
}

void http_session::store(std::string_view piece) {
  if (piece.empty()) return;
  // A target whose store fails is forgotten once message_store_error returns: the rest of the
  // body is dropped and the exchange completes without it.
  if (stream_ != nullptr) {
    try {
      stream_->write(textora::as_octets(piece));
    } catch (...) {
      // The pointer is cleared only after the handler returns, so the handler still finds the
      // target set; if it throws, the clearing is skipped and the exception goes up through
      // `take_body`.
      octet_stream& message = *stream_;
      message_store_error(message, std::current_exception());
      stream_ = nullptr;
    }
  } else if (destination_ != nullptr) {
    try {
      destination_->put(piece);
    } catch (...) {
      content_destination& message = *destination_;
      message_store_error(message, std::current_exception());
      destination_ = nullptr;
    }
  }
}

}  // namespace sockets::connection_state_machine::http_client
