/*
 * Adapts backend events for delivery to the page and repairs folders the user cannot write. For a
 * repair, prepare runs the command from repair_argv for current_user, creates the folder if it is
 * still absent, and accepts the result only once write_test succeeds. Each step's failure ends the
 * repair with its own message.
 */
#include "desktop/backend_host.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/base/files.h"
#include "core/process/process.h"

namespace lumora::desktop {

namespace fs = std::filesystem;

EventSink desktop_events(EventDelivery deliver, std::optional<std::string> window) {
  return EventSink{[deliver = std::move(deliver), window = std::move(window)](BackendEvent event) {
    // Only the presence of a window matters here; its label is not passed on to the delivery.
    if (event.needs_window && !window) return;
    deliver(std::move(event.name), std::move(event.payload));
  }};
}

std::vector<std::string> repair_argv(const fs::path& dir, const fs::path& root, std::string_view user) {
  // After the script, "lumora-repair" fills $0, so dir is $1, user $2 and root $3; reordering the
  // list would change what is owned by whom. The "--" keeps a path that starts with "-" from being
  // read as an option.
  return {"pkexec",
          "/bin/sh",
          "-c",
          R"(/bin/mkdir -p -- "$1" && /bin/chown -R -- "$2" "$3")",
          "lumora-repair",
          dir.string(),
          std::string(user),
          root.string()};
}

Status write_test(const fs::path& dir) {
  // The process id keeps two running copies from deleting each other's probe.
  const fs::path probe = dir / (".lumora-write-test-" + std::to_string(::getpid()));
  LUMORA_TRY(write_file(probe, "test"));
  std::error_code ec;
  fs::remove(probe, ec);
  if (ec) return fail(ErrorCode::system, ec.message());
  return {};
}

std::string current_user() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  // An empty USER counts as unset. The effective id is the one that decides file access.
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
  return {};
}

namespace {

std::string trimmed(std::string text) {
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(text[start])) ++start;
  return text.substr(start);
}

Status prepare(const fs::path& dir, const fs::path& root) {
  process::RunOptions options;
  options.argv = repair_argv(dir, root, current_user());
  // The user may take a while at the password prompt; a forgotten prompt
  // still must not hold the operation for ever.
  options.timeout = std::chrono::minutes(10);
  Result<process::RunOutput> run = process::run(options);
  // This branch means the run itself failed; a command that ran and reported failure is handled
  // next, with its error output.
  if (!run.ok()) return fail(std::string(kRepairFailed) + run.error());
  if (!run->success()) {
    return fail(std::string(kFailedToCreate) + path_text_lossy(dir) + ": " + trimmed(run->err));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // A zero exit status does not prove that this process can write here, so it is tried.
  return write_test(dir);
}

}  // namespace

DirectoryPreparer desktop_directory_preparer() { return DirectoryPreparer{&prepare}; }

}  // namespace lumora::desktop
