// Loading credentials into the X.509 factory, priorities, Diffie-Hellman parameters and the
// error texts, without a network.
#include <regex>

#include "tls_fixtures.hpp"

namespace tls_test {
namespace {

using sockets::server::secure::get_session;
using sockets::server::secure::tls_session;

// Catches tls_error alone, so any other exception leaves the helper and fails the calling test. A
// returned text other than "no error" therefore proves the kind of the failure as well as its
// wording.
std::string tls_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const errors::tls_error& error) {
    return error.what();
  }
  return "no error";
}

// Whole file as octets, the form the add_*_der calls take; the *_pem calls take the text itself.
std::vector<std::uint8_t> file_octets(const std::string& name) {
  return from_string(test_support::read_file(certificate(name)));
}

TEST(x509_credentials_test, a_missing_pem_file_gives_the_file_error_text) {
  x509_authentication_factory factory(1024);
  const std::string missing = (certificates() / "missing.pem").string();
  EXPECT_EQ(tls_error_of([&] { factory.add_trust_from_pem_file(missing); }),
            "Error while reading file.[-64]");
  // The same missing path stands for both certificate and key, so the result does not depend on
  // which of the two is opened first.
  EXPECT_EQ(tls_error_of([&] { factory.add_key_from_pem_file(missing, missing); }),
            "Error while reading file.[-64]");
  EXPECT_EQ(tls_error_of([&] { factory.add_crl_from_pem_file(missing); }),
            "Error while reading file.[-64]");
}

TEST(x509_credentials_test, a_bad_priority_text_names_where_parsing_stopped) {
  x509_authentication_factory factory(1024);
  const std::string text = tls_error_of([&] { factory.set_priorities("NORMAL:+NO-SUCH-THING"); });
  // The number after "at" is a zero-based offset into the text: "NORMAL:" fills offsets 0 to 6, so
  // 7 is the plus sign that starts the unknown item.
  EXPECT_EQ(text, "The request is invalid.[-50] at 7");
  // A rejected text leaves the priorities unset.
  EXPECT_NO_THROW(factory.set_priorities("NORMAL:-VERS-TLS1.0"));
}

TEST(x509_credentials_test, priorities_are_set_once_and_before_the_first_session) {
  {
    x509_authentication_factory factory(1024);
    factory.set_priorities("NORMAL");
    // Caught by hand instead of with EXPECT_THROW because the message is compared too; FAIL is
    // reached only if the second call returns.
    try {
      factory.set_priorities("SECURE256");
      FAIL() << "second set_priorities accepted";
    } catch (const errors::status_error& error) {
      EXPECT_STREQ(error.what(), "Priorities are already set");
    }
  }
  tls_factory factory;
  test_server server(factory, false);
  // Building the factory and the server makes no Diffie-Hellman parameters. The check after
  // create_transport sees the flag turned on, so making the first transport is what generates
  // them.
  EXPECT_FALSE(factory.is_dh_generated());
  echo_connection client;
  const auto transport = factory.create_transport(server, client);
  ASSERT_NE(dynamic_cast<tls_session*>(transport.get()), nullptr);
  EXPECT_TRUE(factory.is_dh_generated());
  // By now the factory has made a session, and set_priorities answers with status_error, the same
  // type as for a second call.
  EXPECT_THROW(factory.set_priorities("NORMAL"), errors::status_error);
}

TEST(x509_credentials_test, diffie_hellman_parameters_made_beforehand_are_kept) {
  tls_factory factory;
  // Asking early turns the flag on before any transport exists; create_transport must then accept
  // the parameters already there and leave the flag on.
  factory.generate_diffie_hellman_parameters();
  EXPECT_TRUE(factory.is_dh_generated());
  test_server server(factory, false);
  echo_connection client;
  EXPECT_NO_THROW((void)factory.create_transport(server, client));
  EXPECT_TRUE(factory.is_dh_generated());
}

// One factory takes the same certificate and key again and again, in PEM and DER, from memory and
// from files, plain and encrypted. Loading a pair that is already present must therefore not be an
// error.
TEST(x509_credentials_test, keys_and_trust_load_from_memory_and_files) {
  x509_authentication_factory factory(1024);
  const std::string cert_pem = test_support::read_file(certificate("server.pem"));
  const std::string key_pem = test_support::read_file(certificate("server.key"));
  EXPECT_NO_THROW(factory.add_key_pem(cert_pem, key_pem));
  EXPECT_NO_THROW(factory.add_key_der(file_octets("server.der"), file_octets("server.key.der")));
  EXPECT_NO_THROW(factory.add_key_der(file_octets("server.der"), file_octets("server.enc.der"), 0,
                                      "pass-word"));
  // The password and the encryption flags reach GnuTLS as given.
  const std::string encrypted = test_support::read_file(certificate("server.enc.key"));
  EXPECT_NO_THROW(factory.add_key_pem(cert_pem, encrypted, 0, "pass-word"));
  // The same pair with another password fails, which shows that the success just before depended
  // on the password and that the encryption was not ignored.
  EXPECT_NE(tls_error_of([&] { factory.add_key_pem(cert_pem, encrypted, 0, "wrong"); }),
            "no error");
  EXPECT_NO_THROW(factory.add_key_from_pem_file(certificate("server.pem"),
                                                certificate("server.enc.key"), 0, "pass-word"));
  EXPECT_NO_THROW(factory.add_key_from_der_file(certificate("server.der"),
                                                certificate("server.key.der")));
  EXPECT_NO_THROW(factory.add_key_from_der_file(certificate("server.der"),
                                                certificate("server.enc.der"), 0,
                                                "pass-word"));
  EXPECT_NO_THROW(factory.add_trust_pem(test_support::read_file(certificate("ca.pem"))));
  EXPECT_NO_THROW(factory.add_trust_der(file_octets("ca.der")));
  EXPECT_NO_THROW(factory.add_trust_from_der_file(certificate("ca.der")));
  // A certificate of the wrong form is GnuTLS's error, with its code.
  EXPECT_NE(tls_error_of([&] { factory.add_trust_from_der_file(certificate("ca.pem")); })
                .find("[-"),
            std::string::npos);
  EXPECT_NE(tls_error_of([&] { factory.add_crl_pem("no revocation list here"); }), "no error");
  // The octets are well-formed DER but hold a certificate, so it is the content that is refused
  // here, whereas the PEM text before it has no PEM block at all.
  EXPECT_NE(tls_error_of([&] { factory.add_crl_der(file_octets("ca.der")); }), "no error");
}

TEST(x509_credentials_test, a_certificate_without_its_key_is_refused) {
  x509_authentication_factory factory(1024);
  // regex_match must cover the whole text: some wording, then a negative code in brackets at the
  // very end. "no error" has no brackets, so a call that succeeds fails the test.
  const std::regex tls_text(R"(.+\[-\d+\])");
  const std::string cert_pem = test_support::read_file(certificate("server.pem"));
  // The certificate is given without a key in both encodings, with and without the flags and
  // password arguments. The lambdas refer to factory and cert_pem, which outlive the loop.
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { factory.add_key_der(file_octets("server.der")); },
           [&] { factory.add_key_der(file_octets("server.der"), 0, ""); },
           [&] { factory.add_key_pem(cert_pem); },
           [&] { factory.add_key_pem(cert_pem, 0, ""); },
       }) {
    // The action runs a second time only when the expectation fails, to print the text it gave.
    EXPECT_TRUE(std::regex_match(tls_error_of(action), tls_text)) << tls_error_of(action);
  }
}

TEST(x509_credentials_test, openpgp_keys_raise_the_tls_error_of_this_gnutls) {
  x509_authentication_factory factory(1024);
  // This certificate file exists and loads in the tests above, so the errors below cannot come
  // from a missing file.
  const std::string file = certificate("server.pem");
  const std::regex tls_text(R"(.+\[-\d+\])");
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { factory.add_key(nullptr, nullptr); },
           [&] { factory.add_key_from_base64_file(file, file, "0123456789ABCDEF"); },
           [&] { factory.add_key_from_base64_file(file, file); },
           [&] { factory.add_key_from_raw_file(file, file, "0123456789ABCDEF"); },
           [&] { factory.add_key_from_raw_file(file, file); },
           [&] { factory.add_key_from_base64_ring(file); },
           [&] { factory.add_key_from_raw_ring(file); },
       }) {
    EXPECT_TRUE(std::regex_match(tls_error_of(action), tls_text)) << tls_error_of(action);
  }
}

TEST(x509_credentials_test, the_factory_keeps_host_names_and_sizes_its_sessions) {
  tls_factory factory(333);
  EXPECT_TRUE(factory.get_keep_host_name());
  EXPECT_TRUE(factory.is_tls_capable());
  EXPECT_FALSE(factory.get_accept_unverified_peer());
  // The two flags get different values so that swapping them inside the factory would show.
  factory.set_tls_tracing(false, true);
  EXPECT_FALSE(factory.is_trace_session());
  EXPECT_TRUE(factory.is_trace_decoded());
  test_server server(factory, false);
  echo_connection client;
  const auto transport = factory.create_transport(server, client);
  // The size given to the constructor, 333, comes back as the buffer size of the transport the
  // factory creates. Zero is refused by the constructor itself.
  EXPECT_EQ(transport->buffer.size, 333);
  EXPECT_THROW(x509_authentication_factory(0), errors::constraint_error);
  // A connection without a TLS transport has no session.
  EXPECT_THROW((void)get_session(client), errors::constraint_error);
}

}  // namespace
}  // namespace tls_test
