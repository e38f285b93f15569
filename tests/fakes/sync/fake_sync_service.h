// Our fake of the sync web service, for the tests and the benchmark: it
// listens on loopback (TLS with a throw-away CA by default) and answers the
// service's requests as the service does: projects stored as zip archives,
// stamps that rise strictly, uploads refused with 409 and the current stamp
// unless "X-Base-LastModified" is current, multipart bodies, 401 for an
// unknown key and 403 for a key without the right. Answers can be scripted
// (any status and body, bodies cut short, no length), and every request is
// recorded with its headers in order and its multipart parts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::fakes {

struct TlsFiles {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// A name of the service that is not this computer's (so a client sends it
// through a proxy); a tunnelling proxy stub takes it to the loopback port.
inline constexpr const char* kServiceName = "sync.lumora.test";

// A throw-away CA and a server certificate for 127.0.0.1, ::1, localhost and
// kServiceName signed by it, written into `dir`.
TlsFiles make_test_tls(const std::filesystem::path& dir);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;  // empty in the record above 1 MiB
  std::uint64_t size = 0;
};

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", as sent
  HeaderList headers;  // in the order sent
  std::uint64_t body_size = 0;
  std::vector<RecordedPart> parts;
  // The first value of a header, name compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Scripted {
  Scripted(std::string on_method, std::string on_path, int answer_status, std::string answer_body = {},
           HeaderList answer_headers = {})
      : method(std::move(on_method)), path_prefix(std::move(on_path)), status(answer_status),
        body(std::move(answer_body)), headers(std::move(answer_headers)) {}
  std::string method;       // empty: any
  std::string path_prefix;  // matched against the path
  int status = 200;
  std::string body;
  HeaderList headers;
  std::optional<std::size_t> cut_after;  // announce the whole body, send this many bytes, close
  bool no_length = false;                // no Content-Length: the body ends when the connection closes
  bool hang = false;                     // read the request, then answer nothing and keep the connection
  bool stall = false;                    // send the head and cut_after bytes, then fall silent
  int times = 1;
};

struct Rights {
  bool read = true;
  bool write = true;
  bool create = true;
};

struct FakeProject {
  std::string id;
  std::string name;
  std::int64_t last_modified = 0;
  std::string zip;
};

struct FakeOptions {
  bool tls = true;
  int paged_status = 200;  // 404 or 405: no paged list
  bool report_total = true;
  bool report_limit = true;
  bool ignore_page = false;  // every page answers the first one
  bool bare_array = false;   // the paged list answers a bare array
  std::optional<std::string> conflict_message;
};

class FakeSyncService {
 public:
  // Listens on 127.0.0.1 (a free port); TLS material goes into `tls_dir`.
  FakeSyncService(FakeOptions options, const std::filesystem::path& tls_dir);
  ~FakeSyncService();
  FakeSyncService(const FakeSyncService&) = delete;
  FakeSyncService& operator=(const FakeSyncService&) = delete;

  std::string url() const;  // "https://127.0.0.1:<port>" (or http without TLS)
  int port() const;
  const std::filesystem::path& ca_file() const;

  void add_key(const std::string& key, Rights rights = {});
  // A new project with a fresh stamp; its id.
  std::string add_project(const std::string& name, const std::string& zip);
  // A change made elsewhere: new content and a new stamp.
  std::int64_t change_project(const std::string& id, const std::string& zip);
  std::optional<FakeProject> project(const std::string& id) const;
  std::vector<FakeProject> projects() const;

  void script(Scripted answer);
  void set_options(const FakeOptions& options);
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The fake's own percent coding (not the client's), for the name header.
std::string fake_percent_encode(std::string_view text);
std::string fake_percent_decode(std::string_view text);

}  // namespace lumora::fakes
