// Chat sessions: the system's index of the agent threads that chats of each
// project use, kept for all projects in "sessions.json" in the data folder,
// in the order the sessions were recorded. Readers never cache it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::agent {

struct Session {
  std::string project_id;
  std::string id;  // the agent's thread id: one session per thread in the whole file
  std::string title;
};

// Written as {projectId, id, title}.
void to_json(OrderedJson& json, const Session& session);

// The file's content as a list: every element an object holding the three
// members as texts, once each; other members are dropped.
Result<std::vector<Session>> parse_sessions(std::string_view text);

// The whole list; a missing file is the empty list, an unreadable or
// malformed one the reader's or parser's text.
Result<std::vector<Session>> sessions(const Backend& backend);

// The first session of `project_id` whose thread is `thread_id`, both exact.
const Session* find_session(const std::vector<Session>& list, std::string_view project_id,
                            std::string_view thread_id);

// One read, change and save under the sessions lock. `change` returns
// whether to save, or an error that leaves the file as it was.
Status update_sessions(const Backend& backend, const std::function<Result<bool>(std::vector<Session>&)>& change);

// The turn start's record of a chat seen for the first time: appended unless
// a session of that thread exists in any project (which keeps its title).
// True when it was appended.
Result<bool> record_session(const Backend& backend, Session session);

// Removes the sessions of a thread (a start that recorded it was undone).
Status forget_session(const Backend& backend, std::string_view thread_id);

// A new session's title: the first 70 code points of the prompt.
std::string session_title(std::string_view prompt);

// `codex_sessions`: the project's sessions, newest first.
Result<OrderedJson> codex_sessions(const Backend& backend, std::string_view project_id);

// `codex_thread`: "rename" (no agent needed), "read", "delete", "archive".
Result<OrderedJson> codex_thread(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                                 std::string_view action, const std::optional<std::string>& title);

}  // namespace lumora::agent
