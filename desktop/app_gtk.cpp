// The GTK 3 / WebKitGTK 4.1 host. Everything here runs on the GTK main thread
// except what is handed to lumora::task_pool(); results come back only
// through post_to_main.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/process/process.h"
#include "core/runtime/worker_pool.h"
#include "core/skills/system_proxy.h"
#include "desktop/app.h"
#include "desktop/backend_host.h"
#include "desktop/bridge.h"
#include "desktop/integration.h"
#include "desktop/launch.h"
#include "desktop/main_thread.h"
#include "desktop/options.h"
#include "desktop/scope.h"
#include "desktop/shell_ops.h"
#include "desktop/system_proxy_gtk.h"

#ifndef LUMORA_VERSION
#define LUMORA_VERSION "0.0.0"
#endif

namespace lumora::desktop {

namespace {

namespace fs = std::filesystem;
using dispatch::Answer;

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kWindowTitle = "Lumora";
constexpr int kDefaultWidth = 1400;
constexpr int kDefaultHeight = 900;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;
constexpr guint kSafetySeconds = 8;
constexpr std::string_view kSafetyLine = "[safety] Main window still hidden after 8s, force-showing\n";
// Shutdown waits for running operations without a limit of its own; the
// process must still end, so after this grace it exits anyway.
constexpr guint kShutdownGraceSeconds = 30;
constexpr auto kClipboardWait = std::chrono::seconds(5);
constexpr std::string_view kNoAnswer = "The host dropped this call without an answer";
constexpr std::string_view kQuitting = "The application is quitting";

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string shown_by;  // "page" or "safety" once visible
};

struct App {
  Options options;
  BackendConfig config;
  std::optional<Backend> backend;
  dispatch::CommandTable table;
  Embedded embedded;
  std::string token;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::map<std::string, Window, std::less<>> windows;
  bool had_window = false;
  bool quitting = false;
  std::atomic<bool> shutdown_done{false};
  std::thread shutdown_thread;
  std::shared_ptr<ScopeState> scope;
  std::shared_ptr<DialogQueue> dialogs = std::make_shared<DialogQueue>();
};

// One per process and never destroyed: pool tasks may still reach it while
// the process ends.
App* app = nullptr;

std::string path_env() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

Window* find_window(std::string_view label) {
  const auto it = app->windows.find(label);
  return it == app->windows.end() ? nullptr : &it->second;
}

// Events: one script, evaluated in every window's page.
void deliver_to_all(std::string name, OrderedJson payload) {
  std::string script = emit_script(name, payload);
  post_to_main([script = std::move(script)] {
    for (auto& [label, window] : app->windows) {
      webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  });
}

// ---------------------------------------------------------------------------
// Replies

// Owns one page call's reply object. Answered at most once, on the main
// thread; released on the main thread whichever thread lets go last; and a
// call nobody answered is answered when it is released, so no page promise
// stays pending for ever.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    post_to_main([reply = reply_, context = context_, answered = answered_] {
      if (!answered) send(reply, context, encode_reply(Answer::failure(std::string(kNoAnswer))));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Main thread only.
  void answer(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    send(reply_, context_, text);
  }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

dispatch::Reply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Answer answer) {
    std::string text = encode_reply(answer);
    post_to_main([pending, text = std::move(text)] { pending->answer(text); });
  };
}

// ---------------------------------------------------------------------------
// Windows

void begin_quit();
Window& create_window(const std::string& label);

std::string new_window_label() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  long long millis = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  while (find_window("window-" + std::to_string(millis))) ++millis;
  return "window-" + std::to_string(millis);
}

void show_window(Window& window, std::string_view by) {
  gtk_widget_show(window.window);
  gtk_window_present(GTK_WINDOW(window.window));
  if (window.shown_by.empty()) window.shown_by = std::string(by);
}

void arm_safety_timer() {
  g_timeout_add_seconds(
      kSafetySeconds,
      [](gpointer) -> gboolean {
        Window* main = find_window(kMainLabel);
        if (main && !gtk_widget_get_visible(main->window)) {
          std::fwrite(kSafetyLine.data(), 1, kSafetyLine.size(), stderr);
          show_window(*main, "safety");
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void free_label(gpointer data, GClosure*) { g_free(data); }

void on_window_destroyed(GtkWidget*, gpointer data) {
  app->windows.erase(std::string(static_cast<const char*>(data)));
  if (app->windows.empty() && app->had_window) begin_quit();
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer) {
  deliver_to_all("window-focus-restored", nullptr);
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  // window.close() in the page, or WebDriver closing the window.
  if (Window* window = find_window(static_cast<const char*>(data))) gtk_widget_destroy(window->window);
}

GtkWidget* on_view_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no pop-ups: outside links go to the system (decide-policy)
}

bool is_outside_address(std::string_view uri) {
  return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:");
}

void open_outside(std::string uri) {
  lumora::task_pool().spawn([uri = std::move(uri)] {
    const std::string path = path_env();
    Result<std::vector<std::string>> argv =
        opener_argv(uri, *app->scope, process::find_in_path("xdg-open", path), process::find_in_path("gio", path));
    Status started = argv.ok() ? launch_detached(argv.value()) : Status(std::move(argv).take_error());
    if (!started.ok()) std::fprintf(stderr, "[desktop] could not open %s: %s\n", uri.c_str(), started.error().c_str());
  });
}

// Navigation stays on the app scheme. Outside addresses the user clicked go
// to the system's opener; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);  // no downloads
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool same_window = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  if (same_window && (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
                      uri.starts_with("blob:" + std::string(kAppOrigin) + "/"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (is_outside_address(uri) && (by_user || !same_window)) open_outside(uri);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "[desktop] the page's web process ended; reloading\n");
  webkit_web_view_reload(view);
}

// ---------------------------------------------------------------------------
// Shell operations that need a window

struct DialogCall {
  dispatch::Reply respond;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  Json value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      value = Json::array();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = files; item; item = item->next) value.push_back(static_cast<const char*>(item->data));
      g_slist_free_full(files, g_free);
    } else if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      value = file;
      g_free(file);
    }
  }
  grant_dialog_answer(*app->scope, value);
  call->respond(Answer::success(OrderedJson(value)));
  g_object_unref(dialog);
}

void on_ask_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  call->respond(Answer::success(response == GTK_RESPONSE_OK));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const Json& filter : filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* file_filter = gtk_file_filter_new();
    const auto name = filter.find("name");
    if (name != filter.end() && name->is_string()) gtk_file_filter_set_name(file_filter, name->get_ref<const std::string&>().c_str());
    const auto extensions = filter.find("extensions");
    if (extensions != filter.end() && extensions->is_array()) {
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) continue;
        const std::string pattern = extension == "*" ? "*" : "*." + extension.get<std::string>();
        gtk_file_filter_add_pattern(file_filter, pattern.c_str());
        gchar* upper = g_ascii_strup(pattern.c_str(), -1);
        gtk_file_filter_add_pattern(file_filter, upper);
        g_free(upper);
      }
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  }
}

void set_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool saving) {
  if (!default_path || default_path->empty()) return;
  const fs::path path(*default_path);
  std::error_code ec;
  if (path.is_absolute() && fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.is_absolute() && fs::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  if (saving) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  else if (path.is_absolute()) gtk_file_chooser_set_filename(chooser, path.c_str());
}

void run_dialog(const std::string& label, const std::string& op, const Json& args, const dispatch::Reply& respond) {
  const auto failed = [&](const std::string& text) { respond(Answer::failure(text)); };
  // Arguments first, the same way with and without automation.
  Result<std::optional<std::string>> title = shell_optional_text(args, "title", op);
  if (!title.ok()) return failed(title.error());
  std::string message, ok_label = "Yes", cancel_label = "No", kind;
  bool directory = false, multiple = false;
  std::optional<std::string> default_path;
  if (op == "dialog.ask") {
    Result<std::string> text = shell_text(args, "message", op);
    if (!text.ok()) return failed(text.error());
    message = text.value();
    for (auto [key, target] : {std::pair{"okLabel", &ok_label}, std::pair{"cancelLabel", &cancel_label},
                               std::pair{"kind", &kind}}) {
      Result<std::optional<std::string>> value = shell_optional_text(args, key, op);
      if (!value.ok()) return failed(value.error());
      if (value.value()) *target = *value.value();
    }
  } else {
    Result<std::optional<std::string>> path = shell_optional_text(args, "defaultPath", op);
    if (!path.ok()) return failed(path.error());
    default_path = path.value();
    if (op == "dialog.open") {
      Result<bool> dir = shell_flag(args, "directory", op);
      if (!dir.ok()) return failed(dir.error());
      Result<bool> many = shell_flag(args, "multiple", op);
      if (!many.ok()) return failed(many.error());
      directory = dir.value();
      multiple = many.value();
    }
  }

  if (app->options.automation) {
    const Json answer = app->dialogs->pop().value_or(Json(nullptr));
    if (op == "dialog.ask") return respond(Answer::success(answer.is_boolean() && answer.get<bool>()));
    grant_dialog_answer(*app->scope, answer);
    return respond(Answer::success(OrderedJson(answer)));
  }

  Window* window = find_window(label);
  GtkWindow* parent = window ? GTK_WINDOW(window->window) : nullptr;
  if (op == "dialog.ask") {
    GtkMessageType type = GTK_MESSAGE_QUESTION;
    if (kind == "info") type = GTK_MESSAGE_INFO;
    else if (kind == "warning") type = GTK_MESSAGE_WARNING;
    else if (kind == "error") type = GTK_MESSAGE_ERROR;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (title.value()) gtk_window_set_title(GTK_WINDOW(dialog), title.value()->c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "response", G_CALLBACK(on_ask_response), (new DialogCall{respond, false}));
    gtk_widget_show(dialog);
    return;
  }
  const bool saving = op == "dialog.save";
  const GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string fallback_title = saving ? "Save" : directory ? "Choose a folder" : "Open";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.value() ? title.value()->c_str() : fallback_title.c_str(), parent, action, saving ? "_Save" : "_Open",
      "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, multiple && !saving);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const auto filters = args.find("filters");
  if (filters != args.end()) add_filters(files, *filters);
  set_default_path(files, default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), (new DialogCall{respond, multiple && !saving}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void route_shell(const std::string& label, ShellMessage message, const dispatch::Reply& respond) {
  const std::string& op = message.op;
  const Json& args = message.args;
  if (is_file_operation(op)) {
    lumora::task_pool().spawn([op, args, respond] { respond(run_file_operation(op, args, *app->scope)); });
    return;
  }
  if (op == "opener.open") {
    Result<std::string> target = shell_text(args, "target", op);
    if (!target.ok()) return respond(Answer::failure(target.error()));
    lumora::task_pool().spawn([target = target.value(), respond] {
      const std::string path = path_env();
      Result<std::vector<std::string>> argv = opener_argv(target, *app->scope, process::find_in_path("xdg-open", path),
                                                          process::find_in_path("gio", path));
      if (!argv.ok()) return respond(Answer::failure(argv.error()));
      Status started = launch_detached(argv.value());
      respond(started.ok() ? Answer::success(nullptr) : Answer::failure(started.error()));
    });
    return;
  }
  if (op == "app.version") return respond(Answer::success(LUMORA_VERSION));
  if (op == "path.home") return respond(Answer::success(path_text_lossy(app->config.home_dir)));
  if (op == "dialog.open" || op == "dialog.save" || op == "dialog.ask") {
    return run_dialog(label, op, args, respond);
  }
  Window* window = find_window(label);
  if (!window) return respond(Answer::failure(std::string(kUntrustedSender)));
  if (op == "window.show") {
    show_window(*window, "page");
    return respond(Answer::success(nullptr));
  }
  if (op == "window.setTitle") {
    Result<std::string> title = shell_text(args, "title", op);
    if (!title.ok()) return respond(Answer::failure(title.error()));
    gtk_window_set_title(GTK_WINDOW(window->window), title->c_str());
    return respond(Answer::success(nullptr));
  }
  if (op == "window.setZoom") {
    const auto factor = args.find("factor");
    if (factor == args.end() || !factor->is_number() || !std::isfinite(factor->get<double>()) ||
        factor->get<double>() < 0.1 || factor->get<double>() > 10.0) {
      return respond(Answer::failure("invalid args `factor` for shell operation `window.setZoom`: expected a number from 0.1 to 10"));
    }
    webkit_web_view_set_zoom_level(window->view, factor->get<double>());
    return respond(Answer::success(nullptr));
  }
  if (op == "window.close") {
    respond(Answer::success(nullptr));
    post_to_main([label] {
      if (Window* closing = find_window(label)) gtk_widget_destroy(closing->window);
    });
    return;
  }
  respond(Answer::failure(std::string(kUnknownShellOperation) + op));
}

void route_invoke(const std::string& label, InvokeMessage message, const dispatch::Reply& respond) {
  dispatch::Caller caller{label, desktop_events(&deliver_to_all, label)};
  const dispatch::Command* command = app->table.find(message.command);
  // Unknown names answer at once; asynchronous commands only start a task
  // here; the few window commands do no I/O. Everything else goes to the pool.
  if (!command || command->mode == dispatch::Mode::async || runs_on_main_thread(message.command)) {
    dispatch::dispatch(app->table, *app->backend, std::move(message.command), std::move(message.args),
                       std::move(caller), respond);
    return;
  }
  lumora::task_pool().spawn([message = std::move(message), caller = std::move(caller), respond]() mutable {
    dispatch::dispatch(app->table, *app->backend, std::move(message.command), std::move(message.args),
                       std::move(caller), respond);
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  const std::string label = static_cast<const char*>(data);
  const dispatch::Reply respond = make_reply(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
  // Only the application's own page may talk to the host: the window must
  // show an app address, and the message must carry the injected token.
  Window* window = find_window(label);
  const char* uri = window ? webkit_web_view_get_uri(window->view) : nullptr;
  if (!uri || !is_app_url(uri) || !jsc_value_is_string(value)) {
    respond(Answer::failure(std::string(kUntrustedSender)));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  Result<BridgeMessage> message = parse_bridge_message(text ? text : "", app->token);
  g_free(text);
  if (!message.ok()) {
    respond(Answer::failure(message.error()));
    return TRUE;
  }
  if (auto* invoke = std::get_if<InvokeMessage>(&message.value())) {
    route_invoke(label, std::move(*invoke), respond);
  } else {
    route_shell(label, std::move(std::get<ShellMessage>(message.value())), respond);
  }
  return TRUE;
}

Window& create_window(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = bridge_script(label, app->token);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(), nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::lumora", G_CALLBACK(on_script_message),
                        g_strdup(label.c_str()), &free_label, GConnectFlags(0));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context, "user-content-manager",
                                            content, "settings", app->settings, "is-controlled-by-automation",
                                            app->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_view_create), nullptr);
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(toplevel), kWindowTitle.data());
  gtk_window_set_default_size(GTK_WINDOW(toplevel), kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_window_maximize(GTK_WINDOW(toplevel));  // applies when the page shows it
  g_signal_connect_data(toplevel, "destroy", G_CALLBACK(on_window_destroyed), g_strdup(label.c_str()), &free_label,
                        GConnectFlags(0));
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);

  Window& window = app->windows[label];
  window = Window{label, toplevel, view, {}};
  app->had_window = true;
  if (label == kMainLabel) arm_safety_timer();
  webkit_web_view_load_uri(view, kStartUrl.data());
  return window;
}

// ---------------------------------------------------------------------------
// The app scheme

void finish_request(WebKitURISchemeRequest* request, int status, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer data) {
    delete static_cast<std::string*>(data);
  }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  finish_request(request, 404, "Not found", {{"Content-Type", "text/plain; charset=utf-8"}});
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_url(uri)) return finish_not_found(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = resolve_asset(app->embedded.web, normalize_request_path(raw_path ? raw_path : ""));
  if (!entry) return finish_not_found(request);
  // Decompressing the 10 MB PDF engine takes tens of milliseconds: not on
  // the main thread.
  g_object_ref(request);
  lumora::task_pool().spawn([request, entry] {
    Result<std::string> bytes = asset_bytes(*entry);
    post_to_main([request, entry, bytes = std::move(bytes)]() mutable {
      if (bytes.ok()) {
        finish_request(request, 200, std::move(bytes.value()), response_headers(entry->path));
      } else {
        finish_request(request, 500, bytes.error(), {{"Content-Type", "text/plain; charset=utf-8"}});
      }
      g_object_unref(request);
    });
  });
}

// ---------------------------------------------------------------------------
// Automation (WebKitWebDriver)

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  const std::string label = find_window(kMainLabel) ? new_window_label() : std::string(kMainLabel);
  return create_window(label).view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumora");
  webkit_application_info_set_version(info, LUMORA_VERSION_MAJOR, LUMORA_VERSION_MINOR, LUMORA_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

OrderedJson window_state() {
  OrderedJson windows = OrderedJson::array();
  for (const auto& [label, window] : app->windows) {
    OrderedJson entry = OrderedJson::object();
    entry["label"] = label;
    entry["visible"] = static_cast<bool>(gtk_widget_get_visible(window.window));
    entry["shownBy"] = window.shown_by.empty() ? OrderedJson(nullptr) : OrderedJson(window.shown_by);
    entry["title"] = gtk_window_get_title(GTK_WINDOW(window.window)) ? gtk_window_get_title(GTK_WINDOW(window.window)) : "";
    windows.push_back(std::move(entry));
  }
  return windows;
}

// ---------------------------------------------------------------------------
// Clipboard: asked from a worker, read on the main thread, waited for a while.

struct ClipboardRead {
  std::promise<std::vector<std::string>> done;
};

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  std::vector<std::string> lines;
  if (text) {
    gchar** split = g_strsplit(text, "\n", -1);
    for (gchar** line = split; *line; ++line) lines.emplace_back(*line);
    g_strfreev(split);
  }
  read->done.set_value(std::move(lines));
}

void on_clipboard_uris(GtkClipboard* clipboard, gchar** uris, gpointer data) {
  if (!uris || !*uris) {
    // File managers that offer no URI list still put the file: URIs in text.
    gtk_clipboard_request_text(clipboard, &on_clipboard_text, data);
    return;
  }
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  std::vector<std::string> list;
  for (gchar** uri = uris; *uri; ++uri) list.emplace_back(*uri);
  read->done.set_value(std::move(list));
}

Result<std::vector<std::string>> clipboard_uris() {
  auto* read = new ClipboardRead;
  std::future<std::vector<std::string>> future = read->done.get_future();
  post_to_main([read] {
    gtk_clipboard_request_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &on_clipboard_uris, read);
  });
  if (future.wait_for(kClipboardWait) != std::future_status::ready) return fail(std::string(kClipboardTimeout));
  return future.get();
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void begin_quit() {
  if (app->quitting) return;
  app->quitting = true;
  // Views go first, so each page is closed while the loop still runs.
  std::vector<GtkWidget*> open;
  for (auto& [label, window] : app->windows) open.push_back(window.window);
  for (GtkWidget* widget : open) gtk_widget_destroy(widget);

  // The backend's shutdown waits for running operations; the main loop keeps
  // turning meanwhile so their replies and events still reach nobody harmfully.
  try {
    app->shutdown_thread = std::thread([backend = *app->backend] {
      backend.shutdown();
      post_to_main([] {
        app->shutdown_done = true;
        if (app->options.automation) std::fprintf(stderr, "[automation] backend shutdown complete\n");
        gtk_main_quit();
      });
    });
  } catch (const std::system_error&) {
    gtk_main_quit();
    return;
  }
  g_timeout_add_seconds(
      kShutdownGraceSeconds,
      [](gpointer) -> gboolean {
        if (!app->shutdown_done) {
          std::fprintf(stderr, "[shutdown] backend still busy after %us; exiting without it\n", kShutdownGraceSeconds);
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_quit_signal(gpointer) {
  begin_quit();
  return G_SOURCE_CONTINUE;
}

void set_window_icon() {
  const AssetEntry* entry = find_asset(app->embedded.icons, "/lumora.png");
  if (!entry) return;
  Result<std::string> png = asset_bytes(*entry);
  if (!png.ok()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

void make_web_context() {
  const fs::path storage = web_data_dir(app->config);
  // One persistent store for every window: the page's browser storage
  // survives restarts and is shared between windows.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
  app->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(app->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumora");
  webkit_web_context_register_uri_scheme(app->context, "lumora", &on_scheme_request, nullptr, nullptr);
  if (app->options.automation) {
    webkit_web_context_set_automation_allowed(app->context, TRUE);
    g_signal_connect(app->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  app->settings = webkit_settings_new();
  const char* devtools = std::getenv("LUMORA_DEVTOOLS");
  webkit_settings_set_enable_developer_extras(app->settings, devtools && *devtools && std::strcmp(devtools, "0") != 0);
  webkit_settings_set_javascript_can_open_windows_automatically(app->settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(app->settings, FALSE);
}

IntegrationHost integration_host() {
  IntegrationHost host;
  host.create_window = []() -> Status {
    if (app->quitting) return fail(std::string(kQuitting));
    create_window(new_window_label());
    return {};
  };
  host.set_theme = [](const std::string&, bool dark) -> Status {
    // GTK 3 has one preference for the whole application, not per window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    return {};
  };
  host.clipboard_uris = &clipboard_uris;
  host.scope = app->scope;
  host.home = app->config.home_dir;
  host.app_version = LUMORA_VERSION;
  host.write_log = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  host.launch = &launch_detached;
  host.path_value = &path_env;
  host.login_paths = &login_shell_lookup;
  return host;
}

int finish(int status) {
  if (app->shutdown_thread.joinable()) {
    if (app->shutdown_done) app->shutdown_thread.join();
    else app->shutdown_thread.detach();
  }
  // Leave without running static destructors: pool workers may still be
  // finishing tasks that use them.
  std::fflush(nullptr);
  std::_Exit(status);
}

bool wants_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv, const Embedded& embedded) {
  if (wants_help(argc, argv)) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Failed to start: no display to open a window on\n");
    return 1;
  }
  std::error_code ec;
  Result<Options> options = parse_options(std::vector<std::string>(argv + 1, argv + argc), fs::current_path(ec));
  if (!options.ok()) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), kUsage.data());
    return 2;
  }
  g_set_prgname(kApplicationId.data());
  g_set_application_name(kProductName.data());

  app = new App;
  app->options = options.value();
  app->embedded = embedded;
  app->token = make_bridge_token();

  // Setup: the backend's folders, then the backend itself.
  const char* home = g_get_home_dir();
  Result<BackendConfig> config = resolve_backend_config(app->options.data_dir, g_get_user_data_dir(),
                                                        home ? fs::path(home) : fs::path(), g_get_tmp_dir());
  if (!config.ok()) {
    std::fprintf(stderr, "%s%s\n", kSetupFailed.data(), config.error().c_str());
    return 1;
  }
  app->config = config.value();
  Result<Backend> backend = Backend::with_directory_preparer(app->config, desktop_events(&deliver_to_all, std::nullopt),
                                                             desktop_directory_preparer());
  if (!backend.ok()) {
    std::fprintf(stderr, "%s%s\n", kSetupFailed.data(), backend.error().c_str());
    return 1;
  }
  app->backend = std::move(backend.value());
  // Skills downloads without a proxy variable follow the desktop's proxy settings.
  skills::set_system_proxy_lookup(&gio_system_proxy);

  std::vector<fs::path> extra;
  for (GUserDirectory dir : {G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DESKTOP}) {
    if (const char* path = g_get_user_special_dir(dir)) extra.emplace_back(path);
  }
  extra.push_back(app->config.temp_dir);
  app->scope = std::make_shared<ScopeState>(default_scope(app->config.home_dir, extra));

  app->table = dispatch::core_commands();
  register_integration_commands(app->table, integration_host());
  if (app->options.automation) {
    register_automation_commands(app->table, AutomationHost{app->dialogs, &deliver_to_all, &window_state});
  }

  make_web_context();
  set_window_icon();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, &on_quit_signal, nullptr);

  // Under WebDriver the driver asks for the first window (create-web-view).
  if (!app->options.automation) create_window(std::string(kMainLabel));

  gtk_main();
  return finish(0);
}

}  // namespace lumora::desktop
