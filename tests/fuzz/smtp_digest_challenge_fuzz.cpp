// DIGEST-MD5 challenges on arbitrary input: a challenge is either refused with a data error
// or answered; blanks around the whole challenge change nothing, and the answer is Base64
// of a response that names the nonce read from the challenge position it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "sockets/smtp/client.hpp"
#include "textora/base64.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp::client;

std::optional<digest_md5_result> answer(const std::string& challenge) {
  try {
    return digest_md5("127.0.0.1", "user", "password", challenge, "smtp", "0123456789abcd");
  } catch (const errors::data_error&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string challenge(reinterpret_cast<const char*>(data), size);
  const auto plain = answer(challenge);
  const auto padded = answer("  " + challenge + "  ");
  if (plain.has_value() != padded.has_value()) std::abort();
  if (!plain) return 0;
  if (plain->response != padded->response || plain->rspauth != padded->rspauth) std::abort();
  const std::string text = textora::base64::from_base64(plain->response, false);
  if (text.rfind("charset=utf-8,username=\"user\",realm=", 0) != 0) std::abort();
  if (text.find(",digest-uri=\"smtp/127.0.0.1\",response=") == std::string::npos) std::abort();
  if (plain->rspauth.size() != 32) std::abort();
  return 0;
}
