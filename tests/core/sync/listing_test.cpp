// Listing cloud projects against the fake service: pages, the older list,
// and what each kind of answer becomes.
#include "core/sync/operations.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

// Gives the tests two views of one listing: the projects that came back and the requests the
// service recorded. Projects come from add() when the service answers by itself, or from scripted
// bodies when a test needs an exact answer.
class Listing : public testing::SyncFixture {
 protected:
  Result<std::vector<ScrivoraProject>> list() { return list_projects(env, service->url(), key); }
  // Returns the names, not the ids. A failed result is recorded as a test failure with its error
  // and gives an empty vector, so a caller never dereferences it.
  std::vector<std::string> ids(const Result<std::vector<ScrivoraProject>>& result) {
    std::vector<std::string> out;
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    if (result.ok()) {
      for (const ScrivoraProject& p : *result) out.push_back(p.name);
    }
    return out;
  }
  // Names restart at p0 on each call, so calling it twice in one test repeats names.
  void add(int n) {
    for (int i = 0; i < n; ++i) service->add_project("p" + std::to_string(i), "zip");
  }
  // The question mark is added only when there is a query, so a request for the older list reads
  // as a bare path.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : service->requests()) out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
};

TEST_F(Listing, WalksThePagesWithTheHeadersInOrder) {
  add(120);
  EXPECT_EQ(ids(list()).size(), 120u);
  // 120 projects at 50 a page come as 50, 50 and 20, and no fourth page is asked for.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/sync/projects/paged?limit=50&page=1",
                                               "/api/sync/projects/paged?limit=50&page=2",
                                               "/api/sync/projects/paged?limit=50&page=3"}));
  const fakes::RecordedRequest first = service->requests().front();
  EXPECT_EQ(first.header("authorization"), "Bearer " + key);
  EXPECT_EQ(first.header("accept"), "application/json");
  EXPECT_EQ(first.header("user-agent"), "Scrivora-Desktop/1.7.0");
  std::vector<std::string> names;
  for (const auto& [name, value] : first.headers) names.push_back(name);
  // Gives a header's position by its exact spelling. A name that is not found gives names.size(),
  // so a missing Authorization fails the comparison below.
  const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("Authorization"), at("Accept"));
}

TEST_F(Listing, FallsBackToTheOlderListOnlyOnTheFirstPage) {
  add(3);
  // Both statuses on page 1 lead to the older list, and the refused paged request still shows up
  // as the first path.
  for (int status : {404, 405}) {
    fakes::FakeOptions options;
    options.paged_status = status;
    service->set_options(options);
    // Without this the second status would be compared against the requests of both rounds.
    service->clear_requests();
    EXPECT_EQ(ids(list()), (std::vector<std::string>{"p0", "p1", "p2"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/sync/projects/paged?limit=50&page=1", "/api/sync/projects"}));
  }
  service->set_options({});
  add(60);
  // Two projects with a limit of 2 make a full page, so the walk goes on to page 2 and meets the
  // 404 scripted next. A short page would end the walk before that.
  service->script({"GET", "/api/sync/projects/paged", 200,
                   R"({"projects":[)" + std::string(R"({"id":"a","name":"a","lastModified":1},)") +
                       std::string(R"({"id":"b","name":"b","lastModified":1})") + R"(],"limit":2})"});
  service->script({"GET", "/api/sync/projects/paged", 404, "{}"});
  Result<std::vector<ScrivoraProject>> second = list();
  // A 404 after page 1 fails the whole listing: there is no fallback, and the projects already
  // read are not returned as a partial list.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(failure(second), error_object(SyncError::http(404, "server returned 404")));
}

// Checks when the walk stops: a page shorter than its limit ends it, and so does reaching the
// reported total. Each case counts requests as well as projects, since a wrong stop can still give
// the right list.
TEST_F(Listing, PageShapes) {
  struct Case {
    std::string what;
    std::vector<std::string> pages;
    std::size_t expected;
    std::size_t requests;
  };
  // Builds a page of n projects with ids from `from` to from + n - 1. The tail is pasted in after
  // the array as raw JSON, so it has to begin with its own comma.
  const auto page = [](int from, int n, std::string tail) {
    std::string body = R"({"projects":[)";
    for (int i = 0; i < n; ++i) {
      body += (i ? "," : "") + std::string(R"({"id":"id)") + std::to_string(from + i) + R"(","name":"n","lastModified":1})";
    }
    return body + "]" + tail + "}";
  };
  // With limit 20, a first page of 20 is full and the 5 on the second end the walk: 25 projects, 2
  // requests. With limit 0 the same 20 count as short of 50, so one request is enough. In the last
  // case every page is full and only the total can stop the walk: three pages cover 150 rows, past
  // 120, though only 100 ids are distinct.
  const std::vector<Case> cases = {
      {"bare array ends the walk", {R"([{"id":"x","name":"x","lastModified":1},["y","y",2]])"}, 2, 1},
      {"limit missing counts 50", {page(0, 49, "")}, 49, 1},
      {"limit null counts 50", {page(0, 50, R"(,"limit":null)"), page(50, 0, "")}, 50, 2},
      {"limit 0 counts 50", {page(0, 20, R"(,"limit":0)")}, 20, 1},
      {"limit 20 makes 20 a full page", {page(0, 20, R"(,"limit":20)"), page(20, 5, R"(,"limit":20)")}, 25, 2},
      {"total 0 stops", {page(0, 0, R"(,"total":0)")}, 0, 1},
      {"duplicates dropped, total reached by pages", {page(0, 50, R"(,"total":120)"), page(0, 50, R"(,"total":120)"),
                                                      page(50, 50, R"(,"total":120)")}, 100, 3},
  };
  for (const Case& c : cases) {
    service->clear_requests();
    // One answer is queued for each page the walk should ask for, in page order, before the
    // listing starts.
    for (const std::string& body : c.pages) service->script({"GET", "/api/sync/projects/paged", 200, body});
    EXPECT_EQ(ids(list()).size(), c.expected) << c.what;
    EXPECT_EQ(service->requests().size(), c.requests) << c.what;
  }
}

TEST_F(Listing, AServerThatIgnoresThePageIsAskedTwoHundredTimes) {
  add(50);
  fakes::FakeOptions options;
  options.ignore_page = true;
  // A reported total of 50 would end the walk after page 1. Without it, each answer is the same
  // full page and only the cap of 200 requests stops the loop. Reaching the cap is no error: the
  // 50 distinct projects are returned.
  options.report_total = false;
  service->set_options(options);
  EXPECT_EQ(ids(list()).size(), 50u);
  EXPECT_EQ(service->requests().size(), 200u);
}

TEST_F(Listing, BadAnswers) {
  struct Case {
    std::string what;
    fakes::Scripted answer;
    Error error;
  };
  // A timestamp must be a JSON integer, so both "1" and 1.5 are refused, and a repeated member is
  // refused rather than one of the two winning. The empty text in the invalid_response errors is
  // not compared; they only supply the kind.
  const std::vector<Case> cases = {
      {"401", {"GET", "/", 401, "{}"}, SyncError::auth(std::string(kKeyRevoked))},
      {"500", {"GET", "/", 500, ""}, SyncError::http(500, "server returned 500")},
      {"string stamp", {"GET", "/", 200, R"({"projects":[{"id":"a","name":"a","lastModified":"1"}]})"},
       SyncError::invalid_response("")},
      {"fraction stamp", {"GET", "/", 200, R"({"projects":[{"id":"a","name":"a","lastModified":1.5}]})"},
       SyncError::invalid_response("")},
      {"duplicate member", {"GET", "/", 200, R"({"projects":[{"id":"a","id":"b","name":"a","lastModified":1}]})"},
       SyncError::invalid_response("")},
  };
  for (const Case& c : cases) {
    service->script(c.answer);
    Result<std::vector<ScrivoraProject>> result = list();
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(failure(result)["kind"], error_object(c.error)["kind"]) << c.what;
    // After the fixed prefix the message carries detail about the body, so only the prefix is
    // checked. The other kinds have fixed texts and are compared whole.
    if (error_object(c.error)["kind"] == "invalidResponse") {
      EXPECT_TRUE(result.error().starts_with("invalid project page response: ")) << result.error();
    } else {
      EXPECT_EQ(failure(result), error_object(c.error)) << c.what;
    }
  }
  // The 404 leads to the older list, whose stamp of 1.0 is refused although its value is whole.
  // The different prefix shows which of the two lists was being read.
  service->script({"GET", "/api/sync/projects/paged", 404, "{}"});
  service->script({"GET", "/api/sync/projects", 200, R"([{"id":"a","name":"a","lastModified":1.0}])"});
  Result<std::vector<ScrivoraProject>> older = list();
  ASSERT_FALSE(older.ok());
  EXPECT_TRUE(older.error().starts_with("invalid project list response: ")) << older.error();
  // A page body cut short.
  fakes::Scripted cut{"GET", "/", 200, R"({"projects":[]})"};
  cut.cut_after = 5;
  service->script(cut);
  Result<std::vector<ScrivoraProject>> broken = list();
  ASSERT_FALSE(broken.ok());
  // A body that breaks off counts as a network failure, not an invalid response, even though the
  // status was 200.
  EXPECT_EQ(failure(broken)["kind"], "network");
  EXPECT_TRUE(broken.error().starts_with("could not read project page: ")) << broken.error();
}

TEST_F(Listing, ArgumentsAreCheckedBeforeAnyRequest) {
  // The URL is empty too, so the auth error shows that the key is checked first. A key of only
  // spaces counts as none.
  Result<std::vector<ScrivoraProject>> no_key = list_projects(env, "", " ");
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(failure(no_key), error_object(SyncError::auth(std::string(kNoApiKey))));
  // Spaces and slashes alone leave nothing of the URL, so it counts as empty.
  Result<std::vector<ScrivoraProject>> no_url = list_projects(env, " // ", key);
  ASSERT_FALSE(no_url.ok());
  EXPECT_EQ(failure(no_url), error_object(SyncError::invalid_response("server URL is empty")));
  Result<std::vector<ScrivoraProject>> wrong_key = list_projects(env, service->url(), "other");
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(failure(wrong_key), error_object(SyncError::auth(std::string(kKeyRevoked))));
  // Only the wrong key reached the service; the blank key and the empty URL were turned down
  // locally.
  EXPECT_EQ(service->requests().size(), 1u);
}

}  // namespace
}  // namespace lumora::sync
