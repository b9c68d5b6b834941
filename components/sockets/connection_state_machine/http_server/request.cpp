// Reading the head of a request: the line reader, the request line and the header lines.
#include <algorithm>

#include "sockets/connection_state_machine/http_server.hpp"
#include "textora/base64.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"
#include "textora/time_conversions.hpp"

namespace sockets::connection_state_machine::http_server {

namespace {

// Header values that never reach a trace.
bool is_secret_header(request_header header) {
  // An unlisted header falls to the default and end_of_head() writes its value to the trace in
  // full, so a further header that carries credentials needs a case of its own here.
  switch (header) {
    case request_header::authorization_header:
    case request_header::proxy_authorization_header:
    case request_header::cookie_header:
    case request_header::x_xsrf_token_header:
    case request_header::x_csrf_token_header:
      return true;
    default:
      return false;
  }
}

// Changes only the letters a to z, whatever the locale; '-' and digits pass through. It serves the
// header names that end_of_head() traces.
std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace

// Gathers one line over as many calls as its octets need. line_ takes the text up to the CR, lf_
// the LF behind it; in_lf_ and line_state_ keep the place between calls. False means the octets
// allowed are used up, so the caller comes again with more; true means line_text_ holds the line
// and pointer stands behind its LF.
bool http_client::read_line(std::span<const std::uint8_t> data, std::size_t& pointer,
                            std::int64_t limit) {
  std::span<const std::uint8_t> view = data;
  // A negative limit means none. Otherwise the view is cut at its end only, so pointer counts from
  // the same start in both: with pointer 10, limit 5 and 100 octets, view holds the first 15.
  // pointer must not exceed data.size(), or the unsigned difference wraps.
  if (limit >= 0 && static_cast<std::uint64_t>(limit) < data.size() - pointer) {
    view = data.first(pointer + static_cast<std::size_t>(limit));
  }
  while (pointer < view.size()) {
    if (!in_lf_) {
      line_.feed(view, pointer, *this, line_state_);
      if (line_state_ != 0) return false;  // the CR has not arrived yet
      // Kept in a member because the view may end between CR and LF: the loop then stops with
      // false, and the next call goes straight to lf_.
      in_lf_ = true;
      continue;
    }
    lf_.feed(view, pointer, *this, line_state_);
    if (line_state_ != 0) return false;
    in_lf_ = false;
    line_text_ = line_.get_value();
    return true;
  }
  return false;
}

// Puts the state of a request back to its start. process_request_line() calls it once the method
// is known and before the target is read, so nothing of the former request shows through if the
// target is refused. method_ is already set by then and is left alone.
void http_client::reset_request() {
  set_expecting(request_line_type::header_line);
  blank_skipped_ = false;
  chunked_ = false;
  connection_ = 0;
  status_.reset();
  stream_ = nullptr;
  source_ = nullptr;
  destination_ = nullptr;
  boundary_ = {};
  has_boundary_ = false;
  data_length_ = 0;
  // The queue's items and their copied octets live in pool_, so these pointers, and stub_ below,
  // must be gone by the time deallocate_all() takes the memory back.
  body_content_.first = nullptr;
  body_content_.last = nullptr;
  body_content_.length = 0;
  headers_.fill(std::nullopt);
  multipart_.fill(std::nullopt);
  specific_.fill(false);
  // The lowest 64-bit value marks "no open range"; get_ranges() tests for the same value. Zero
  // would not do, as "bytes=0-" stores it.
  suffix_ = std::numeric_limits<std::int64_t>::min();
  cgi_.keys = nullptr;
  stub_ = nullptr;
  pool_.deallocate_all();
  ranges_.erase();
  part_mark_ = nullptr;
  header_lines_ = 0;
  unread_body_ = 0;
  closing_body_ = false;
  in_chunk_ = false;
  chunk_data_ended_ = false;
  last_chunk_ = false;
  length_seen_ = false;
  codings_seen_ = false;
  last_is_chunked_ = false;
  chunked_not_last_ = false;
  other_coding_ = false;
  pending_out_.clear();
  answered_ = false;
}

// Checks the line from the outside in: method, separators, version, then the target. The target
// takes one of three forms, "*", a path or a full URI, and each ends in its own
// status_line_received(). Failures leave as exceptions.
void http_client::process_request_line() {
  const std::string line = line_text_;
  if (line.empty() && !blank_skipped_) {
    // A client may end a body with one CR LF too many: an empty line before a request line
    // is ignored (RFC 9112 section 2.2). Only one, so that empty lines never stand for a
    // head that does not come.
    blank_skipped_ = true;
    return;
  }
  // A second empty line also gets here, as blank_skipped_ stays set until reset_request(). Its
  // token is empty, so it ends as an unsupported method.
  const std::size_t token_end = skip(line, 0);
  const std::string_view token = std::string_view(line).substr(0, token_end);
  const std::int32_t offset = token.empty() ? 0 : commands().locate(token);
  if (offset == 0) {
    throw errors::data_error("Method " + std::string(token) + " is not supported");
  }
  method_ = commands().gettag(offset);
  std::size_t position = token_end + 1;
  // With "GET" alone token_end is 3 and position 4, past the size of 3. The test also makes
  // line[token_end] below a valid index.
  if (position > line.size()) throw errors::data_error("Missing request-URI");
  // Method, target and version are separated by single blanks, and none of them holds a
  // control character (RFC 9112 section 3): a tab is no separator.
  if (line[token_end] != ' ' ||
      std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    throw errors::data_error("Malformed request line");
  }
  // Has to run before status_line_received(), which fills the status_ that this clears.
  reset_request();

  const std::string_view text = line;
  // The target ends at the next blank and the version ends the line after it: with a blank
  // in the target ("GET a b:/set-manual?... HTTP/1.1") the parts between would be read as one
  // target, the blanks taken for part of a scheme's name.
  const std::size_t target_end = text.find(' ', position);
  if (target_end == std::string_view::npos) throw errors::data_error("No HTTP version specified");
  // Two blanks after the method leave an empty target. Past this test text[position] is a
  // character of the target.
  if (target_end == position) throw errors::data_error("Malformed request line");
  const http_version version = read_version(text, target_end);
  const std::string_view target_text = text.substr(0, target_end);  // the line up to the version
  if (target_text.substr(position) == "*") {
    status_line_received(method_, version);
  } else if (text[position] == '/') {
    // The leading slash is not part of the path handed on: "/a/b?c=1" gives the path "a/b" and the
    // query "c=1".
    const std::string_view target = target_text.substr(position + 1);
    // The split at the first '?' comes before from_escaped(), so a question mark that only
    // unescaping yields cannot start the query.
    const std::size_t question = target.find('?');
    const std::string path =
        from_escaped(question == std::string_view::npos ? target : target.substr(0, question), false);
    const std::string query =
        question == std::string_view::npos ? std::string() : from_escaped(target.substr(question + 1), false);
    status_line_received(method_, path, query, version);
  } else {
    const std::string_view target = target_text;
    const std::size_t colon = target.find(':', position);
    if (colon == std::string_view::npos) {
      throw errors::data_error("URI does not contain scheme followed by colon ':'");
    }
    const std::string_view scheme_text = target.substr(position, colon - position);
    const std::int32_t found = scheme_text.empty() ? 0 : schemes().locate(scheme_text);
    // A scheme that is not in the table is no error here: it is passed on as unknown_scheme.
    const scheme_type scheme = found == 0 ? scheme_type::unknown_scheme : schemes().gettag(found);
    if (trace_header_) trace("Scheme: " + std::string(image(scheme)));
    position = colon + 1;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    std::string query;
    // Reads from start to the end of the target and moves position there, with or without a query.
    // The check for unread text after the branches depends on that.
    const auto read_path_and_query = [&](std::size_t start) {
      std::size_t end = start;
      while (end < target.size() && target[end] != '?') ++end;
      path = from_escaped(target.substr(start, end - start), false);
      position = end;
      if (position < target.size()) {
        query = from_escaped(target.substr(position + 1), false);
        position = target.size();
      }
    };
    // Without "//" there is no host part: "x:a?b" gives the path "a" and the query "b", while host
    // stays empty and port 0.
    if (target.substr(position, 2) == "//") {
      position += 2;
      std::size_t end = position;
      while (end < target.size() && target[end] != '/' && target[end] != ':' && target[end] != '?') ++end;
      const std::string_view host_text = target.substr(position, end - position);
      position = end;
      port = 80;
      if (position < target.size() && target[position] == ':') {
        ++position;
        std::int32_t number = 0;
        // get() moves position past the digits. A number out of range is caught first to have its
        // own message; the second handler takes the remaining failures.
        try {
          textora::integers::get(target, position, number);
        } catch (const errors::constraint_error&) {
          throw errors::data_error("Port number is not in range");
        } catch (const errors::error&) {
          throw errors::data_error("No port number after colon ':' in URI");
        }
        // Tested on the 32-bit number, before the cast: 65537 would otherwise become port 1.
        if (number < 1 || number > 65535) throw errors::data_error("Port number is not in range");
        port = static_cast<std::uint16_t>(number);
      }
      if (host_text.empty()) throw errors::data_error("Empty host address in URI");
      host = from_escaped(host_text, false);
      if (position < target.size() && target[position] == '/') read_path_and_query(position + 1);
    } else {
      read_path_and_query(position);
    }
    // The whole target is read, or it is none ("http://host:80x/").
    if (position != target.size()) throw errors::data_error("Malformed request line");
    status_line_received(scheme, method_, host, port, path, query, version);
  }
}

// The version ends the line after exactly one blank: "HTTP/", a digit, "." and a digit
// (RFC 9112 section 2.3). Nothing else may stand there: a target with a blank in it would
// otherwise be cut short at the blank and served as a request that names less (a command
// for one thermostat read as one for every thermostat of the gateway), the rest of it taken
// for a version that is none.
http_version http_client::read_version(std::string_view line, std::size_t position) {
  // position must be that of the blank before the version, since the blank is counted in all the
  // offsets below.
  if (position >= line.size()) throw errors::data_error("No HTTP version specified");
  const std::string_view rest = line.substr(position);
  if (rest.front() != ' ' || rest.find(' ', 1) != std::string_view::npos) {
    throw errors::data_error("Malformed request line");
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // " HTTP/1.1" has 9 characters, with the digits at 6 and 8. The size is compared first, so the
  // indexing after it stays within the text.
  if (rest.size() != 9 || rest.substr(1, 5) != "HTTP/" || !digit(rest[6]) || rest[7] != '.' || !digit(rest[8])) {
    throw errors::data_error("Malformed HTTP version");
  }
  const int major = rest[6] - '0';
  const int minor = rest[8] - '0';
  // A well-formed version with another major number, such as "HTTP/2.0", gets a reply of its own
  // (505), unlike a malformed one, which is a data_error.
  if (major != 1) throw head_refusal(505, "HTTP Version Not Supported", "HTTP version not supported");
  // "HTTP/1.1" becomes 11 and "HTTP/1.0" becomes 10. send_body() compares version_ with 11 to
  // decide whether a body of unknown length may go out chunked.
  return http_version{static_cast<std::uint16_t>(major * 10 + minor)};
}

// Handles one line after the request line; the empty one closes the head. name and value_text
// below are views into the local copy, so a value that outlives this call has to go through
// keep().
void http_client::process_header_line() {
  const std::string line = line_text_;
  if (line.empty()) {
    end_of_head();
    return;
  }
  // Counts every non-empty line, those without a colon included, so malformed lines use up the
  // allowance too. Exactly max_header_lines are accepted; the next one is refused.
  if (++header_lines_ > max_header_lines) {
    throw head_refusal(431, "Request Header Fields Too Large", "Too many header lines");
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    trace("Malformed header " + line);
    return;
  }
  const std::string_view name = std::string_view(line).substr(0, colon);
  // This also refuses a folded line that has a colon: in " a: b" the name would be " a".
  if (name.find_first_of(" \t") != std::string_view::npos) {
    // "Content-Length :" is a header to one reader and none to another.
    throw head_refusal(400, "Bad Request", "Blank in a header name");
  }
  std::string_view value_text = std::string_view(line).substr(colon + 1);
  while (!value_text.empty() && (value_text.front() == ' ' || value_text.front() == '\t')) {
    value_text.remove_prefix(1);
  }
  while (!value_text.empty() && (value_text.back() == ' ' || value_text.back() == '\t')) {
    value_text.remove_suffix(1);
  }
  if (value_text.find('\0') != std::string_view::npos) {
    throw head_refusal(400, "Bad Request", "NUL in a header value");
  }
  const header_value found = name.empty() ? header_value{} : value(name);
  if (found.none) {
    unsupported_header_received(name, value_text);
  } else {
    header_received(found.header, value_text);
  }
}

// Only the name is traced. is_secret_header() knows nothing of such a header, so its value stays
// out.
void http_client::unsupported_header_received(std::string_view name, std::string_view) {
  trace("Unsupported header " + textora::quoted::quote(name, '\''));
}

// Adds the codings of one header line to flags that run on over the lines, so "gzip" and "chunked"
// on two lines count as "gzip, chunked". check_framing() judges the result at the end of the head.
void http_client::note_transfer_codings(std::string_view value_text) {
  codings_seen_ = true;
  std::size_t start = 0;
  // Ends because start becomes size + 1 after the last element. Empty elements, as in "chunked,,",
  // are passed over and change no flag.
  while (start <= value_text.size()) {
    std::size_t end = value_text.find(',', start);
    if (end == std::string_view::npos) end = value_text.size();
    std::string_view coding = value_text.substr(start, end - start);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (!coding.empty()) {
      // last_is_chunked_ still speaks of the coding before this one. Anything after chunked sets
      // the mark, so both "chunked, gzip" and "chunked, chunked" are refused.
      if (last_is_chunked_) chunked_not_last_ = true;
      last_is_chunked_ = compare(coding, "chunked");
      if (!last_is_chunked_) other_coding_ = true;
    }
    start = end + 1;
  }
}

// Only a head whose body length every reader agrees on is served (RFC 9112 6.1, 6.3).
void http_client::check_framing() {
  // A head without Transfer-Encoding passes. An empty Transfer-Encoding value does not:
  // codings_seen_ is set but no coding was chunked, which gives 400.
  if (!codings_seen_) return;
  if (length_seen_) {
    throw head_refusal(400, "Bad Request", "Both Transfer-Encoding and Content-Length");
  }
  if (!last_is_chunked_ || chunked_not_last_) {
    throw head_refusal(400, "Bad Request", "The last transfer coding is not chunked");
  }
  // Reached only when chunked stands once and last: "gzip, chunked" gives 501, "gzip" alone has
  // already given 400.
  if (other_coding_) {
    throw head_refusal(501, "Not Implemented", "Transfer coding is not supported");
  }
  chunked_ = true;
}

// Decides what follows the head: a body to be read, or the request at once. The framing is checked
// first, as chunked_ is set there and the choice below depends on it.
void http_client::end_of_head() {
  check_framing();
  if (trace_header_) {
    trace("Header:");
    for (std::size_t i = 0; i < text_headers_count; ++i) {
      if (!headers_[i]) continue;
      const auto header = static_cast<request_header>(i);
      trace("   " + upper(literal_of(header)) + "=" +
            (is_secret_header(header) ? std::string("<redacted>")
                               : textora::quoted::quote(*headers_[i], '\'')));
    }
  }
  const bool upgrade = method_ == http_method::http_get &&
                       compare(get_header(request_header::upgrade_header), "websocket");
  if ((has_boundary_ || chunked_ || data_length_ > 0) && !reads_bodies() && !upgrade) {
    // Nothing here reads the body: the request is answered without waiting for it, and the
    // connection closes after the reply (what of the body comes is dropped, until the peer
    // stops within the lingering close's bounds). An upgrade's body is still read past first,
    // or it would be taken for frames.
    connection_ |= connection_close;
    // Both marks must stand before process_request(): send_connection() reads connection_ to write
    // "Connection: close", and sent() starts the lingering close only if linger_ is set.
    linger_ = true;
    process_request();
    return;
  }
  body_started_ = std::chrono::steady_clock::now();
  // Tested ahead of the other two, so a multipart body begins with its preamble even if it is
  // chunked or has a length.
  if (has_boundary_) {
    set_expecting(request_line_type::multipart_preamble);
    multipart_.fill(std::nullopt);
    part_mark_ = nullptr;
  } else if (chunked_) {
    do_body();
    chunk_type_ = request_line_type::body_data;
    set_expecting(request_line_type::chunk_line);
  } else if (data_length_ > 0) {
    do_body();
    set_expecting(request_line_type::body_data);
  } else {
    process_request();
  }
}

// Stores one header by its kind: texts in headers_, times in times_, and the length, connection
// flags and ranges in members of their own.
void http_client::header_received(request_header header, std::string_view value_text) {
  const auto index = static_cast<std::size_t>(header);
  // Every Transfer-Encoding line counts: the codings of all of them form one list.
  if (header == request_header::transfer_encoding_header) note_transfer_codings(value_text);
  if (is_text_header(header)) {
    // Leaving here also keeps boundary_ from being replaced: a second Content-Type changes neither
    // the text nor the boundary.
    if (headers_[index]) return;  // the first occurrence wins
    if (header == request_header::sec_websocket_key_header) {
      // Stored decoded, so get_header() returns the key's raw octets and not the base64 text that
      // was sent.
      headers_[index] = keep(textora::base64::from_base64(value_text, false));
      return;
    }
    headers_[index] = keep(value_text);
    // substr() cuts a shorter value without throwing, so a value under nine characters simply
    // fails to match.
    if (header == request_header::content_type_header &&
        compare(value_text.substr(0, 9), "multipart")) {
      // The boundary parameter as MIME reads it: quoted or not, up to ";".
      const std::optional<std::string> parameter = get_parameter(value_text, "boundary");
      if (!parameter || parameter->empty()) {
        throw errors::data_error("Missing multipart boundary specification");
      }
      // The line break and the two hyphens before the delimiter are part of what is stored:
      // boundary=ab is kept as "\r\n--ab".
      boundary_ = keep("\r\n--" + *parameter);
      has_boundary_ = true;
      position_ = 0;
    }
    return;
  }
  switch (header) {
    case request_header::content_length_header: {
      // Digits only, checked before the conversion: a sign, a blank inside or a list such as "5,
      // 5" is refused.
      if (value_text.empty() || value_text.find_first_not_of("0123456789") != std::string_view::npos) {
        throw head_refusal(400, "Bad Request", "Malformed Content-Length");
      }
      std::int64_t length = 0;
      try {
        length = textora::integers64::value(value_text);
      } catch (const errors::error&) {
        throw head_refusal(400, "Bad Request", "Malformed Content-Length");
      }
      // The same length twice is accepted, two different ones are not. length_seen_ is needed
      // because 0 is also a length a peer may announce.
      if (length_seen_ && length != data_length_) {
        throw head_refusal(400, "Bad Request", "Content-Length values differ");
      }
      length_seen_ = true;
      data_length_ = length;
      break;
    }
    case request_header::connection_header:
      connection_ = to_flags(value_text);
      break;
    case request_header::range_header:
      parse_range(value_text);
      break;
    default:
      if (is_specific_header(header)) {
        // Slots follow the order of the header enumeration from specific_headers_first on. The
        // accessors get_date() to get_last_modified() use the fixed slots 0 to 3, so that order
        // must not change.
        const std::size_t slot = index - specific_headers_first;
        times_[slot] = textora::time_conversions::to_time(value_text);
        // Set after the conversion: if to_time() throws, the header still counts as absent.
        specific_[slot] = true;
      }
  }
}

// Reads a list of ranges into ranges_, with an open last one in suffix_. "bytes=0-99,200-" adds 0
// to 99, then sets suffix_ to 200.
void http_client::parse_range(std::string_view value_text) {
  if (!compare(value_text.substr(0, 6), "bytes=")) {
    throw errors::data_error("Illegal or missing range units specification");
  }
  std::size_t pointer = 6;
  for (;;) {
    std::int64_t lower_bound = 0;
    try {
      textora::integers64::get(value_text, pointer, lower_bound);
    } catch (const errors::error&) {
      throw errors::data_error("Missing or wrong lower range bound specification");
    }
    // The number reader takes the minus as a sign, so "-500" arrives as -500 and not as a missing
    // lower bound.
    if (lower_bound < 0) {
      // "-N": the last N octets; it must close the list and is not recorded.
      if (pointer != value_text.size()) {
        throw errors::data_error("Suffix range is not the last on of the range specification");
      }
      return;
    }
    if (pointer >= value_text.size() || value_text[pointer] != '-') {
      throw errors::data_error("Missing minus in the range specification");
    }
    ++pointer;
    // An open range ends the list, since only the end of the text is recognised after the minus.
    // In "0-,5-9" the comma is read as an upper bound and refused.
    if (pointer == value_text.size()) {
      suffix_ = lower_bound;
      return;
    }
    std::int64_t upper_bound = 0;
    try {
      textora::integers64::get(value_text, pointer, upper_bound);
    } catch (const errors::error&) {
      throw errors::data_error("Missing or wrong upper range bound specification");
    }
    try {
      // "5--3" reads as an upper bound of -3. The throw is caught just below, so it and a refusal
      // by add() give the same message.
      if (upper_bound < 0) throw errors::constraint_error();
      ranges_.add(lower_bound, upper_bound);
    } catch (const errors::error&) {
      throw errors::data_error("Illegal range specification");
    }
    if (pointer == value_text.size()) return;
    if (value_text[pointer] != ',') {
      throw errors::data_error("Missing comma in the ranges specification");
    }
    ++pointer;
  }
}

// --- the default status-line hooks and the accessors ----------------------------------------

void http_client::status_line_received(http_method method, http_version version) {
  // The form for "*": status_ stays empty as reset_request() left it, and get_status_line() then
  // returns a default status_line.
  method_ = method;
  version_ = version;
}

// The strings are copied into status_, as the caller's path and query are locals of
// process_request_line().
void http_client::status_line_received(http_method method, std::string_view path,
                                       std::string_view query, http_version version) {
  status_line line;
  line.kind = status_line_type::file;
  line.file = path;
  line.query = query;
  status_ = std::move(line);
  method_ = method;
  version_ = version;
}

// For a target with a scheme. The kind is uri and the text goes to path, where the plain path form
// uses file.
void http_client::status_line_received(scheme_type scheme, http_method method,
                                       std::string_view host, std::uint16_t port,
                                       std::string_view path, std::string_view query,
                                       http_version version) {
  status_line line;
  line.kind = status_line_type::uri;
  line.scheme = scheme;
  line.host = host;
  line.port = port;
  line.path = path;
  line.query = query;
  status_ = std::move(line);
  method_ = method;
  version_ = version;
}

bool http_client::get_closing() const { return (connection_ & connection_close) != 0; }

namespace {
// Turns an absent header into a time_error, so callers never receive a slot that this request did
// not fill.
textora::calendar::time_value checked(bool present, textora::calendar::time_value value) {
  if (!present) throw errors::time_error();
  return value;
}
}  // namespace

textora::calendar::time_value http_client::get_date() const { return checked(specific_[0], times_[0]); }
textora::calendar::time_value http_client::get_if_modified_since() const {
  return checked(specific_[1], times_[1]);
}
textora::calendar::time_value http_client::get_if_unmodified_since() const {
  return checked(specific_[2], times_[2]);
}
textora::calendar::time_value http_client::get_last_modified() const {
  return checked(specific_[3], times_[3]);
}

// Returns a copy, which outlasts the next reset_request(). An absent header and one that is not
// kept as text both give an empty string, the same as a header sent empty.
std::string http_client::get_header(request_header header) const {
  if (!is_text_header(header)) return {};
  const auto& stored = headers_[static_cast<std::size_t>(header)];
  return stored ? std::string(*stored) : std::string();
}

std::string http_client::get_multipart_header(request_header header) const {
  if (!is_multipart_header(header)) return {};
  // multipart_ holds only the headers from multipart_headers_first on, hence the shifted index.
  // The test above must come first, or the subtraction could leave the array.
  const auto& stored = multipart_[static_cast<std::size_t>(header) - multipart_headers_first];
  return stored ? std::string(*stored) : std::string();
}

ranges_set http_client::get_ranges() const {
  ranges_set result;
  result.set = ranges_;
  // tail is the first octet of the open range, not a count from the end: after "bytes=200-" it is
  // 200. The closed ranges are returned beside it in set.
  if (suffix_ != std::numeric_limits<std::int64_t>::min()) {
    result.kind = range_type::suffix_range;
    result.tail = suffix_;
  }
  return result;
}

status_line http_client::get_status_line() const { return status_ ? *status_ : status_line{}; }

}  // namespace sockets::connection_state_machine::http_server
