// The shell's own page-side operations that need no window: the five file
// operations (always inside the file scope), opening with the system, and the
// answers and grants of native dialogs.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/dispatch.h"
#include "desktop/scope.h"

namespace lumora::desktop {

inline constexpr std::string_view kUnknownShellOperation = "Unknown shell operation: ";
inline constexpr std::string_view kOpenRefused =
    "Only http, https and mailto addresses or paths inside the allowed scope can be opened: ";
inline constexpr std::string_view kNoOpener = "No program to open it with (xdg-open or gio) was found";
inline constexpr std::string_view kInvalidBase64 = "Invalid base64 text";
inline constexpr std::string_view kFileTooLarge = "File too large to read: ";

// Files the page reads come back as base64 inside one JSON reply.
inline constexpr std::uintmax_t kMaxReadBytes = 256u << 20;

// Argument readers for shell operations; the error text names key and op like
// the command dispatcher's does.
Result<std::string> shell_text(const Json& args, std::string_view key, std::string_view op);
Result<std::optional<std::string>> shell_optional_text(const Json& args, std::string_view key, std::string_view op);
Result<bool> shell_flag(const Json& args, std::string_view key, std::string_view op);  // absent: false

bool is_file_operation(std::string_view op);

// Runs fs.readFile, fs.writeFile, fs.writeTextFile, fs.exists or fs.mkdir.
// Blocking file work: call it from a worker.
dispatch::Answer run_file_operation(std::string_view op, const Json& args, const ScopeState& scope);

// The argument vector that hands `target` to the system: http, https and
// mailto addresses as given, paths only inside the scope (canonical).
// `opener` is the xdg-open (or gio) found on PATH.
Result<std::vector<std::string>> opener_argv(std::string_view target, const ScopeState& scope,
                                             const std::optional<std::filesystem::path>& xdg_open,
                                             const std::optional<std::filesystem::path>& gio);

// A dialog's answer grants what the user picked, for that use: a picked file
// exactly, a picked folder with its contents. The file system root is never
// granted as a folder.
void grant_dialog_answer(ScopeState& scope, const Json& answer);

// The folder a file dialog opens on when the page names none: the user's
// documents folder (the XDG one, else ~/Documents) when it exists, else the
// home folder. Left alone, GTK opens on "Recent", empty for a new user.
std::filesystem::path dialog_start_folder(const std::filesystem::path& home);

// The folder a file dialog shows first: the page's default path when it is a
// folder, else the folder it would be saved in, else dialog_start_folder.
std::filesystem::path dialog_folder(const std::optional<std::string>& default_path, const std::filesystem::path& home);

// Automation mode: answers the tests queue up in place of the native dialogs,
// and a record of the dialogs asked for ({op, title, startFolder}).
class DialogQueue {
 public:
  void push(const Json& answers);  // a list; each element answers one dialog
  std::optional<Json> pop();       // nothing queued: the dialog is cancelled
  void note(Json request);
  Json requests() const;           // in the order asked

 private:
  mutable std::mutex mutex_;
  std::deque<Json> answers_;
  Json requests_ = Json::array();
};

}  // namespace lumora::desktop
