// A stand-in for the coding agent in tests: `fake-agent app-server --listen
// stdio://` speaks the agent's protocol, newline-delimited compact JSON on
// its standard streams, and `fake-agent --version` prints a version.
//
// Without a script it answers like the real agent does without a network or
// an account. A script (JSON, named by FAKE_AGENT_SCRIPT) changes that per
// test:
//   version, versionSleepMs   what "--version" prints (a line feed is added)
//   log                       file that receives every line read, unchanged,
//                             after a first line "#argv ..." (or FAKE_AGENT_LOG)
//   pidFile                   file that receives "<pid> <process group>"
//   processes                 a list of scripts: the n-th start of the agent
//                             uses the n-th (the last one repeats); the count
//                             is kept in "<script>.starts"
//   startup                   actions run before the first line is read
//   on                        rules {method, nth?, actions}: for the nth (or
//                             every) request of that method, run the actions
//                             instead of the built-in answer
//   onReply                   rules {id, actions}: run when we receive the
//                             answer to our own request with that id
// Actions, each an object with one of:
//   reply {result|error|...}  answer the request with these members (plus
//                             "id" unless given; {} answers with neither)
//   default                   the built-in answer
//   send <message>            write a message; "$id", "$threadId", "$turnId"
//                             string values become the request's id, thread
//                             and the last turn id, and a leading "$cwd" the
//                             request's "cwd"
//   raw "text", rawHex "ff0a" write bytes as they are
//   sleepMs N                 wait
//   awaitReply <id>           wait until our request <id> was answered
//   exit N                    end the process at once with status N
//   closeOutput               close standard output and keep running
//   spawnGrandchild <file>    start a sleeping helper in our process group and
//                             write its pid to the file
//   longLine N                write one line of N bytes "x" (a line feed ends it)
//   makeLink {path, target}   a symbolic link under the request's "cwd"
//   makeFifo {path}           a named pipe under the request's "cwd"
//   truncate {path, size}     a file of that size under the request's "cwd",
//                             holding nothing on disk (truncate -s)
//   writeFile {path, text}    write a file under the request's "cwd" (the
//                             proposal workspace of a turn), folders made
//   scriptedTurn <turn>       play a whole turn (below) for this request
// A scripted turn: with "scriptedTurn" at the top of the script, every
// "turn/start" without a rule of its own is answered as usual and then plays
// it; with "scriptedTurns", a list of turns each with a "match" text, the
// first whose text the prompt holds. A turn is
//   {"errors": [{"message", "additionalDetails"?}],  "error" notifications
//                                      with willRetry (the agent retrying)
//    "warning": "text",                a "warning" notification
//    "reasoning": ["Thin", "king"],    a reasoning item, its summary streamed
//    "deltas": ["Hel", "lo"],          agent message streamed piece by piece
//                                      (a leading "$cwd" the request's "cwd")
//    "file": {"path": "main.tex",      a file written into the workspace (an
//             "text": "..."},          absolute path: outside it), announced
//                                      as a fileChange item
//    "approval": "command"|"fileChange"|"permissions"|"input"|null,
//                                      an agent request; the turn waits for
//                                      the answer (or for "turn/interrupt")
//    "grantRoot": "/abs/path",         the approval's grantRoot, if any
//    "fail": "message",                ends the turn "failed" with this error
//                                      (after a final "error" notification)
//    "complete": true,                 ends with "turn/completed" (false:
//                                      the turn keeps running until
//                                      interrupted)
//    "delayMs": 50}                    pause between the messages
// in this order: the errors, the warning, the reasoning item, the agent
// message ("item/started", one "item/agentMessage/delta" per piece,
// "item/completed"); the fileChange item (started, then completed); the
// request (id 1000, 1001..., params {threadId, turnId, itemId, ...}, as the
// real agent sends them); "turn/completed" {threadId, turn: {id, items: [],
// status: "completed"|"interrupted"|"failed", error}}. A "turn/interrupt"
// for the running turn completes it as "interrupted".
// As the real agent's, a command approval comes inside its
// commandExecution item and offers "accept", an amendment and "cancel" (no
// "decline", which it takes all the same): declined, the item ends
// "declined" and the turn goes on; cancelled, the turn ends "interrupted".
// A "fileChange" approval comes between the fileChange item's start and end
// with that item's id; the file is written only when the decision is
// "accept", else the item ends "declined" and the workspace keeps its text.
// An image input item must name its image by "url" or "fileId", or the turn
// is refused as the real agent refuses it.
// Without a script, a turn runs until interrupted; "turn/interrupt" with no
// running turn answers the real agent's error "no active turn to interrupt".
// Each request is handled on a thread of its own, so one slow answer does not
// hold back the others.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

std::mutex out_mutex;
std::mutex state_mutex;
std::condition_variable replies_changed;
std::vector<Json> replies;  // answers to our own requests, by arrival
std::map<std::string, int> method_counts;
int thread_counter = 0;
int turn_counter = 0;
std::string last_turn;
// Thread to the turn the built-in answers started and nothing ended yet.
std::map<std::string, std::string> running_turns;
// Turns being played, by thread: an interrupt ends the one waiting there. The
// mark is cleared when the turn starts, before its answer goes out, so an
// interrupt that arrives before the turn is played is not lost.
std::map<std::string, bool> interrupted_threads;
// Threads whose turn is being played: it ends itself when interrupted.
std::map<std::string, bool> playing_threads;
Json script = Json::object();
std::string log_path;

void write_bytes(const std::string& bytes) {
  std::lock_guard lock(out_mutex);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output closed: the client went away
    }
    done += static_cast<std::size_t>(n);
  }
}

void write_message(const Json& message) { write_bytes(message.dump() + "\n"); }

void log_line(const std::string& line) {
  if (log_path.empty()) return;
  std::lock_guard lock(state_mutex);
  std::ofstream out(log_path, std::ios::app | std::ios::binary);
  out << line << '\n';
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Json substitute(const Json& value, const Json& request) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "$id") return request.value("id", Json(nullptr));
    if (text == "$threadId") {
      const Json params = request.value("params", Json::object());
      if (params.is_object() && params.contains("threadId")) return params["threadId"];
      std::lock_guard lock(state_mutex);
      return "thr-" + std::to_string(thread_counter);
    }
    if (text == "$turnId") {
      std::lock_guard lock(state_mutex);
      return last_turn;
    }
    if (text.starts_with("$cwd")) {
      const Json params = request.value("params", Json::object());
      const Json cwd = params.is_object() ? params.value("cwd", Json()) : Json();
      return (cwd.is_string() ? cwd.get<std::string>() : std::string()) + text.substr(4);
    }
    return value;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = substitute(it.value(), request);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(substitute(element, request));
    return out;
  }
  return value;
}

Json param(const Json& request, const char* key) {
  const Json params = request.value("params", Json::object());
  return params.is_object() && params.contains(key) ? params[key] : Json(nullptr);
}

// Whether every image of a turn's input names its image as the real agent
// reads it: by "url" or by "fileId".
bool images_named(const Json& input) {
  if (!input.is_array()) return true;
  for (const Json& item : input) {
    if (!item.is_object() || item.value("type", "") != "image") continue;
    if (!item.contains("url") && !item.contains("fileId")) return false;
  }
  return true;
}

// The notice the real agent sends for a read of a whole thread's history.
Json deprecation(const std::string& instead) {
  return {{"method", "deprecationNotice"},
          {"params", {{"summary", "Full-history hydration is deprecated for paginated threads; " + instead +
                                      ", then page with `thread/turns/list` and `thread/items/list`."},
                      {"details", nullptr}}}};
}

// What the real agent answers when it has no network and no account.
Json builtin_answer(const Json& request, std::vector<Json>& after) {
  const std::string method = request.value("method", "");
  Json reply;
  reply["id"] = request["id"];
  if (method == "initialize") {
    reply["result"] = {{"userAgent", "fake/0.0.0"}, {"platformFamily", "unix"}, {"platformOs", "linux"}};
  } else if (method == "account/read") {
    reply["result"] = {{"account", nullptr}, {"userId", nullptr}, {"requiresOpenaiAuth", true}, {"workspaceRouting", nullptr}};
  } else if (method == "model/list") {
    reply["result"] = {{"data", Json::array({{{"id", "fake-model"},
                                              {"model", "fake-model"},
                                              {"displayName", "Fake model"},
                                              {"isDefault", true}}})},
                       {"nextCursor", nullptr}};
  } else if (method == "thread/start" || method == "thread/resume") {
    std::string id;
    if (method == "thread/resume" && param(request, "threadId").is_string()) {
      id = param(request, "threadId").get<std::string>();
    } else {
      std::lock_guard lock(state_mutex);
      id = "thr-" + std::to_string(++thread_counter);
    }
    Json thread = {{"id", id}, {"cwd", param(request, "cwd")}, {"status", {{"type", "idle"}}}, {"turns", Json::array()}};
    reply["result"] = {{"thread", thread}, {"model", "fake-model"}};
    if (method == "thread/resume" && param(request, "excludeTurns") != true)
      after.push_back(deprecation("use `excludeTurns: true`"));
    after.push_back({{"method", "thread/started"}, {"params", {{"thread", thread}}}});
  } else if (method == "turn/start" && !images_named(param(request, "input"))) {
    reply["error"] = {{"code", -32600}, {"message", "Invalid request: data did not match any variant of untagged enum ImageReference"}};
  } else if (method == "turn/start") {
    std::string id;
    {
      std::lock_guard lock(state_mutex);
      id = "turn-" + std::to_string(++turn_counter);
      last_turn = id;
    }
    Json turn = {{"id", id}, {"status", "inProgress"}, {"items", Json::array()}};
    if (param(request, "threadId").is_string()) {
      std::lock_guard lock(state_mutex);
      running_turns[param(request, "threadId").get<std::string>()] = id;
      interrupted_threads[param(request, "threadId").get<std::string>()] = false;
    }
    reply["result"] = {{"turn", turn}};
    after.push_back({{"method", "turn/started"}, {"params", {{"threadId", param(request, "threadId")}, {"turn", turn}}}});
  } else if (method == "turn/steer") {
    reply["result"] = {{"turnId", param(request, "expectedTurnId")}};
  } else if (method == "thread/read") {
    reply["result"] = {{"thread", {{"id", param(request, "threadId")}, {"turns", Json::array()}}}};
    if (param(request, "includeTurns") == true) after.push_back(deprecation("omit `includeTurns` or set it to `false`"));
  } else if (method == "thread/turns/list") {
    reply["result"] = {{"data", Json::array()}, {"nextCursor", nullptr}, {"backwardsCursor", nullptr}};
  } else if (method == "turn/interrupt") {
    // Like the real agent: only a running turn can be interrupted, and it
    // then ends as "interrupted".
    const Json thread = param(request, "threadId");
    std::string running;
    {
      std::lock_guard lock(state_mutex);
      if (thread.is_string()) {
        auto found = running_turns.find(thread.get<std::string>());
        if (found != running_turns.end()) {
          running = found->second;
          running_turns.erase(found);
        }
      }
    }
    if (running.empty()) {
      reply["error"] = {{"code", -32600}, {"message", "no active turn to interrupt"}};
    } else {
      reply["result"] = Json::object();
      bool played;
      {
        std::lock_guard lock(state_mutex);
        played = playing_threads[thread.get<std::string>()];
      }
      if (!played)
        after.push_back({{"method", "turn/completed"},
                         {"params", {{"threadId", thread},
                                     {"turn", {{"id", running}, {"items", Json::array()}, {"status", "interrupted"}, {"error", nullptr}}}}}});
    }
  } else if (method == "thread/archive" || method == "thread/delete") {
    reply["result"] = Json::object();
    after.push_back({{"method", method == "thread/archive" ? "thread/archived" : "thread/deleted"},
                     {"params", {{"threadId", param(request, "threadId")}}}});
  } else if (method == "account/logout") {
    reply["result"] = Json::object();
    after.push_back({{"method", "account/updated"}, {"params", {{"authMode", nullptr}, {"planType", nullptr}}}});
  } else if (method == "account/login/start") {
    if (param(request, "type") == "chatgptDeviceCode") {
      reply["result"] = {{"type", "chatgptDeviceCode"},
                         {"loginId", "login-1"},
                         {"verificationUrl", "https://auth.example.invalid/device"},
                         {"userCode", "FAKE-CODE"}};
    } else {
      reply["result"] = {{"type", "chatgpt"}, {"loginId", "login-1"}, {"authUrl", "https://auth.example.invalid/login"}};
    }
  } else {
    reply["error"] = {{"code", -32600}, {"message", "Invalid request: unknown variant `" + method + "`"}};
  }
  return reply;
}

void answer_builtin(const Json& request) {
  std::vector<Json> after;
  write_message(builtin_answer(request, after));
  for (const Json& message : after) write_message(message);
}

void await_reply(const Json& id, int timeout_ms) {
  std::unique_lock lock(state_mutex);
  replies_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const Json& reply : replies)
      if (reply.contains("id") && reply["id"] == id) return true;
    return false;
  });
}

void spawn_grandchild(const std::string& pid_file) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Stays in our process group; only a kill of the group ends it.
    for (;;) pause();
  }
  std::ofstream(pid_file) << pid << "\n";
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

void play_turn(const Json& turn_script, const Json& request);

// The path of `spec.path` under the request's "cwd", its folders made; empty
// without a "cwd".
std::string workspace_path(const Json& spec, const Json& request) {
  const Json cwd = param(request, "cwd");
  if (!cwd.is_string()) return {};
  const std::string named = spec.value("path", "untitled.txt");
  const std::string path = named.starts_with("/") ? named : cwd.get<std::string>() + "/" + named;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  return path;
}

void write_workspace_file(const Json& spec, const Json& request) {
  const std::string path = workspace_path(spec, request);
  if (!path.empty()) std::ofstream(path, std::ios::binary | std::ios::trunc) << spec.value("text", "");
}

// What an agent may leave in its workspace besides plain files.
void make_workspace_entry(const std::string& kind, const Json& spec, const Json& request) {
  const std::string path = workspace_path(spec, request);
  if (path.empty()) return;
  if (kind == "makeLink") {
    (void)::symlink(spec.value("target", "/").c_str(), path.c_str());
  } else if (kind == "makeFifo") {
    (void)::mkfifo(path.c_str(), 0644);
  } else if (kind == "truncate") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)::ftruncate(fd, spec.value("size", off_t(0)));
      ::close(fd);
    }
  }
}

void run_actions(const Json& actions, const Json& request) {
  for (const Json& action : actions) {
    if (action.contains("reply")) {
      Json reply = substitute(action["reply"], request);
      if (!reply.contains("id")) reply["id"] = request.value("id", Json(nullptr));
      write_message(reply);
    } else if (action.contains("default")) {
      answer_builtin(request);
    } else if (action.contains("send")) {
      write_message(substitute(action["send"], request));
    } else if (action.contains("raw")) {
      write_bytes(action["raw"].get<std::string>());
    } else if (action.contains("rawHex")) {
      const auto bytes = from_hex(action["rawHex"].get<std::string>());
      write_bytes(std::string(bytes.begin(), bytes.end()));
    } else if (action.contains("sleepMs")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(action["sleepMs"].get<int>()));
    } else if (action.contains("awaitReply")) {
      await_reply(action["awaitReply"], action.value("timeoutMs", 30000));
    } else if (action.contains("exit")) {
      _exit(action["exit"].get<int>());
    } else if (action.contains("closeOutput")) {
      std::lock_guard lock(out_mutex);
      ::close(1);
    } else if (action.contains("longLine")) {
      write_bytes(std::string(action["longLine"].get<std::size_t>(), 'x') + "\n");
    } else if (action.contains("writeFile")) {
      write_workspace_file(action["writeFile"], request);
    } else if (action.contains("makeLink") || action.contains("makeFifo") || action.contains("truncate")) {
      const std::string kind = action.contains("makeLink") ? "makeLink" : action.contains("makeFifo") ? "makeFifo" : "truncate";
      make_workspace_entry(kind, action[kind], request);
    } else if (action.contains("scriptedTurn")) {
      play_turn(action["scriptedTurn"], request);
    } else if (action.contains("spawnGrandchild")) {
      spawn_grandchild(action["spawnGrandchild"].get<std::string>());
    }
  }
}

int next_server_request = 1000;
int item_counter = 0;

bool wait_or_interrupted(const std::string& thread, int ms) {
  std::unique_lock lock(state_mutex);
  return replies_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return interrupted_threads[thread]; });
}

// The agent's requests, with the params the real agent sends.
Json approval_request(const std::string& kind, const Json& base, const Json& turn_script, const std::string& cwd) {
  Json params = base;
  params["startedAtMs"] = 0;
  if (kind == "command") {
    const Json argv = Json::array({"latexmk", "-pdf", "main.tex"});
    params["kind"] = "command";
    params["environmentId"] = "local";
    params["command"] = "/bin/bash -lc 'latexmk -pdf main.tex'";
    params["cwd"] = cwd;
    params["reason"] = "Compile the document to check the change";
    params["commandActions"] = Json::array({{{"type", "unknown"}, {"command", "latexmk -pdf main.tex"}}});
    params["proposedExecpolicyAmendment"] = argv;
    params["availableDecisions"] =
        Json::array({"accept", {{"acceptWithExecpolicyAmendment", {{"execpolicy_amendment", argv}}}}, "cancel"});
    return {{"method", "item/commandExecution/requestApproval"}, {"params", params}};
  }
  if (kind == "fileChange") {
    params["reason"] = nullptr;
    params["grantRoot"] = nullptr;
    if (turn_script.contains("grantRoot")) {
      params["reason"] = "Write outside the workspace";
      params["grantRoot"] = turn_script["grantRoot"];
    }
    return {{"method", "item/fileChange/requestApproval"}, {"params", params}};
  }
  if (kind == "permissions") {
    Json root = turn_script.value("grantRoot", Json(cwd));
    if (root.is_string() && root.get<std::string>().starts_with("$cwd")) root = cwd + root.get<std::string>().substr(4);
    params["environmentId"] = "local";
    params["cwd"] = cwd;
    params["reason"] = "Write the figures folder";
    params["permissions"] = {{"network", nullptr},
                             {"fileSystem", {{"read", nullptr},
                                             {"write", Json::array({root})},
                                             {"entries", Json::array({{{"path", {{"type", "path"}, {"path", root}}},
                                                                       {"access", "write"}}})}}}};
    return {{"method", "item/permissions/requestApproval"}, {"params", params}};
  }
  params["questions"] = Json::array({{{"id", "q1"},
                                      {"header", "Style"},
                                      {"question", "Which citation style?"},
                                      {"options", Json::array({{{"label", "numeric"}, {"description", "[1]"}},
                                                               {{"label", "author-year"}, {"description", "(Ana 2020)"}}})}}});
  return {{"method", "item/tool/requestUserInput"}, {"params", params}};
}

// The turn script for a turn/start: the one script, or the first of the
// listed ones whose "match" the prompt holds.
const Json* turn_script_for(const Json& request) {
  if (script.contains("scriptedTurn")) return &script["scriptedTurn"];
  if (!script.contains("scriptedTurns")) return nullptr;
  std::string prompt;
  const Json input = param(request, "input");
  if (input.is_array())
    for (const Json& item : input)
      if (item.is_object() && item.value("type", "") == "text") prompt += item.value("text", "");
  for (const Json& turn : script["scriptedTurns"])
    if (prompt.find(turn.value("match", std::string("\x01"))) != std::string::npos) return &turn;
  return nullptr;
}

void play_turn(const Json& turn_script, const Json& request) {
  const std::string thread = param(request, "threadId").is_string() ? param(request, "threadId").get<std::string>() : "";
  const std::string cwd = param(request, "cwd").is_string() ? param(request, "cwd").get<std::string>() : "";
  std::string turn;
  {
    std::lock_guard lock(state_mutex);
    turn = last_turn;
  }
  const int delay = turn_script.value("delayMs", 50);
  const auto next_item = [] {
    std::lock_guard lock(state_mutex);
    return "item-" + std::to_string(++item_counter);
  };
  const Json base = {{"threadId", thread}, {"turnId", turn}};
  const auto notify = [&](const char* method, Json params) {
    params["threadId"] = thread;
    params["turnId"] = turn;
    write_message({{"method", method}, {"params", std::move(params)}});
  };
  bool interrupted = false;
  const auto pause = [&] {
    if (!interrupted) interrupted = wait_or_interrupted(thread, delay);
    return !interrupted;
  };
  // Ends the turn "cancelled" by the user's answer, as the real agent does.
  bool cancelled = false;
  std::optional<Json> failure;

  for (const Json& error : turn_script.value("errors", Json::array())) {
    if (!pause()) break;
    notify("error", {{"error", {{"message", error.value("message", "")},
                                {"codexErrorInfo", {{"responseStreamDisconnected", {{"httpStatusCode", nullptr}}}}},
                                {"additionalDetails", error.value("additionalDetails", Json())},
                                {"misalignment", nullptr}}},
                     {"willRetry", true}});
  }
  if (turn_script.contains("warning") && pause())
    write_message({{"method", "warning"}, {"params", {{"threadId", thread}, {"message", turn_script["warning"]}}}});
  if (turn_script.contains("reasoning") && pause()) {
    const std::string id = next_item();
    std::string text;
    Json item = {{"type", "reasoning"}, {"id", id}, {"summary", Json::array()}, {"content", Json::array()}};
    notify("item/started", {{"item", item}});
    for (const Json& piece : turn_script["reasoning"]) {
      if (!pause()) break;
      text += piece.get<std::string>();
      notify("item/reasoning/summaryTextDelta", {{"itemId", id}, {"delta", piece}, {"summaryIndex", 0}});
    }
    item["summary"] = Json::array({text});
    notify("item/completed", {{"item", item}});
  }
  if (turn_script.contains("deltas") && pause()) {
    const std::string id = next_item();
    std::string text;
    Json item = {{"type", "agentMessage"}, {"id", id}, {"text", ""}};
    notify("item/started", {{"item", item}});
    for (const Json& piece : turn_script["deltas"]) {
      if (!pause()) break;
      // As the real agent does, the answer may name its workspace's paths.
      std::string delta = piece.get<std::string>();
      if (delta.starts_with("$cwd")) delta = cwd + delta.substr(4);
      text += delta;
      notify("item/agentMessage/delta", {{"itemId", id}, {"delta", delta}});
    }
    item["text"] = text;
    notify("item/completed", {{"item", item}});
  }
  // Sends an agent request and waits for its answer (or the turn's
  // interrupt); the answer's result, or null when interrupted.
  const auto ask = [&](Json message) -> Json {
    int id;
    {
      std::lock_guard lock(state_mutex);
      id = next_server_request++;
    }
    message["id"] = id;
    write_message(message);
    std::unique_lock lock(state_mutex);
    Json answer;
    replies_changed.wait(lock, [&] {
      if (interrupted_threads[thread]) return true;
      for (const Json& reply : replies)
        if (reply.contains("id") && reply["id"] == id) {
          answer = reply.value("result", Json(nullptr));
          return true;
        }
      return false;
    });
    interrupted = interrupted_threads[thread];
    lock.unlock();
    if (!interrupted) write_message({{"method", "serverRequest/resolved"}, {"params", {{"threadId", thread}, {"requestId", id}}}});
    return answer;
  };
  const auto decision_of = [](const Json& answer) {
    return answer.is_object() && answer.value("decision", Json()).is_string() ? answer["decision"].get<std::string>() : "";
  };
  const std::string approval =
      turn_script.contains("approval") && turn_script["approval"].is_string() ? turn_script["approval"].get<std::string>() : "";
  bool asked = false;
  if ((turn_script.contains("file") || approval == "fileChange") && pause()) {
    const Json file = turn_script.value("file", Json());
    Json changes = Json::array();
    if (file.is_object()) {
      const std::string named = file.value("path", "untitled.txt");
      changes.push_back({{"path", named.starts_with("/") ? named : cwd + "/" + named},
                         {"kind", {{"type", "add"}}},
                         {"diff", file.value("text", "")}});
    }
    Json item = {{"type", "fileChange"}, {"id", next_item()}, {"changes", changes}, {"status", "inProgress"}};
    notify("item/started", {{"item", item}});
    // A change that needs approval is asked for between the item's start
    // and its end, and written only when accepted; declined, the item ends
    // "declined" and the file stays as it was.
    bool write = true;
    if (approval == "fileChange") {
      asked = true;
      Json params = base;
      params["itemId"] = item["id"];
      const std::string decision = decision_of(ask(approval_request(approval, params, turn_script, cwd)));
      write = !interrupted && decision == "accept";
      cancelled = decision == "cancel";
      item["status"] = interrupted ? "failed" : write ? "completed" : "declined";
    } else {
      item["status"] = "completed";
    }
    if (write && file.is_object()) write_workspace_file(file, request);
    notify("item/completed", {{"item", item}});
  }
  if (approval == "command" && !cancelled && pause()) {
    asked = true;
    Json params = base;
    params["itemId"] = next_item();
    const Json asked_for = approval_request(approval, params, turn_script, cwd);
    Json item = {{"type", "commandExecution"},
                 {"id", params["itemId"]},
                 {"command", asked_for["params"]["command"]},
                 {"cwd", cwd},
                 {"status", "inProgress"},
                 {"commandActions", asked_for["params"]["commandActions"]},
                 {"aggregatedOutput", nullptr},
                 {"exitCode", nullptr}};
    notify("item/started", {{"item", item}});
    const std::string decision = decision_of(ask(asked_for));
    cancelled = decision == "cancel";
    if (decision == "accept") {
      item["status"] = "completed";
      item["aggregatedOutput"] = "";
      item["exitCode"] = 0;
    } else {
      item["status"] = interrupted ? "failed" : "declined";
    }
    notify("item/completed", {{"item", item}});
  }
  if (!approval.empty() && !asked && !cancelled && pause()) {
    Json params = base;
    params["itemId"] = next_item();
    ask(approval_request(approval, params, turn_script, cwd));
  }
  if (turn_script.contains("fail") && !interrupted && !cancelled) {
    failure = Json{{"message", turn_script["fail"]}, {"codexErrorInfo", "other"}, {"additionalDetails", nullptr}, {"misalignment", nullptr}};
    notify("error", {{"error", *failure}, {"willRetry", false}});
  }
  if (!turn_script.value("complete", true) && !interrupted && !cancelled && !failure) {
    std::unique_lock lock(state_mutex);
    replies_changed.wait(lock, [&] { return interrupted_threads[thread]; });
    interrupted = true;
  }
  {
    std::lock_guard lock(state_mutex);
    running_turns.erase(thread);
    playing_threads[thread] = false;
  }
  const char* status = failure ? "failed" : interrupted || cancelled ? "interrupted" : "completed";
  write_message({{"method", "turn/completed"},
                 {"params", {{"threadId", thread},
                             {"turn", {{"id", turn}, {"items", Json::array()}, {"status", status},
                                       {"error", failure ? *failure : Json(nullptr)}}}}}});
}

const Json* rule_for(const std::string& method, int nth) {
  if (!script.contains("on")) return nullptr;
  for (const Json& rule : script["on"]) {
    if (rule.value("method", "") != method) continue;
    if (rule.contains("nth") && rule["nth"].get<int>() != nth) continue;
    return &rule;
  }
  return nullptr;
}

void handle_request(Json request) {
  const std::string method = request["method"].is_string() ? request["method"].get<std::string>() : "";
  int nth;
  {
    std::lock_guard lock(state_mutex);
    nth = ++method_counts[method];
  }
  if (const Json* rule = rule_for(method, nth)) {
    run_actions((*rule)["actions"], request);
  } else {
    // Marked before the answer goes out: an interrupt that comes before the
    // turn is played is then left to the turn.
    const Json* turn = method == "turn/start" && images_named(param(request, "input")) ? turn_script_for(request) : nullptr;
    if (turn && param(request, "threadId").is_string()) {
      std::lock_guard lock(state_mutex);
      playing_threads[param(request, "threadId").get<std::string>()] = true;
    }
    answer_builtin(request);
    if (turn) play_turn(*turn, request);
  }
  // After the answer, which looked for the running turn: a played turn
  // then ends.
  if (method == "turn/interrupt" && param(request, "threadId").is_string()) {
    {
      std::lock_guard lock(state_mutex);
      interrupted_threads[param(request, "threadId").get<std::string>()] = true;
    }
    replies_changed.notify_all();
  }
}

void handle_reply(const Json& reply) {
  {
    std::lock_guard lock(state_mutex);
    replies.push_back(reply);
  }
  replies_changed.notify_all();
  if (!script.contains("onReply")) return;
  for (const Json& rule : script["onReply"])
    if (reply.contains("id") && rule["id"] == reply["id"]) run_actions(rule["actions"], reply);
}

// Picks this start's script when the test gave one per start.
void load_script() {
  const char* path = std::getenv("FAKE_AGENT_SCRIPT");
  if (path && *path) {
    script = Json::parse(read_file(path));
    if (script.contains("processes")) {
      const std::string count_path = std::string(path) + ".starts";
      int starts = 0;
      std::ifstream(count_path) >> starts;
      std::ofstream(count_path, std::ios::trunc) << starts + 1;
      const Json& list = script["processes"];
      const Json chosen = list.at(std::min<std::size_t>(static_cast<std::size_t>(starts), list.size() - 1));
      for (auto it = chosen.begin(); it != chosen.end(); ++it) script[it.key()] = it.value();
    }
  }
  if (const char* log = std::getenv("FAKE_AGENT_LOG"); log && *log) log_path = log;
  if (script.contains("log")) log_path = script["log"].get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  load_script();
  if (argc == 2 && std::string(argv[1]) == "--version") {
    if (script.contains("versionSleepMs"))
      std::this_thread::sleep_for(std::chrono::milliseconds(script["versionSleepMs"].get<int>()));
    std::cout << script.value("version", "codex-cli 0.0.0-fake") << "\n";
    return script.value("versionExit", 0);
  }
  std::string args = "#argv";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  log_line(args);
  if (script.contains("pidFile")) std::ofstream(script["pidFile"].get<std::string>()) << getpid() << " " << getpgrp() << "\n";
  if (script.contains("startup")) run_actions(script["startup"], Json::object());

  std::vector<std::thread> workers;
  std::string line;
  while (std::getline(std::cin, line)) {
    log_line(line);
    Json message;
    try {
      message = Json::parse(line);
    } catch (const std::exception&) {
      continue;
    }
    if (!message.is_object()) continue;
    if (message.contains("method") && message.contains("id")) {
      workers.emplace_back(handle_request, message);
    } else if (!message.contains("method")) {
      handle_reply(message);
    }
  }
  // Like the real agent: the end of its input ends it.
  for (auto& worker : workers) worker.detach();
  std::fflush(stdout);
  _exit(0);
}
