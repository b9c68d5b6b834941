// The keyword tables and the text helpers of the HTTP server.
#include <gtest/gtest.h>

#include "http_fixture.hpp"

namespace {

using namespace http_test;
using hs::request_header;

// locate() gives a positive offset for a known name and 0 for an unknown one such as BREW. The
// assertion in the loop ends the test on a miss, so gettag() is not called with 0.
TEST(HttpKeywords, MethodsAreFoundInAnyLetterCase) {
  for (const char* name : {"get", "Get", "GET"}) {
    const std::int32_t offset = hs::commands().locate(name);
    ASSERT_GT(offset, 0) << name;
    EXPECT_EQ(hs::commands().gettag(offset), hs::http_method::http_get);
  }
  EXPECT_EQ(hs::commands().locate("BREW"), 0);
  EXPECT_EQ(hs::commands().getsize(), 9);
}

TEST(HttpKeywords, HeadersConnectionsAndSchemes) {
  EXPECT_EQ(hs::request_headers().getsize(), 50);
  const hs::header_value length = hs::value("content-length");
  ASSERT_FALSE(length.none);
  // The number behind the enumerator is pinned as well as the name, so a header inserted before it
  // in the enumeration shows up here even if lookups by name still work.
  EXPECT_EQ(static_cast<int>(length.header), 45);
  EXPECT_TRUE(hs::value("X-Foo").none);
  EXPECT_EQ(hs::connections().gettag(hs::connections().locate("Keep-Alive")), 2);
  ASSERT_EQ(hs::schemes().getsize(), 268);
  EXPECT_EQ(static_cast<int>(hs::schemes().gettag(hs::schemes().locate("snmp"))), 215);
  EXPECT_EQ(hs::schemes().gettag(hs::schemes().locate("snmp")), hs::scheme_type::sntp_scheme);
  EXPECT_EQ(static_cast<int>(hs::schemes().gettag(hs::schemes().locate("wss"))), 254);
  // The plus sign here, and the dot and digits of the next name, are part of the scheme name, so
  // the lookup must not stop at them.
  EXPECT_EQ(hs::schemes().gettag(hs::schemes().locate("coap+tcp")), hs::scheme_type::coap_tcp_scheme);
  EXPECT_EQ(hs::schemes().gettag(hs::schemes().locate("Z39.50R")), hs::scheme_type::z39_50r_scheme);
  EXPECT_EQ(hs::schemes().locate("nosuchscheme"), 0);
  EXPECT_EQ(hs::image(hs::scheme_type::sntp_scheme), "snmp");
  EXPECT_EQ(hs::image(hs::scheme_type::unknown_scheme), "unknown");
}

// The image is built by rule: a capital at the start and after a hyphen, small letters elsewhere.
// That is why abbreviations come out as Te and Md5.
TEST(HttpKeywords, HeaderImagesAsTheClientWritesThem) {
  const std::pair<request_header, const char*> cases[] = {
      {request_header::accept_charset_header, "Accept-Charset"},
      {request_header::content_md5_header, "Content-Md5"},
      {request_header::te_header, "Te"},
      {request_header::sec_websocket_key_header, "Sec-Websocket-Key"},
      {request_header::x_xsrf_token_header, "X-Xsrf-Token"},
      {request_header::upgrade_insecure_requests, "Upgrade-Insecure-Requests"},
      {request_header::content_length_header, "Content-Length"},
      {request_header::if_none_match_header, "If-None-Match"},
  };
  for (const auto& [header, text] : cases) EXPECT_EQ(hs::image(header), text);
  // The table's own spelling differs in letter case but names the same header.
  EXPECT_EQ(hs::value("Content-Md5").header, request_header::content_md5_header);
}

TEST(HttpText, HtmlAndUriEscaping) {
  EXPECT_EQ(hs::to_html("a<b & \"c\" ~9"), "a&lt;b &amp; &quot;c&quot; ~9");
  EXPECT_EQ(hs::to_html("\n"), "&#xA;");
  // The input is read as UTF-8 and written as one code point: C3 A9 gives 3 * 64 + 41 = 233, which
  // is E9. A lead octet without its continuation, as in the last to_html() case, raises
  // data_error.
  EXPECT_EQ(hs::to_html("\xC3\xA9"), "&#xE9;");
  EXPECT_EQ(hs::to_html("\xF0\x9F\x98\x80"), "&#x1F600;");
  EXPECT_THROW((void)hs::to_html("\xC3"), errors::data_error);
  // The slash is escaped too, so this suits a single path segment or a query value; a whole path
  // would lose its separators.
  EXPECT_EQ(hs::to_escaped(" /\t~!"), "%20%2F%09~!");
  EXPECT_EQ(hs::to_escaped("a=b&c"), "a%3Db%26c");
}

TEST(HttpText, ConnectionOptions) {
  EXPECT_EQ(hs::to_flags("keep-alive, Upgrade"), hs::connection_persistent | hs::connection_upgrade);
  // Empty entries and unknown words add no flag and raise no error, so the known words around them
  // still count.
  EXPECT_EQ(hs::to_flags("close,,unknown"), hs::connection_close);
  EXPECT_EQ(hs::to_flags("TE, close"), hs::connection_close);
  EXPECT_EQ(hs::to_flags(""), 0);
}

TEST(HttpText, EscapesAndParameters) {
  // The second argument decides only what a plus sign means: a space when true, itself when false.
  EXPECT_EQ(hs::from_escaped("a%20b+c", false), "a b+c");
  EXPECT_EQ(hs::from_escaped("a%20b+c", true), "a b c");
  EXPECT_EQ(failure([] { (void)hs::from_escaped("%zz", false); }), "Illegal escape sequence");
  EXPECT_EQ(failure([] { (void)hs::from_escaped("a%4", false); }), "Illegal escape sequence");
  EXPECT_EQ(hs::get_parameter("multipart/form-data; boundary=abc", "boundary"), "abc");
  // The parameter name matches in any letter case. Quotes are taken off, and a semicolon between
  // them does not end the value; an unquoted value, as in the next case, loses the blank before
  // its semicolon.
  EXPECT_EQ(hs::get_parameter("multipart/form-data; BOUNDARY=\"a b;c\"; x=1", "boundary"), "a b;c");
  EXPECT_EQ(hs::get_parameter("multipart/mixed; charset=x; boundary=q ; y=2", "boundary"), "q");
  EXPECT_FALSE(hs::get_parameter("multipart/mixed", "boundary"));
  // The expected text needs its explicit length, because the second octet is zero and would end a
  // plain C string.
  EXPECT_EQ(hs::from_digest("9a00"), std::string("\x9A\x00", 2));
  EXPECT_EQ(hs::hexadecimal(26), "1A");
}

TEST(HttpText, ChunkFramingOfStreamedBodies) {
  const std::string octets(26, 'x');
  EXPECT_EQ(hs::http_client::get_prefix(textora::as_octets(octets), false), "1A\r\n");
  EXPECT_EQ(hs::http_client::get_prefix({}, true), "0\r\n");
  EXPECT_EQ(hs::http_client::get_suffix(textora::as_octets(octets), false), "\r\n");
  EXPECT_EQ(hs::http_client::get_suffix({}, true), "\r\n");
  // The last piece, when it has data, closes its own chunk and then adds the zero chunk and the
  // empty line. An empty last piece gets the same ending from its prefix and suffix together: 0,
  // then two line ends.
  EXPECT_EQ(hs::http_client::get_suffix(textora::as_octets("abc"), true), "\r\n0\r\n\r\n");
}

}  // namespace
