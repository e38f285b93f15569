#include "core/agent/turns.h"

#include <mutex>

#include "core/agent/connection.h"
#include "core/agent/instructions.h"
#include "core/agent/prompt.h"
#include "core/agent/sessions.h"
#include "core/agent/start.h"
#include "core/agent/state.h"
#include "core/agent/texts.h"
#include "core/agent/workspace.h"
#include "core/base/crash_point.h"
#include "core/base/files.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/proposals/events.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/lock.h"
#include "core/proposals/review_storage.h"
#include "core/proposals/store.h"
#include "core/proposals/turns.h"

namespace lumora::agent {
namespace {

namespace fs = std::filesystem;

// The texts of the answer checks, word for word what the page shows.
constexpr std::string_view kTurnScopeOnly = "Proposal permissions must be limited to the current turn";
constexpr std::string_view kInvalidPermissions = "Invalid permissions";
constexpr std::string_view kUnsupportedExpansion = "Unsupported permission expansion for an isolated proposal";
constexpr std::string_view kInvalidFilesystem = "Invalid filesystem permissions";
constexpr std::string_view kUnsupportedFilesystem =
    "Unsupported filesystem permission expansion for an isolated proposal";
constexpr std::string_view kUnscopedFilesystem = "Unscoped filesystem permissions are not allowed for proposals";
constexpr std::string_view kPersistentAmendment = "Persistent approval amendments are unavailable in isolated proposals";
// Our own: answers that cannot be tied to a running proposal, and choices
// the request did not offer, are refused rather than passed on unchecked.
constexpr std::string_view kNoRunningProposal = "This request does not belong to a running proposal";
constexpr std::string_view kDecisionNotOffered = "This answer is not one the request offers";
constexpr std::string_view kUnknownChange = "The files of this change are not known: it can only be declined";

constexpr std::string_view kPermissionsRequest = "item/permissions/requestApproval";
constexpr std::string_view kElicitationRequest = "mcpServer/elicitation/request";
constexpr std::string_view kCommandApproval = "item/commandExecution/requestApproval";
constexpr std::string_view kFileChangeApproval = "item/fileChange/requestApproval";

// The texts of failures after which the agent process cannot be trusted to
// answer again: a time-out, a lost connection, an exited process.
constexpr std::string_view kStopWords[] = {"timed out", "disconnected", "process exited"};

const OrderedJson* member(const OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const OrderedJson* text_member(const OrderedJson* object, std::string_view key) {
  const OrderedJson* value = object ? member(*object, key) : nullptr;
  return value && value->is_string() ? value : nullptr;
}

// ---------------------------------------------------------------- sending

// Where a turn may write without asking: its workspace, and a scratch folder
// of its own for temporary files. The system temporary folders stay closed,
// or a sandboxed command could write outside the proposal unseen.
struct TurnFolders {
  std::string workspace;
  std::string scratch;
};

Json sandbox_config(const TurnFolders& folders) {
  Json config = Json::object();
  config["sandbox_workspace_write.network_access"] = false;
  config["sandbox_workspace_write.writable_roots"] = Json::array();
  config["sandbox_workspace_write.exclude_tmpdir_env_var"] = true;
  config["sandbox_workspace_write.exclude_slash_tmp"] = true;
  config["shell_environment_policy.set"] = Json{{"TMPDIR", folders.scratch}};
  return config;
}

Json thread_params(const SendRequest& request, const TurnFolders& folders) {
  Json params;
  params["approvalPolicy"] = "on-request";
  params["approvalsReviewer"] = "user";
  params["config"] = sandbox_config(folders);
  params["cwd"] = folders.workspace;
  params["developerInstructions"] = std::string(kWritingInstructions);
  if (request.model && !request.model->empty()) params["model"] = *request.model;
  params["sandbox"] = "workspace-write";
  if (request.thread_id) {
    params["threadId"] = *request.thread_id;
    // The page reads the conversation page by page when it needs it.
    params["excludeTurns"] = true;
  }
  return params;
}

Json turn_params(const SendRequest& request, const TurnFolders& folders, const std::string& thread_id,
                 const std::string& prompt) {
  Json input = Json::array();
  input.push_back(Json{{"type", "text"}, {"text", prompt}});
  // An image by address: the page sends data URLs.
  for (const std::string& image : request.images) input.push_back(Json{{"type", "image"}, {"url", image}});
  Json sandbox;
  sandbox["type"] = "workspaceWrite";
  sandbox["writableRoots"] = Json::array({folders.workspace, folders.scratch});
  sandbox["networkAccess"] = false;
  sandbox["excludeTmpdirEnvVar"] = true;
  sandbox["excludeSlashTmp"] = true;
  Json params;
  params["cwd"] = folders.workspace;
  if (request.effort && !request.effort->empty()) params["effort"] = *request.effort;
  params["input"] = std::move(input);
  params["sandboxPolicy"] = std::move(sandbox);
  params["threadId"] = thread_id;
  return params;
}

// Binds the page's chat to its thread; a thread of null unbinds it again.
void emit_session(const Backend& backend, const SendRequest& request, const Json& proposal_id, const Json& thread_id) {
  Json params;
  params["chatId"] = request.chat_id ? Json(*request.chat_id) : Json(nullptr);
  params["projectId"] = request.project_id;
  params["proposalId"] = proposal_id;
  params["threadId"] = thread_id;
  Json message;
  message["method"] = std::string(kSessionMessage);
  message["params"] = std::move(params);
  backend.events().emit(proposals::codex_event(OrderedJson(message)));
}

// What a start did before it failed, for undoing it.
struct StartSteps {
  std::optional<std::string> recorded_session;  // a session this start added
};

// Opens or resumes the thread in the workspace, records the session and
// starts the turn. Everything it completed before a failure stays.
Result<OrderedJson> start_turn(const Backend& backend, Connection& agent, const SendRequest& request,
                               proposals::Proposal& proposal, const TurnFolders& folders, const std::string& prompt,
                               StartSteps& steps) {
  auto opened = call(agent, request.thread_id ? "thread/resume" : "thread/start", thread_params(request, folders));
  if (!opened.ok()) return opened;
  const OrderedJson* thread = member(*opened, "thread");
  const OrderedJson* id = text_member(thread, "id");
  if (!id) return fail(ErrorCode::refused, std::string(kMissingThreadId));
  const std::string thread_id = id->get<std::string>();

  LUMORA_TRY(proposals::bind(backend, proposal, thread_id));
  crash_point(kCrashThreadBound);
  LUMORA_ASSIGN_OR_RETURN(auto added,
                          record_session(backend, Session{request.project_id, thread_id, session_title(prompt)}));
  if (added) steps.recorded_session = thread_id;
  crash_point(kCrashSessionRecorded);
  emit_session(backend, request, proposal.id, thread_id);

  auto started = call(agent, "turn/start", turn_params(request, folders, thread_id, prompt));
  if (!started.ok()) return started;
  const OrderedJson* turn = member(*started, "turn");
  if (const OrderedJson* turn_id = text_member(turn, "id"))
    LUMORA_TRY(proposals::set_turn(backend, proposal.id, turn_id->get<std::string>()));
  crash_point(kCrashTurnStarted);

  OrderedJson result = OrderedJson::object();
  result["proposalId"] = proposal.id;
  result["threadId"] = thread_id;
  result["turn"] = turn ? *turn : OrderedJson(nullptr);
  return result;
}

// A failed start must not leave the chat busy. A start the agent refused ran
// nothing: it is undone, the proposal as it was and no session of its own
// left. Otherwise the turn may have begun: the proposal is finished as
// interrupted, and an agent that timed out or went away is stopped so the
// next command starts a fresh one.
Error abandon_start(const Backend& backend, Connection* agent, const SendRequest& request,
                    const proposals::Proposal& proposal, const std::optional<proposals::Proposal>& previous,
                    const StartSteps& steps, Error error) {
  if (error.code == ErrorCode::refused) {
    (void)proposals::revert_start(backend, proposal.id, previous);
    if (steps.recorded_session && forget_session(backend, *steps.recorded_session).ok())
      emit_session(backend, request, nullptr, nullptr);
    return error;
  }
  if (agent) {
    for (std::string_view word : kStopWords) {
      if (error.text.find(word) == std::string::npos) continue;
      (void)stop(*agent);
      break;
    }
  }
  (void)proposals::finish(backend, proposal.id, true);
  return error;
}

// ---------------------------------------------------------------- answering

Status check_path(const OrderedJson& value, const fs::path& workspace) {
  LUMORA_TRY(inside_workspace(value, workspace));
  return {};
}

Status check_entry(const OrderedJson& entry, const fs::path& workspace);

Status check_permissions(const OrderedJson& request_params, const OrderedJson& result, const fs::path& workspace) {
  const OrderedJson* scope = member(result, "scope");
  if (!scope || !scope->is_string() || scope->get<std::string>() != "turn") return fail(std::string(kTurnScopeOnly));
  const OrderedJson* permissions = member(result, "permissions");
  if (!permissions || !permissions->is_object()) return fail(std::string(kInvalidPermissions));
  const OrderedJson* asked = member(request_params, "permissions");
  for (const auto& [name, granted] : permissions->items()) {
    if (name != "fileSystem" && name != "file_system" && name != "network")
      return fail(std::string(kUnsupportedExpansion));
    // The sandbox keeps the network off: only the access the agent itself
    // asked for can be granted, never more.
    if (name == "network") {
      const OrderedJson* requested = asked ? member(*asked, name) : nullptr;
      if (!requested || *requested != granted) return fail(std::string(kUnsupportedExpansion));
    }
  }
  const OrderedJson* filesystem = member(*permissions, "fileSystem");
  if (!filesystem) filesystem = member(*permissions, "file_system");
  if (!filesystem) return {};
  if (!filesystem->is_object()) return fail(std::string(kInvalidFilesystem));
  for (const auto& [name, value] : filesystem->items())
    if (name != "writableRoots" && name != "write" && name != "read" && name != "entries" && name != "globScanMaxDepth")
      return fail(std::string(kUnsupportedFilesystem));
  // The agent sends the old lists beside the entries that replace them; an
  // absent list comes as null.
  const OrderedJson* write = member(*filesystem, "write");
  if (!write || write->is_null()) write = member(*filesystem, "writableRoots");
  if (write && !write->is_null()) {
    if (!write->is_array()) return fail(std::string(kUnscopedFilesystem));
    for (const OrderedJson& root : *write) LUMORA_TRY(check_path(root, workspace));
  }
  if (const OrderedJson* entries = member(*filesystem, "entries"); entries && !entries->is_null()) {
    if (!entries->is_array()) return fail(std::string(kUnscopedFilesystem));
    for (const OrderedJson& entry : *entries) LUMORA_TRY(check_entry(entry, workspace));
  }
  return {};
}

// One entry of the current form: reading and denying narrow nothing of the
// workspace's bounds; a write must name a path inside it (a pattern or a
// special folder could reach anywhere).
Status check_entry(const OrderedJson& entry, const fs::path& workspace) {
  const OrderedJson* access = text_member(&entry, "access");
  if (access && access->get<std::string>() != "write") return {};
  const OrderedJson* path = member(entry, "path");
  const OrderedJson* kind = path ? text_member(path, "type") : nullptr;
  if (!kind || kind->get<std::string>() != "path") return fail(std::string(kUnscopedFilesystem));
  const OrderedJson* named = member(*path, "path");
  return check_path(named ? *named : OrderedJson(nullptr), workspace);
}

// The files of a file change as the bridge kept them from its item: each
// must lie inside the workspace (relative ones are the agent's, from it).
Status check_changed_files(const OrderedJson& params, const fs::path& workspace) {
  const OrderedJson* annotation = member(params, "lumora");
  const OrderedJson* files = annotation ? member(*annotation, "files") : nullptr;
  if (!files || !files->is_array() || files->empty()) return fail(std::string(kUnknownChange));
  for (const OrderedJson& file : *files) {
    const OrderedJson* path = text_member(&file, "path");
    if (!path) return fail(std::string(kUnknownChange));
    const fs::path named(path->get<std::string>());
    LUMORA_TRY(check_path(OrderedJson((named.is_absolute() ? named : workspace / named).native()), workspace));
  }
  return {};
}

// The plain choices of a turn: never an amendment that outlives it.
bool offered(const OrderedJson& request_params, std::string_view choice,
             std::initializer_list<std::string_view> plain) {
  if (std::find(plain.begin(), plain.end(), choice) == plain.end()) return false;
  const OrderedJson* listed = member(request_params, "availableDecisions");
  if (!listed || !listed->is_array()) return true;
  for (const OrderedJson& entry : *listed)
    if (entry.is_string() && entry.get<std::string>() == choice) return true;
  return false;
}

}  // namespace

Status check_answer(const OrderedJson& request, const OrderedJson& result, const fs::path& workspace) {
  const OrderedJson* method_value = text_member(&request, "method");
  const std::string method = method_value ? method_value->get<std::string>() : std::string();
  static const OrderedJson kNoParams = OrderedJson::object();
  const OrderedJson* params_value = member(request, "params");
  const OrderedJson& params = params_value && params_value->is_object() ? *params_value : kNoParams;

  if (method == kPermissionsRequest) LUMORA_TRY(check_permissions(params, result, workspace));

  const OrderedJson* decision = member(result, "decision");
  if (decision && !decision->is_null() && !decision->is_string()) return fail(std::string(kPersistentAmendment));
  if (decision && decision->is_string()) {
    const std::string choice = decision->get<std::string>();
    if (choice.starts_with("accept")) {
      if (const OrderedJson* grant = text_member(&params, "grantRoot")) LUMORA_TRY(check_path(*grant, workspace));
    }
  }
  if (method == kCommandApproval || method == kFileChangeApproval) {
    if (!decision || !decision->is_string()) return fail(std::string(kDecisionNotOffered));
    const std::string choice = decision->get<std::string>();
    if (choice.starts_with("accept") && choice != "accept") return fail(std::string(kPersistentAmendment));
    // A denial grants nothing: it always ends the request, offered or not.
    const bool denial = choice == "decline" || choice == "cancel";
    if (!denial && !offered(params, choice, {"accept"})) return fail(std::string(kDecisionNotOffered));
    if (method == kFileChangeApproval && choice == "accept") LUMORA_TRY(check_changed_files(params, workspace));
  } else if (method == kElicitationRequest) {
    const OrderedJson* action = text_member(&result, "action");
    if (!action || !offered(params, action->get<std::string>(), {"accept", "decline", "cancel"}))
      return fail(std::string(kDecisionNotOffered));
  }
  return {};
}

Result<OrderedJson> codex_send_for_chat(const Backend& backend, const SendRequest& request) {
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, request.project_id));
  LUMORA_ASSIGN_OR_RETURN(auto review_file, proposals::review_path(backend, request.project_id));
  if (entry_exists(review_file)) return fail(ErrorCode::locked, std::string(proposals::kResolveLegacyReview));

  LUMORA_ASSIGN_OR_RETURN(auto agent, connection(backend));

  // Turn starts are strictly one after the other in the whole backend.
  runtime::FifoLock& service = backend.service_lock();
  if (!service.lock_or_shutdown(backend.shutdown_signal()))
    return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  std::unique_lock held(service, std::adopt_lock);

  if (request.thread_id) {
    LUMORA_ASSIGN_OR_RETURN(auto list, sessions(backend));
    if (!find_session(list, request.project_id, *request.thread_id))
      return fail(ErrorCode::not_found, std::string(kUnknownProjectSession));
  }

  proposals::history_result(backend, request.project_id,
                            proposals::history_before_turn(backend, request.project_id));

  std::optional<proposals::Proposal> previous;
  auto proposal = proposals::begin_for_chat(backend, request.project_id, request.thread_id, request.history_prompt,
                                            request.chat_id, &previous);
  if (!proposal.ok()) return std::move(proposal).take_error();
  crash_point(kCrashProposalBegun);

  StartSteps steps;
  const auto abandon = [&](Connection* running, Error error) {
    return abandon_start(backend, running, request, *proposal, previous, steps, std::move(error));
  };
  auto root = proposals::root(backend, *proposal);
  if (!root.ok()) return abandon(nullptr, std::move(root).take_error());
  auto scratch = proposals::make_scratch(backend, *proposal);
  if (!scratch.ok()) return abandon(nullptr, std::move(scratch).take_error());
  // The data directory lies on a path the system names in text; a folder
  // that is not would reach the agent as another folder.
  const TurnFolders folders{root->native(), scratch->native()};
  if (!is_valid_utf8(folders.workspace) || !is_valid_utf8(folders.scratch))
    return abandon(nullptr, fail("Proposal workspace path is not valid UTF-8"));

  const std::string prompt = rewrite_prompt(request.prompt, path_text_lossy(project.root));

  backend.events().emit(proposals::project_review_event(request.project_id));

  auto started = start_turn(backend, *agent, request, *proposal, folders, prompt, steps);
  if (!started.ok()) return abandon(agent.get(), std::move(started).take_error());
  return started;
}

Result<OrderedJson> codex_control(const Backend& backend, std::string_view project_id, std::string_view thread_id,
                                  std::string_view turn_id, const std::optional<std::string>& prompt) {
  LUMORA_ASSIGN_OR_RETURN(auto list, sessions(backend));
  if (!find_session(list, project_id, thread_id)) return fail(ErrorCode::not_found, std::string(kUnknownSession));

  LUMORA_ASSIGN_OR_RETURN(auto agent, connection(backend));

  if (!prompt) {
    // Marked first: whenever the turn then ends, its proposal is interrupted.
    LUMORA_TRY(proposals::cancel_thread(backend, project_id, thread_id));
    Json params;
    params["threadId"] = std::string(thread_id);
    params["turnId"] = std::string(turn_id);
    auto interrupted = call(*agent, "turn/interrupt", std::move(params));
    // The agent runs no such turn: it will never announce its end, so the
    // chat's turn ends here.
    if (!interrupted.ok() && interrupted.error_kind() == ErrorCode::refused)
      (void)proposals::finish_thread(backend, project_id, thread_id, true);
    return interrupted;
  }

  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  const std::string rewritten = rewrite_prompt(*prompt, path_text_lossy(project.root));

  // The legacy review's history, when it carries prompts: the steer joins it.
  std::optional<std::string> history_id;
  {
    LUMORA_ASSIGN_OR_RETURN(auto guard, backend.registry_lock().lock());
    LUMORA_ASSIGN_OR_RETURN(auto review_file, proposals::review_path(backend, project_id));
    if (auto review = proposals::load(review_file); review.ok() && !review->history_prompts.empty())
      history_id = review->history_id;
  }

  Json params;
  params["expectedTurnId"] = std::string(turn_id);
  params["input"] = Json::array({Json{{"type", "text"}, {"text", rewritten}}});
  params["threadId"] = std::string(thread_id);
  auto steered = call(*agent, "turn/steer", std::move(params));
  if (!steered.ok()) return steered;

  LUMORA_TRY(proposals::steer(backend, project_id, thread_id, rewritten));

  if (history_id) {
    Status saved;
    {
      LUMORA_ASSIGN_OR_RETURN(auto guard, backend.registry_lock().lock());
      LUMORA_ASSIGN_OR_RETURN(auto review_file, proposals::review_path(backend, project_id));
      auto review = proposals::load(review_file);
      // Only the same history: a review replaced meanwhile is left alone.
      if (review.ok() && review->history_id == *history_id) {
        review->history_prompts.push_back(rewritten);
        saved = proposals::save(review_file, *review);
      }
    }
    if (!saved.ok()) proposals::history_result(backend, project_id, saved);
  }
  return steered;
}

Status codex_respond(const Backend& backend, const OrderedJson& id, const OrderedJson& result) {
  LUMORA_ASSIGN_OR_RETURN(auto agent, connection(backend));
  const std::string key = request_key(id);

  OrderedJson request;
  {
    LUMORA_ASSIGN_OR_RETURN(auto requests, agent->server_requests.lock());
    auto found = requests->find(key);
    if (found == requests->end()) return fail(ErrorCode::not_found, std::string(kRequestResolved));
    request = found->second;
  }

  // The request must belong to a chat whose proposal is running: its
  // workspace is what bounds every grant.
  const OrderedJson* thread = text_member(member(request, "params"), "threadId");
  if (!thread) return fail(ErrorCode::locked, std::string(kNoRunningProposal));
  LUMORA_ASSIGN_OR_RETURN(auto active, running_proposal(backend, thread->get<std::string>()));
  if (!active) return fail(ErrorCode::locked, std::string(kNoRunningProposal));
  LUMORA_ASSIGN_OR_RETURN(auto workspace, proposals::root(backend, *active));
  LUMORA_TRY(check_answer(request, result, workspace));

  {
    LUMORA_ASSIGN_OR_RETURN(auto requests, agent->server_requests.lock());
    requests->erase(key);
  }
  Json reply;
  reply["id"] = Json(id);
  reply["result"] = Json(result);
  return write(*agent, reply);
}

}  // namespace lumora::agent
