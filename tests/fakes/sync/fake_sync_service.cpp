#include "tests/fakes/sync/fake_sync_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

namespace lumora::fakes {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Compares without regard to case, as header names require. The sizes are compared first because
// std::equal would otherwise read past the end of a shorter b.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One client connection, plain or TLS.
struct Connection {
  // The connection owns both handles. ssl stays null for plain HTTP, and that alone decides which
  // calls are used to read and write.
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buffer;  // read but not yet consumed

  // The TLS goodbye still needs the socket, so the descriptor is closed last. SSL_free does not
  // close it, as it was attached with SSL_set_fd.
  ~Connection() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
  }
  // End of stream and errors both come back as -1, so callers only tell "got bytes" from
  // "connection over".
  long read_some(char* out, std::size_t size) {
    if (ssl) {
      const int n = SSL_read(ssl, out, static_cast<int>(size));
      return n > 0 ? n : -1;
    }
    const ssize_t n = ::recv(fd, out, size, 0);
    return n > 0 ? n : -1;
  }
  // Loops because one call may take only part of the bytes. SSL_write takes an int length, so TLS
  // data goes out in pieces of at most 1 MiB. MSG_NOSIGNAL turns a vanished client into an error
  // on plain sockets.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      long n;
      if (ssl) {
        n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      } else {
        n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool fill() {
    char chunk[1 << 16];
    const long n = read_some(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Returns the text without its CRLF. An empty string is a blank line, which ends the headers;
  // nullopt means the client went away first. Bytes read past the line stay in buffer for the next
  // line or body.
  std::optional<std::string> line() {
    for (;;) {
      const auto end = buffer.find("\r\n");
      if (end != std::string::npos) {
        std::string out = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }
  // Takes bytes already buffered behind the headers first and reads on only for the rest, so a
  // body that arrived with its head is not lost.
  std::optional<std::string> exactly(std::size_t size) {
    while (buffer.size() < size) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer.substr(0, size);
    buffer.erase(0, size);
    return out;
  }
};

// What to send, and how to misbehave while sending it. cut_after limits the body bytes sent,
// no_length leaves out Content-Length so that closing marks the end, hang sends nothing at all,
// and stall goes quiet after the payload with the connection still open.
struct Answer {
  Answer(int code, std::string bytes, HeaderList list = {}, std::optional<std::size_t> cut = std::nullopt,
         bool without_length = false)
      : status(code), body(std::move(bytes)), headers(std::move(list)), cut_after(cut), no_length(without_length) {}
  int status = 200;
  std::string body;
  HeaderList headers;
  std::optional<std::size_t> cut_after;
  bool no_length = false;
  bool hang = false;
  bool stall = false;
};

Answer json_answer(int status, const Json& body) { return Answer{status, body.dump(), {{"Content-Type", "application/json"}}}; }

Answer message_answer(int status, const std::string& message) { return json_answer(status, Json{{"message", message}}); }

// Splits a form body into its parts, keeping the data byte for byte since it may be a zip. A
// missing boundary or a broken part ends the parsing, and the parts found so far are returned.
std::vector<RecordedPart> parse_multipart(const std::string& content_type, const std::string& body) {
  std::vector<RecordedPart> parts;
  const auto at = content_type.find("boundary=");
  if (at == std::string::npos) return parts;
  std::string boundary = content_type.substr(at + 9);
  // For "abc" in quotes the closing quote is at index 4, so 3 characters are taken from index 1,
  // giving abc.
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delimiter = "--" + boundary;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two dashes right after the delimiter mark the end of the whole form.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    const std::string head = body.substr(pos, head_end - pos);
    // The CRLF before a delimiter belongs to the delimiter, not to the data, so it is part of the
    // search text. A CRLF inside a zip is thereby left alone, and an empty part gives empty data.
    const auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) break;
    RecordedPart part;
    part.data = body.substr(head_end + 4, next - head_end - 4);
    part.size = part.data.size();
    std::size_t line_start = 0;
    while (line_start < head.size()) {
      auto line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        const std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (same_name(name, "content-type")) part.content_type = value;
        if (same_name(name, "content-disposition")) {
          // Finds key=" and returns the text up to the next quote. In name="zip" the key is at 0,
          // so the value starts at 0 + 4 + 2 = 6 and ends before the quote at 9.
          const auto quoted = [&](const std::string& key) -> std::optional<std::string> {
            const auto k = value.find(key + "=\"");
            if (k == std::string::npos) return std::nullopt;
            const auto start = k + key.size() + 2;
            return value.substr(start, value.find('"', start) - start);
          };
          part.name = quoted("name").value_or("");
          // Stays nullopt when the part has no filename, which keeps plain fields apart from
          // uploaded files.
          part.filename = quoted("filename");
        }
      }
      line_start = line_end + 2;
    }
    parts.push_back(std::move(part));
    // Skips only the CRLF, so pos is at the next delimiter, where the top of the loop expects it.
    pos = next + 2;
  }
  return parts;
}

// Turns "page=2&limit=10" into two entries. A key without "=" gets an empty value, a repeated key
// keeps its last value, and values stay as sent, without percent decoding.
std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const auto eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Works on bytes, so a space becomes %20 and a UTF-8 é becomes %C3%A9. The unsigned loop variable
// matters: a negative char would break both isalnum and the index into kHex.
std::string fake_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string fake_percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only when two hex digits follow, so stoi cannot throw here. Any other percent sign
    // is copied as it is: "100%" stays "100%".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Ignores case and returns the first match when a header is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Held by shared_ptr by the service and its threads. The mutex guards what changes while they run;
// ctx, listener and port are set before the acceptor starts and then only read, and stopping is
// atomic so that loops can check it without the lock.
struct FakeSyncService::State {
  FakeOptions options;
  TlsFiles tls;
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::list<std::thread> workers;
  std::vector<int> open_sockets;
  std::map<std::string, Rights> keys;
  std::vector<FakeProject> store;  // in creation order
  std::vector<Scripted> scripts;
  std::vector<RecordedRequest> recorded;
  std::int64_t last_stamp = 0;
  std::uint64_t created = 0;
  std::mt19937_64 random{std::random_device{}()};

  // Stamps strictly increase even within one millisecond or when the clock steps back: with
  // last_stamp 1000 and the clock at 1000 the result is 1001. Uploads detect conflicts by
  // comparing stamps, so two versions must never share one. Call with the mutex held.
  std::int64_t next_stamp() {
    last_stamp = std::max(now_ms(), last_stamp + 1);
    return last_stamp;
  }

  // The pointer goes into store, so it is good only while the mutex is held and nothing is added
  // to store. Null means no such project.
  FakeProject* find(const std::string& id) {
    auto it = std::find_if(store.begin(), store.end(), [&](const FakeProject& p) { return p.id == id; });
    return it == store.end() ? nullptr : &*it;
  }

  // The running number alone makes ids unique within one service; the random tail makes them
  // differ between services. Call with the mutex held.
  std::string new_id() {
    char text[40];
    std::snprintf(text, sizeof text, "prj-%llu-%08llx", static_cast<unsigned long long>(++created),
                  static_cast<unsigned long long>(random() & 0xffffffffu));
    return text;
  }

  void serve(int fd);
  Answer route(const RecordedRequest& request);
};

// Runs entirely under the mutex, so each request sees and changes the store as one step. Scripted
// answers come first, before the key check, so a script can also answer requests that carry no
// valid key.
Answer FakeSyncService::State::route(const RecordedRequest& request) {
  std::lock_guard lock(mutex);
  for (auto it = scripts.begin(); it != scripts.end(); ++it) {
    // The oldest matching script wins. An empty method matches any method, and the path needs to
    // match only at its start.
    if ((it->method.empty() || it->method == request.method) && request.path.starts_with(it->path_prefix)) {
      Answer answer{it->status, it->body, it->headers, it->cut_after, it->no_length};
      answer.hang = it->hang;
      answer.stall = it->stall;
      // With times 2, the first match leaves 1 and the second reaches 0 and removes the script.
      // The answer was copied above, and the loop is left at once because erasing invalidates the
      // iterator.
      if (--it->times <= 0) scripts.erase(it);
      return answer;
    }
  }
  const std::optional<std::string> authorization = request.header("authorization");
  // 7 is the length of "Bearer ". A missing header, another scheme and an unknown key all end up
  // as the same 401.
  const auto key_it = authorization && authorization->starts_with("Bearer ") ? keys.find(authorization->substr(7))
                                                                            : keys.end();
  if (key_it == keys.end()) return message_answer(401, "invalid API key");
  const Rights rights = key_it->second;
  const auto project_json = [](const FakeProject& p) {
    return Json{{"id", p.id}, {"name", p.name}, {"lastModified", p.last_modified}};
  };

  const std::string& path = request.path;
  if (request.method == "GET" && path == "/api/sync/projects/paged") {
    // Lets a test play a server that has no paged list, so that the client's handling of that
    // status can be tried.
    if (options.paged_status != 200) return message_answer(options.paged_status, "no paged list");
    const auto query = parse_query(request.query);
    const std::size_t limit = query.count("limit") ? std::stoul(query.at("limit")) : 50;
    std::size_t page = query.count("page") ? std::stoul(query.at("page")) : 1;
    // Every page number then gives the first page, as from a server that does not know the
    // parameter.
    if (options.ignore_page) page = 1;
    Json list = Json::array();
    // Pages count from 1. With 5 projects, limit 2 and page 2, i runs over 2 and 3, the third and
    // fourth project; a page past the end gives an empty list.
    for (std::size_t i = (page - 1) * limit; i < store.size() && i < page * limit; ++i) list.push_back(project_json(store[i]));
    // This shape drops the paging altogether and sends the whole store as a plain array.
    if (options.bare_array) {
      list = Json::array();
      for (const FakeProject& p : store) list.push_back(project_json(p));
      return json_answer(200, list);
    }
    Json body{{"projects", list}};
    // The total counts all projects, not just those on this page.
    if (options.report_total) body["total"] = store.size();
    if (options.report_limit) body["limit"] = limit;
    return json_answer(200, body);
  }
  if (request.method == "GET" && path == "/api/sync/projects") {
    Json list = Json::array();
    for (const FakeProject& p : store) list.push_back(project_json(p));
    return json_answer(200, list);
  }
  if (request.method == "POST" && path == "/api/sync/projects") {
    // Rights are checked before the form, so a key without them gets 403 even for an incomplete
    // request.
    if (!rights.create) return message_answer(403, "forbidden");
    const auto zip = std::find_if(request.parts.begin(), request.parts.end(), [](const auto& p) { return p.name == "zip"; });
    const auto name = std::find_if(request.parts.begin(), request.parts.end(), [](const auto& p) { return p.name == "name"; });
    if (zip == request.parts.end() || name == request.parts.end()) return message_answer(400, "missing name or zip");
    FakeProject project{new_id(), name->data, next_stamp(), zip->data};
    store.push_back(project);
    return json_answer(200, Json{{"id", project.id}, {"name", project.name}, {"lastModified", project.last_modified}});
  }
  const std::string prefix = "/api/sync/project/";
  if (path.starts_with(prefix)) {
    const std::string rest = path.substr(prefix.size());
    // Splits at the last slash: "prj-1-0000002a/download" gives the id "prj-1-0000002a" and the
    // action "download".
    const auto slash = rest.rfind('/');
    if (slash == std::string::npos) return message_answer(404, "not found");
    const std::string id = rest.substr(0, slash), action = rest.substr(slash + 1);
    // May be null. The actions check rights first and existence second, so a key lacking the right
    // gets 403 for unknown ids too.
    FakeProject* project = find(id);
    if (request.method == "GET" && action == "download") {
      if (!rights.read) return message_answer(403, "forbidden");
      if (!project) return message_answer(404, "project not found");
      return Answer{200,
                    project->zip,
                    {{"Content-Type", "application/zip"},
                     {"X-Project-LastModified", std::to_string(project->last_modified)},
                     {"X-Project-Name", fake_percent_encode(project->name)}}};
    }
    if (request.method == "POST" && action == "upload") {
      if (!rights.write) return message_answer(403, "forbidden");
      if (!project) return message_answer(404, "project not found");
      const std::optional<std::string> base = request.header("x-base-lastmodified");
      const auto zip = std::find_if(request.parts.begin(), request.parts.end(), [](const auto& p) { return p.name == "zip"; });
      if (!base || zip == request.parts.end()) return message_answer(400, "missing base or zip");
      // An upload must name the version it was based on. If two clients both start from stamp
      // 1000, the first upload moves the project to a later stamp, and the second, still sending
      // 1000, gets 409 with the current stamp and changes nothing. The comparison is of text, so
      // the stamp must come back exactly as it was given out.
      if (*base != std::to_string(project->last_modified)) {
        Json body{{"currentLastModified", project->last_modified}};
        if (options.conflict_message) body["message"] = *options.conflict_message;
        return json_answer(409, body);
      }
      project->zip = zip->data;
      // Compared and renewed under the same lock, so of two simultaneous uploads with one base
      // only one can succeed.
      project->last_modified = next_stamp();
      return json_answer(200, Json{{"lastModified", project->last_modified}});
    }
  }
  return message_answer(404, "not found");
}

// Body of a worker thread, serving requests on one connection until either side ends it. Every
// return destroys conn, which closes the socket.
void FakeSyncService::State::serve(int fd) {
  Connection conn;
  conn.fd = fd;
  if (ctx) {
    conn.ssl = SSL_new(ctx);
    SSL_set_fd(conn.ssl, fd);
    // A failed handshake, for instance from a client that does not trust the certificate, ends
    // here and leaves nothing in the record.
    if (SSL_accept(conn.ssl) <= 0) return;
  }
  while (!stopping) {
    std::optional<std::string> request_line = conn.line();
    // The client closing between two requests is the normal end of a kept-alive connection.
    if (!request_line || request_line->empty()) return;
    RecordedRequest request;
    const auto first_space = request_line->find(' ');
    const auto second_space = request_line->find(' ', first_space + 1);
    request.method = request_line->substr(0, first_space);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so 10 - 3 - 1 = 6 characters from index
    // 4 give "/a?b=1".
    const std::string target = request_line->substr(first_space + 1, second_space - first_space - 1);
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    for (;;) {
      std::optional<std::string> header = conn.line();
      if (!header) return;
      if (header->empty()) break;
      const auto colon = header->find(':');
      std::string value = header->substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(header->substr(0, colon), value);
    }
    // A client that asks this way may hold its body back until it is told to go on, so the reply
    // has to go out before the body is read.
    if (auto expect = request.header("expect"); expect && same_name(*expect, "100-continue")) {
      if (!conn.write("HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    std::string body;
    if (auto length = request.header("content-length")) {
      std::optional<std::string> bytes = conn.exactly(std::stoull(*length));
      if (!bytes) return;
      body = std::move(*bytes);
    } else if (auto encoding = request.header("transfer-encoding"); encoding && same_name(*encoding, "chunked")) {
      for (;;) {
        std::optional<std::string> size_line = conn.line();
        if (!size_line) return;
        const std::size_t size = std::stoull(*size_line, nullptr, 16);
        // The two extra bytes are the CRLF after each chunk. A size line of "1a" means 26, so 28
        // bytes are read and 26 kept. For the closing chunk of size 0 they are the final blank
        // line, which must be consumed before the next request.
        std::optional<std::string> chunk = conn.exactly(size + 2);
        if (!chunk) return;
        if (size == 0) break;
        body += chunk->substr(0, size);
      }
    }
    request.body_size = body.size();
    if (auto type = request.header("content-type"); type && type->starts_with("multipart/form-data")) {
      request.parts = parse_multipart(*type, body);
    }
    // Has to come before the trimming below, since an upload copies its zip from the request's
    // parts into the store.
    Answer answer = route(request);
    // Large archives are not kept in the record, only their size.
    for (RecordedPart& part : request.parts) {
      if (part.data.size() > (1 << 20)) part.data.clear();
    }
    {
      // Recorded before any of the answer is written, so a test that has its response in hand will
      // find the request in requests(), and hung requests show up as well.
      std::lock_guard lock(mutex);
      recorded.push_back(std::move(request));
    }
    // A server that accepts and then never says (another) word.
    const auto fall_silent = [&] {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    if (answer.hang) return fall_silent();
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    // Announces the full body size even when cut_after will send less: a 100-byte body cut after
    // 40 still says 100, which is how the client can notice the broken transfer.
    if (!answer.no_length) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (answer.no_length || answer.cut_after) head += "Connection: close\r\n";
    head += "\r\n";
    // A cut beyond the end of the body sends all of it.
    const std::string_view payload =
        answer.cut_after ? std::string_view(answer.body).substr(0, *answer.cut_after) : std::string_view(answer.body);
    if (!conn.write(head) || !conn.write(payload)) return;
    if (answer.stall) return fall_silent();
    // Closing is what ends a body without a length and what breaks off a cut one, so this
    // connection cannot take another request.
    if (answer.no_length || answer.cut_after) return;
  }
}

FakeSyncService::FakeSyncService(FakeOptions options, const fs::path& tls_dir) : state_(std::make_shared<State>()) {
  state_->options = options;
  if (options.tls) {
    state_->tls = make_test_tls(tls_dir);
    state_->ctx = SSL_CTX_new(TLS_server_method());
    if (!state_->ctx || SSL_CTX_use_certificate_file(state_->ctx, state_->tls.server_cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(state_->ctx, state_->tls.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("fake sync service: cannot load its certificate");
    }
  }
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(state_->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The port is left at 0, so the system picks a free one and parallel tests do not collide.
  // getsockname below reads back which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0) {
    throw std::runtime_error("fake sync service: cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  // Captures the shared State rather than this. It starts last, when the context, listener and
  // port it relies on are in place.
  state_->acceptor = std::thread([state = state_] {
    // A client that hangs up mid-answer must not end the test process: TLS
    // writes go through write(), which raises SIGPIPE. Blocked here, the
    // workers inherit the mask and see EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!state->stopping) {
      pollfd p{state->listener, POLLIN, 0};
      // The timeout is what lets the loop notice stopping when no client connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Head and payload are written separately; without this, the second small write could be
      // held back until the first is acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(state->mutex);
      state->open_sockets.push_back(fd);
      state->workers.emplace_back([state, fd] { state->serve(fd); });
    }
  });
}

// The acceptor is joined first so that no new socket or worker can appear while the existing ones
// are being collected.
FakeSyncService::~FakeSyncService() {
  state_->stopping = true;
  if (state_->acceptor.joinable()) state_->acceptor.join();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    // Wakes workers blocked on a read or write, which would otherwise not look at stopping.
    for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without the mutex: a worker may still
    // need it to route or record its last request.
    workers.swap(state_->workers);
  }
  for (std::thread& worker : workers) worker.join();
  ::close(state_->listener);
  if (state_->ctx) SSL_CTX_free(state_->ctx);
}

std::string FakeSyncService::url() const {
  return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

int FakeSyncService::port() const { return state_->port; }

// Filled in only when the service was created with TLS; this is the authority a client has to
// trust.
const fs::path& FakeSyncService::ca_file() const { return state_->tls.ca_cert; }

// Adding a key again replaces its rights, starting with the next request.
void FakeSyncService::add_key(const std::string& key, Rights rights) {
  std::lock_guard lock(state_->mutex);
  state_->keys[key] = rights;
}

// Puts a project in place directly, without a key, a request or an entry in the record.
std::string FakeSyncService::add_project(const std::string& name, const std::string& zip) {
  std::lock_guard lock(state_->mutex);
  FakeProject project{state_->new_id(), name, state_->next_stamp(), zip};
  state_->store.push_back(project);
  return project.id;
}

// Acts as another client's edit: the new stamp makes any base a client holds stale, so its next
// upload with it gets 409.
std::int64_t FakeSyncService::change_project(const std::string& id, const std::string& zip) {
  std::lock_guard lock(state_->mutex);
  FakeProject* project = state_->find(id);
  if (!project) throw std::runtime_error("fake sync service: no project " + id);
  project->zip = zip;
  project->last_modified = state_->next_stamp();
  return project->last_modified;
}

// Returns a copy, which stays usable after the lock is released and does not follow later changes.
std::optional<FakeProject> FakeSyncService::project(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  FakeProject* project = state_->find(id);
  if (!project) return std::nullopt;
  return *project;
}

std::vector<FakeProject> FakeSyncService::projects() const {
  std::lock_guard lock(state_->mutex);
  return state_->store;
}

// Scripts queue up behind earlier ones, so two for the same path are used one after the other.
void FakeSyncService::script(Scripted answer) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(answer));
}

// TLS keeps its first setting because the context was built, or left out, in the constructor, and
// url() picks its scheme from this option.
void FakeSyncService::set_options(const FakeOptions& options) {
  std::lock_guard lock(state_->mutex);
  const bool tls = state_->options.tls;
  state_->options = options;
  state_->options.tls = tls;
}

std::vector<RecordedRequest> FakeSyncService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

// Empties only the record; projects, keys and pending scripts stay.
void FakeSyncService::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->recorded.clear();
}

}  // namespace lumora::fakes
