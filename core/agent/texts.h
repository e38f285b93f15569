// The fixed texts of the agent bridge, shared by the code and its tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumora::agent {

// The agent's version that the conformance tests run against (the tests'
// install script reads it from here). The status reports it, so that the
// page can say when the installed agent is another version.
inline constexpr std::string_view kTestedVersion = "0.177.3";

// Names the page's install command (npm into the user's ~/.local, no root),
// of the tested version: the contract table holds both to the same text.
inline constexpr std::string_view kNotFound =
    "Codex was not found. Install it (npm install -g --prefix ~/.local @openai/codex@0.177.3), or set its executable "
    "path in Settings.";
static_assert(kNotFound.find(kTestedVersion) != std::string_view::npos, "the install command names the tested version");
inline constexpr std::string_view kCannotStart = "Cannot start Codex: ";
inline constexpr std::string_view kInvalidPath =
    "The Codex path must be the absolute path of an executable file";

inline constexpr std::string_view kTimedOut = "Codex request timed out; check the session before retrying";
inline constexpr std::string_view kShutdownDisconnect = "Codex disconnected: backend is shutting down";
inline constexpr std::string_view kProcessExited = "Codex process exited";
// The longest line the agent may write; a longer one ends its connection,
// which "connection/closed" then gives as its `error`.
inline constexpr std::size_t kMaxAgentLineBytes = std::size_t(64) << 20;
inline constexpr std::string_view kAgentLineTooLong =
    "The agent sent a message longer than 64 MB, so Lumora closed the connection. Reconnect and resume the session.";

inline constexpr std::string_view kUnknownProjectSession = "Unknown project session";
inline constexpr std::string_view kUnknownThreadAction = "Unknown thread action";
inline constexpr std::string_view kUnknownAccountAction = "Unknown account action";
inline constexpr std::string_view kDefaultTitle = "Chat";

// What the agent is told when it asks for something the page cannot present.
inline constexpr int kUnsupportedCode = -32601;
inline constexpr std::string_view kUnsupportedMessage = "Interaction not supported by Lumora";

// Who we are in the handshake.
inline constexpr std::string_view kClientName = "lumora";
inline constexpr std::string_view kClientTitle = "Lumora";
inline constexpr std::string_view kClientVersion = "0.1.0";

// Files in the application data directory.
inline constexpr std::string_view kPathFile = "codex-path.txt";
inline constexpr std::string_view kSessionsFile = "sessions.json";

// Messages the bridge adds to the agent's own on "codex-event".
inline constexpr std::string_view kUnsupportedRequestEvent = "lumora/unsupportedRequest";
inline constexpr std::string_view kConnectionClosedEvent = "connection/closed";
// A file change the agent made outside its proposal's workspace: {threadId, paths}.
inline constexpr std::string_view kOutsideChangeEvent = "lumora/outsideChange";

}  // namespace lumora::agent
