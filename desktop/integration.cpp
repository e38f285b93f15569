/*
 * Commands that tie the page to the desktop: windows, theme, editors, clipboard, log and folder
 * grants, plus a second set for driving the app from tests. Each registration pairs a policy,
 * which picks the main thread or the pool, with a function that reads the arguments and returns
 * the work to run. The argument checks made here throw before any work exists, while a failure
 * inside the work becomes an Answer with a message. Windows, clipboard, log and editors are
 * reached through the callbacks of a host object that the closures share.
 */
#include "desktop/integration.h"

#include <glib.h>
#include <sys/utsname.h>

#include <cstdio>
#include <limits>

#include "core/projects/registry.h"
#include "desktop/file_drop.h"

namespace lumora::desktop {

namespace fs = std::filesystem;
using dispatch::Answer;
using dispatch::Request;

namespace {

// A command with no result of its own answers null on success; on failure the prefix says which
// action went wrong.
Answer null_answer(const Status& status, std::string_view prefix) {
  if (!status.ok()) return Answer::failure(std::string(prefix) + status.error());
  return Answer::success(nullptr);
}

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Holds its own copies of the arguments, so the work can run on the pool without going back to the
// request.
struct EditorRequest {
  std::string editor_id;
  std::string project_path;
  std::optional<std::string> file_path;
  std::optional<std::uint32_t> line;
};

EditorRequest read_editor_request(const dispatch::Args& args) {
  EditorRequest request;
  request.editor_id = args.text("editorId");
  request.project_path = args.text("projectPath");
  request.file_path = args.optional_text("filePath");
  const std::optional<std::int64_t> line = args.optional_integer("line");
  if (line && (*line < 0 || *line > std::numeric_limits<std::uint32_t>::max())) {
    throw dispatch::ArgumentError{"invalid args `line` for command `open_in_editor`: expected a 32-bit unsigned integer"};
  }
  if (line) request.line = static_cast<std::uint32_t>(*line);
  return request;
}

// The order matters: editor, folder and file are all checked before the search for the program,
// which may have to start a login shell, and nothing is launched until each check has passed.
Answer open_in_editor(const IntegrationHost& host, const EditorRequest& request) {
  const std::string& editor_id = request.editor_id;
  const std::string& project_path = request.project_path;
  const std::optional<std::string>& file_path = request.file_path;

  const EditorSpec* editor = find_editor(editor_id);
  if (!editor) return Answer::failure(std::string(kUnknownEditor) + editor_id);
  const std::string failed = std::string(kFailedToOpen) + std::string(editor->name) + ": ";

  // The folder must be one the page may use at all, and the file inside it.
  Result<fs::path> root = host.scope->check(fs::path(project_path));
  if (!root.ok()) return Answer::failure(root);
  std::error_code ec;
  if (!fs::is_directory(root.value(), ec)) return Answer::failure(std::string(kProjectNotFolder) + project_path);
  std::optional<fs::path> file;
  if (file_path) {
    // The file is resolved against the checked root, not against the text the page sent.
    Result<fs::path> target = editor_file_target(root.value(), *file_path);
    if (!target.ok()) return Answer::failure(target);
    file = target.value();
  }
  const std::optional<std::uint32_t>& line = request.line;

  const std::string path_value = host.path_value ? host.path_value() : std::string();
  std::optional<fs::path> program = resolve_editor_program(*editor, path_value, {});
  // Relies on each editor in the table having at least one program name.
  const std::string bare(editor->programs.front());
  // The login shell is asked only when our own search path has no program for this editor.
  if (!program && host.login_paths) {
    Result<LoginShellPaths> login = host.login_paths();
    // A failed login shell ends the command here, unlike in detect, which keeps what it found on
    // the search path.
    if (!login.ok()) return Answer::failure(std::string(kFailedToResolve) + bare + ": " + login.error());
    // The search path is left empty because it has just been tried without success.
    program = resolve_editor_program(*editor, "", login.value());
  }
  // Found nowhere: the bare name, so a missing editor shows as the failure to start it.
  if (!program) program = fs::path(bare);

  return null_answer(host.launch(editor_argv(*editor, *program, root.value(), file, line)), failed);
}

Answer detect(const IntegrationHost& host) {
  const std::string path_value = host.path_value ? host.path_value() : std::string();
  std::vector<EditorInfo> on_path = detect_editors(path_value, {});
  // The login shell is slow to start: ask it only when PATH lacks an editor.
  if (on_path.size() < editor_table().size() && host.login_paths) {
    Result<LoginShellPaths> login = host.login_paths();
    // The second search uses both sources and replaces the first list, so nothing is listed twice
    // by joining the two.
    if (login.ok()) on_path = detect_editors(path_value, login.value());
  }
  return Answer::success(OrderedJson(on_path));
}

// The page may only widen its scope to folders that are already projects: the registry is read
// afresh on each call and the asked root must match one of its entries.
Answer allow_directory(const IntegrationHost& host, const Request& request, const std::string& root_path) {
  Result<std::vector<projects::Project>> registry = projects::registry(request.backend);
  if (!registry.ok()) return Answer::failure(std::string(kFailedToAllowDirectory) + registry.error());
  std::vector<fs::path> roots;
  for (const projects::Project& project : registry.value()) roots.push_back(project.root);
  Result<fs::path> root = allowable_project_root(fs::path(root_path), roots, host.home);
  if (!root.ok()) return Answer::failure(std::string(kFailedToAllowDirectory) + root.error());
  // The canonical path is granted, as returned by the check, rather than the text the page sent.
  host.scope->allow_folder(root.value());
  return Answer::success(nullptr);
}

}  // namespace

// Makes exactly one log line of any message, so page text cannot forge a further line or send
// control codes to a terminal. A line break in the message shows up as the two characters \n.
std::string js_log_line(std::string_view message) {
  const std::string text = utf8_lossy(message);
  std::string out = "[js] ";
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and count as
    // control characters below.
    const auto c = static_cast<unsigned char>(text[i]);
    char escaped[8];
    // Doubled so that the escapes stay unambiguous: a backslash and an "n" typed in the message
    // come out as \\n, a real line break as \n.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // The escape character, byte 0x1B, becomes \x1b. The longest escape written to the buffer
      // has 6 characters and its end mark, which fits in 8.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls (NEL among them) end lines on some terminals.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += escaped;
      // The second byte is already part of the escape; without this step it would be copied as a
      // stray byte.
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";  // line and paragraph separators
      i += 2;
    } else {
      // Other bytes pass unchanged, so the remaining multi-byte characters are copied byte by byte
      // and stay whole.
      out += static_cast<char>(c);
    }
  }
  out += '\n';
  return out;
}

// " Dark " counts as dark; any other word, the empty text included, means light.
bool is_dark_theme(std::string_view theme) {
  std::string word = trim(theme);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return word == "dark";
}

OrderedJson system_info(std::string_view app_version) {
  struct utsname names {};
  const bool known = ::uname(&names) == 0;
  OrderedJson info = OrderedJson::object();
  info["os"] = "linux";
  // This is the kernel release, not the version of the distribution.
  info["os_version"] = known ? utf8_lossy(names.release) : "unknown";
  info["arch"] = known ? utf8_lossy(names.machine) : "unknown";
  info["app_version"] = std::string(app_version);
  return info;
}

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& raw : uris) {
    const std::string uri = trim(raw);
    if (uri.empty() || uri.front() == '#') continue;  // text/uri-list comments
    gchar* host = nullptr;
    // Null for a URI that is not a usable file: URI; the host name is set only when the URI has
    // one.
    gchar* filename = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // Only local files: a file: URI naming another machine is no path here.
    const bool local = filename && (!host || std::string_view(host) == "localhost");
    if (local) paths.emplace_back(filename);
    // Both strings belong to us whether or not the path was kept, and g_free accepts null.
    g_free(filename);
    g_free(host);
  }
  return paths;
}

// Answers the canonical form of `root_path` when it is itself a registered project root; a folder
// inside or above a project does not match.
Result<fs::path> allowable_project_root(const fs::path& root_path, const std::vector<fs::path>& registered_roots,
                                        const fs::path& home) {
  Result<fs::path> canonical = canonical_target(root_path);
  if (!canonical.ok()) return canonical;
  std::error_code ec;
  // Refused even when registered, since a grant this wide would take in far more than a project.
  // The home folder is compared as a folder, not as text, so another spelling of it is caught too;
  // an empty `home` skips that test.
  if (canonical.value() == canonical->root_path() ||
      (!home.empty() && fs::equivalent(canonical.value(), home, ec))) {
    return fail(std::string(kFolderTooWide) + path_text_lossy(root_path));
  }
  for (const fs::path& registered : registered_roots) {
    // Registered roots are resolved as well, so an entry that goes through a link still matches.
    // One that no longer exists sets `ec` and is passed over; the next successful call clears it.
    const fs::path registered_canonical = fs::canonical(registered, ec);
    if (!ec && registered_canonical == canonical.value()) return canonical;
  }
  return fail(std::string(kNotRegisteredProject) + path_text_lossy(root_path));
}

namespace {

// The window commands touch GTK and do no I/O: they run on the main thread.
// None of these commands is an operation of the backend.
constexpr dispatch::Policy kOnMain{.thread = dispatch::Thread::main, .guarded = false, .lock = dispatch::Lock::none};
// For work that may block: a slow disk or login shell here does not hold up the main loop.
constexpr dispatch::Policy kOnPool{.thread = dispatch::Thread::pool, .guarded = false, .lock = dispatch::Lock::none};

using dispatch::Work;

}  // namespace

void register_integration_commands(dispatch::CommandTable& table, IntegrationHost host) {
  // Each closure holds a share, so the host outlives this call for as long as a command or its
  // work still needs it.
  auto shared = std::make_shared<const IntegrationHost>(std::move(host));

  table.add("create_new_window", kOnMain, [shared](const Request&) -> Work {
    return [shared] { return null_answer(shared->create_window(), kFailedToCreateWindow); };
  });
  table.add("set_native_window_theme", kOnMain, [shared](const Request& request) -> Work {
    const bool dark = is_dark_theme(request.args.text("theme"));
    // The request is captured by reference, so it must stay alive until the work has run; the
    // theme is already read.
    return [shared, &request, dark] {
      return null_answer(shared->set_theme(request.caller.window, dark), kFailedToSetTheme);
    };
  });
  table.add("allow_project_directory", kOnPool, [shared](const Request& request) -> Work {
    auto root_path = request.args.text("rootPath");
    return [shared, &request, root_path] { return allow_directory(*shared, request, root_path); };
  });
  table.add("detect_editors", kOnPool, [shared](const Request&) -> Work { return [shared] { return detect(*shared); }; });
  table.add("open_in_editor", kOnPool, [shared](const Request& request) -> Work {
    auto editor = read_editor_request(request.args);
    return [shared, editor = std::move(editor)] { return open_in_editor(*shared, editor); };
  });
  table.add("js_log", kOnPool, [shared](const Request& request) -> Work {
    auto message = request.args.text("msg");
    return [shared, message] {
      shared->write_log(js_log_line(message));
      return Answer::success(nullptr);
    };
  });
  table.add("get_system_info", kOnPool, [shared](const Request&) -> Work {
    return [shared] { return Answer::success(system_info(shared->app_version)); };
  });
  // The page's own clipboard writes are refused by the web view outside a
  // fresh user gesture (and after any await); the host's clipboard is not.
  table.add("write_clipboard_text", kOnMain, [shared](const Request& request) -> Work {
    auto text = request.args.text("text");
    return [shared, text] {
      // The limit counts bytes, not characters, and is tested before the clipboard is touched, so
      // its old content survives a refusal.
      if (text.size() > kMaxClipboardBytes) {
        return Answer::failure(std::string(kFailedToCopy) + std::string(kClipboardTooLarge));
      }
      return null_answer(shared->write_clipboard(text), kFailedToCopy);
    };
  });
  table.add("get_desktop_color_scheme", kOnPool, [shared](const Request&) -> Work {
    return [shared] { return Answer::success(shared->desktop_color_scheme()); };
  });
  table.add("read_clipboard_file_paths", kOnPool, [shared](const Request&) -> Work {
    return [shared] {
      // Clipboard URIs take the same way as a drop: local paths first, then a grant for each
      // regular file, and the page is told just the granted ones.
      Result<std::vector<std::string>> uris = shared->clipboard_uris();
      if (!uris.ok()) return Answer::failure(uris);
      // The page reads the pasted files to import them, wherever they are.
      return Answer::success(OrderedJson(grant_import_files(*shared->scope, paths_from_uris(uris.value()))));
    };
  });
}

// Commands for driving the app from outside: they queue dialog answers, send events, simulate
// drops and read back window state and dialog requests.
void register_automation_commands(dispatch::CommandTable& table, AutomationHost host) {
  auto shared = std::make_shared<const AutomationHost>(std::move(host));
  table.add("test_queue_dialog_answers", kOnPool, [shared](const Request& request) -> Work {
    Json answers = request.args.value("answers");
    if (!answers.is_array()) {
      throw dispatch::ArgumentError{"invalid args `answers` for command `test_queue_dialog_answers`: expected a list"};
    }
    return [shared, answers = std::move(answers)] {
      shared->dialogs->push(answers);
      return Answer::success(nullptr);
    };
  });
  table.add("test_emit_event", kOnPool, [shared](const Request& request) -> Work {
    auto name = request.args.text("name");
    auto payload = request.args.value("payload");
    return [shared, name, payload] {
      shared->emit_to_all(name, OrderedJson(payload));
      return Answer::success(nullptr);
    };
  });
  table.add("test_window_state", kOnMain, [shared](const Request&) -> Work {
    return [shared] { return Answer::success(shared->window_state()); };
  });
  table.add("test_dialog_requests", kOnPool, [shared](const Request&) -> Work {
    return [shared] { return Answer::success(OrderedJson(shared->dialogs->requests())); };
  });
  table.add("test_simulate_file_drop", kOnPool, [shared](const Request& request) -> Work {
    const Json paths = request.args.value("paths");
    std::vector<std::string> list;
    if (paths.is_array()) {
      for (const Json& path : paths) {
        if (path.is_string()) list.push_back(path.get<std::string>());
      }
    }
    // Entries that are not text were skipped above, so a differing count reveals them: ["/a", 5]
    // leaves 1 of 2 and is refused. An empty list passes.
    if (!paths.is_array() || list.size() != paths.size()) {
      throw dispatch::ArgumentError{"invalid args `paths` for command `test_simulate_file_drop`: expected a list of paths"};
    }
    // Without a named window, the drop goes to the one that sent the command.
    std::string window = request.args.optional_text("window").value_or(request.caller.window);
    const auto coordinate = [&](std::string_view key) {
      const Json value = request.args.value(key);
      if (!value.is_number()) {
        throw dispatch::ArgumentError{"invalid args `" + std::string(key) +
                                      "` for command `test_simulate_file_drop`: expected a number"};
      }
      return value.get<double>();
    };
    const double x = coordinate("x");
    const double y = coordinate("y");
    // `mutable` lets the captured window and list be moved out instead of copied, so this work
    // should run once.
    return [shared, window = std::move(window), list = std::move(list), x, y]() mutable {
      // With no drop callback set, the command does nothing and still answers success.
      if (shared->file_drop) shared->file_drop(std::move(window), std::move(list), x, y);
      return Answer::success(nullptr);
    };
  });
}

}  // namespace lumora::desktop
