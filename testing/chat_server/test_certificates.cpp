/*
 * Builds a two-level chain in memory and writes it as three PEM files: a self-signed authority,
 * then a server certificate signed with the authority's key. The authority has to be finished
 * first, because the server certificate takes its issuer name and its authority key identifier
 * from it. A failed check throws, and files already written by then stay in the folder.
 */
#include "testing/chat_server/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace halvo::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// The context tells OpenSSL which certificates the text value refers to: "hash" is computed from
// the subject's own public key, while "keyid" copies the issuer's subject key identifier, so the
// issuer must already carry one. X509_add_ext stores a copy, hence the free at the end.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null issuer makes the certificate name itself as issuer. The result is still unsigned: the
// caller adds the extensions first and signs last, because the signature covers them.
Certificate make_certificate(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from an hour before now until seven days after it, so a clock slightly behind still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  return certificate;
}

// `write` gets the open file and returns 1 on success, as the PEM_write functions do. The file is
// closed before the result is checked, so a failed write does not leak the handle.
void write_pem(const std::string& path, auto write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "open for writing");
  bool ok = write(file) == 1;
  std::fclose(file);
  check(ok, "PEM write");
}

}  // namespace

TestCertificates make_test_certificates(const std::string& folder, const std::vector<std::string>& dns_names) {
  Key authority_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(authority_key && server_key, "key generation");

  Certificate authority = make_certificate(authority_key.get(), "Halvo test authority", 1, nullptr);
  add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(authority.get(), authority_key.get(), EVP_sha256()) > 0, "sign authority");

  std::string names = "IP:127.0.0.1";
  for (const auto& dns : dns_names) names += ",DNS:" + dns;
  Certificate server = make_certificate(server_key.get(), dns_names.empty() ? "127.0.0.1" : dns_names.front(), 2,
                                        authority.get());
  add_extension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), authority.get(), NID_subject_alt_name, names);
  add_extension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), authority.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(server.get(), authority_key.get(), EVP_sha256()) > 0, "sign server");

  TestCertificates files{folder + "/test-ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
  write_pem(files.ca_file, [&](std::FILE* file) { return PEM_write_X509(file, authority.get()); });
  write_pem(files.certificate_file, [&](std::FILE* file) { return PEM_write_X509(file, server.get()); });
  write_pem(files.key_file, [&](std::FILE* file) {
    // No cipher and no passphrase: the key is stored unencrypted, so it can be loaded without a
    // prompt.
    return PEM_write_PrivateKey(file, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace halvo::testing
