/*
 * Keeps the index of chat sessions in one JSON file and answers the list, rename, read, delete and
 * archive commands from it. Each change passes through update_sessions, which loads the list,
 * hands it to a callback and saves it under one lock; lookups load the file afresh without that
 * lock. Rename touches the index alone, while read, delete and archive first find the session
 * there and then ask the agent. A session leaves the index only after the agent has accepted the
 * delete or archive.
 */
#include "core/agent/sessions.h"

#include "core/agent/connection.h"
#include "core/agent/start.h"
#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "core/base/files.h"
#include "core/base/strict_json.h"
#include "core/projects/atomic.h"
#include "core/projects/registry.h"

namespace lumora::agent {
namespace {


// Counted in code points, not bytes: 70 characters of four bytes each make a title of 280 bytes.
constexpr std::size_t kTitleCodePoints = 70;
// The order decides which problem is reported first: an empty object fails on `projectId`.
constexpr const char* kFields[] = {"projectId", "id", "title"};
constexpr int kTurnsPerPage = 50;
// With 50 turns asked for per page, the loop requests at most 50,000 turns.
constexpr int kMaxTurnPages = 1000;

// Checks presence and type of all three members before reading them, so the conversions below
// cannot throw. An empty text passes.
Result<Session> session_from_json(const Json& value) {
  if (!value.is_object()) return fail("invalid type: expected a session object");
  for (const char* key : kFields) {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for field `") + key + "`, expected a string");
  }
  return Session{value["projectId"].get<std::string>(), value["id"].get<std::string>(),
                 value["title"].get<std::string>()};
}

// Rewrites the whole file, so the caller must hold the sessions lock from its read onwards. Each
// element is converted by to_json below.
Status save_sessions(const Backend& backend, const std::vector<Session>& list) {
  auto dir = projects::data_dir(backend);
  if (!dir.ok()) return fail(dir.error());
  OrderedJson array = OrderedJson::array();
  for (const Session& session : list) array.push_back(session);
  return projects::save_json(*dir / kSessionsFile, array);
}

// The conversation of a thread: its record, read without its turns, then its
// turns oldest first with every item, page by page (reading the whole history
// at once is deprecated). The turns go where the whole read would put them.
Result<OrderedJson> read_thread(Connection& agent, std::string_view thread_id) {
  Json params;
  params["threadId"] = std::string(thread_id);
  auto read = call(agent, "thread/read", params);
  if (!read.ok()) return read;
  OrderedJson turns = OrderedJson::array();
  // Empty for the first page, whose request therefore carries no cursor.
  std::optional<std::string> cursor;
  // A cursor that never ends is the agent's fault; the pages read so far are shown.
  for (int page = 0; page < kMaxTurnPages; ++page) {
    Json list;
    list["itemsView"] = "full";
    list["limit"] = kTurnsPerPage;
    list["sortDirection"] = "asc";
    list["threadId"] = std::string(thread_id);
    if (cursor) list["cursor"] = *cursor;
    auto got = call(agent, "thread/turns/list", std::move(list));
    // One failed page fails the whole read; the turns gathered so far are not returned.
    if (!got.ok()) return got;
    // A page without a `data` list adds nothing, but its cursor is still followed.
    if (auto data = got->find("data"); data != got->end() && data->is_array())
      for (auto& turn : *data) turns.push_back(std::move(turn));
    auto next = got->find("nextCursor");
    // A missing or null cursor marks the last page. A cursor equal to the one just sent would
    // fetch the same page again, so it ends the loop too.
    if (next == got->end() || !next->is_string() || next->get<std::string>() == cursor) break;
    cursor = next->get<std::string>();
  }
  // Replaces whatever `turns` the record came with. A record without a `thread` object is returned
  // as it came.
  if (auto thread = read->find("thread"); thread != read->end() && thread->is_object()) (*thread)["turns"] = std::move(turns);
  return read;
}

}  // namespace

// A member repeated inside one session makes the file unreadable (a plain
// JSON reader would silently keep the last one).
Result<std::vector<Session>> parse_sessions(std::string_view text) {
  // All or nothing: one bad element fails the whole list, so a later save cannot silently drop the
  // sessions that were not understood.
  auto parsed = parse_strict_json(text);
  if (!parsed.ok()) return fail(parsed.error());
  if (!parsed->is_array()) return fail("invalid type: expected a list of sessions");
  std::vector<Session> list;
  for (const Json& item : *parsed) {
    auto session = session_from_json(item);
    if (!session.ok()) return fail(session.error());
    list.push_back(std::move(session).value());
  }
  return list;
}

void to_json(OrderedJson& json, const Session& session) {
  json = OrderedJson::object();
  json["projectId"] = session.project_id;
  json["id"] = session.id;
  json["title"] = session.title;
}

Result<std::vector<Session>> sessions(const Backend& backend) {
  auto dir = projects::data_dir(backend);
  if (!dir.ok()) return fail(dir.error());
  // A pipe, a device or a huge file put in its place is refused at once:
  // every chat command reads this file.
  auto text = read_state_file(*dir / kSessionsFile);
  if (!text.ok()) return std::move(text).take_error();
  // The outer result tells a failed read, the inner empty value a file that is not there. A file
  // that exists but is empty goes on to the parser.
  if (!*text) return std::vector<Session>{};
  return parse_sessions(**text);
}

// The pointer leads into the caller's list and lasts only as long as that list is alive and
// unchanged. Null also when the thread belongs to another project, which keeps commands of one
// project off the threads of another.
const Session* find_session(const std::vector<Session>& list, std::string_view project_id,
                            std::string_view thread_id) {
  for (const Session& session : list)
    if (session.id == thread_id && session.project_id == project_id) return &session;
  return nullptr;
}

Status update_sessions(const Backend& backend, const std::function<Result<bool>(std::vector<Session>&)>& change) {
  // Held until the function returns, past the save. Otherwise two callers could read the same list
  // and the later save would erase the earlier change.
  auto lock = state(backend).sessions_lock.lock();
  if (!lock.ok()) return fail(lock.error());
  auto list = sessions(backend);
  if (!list.ok()) return fail(list.error());
  auto changed = change(*list);
  if (!changed.ok()) return fail(changed.error());
  // Answering false also discards any edits the callback made to its copy of the list.
  if (!*changed) return {};
  return save_sessions(backend, *list);
}

Result<bool> record_session(const Backend& backend, Session session) {
  bool added = false;
  LUMORA_TRY(update_sessions(backend, [&](std::vector<Session>& list) -> Result<bool> {
    // Only the thread is compared, not the project, which keeps one session per thread in the
    // whole file.
    for (const Session& existing : list)
      if (existing.id == session.id) return false;
    list.push_back(std::move(session));
    // Sets the captured flag and answers true, which asks for the save.
    return added = true;
  }));
  return added;
}

Status forget_session(const Backend& backend, std::string_view thread_id) {
  return update_sessions(backend, [&](std::vector<Session>& list) -> Result<bool> {
    // The count of removed sessions decides the save: with no match it is 0, the file is not
    // rewritten and the call still succeeds.
    return std::erase_if(list, [&](const Session& session) { return session.id == thread_id; }) > 0;
  });
}

// Each round takes one lead byte and the continuation bytes after it, so valid UTF-8 is never cut
// inside a character. In "aé" (61 C3 A9) the first round ends at 1 and the second at 3, because A9
// & C0 is 80. A shorter prompt is returned whole.
std::string session_title(std::string_view prompt) {
  std::size_t end = 0;
  for (std::size_t points = 0; end < prompt.size() && points < kTitleCodePoints; ++points) {
    // Continuation bytes belong to the code point before them.
    ++end;
    while (end < prompt.size() && (static_cast<unsigned char>(prompt[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(prompt.substr(0, end));
}

Result<OrderedJson> codex_sessions(const Backend& backend, std::string_view project_id) {
  // Looked up only for its error: an unknown project fails instead of looking like one without
  // chats.
  auto project = projects::get(backend, project_id);
  if (!project.ok()) return fail(project.error());
  auto list = sessions(backend);
  if (!list.ok()) return fail(list.error());
  OrderedJson result = OrderedJson::array();
  // New sessions are appended, so walking backwards gives the newest first: A, B, C in the file
  // come out as C, B, A. A rename does not move a session.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (it->project_id != project_id) continue;
    Json entry;
    entry["id"] = it->id;
    entry["projectId"] = it->project_id;
    entry["title"] = it->title;
    result.push_back(OrderedJson(entry));
  }
  return result;
}

Result<OrderedJson> codex_thread(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                                 std::string_view action, const std::optional<std::string>& title) {
  if (action == "rename") {
    LUMORA_TRY(update_sessions(backend, [&](std::vector<Session>& list) -> Result<bool> {
      for (Session& session : list) {
        if (session.id != thread_id || session.project_id != project_id) continue;
        // Only an absent title becomes the default; an empty one is stored as given.
        session.title = title ? *title : std::string(kDefaultTitle);
        return true;
      }
      return fail(std::string(kUnknownProjectSession));
    }));
    return OrderedJson(nullptr);
  }

  auto list = sessions(backend);
  if (!list.ok()) return fail(list.error());
  // Checked before connecting, so a thread that the project does not own neither starts the agent
  // nor reaches it.
  if (!find_session(*list, project_id, thread_id)) return fail(std::string(kUnknownProjectSession));
  // Started before the action is looked at: an unknown action starts the agent too.
  auto agent = connection(backend);
  if (!agent.ok()) return fail(agent.error());

  if (action == "read") return read_thread(**agent, thread_id);
  Json params;
  params["threadId"] = std::string(thread_id);
  if (action != "delete" && action != "archive") return fail(std::string(kUnknownThreadAction));
  // Only delete and archive need the project unlocked; a read has already returned and works
  // during a running turn.
  LUMORA_TRY(links(backend).assert_unlocked(backend, std::string(project_id)));
  auto result = call(**agent, action == "delete" ? "thread/delete" : "thread/archive", std::move(params));
  if (!result.ok()) return result;
  // Comes after the agent's success: a refused delete or archive leaves the session listed, so it
  // can be tried again.
  LUMORA_TRY(forget_session(backend, thread_id));
  return result;
}

}  // namespace lumora::agent
