// The bridge's window side: a page's posted message becomes one command or
// shell operation, and its answer goes back through the call's reply.
#include <memory>
#include <string>

#include "desktop/app_gtk.h"
#include "desktop/backend_host.h"
#include "desktop/integration.h"
#include "desktop/main_thread.h"

namespace lumora::desktop::gtk {

namespace {

using dispatch::Answer;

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

// The table's policies decide where each command runs: the window commands
// here on the main thread, everything else on the pool.
void route_invoke(const std::string& label, InvokeMessage message, const dispatch::Reply& respond) {
  dispatch::Caller caller{label, desktop_events(&deliver_to_all, label)};
  dispatch::dispatch(app->table, *app->backend, std::move(message.command), std::move(message.args),
                     std::move(caller), respond);
}

}  // namespace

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
    respond(Answer::failure(message));
    return TRUE;
  }
  if (auto* invoke = std::get_if<InvokeMessage>(&message.value())) {
    route_invoke(label, std::move(*invoke), respond);
  } else {
    route_shell(label, std::move(std::get<ShellMessage>(message.value())), respond);
  }
  return TRUE;
}

}  // namespace lumora::desktop::gtk
