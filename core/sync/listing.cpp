// Listing the cloud projects a key can see: the paged list page by page,
// else the older unpaged list.
#include <set>

#include "core/sync/operations.h"
#include "core/sync/strict_json.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace {

// Sent as the limit of each request, and taken as the page size when the answer states none.
constexpr std::uint64_t kPageSize = 50;
// Bounds the loop against a server that keeps sending full pages: at 50 a page, 10000 projects.
// What was gathered by then is returned as the list.
constexpr std::uint64_t kMaxPages = 200;

struct Page {
  std::vector<ScrivoraProject> projects;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> limit;
};

// One bad element fails the whole array, so a caller never gets a list with silent gaps. An empty
// array is a valid, empty list.
Result<std::vector<ScrivoraProject>> parse_project_array(const Json& value) {
  if (!value.is_array()) return fail("invalid type: expected a sequence");
  std::vector<ScrivoraProject> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::optional<ScrivoraProject> project = parse_project(value[i]);
    if (!project) return fail("invalid project at index " + std::to_string(i));
    out.push_back(std::move(*project));
  }
  return out;
}

Result<Page> parse_page(const Json& value) {
  if (!value.is_object()) return fail("invalid type: expected a paged project list");
  const auto it = value.find("projects");
  if (it == value.end()) return fail("missing field `projects`");
  Result<std::vector<ScrivoraProject>> projects = parse_project_array(*it);
  if (!projects.ok()) return fail("projects: " + projects.error());
  Page page{std::move(*projects), std::nullopt, std::nullopt};
  // Each pair ties a member's name to the field it fills. Null counts as absent, while a value
  // that is not an unsigned integer fails the page.
  for (const auto& [key, field] : {std::pair{"total", &page.total}, std::pair{"limit", &page.limit}}) {
    const auto member = value.find(key);
    if (member == value.end() || member->is_null()) continue;
    *field = json_u64(*member);
    if (!*field) return fail(std::string("invalid type for field `") + key + "`");
  }
  return page;
}

Error unexpected(long status) {
  return SyncError::http(static_cast<std::uint16_t>(status), std::string(kServerReturned) + std::to_string(status));
}

}  // namespace

OrderedJson ScrivoraProject::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["id"] = id;
  out["name"] = name;
  out["lastModified"] = last_modified;
  return out;
}

std::optional<ScrivoraProject> parse_project(const Json& value) {
  // The pointers let both forms share the type checks at the end.
  const Json* id = nullptr;
  const Json* name = nullptr;
  const Json* stamp = nullptr;
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    id = &value[0], name = &value[1], stamp = &value[2];
  } else if (value.is_object()) {
    const auto i = value.find("id"), n = value.find("name"), s = value.find("lastModified");
    if (i == value.end() || n == value.end() || s == value.end()) return std::nullopt;
    id = &*i, name = &*n, stamp = &*s;
  } else {
    return std::nullopt;
  }
  const std::optional<std::int64_t> last_modified = json_i64(*stamp);
  if (!id->is_string() || !name->is_string() || !last_modified) return std::nullopt;
  return ScrivoraProject{id->get<std::string>(), name->get<std::string>(), *last_modified};
}

Result<std::vector<ScrivoraProject>> list_projects(const SyncEnv& env, std::string_view server_url,
                                                       std::string_view api_key) {
  Result<std::string> key = require_key(api_key);
  if (!key.ok()) return key.error_value();
  const std::string base = normalize_base_url(server_url);
  if (base.empty()) return SyncError::invalid_response(std::string(kEmptyUrl));
  Result<HttpClient> client = HttpClient::create(env.client, env.cancel);
  if (!client.ok()) return client.error_value();

  std::vector<ScrivoraProject> list;
  std::set<std::string> seen;
  // Keeps the first project of each id, in the order received, since pages can overlap when the
  // server's list changes between two requests.
  const auto append = [&](std::vector<ScrivoraProject>& projects) {
    for (ScrivoraProject& p : projects) {
      if (seen.insert(p.id).second) list.push_back(std::move(p));
    }
  };
  bool paged = true;
  for (std::uint64_t page = 1; paged; ++page) {
    HttpRequest request;
    request.url = base + "/api/sync/projects/paged?limit=" + std::to_string(kPageSize) + "&page=" + std::to_string(page);
    request.headers = service_headers(*key);
    HttpExchange ex = client->send(request);
    if (std::optional<Error> none = unanswered(ex, kUnreachable)) return *none;
    // Only on the first page do these statuses mean that the server lacks the paged list; on a
    // later page they are errors like any other.
    if (page == 1 && (ex.status == 404 || ex.status == 405)) {
      paged = false;
      break;
    }
    if (ex.status == 401) return SyncError::auth(std::string(kKeyRevoked));
    if (ex.status != 200) return unexpected(ex.status);
    if (ex.outcome != HttpExchange::Outcome::complete) {
      return SyncError::network("could not read project page: " + ex.error);
    }
    Result<Json> parsed = parse_strict_json(ex.body);
    Result<Page> as_page = parsed.ok() ? parse_page(*parsed) : Result<Page>(fail(parsed.error()));
    // Some answers to the paged address may be a bare array. It is taken as the rest of the list
    // and ends the loop; if that fails too, the error told is the one from reading it as a page.
    if (!as_page.ok()) {
      Result<std::vector<ScrivoraProject>> bare =
          parsed.ok() ? parse_project_array(*parsed) : Result<std::vector<ScrivoraProject>>(fail(parsed.error()));
      if (!bare.ok()) return SyncError::invalid_response("invalid project page response: " + as_page.error());
      append(*bare);
      return list;
    }
    // The server may use a smaller page than asked: with a limit of 20, a page of 20 is full, not
    // short. A limit of 0 falls back to 50, which also keeps the division below from dividing by
    // zero.
    const std::uint64_t size = as_page->limit && *as_page->limit != 0 ? *as_page->limit : kPageSize;
    const std::uint64_t n = as_page->projects.size();
    append(as_page->projects);
    // An empty page ends the list even when the stated total promises more.
    if (n == 0) return list;
    if (as_page->total) {
      const std::uint64_t total = *as_page->total;
      // Rounds up without adding to total first, which could overflow: 101 projects at 50 a page
      // give 2 + 1 = 3 pages, and a total of 0 gives 1.
      const std::uint64_t pages = std::max<std::uint64_t>(1, total / size + (total % size ? 1 : 0));
      // The list holds distinct ids only, so repeats can keep it below total; the page count then
      // ends the loop.
      if (list.size() >= total || page >= pages) return list;
    } else if (n < size) {
      // With no total to go by, a page that is not full is the last one.
      return list;
    }
    if (page >= kMaxPages) return list;
  }

  // Reached only when the first paged request was answered with 404 or 405; the other ways out of
  // the loop return.
  HttpRequest request;
  request.url = base + "/api/sync/projects";
  request.headers = service_headers(*key);
  HttpExchange ex = client->send(request);
  if (std::optional<Error> none = unanswered(ex, kUnreachable)) return *none;
  if (ex.status == 401) return SyncError::auth(std::string(kKeyRevoked));
  if (ex.status != 200) return unexpected(ex.status);
  if (ex.outcome != HttpExchange::Outcome::complete) {
    return SyncError::invalid_response("invalid project list response: " + ex.error);
  }
  Result<Json> parsed = parse_strict_json(ex.body);
  Result<std::vector<ScrivoraProject>> projects =
      parsed.ok() ? parse_project_array(*parsed) : Result<std::vector<ScrivoraProject>>(fail(parsed.error()));
  if (!projects.ok()) return SyncError::invalid_response("invalid project list response: " + projects.error());
  return std::move(*projects);
}

}  // namespace lumora::sync
