/*
 * Cuts the agent's output into lines and acts on them one at a time, in the order they arrive.
 * `read_stream` owns a `Reader`, whose `handle` passes replies to the waiting requests, refuses or
 * stores agent requests, and gives the rest to `notify`. That method updates the connection's
 * maps, which other threads share under their own locks, before the page receives the event. The
 * end of a turn is settled on the task pool, so reading goes on meanwhile. `end_of_stream` must
 * come last: it waits for those tasks before it settles what is left.
 */
#include "core/agent/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "core/agent/sessions.h"
#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "core/agent/workspace.h"
#include "core/proposals/events.h"
#include "core/runtime/worker_pool.h"

namespace lumora::agent {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

// The result points into `object`, so it must not be used once the message has been moved or
// changed. Null covers both a missing key and a value that is no object, which lets lookups be
// chained without exceptions on odd input.
const OrderedJson* member(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Takes a null `object` so that the result of `member` can be passed straight in. A value of
// another type counts as absent: an id sent as the number 7 gives nothing, not "7".
std::optional<std::string> text_member(const OrderedJson* object, std::string_view key) {
  const OrderedJson* value = object ? member(*object, key) : nullptr;
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> thread_of(const OrderedJson& message) {
  return text_member(member(message, "params"), "threadId");
}

std::optional<std::string> turn_of(const OrderedJson& message) {
  const OrderedJson* params = member(message, "params");
  return text_member(params ? member(*params, "turn") : nullptr, "id");
}

bool stored_request(std::string_view method) {
  return std::find(std::begin(kStoredRequests), std::end(kStoredRequests), method) != std::end(kStoredRequests);
}

// An unreadable session list and an unknown thread both give nothing; callers then skip the
// proposal steps but still pass the agent's event on.
std::optional<Session> session_of_thread(const Backend& backend, const std::string& thread_id) {
  auto list = sessions(backend);
  if (!list.ok()) return std::nullopt;
  for (const Session& session : *list)
    if (session.id == thread_id) return session;
  return std::nullopt;
}

void emit(const Backend& backend, const Json& message) {
  backend.events().emit(proposals::codex_event(OrderedJson(message)));
}

constexpr std::string_view kFileChangeApproval = "item/fileChange/requestApproval";

// The workspace of the thread's running proposal, if it has one.
std::optional<std::filesystem::path> workspace_of(const Backend& backend, const std::optional<std::string>& thread) {
  if (!thread) return std::nullopt;
  auto proposal = running_proposal(backend, *thread);
  if (!proposal.ok() || !*proposal) return std::nullopt;
  auto root = proposals::root(backend, **proposal);
  if (!root.ok()) return std::nullopt;
  return *root;
}

// The fileChange item of an "item/started" or "item/completed", if it is one.
const OrderedJson* file_change_item(const OrderedJson& message) {
  const OrderedJson* params = member(message, "params");
  const OrderedJson* item = params ? member(*params, "item") : nullptr;
  const OrderedJson* type = item ? member(*item, "type") : nullptr;
  return type && type->is_string() && type->get<std::string>() == "fileChange" ? item : nullptr;
}

// The answer to an agent request the page cannot present, and the page's
// notice of it; the request itself never reaches the page.
void refuse(Connection& connection, const Backend& backend, const OrderedJson& request, const std::string& method) {
  Json error;
  error["code"] = kUnsupportedCode;
  error["message"] = std::string(kUnsupportedMessage);
  Json refusal;
  refusal["error"] = std::move(error);
  // The id goes back with the type it came with, since 7 and "7" are different ids. `handle` has
  // already made sure that the member exists.
  refusal["id"] = Json(request["id"]);
  (void)write(connection, refusal);

  Json params;
  params["method"] = method;
  const OrderedJson* request_params = member(request, "params");
  const OrderedJson* thread = request_params ? member(*request_params, "threadId") : nullptr;
  params["threadId"] = thread ? Json(*thread) : Json(nullptr);
  Json notice;
  notice["method"] = std::string(kUnsupportedRequestEvent);
  notice["params"] = std::move(params);
  emit(backend, notice);
}

// After "turn/completed": the proposal is finished before the page hears of
// the end, so everything the proposal services announce arrives first.
void complete_turn(const Backend& backend, const OrderedJson& message) {
  // Runs on a pool thread with its own copies of the backend and the message. Without a known
  // thread or session there is nothing to finish, yet the event below still goes out, so the page
  // learns that the turn ended.
  if (auto thread = thread_of(message)) {
    if (auto session = session_of_thread(backend, *thread)) {
      const ProposalLinks link = links(backend);
      (void)link.finish_turn(backend, session->project_id, *thread, turn_of(message));
      (void)link.finish_review(backend, session->project_id);
    }
  }
  backend.events().emit(proposals::codex_event(message));
}

// Used by the reader's thread alone, so `follow_ups` needs no lock. It holds the turn completions
// still running on the pool; their tasks capture no pointer to this object.
struct Reader {
  std::shared_ptr<Connection> connection;
  Backend backend;
  std::vector<std::future<void>> follow_ups;

  void collect_finished() {
    std::erase_if(follow_ups, [](std::future<void>& task) {
      // A zero wait only polls, so a running completion never delays the next line. `get` rethrows
      // what the task threw; it is swallowed here so that one failed completion cannot cost the
      // line about to be handled.
      if (task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
      try {
        task.get();
      } catch (...) {
      }
      return true;
    });
  }

  void handle(std::string_view line) {
    collect_finished();
    // One bad byte costs that line only, not the connection and every turn on it.
    if (!is_valid_utf8(line)) return;
    auto parsed = parse_ordered_json(line);
    if (!parsed.ok()) return;
    OrderedJson& message = *parsed;
    const OrderedJson* method_value = member(message, "method");
    if (!method_value) {
      receive_response(*connection, message);
      return;
    }
    // A copy, because the message is moved away below while the name is still needed. A method
    // that is not a string becomes empty: with an id it is refused as unknown, without one it
    // reaches the page as a plain notification.
    const std::string method = method_value->is_string() ? method_value->get<std::string>() : std::string();
    if (member(message, "id")) {
      if (!stored_request(method)) {
        refuse(*connection, backend, message, method);
        return;
      }
      // Must come before the request is stored, so that the stored copy and the one sent to the
      // page both carry the file list.
      if (method == kFileChangeApproval) describe_file_change(message);
      if (auto requests = connection->server_requests.lock(); requests.ok())
        (**requests)[request_key(message["id"])] = message;
    }
    notify(method, std::move(message));
  }

  // Adds to a file change request the files of its item, which the agent
  // announced before asking: the answer is checked against them, and the
  // page shows them.
  void describe_file_change(OrderedJson& request) {
    OrderedJson& params = request["params"];
    if (!params.is_object()) return;
    const auto thread = thread_of(request);
    const auto item = text_member(&params, "itemId");
    // Stays empty when the item was never announced or its turn has already ended; the request is
    // then described with no paths rather than dropped.
    std::vector<std::string> paths;
    if (thread && item) {
      if (auto changes = connection->file_changes.lock(); changes.ok()) {
        if (auto found = (*changes)->find({*thread, *item}); found != (*changes)->end()) paths = found->second;
      }
    }
    params["lumora"] = describe_changes(paths, workspace_of(backend, thread));
  }

  // Keeps the files of a fileChange item; once it has changed them, tells the
  // page of any outside the workspace (the scratch folder beside it aside).
  void follow_file_change(const std::string& method, const OrderedJson& message) {
    const OrderedJson* item = file_change_item(message);
    const auto thread = thread_of(message);
    const auto id = item ? text_member(item, "id") : std::nullopt;
    if (!item || !thread || !id) return;
    const std::vector<std::string> paths = changed_paths(*item);
    // Written at the start of the item and again at its completion, so the later list replaces the
    // earlier one. The lock ends with this statement, before the workspace lookup and the events
    // below.
    if (auto changes = connection->file_changes.lock(); changes.ok()) (**changes)[{*thread, *id}] = paths;
    const auto status = text_member(item, "status");
    // A missing status also stops here: an empty optional differs from "completed".
    if (method != "item/completed" || status != "completed") return;
    const auto workspace = workspace_of(backend, thread);
    if (!workspace) return;
    Json outside = Json::array();
    for (const std::string& path : paths) {
      // Lexically: a report, not a grant.
      const std::filesystem::path named =
          (std::filesystem::path(path).is_absolute() ? std::filesystem::path(path) : *workspace / path).lexically_normal();
      // With the workspace at /p/w, "a/../b" becomes /p/w/b and is skipped, while "../x" becomes
      // /p/x and is reported unless it lies in the scratch folder. The notice carries the path as
      // the agent wrote it, not the normalized form.
      if (inside_workspace(OrderedJson(named.native()), *workspace).ok()) continue;
      if (inside_workspace(OrderedJson(named.native()), workspace->parent_path() / proposals::kScratchFolder).ok()) continue;
      outside.push_back(path);
    }
    if (outside.empty()) return;
    Json notice;
    notice["method"] = std::string(kOutsideChangeEvent);
    notice["params"] = Json{{"paths", std::move(outside)}, {"threadId", *thread}};
    emit(backend, notice);
  }

  void notify(const std::string& method, OrderedJson message) {
    if (method == "turn/started") {
      auto thread = thread_of(message);
      auto turn = turn_of(message);
      if (thread && turn) {
        // Recorded before the event is emitted at the end of this method, so the running turn can
        // be looked up by the time the page hears of it.
        if (auto turns = connection->active_turns.lock(); turns.ok()) (**turns)[*thread] = *turn;
        if (auto session = session_of_thread(backend, *thread))
          (void)links(backend).confirm_review_start(backend, session->project_id);
      }
    } else if (method == "serverRequest/resolved") {
      const OrderedJson* params = member(message, "params");
      const OrderedJson* id = params ? member(*params, "requestId") : nullptr;
      // The key must be built exactly as when the request was stored, hence `request_key` on both
      // sides. An id that is not in the map erases nothing.
      if (auto requests = connection->server_requests.lock(); requests.ok())
        (*requests)->erase(request_key(id ? *id : OrderedJson(nullptr)));
    } else if (method == "item/started" || method == "item/completed") {
      if (file_change_item(message)) {
        // Emitted first so that the page knows the item before any notice about its paths. The
        // return keeps the shared emit at the end from sending it twice.
        backend.events().emit(proposals::codex_event(message));
        follow_file_change(method, message);
        return;
      }
    } else if (method == "turn/completed") {
      if (auto thread = thread_of(message)) {
        // What belongs to the thread's turn is dropped at once, on the reader's thread, so a later
        // line for the same thread cannot have its new entries wiped by a slow completion. Entries
        // of other threads stay.
        if (auto turns = connection->active_turns.lock(); turns.ok()) (*turns)->erase(*thread);
        if (auto requests = connection->server_requests.lock(); requests.ok())
          std::erase_if(**requests, [&](const auto& entry) { return thread_of(entry.second) == thread; });
        if (auto changes = connection->file_changes.lock(); changes.ok())
          std::erase_if(**changes, [&](const auto& entry) { return entry.first.first == *thread; });
      }
      // `complete_turn` emits this event itself once the proposal is finished, which is why the
      // branch returns instead of reaching the emit below.
      follow_ups.push_back(task_pool().submit(
          [backend = backend, message = std::move(message)] { complete_turn(backend, message); }));
      return;
    }
    backend.events().emit(proposals::codex_event(std::move(message)));
  }

  void end_of_stream(const std::optional<std::string_view>& error = std::nullopt) {
    (void)stop(*connection);
    // Completions already queued must end before the sessions are settled below: a turn that did
    // finish is then recorded by `finish_turn` before `finish_thread` treats what remains as
    // interrupted. Their exceptions are dropped so that the remaining steps still run.
    for (auto& task : follow_ups) {
      try {
        task.get();
      } catch (...) {
      }
    }
    follow_ups.clear();
    fail_pending(*connection, kProcessExited);
    if (auto list = sessions(backend); list.ok()) {
      const ProposalLinks link = links(backend);
      for (const Session& session : *list) {
        (void)link.finish_thread(backend, session.project_id, session.id, true);
        (void)link.finish_review(backend, session.project_id);
      }
    }
    {
      AgentState& agent = state(backend);
      // The slot is emptied before "connection/closed" goes out, and the lock is released by then,
      // so whoever reacts to the event no longer finds this connection there.
      std::lock_guard lock(agent.connection_mutex);
      // A newer process stored meanwhile is never removed.
      if (agent.connection == connection) agent.connection.reset();
    }
    Json closed;
    closed["method"] = std::string(kConnectionClosedEvent);
    closed["params"] = Json::object();
    if (error) closed["params"]["error"] = std::string(*error);
    emit(backend, closed);
  }
};

}  // namespace

void read_stream(process::UniqueFd output, std::shared_ptr<Connection> connection, Backend backend) {
  Reader reader{std::move(connection), std::move(backend), {}};
  std::string pending;
  char chunk[kReadBuffer];
  const auto handle = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      reader.handle(line);
    } catch (const std::exception&) {
      // A message we could not handle is dropped; the stream goes on.
    }
  };
  // Bytes of `pending` already searched for a line end: each byte is
  // searched once, however long the line it belongs to.
  std::size_t searched = 0;
  std::optional<std::string_view> error;
  while (!error) {
    const ssize_t got = ::read(output.get(), chunk, sizeof chunk);
    // A signal can interrupt the read without the stream having ended, so it is retried. Any other
    // failure counts as the end of the output.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // With "ab" left over and searched, reading "c\nd" gives "abc\nd": the search starts at 2,
    // finds the end at 3 and handles "abc". The next starts at 4 and finds nothing, so "d" is kept
    // with `searched` at 1.
    for (std::size_t end; (end = pending.find('\n', std::max(start, searched))) != std::string::npos; start = end + 1) {
      // Leaves `start` at the overlong line, so the erase below keeps it whole and the size check
      // after it ends the loop with an error. A line of exactly the limit is still handled.
      if (end - start > kMaxAgentLineBytes) break;
      handle(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
    searched = pending.size();
    // An agent that never ends its line would take all memory.
    if (pending.size() > kMaxAgentLineBytes) error = kAgentLineTooLong;
  }
  if (error) pending.clear();
  // Output may end without a last line feed; what remains is then handled as a line. After an
  // overlong line it was cleared above, so a fragment is never parsed.
  if (!pending.empty()) handle(pending);
  std::string().swap(pending);
  output.reset();
  reader.end_of_stream(error);
}

void drain_errors(process::UniqueFd errors) {
  // Kept flowing whatever it carries: an agent blocked on a full error pipe
  // would stop answering.
  char chunk[kReadBuffer];
  for (;;) {
    const ssize_t got = ::read(errors.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, and a failure other than an interruption ends the drain as
    // well.
    if (got <= 0) return;
  }
}

}  // namespace lumora::agent
