// SASL authentication of the SMTP client (RFC 4954): the choice of mechanism, the exchange
// driven by the server's 334 challenges and ended by its 235, and the CRAM-MD5 (RFC 2195)
// and DIGEST-MD5 (RFC 2831) responses. Digests come from GnuTLS.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>
#include <cctype>

#include "sockets/smtp/client.hpp"
#include "sockets/smtp/client/keywords.hpp"
#include "textora/base64.hpp"
#include "textora/errors.hpp"

namespace sockets::smtp::client {

namespace {

using keywords::smtp_challenge;

// Two digits per octet, high half first: 0xA7 becomes "a7". Lower case matters because DIGEST-MD5
// hashes this text again, and other letters would change the result.
std::string hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  for (std::size_t i = 0; i < size; ++i) {
    result += digits[data[i] >> 4];
    result += digits[data[i] & 15];
  }
  return result;
}

std::string md5_raw(std::string_view text) {
  std::array<std::uint8_t, 16> digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_MD5, text.data(), text.size(), digest.data()) < 0) {
    throw errors::data_error("MD5 is not available");
  }
  // The length is passed explicitly because the 16 raw octets may include zeros, which would
  // otherwise end the string early.
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string md5_hex(std::string_view text) {
  const std::string raw = md5_raw(text);
  return hex(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// A quoted-string of RFC 2831: the quote and the backslash are escaped.
std::string quoted(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// The values of a DIGEST-MD5 challenge by keyword. Directives the response does not use
// (maxbuf, cipher, stale ...) are skipped, as RFC 2831 asks of clients.
std::array<std::string, 7> parse_challenge(std::string_view challenge) {
  // Slots are indexed by the keyword's enum value. A directive that is absent leaves its slot
  // empty, so callers can't tell it from one sent with an empty value.
  std::array<std::string, 7> values;
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < challenge.size() && challenge[at] == ' ') ++at;
  };
  const auto rest = [&] { return std::string(challenge.substr(at)); };
  for (;;) {
    skip_blanks();
    if (at >= challenge.size()) break;
    smtp_challenge keyword{};
    bool known = false;
    keywords::challenges().get(challenge, at, keyword, known);
    if (!known) {
      // An unknown name is stepped over here, and its value is still parsed below to find where
      // the next directive begins. When not even one token character is found the text is refused,
      // which also keeps the loop from standing still.
      const std::size_t start = at;
      while (at < challenge.size() && is_token_char(challenge[at])) ++at;
      if (at == start) {
        throw errors::data_error("Invalid digest-md5 challenge, unsupported topic at " +
                                 std::string(challenge.substr(start)));
      }
    }
    skip_blanks();
    if (at >= challenge.size() || challenge[at] != '=') {
      throw errors::data_error(
          "Invalid digest-md5 challenge, '=' is expected after a keyword at " + rest());
    }
    ++at;
    skip_blanks();
    if (at >= challenge.size()) {
      throw errors::data_error(
          "Invalid digest-md5 challenge, topic value is expected after equality sign at " +
          rest());
    }
    std::string value;
    // Inside quotes a comma or blank belongs to the value, so nonce="ab,c" yields ab,c. A
    // backslash is dropped and the character after it taken literally, which undoes the escaping
    // that quoted() applies.
    if (challenge[at] == '"') {
      ++at;
      for (;;) {
        if (at >= challenge.size()) {
          throw errors::data_error("Invalid digest-md5 challenge, missing closing quotation marks");
        }
        const char c = challenge[at++];
        if (c == '"') break;
        if (c == '\\' && at < challenge.size()) {
          value += challenge[at++];
        } else {
          value += c;
        }
      }
    } else {
      // An unquoted value ends at a blank, tab or comma, and may be empty. The terminator is left
      // for the checks below.
      while (at < challenge.size() && challenge[at] != ' ' && challenge[at] != ',' &&
             challenge[at] != '\t') {
        value += challenge[at++];
      }
    }
    // When a known directive is repeated, the last value wins.
    if (known) values[static_cast<std::size_t>(keyword)] = value;
    skip_blanks();
    // The end of the text may follow a value directly, and a trailing comma is accepted too, since
    // the loop then finds nothing more to read.
    if (at < challenge.size()) {
      if (challenge[at] != ',') {
        throw errors::data_error("Invalid digest-md5 challenge, ',' is expected at " + rest());
      }
      ++at;
    }
  }
  return values;
}

std::string_view value_of(const std::array<std::string, 7>& values, smtp_challenge keyword) {
  return values[static_cast<std::size_t>(keyword)];
}

}  // namespace

std::string cram_md5(std::string_view user, std::string_view password,
                     std::string_view challenge) {
  // HMAC-MD5 keyed with the password (hashed first when longer than 64 octets).
  std::array<std::uint8_t, 16> digest{};
  if (gnutls_hmac_fast(GNUTLS_MAC_MD5, password.data(), password.size(), challenge.data(),
                       challenge.size(), digest.data()) < 0) {
    throw errors::data_error("HMAC-MD5 is not available");
  }
  // The encoded text is the user name, one blank and 32 hexadecimal digits. The challenge must
  // already be decoded from Base64, because the HMAC covers its plain octets.
  return textora::base64::to_base64(std::string(user) + " " + hex(digest.data(), digest.size()));
}

digest_md5_result digest_md5(std::string_view host, std::string_view user,
                             std::string_view password, std::string_view challenge,
                             std::string_view request, std::string_view client_nonce) {
  const std::array<std::string, 7> values = parse_challenge(challenge);
  const std::string_view nonce = value_of(values, smtp_challenge::smtp_nonce);
  std::string realm(value_of(values, smtp_challenge::smtp_realm));
  // Without a realm in the challenge the host name stands in. The same value goes into the hash
  // and into the response text, which have to agree for the server to reach the same digest.
  if (realm.empty()) realm = std::string(host);
  // The service and the host the client connected to (RFC 2831's digest-uri).
  const std::string uri = std::string(request) + "/" + std::string(host);
  std::string a1 = std::string(user) + ":" + realm + ":" + std::string(password);
  if (lower(value_of(values, smtp_challenge::smtp_algorithm)) == "md5-sess") {
    // For md5-sess the first hash enters as its 16 raw octets, not as hexadecimal text, and is
    // then bound to both nonces.
    a1 = md5_raw(a1) + ":" + std::string(nonce) + ":" + std::string(client_nonce);
  }
  // Both digests share this prefix. The count 00000001 fits only the first use of a nonce, and it
  // has to match the nc value sent below, just as "auth" has to match qop.
  const std::string prefix = md5_hex(a1) + ":" + std::string(nonce) + ":00000001:" +
                             std::string(client_nonce) + ":auth:";
  // The response says qop=auth, so A2 is that of auth (RFC 2831 2.1.2.1).
  const std::string response = md5_hex(prefix + md5_hex("AUTHENTICATE:" + uri));
  // The server's proof differs from the client's response only in lacking the word AUTHENTICATE,
  // so one can't be replayed as the other.
  const std::string rspauth = md5_hex(prefix + md5_hex(":" + uri));
  // Quoting is applied only to the text that is sent; the hashes above were built from the
  // unescaped values.
  const std::string text = "charset=utf-8,username=" + quoted(user) + ",realm=" + quoted(realm) +
                           ",nonce=" + quoted(nonce) + ",nc=00000001,cnonce=" +
                           quoted(client_nonce) + ",digest-uri=" + quoted(uri) +
                           ",response=" + response + ",qop=auth";
  return {textora::base64::to_base64(text), rspauth};
}

std::string cnonce() {
  std::array<std::uint8_t, 8> dice{};
  if (gnutls_rnd(GNUTLS_RND_NONCE, dice.data(), dice.size()) < 0) {
    throw errors::data_error("No random source");
  }
  // The 8 random octets are hashed to 32 hexadecimal digits, of which the first 14 are kept. All
  // of them are plain characters that need no escaping in the response.
  return md5_hex(std::string_view(reinterpret_cast<const char*>(dice.data()), dice.size()))
      .substr(0, 14);
}

// --- the exchange ----------------------------------------------------------------------

void smtp_client::start_auth() {
  // At this point authentication_ is a mask of mechanisms. Below it is narrowed to the single one
  // chosen, which on_auth then switches on.
  smtp_auth_mechanism common = authentication_ & supported_;
  // PLAIN and LOGIN carry the password itself: only over TLS.
  if (!is_elevated()) {
    const smtp_auth_mechanism cleartext = common & (smtp_plain | smtp_login);
    common &= static_cast<smtp_auth_mechanism>(~(smtp_plain | smtp_login));
    // The flag is set only if removing PLAIN and LOGIN left nothing and a user was configured.
    // With LOGIN and CRAM-MD5 in common, an unencrypted session simply goes on with CRAM-MD5.
    if (common == smtp_anonymous && cleartext != smtp_anonymous && user_) {
      login_skipped_ = true;
      trace("No login: the server accepts only PLAIN or LOGIN, which need TLS");
    }
  }
  std::string line;
  // The order of the tests is the order of preference: digests first, then LOGIN, and PLAIN last.
  if (common & smtp_digest_md5) {
    authentication_ = smtp_digest_md5;
    line = "AUTH DIGEST-MD5";
  } else if (common & smtp_cram_md5) {
    authentication_ = smtp_cram_md5;
    line = "AUTH CRAM-MD5";
  } else if (common & smtp_login) {
    authentication_ = smtp_login;
    line = "AUTH LOGIN";
  } else if (common & smtp_plain) {
    authentication_ = smtp_plain;
    // PLAIN joins an empty authorization identity, the user and the password with zero octets.
    // They are built as std::string(1, '\0') because a "\0" literal would convert to an empty
    // string.
    line = "AUTH PLAIN " + textora::base64::to_base64(std::string(1, '\0') + get_user() +
                                                      std::string(1, '\0') + get_password());
  } else {
    // Nothing usable in common: no AUTH command is sent and the traces are not switched to secret.
    return;
  }
  // During the exchange index_ is the number of the challenge expected next. The proof state is
  // reset with it so that nothing from an earlier exchange can count for this one.
  index_ = 1;
  server_verified_ = false;
  expected_rspauth_.clear();
  // Every line of the exchange stays out of the decoded traces.
  set_secret(true);
  send_command(smtp_command::smtp_auth, line);
}

void smtp_client::on_auth() {
  // Only 334 asks for more; any other code that gets here is taken as the end of the exchange.
  if (parser_.code().reply.value() != 334) {
    // A mutual mechanism is complete only when the server has proved its knowledge too.
    if (authentication_ == smtp_digest_md5 && !server_verified_) {
      throw errors::data_error("The server did not prove its DIGEST-MD5 credentials");
    }
    end_auth();
    return;
  }
  const auto answer = [this](const std::string& line) {
    send_command(smtp_command::smtp_auth, line);
  };
  // The LOGIN and PLAIN prompts are not read; only the digests need the challenge.
  const auto challenge = [this] { return textora::base64::from_base64(reply_text(), false); };
  switch (authentication_) {
    case smtp_digest_md5:
      if (index_ == 1) {
        const digest_md5_result result =
            digest_md5(host_, get_user(), get_password(), challenge(), "smtp", cnonce());
        // The expected proof has to be kept now, because it depends on the fresh client nonce,
        // which is not stored anywhere else.
        expected_rspauth_ = result.rspauth;
        index_ = 2;
        answer(result.response);
        return;
      }
      if (index_ == 2) {
        // The second challenge must be exactly "rspauth=" and the stored digest. Only a match sets
        // server_verified_, without which the final reply is refused above.
        if (challenge() != "rspauth=" + expected_rspauth_) {
          throw errors::data_error("The server did not prove its DIGEST-MD5 credentials");
        }
        server_verified_ = true;
        index_ = 3;
        // The proof needs no data in return, but the server still waits for a line before it sends
        // its final reply, so an empty one goes out.
        answer("");
        return;
      }
      break;
    case smtp_cram_md5:
      if (index_ == 1) {
        index_ = 2;
        answer(cram_md5(get_user(), get_password(), challenge()));
        return;
      }
      break;
    case smtp_login:
      if (index_ == 1) {
        index_ = 2;
        answer(textora::base64::to_base64(get_user()));
        return;
      }
      if (index_ == 2) {
        index_ = 3;
        answer(textora::base64::to_base64(get_password()));
        return;
      }
      break;
    case smtp_plain:
      if (index_ == 1) {
        index_ = 2;
        // The credentials already went out with the AUTH command; they are repeated once for a
        // server that ignores them there and prompts with 334.
        answer(textora::base64::to_base64(std::string(1, '\0') + get_user() +
                                          std::string(1, '\0') + get_password()));
        return;
      }
      break;
    default:
      break;
  }
  // A challenge the mechanism has no answer for: cancel the exchange (RFC 4954).
  answer("*");
}

void smtp_client::end_auth() {
  // Secrecy must end before on_mail continues the dialogue, or the mail commands would be missing
  // from the decoded traces as well.
  set_secret(false);
  command_ = smtp_command::smtp_mail;
  on_mail();
}

}  // namespace sockets::smtp::client
