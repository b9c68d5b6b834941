// The CRAM-MD5 and DIGEST-MD5 responses, checked against RFC 2195's example and an
// independent python3 computation of RFC 2831.
#include <gtest/gtest.h>

#include <set>

#include "sockets/smtp/client.hpp"
#include "test_helpers.hpp"
#include "textora/base64.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp::client;
using textora::base64::from_base64;

TEST(smtp_auth, cram_md5_gives_the_rfc_2195_example) {
  EXPECT_EQ(cram_md5("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
            "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

// HMAC uses a key of up to one MD5 block, 64 bytes, as it is, and hashes a longer one first.
// Lengths 64 and 65 sit on either side of that limit.
TEST(smtp_auth, cram_md5_hashes_keys_longer_than_a_block) {
  const test_support::temp_dir folder;
  for (const std::size_t length : {64u, 65u}) {
    const std::string password(length, 'k');
    const std::string expected = test_support::python(
        folder, "import hmac,hashlib,base64\n"
                "d=hmac.new(b'k'*" + std::to_string(length) + ",b'<c@h>',hashlib.md5).hexdigest()\n"
                "print(base64.b64encode(b'u '+d.encode()).decode(),end='')\n");
    EXPECT_EQ(cram_md5("u", password, "<c@h>"), expected) << length;
  }
}

// RFC 2831's response computed in python3, for the challenge and client nonce given.
std::string oracle(const test_support::temp_dir& folder, const std::string& challenge_realm,
                   const std::string& algorithm) {
  // The user, password, nonce and client nonce are fixed here and must match those in the digest
  // test. An empty realm falls back to the host, 127.0.0.1. The realm is pasted into a quoted
  // Python literal, so it must not hold a single quote or a backslash.
  return test_support::python(
      folder,
      "import hashlib\n"
      "H=lambda s: hashlib.md5(s).digest()\n"
      "HEX=lambda s: hashlib.md5(s).hexdigest()\n"
      "user,pw,nonce,cn=b'bob',b'secret',b'abc123',b'0123456789abcd'\n"
      "realm=b'" + challenge_realm + "' or b'127.0.0.1'\n"
      "uri=b'smtp/127.0.0.1'\n"
      "a1=user+b':'+realm+b':'+pw\n"
      "if '" + algorithm + "'=='md5-sess': a1=H(a1)+b':'+nonce+b':'+cn\n"
      "a2=b'AUTHENTICATE:'+uri\n"
      "print(HEX(HEX(a1).encode()+b':'+nonce+b':00000001:'+cn+b':auth:'+HEX(a2).encode()),end='')\n");
}

// Returns the text up to the next comma, with any quotation marks, or nothing if the name is
// absent. The comma searched for in front keeps nonce from matching inside cnonce, but also means
// the first field is never found. A value that holds a comma is cut short.
std::string field(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("," + name + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 2;
  // For the last field the search gives npos. The count is then still larger than the rest, and
  // substr stops at the end.
  return text.substr(start, text.find(',', start) - start);
}

TEST(smtp_auth, digest_md5_agrees_with_rfc_2831) {
  const test_support::temp_dir folder;
  const struct {
    // The challenges vary what servers may write differently: quoted or bare values, upper-case
    // keywords, blanks after commas, and a comma inside a quoted realm. A missing algorithm means
    // md5.
    const char* challenge;
    const char* realm;
    const char* algorithm;
  } cases[] = {
      {"realm=\"mail.test\",nonce=\"abc123\",qop=\"auth\",charset=utf-8,algorithm=md5-sess",
       "mail.test", "md5-sess"},
      {"NONCE=\"abc123\", QOP=\"auth,auth-int\", ALGORITHM=MD5-SESS, maxbuf=65536", "",
       "md5-sess"},
      {"nonce=abc123", "", "md5"},
      {"nonce=\"abc123\",qop=auth-int,realm=\"a,b c\"", "a,b c", "md5"},
  };
  for (const auto& c : cases) {
    const digest_md5_result result =
        digest_md5("127.0.0.1", "bob", "secret", c.challenge, "smtp", "0123456789abcd");
    const std::string text = from_base64(result.response, false);
    EXPECT_EQ(field(text, "response"), oracle(folder, c.realm, c.algorithm)) << c.challenge;
    EXPECT_EQ(field(text, "digest-uri"), "\"smtp/127.0.0.1\"");
    // The answer is auth even to the challenge that offers only auth-int.
    EXPECT_EQ(field(text, "qop"), "auth");
    EXPECT_EQ(text.rfind("charset=utf-8,username=\"bob\",realm=", 0), 0u) << text;
    // The value expected from the server in return is an MD5 digest in hexadecimal: 16 bytes, 32
    // digits.
    EXPECT_EQ(result.rspauth.size(), 32u);
  }
}

TEST(smtp_auth, malformed_digest_challenges) {
  const struct {
    const char* challenge;
    // Most messages end with the challenge from the point of failure on: nonce x gives x, and
    // nonce= leaves nothing, hence the trailing blank.
    const char* error;
  } cases[] = {
      {"=x", "Invalid digest-md5 challenge, unsupported topic at =x"},
      {"nonce x", "Invalid digest-md5 challenge, '=' is expected after a keyword at x"},
      {"nonce=", "Invalid digest-md5 challenge, topic value is expected after equality sign at "},
      {"nonce=\"abc", "Invalid digest-md5 challenge, missing closing quotation marks"},
      {"nonce=a realm=b", "Invalid digest-md5 challenge, ',' is expected at realm=b"},
  };
  for (const auto& c : cases) {
    try {
      (void)digest_md5("h", "u", "p", c.challenge, "smtp", "c");
      // Reached only when nothing was thrown. It records the failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << c.challenge;
    } catch (const errors::data_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(smtp_auth, client_nonces_differ) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string nonce = cnonce();
    EXPECT_EQ(nonce.size(), 14u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(nonce);
  }
  // Fourteen hexadecimal digits allow 16^14 values, so a repeat among 50 would point to the
  // generator, not to chance.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
