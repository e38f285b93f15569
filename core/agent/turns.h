// A chat's turns: sending a message (the turn runs in the chat's proposal
// workspace), steering or interrupting the running turn, and answering the
// agent's approval and input requests within the workspace's limits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::agent {

inline constexpr std::string_view kMissingThreadId = "Missing thread ID";
inline constexpr std::string_view kUnknownSession = "Unknown session";
inline constexpr std::string_view kRequestResolved = "Request already resolved";
inline constexpr std::string_view kSessionMessage = "lumora/session";

// Named points of a turn start at which the crash tests stop the process
// (LUMORA_CRASH_AT), in the order a start reaches them.
inline constexpr std::string_view kCrashProposalBegun = "agent-proposal-begun";
inline constexpr std::string_view kCrashThreadBound = "agent-thread-bound";
inline constexpr std::string_view kCrashSessionRecorded = "agent-session-recorded";
inline constexpr std::string_view kCrashTurnStarted = "agent-turn-started";

// The arguments of `codex_send`; `main_document` plays no part.
struct SendRequest {
  std::string project_id;
  std::optional<std::string> thread_id;
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::vector<std::string> images;
  std::optional<std::string> main_document;
  std::optional<std::string> history_prompt;
  std::optional<std::string> chat_id;
};

// Begins (or reuses) the chat's proposal, opens or resumes its thread there,
// records the session and starts the turn; {proposalId, threadId, turn}.
// Turn starts run one at a time under the service lock. A failure after the
// proposal began finishes it as interrupted, so the chat is never left busy.
Result<OrderedJson> codex_send_for_chat(const Backend& backend, const SendRequest& request);

// Steers the running turn with `prompt`, or interrupts it when there is none.
Result<OrderedJson> codex_control(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                                  std::string_view turn_id, const std::optional<std::string>& prompt);

// Answers a pending agent request. Fails closed: the answer must belong to a
// running proposal's thread, choose a decision the request offers, and grant
// nothing outside the proposal's workspace or beyond the turn.
Status codex_respond(const Backend& backend, const OrderedJson& id, const OrderedJson& result);

// The checks of an answer against a proposal workspace, on their own: the
// request as the agent sent it, the user's answer and the workspace folder.
Status check_answer(const OrderedJson& request, const OrderedJson& result, const std::filesystem::path& workspace);

}  // namespace lumora::agent
