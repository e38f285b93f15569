/*
 * Keeps one API key per server, in the desktop's keyring when that works and otherwise in a
 * private JSON file. Saving, loading and removing each bring the server URL to its normal form,
 * then hold one mutex while they touch either store. The keyring is tried first; the file is read
 * whole, changed in memory and replaced by a rename. Loading turns to the file when the keyring
 * yields no key, and removing goes through both.
 */
#include "core/sync/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/sync/service.h"
#include "core/sync/strict_json.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace fs = std::filesystem;

namespace {

// One key-store call at a time: the file is read, changed and written whole.
std::mutex& store_mutex() {
  // Created on first use, which the language makes thread-safe. It orders calls within this
  // process only.
  static std::mutex mutex;
  return mutex;
}

// The normal form is the entry's name in both stores, so saving and loading must both go through
// here to meet at the same entry.
Result<std::string> server_of(std::string_view server_url) {
  std::string server = normalize_base_url(server_url);
  if (server.empty()) return SyncError::invalid_response("server URL is empty");
  return server;
}

// {"keys": {server: key}}; a missing file is an empty store.
Result<Json> read_store(const fs::path& file) {
  int code = 0;
  Result<std::string> text = read_whole_file(file, &code);
  if (!text.ok()) {
    // Only a missing file counts as empty. Treating another read error that way would let the next
    // save replace the file and lose the other servers' keys.
    if (code == ENOENT) return Json{{"keys", Json::object()}};
    return SyncError::io("failed to read the key file: " + text.error());
  }
  Result<Json> parsed = parse_strict_json(*text);
  // The order matters: the key is looked up only once the value is known to be an object that
  // contains it. A damaged file is refused, so a save never overwrites it.
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("keys") || !(*parsed)["keys"].is_object()) {
    return SyncError::io("failed to read the key file: it is not a key file of this application");
  }
  return std::move(*parsed);
}

Status write_store(const fs::path& file, const Json& store) {
  Result<std::string> text = dump_pretty(OrderedJson(store));
  if (!text.ok()) return SyncError::io("failed to write the key file: " + text.error());
  // Owner-only from its first byte, then renamed over the old file.
  const fs::path temp = atomic_temp_path(file);
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has the temporary
  // name.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return SyncError::io("failed to write the key file: " + os_error(errno));
  if (int code = write_all(fd.get(), *text)) {
    ::unlink(temp.c_str());
    return SyncError::io("failed to write the key file: " + os_error(code));
  }
  // The data is flushed before the rename, so the final name never points to a file still
  // unwritten after a crash. release() gives up the descriptor so that Fd does not close it a
  // second time.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    // Saved at once, because unlink may change errno.
    const int code = errno;
    ::unlink(temp.c_str());
    return SyncError::io("failed to write the key file: " + os_error(code));
  }
  return {};
}

Result<bool> file_remove(const fs::path& file, const std::string& server) {
  Result<Json> store = read_store(file);
  if (!store.ok()) return store.error_value();
  // Nothing to erase means nothing is written, so removing from a missing store does not create a
  // file.
  if ((*store)["keys"].erase(server) == 0) return false;
  LUMORA_TRY(write_store(file, *store));
  return true;
}

// available() is called last, after the test that it and the other three functions are set.
bool keyring_up(const Keyring& keyring) {
  return keyring.available && keyring.store && keyring.lookup && keyring.clear && keyring.available();
}

void note_fallback(const std::string& error) {
  // The reason only: never the key.
  std::fprintf(stderr, "[sync] keyring not available, keeping the API key in the private key file: %s\n",
               error.c_str());
}

}  // namespace

Status save_api_key(const KeyStoreSettings& settings, std::string_view server_url, std::string_view api_key) {
  Result<std::string> server = server_of(server_url);
  if (!server.ok()) return server.error_value();
  const std::string key = trim_unicode(api_key);
  // A key of spaces alone trims to empty and is refused before either store is touched.
  if (key.empty()) return SyncError::auth(std::string(kNoApiKey));
  std::lock_guard lock(store_mutex());
  if (keyring_up(settings.keyring)) {
    std::string error;
    if (settings.keyring.store(*server, key, &error)) {
      // The keyring holds it now; an older copy in the file goes.
      (void)file_remove(settings.file, *server);
      return {};
    }
    // A keyring failure is only noted; the save goes on to the file, whose result decides the
    // answer.
    note_fallback(error);
  }
  Result<Json> store = read_store(settings.file);
  if (!store.ok()) return store.error_value();
  (*store)["keys"][*server] = key;
  return write_store(settings.file, *store);
}

Result<std::optional<std::string>> load_api_key(const KeyStoreSettings& settings, std::string_view server_url) {
  Result<std::string> server = server_of(server_url);
  if (!server.ok()) return server.error_value();
  std::lock_guard lock(store_mutex());
  if (keyring_up(settings.keyring)) {
    std::string error;
    std::optional<std::optional<std::string>> found = settings.keyring.lookup(*server, &error);
    // Both levels must hold a value: no answer from the keyring and no key in it lead alike to the
    // file.
    if (found && *found) return *found;
  }
  Result<Json> store = read_store(settings.file);
  if (!store.ok()) return store.error_value();
  const Json& keys = (*store)["keys"];
  const auto it = keys.find(*server);
  // An entry that is not a string is treated as no key, not as an error.
  if (it == keys.end() || !it->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> remove_api_key(const KeyStoreSettings& settings, std::string_view server_url) {
  Result<std::string> server = server_of(server_url);
  if (!server.ok()) return server.error_value();
  std::lock_guard lock(store_mutex());
  bool removed = false;
  if (keyring_up(settings.keyring)) {
    std::string error;
    removed = settings.keyring.clear(*server, &error).value_or(false);
  }
  // The file is cleared whatever the keyring answered, since a key saved while the keyring was
  // down lives there.
  Result<bool> from_file = file_remove(settings.file, *server);
  if (!from_file.ok()) return from_file.error_value();
  return removed || *from_file;
}

}  // namespace lumora::sync
