// A stand-in for the model API, ours, on loopback: the real agent program,
// configured with a model provider whose base URL points here, runs real
// turns against scripted answers. It speaks the Responses API as the agent
// uses it: POST <base>/responses with a JSON body, answered with
// server-sent events.
//
//   fake-model-api --script FILE [--log FILE]
//
// prints "PORT <n>" once it listens on 127.0.0.1, and serves until its
// standard input closes. Every request is appended to the log as one JSON
// line {"method", "path", "body"} (the body parsed when it is JSON).
//
// The script is {"turns": [{"match": TEXT, "steps": [STEP, ...]}, ...]}. A
// request belongs to the turn whose `match` occurs in the latest user
// message that holds any turn's `match`; its step is the number of tool
// outputs that follow that message (the first request of a turn plays step
// 0, the request after the first tool call step 1, ...; the last step
// repeats). A request that belongs to no turn is answered with a short
// message. A step is an object with any of, played in this order:
//   "status": N, "error": TEXT   answer with that HTTP status and the API's
//                                error body instead of events
//   "hangUp": true               close the connection without an answer (the
//                                network gone)
//   "reasoning": [TEXT, ...]     a reasoning item, its summary streamed
//   "deltas": [TEXT, ...]        an assistant message streamed piece by piece
//   "call": {"name", "arguments"} a function call (arguments: a JSON value,
//                                sent as its text)
//   "failed": TEXT               end with response.failed instead of
//                                response.completed
//   "pauseMs": N                 pause between streamed events (default 20)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fakes/code_host/code_host.h"

namespace {

using Json = nlohmann::json;

Json script = Json::object();
std::string log_path;
std::mutex log_mutex;
std::atomic<int> counter{0};

std::string next_id(const char* prefix) { return std::string(prefix) + "_" + std::to_string(++counter); }

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const long n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The head, and as much of the body as arrived with it.
bool read_request(int fd, std::string& head, std::string& body) {
  std::string data;
  char buffer[65536];
  std::size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > (1 << 20)) return false;
    const long n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  head = data.substr(0, end);
  body = data.substr(end + 4);
  return true;
}

void log_request(const lumora::fakes::RequestHead& request, const Json& body) {
  if (log_path.empty()) return;
  Json line = {{"method", request.method}, {"path", request.target}, {"body", body}};
  std::lock_guard lock(log_mutex);
  std::ofstream(log_path, std::ios::app | std::ios::binary) << line.dump() << '\n';
}

std::string text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (!content.is_array()) return text;
  for (const Json& part : content)
    if (part.is_object() && part.value("text", Json()).is_string()) text += part["text"].get<std::string>() + "\n";
  return text;
}

// The scripted step for a request body, or null for a request of no turn.
Json step_for(const Json& body) {
  const Json input = body.is_object() ? body.value("input", Json::array()) : Json::array();
  if (!input.is_array() || !script.contains("turns")) return nullptr;
  for (std::size_t i = input.size(); i-- > 0;) {
    const Json& item = input[i];
    if (!item.is_object() || item.value("type", "") != "message" || item.value("role", "") != "user") continue;
    const std::string text = text_of(item.value("content", Json()));
    for (const Json& turn : script["turns"]) {
      if (text.find(turn.value("match", std::string("\x01"))) == std::string::npos) continue;
      std::size_t outputs = 0;
      for (std::size_t j = i + 1; j < input.size(); ++j) {
        const std::string type = input[j].is_object() ? input[j].value("type", "") : "";
        if (type.size() > 12 && type.ends_with("_call_output")) ++outputs;
      }
      const Json& steps = turn.value("steps", Json::array());
      if (steps.empty()) return nullptr;
      return steps[std::min(outputs, steps.size() - 1)];
    }
  }
  return nullptr;
}

struct Stream {
  int fd;
  int pause_ms;
  bool ok = true;

  void event(const Json& data) {
    if (!ok) return;
    const std::string text = "event: " + data["type"].get<std::string>() + "\ndata: " + data.dump() + "\n\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    ok = send_all(fd, size) && send_all(fd, text + "\r\n");
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
};

void answer(int fd, const Json& step_value) {
  const Json step = step_value.is_object() ? step_value : Json{{"deltas", Json::array({"OK"})}};
  if (step.value("hangUp", false)) return;
  if (step.contains("status")) {
    const Json body = {{"error", {{"message", step.value("error", "error")}, {"type", "invalid_request_error"}, {"code", nullptr}}}};
    const std::string text = body.dump();
    send_all(fd, "HTTP/1.1 " + std::to_string(step["status"].get<int>()) + " Scripted\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    return;
  }
  if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
    return;
  Stream out{fd, step.value("pauseMs", 20)};
  const std::string response = next_id("resp");
  out.event({{"type", "response.created"}, {"response", {{"id", response}}}});
  int index = 0;
  if (step.contains("reasoning")) {
    const std::string id = next_id("rs");
    std::string whole;
    out.event({{"type", "response.output_item.added"}, {"output_index", index},
               {"item", {{"type", "reasoning"}, {"id", id}, {"summary", Json::array()}}}});
    out.event({{"type", "response.reasoning_summary_part.added"}, {"item_id", id}, {"output_index", index}, {"summary_index", 0}});
    for (const Json& piece : step["reasoning"]) {
      whole += piece.get<std::string>();
      out.event({{"type", "response.reasoning_summary_text.delta"}, {"item_id", id}, {"output_index", index},
                 {"summary_index", 0}, {"delta", piece}});
    }
    out.event({{"type", "response.output_item.done"}, {"output_index", index},
               {"item", {{"type", "reasoning"}, {"id", id},
                         {"summary", Json::array({{{"type", "summary_text"}, {"text", whole}}})}}}});
    ++index;
  }
  if (step.contains("deltas")) {
    const std::string id = next_id("msg");
    std::string whole;
    out.event({{"type", "response.output_item.added"}, {"output_index", index},
               {"item", {{"type", "message"}, {"id", id}, {"role", "assistant"}, {"content", Json::array()}}}});
    for (const Json& piece : step["deltas"]) {
      whole += piece.get<std::string>();
      out.event({{"type", "response.output_text.delta"}, {"item_id", id}, {"output_index", index}, {"content_index", 0},
                 {"delta", piece}});
    }
    out.event({{"type", "response.output_item.done"}, {"output_index", index},
               {"item", {{"type", "message"}, {"id", id}, {"role", "assistant"},
                         {"content", Json::array({{{"type", "output_text"}, {"text", whole}}})}}}});
    ++index;
  }
  if (step.contains("call")) {
    const Json& call = step["call"];
    const Json arguments = call.value("arguments", Json::object());
    out.event({{"type", "response.output_item.done"}, {"output_index", index},
               {"item", {{"type", "function_call"}, {"id", next_id("fc")}, {"call_id", next_id("call")},
                         {"name", call.value("name", "")},
                         {"arguments", arguments.is_string() ? arguments.get<std::string>() : arguments.dump()}}}});
    ++index;
  }
  if (step.contains("failed")) {
    out.event({{"type", "response.failed"},
               {"response", {{"id", response}, {"error", {{"code", "server_error"}, {"message", step["failed"]}}}}}});
  } else {
    out.event({{"type", "response.completed"},
               {"response", {{"id", response},
                             {"usage", {{"input_tokens", 10}, {"input_tokens_details", nullptr}, {"output_tokens", 5},
                                        {"output_tokens_details", nullptr}, {"total_tokens", 15}}}}}});
  }
  if (out.ok) send_all(fd, "0\r\n\r\n");
}

void serve(int fd) {
  std::string head, body;
  if (!read_request(fd, head, body)) return;
  const lumora::fakes::RequestHead request = lumora::fakes::parse_head(head);
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end())
    length = std::strtoul(it->second.c_str(), nullptr, 10);
  char buffer[65536];
  while (body.size() < length) {
    const long n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) parsed = body;
  log_request(request, parsed);
  if (request.method != "POST" || !request.target.ends_with("/responses")) {
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  answer(fd, step_for(parsed));
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--script") script_path = argv[i + 1];
    else if (flag == "--log") log_path = argv[i + 1];
  }
  if (script_path.empty()) {
    std::fprintf(stderr, "usage: fake-model-api --script FILE [--log FILE]\n");
    return 2;
  }
  std::ifstream in(script_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  script = Json::parse(text.str(), nullptr, false);
  if (!script.is_object()) {
    std::fprintf(stderr, "fake-model-api: the script is not a JSON object\n");
    return 2;
  }
  lumora::fakes::LoopbackListener listener(serve);
  std::printf("PORT %d\n", listener.port());
  std::fflush(stdout);
  // Until the parent closes our input (or goes away).
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
