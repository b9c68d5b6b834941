// Large request bodies and replies against nginx on loopback, started by the test with a
// private configuration: uploads stored by its WebDAV module (whole, chunked, and through a
// proxy that turns a POST into a stored PUT), its body size limit, and a stored file read back
// into a stream byte for byte, all through the session's 80-octet buffers.
#include <gtest/gtest.h>

#include "nginx_peer.hpp"
#include "scripted_exchange.hpp"

namespace {

using namespace http_client_test;
using test_support::nginx_peer;

// /dav/ takes bodies up to 4m, room for the test's 1 MiB and 123 octets, while /small/ stops at
// 1k, below its 2000. A POST to exactly /post goes back to this same server, through $server_port,
// as a PUT of /dav/posted.bin.
const std::string locations =
    "  location /dav/ { dav_methods PUT DELETE; create_full_put_path on;"
    " client_max_body_size 4m; }\n"
    "  location /small/ { dav_methods PUT; client_max_body_size 1k; }\n"
    "  location = /post { client_max_body_size 4m; proxy_method PUT;"
    " proxy_pass http://127.0.0.1:$server_port/dav/posted.bin; }\n";

// The fixed seed gives the same octets on every run. The unsigned state wraps modulo 2^32, and
// each octet is its top eight bits, because the low bits of such a generator repeat after short
// cycles.
std::string pseudo_random(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t state = 12345;
  for (char& octet : data) {
    state = state * 1103515245U + 12345U;
    octet = static_cast<char>(state >> 24);
  }
  return data;
}

// The source hands out the text in pieces of `size`.
std::vector<std::string> pieces(const std::string& text, std::size_t size) {
  std::vector<std::string> result;
  // The last piece may be shorter: 2000 octets by 300 give six pieces of 300 and one of 200. An
  // empty text gives no pieces; `size` must not be 0, or `at` would stand still.
  for (std::size_t at = 0; at < text.size(); at += size) result.push_back(text.substr(at, size));
  return result;
}

exchange with_nginx(const nginx_peer& nginx,
                    const std::function<void(recording_session&)>& request) {
  exchange result;
  result.port = nginx.port();
  // Allows 90 seconds in place of the usual 10, because a megabyte passes through 80-octet
  // buffers. The result's `request` stays empty: nginx does not record it.
  converse(result, request, "completed", nullptr, 90s);
  return result;
}

TEST(HttpClientNginx, LargeBodiesAreStoredAndComeBackByteForByte) {
  nginx_peer nginx({{"index.html", "index"}}, locations);
  ASSERT_TRUE(nginx.ready());
  const std::string data = pseudo_random(1024 * 1024 + 123);
  const std::string small = pseudo_random(2000);
  // Streams and sources remember how far they were read, so each serves one case. The octets of
  // "beyond" lie past the declared length: if they were sent too, the stored file would differ
  // from `data`.
  test_stream chunked_stream(data), sized_stream(data + "beyond"), small_stream(small);
  test_source source(pieces(data, 1000)), small_source(pieces(small, 300));
  struct upload_case {
    const char* name;
    std::function<void(recording_session&)> issue;
    std::string status;
    std::string stored;  // the file nginx holds afterwards, "" for none
  };
  const std::vector<upload_case> cases{
      {"PUT from a stream in chunks",
       [&](recording_session& s) { s.put("/dav/chunked.bin", chunked_stream, s.body); }, "201",
       "chunked.bin"},
      {"PUT from a stream of declared length",
       [&](recording_session& s) {
         s.put("/dav/sized.bin", sized_stream, static_cast<octet_count>(data.size()), s.sink);
       },
       "201", "sized.bin"},
      {"POST from a source in chunks, stored by the proxy",
       [&](recording_session& s) { s.post("/post", source, s.body); }, "201", "posted.bin"},
      {"POST above the size limit",
       [&](recording_session& s) { s.post("/small/a", small_source, 2000, s.body); }, "413", ""},
      {"PUT in chunks above the size limit",
       [&](recording_session& s) { s.put("/small/b", small_stream); }, "413", ""},
  };
  for (const upload_case& c : cases) {
    SCOPED_TRACE(c.name);
    const exchange result = with_nginx(nginx, c.issue);
    EXPECT_TRUE(has(result.outcome, "completed " + c.status))
        << ::testing::PrintToString(result.outcome) << ::testing::PrintToString(result.traces);
    if (!c.stored.empty()) {
      EXPECT_TRUE(test_support::read_file(nginx.folder() / "www" / "dav" / c.stored) == data);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(nginx.folder() / "www" / "small"));

  // The sink gets 1048699 octets, more than the 200 that are logged as text, so the log tells the
  // length and the content is compared through `streamed`.
  const exchange back = with_nginx(nginx, [](recording_session& s) {
    s.set_request_header(request_header::accept_header, "application/octet-stream");
    s.get("/dav/chunked.bin", s.sink);
  });
  EXPECT_TRUE(has(back.outcome, "completed 200 stream |" + std::to_string(data.size()) +
                                    " octets|"))
      << ::testing::PrintToString(back.outcome);
  EXPECT_TRUE(back.streamed == data) << back.streamed.size() << " octets came back";

  const exchange gone =
      with_nginx(nginx, [](recording_session& s) { s.delete_("/dav/sized.bin", s.sink); });
  EXPECT_TRUE(has(gone.outcome, "completed 204")) << ::testing::PrintToString(gone.outcome);
  EXPECT_FALSE(std::filesystem::exists(nginx.folder() / "www" / "dav" / "sized.bin"));
}

TEST(HttpClientNginx, RequestIssuedByAQueuedActionGoesOutWhole) {
  nginx_peer nginx({{"index.html", "index"}}, "");
  ASSERT_TRUE(nginx.ready());
  exchange result;
  result.port = nginx.port();
  // Waits for "down", since the first reply would already satisfy "completed". Keep-alive holds
  // the connection for the second request; the queued action turns it off, so that the session
  // goes down after the second reply.
  converse(
      result,
      [](recording_session& s) {
        s.set_keep_alive(true);
        s.get("/index.html", s.body);
      },
      "down",
      [](recording_session& s) {
        s.queue_action([](http_session& session) {
          // The cast holds because `converse` creates the session as a recording_session.
          auto& own = static_cast<recording_session&>(session);
          own.set_keep_alive(false);
          own.get("/index.html", own.body);
        });
      },
      90s);
  EXPECT_EQ(event_log::count_in(result.outcome, "completed 200 |index| committed"), 2U)
      << ::testing::PrintToString(result.outcome);
}

}  // namespace
