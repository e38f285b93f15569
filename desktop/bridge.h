// The page-host bridge (docs/bridge.md), the parts that need no window: the
// script injected into each window, the messages it posts, the replies and
// the event calls the host sends back.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/dispatch.h"

namespace lumora::desktop {

inline constexpr std::string_view kMessageHandlerName = "lumora";
inline constexpr std::string_view kAppOrigin = "lumora://app";
inline constexpr std::string_view kStartUrl = "lumora://app/index.html";
inline constexpr std::string_view kMalformedMessage = "Malformed bridge message";
inline constexpr std::string_view kUntrustedSender = "Message refused: not from the application page";

struct InvokeMessage {
  std::string command;
  Json args;  // always an object
};

struct ShellMessage {
  std::string op;
  Json args;  // always an object
};

using BridgeMessage = std::variant<InvokeMessage, ShellMessage>;

// Reads one posted message. The token proves that the message comes from the
// script the host injected into a top frame of its own page: other frames
// and other scripts can reach the handler but never see the token.
Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view token);

// {"ok":true,"value":…} or {"ok":false,"error":…,"kind":…} as JSON text.
std::string encode_reply(const dispatch::Answer& answer);

// The document-start script that defines window.__LUMORA__ for one window.
std::string bridge_script(std::string_view label, std::string_view token);

// The script that hands one host event to the page's listeners.
std::string emit_script(std::string_view name, const OrderedJson& payload);

// Whether a page address belongs to the application (scheme and host exact).
bool is_app_url(std::string_view uri);

// A fresh random token for one process.
std::string make_bridge_token();

}  // namespace lumora::desktop
