// What every operation on the sync service shares: the environment the host
// gives it, the key check, the request headers, the error answer's message,
// and the temporary archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fd.h"
#include "core/sync/client.h"
#include "core/sync/error.h"
#include "core/sync/progress.h"

namespace lumora::sync {

struct SyncEnv {
  Emit emit;                           // "scrivora-sync-progress" to every window
  std::filesystem::path temp_dir;      // the system's temporary folder
  ClientSettings client;
  Clock clock;                         // the throttle's clock (tests)
  CancelFlag cancel;                   // the page's Cancel of this operation
  // Named points of a re-download, for the crash tests; empty in the app.
  std::function<void(std::string_view point)> checkpoint;
};

// The trimmed key, or "auth" "no API key set ...".
Result<std::string> require_key(std::string_view api_key);

// The error of an exchange that got no answer: the page's Cancel, the refusal
// of plain http to another computer, or "network" with `prefix` and the
// client's text. Nothing when an answer came (whole, broken off or stopped).
std::optional<Error> unanswered(const HttpExchange& exchange, std::string_view prefix);

// "Authorization" then "Accept".
std::vector<HttpHeader> service_headers(std::string_view trimmed_key);

// The string member "message" of a JSON object body, even when empty.
std::optional<std::string> server_message(std::string_view body);

// A fresh archive in the temporary folder, named `prefix` + `name` + "-" +
// the time + ".zip", created exclusively and readable by the owner alone.
struct TempArchive {
  std::filesystem::path path;
  Fd fd;
};
Result<TempArchive> create_temp_archive(const std::filesystem::path& temp_dir, std::string_view prefix,
                                        std::string_view name);

// Removes a file when it goes out of scope, unless released.
class RemoveFile {
 public:
  explicit RemoveFile(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveFile(const RemoveFile&) = delete;
  RemoveFile& operator=(const RemoveFile&) = delete;
  ~RemoveFile() { now(); }
  void now();
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Renames `from` to `to` unless `to` exists (any entry, a dangling link too):
// 0, or -1 with errno (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace lumora::sync
