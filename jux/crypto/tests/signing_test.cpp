// The relay's signing keys and signature checks: scheme choice, the key pre-checks, real
// signatures, and the openssl client against relay contexts with each kind of key.

#include "jux/crypto/signing.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/child_process.h"
#include "jux/crypto/relay_identity.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace jux::crypto {
namespace {
namespace signing_test {

using halvo::testing::run_program;
using halvo::testing::TempDir;
using S = SignatureScheme;

// `bits_or_curve` is the modulus size in bits for RSA and the curve's NID for EC; for a type such
// as ED25519 it is not read at all. The returned KeyPtr owns the key.
KeyPtr generate(const char* type, int bits_or_curve = 0) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr),
                                                                      &EVP_PKEY_CTX_free);
  EVP_PKEY_keygen_init(context.get());
  // Key parameters belong between keygen_init, which puts the context in its generating state, and
  // EVP_PKEY_generate, which uses them.
  if (std::string_view(type) == "RSA") EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits_or_curve);
  if (std::string_view(type) == "EC") EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), bits_or_curve);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_generate(context.get(), &key);
  return KeyPtr(key);
}

// The subjectPublicKey content: PKCS #1 for RSA, the uncompressed point for EC, raw Ed25519.
std::string subject_public_key(EVP_PKEY* key) {
  // Ed25519 has no type-specific encoding for i2d_PublicKey to give, so its 32 bytes are read raw.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
  }
  // Given a null pointer, i2d_PublicKey allocates the buffer itself. It is copied into the string
  // before OPENSSL_free releases it.
  unsigned char* encoded = nullptr;
  int length = i2d_PublicKey(key, &encoded);
  std::string out(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
  OPENSSL_free(encoded);
  return out;
}

// Turns an empty choice into "none", so that a refused offer and a chosen scheme can be compared
// as plain text.
std::string scheme_of(const std::shared_ptr<CheckedKey>& key, std::vector<S> offered) {
  auto signer = key->choose_signer(offered);
  return signer ? std::string(scheme_name(signer->scheme())) : "none";
}

TEST(JuxRelaySigning, ChoosesTheSchemeByKeyAndOffer) {
  // These three own the raw keys for the whole test; the cases further down only borrow their
  // pointers.
  KeyPtr rsa = generate("RSA", 2048), p256 = generate("EC", NID_X9_62_prime256v1), ed = generate("ED25519");
  auto rsa_key = CheckedKey::load(rsa.get()).value();
  auto p256_key = CheckedKey::load(p256.get()).value();
  auto ed_key = CheckedKey::load(ed.get()).value();
  // The weaker scheme is offered first here and the SHA-256 one first in the next line, yet the
  // later entry wins both times: the order of the offer does not decide.
  EXPECT_EQ(scheme_of(rsa_key, {S::rsa_pkcs1_sha256, S::rsa_pss_rsae_sha256}), "rsa_pss_rsae_sha256");
  EXPECT_EQ(scheme_of(rsa_key, {S::rsa_pss_rsae_sha256, S::rsa_pss_rsae_sha512}), "rsa_pss_rsae_sha512");
  EXPECT_EQ(scheme_of(rsa_key, {S::ecdsa_secp256r1_sha256}), "none");
  EXPECT_EQ(scheme_of(p256_key, {S::ecdsa_secp384r1_sha384, S::ecdsa_secp256r1_sha256}), "ecdsa_secp256r1_sha256");
  // A P-256 key is tied to its own curve's scheme, so an offer of P-384 alone leaves it without a
  // signer.
  EXPECT_EQ(scheme_of(p256_key, {S::ecdsa_secp384r1_sha384}), "none");
  EXPECT_EQ(scheme_of(ed_key, {S::ed25519}), "ed25519");
  // The RSA key reports no scheme of its own, as the checks above show it signing with whichever
  // one the offer allows.
  EXPECT_FALSE(rsa_key->scheme());
  EXPECT_EQ(ed_key->signature_algorithm(), SignatureAlgorithm::ed25519);
  EXPECT_TRUE(rsa_key->debug_text().starts_with("CheckedKey { key: "));
  // P-521 is refused at load, before any offer is seen. The temporary key lives until the end of
  // the full expression, so its pointer is valid during the call.
  EXPECT_FALSE(CheckedKey::load(generate("EC", NID_secp521r1).get()));

  // What each signer signs verifies through the scheme table, and nothing else does.
  const auto& table = relay_verification_set().scheme_table;
  ASSERT_EQ(table.size(), 9u);
  // Takes the first algorithm listed for a scheme. A scheme that is not in the table gives a
  // default Algorithm, not a failure at this point.
  auto algorithm_for = [&](S scheme) {
    for (const auto& entry : table)
      if (entry.scheme == scheme) return entry.algorithms.front();
    return Algorithm{};
  };
  struct Case {
    std::shared_ptr<CheckedKey> key;
    EVP_PKEY* raw;
    S scheme;
  };
  for (const Case& c : {Case{rsa_key, rsa.get(), S::rsa_pss_rsae_sha384}, Case{rsa_key, rsa.get(), S::rsa_pkcs1_sha256},
                        Case{p256_key, p256.get(), S::ecdsa_secp256r1_sha256}, Case{ed_key, ed.get(), S::ed25519}}) {
    // The signer wants shared ownership, but the KeyPtr above already owns the key. The empty
    // deleter keeps it from being freed twice. Building the signer directly also fixes the scheme,
    // with no offer involved.
    NativeSigner signer(std::shared_ptr<evp_pkey_st>(c.raw, [](evp_pkey_st*) {}), c.scheme);
    std::string signature = signer.sign("handshake transcript").value();
    std::string key = subject_public_key(c.raw);
    EXPECT_TRUE(algorithm_for(c.scheme).verify(key, "handshake transcript", signature)) << scheme_name(c.scheme);
    // The same key and signature over another message must fail, or a verify that accepts
    // everything would pass this test.
    EXPECT_FALSE(algorithm_for(c.scheme).verify(key, "another transcript", signature)) << scheme_name(c.scheme);
  }
}

// Writes a DER INTEGER with tag 0x02 and the length in the 0x82 form, two bytes with the high one
// first. Short content uses that form too: the three bytes 01 00 01 become 02 82 00 03 01 00 01.
std::string integer(std::string content) {
  return std::string(1, '\x02') + static_cast<char>(0x82) + static_cast<char>(content.size() >> 8) +
         static_cast<char>(content.size() & 0xff) + content;
}
// Wraps modulus and exponent in a SEQUENCE. For 256 modulus bytes and a 3-byte exponent the body
// is (4 + 257) + (4 + 3) = 268 bytes, so the header reads 30 82 01 0C.
std::string rsa_public(std::size_t modulus_bytes, std::string exponent) {
  std::string modulus(modulus_bytes, '\xC3');  // high bit set, odd last byte
  // The modulus has its high bit set and DER integers are signed, so a zero byte goes in front to
  // keep it positive. `modulus_bytes` does not count that byte.
  std::string body = integer(std::string(1, '\0') + modulus) + integer(exponent);
  return std::string(1, '\x30') + static_cast<char>(0x82) + static_cast<char>(body.size() >> 8) +
         static_cast<char>(body.size() & 0xff) + body;
}

TEST(JuxRelaySigning, PrechecksPublicKeysBeforeOpenssl) {
  const Algorithm rsa{13, std::nullopt}, p256{0, std::nullopt};
  const std::string rsa_id = rsa.public_key_algorithm_id(), p256_id = p256.public_key_algorithm_id();
  // The length is given because the exponent 65537 holds a zero byte, at which a plain C string
  // would end.
  const std::string f4("\x01\x00\x01", 3);
  // `modulus` and `signature` are lengths in bytes; only the exponent is given by its content.
  struct Case {
    std::size_t modulus;
    std::string exponent;
    std::size_t signature;
    bool passes;
  };
  // The modulus may run from 256 to 1,024 bytes (2048 to 8192 bits), and one byte to either side
  // fails. The exponents 1, 2 and 65536 fail, and so does the six-byte one, which is odd and so
  // not refused for being even. In the last case the signature is one byte shorter than the
  // modulus.
  const std::vector<Case> cases = {
      {255, f4, 255, false},  {256, f4, 256, true},  {1'024, f4, 1'024, true}, {1'025, f4, 1'025, false},
      {256, "\x01", 256, false}, {256, "\x02", 256, false}, {256, std::string("\x01\x00\x00", 3), 256, false},
      {256, std::string("\x01\x00\x00\x00\x01\x01", 6), 256, false}, {256, f4, 255, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(public_key_precheck(rsa_id, rsa_public(c.modulus, c.exponent), c.signature), c.passes)
        << c.modulus << " " << c.exponent.size() << " " << c.signature;
  // Only the length and the leading 0x04 of an uncompressed point matter here. The filler is not
  // chosen to lie on the curve, so the precheck judges the form and leaves the curve arithmetic to
  // a later step.
  std::string point(65, '\x04');
  EXPECT_TRUE(public_key_precheck(p256_id, point, std::nullopt));
  // 33 bytes led by 0x02 are the compressed form of a point, which is refused.
  EXPECT_FALSE(public_key_precheck(p256_id, std::string(33, '\x02'), std::nullopt));
  // 0x06 marks the hybrid form. It is as long as the uncompressed one, so a check of the length
  // alone would let it through.
  point[0] = '\x06';
  EXPECT_FALSE(public_key_precheck(p256_id, point, std::nullopt));

  const auto& algorithms = relay_verification_set().algorithms;
  // The indexes below rely on the order of this list, so adding or moving an entry means
  // revisiting them.
  ASSERT_EQ(algorithms.size(), 14u);
  EXPECT_EQ(algorithms[11].signature_algorithm_id(), "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B");
  // Entry 8 has the id of entry 11 with two more bytes. The second of them is zero, hence the
  // explicit length.
  EXPECT_EQ(algorithms[8].signature_algorithm_id(), algorithms[11].signature_algorithm_id() + std::string("\x05\x00", 2));
  EXPECT_FALSE(algorithms[0].fips());
}

// ASSERT_EQ needs a function returning void, and it leaves only this helper: the caller goes on to
// its next command after a failed one.
void openssl(const TempDir& dir, std::vector<std::string> args) {
  auto run = run_program("openssl", {.args = std::move(args), .working_directory = dir.path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// A device CA, a device certificate and a relay certificate whose key is made by `relay_key`.
void make_pki(const TempDir& dir, const std::vector<std::string>& relay_key, const std::vector<std::string>& device_key) {
  // -nodes leaves the CA key without a passphrase, so that signing the two certificates below
  // never prompts.
  openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
                "-out", "ca.pem", "-days", "2", "-subj", "/CN=ca"});
  openssl(dir, {"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"});
  for (const auto& [name, key] : {std::pair{std::string("relay"), relay_key}, std::pair{std::string("device"), device_key}}) {
    auto generate_args = key;
    generate_args.insert(generate_args.end(), {"-out", name + ".key"});
    // Each step reads the file of the one before: key, then request, then a certificate signed by
    // the CA, then the DER copies. The relay loads the DER files, the openssl client the PEM ones.
    openssl(dir, generate_args);
    openssl(dir, {"req", "-new", "-key", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
    openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", name + ".pem", "-days", "2"});
    openssl(dir, {"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
    openssl(dir, {"pkey", "-in", name + ".key", "-outform", "DER", "-out", name + ".key.der"});
    ::chmod((dir / (name + ".key.der")).c_str(), 0600);
  }
}

// `server_accepted` is written on the server thread and may be read only after that thread is
// joined.
struct Handshake {
  bool server_accepted = false;
  std::string client_output;
};

// One TLS connection from `openssl s_client` to a relay context built from the files.
Handshake connect_openssl_client(const TempDir& dir) {
  Handshake result;
  auto identity = load_relay_identity({dir / "relay.key.der", dir / "relay.der", dir / "ca.der"});
  EXPECT_TRUE(identity) << (identity ? "" : identity.error().message);
  // EXPECT_TRUE does not leave the function, so this return keeps the missing identity from being
  // dereferenced.
  if (!identity) return result;
  auto context = build_relay_tls(*identity).value();
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one. getsockname writes it back into
  // `address`, from which the client's -connect argument is made.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The server needs its own thread because run_program holds this one until the client ends. The
  // socket already listens, so a client that connects before the thread reaches poll waits in the
  // backlog.
  std::thread server([&] {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 20'000) != 1) return;  // the client may fail before connecting
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    // Limits each read to ten seconds; a client that connects and then stays silent would
    // otherwise hold SSL_accept, and with it the join below.
    timeval limit{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context.get());
    SSL_set_fd(ssl, connection);
    // The verdict is taken on the server's side because a TLS 1.3 client can finish its handshake
    // before the server has judged the client's certificate.
    result.server_accepted = SSL_accept(ssl) == 1;
    if (result.server_accepted) SSL_write(ssl, "ok\n", 3);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
    ::close(connection);
  });
  // Security level 0 keeps the client's own OpenSSL from objecting to a 1024-bit device key, so
  // that a refusal comes from the relay.
  auto run = run_program("openssl", {.args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                              "-cert", "device.pem", "-key", "device.key", "-CAfile", "ca.pem",
                                              "-tls1_3", "-alpn", "tolv/1", "-cipher", "DEFAULT:@SECLEVEL=0"},
                                     .working_directory = dir.path()});
  // After the join nothing else touches `result` or the listener, which the thread holds by
  // reference.
  server.join();
  ::close(listener);
  result.client_output = run.out + run.err;
  return result;
}

TEST(JuxRelaySigning, OpensslClientSeesTheSchemeOfEachRelayKey) {
  const std::vector<std::string> p256 = {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
  struct Case {
    std::vector<std::string> relay_key;
    std::string type, digest;
  };
  // The RSA case expects SHA512, in line with the signer's choice of the SHA-512 scheme over the
  // SHA-256 one above.
  const std::vector<Case> cases = {
      {p256, "Peer signature type: ECDSA", "Peer signing digest: SHA256"},
      {{"genpkey", "-algorithm", "ED25519"}, "Peer signature type: ed25519", ""},
      {{"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, "Peer signature type: RSA-PSS",
       "Peer signing digest: SHA512"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, as make_pki uses the same file names every time.
    TempDir dir;
    make_pki(dir, c.relay_key, p256);
    Handshake done = connect_openssl_client(dir);
    EXPECT_TRUE(done.server_accepted) << c.type << "\n" << done.client_output;
    EXPECT_NE(done.client_output.find(c.type), std::string::npos) << done.client_output;
    EXPECT_NE(done.client_output.find(c.digest), std::string::npos) << done.client_output;
  }
}

TEST(JuxRelaySigning, RefusesADeviceWithA1024BitRsaKey) {
  TempDir dir;
  // The relay's key is of the kind already served above; only the device's key differs between the
  // two halves of this test.
  make_pki(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
           {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
  Handshake done = connect_openssl_client(dir);
  EXPECT_FALSE(done.server_accepted) << done.client_output;

  // The same chain with a 2048-bit device key is served.
  TempDir good;
  make_pki(good, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
           {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
  EXPECT_TRUE(connect_openssl_client(good).server_accepted);
}

}  // namespace signing_test
}  // namespace
}  // namespace jux::crypto
