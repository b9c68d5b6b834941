// The concrete TLS factory: one set of GnuTLS certificate credentials, Diffie-Hellman
// parameters and a priority cache, given to every session the factory creates.
//
// The owner configures the factory (keys, trusted authorities, revocation lists, priorities)
// before its server serves connections; nothing guards the fields against a server that
// creates sessions meanwhile. Every failing GnuTLS call raises errors::tls_error (GnuTLS's
// description, "[", the code, "]"); nothing is rolled back.
//
// Outgoing sessions verify their peer when the handshake completes: the server's chain
// against the trusted authorities and revocation lists added here, and the certificate
// against the host the connection was made to (a dotted IPv4 host against the certificate's
// IP addresses). A peer that fails is dropped before anything is sent to it, with the
// verification status in the error trace. set_accept_unverified_peer(true) turns that off.
// Accepted sessions never ask the peer for a certificate.
//
// The factory must outlive every connection it served: the sessions use its credentials.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "sockets/server/secure.hpp"

namespace sockets::server::secure::x509 {

// GnuTLS's PKCS encryption flags of a private key (gnutls_pkcs_encrypt_flags_t).
using key_encryption = std::uint16_t;

class x509_authentication_factory : public abstract_gnutls_factory {
public:
  // errors::tls_error when GnuTLS cannot allocate the credentials.
  explicit x509_authentication_factory(buffer_length decoded_size);
  ~x509_authentication_factory() override;

  // Gives a new session the priorities ("NORMAL" unless set before), the Diffie-Hellman
  // parameters (made now unless made before) and the credentials.
  void prepare(connection& client, gnutls_session_t session) override;
  // Verifies the peer of an outgoing session (see the top of the file). A derived factory
  // that overrides it calls this first.
  void handshake_completed(connection& client, gnutls_session_t session) override;

  // --- revocation lists -------------------------------------------------------------------
  virtual void add_crl(std::span<const gnutls_x509_crl_t> list);
  virtual void add_crl_der(std::span<const std::uint8_t> crl);
  virtual void add_crl_pem(std::string_view crl);
  virtual void add_crl_from_der_file(std::string_view file);
  virtual void add_crl_from_pem_file(std::string_view file);

  // --- own certificate and key (X.509); the forms without a key pass none to GnuTLS --------
  virtual void add_key_der(std::span<const std::uint8_t> certificate,
                           std::span<const std::uint8_t> key, key_encryption encryption,
                           std::string_view password);
  virtual void add_key_der(std::span<const std::uint8_t> certificate, key_encryption encryption,
                           std::string_view password);
  virtual void add_key_der(std::span<const std::uint8_t> certificate,
                           std::span<const std::uint8_t> key);
  virtual void add_key_der(std::span<const std::uint8_t> certificate);
  virtual void add_key_pem(std::string_view certificate, std::string_view key,
                           key_encryption encryption, std::string_view password);
  virtual void add_key_pem(std::string_view certificate, key_encryption encryption,
                           std::string_view password);
  virtual void add_key_pem(std::string_view certificate, std::string_view key);
  virtual void add_key_pem(std::string_view certificate);
  virtual void add_key_from_der_file(std::string_view certificate_file, std::string_view key_file,
                                     key_encryption encryption, std::string_view password);
  virtual void add_key_from_der_file(std::string_view certificate_file, std::string_view key_file);
  virtual void add_key_from_pem_file(std::string_view certificate_file, std::string_view key_file,
                                     key_encryption encryption, std::string_view password);
  virtual void add_key_from_pem_file(std::string_view certificate_file, std::string_view key_file);

  // --- own key (OpenPGP): this GnuTLS loads none, so these raise its TLS error ---------------
  virtual void add_key(gnutls_openpgp_crt_t public_key, gnutls_openpgp_privkey_t private_key);
  virtual void add_key_from_base64_file(std::string_view public_file, std::string_view private_file,
                                        std::string_view subkey_id);
  virtual void add_key_from_base64_file(std::string_view public_file,
                                        std::string_view private_file);
  virtual void add_key_from_raw_file(std::string_view public_file, std::string_view private_file,
                                     std::string_view subkey_id);
  virtual void add_key_from_raw_file(std::string_view public_file, std::string_view private_file);
  virtual void add_key_from_base64_ring(std::string_view file);
  virtual void add_key_from_raw_ring(std::string_view file);

  // --- trusted authorities ----------------------------------------------------------------
  virtual void add_trust(std::span<const gnutls_x509_crt_t> list);
  virtual void add_trust_der(std::span<const std::uint8_t> certificate);
  virtual void add_trust_pem(std::string_view certificates);
  virtual void add_trust_from_der_file(std::string_view file);
  virtual void add_trust_from_pem_file(std::string_view file);
  // The operating system's trusted authorities.
  virtual void add_system_trust();

  // --- session set-up and policy ----------------------------------------------------------
  // Attaches the Diffie-Hellman parameters: the RFC 7919 group of at least 2048 bits that
  // fits the wanted strength (known groups in place of generated primes).
  virtual void generate_diffie_hellman_parameters();
  // The OCSP response that the server staples to its certificate.
  virtual void set_ocsp_response_file(std::string_view file);
  // Sets the priorities of every session, once and before the first session.
  // errors::status_error "Priorities are already set"; errors::tls_error "...[code] at N"
  // for a text that GnuTLS rejects at position N.
  virtual void set_priorities(std::string_view text);

  // Off by default: outgoing sessions verify their peer. On: any peer is accepted.
  void set_accept_unverified_peer(bool accept) noexcept { accept_unverified_.store(accept); }
  [[nodiscard]] bool get_accept_unverified_peer() const noexcept {
    return accept_unverified_.load();
  }
  [[nodiscard]] bool is_dh_generated() const noexcept { return dh_generated_; }
  [[nodiscard]] gnutls_certificate_credentials_t get_credentials() const noexcept {
    return credentials_;
  }

private:
  void init_priorities(const char* text);

  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_priority_t cache_ = nullptr;
  bool dh_generated_ = false;
  std::atomic<bool> accept_unverified_{false};
};

}  // namespace sockets::server::secure::x509
