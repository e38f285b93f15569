// The shared rules: server URL, key, percent coding, folder names, ids, the
// error object and the progress throttle.
#include <gtest/gtest.h>

#include "core/sync/error.h"
#include "tests/core/sync/sync_fixture.h"
#include "core/sync/progress.h"
#include "core/sync/service.h"
#include "core/sync/text.h"

namespace lumora::sync {
namespace {

TEST(SyncText, NormalizesServerUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  // ", ""},
      {"", ""},
      {"sync.example.com", "https://sync.example.com"},
      {"sync.example.com///", "https://sync.example.com"},
      {" https://sync.example.com/ ", "https://sync.example.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"HTTPS://x", "https://HTTPS://x"},
      {"\u3000https://x\u00a0", "https://x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << in;
}

TEST(SyncText, AuthHeaderTrimsTheKey) {
  EXPECT_EQ(auth_header("  abc\t"), "Bearer abc");
  Result<std::string> empty = require_key(" \u2003 ");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(failure(empty), error_object(SyncError::auth(std::string(kNoApiKey))));
}

TEST(SyncText, PercentCoding) {
  EXPECT_EQ(percent_encode("a b/ü~-._"), "a%20b%2F%C3%BC~-._");
  const std::vector<std::pair<std::string, std::string>> decode = {
      {"%4", "%4"},          {"%", "%"},         {"%zz", "%zz"},        {"%4a%4A", "JJ"},
      {"%C3%BC", "ü"},       {"%FF", "\uFFFD"},  {"a%2", "a%2"},        {"100%", "100%"},
      {"%E4%B8%AD", "中"},
  };
  for (const auto& [in, out] : decode) EXPECT_EQ(percent_decode(in), out) << in;
  for (std::string text : {"Thesis 2024", "中文/名字", "a%b", "\x01\x7f", ""}) {
    EXPECT_EQ(percent_decode(percent_encode(text)), text);
  }
}

TEST(SyncText, SanitizesFolderNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Thesis/2024", "Thesis-2024"},
      {"a:b*c?d\"e<f>g|h\\i", "a-b-c-d-e-f-g-h-i"},
      {"line\nbreak\x7f", "line-break-"},
      {"  ..name..  ", "name"},
      {". . .", "scrivora-project"},
      {"", "scrivora-project"},
      {"\u0085x", "-x"},
      {". .. .", "scrivora-project"},
      {" . a . ", "a"},
      {std::string(100, 'a'), std::string(80, 'a')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_folder_name(in), out) << in;
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "é";
  EXPECT_EQ(sanitize_folder_name(wide), wide);
  // The cut is not trimmed again.
  EXPECT_EQ(sanitize_folder_name(std::string(79, 'a') + " b"), std::string(79, 'a') + " ");
}

TEST(SyncText, RefusesIdsThatWouldNameAnotherResource) {
  for (std::string id : std::vector<std::string>{"a/b", "a?x", "a#x", "a%2F", "..", "a..b", "a\nb", std::string("a\0b", 3), "a\u0085"}) {
    EXPECT_TRUE(project_id_problem(id).has_value()) << id;
  }
  for (std::string id : {"prj-1-abc", "Thesis 2024", "中文", "a.b"}) EXPECT_FALSE(project_id_problem(id)) << id;
}

TEST(SyncText, LoopbackHosts) {
  for (std::string host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "[::1]", "::1", "localhost."}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (std::string host : {"example.com", "127.0.0.1.example.com", "128.0.0.1", "localhost.example", "127.0.0", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(SyncText, LowerCaseAndScalarCount) {
  EXPECT_EQ(lower_unicode(".GIT"), ".git");
  EXPECT_EQ(lower_unicode("ÄÖÜ Σ"), "äöü σ");
  EXPECT_EQ(lower_unicode("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(scalar_count("中文ab"), 4u);
}

TEST(SyncError, JsonShapes) {
  EXPECT_EQ(error_object(SyncError::auth("x")).dump(), R"({"kind":"auth","message":"x","status":null})");
  EXPECT_EQ(error_object(SyncError::conflict(42, "changed")).dump(),
            R"({"currentLastModified":42,"kind":"conflict","message":"changed","status":409})");
  EXPECT_EQ(error_object(SyncError::http(403, "no")).dump(), R"({"kind":"http","message":"no","status":403})");
  EXPECT_EQ(error_object(SyncError::server("server returned 500")).dump(),
            R"({"kind":"server","message":"server returned 500","status":null})");
  EXPECT_EQ(error_object(SyncError::invalid_response("m"))["kind"], "invalidResponse");
  // A failure from below keeps its kind when passed on; one without a kind is "io".
  const auto passed_on = []() -> Status {
    LUMORA_TRY(Status(SyncError::conflict(7, "changed")));
    return {};
  };
  EXPECT_EQ(error_object(passed_on().error_value()), error_object(SyncError::conflict(7, "changed")));
  EXPECT_EQ(error_object(fail("plain")).dump(), R"({"kind":"io","message":"plain","status":null})");
  EXPECT_EQ(SyncProgress({"pack", 1, 2}).to_json().dump(), R"({"stage":"pack","received":1,"total":2})");
}

TEST(SyncProgressThrottle, FirstAtOnceThenEvery150Ms) {
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  Throttle throttle([&] { return now; });
  EXPECT_TRUE(throttle.due());
  now += std::chrono::milliseconds(149);
  EXPECT_FALSE(throttle.due());
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(throttle.due());
  EXPECT_FALSE(throttle.due());
}

TEST(SyncText, ServerMessage) {
  EXPECT_EQ(server_message(R"({"message":""})"), std::optional<std::string>(""));
  EXPECT_EQ(server_message(R"({"message":"too big"})"), std::optional<std::string>("too big"));
  EXPECT_EQ(server_message(R"({"message":5})"), std::nullopt);
  EXPECT_EQ(server_message("not json"), std::nullopt);
  EXPECT_EQ(server_message(R"({"message":"a","message":"b"})"), std::nullopt);
}

}  // namespace
}  // namespace lumora::sync
