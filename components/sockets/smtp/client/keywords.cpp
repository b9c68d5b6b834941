/*
 * Builds three lookup tables that turn SMTP words into enumerators: extension keywords,
 * authentication mechanism names and the keywords of a digest challenge. Each accessor fills its
 * table on the first call and later returns a reference to the same object. The two check
 * functions are template arguments of the table types, so they take part in how names are accepted
 * and matched there. Nothing changes a table after it has been built.
 */
#include "sockets/smtp/client/keywords.hpp"

#include <utility>

namespace sockets::smtp::client::keywords {

// Refuses no name, so the tables take any spelling that is added, such as "AUTH=" or
// "X-EXPS=LOGIN" with their equals signs.
void check_spelling(std::string_view) {}

// Tells whether the character at pointer may follow a name: the "=" after "SIZE" gives true, the
// "X" in "TLSX" gives false. The pointer must lie inside source, since the index is not checked.
bool check_matched(std::string_view source, std::size_t pointer) {
  const char c = source[pointer];
  return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

const extension_tables::dictionary& extensions() {
  // A local static is initialized once even when several threads make the first call together.
  static const extension_tables::dictionary table = [] {
    using e = smtp_extension;
    static constexpr std::pair<std::string_view, smtp_extension> names[] = {
        {"8BITMIME", e::smtp_8bitmime}, {"ATRN", e::smtp_atrn}, {"AUTH", e::smtp_auth},
        {"AUTH=", e::smtp_auth}, {"BINARYMIME", e::smtp_binarymime},
        {"CHECKPOINT", e::smtp_checkpoint}, {"CHUNKING", e::smtp_chunking},
        {"DSN", e::smtp_dsn}, {"ENHANCEDSTATUSCODES", e::smtp_enhancedstatuscodes},
        {"ETRN", e::smtp_etrn}, {"EXPN", e::smtp_expn}, {"HELP", e::smtp_help},
        {"ONEX", e::smtp_onex}, {"PIPELINING", e::smtp_pipelining}, {"RSET", e::smtp_rset},
        {"SAML", e::smtp_saml}, {"SEND", e::smtp_send}, {"SIZE", e::smtp_size},
        {"SMTPUTF8", e::smtp_smtputf8}, {"SOML", e::smtp_soml},
        {"STARTTLS", e::smtp_starttls}, {"TIME", e::smtp_time}, {"TLS", e::smtp_tls},
        {"TURN", e::smtp_turn}, {"UTF8SMTP", e::smtp_utf8smtp}, {"VERB", e::smtp_verb},
        {"VRFY", e::smtp_vrfy}, {"X-EXPS", e::smtp_x_exps},
        {"X-EXPS=LOGIN", e::smtp_x_exps_login}, {"X-LINK2STATE", e::smtp_x_link2state},
        {"X-RCPTLIMIT", e::smtp_x_rcptlimit}, {"X-TURNME", e::smtp_x_turnme},
        {"XADR", e::smtp_xadr}, {"XAUD", e::smtp_xaud}, {"XDSN", e::smtp_xdsn},
        {"XEXCH50", e::smtp_xexch50}, {"XGEN", e::smtp_xgen}, {"XONE", e::smtp_xone},
        {"XQUE", e::smtp_xque}, {"XREMOTEQUEUE", e::smtp_xremotequeue},
        {"XSTA", e::smtp_xsta}, {"XTRN", e::smtp_xtrn}, {"XUSR", e::smtp_xusr},
        {"XVRB", e::smtp_xvrb}};
    extension_tables::dictionary result;
    for (const auto& [name, value] : names) result.add(name, value);
    return result;
  }();
  return table;
}

const mechanism_tables::dictionary& authentications() {
  static const mechanism_tables::dictionary table = [] {
    mechanism_tables::dictionary result;
    result.add("ANONYMOUS", smtp_anonymous);
    result.add("CRAM-MD5", smtp_cram_md5);
    result.add("DIGEST-MD5", smtp_digest_md5);
    result.add("LOGIN", smtp_login);
    result.add("PLAIN", smtp_plain);
    return result;
  }();
  return table;
}

const challenge_tables::dictionary& challenges() {
  static const challenge_tables::dictionary table = [] {
    using c = smtp_challenge;
    challenge_tables::dictionary result;
    result.add("algorithm", c::smtp_algorithm);
    result.add("digest-uri", c::smtp_digest_uri);
    result.add("charset", c::smtp_charset);
    result.add("cnonce", c::smtp_cnonce);
    result.add("nonce", c::smtp_nonce);
    result.add("qop", c::smtp_qop);
    result.add("realm", c::smtp_realm);
    return result;
  }();
  return table;
}

}  // namespace sockets::smtp::client::keywords
