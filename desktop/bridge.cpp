/*
 * Carries calls from the page to the host and events back, all as JSON text. The injected script
 * adds the token to each message and posts it; parse_bridge_message checks that token and yields a
 * command or a shell operation, and encode_reply writes the answer the script unpacks. Events go
 * the other way, as a script from emit_script that calls the page's __emit. The token given to
 * bridge_script must be the one given to parse_bridge_message, or every call is refused.
 */
#include "desktop/bridge.h"

#include <cstdio>
#include <random>

#include "core/dispatch/request.h"

namespace lumora::desktop {

namespace {

constexpr std::string_view kArgsNotObject = "Arguments must be an object";

// Kept readable rather than minified: it is the whole page-side half of the
// bridge. Placeholders: @LABEL@ and @TOKEN@ (JSON strings).
constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  if (window.top !== window || location.protocol !== "lumora:" || location.host !== "app") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.lumora;
  if (!handler || window.__LUMORA__) return;
  // Taken now, before any page script runs, so a script that replaces the
  // handler object later cannot see what is posted.
  var post = handler.postMessage.bind(handler);
  var token = @TOKEN@;
  var listeners = new Map();
  function send(message) {
    var text;
    try {
      message.token = token;
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then(function (reply) {
      return JSON.parse(reply);
    });
  }
  function settle(reply) {
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  function argsObject(args) {
    return args === undefined || args === null ? {} : args;
  }
  var bridge = Object.freeze({
    label: @LABEL@,
    invoke: function (command, args) {
      return send({ kind: "invoke", command: String(command), args: argsObject(args) }).then(settle);
    },
    // The whole reply, a failure with its kind: {ok, value} or {ok, error, kind}.
    call: function (command, args) {
      return send({ kind: "invoke", command: String(command), args: argsObject(args) });
    },
    shell: function (op, args) {
      return send({ kind: "shell", op: String(op), args: argsObject(args) }).then(settle);
    },
    listen: function (event, handler) {
      var name = String(event);
      var set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      var entry = { handler: handler };
      set.add(entry);
      return function () {
        set.delete(entry);
      };
    },
    __emit: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (entry) {
        try {
          entry.handler(payload);
        } catch (e) {
          console.error(e);
        }
      });
    },
  });
  Object.defineProperty(window, "__LUMORA__", { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

std::string json_text(const OrderedJson& value) {
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw, and one bad file name in
  // a result would lose the whole reply.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains its own placeholder is
  // not expanded again and the loop ends.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Moves the arguments out of the message: a copy would recurse through them.
Result<Json> object_args(Json& message) {
  const auto it = message.find("args");
  // Missing and null arguments both count as {}, while an array or a string is an error.
  if (it == message.end() || it->is_null()) return Json::object();
  if (!it->is_object()) return fail(std::string(kArgsNotObject));
  return std::move(*it);
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view token) {
  Result<Json> parsed = dispatch::parse_request(text);
  // Excessive nesting keeps its own message so the caller can tell it from bad JSON; other parse
  // errors become the general one.
  if (!parsed.ok() && parsed.error() == dispatch::kRequestTooDeep) return std::move(parsed).take_error();
  if (!parsed.ok() || !parsed->is_object()) return fail(std::string(kMalformedMessage));
  Json& message = parsed.value();
  const auto sent_token = message.find("token");
  // The token is checked before kind, command or arguments are looked at. An empty host token
  // refuses everything, or a message with an empty token would match it. The string test must
  // precede get_ref, which requires that type.
  if (token.empty() || sent_token == message.end() || !sent_token->is_string() ||
      sent_token->get_ref<const std::string&>() != token) {
    return fail(std::string(kUntrustedSender));
  }
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return fail(std::string(kMalformedMessage));
  // The kind picks the member that holds the name: "invoke" reads "command", "shell" reads "op".
  // Any other kind leaves the key empty and is refused.
  const std::string key = *kind == "invoke" ? "command" : *kind == "shell" ? "op" : "";
  if (key.empty()) return fail(std::string(kMalformedMessage));
  const auto name = message.find(key);
  if (name == message.end() || !name->is_string()) return fail(std::string(kMalformedMessage));
  // The arguments are moved from but not erased, so the name iterator into the same message stays
  // valid for the lines below.
  Result<Json> args = object_args(message);
  if (!args.ok()) return std::move(args).take_error();
  if (key == "command") return BridgeMessage{InvokeMessage{name->get<std::string>(), std::move(args.value())}};
  return BridgeMessage{ShellMessage{name->get<std::string>(), std::move(args.value())}};
}

// Exactly one side is filled: value on success, error and kind on failure. The script's settle
// chooses by "ok", so that member must be present in both.
std::string encode_reply(const dispatch::Answer& answer) {
  OrderedJson reply = OrderedJson::object();
  reply["ok"] = answer.ok;
  if (answer.ok) reply["value"] = answer.value;
  else {
    reply["error"] = answer.error;
    reply["kind"] = error_kind_name(answer.kind);
  }
  return json_text(reply);
}

std::string bridge_script(std::string_view label, std::string_view token) {
  std::string script(kBridgeScript);
  // The JSON text brings its own quotes and escapes: label main goes in as "main" with quotes.
  // That is why the placeholders stand unquoted in the script.
  replace_all(script, "@LABEL@", json_text(OrderedJson(std::string(label))));
  replace_all(script, "@TOKEN@", json_text(OrderedJson(std::string(token))));
  return script;
}

std::string emit_script(std::string_view name, const OrderedJson& payload) {
  // The leading test makes the call do nothing in a document where the bridge was not installed.
  // The payload is pasted in as a literal, so it needs no parsing on the page.
  return "window.__LUMORA__ && window.__LUMORA__.__emit(" + json_text(OrderedJson(std::string(name))) + ", " +
         json_text(payload) + ");";
}

bool is_app_url(std::string_view uri) {
  return uri == kAppOrigin || uri.starts_with(std::string(kAppOrigin) + "/");
}

std::string make_bridge_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char chunk[9];
    // Zero padding keeps each chunk at eight digits, so four make 32 characters. The ninth byte of
    // the buffer holds the terminator.
    std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(device()));
    token += chunk;
  }
  return token;
}

}  // namespace lumora::desktop
