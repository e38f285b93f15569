/*
 * Performs the page's file operations, builds the command line for the system opener, and works
 * out where dialogs start and what their answers grant. A file request reads its arguments, has
 * the scope turn its path into a canonical one, and only then touches the disk.
 * grant_dialog_answer widens the same ScopeState that run_file_operation and opener_argv check, so
 * it has to run before the page uses a picked path. The dialog queue shares nothing with the rest
 * and guards its two lists with one lock.
 */
#include "desktop/shell_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/base64.h"
#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/discovery/discovery.h"

namespace lumora::desktop {

namespace fs = std::filesystem;

namespace {

// The path must already be canonical: O_NOFOLLOW makes the open fail if its last component is a
// symbolic link, for instance one put there after the scope check.
Result<std::string> read_file(const fs::path& path) {
  // O_NONBLOCK: a named pipe in the scope must not hold a worker for ever.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return os_failure(errno);
  std::string bytes;
  const int code = read_fd(file.get(), bytes, nullptr, kMaxReadBytes);
  // Passing the size limit gets its own message naming the file; other codes become the system's
  // error text.
  if (code == EFBIG) return fail(std::string(kFileTooLarge) + path_text_lossy(path));
  if (code != 0) return os_failure(code);
  return bytes;
}

// Without `recursive` an existing folder or a missing parent is an error. With it, parents are
// created and a folder that already exists counts as success.
Status make_dir(const fs::path& path, bool recursive) {
  if (recursive) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(ec.message());
    // Success must mean that a folder stands at the path, so anything else found there is reported
    // as not a directory.
    if (!fs::is_directory(path, ec)) return os_failure(ENOTDIR);
    return {};
  }
  if (::mkdir(path.c_str(), 0777) != 0) return os_failure(errno);
  return {};
}

dispatch::Answer answer_of(Status status) {
  if (!status.ok()) return dispatch::Answer::failure(status);
  return dispatch::Answer::success(nullptr);
}

bool has_scheme(std::string_view target, std::string_view scheme) {
  if (target.size() <= scheme.size() || target[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = target[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (lower != scheme[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// Reads with the shell's wording; an argument error becomes the result.
template <class F>
auto read_shell_argument(F&& read) -> Result<decltype(read())> {
  // Only argument errors are turned into results; other exceptions pass through to the caller.
  try {
    return read();
  } catch (const dispatch::ArgumentError& e) {
    return fail(ErrorCode::invalid_argument, e.text);
  }
}

}  // namespace

Result<std::string> shell_text(const Json& args, std::string_view key, std::string_view op) {
  return read_shell_argument([&] { return dispatch::Args(args, op, dispatch::shell_wording()).text(key); });
}

Result<std::optional<std::string>> shell_optional_text(const Json& args, std::string_view key, std::string_view op) {
  return read_shell_argument([&] { return dispatch::Args(args, op, dispatch::shell_wording()).optional_text(key); });
}

Result<bool> shell_flag(const Json& args, std::string_view key, std::string_view op) {
  return read_shell_argument([&] { return dispatch::Args(args, op, dispatch::shell_wording()).flag(key); });
}

// A name added here also needs its own branch in run_file_operation, whose last line treats
// whatever is left as a write and would replace the target with empty content.
bool is_file_operation(std::string_view op) {
  return op == "fs.readFile" || op == "fs.writeFile" || op == "fs.writeTextFile" || op == "fs.exists" ||
         op == "fs.mkdir";
}

dispatch::Answer run_file_operation(std::string_view op, const Json& args, const ScopeState& scope) {
  if (!is_file_operation(op)) return dispatch::Answer::failure(std::string(kUnknownShellOperation) + std::string(op));
  // Every argument is read before the file system is touched.
  Result<std::string> path = shell_text(args, "path", op);
  if (!path.ok()) return dispatch::Answer::failure(path);
  std::string content;
  if (op == "fs.writeFile") {
    Result<std::string> text = shell_text(args, "base64", op);
    if (!text.ok()) return dispatch::Answer::failure(text);
    // Decoded before any write, so malformed base64 leaves an existing file as it was.
    std::optional<std::string> bytes = base64_decode(text.value());
    if (!bytes) return dispatch::Answer::failure(std::string(kInvalidBase64));
    content = std::move(*bytes);
  } else if (op == "fs.writeTextFile") {
    Result<std::string> text = shell_text(args, "text", op);
    if (!text.ok()) return dispatch::Answer::failure(text);
    content = std::move(text.value());
  }
  bool recursive = false;
  if (op == "fs.mkdir") {
    Result<bool> flag = shell_flag(args, "recursive", op);
    if (!flag.ok()) return dispatch::Answer::failure(flag);
    recursive = flag.value();
  }

  Result<fs::path> target = scope.check(fs::path(path.value()));
  if (!target.ok()) return dispatch::Answer::failure(target);

  if (op == "fs.readFile") {
    Result<std::string> bytes = read_file(target.value());
    if (!bytes.ok()) return dispatch::Answer::failure(bytes);
    // JSON strings cannot carry arbitrary bytes. Base64 turns every 3 bytes into 4 characters, so
    // the reply is about a third larger than the file.
    return dispatch::Answer::success(base64_encode(bytes.value()));
  }
  if (op == "fs.exists") {
    struct stat info {};
    // Any lstat failure answers false, including a parent folder that may not be searched.
    return dispatch::Answer::success(::lstat(target->c_str(), &info) == 0);
  }
  if (op == "fs.mkdir") return answer_of(make_dir(target.value(), recursive));
  // Never in place: a full disk midway would leave half the new text and
  // none of the old.
  return answer_of(replace_file(target.value(), content));
}

// The text handed over starts with a scheme letter or a slash, so the opener cannot take it for an
// option.
Result<std::vector<std::string>> opener_argv(std::string_view target, const ScopeState& scope,
                                             const std::optional<fs::path>& xdg_open,
                                             const std::optional<fs::path>& gio) {
  std::string handed;
  if (has_scheme(target, "http") || has_scheme(target, "https") || has_scheme(target, "mailto")) {
    for (char c : target) {
      // One address, as one argument: no control characters or spaces in it.
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail(std::string(kOpenRefused) + std::string(target));
    }
    handed = std::string(target);
  } else if (!target.empty() && target.front() == '/') {
    Result<fs::path> path = scope.check(fs::path(std::string(target)));
    if (!path.ok()) return std::move(path).take_error();
    handed = path->string();
  } else {
    return fail(std::string(kOpenRefused) + std::string(target));
  }
  if (xdg_open) return std::vector<std::string>{xdg_open->string(), handed};
  // gio needs its subcommand: {"/usr/bin/gio", "open", "/home/u/a.pdf"}.
  if (gio) return std::vector<std::string>{gio->string(), "open", handed};
  return fail(std::string(kNoOpener));
}

// Arrays are granted item by item; null and other values that are not strings grant nothing.
void grant_dialog_answer(ScopeState& scope, const Json& answer) {
  if (answer.is_array()) {
    for (const Json& item : answer) grant_dialog_answer(scope, item);
    return;
  }
  if (!answer.is_string()) return;
  Result<fs::path> canonical = canonical_target(fs::path(answer.get<std::string>()));
  // A path that cannot be resolved is passed over, and the remaining items are still granted.
  if (!canonical.ok()) return;
  std::error_code ec;
  if (fs::is_directory(canonical.value(), ec)) {
    // A picked root ends here with no grant of either kind. A name chosen for saving that does not
    // exist yet is no directory, so it is granted as a single file.
    if (canonical.value() != canonical->root_path()) scope.allow_folder(canonical.value());
  } else {
    scope.allow_file(canonical.value());
  }
}

// Errors from the directory tests are ignored on purpose of falling through: a folder that cannot
// be examined counts as absent.
fs::path dialog_start_folder(const fs::path& home) {
  std::error_code ec;
  if (auto documents = discovery::xdg_documents_dir(home); documents && fs::is_directory(*documents, ec)) return *documents;
  if (fs::is_directory(home / "Documents", ec)) return home / "Documents";
  return home;
}

// Only one level up is tried: for /data/old/a.txt with /data/old missing, the start folder is used
// even if /data exists. Relative paths go there as well.
fs::path dialog_folder(const std::optional<std::string>& default_path, const fs::path& home) {
  const fs::path path(default_path.value_or(""));
  std::error_code ec;
  if (path.is_absolute() && fs::is_directory(path, ec)) return path;
  if (path.is_absolute() && fs::is_directory(path.parent_path(), ec)) return path.parent_path();
  return dialog_start_folder(home);
}

void DialogQueue::note(Json request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

Json DialogQueue::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// A list is split into one answer per dialog, so several files for one dialog need nesting:
// [["/a", "/b"]] answers one dialog, ["/a", "/b"] answers two.
void DialogQueue::push(const Json& answers) {
  std::lock_guard lock(mutex_);
  if (answers.is_array()) {
    for (const Json& answer : answers) answers_.push_back(answer);
  } else {
    answers_.push_back(answers);
  }
}

// Takes the oldest answer. An empty result means nothing was queued, which differs from a queued
// null, though run_dialog treats both as a cancel.
std::optional<Json> DialogQueue::pop() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  Json answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace lumora::desktop
