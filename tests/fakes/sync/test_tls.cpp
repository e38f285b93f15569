// Throw-away TLS material for the fake service: an EC P-256 CA and a server
// certificate it signs, valid for a day.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>

#include "tests/fakes/sync/fake_sync_service.h"

namespace lumora::fakes {

namespace fs = std::filesystem;

namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Cert = std::unique_ptr<X509, void (*)(X509*)>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a test key");
  return key;
}

// The context names issuer and subject because some values are computed from them: "hash" from the
// subject's public key, "keyid" from the issuer's key identifier. Both must be in place before the
// call. X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Pass `issuer` and `issuer_key` together, or both null for a self-signed CA. Serials must differ
// between certificates of one issuer.
Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new(), &X509_free);
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate copies its own subject as issuer, so the name has to be filled in
  // before this point.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients check the address they dialled against this list; "IP:::1" is the prefix "IP:"
    // followed by "::1".
    add_extension(cert.get(), signer, NID_subject_alt_name, (std::string("IP:127.0.0.1,IP:::1,DNS:localhost,DNS:") + kServiceName).c_str());
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
  return cert;
}

// `write` follows OpenSSL's convention: zero means failure and becomes an exception.
void write_pem(const fs::path& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file || !write(file)) throw std::runtime_error("cannot write " + path.native());
  std::fclose(file);
}

}  // namespace

TlsFiles make_test_tls(const fs::path& dir) {
  fs::create_directories(dir);
  Key ca_key = new_key();
  // The CA comes first: the server certificate takes its issuer name, key identifier and signature
  // from it. The CA's private key stays in memory and is freed on return.
  Cert ca = new_cert(ca_key.get(), "Lumora test CA", nullptr, nullptr, 1);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  write_pem(files.ca_cert, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
  write_pem(files.server_cert, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
  // No cipher and no passphrase, so the key is stored unencrypted and loads without a prompt.
  write_pem(files.server_key, [&](FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace lumora::fakes
