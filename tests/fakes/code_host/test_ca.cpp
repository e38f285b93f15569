/*
 * Creates a throwaway certificate authority and a server certificate signed by it, with new keys
 * on each call, and returns them as PEM text. make_test_ca builds the CA first because the server
 * certificate takes its issuer name, key identifier and signature from it. Failed checks throw.
 */
#include "tests/fakes/code_host/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace lumora::fakes {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates from which "hash" and "keyid" values are computed.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is freed.
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA; otherwise the result is a server certificate. The caller
// owns it.
X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour back tolerates small clock differences; validity ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
  // Must precede the extensions, since the key identifier is a hash of this key.
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (!issuer) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    // Clients check the host against these names, so they must cover the hosts tests connect to.
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field above.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCa make_test_ca() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  check(ca_key && server_key, "key");
  X509* ca = make_cert(ca_key, "Lumora Test CA", nullptr, ca_key, 1);
  X509* server = make_cert(server_key, "localhost", ca, ca_key, 2);
  TestCa out{pem_of(ca), pem_of(server), pem_of(server_key)};
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(server_key);
  EVP_PKEY_free(ca_key);
  return out;
}

}  // namespace lumora::fakes
