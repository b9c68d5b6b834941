// The name tables of the SMTP client: EHLO keywords, SASL mechanism names and the
// keywords of a DIGEST-MD5 challenge. Filled once, searched without regard to letter case;
// a name counts only as a whole word (the longest name standing at a position, not followed
// by an ASCII letter or digit).
#pragma once

#include <string_view>

#include "sockets/smtp.hpp"
#include "tables/names.hpp"

namespace sockets::smtp::client::keywords {

void check_spelling(std::string_view name);
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);

enum class smtp_challenge : std::uint8_t {
  smtp_algorithm, smtp_digest_uri, smtp_charset, smtp_cnonce, smtp_nonce, smtp_qop, smtp_realm,
};

using extension_tables = tables<smtp_extension>::names<&check_spelling, &check_matched>;
using mechanism_tables = tables<smtp_auth_mechanism>::names<&check_spelling, &check_matched>;
using challenge_tables = tables<smtp_challenge>::names<&check_spelling, &check_matched>;

[[nodiscard]] const extension_tables::dictionary& extensions();
[[nodiscard]] const mechanism_tables::dictionary& authentications();
[[nodiscard]] const challenge_tables::dictionary& challenges();

}  // namespace sockets::smtp::client::keywords
