// The shell operations of the bridge: files and the system opener on a
// worker, the native dialogs and the window operations on the main thread.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app_gtk.h"
#include "core/process/process.h"
#include "core/runtime/worker_pool.h"
#include "desktop/launch.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

#ifndef LUMORA_VERSION
// Used when the build defines no version, so that app.version still has a string to answer with.
#define LUMORA_VERSION "0.0.0"
#endif

namespace {

namespace fs = std::filesystem;
using dispatch::Answer;

// What a native dialog carries from the moment it is shown until it is answered. run_dialog
// allocates one per dialog and passes it as signal data; the response handler takes it into a
// unique_ptr, so it is freed after the first response and the handler must not run twice for one
// dialog.
struct DialogCall {
  dispatch::Reply respond;
  // Whether the page gets an array of paths or a single path.
  bool multiple = false;
};

// Cancelling answers null, which is not an error. With `multiple` the answer is an array even for
// one file: picking /a/b.txt gives ["/a/b.txt"], without it "/a/b.txt".
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  Json value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      value = Json::array();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = files; item; item = item->next) value.push_back(static_cast<const char*>(item->data));
      // Frees the list and its strings; the JSON array already holds its own copies.
      g_slist_free_full(files, g_free);
    } else if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      value = file;
      g_free(file);
    }
  }
  // The grant comes before the reply, because the page may read or write the picked path as soon
  // as it hears of it, and the scope check would still refuse it. A null answer grants nothing.
  grant_dialog_answer(*app->scope, value);
  call->respond(Answer::success(OrderedJson(value)));
  // A native chooser is not a widget, so it is released by dropping the reference its constructor
  // gave us, not by gtk_widget_destroy.
  g_object_unref(dialog);
}

// Anything but the OK button, closing the dialog included, answers false.
void on_ask_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  call->respond(Answer::success(response == GTK_RESPONSE_OK));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Malformed filters and extensions are skipped without an error, unlike the other dialog
// arguments, which fail the request.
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
        // Extensions come without a dot: "png" adds "*.png" and then "*.PNG", so files named in
        // capitals are listed too.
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

// Splits the default path into a folder to show and a name to fill in. Saving with
// /home/u/Docs/a.txt, where Docs exists, shows Docs and puts a.txt in the name field.
void set_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool saving) {
  const fs::path folder = dialog_folder(default_path, app->config.home_dir);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  const fs::path path(default_path.value_or(""));
  // With no default path, or one that is itself the folder shown, no file name is left to set.
  if (path.empty() || path == folder) return;
  // A name to save under need not exist yet, so it goes in as text, and a relative "a.txt" works
  // too. Opening selects a file by its full path, hence the absolute check.
  if (saving) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  else if (path.is_absolute()) gtk_file_chooser_set_filename(chooser, path.c_str());
}

// Does not wait for the user: a native dialog is shown and this returns, and the handler replies
// later. Argument errors and automation answers are sent before it returns.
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
    // The targets already hold their defaults, so an absent argument leaves "Yes", "No" or the
    // empty kind in place.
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

  // The request is noted before an answer is taken, so a dialog with nothing queued is still
  // recorded; it then counts as cancelled. For dialog.ask only a JSON true means yes. Path answers
  // pass through the same grant as those of a real dialog.
  if (app->options.automation) {
    Json request = {{"op", op}, {"title", title.value() ? Json(*title.value()) : Json(nullptr)}};
    if (op != "dialog.ask") request["startFolder"] = path_text_lossy(dialog_folder(default_path, app->config.home_dir));
    app->dialogs->note(std::move(request));
    const Json answer = app->dialogs->pop().value_or(Json(nullptr));
    if (op == "dialog.ask") return respond(Answer::success(answer.is_boolean() && answer.get<bool>()));
    grant_dialog_answer(*app->scope, answer);
    return respond(Answer::success(OrderedJson(answer)));
  }

  // Without a window the dialog still appears, only with no parent.
  Window* window = find_window(label);
  GtkWindow* parent = window ? GTK_WINDOW(window->window) : nullptr;
  if (op == "dialog.ask") {
    GtkMessageType type = GTK_MESSAGE_QUESTION;
    if (kind == "info") type = GTK_MESSAGE_INFO;
    else if (kind == "warning") type = GTK_MESSAGE_WARNING;
    else if (kind == "error") type = GTK_MESSAGE_ERROR;
    // The message goes in as an argument to "%s", so a percent sign in the page's text is not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (title.value()) gtk_window_set_title(GTK_WINDOW(dialog), title.value()->c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
    // Makes Cancel the default, so that a stray Enter does not confirm. The buttons must have been
    // added first, since the default is looked up among them.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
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
  // The page's later write replaces an existing file without asking, so the question has to be put
  // here.
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const auto filters = args.find("filters");
  if (filters != args.end()) add_filters(files, *filters);
  set_default_path(files, default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // This flag must agree with the select-multiple setting above: the handler uses it to choose
  // between fetching a list and fetching one name.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), (new DialogCall{respond, multiple && !saving}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// Operations that can do without a window are matched first, the window operations after the
// lookup below. File and opener work replies from a worker thread, the rest from the calling
// thread or a dialog handler.
void route_shell(const std::string& label, ShellMessage message, const dispatch::Reply& respond) {
  const std::string& op = message.op;
  const Json& args = message.args;
  if (is_file_operation(op)) {
    // The lambda copies op and args, because both refer into `message`, which is gone once this
    // function returns.
    lumora::task_pool().spawn([op, args, respond] { respond(run_file_operation(op, args, *app->scope)); });
    return;
  }
  if (op == "opener.open") {
    Result<std::string> target = shell_text(args, "target", op);
    if (!target.ok()) return respond(Answer::failure(target));
    lumora::task_pool().spawn([target = target.value(), respond] {
      const std::string path = path_env();
      Result<std::vector<std::string>> argv = opener_argv(target, *app->scope, process::find_in_path("xdg-open", path),
                                                          process::find_in_path("gio", path));
      if (!argv.ok()) return respond(Answer::failure(argv));
      Status started = launch_detached(argv.value());
      respond(started.ok() ? Answer::success(nullptr) : Answer::failure(started));
    });
    return;
  }
  if (op == "app.version") return respond(Answer::success(LUMORA_VERSION));
  if (op == "path.home") return respond(Answer::success(path_text_lossy(app->config.home_dir)));
  if (op == "dialog.open" || op == "dialog.save" || op == "dialog.ask") {
    return run_dialog(label, op, args, respond);
  }
  // From here on a window is required, so a label without one gets this error even when the
  // operation name is unknown as well.
  Window* window = find_window(label);
  if (!window) return respond(Answer::failure(std::string(kUntrustedSender)));
  if (op == "window.show") {
    // When the page is not in charge of showing the window, the call still succeeds and does
    // nothing.
    if (app->page_shows_window) show_window(*window, "page");
    return respond(Answer::success(nullptr));
  }
  if (op == "window.setTitle") {
    Result<std::string> title = shell_text(args, "title", op);
    if (!title.ok()) return respond(Answer::failure(title));
    gtk_window_set_title(GTK_WINDOW(window->window), title->c_str());
    return respond(Answer::success(nullptr));
  }
  if (op == "window.setZoom") {
    const auto factor = args.find("factor");
    // NaN compares false with both bounds and would pass them, so finiteness is tested on its own.
    // Both ends are accepted: 0.1 and 10 are valid, 0.09 is not.
    if (factor == args.end() || !factor->is_number() || !std::isfinite(factor->get<double>()) ||
        factor->get<double>() < 0.1 || factor->get<double>() > 10.0) {
      return respond(Answer::failure("invalid args `factor` for shell operation `window.setZoom`: expected a number from 0.1 to 10"));
    }
    webkit_web_view_set_zoom_level(window->view, factor->get<double>());
    return respond(Answer::success(nullptr));
  }
  if (op == "window.close") {
    // The reply goes first and the destruction is posted as a later task, so the window is not
    // torn down while its own request is being handled. The task looks the label up again, as the
    // window may have closed by then.
    respond(Answer::success(nullptr));
    post_to_main([label] {
      if (Window* closing = find_window(label)) gtk_widget_destroy(closing->window);
    });
    return;
  }
  respond(Answer::failure(std::string(kUnknownShellOperation) + op));
}

}  // namespace lumora::desktop::gtk
