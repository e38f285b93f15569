/*
 * Prepares the certificate roots for HTTPS: it finds the file the environment names, and joins
 * extra authorities to the system's bundle as one PEM text held in memory. The extra file is read
 * and checked first, so a bad one fails before libcurl is touched.
 */
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/base/json.h"
#include "core/download/http.h"
#include "core/download/url.h"

namespace lumora::download {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The BIO reads `pem` in place, so the string must outlive it. Blocks of other kinds are skipped,
// and counting ends at the first read that fails.
int count_certificates(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++count;
    X509_free(cert);
  }
  BIO_free(bio);
  return count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

std::optional<fs::path> ssl_cert_file_from_env() {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) return fs::path(file);
  return std::nullopt;
}

// libcurl takes one bundle, so the system's comes first and the extra
// authorities after it.
Result<std::string> system_roots_with(const fs::path& extra) {
  std::optional<std::string> pem = read_whole(extra);
  if (!pem) return fail("cannot read the certificate file " + path_text_lossy(extra));
  if (count_certificates(*pem) == 0) return fail("no certificate in " + path_text_lossy(extra));
  curl_global_once();
  std::string bundle;
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  char* system_file = nullptr;
  // A fresh handle reports libcurl's default bundle path. The string belongs to libcurl, so it is
  // not freed here.
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
    if (auto system = read_whole(system_file)) bundle = std::move(*system);
  }
  // Without the line break, the last END line would run into the first BEGIN line of `pem` and
  // spoil that certificate.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + *pem;
}

}  // namespace lumora::download
