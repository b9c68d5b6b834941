// The keyword tables of the HTTP server and its small text helpers.
#include <cstdio>
#include <string>

#include "sockets/connection_state_machine/http_server.hpp"
#include "textora/integer_edit.hpp"
#include "textora/utf8.hpp"

namespace sockets::connection_state_machine::http_server {

namespace {

constexpr std::array<std::string_view, request_headers_count> header_names{
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Datetime",
    "Allow", "Authorization", "Cache-Control", "Cookie", "Content-Encoding",
    "Content-Disposition", "Content-Language", "Content-Location", "Content-MD5",
    "Content-Type", "Expect", "Expires", "From", "Host", "If-Match", "If-None-Match",
    "If-Range", "Max-Forwards", "Origin", "Proxy-Authorization", "Pragma", "Referer", "TE",
    "Trailer", "Transfer-Encoding", "Upgrade", "Upgrade-Insecure-Requests", "User-Agent", "Via",
    "Sec-WebSocket-Extensions", "Sec-WebSocket-Protocol", "Sec-WebSocket-Version",
    "Sec-WebSocket-Key", "X-Requested-By", "X-Requested-With", "X-XSRF-TOKEN", "X-CSRF-TOKEN",
    "Warning", "Range", "Connection", "Content-Length", "Date", "If-Modified-Since",
    "If-Unmodified-Since", "Last-Modified",
};

constexpr std::array<std::string_view, request_headers_count> header_literals{
    "accept_header", "accept_charset_header", "accept_encoding_header",
    "accept_language_header", "accept_datetime_header", "allow_header", "authorization_header",
    "cache_control_header", "cookie_header", "content_encoding_header",
    "content_disposition_header", "content_language_header", "content_location_header",
    "content_md5_header", "content_type_header", "expect_header", "expires_header",
    "from_header", "host_header", "if_match_header", "if_none_match_header", "if_range_header",
    "max_forwards_header", "origin_header", "proxy_authorization_header", "pragma_header",
    "referer_header", "te_header", "trailer_header", "transfer_encoding_header",
    "upgrade_header", "upgrade_insecure_requests", "user_agent_header", "via_header",
    "sec_websocket_extensions_header", "sec_websocket_protocol_header",
    "sec_websocket_version_header", "sec_websocket_key_header", "x_requested_by_header",
    "x_requested_with_header", "x_xsrf_token_header", "x_csrf_token_header", "warning_header",
    "range_header", "connection_header", "content_length_header", "date_header",
    "if_modified_since_header", "if_unmodified_since_header", "last_modified_header",
};

constexpr std::array<std::string_view, schemes_count> scheme_names{
  "aaa", "aaas", "about", "acap", "acct", "acr", "adiumxtra", "afp", "afs", "aim", "appdata",
  "apt", "attachment", "aw", "barion", "beshare", "bitcoin", "blob", "bolo", "browserext",
  "callto", "cap", "chrome", "chrome-extension", "cid", "coap", "coap+tcp", "coaps", "coaps+tcp",
  "com-eventbrite-attendee", "content", "crid", "cvs", "data", "dav", "diaspora", "dict", "dis",
  "dlna-playcontainer", "dlna-playsingle", "dns", "dntp", "dtn", "dvb", "ed2k", "example",
  "facetime", "fax", "feed", "feedready", "file", "filesystem", "finger", "fish", "ftp", "geo",
  "gg", "git", "gizmoproject", "go", "gopher", "graph", "gtalk", "h323", "ham", "hcp", "http",
  "https", "hxxp", "hxxps", "hydrazone", "iax", "icap", "icon", "im", "imap", "info", "iotdisco",
  "ipn", "ipp", "ipps", "irc", "irc6", "ircs", "iris", "iris.beep", "iris.lwz", "iris.xpc",
  "iris.xpcs", "isostore", "itms", "jabber", "jar", "jms", "keyparc", "lastfm", "ldap", "ldaps",
  "lvlt", "magnet", "mailserver", "mailto", "maps", "market", "message", "mid", "mms", "modem",
  "mongodb", "moz", "ms-access", "ms-browser-extension", "ms-drive-to", "ms-enrollment",
  "ms-excel", "ms-gamebarservices", "ms-getoffice", "ms-help", "ms-infopath", "ms-inputapp",
  "ms-media-stream-id", "ms-officeapp", "ms-people", "ms-project", "ms-powerpoint",
  "ms-publisher", "ms-search-repair", "ms-secondary-screen-controller",
  "ms-secondary-screen-setup", "ms-settings", "ms-settings-airplanemode",
  "ms-settings-bluetooth", "ms-settings-camera", "ms-settings-cellular",
  "ms-settings-cloudstorage", "ms-settings-connectabledevices", "ms-settings-displays-topology",
  "ms-settings-emailandaccounts", "ms-settings-language", "ms-settings-location",
  "ms-settings-lock", "ms-settings-nfctransactions", "ms-settings-notifications",
  "ms-settings-power", "ms-settings-privacy", "ms-settings-proximity",
  "ms-settings-screenrotation", "ms-settings-wifi", "ms-settings-workplace", "ms-spd",
  "ms-sttoverlay", "ms-transit-to", "ms-virtualtouchpad", "ms-visio", "ms-walk-to",
  "ms-whiteboard", "ms-whiteboard-cmd", "ms-word", "msnim", "msrp", "msrps", "mtqp", "mumble",
  "mupdate", "mvn", "news", "nfs", "ni", "nih", "nntp", "notes", "ocf", "oid", "onenote",
  "onenote-cmd", "opaquelocktoken", "pack", "palm", "paparazzi", "pkcs11", "platform", "pop",
  "pres", "prospero", "proxy", "pwid", "psyc", "qb", "query", "redis", "rediss", "reload", "res",
  "resource", "rmi", "rsync", "rtmfp", "rtmp", "rtsp", "rtsps", "rtspu", "secondlife", "service",
  "session", "sftp", "sgn", "shttp", "sieve", "sip", "sips", "skype", "smb", "sms", "smtp",
  "snews", "snmp", "soap.beep", "soap.beeps", "soldat", "spotify", "ssh", "steam", "stun",
  "stuns", "submit", "svn", "tag", "teamspeak", "tel", "teliaeid", "telnet", "tftp", "things",
  "thismessage", "tip", "tn3270", "tool", "turn", "turns", "tv", "udp", "unreal", "urn",
  "ut2004", "v-event", "vemmi", "ventrilo", "videotex", "vnc", "view-source", "wais", "webcal",
  "wpid", "ws", "wss", "wtai", "wyciwyg", "xcon", "xcon-userid", "xfire", "xmlrpc.beep",
  "xmlrpc.beeps", "xmpp", "xri", "ymsgr", "z39.50", "z39.50r", "z39.50s",
};

constexpr std::array<std::string_view, http_methods_count> method_names{
    "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT", "PATCH",
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

http_allowed allow(std::initializer_list<http_method> methods) {
  http_allowed result;
  for (const http_method method : methods) result.set(static_cast<std::size_t>(method));
  return result;
}

std::string_view name_of(request_header header) {
  return header_names.at(static_cast<std::size_t>(header));
}

std::string_view literal_of(request_header header) {
  return header_literals.at(static_cast<std::size_t>(header));
}

void check_spelling(std::string_view) {}

bool check_matched(std::string_view, std::size_t) { return true; }

const keyword_tables<http_method>::dictionary& commands() {
  static const auto table = [] {
    keyword_tables<http_method>::dictionary result;
    for (std::size_t i = 0; i < method_names.size(); ++i) {
      result.add(method_names[i], static_cast<http_method>(i));
    }
    return result;
  }();
  return table;
}

const keyword_tables<request_header>::dictionary& request_headers() {
  static const auto table = [] {
    keyword_tables<request_header>::dictionary result;
    for (std::size_t i = 0; i < header_names.size(); ++i) {
      result.add(header_names[i], static_cast<request_header>(i));
    }
    return result;
  }();
  return table;
}

const keyword_tables<connection_flags>::dictionary& connections() {
  static const auto table = [] {
    keyword_tables<connection_flags>::dictionary result;
    result.add("close", connection_close);
    result.add("keep-alive", connection_persistent);
    result.add("upgrade", connection_upgrade);
    return result;
  }();
  return table;
}

const keyword_tables<scheme_type>::dictionary& schemes() {
  static const auto table = [] {
    keyword_tables<scheme_type>::dictionary result;
    for (std::size_t i = 0; i < scheme_names.size(); ++i) {
      result.add(scheme_names[i], static_cast<scheme_type>(i));
    }
    return result;
  }();
  return table;
}

std::string to_html(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t pointer = 0;
  while (pointer < text.size()) {
    textora::utf8::utf8_code_point code = 0;
    textora::utf8::get(text, pointer, code);
    switch (code) {
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '&': result += "&amp;"; break;
      case '"': result += "&quot;"; break;
      default:
        if (code >= 0x20 && code <= 0x7E) {
          result += static_cast<char>(code);
        } else {
          result += "&#x" + hexadecimal(code) + ";";
        }
    }
  }
  return result;
}

std::string to_escaped(std::string_view name) {
  static constexpr std::string_view escaped = "\"#$%&+,/:;<=>?@[\\]^`{|}";
  std::string result;
  result.reserve(name.size());
  for (const char c : name) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x21 && code <= 0x7E && escaped.find(c) == std::string_view::npos) {
      result += c;
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned>(code));
      result += buffer;
    }
  }
  return result;
}

connection_flags to_flags(std::string_view value) {
  connection_flags result = 0;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = value.substr(start, end - start);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) {
      const std::int32_t offset = connections().locate(piece);
      if (offset > 0) result |= connections().gettag(offset);
    }
    start = end + 1;
  }
  return result;
}

header_value value(std::string_view text) {
  const std::int32_t offset = request_headers().locate(text);
  if (offset == 0) return {};
  return {false, request_headers().gettag(offset)};
}

std::string from_escaped(std::string_view name, bool translate_plus) {
  std::string result;
  result.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%') {
      if (name.size() - i < 3) throw errors::data_error("Illegal escape sequence");
      // The whole-text reader: two hexadecimal digits of either case; it also lets blanks
      // stand around them and a sign before them.
      std::int32_t code = 0;
      try {
        code = textora::integers::value(name.substr(i + 1, 2), 16, 0, 255);
      } catch (const errors::error&) {
        throw errors::data_error("Illegal escape sequence");
      }
      result += static_cast<char>(code);
      i += 2;
    } else if (c == '+' && translate_plus) {
      result += ' ';
    } else {
      result += c;
    }
  }
  return result;
}

std::size_t skip(std::string_view source, std::size_t pointer) {
  while (pointer < source.size() && source[pointer] != ' ' && source[pointer] != '\t') ++pointer;
  return pointer;
}

bool compare(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (lower(left[i]) != right[i]) return false;
  }
  return true;
}

std::string_view image(scheme_type scheme) {
  const auto index = static_cast<std::size_t>(scheme);
  return index < scheme_names.size() ? scheme_names[index] : std::string_view("unknown");
}

std::string image(request_header header) {
  std::string_view literal = literal_of(header);
  constexpr std::string_view ending = "_header";
  if (literal.size() > ending.size() && literal.ends_with(ending)) {
    literal.remove_suffix(ending.size());
  }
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

std::string to_string(std::span<const std::uint8_t> octets) {
  return {reinterpret_cast<const char*>(octets.data()), octets.size()};
}

std::string from_digest(std::string_view digest) {
  std::string result;
  for (std::size_t i = 0; i + 1 < digest.size(); i += 2) {
    const int high = hex_digit(digest[i]);
    const int low = hex_digit(digest[i + 1]);
    if (high < 0 || low < 0) throw errors::data_error();
    result += static_cast<char>(high * 16 + low);
  }
  return result;
}

std::string hexadecimal(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  return buffer;
}

std::optional<std::string> get_parameter(std::string_view value, std::string_view name) {
  // The value's first item (the media type) is skipped; parameters follow, each after ";".
  std::size_t pointer = value.find(';');
  while (pointer != std::string_view::npos && pointer < value.size()) {
    ++pointer;  // past ";"
    while (pointer < value.size() && (value[pointer] == ' ' || value[pointer] == '\t')) ++pointer;
    const std::size_t equal = value.find('=', pointer);
    const std::size_t semicolon = value.find(';', pointer);
    if (equal == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equal)) {
      pointer = semicolon;
      continue;
    }
    std::string_view key = value.substr(pointer, equal - pointer);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::size_t at = equal + 1;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    std::string text;
    if (at < value.size() && value[at] == '"') {
      // A quoted string: a backslash quotes the next character.
      ++at;
      while (at < value.size() && value[at] != '"') {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        text += value[at++];
      }
      if (at < value.size()) ++at;  // the closing quote
      pointer = value.find(';', at);
    } else {
      const std::size_t end = semicolon == std::string_view::npos ? value.size() : semicolon;
      std::string_view token = value.substr(at, end - at);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      text = token;
      pointer = semicolon;
    }
    if (compare(key, [&] {
          std::string lowered(name);
          for (char& c : lowered) c = lower(c);
          return lowered;
        }())) {
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace sockets::connection_state_machine::http_server
