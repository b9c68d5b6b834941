// X.509 credentials: loading keys, trust and revocation lists into the factory's GnuTLS
// credentials, the session set-up and the verification of the peer of an outgoing session.
#include "sockets/server/secure/x509.hpp"

#include <gnutls/openpgp.h>

#include <string>

namespace sockets::server::secure::x509 {

namespace {

// Wraps caller memory without copying it, so the result may be used only while the viewed octets
// live. The struct's size field is an unsigned int, so the length has to fit one.
gnutls_datum_t datum(std::span<const std::uint8_t> octets) {
  // The cast is there because gnutls_datum_t has a non-const pointer even for input; the callers
  // here pass the result only as data to be imported.
  return gnutls_datum_t{const_cast<unsigned char*>(octets.data()),
                        static_cast<unsigned>(octets.size())};
}

// Texts go to GnuTLS as the octets of their characters.
gnutls_datum_t datum(std::string_view text) {
  // The length travels with the pointer, so the text needs no terminating zero. That is why PEM
  // texts go through here uncopied, while file names and passwords are first copied into a
  // std::string.
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                        static_cast<unsigned>(text.size())};
}

// The wanted strength of the Diffie-Hellman group, as GnuTLS's table gives it for the level
// the factory has always asked for; an answer of no bits means 1024.
unsigned wanted_dh_bits() {
  const unsigned bits =
      gnutls_sec_param_to_pk_bits(GNUTLS_PK_DH, static_cast<gnutls_sec_param_t>(2));
  // An answer of 0 becomes 1024, which known_group_level() then lifts to its lowest level,
  // GNUTLS_SEC_PARAM_MEDIUM.
  return bits == 0 ? 1024 : bits;
}

// The smallest known group of at least that strength, and never under 2048 bits.
gnutls_sec_param_t known_group_level(unsigned bits) {
  // The upper bounds are inclusive: 1024 and 2048 both give MEDIUM, 2049 gives HIGH, 3072 is still
  // HIGH and 3073 gives ULTRA. The tests must stay in ascending order, since the first one that
  // holds decides.
  if (bits <= 2048) return GNUTLS_SEC_PARAM_MEDIUM;
  if (bits <= 3072) return GNUTLS_SEC_PARAM_HIGH;
  if (bits <= 4096) return GNUTLS_SEC_PARAM_ULTRA;
  // Reached from 4097 bits on; there is no upper limit, so a large request still gets an answer.
  return GNUTLS_SEC_PARAM_FUTURE;
}

// The password of an encrypted private key and the encryption it was made with.
struct encrypted {
  // Handed to GnuTLS unchanged as the flags argument of the calls that take a password.
  key_encryption encryption;
  // Only a view of the caller's text: an object of this type is built on the stack for one call
  // and must not be kept beyond it.
  std::string_view password;
};

// Own certificate and key from memory, in `format`; no key: the key is in the certificate's
// data. Without `secret` the key is plain.
int set_key_mem(gnutls_certificate_credentials_t credentials, const gnutls_datum_t& certificate,
                const gnutls_datum_t* key, gnutls_x509_crt_fmt_t format,
                const encrypted* secret = nullptr) {
  // The pointer, not the password's length, decides: an empty password with a secret still takes
  // the call below, which then gets an empty string rather than a null pointer.
  if (secret == nullptr) {
    return gnutls_certificate_set_x509_key_mem(credentials, &certificate, key, format);
  }
  // A string_view need not end in a zero and the C call takes no length for the password, hence
  // the terminated copy. It lives until the call has returned.
  const std::string pass(secret->password);
  return gnutls_certificate_set_x509_key_mem2(credentials, &certificate, key, format,
                                              pass.c_str(), secret->encryption);
}

// The same from a certificate file and a key file.
int set_key_file(gnutls_certificate_credentials_t credentials, std::string_view certificate_file,
                 std::string_view key_file, gnutls_x509_crt_fmt_t format,
                 const encrypted* secret = nullptr) {
  // Both names are copied because GnuTLS expects zero-terminated strings and the views may be
  // parts of longer texts.
  const std::string cert(certificate_file);
  const std::string key(key_file);
  if (secret == nullptr) {
    return gnutls_certificate_set_x509_key_file(credentials, cert.c_str(), key.c_str(), format);
  }
  const std::string pass(secret->password);
  return gnutls_certificate_set_x509_key_file2(credentials, cert.c_str(), key.c_str(), format,
                                               pass.c_str(), secret->encryption);
}

}  // namespace

// The credentials exist from construction on, so keys, trust and revocation lists can be added
// before there is a session. If the allocation fails, check() throws and the destructor does not
// run, so it never sees half-made credentials.
x509_authentication_factory::x509_authentication_factory(buffer_length decoded_size)
    : abstract_gnutls_factory(decoded_size) {
  check(gnutls_certificate_allocate_credentials(&credentials_));
}

x509_authentication_factory::~x509_authentication_factory() {
  // The cache is still null when no priorities were set and no session was prepared, and also
  // after a rejected priority text.
  if (cache_ != nullptr) gnutls_priority_deinit(cache_);
  gnutls_certificate_free_credentials(credentials_);
}

// ---------------------------------------------------------------------------------------
// Session set-up and verification

void x509_authentication_factory::prepare(connection&, gnutls_session_t session) {
  // Runs for each new session, but the priority cache and the Diffie-Hellman parameters are made
  // only while missing and then shared by later sessions. Once the default has been filled in
  // here, set_priorities() refuses to change it.
  if (cache_ == nullptr) init_priorities("NORMAL");
  check(gnutls_priority_set(session, cache_));
  // A failure here throws with dh_generated_ still false, so the next session tries again. A owner
  // that has called the generating method itself skips this step.
  if (!dh_generated_) generate_diffie_hellman_parameters();
  check(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_));
  // Accepted peers are not asked for a certificate, which is why handshake_completed() has nothing
  // to verify for them.
  gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
}

// Returning normally lets the session go on; throwing refuses the peer. The base class's step
// comes first, for sessions that are not verified as well.
void x509_authentication_factory::handshake_completed(connection& client,
                                                      gnutls_session_t session) {
  abstract_gnutls_factory::handshake_completed(client, session);
  // The flag is read anew at each completed handshake, so a change applies to handshakes that
  // complete later and does not recheck earlier ones. It is atomic because it may be set from
  // another thread.
  if (client.is_incoming() || accept_unverified_.load()) return;
  // The host the connection was made to; without a kept name, its address.
  std::string host = client.get_session_host();
  // Only the address part is used, without the port, since the text is compared with the names or
  // IP addresses in the certificate.
  if (host.empty()) host = image(client.get_client_address().address);
  unsigned status = 0;
  // Two results must be looked at. The return code tells whether the verification could be carried
  // out, and check() raises on failure; status tells what it found. A certificate that is
  // untrusted or made out to another host gives a successful code with a non-zero status, so
  // testing the code alone would let it through.
  check(gnutls_certificate_verify_peers3(session, host.c_str(), &status));
  if (status == 0) return;
  gnutls_datum_t printed{};
  // Turns the status bits into readable text, in a buffer that GnuTLS allocates and this method
  // has to free.
  const int code = gnutls_certificate_verification_status_print(
      status, gnutls_certificate_type_get(session), &printed, 0);
  if (code < 0) raise_tls_error(code);
  // The text is copied before the buffer is released, so that the exception owns what it reports.
  const std::string text(reinterpret_cast<const char*>(printed.data), printed.size);
  gnutls_free(printed.data);
  throw errors::tls_error(text);
}

void x509_authentication_factory::generate_diffie_hellman_parameters() {
  // The wanted strength is mapped to a level and GnuTLS attaches its built-in group for that level
  // to the credentials, so no primes are computed. The flag is not tested here: calling this again
  // simply sets the parameters again.
  check(gnutls_certificate_set_known_dh_params(credentials_, known_group_level(wanted_dh_bits())));
  // Set only after success, because prepare() relies on it to skip this step.
  dh_generated_ = true;
}

void x509_authentication_factory::set_ocsp_response_file(std::string_view file) {
  const std::string name(file);
  // The last argument is the index of the certificate that the response belongs to, here the first
  // one added, so the certificate has to be loaded before this is called.
  check(gnutls_certificate_set_ocsp_status_request_file(credentials_, name.c_str(), 0));
}

void x509_authentication_factory::set_priorities(std::string_view text) {
  // The cache may have been filled by an earlier call or by prepare() with its default. A rejected
  // text leaves it null, so the caller may try again with another.
  if (cache_ != nullptr) throw errors::status_error("Priorities are already set");
  // The temporary string lives until the whole call has ended, which also covers the position that
  // init_priorities() works out from a pointer into it.
  init_priorities(std::string(text).c_str());
}

void x509_authentication_factory::init_priorities(const char* text) {
  const char* stopped = nullptr;
  // On a syntax error GnuTLS points stopped at the place in text where it gave up.
  const int code = gnutls_priority_init(&cache_, text, &stopped);
  if (code >= 0) return;
  // Keeps the rule that a non-null cache_ is a usable one: prepare(), set_priorities() and the
  // destructor all decide by that test.
  cache_ = nullptr;
  // The position counts from zero: if stopped points at the eighth character, the message ends in
  // "at 7". Without a pointer it reports 0.
  const long at = stopped == nullptr ? 0 : static_cast<long>(stopped - text);
  throw errors::tls_error(tls_error_text(code) + " at " + std::to_string(at));
}

// ---------------------------------------------------------------------------------------
// Revocation lists

void x509_authentication_factory::add_crl(std::span<const gnutls_x509_crl_t> list) {
  // The C signature takes a non-const array and an int count, hence the casts. The caller's
  // handles are not released here.
  check(gnutls_certificate_set_x509_crl(credentials_, const_cast<gnutls_x509_crl_t*>(list.data()),
                                        static_cast<int>(list.size())));
}

void x509_authentication_factory::add_crl_der(std::span<const std::uint8_t> crl) {
  const gnutls_datum_t data = datum(crl);
  // GnuTLS answers with the number of lists it processed, so a positive result is a success and
  // not an error code.
  check(gnutls_certificate_set_x509_crl_mem(credentials_, &data, GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_crl_pem(std::string_view crl) {
  const gnutls_datum_t data = datum(crl);
  check(gnutls_certificate_set_x509_crl_mem(credentials_, &data, GNUTLS_X509_FMT_PEM));
}

void x509_authentication_factory::add_crl_from_der_file(std::string_view file) {
  const std::string name(file);
  check(gnutls_certificate_set_x509_crl_file(credentials_, name.c_str(), GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_crl_from_pem_file(std::string_view file) {
  const std::string name(file);
  check(gnutls_certificate_set_x509_crl_file(credentials_, name.c_str(), GNUTLS_X509_FMT_PEM));
}

// ---------------------------------------------------------------------------------------
// Own certificate and key (X.509)

void x509_authentication_factory::add_key_der(std::span<const std::uint8_t> certificate,
                                              std::span<const std::uint8_t> key,
                                              key_encryption encryption,
                                              std::string_view password) {
  const gnutls_datum_t private_key = datum(key);
  const encrypted secret{encryption, password};
  // The key and the secret are named locals because set_key_mem() takes them by pointer; the
  // certificate goes by reference, so a temporary that lasts to the end of this statement is
  // enough. Further calls add more pairs to the same credentials rather than replacing the earlier
  // one.
  check(set_key_mem(credentials_, datum(certificate), &private_key, GNUTLS_X509_FMT_DER, &secret));
}

void x509_authentication_factory::add_key_der(std::span<const std::uint8_t> certificate,
                                              key_encryption encryption,
                                              std::string_view password) {
  const encrypted secret{encryption, password};
  check(set_key_mem(credentials_, datum(certificate), nullptr, GNUTLS_X509_FMT_DER, &secret));
}

void x509_authentication_factory::add_key_der(std::span<const std::uint8_t> certificate,
                                              std::span<const std::uint8_t> key) {
  const gnutls_datum_t private_key = datum(key);
  // Leaving out the last argument makes secret null, which selects the GnuTLS call without a
  // password.
  check(set_key_mem(credentials_, datum(certificate), &private_key, GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_key_der(std::span<const std::uint8_t> certificate) {
  check(set_key_mem(credentials_, datum(certificate), nullptr, GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_key_pem(std::string_view certificate, std::string_view key,
                                              key_encryption encryption,
                                              std::string_view password) {
  const gnutls_datum_t private_key = datum(key);
  const encrypted secret{encryption, password};
  // Differs from the DER form only in the format constant, which must match the encoding of both
  // the certificate and the key: one format is passed for the two.
  check(set_key_mem(credentials_, datum(certificate), &private_key, GNUTLS_X509_FMT_PEM, &secret));
}

void x509_authentication_factory::add_key_pem(std::string_view certificate,
                                              key_encryption encryption,
                                              std::string_view password) {
  const encrypted secret{encryption, password};
  check(set_key_mem(credentials_, datum(certificate), nullptr, GNUTLS_X509_FMT_PEM, &secret));
}

void x509_authentication_factory::add_key_pem(std::string_view certificate, std::string_view key) {
  const gnutls_datum_t private_key = datum(key);
  check(set_key_mem(credentials_, datum(certificate), &private_key, GNUTLS_X509_FMT_PEM));
}

void x509_authentication_factory::add_key_pem(std::string_view certificate) {
  check(set_key_mem(credentials_, datum(certificate), nullptr, GNUTLS_X509_FMT_PEM));
}

void x509_authentication_factory::add_key_from_der_file(std::string_view certificate_file,
                                                        std::string_view key_file,
                                                        key_encryption encryption,
                                                        std::string_view password) {
  const encrypted secret{encryption, password};
  // The files are read during the call, so replacing them on disk later does not change the loaded
  // credentials.
  check(set_key_file(credentials_, certificate_file, key_file, GNUTLS_X509_FMT_DER, &secret));
}

void x509_authentication_factory::add_key_from_der_file(std::string_view certificate_file,
                                                        std::string_view key_file) {
  check(set_key_file(credentials_, certificate_file, key_file, GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_key_from_pem_file(std::string_view certificate_file,
                                                        std::string_view key_file,
                                                        key_encryption encryption,
                                                        std::string_view password) {
  const encrypted secret{encryption, password};
  check(set_key_file(credentials_, certificate_file, key_file, GNUTLS_X509_FMT_PEM, &secret));
}

void x509_authentication_factory::add_key_from_pem_file(std::string_view certificate_file,
                                                        std::string_view key_file) {
  check(set_key_file(credentials_, certificate_file, key_file, GNUTLS_X509_FMT_PEM));
}

// ---------------------------------------------------------------------------------------
// Own key (OpenPGP). GnuTLS keeps these calls but no longer loads OpenPGP keys.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void x509_authentication_factory::add_key(gnutls_openpgp_crt_t public_key,
                                          gnutls_openpgp_privkey_t private_key) {
  check(gnutls_certificate_set_openpgp_key(credentials_, public_key, private_key));
}

namespace {

// An own OpenPGP key from its public and private key files, in `format`; with a subkey
// where `subkey_id` is given.
int set_openpgp_key_file(gnutls_certificate_credentials_t credentials,
                         std::string_view public_file, std::string_view private_file,
                         const std::string_view* subkey_id, gnutls_openpgp_crt_fmt_t format) {
  const std::string pub(public_file);
  const std::string priv(private_file);
  // A pointer, so that "no subkey" differs from an empty identifier: an empty one is still passed
  // on to the call that takes a subkey.
  if (subkey_id == nullptr) {
    return gnutls_certificate_set_openpgp_key_file(credentials, pub.c_str(), priv.c_str(),
                                                   format);
  }
  const std::string id(*subkey_id);
  return gnutls_certificate_set_openpgp_key_file2(credentials, pub.c_str(), priv.c_str(),
                                                  id.c_str(), format);
}

}  // namespace

void x509_authentication_factory::add_key_from_base64_file(std::string_view public_file,
                                                           std::string_view private_file,
                                                           std::string_view subkey_id) {
  // The address of the parameter is enough, since it is used only during this call.
  check(set_openpgp_key_file(credentials_, public_file, private_file, &subkey_id,
                             GNUTLS_OPENPGP_FMT_BASE64));
}

void x509_authentication_factory::add_key_from_base64_file(std::string_view public_file,
                                                           std::string_view private_file) {
  check(set_openpgp_key_file(credentials_, public_file, private_file, nullptr,
                             GNUTLS_OPENPGP_FMT_BASE64));
}

void x509_authentication_factory::add_key_from_raw_file(std::string_view public_file,
                                                        std::string_view private_file,
                                                        std::string_view subkey_id) {
  check(set_openpgp_key_file(credentials_, public_file, private_file, &subkey_id,
                             GNUTLS_OPENPGP_FMT_RAW));
}

void x509_authentication_factory::add_key_from_raw_file(std::string_view public_file,
                                                        std::string_view private_file) {
  check(set_openpgp_key_file(credentials_, public_file, private_file, nullptr,
                             GNUTLS_OPENPGP_FMT_RAW));
}

void x509_authentication_factory::add_key_from_base64_ring(std::string_view file) {
  const std::string name(file);
  check(gnutls_certificate_set_openpgp_keyring_file(credentials_, name.c_str(),
                                                    GNUTLS_OPENPGP_FMT_BASE64));
}

void x509_authentication_factory::add_key_from_raw_ring(std::string_view file) {
  const std::string name(file);
  check(gnutls_certificate_set_openpgp_keyring_file(credentials_, name.c_str(),
                                                    GNUTLS_OPENPGP_FMT_RAW));
}

#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------------------
// Trusted authorities

void x509_authentication_factory::add_trust(std::span<const gnutls_x509_crt_t> list) {
  // Authorities add up over the calls of this group. They matter to outgoing sessions: with none
  // loaded, a server's chain cannot be traced to a trusted issuer and handshake_completed()
  // refuses it, unless unverified peers are accepted.
  check(gnutls_certificate_set_x509_trust(credentials_, const_cast<gnutls_x509_crt_t*>(list.data()),
                                          static_cast<int>(list.size())));
}

void x509_authentication_factory::add_trust_der(std::span<const std::uint8_t> certificate) {
  const gnutls_datum_t data = datum(certificate);
  check(gnutls_certificate_set_x509_trust_mem(credentials_, &data, GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_trust_pem(std::string_view certificates) {
  const gnutls_datum_t data = datum(certificates);
  // A PEM text may hold several certificates one after another; GnuTLS returns how many it took.
  check(gnutls_certificate_set_x509_trust_mem(credentials_, &data, GNUTLS_X509_FMT_PEM));
}

void x509_authentication_factory::add_trust_from_der_file(std::string_view file) {
  const std::string name(file);
  check(gnutls_certificate_set_x509_trust_file(credentials_, name.c_str(), GNUTLS_X509_FMT_DER));
}

void x509_authentication_factory::add_trust_from_pem_file(std::string_view file) {
  const std::string name(file);
  check(gnutls_certificate_set_x509_trust_file(credentials_, name.c_str(), GNUTLS_X509_FMT_PEM));
}

void x509_authentication_factory::add_system_trust() {
  // Adds to the authorities loaded by the other methods instead of replacing them. The result is
  // again a count, negative only on failure.
  check(gnutls_certificate_set_x509_system_trust(credentials_));
}

}  // namespace sockets::server::secure::x509
