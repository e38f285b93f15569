/*
 * Drives download_tarball against a fake code host on this machine and judges it by its log lines,
 * the requests received and the unpacked files. Each test routes replies to the archive, codeload
 * or legacy path, starts a download in a new workspace and reads the outcome. One attempt tries
 * the three sources in that order, and a pause separates attempts, up to three. The remaining
 * cases cover progress lines, failure texts and shutdown in mid-transfer, and the last test pins
 * the limits and timeouts.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/runtime/shutdown_signal.h"
#include "core/skills/download.h"
#include "core/skills/installer.h"
#include "core/skills/manage.h"
#include "tests/core/skills/skills_fixture.h"

namespace lumora::skills::testing {
namespace {

using fakes::Reply;
using fakes::TarEntry;
using Clock = std::chrono::steady_clock;

// The fixed seed gives the same bytes on each run, so sizes and results repeat. Each byte is the
// low eight bits of one draw.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 random(42);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// A valid repository archive of exactly `size` bytes on the wire.
std::string archive_of_exactly(std::size_t size) {
  // The 8000 bytes leave room for the tar headers, padding and gzip framing; the gzip helper makes
  // up the exact size. For 1000000 the payload is 992000 bytes. The size must be above 8000, or
  // the unsigned subtraction would wrap.
  const std::string tar = fakes::make_tar({{TarEntry::Type::file, "repo/skills/big/SKILL.md", "# Big"},
                                           {TarEntry::Type::file, "repo/skills/big/payload", random_bytes(size - 8000)}});
  return fakes::gzip_stored_exactly(tar, size);
}

class DownloadTest : public SkillsTest {
 protected:
  fs::path workspace() {
    auto ws = create_download_workspace(t.sandbox.path("temp"));
    EXPECT_TRUE(ws.ok());
    return *ws;
  }
  // Shortens the pauses between attempts, which take 2 and 4 seconds with the default step, for
  // tests that fail all nine tries.
  DownloadOptions quick() {
    DownloadOptions options;
    options.pause_step = std::chrono::milliseconds(10);
    return options;
  }
};

TEST_F(DownloadTest, NotFoundAtTheFirstSourceMovesOnToTheNext) {
  // Only the second source has a route, so the first answers 404. The next source follows at once
  // and still counts as attempt 1.
  host.route(kCodeloadPath, Reply{200, fakes::skills_repo_tar_gz("repo-main", {{"a", skill_md("A")}})});
  const fs::path ws = workspace();
  auto done = download_tarball(ctx(), ws, Stop());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Using system proxy settings when available",
                         "Download attempt 1/3 (GitHub archive)",
                         "Downloading from GitHub archive...",
                         "GitHub archive failed: Download failed with status: 404 Not Found",
                         "Download attempt 1/3 (GitHub codeload)",
                         "Downloading from GitHub codeload...",
                         "Download progress 100%",
                     }));
  // The archive was made with the name "repo-main", yet the result is found under "repo": callers
  // needn't know the name inside the archive.
  EXPECT_TRUE(fs::exists(ws / "repo/skills/a/SKILL.md"));
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kArchivePath);
  EXPECT_EQ(requests[1].target, kCodeloadPath);
  EXPECT_EQ(requests[1].headers.at("host"), "localhost:" + std::to_string(host.port()));
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Scrivora skills installer");
}

// Nine failed tries, with the real pauses of 2 and then 4 seconds.
TEST_F(DownloadTest, NineFailuresWithTwoAndFourSecondPauses) {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::string>> timed;
  // A context of its own, to stamp each log line with its arrival time; other events are dropped.
  const OperationContext timed_ctx{t.backend, EventSink{[&](BackendEvent e) {
                                     if (e.name != kInstallLogEvent.name) return;
                                     std::lock_guard lock(mutex);
                                     timed.emplace_back(Clock::now(), e.payload.get<std::string>());
                                   }}};
  auto done = download_tarball(timed_ctx, workspace(), Stop());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(),
            "Failed to download skills after 3 attempts. Last error: legacy GitHub archive failed: Download failed "
            "with status: 404 Not Found");
  std::vector<std::string> attempts;
  Clock::time_point retry_2, after_2, retry_4, after_4;
  for (std::size_t i = 0; i < timed.size(); ++i) {
    const std::string& line = timed[i].second;
    if (line.starts_with("Download attempt") || line.starts_with("Retrying")) attempts.push_back(line);
    // The line after "Retrying" is the first of the next attempt, so the gap between the two
    // stamps is the pause.
    if (line == "Retrying in 2 seconds...") retry_2 = timed[i].first, after_2 = timed[i + 1].first;
    if (line == "Retrying in 4 seconds...") retry_4 = timed[i].first, after_4 = timed[i + 1].first;
  }
  EXPECT_EQ(attempts, (std::vector<std::string>{
                          "Download attempt 1/3 (GitHub archive)", "Download attempt 1/3 (GitHub codeload)",
                          "Download attempt 1/3 (legacy GitHub archive)", "Retrying in 2 seconds...",
                          "Download attempt 2/3 (GitHub archive)", "Download attempt 2/3 (GitHub codeload)",
                          "Download attempt 2/3 (legacy GitHub archive)", "Retrying in 4 seconds...",
                          "Download attempt 3/3 (GitHub archive)", "Download attempt 3/3 (GitHub codeload)",
                          "Download attempt 3/3 (legacy GitHub archive)"}));
  // The lower bounds allow 10 ms of timing slack, the upper ones 1.5 seconds for a busy machine.
  EXPECT_GE(after_2 - retry_2, std::chrono::milliseconds(1990));
  EXPECT_LT(after_2 - retry_2, std::chrono::milliseconds(3500));
  EXPECT_GE(after_4 - retry_4, std::chrono::milliseconds(3990));
  EXPECT_LT(after_4 - retry_4, std::chrono::milliseconds(5500));
  // Three attempts at three sources each.
  EXPECT_EQ(host.request_count(), 9u);
  // The last line is a failure, not another "Retrying": no pause follows the final attempt.
  EXPECT_EQ(timed.back().second,
            "legacy GitHub archive failed: Download failed with status: 404 Not Found");
}

TEST_F(DownloadTest, ProgressOfAMillionBytesInChunksOfThirtyThousand) {
  Reply reply{200, archive_of_exactly(1000000)};
  // Each chunk is 3% of the million bytes. The pause between chunks helps the reader see them one
  // by one, which the exact percentages below rely on.
  reply.chunk_size = 30000;
  reply.chunk_pause = std::chrono::milliseconds(3);
  host.route(kArchivePath, reply);
  const fs::path ws = workspace();
  ASSERT_TRUE(download_tarball(ctx(), ws, Stop()).ok());
  std::vector<std::string> progress;
  for (const auto& line : lines())
    if (line.starts_with("Download progress")) progress.push_back(line);
  std::vector<std::string> expected;
  // A line appears at every second chunk: 3% is passed over, 6% reported, 9% passed over, 12%
  // reported, up to 96%. The 99% reached after 33 chunks is skipped too, and the short last chunk
  // gives 100%.
  for (int p = 6; p <= 96; p += 6) expected.push_back("Download progress " + std::to_string(p) + "%");
  expected.push_back("Download progress 100%");
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(fs::file_size(ws / "repo/skills/big/payload"), 1000000u - 8000u);
}

TEST_F(DownloadTest, WithoutALengthProgressCountsMebibytes) {
  // 3670016 bytes are 3.5 MiB, so the third full MiB is reported and a fourth is never reached.
  const std::string tar = fakes::make_tar({{TarEntry::Type::file, "repo/skills/big/SKILL.md", "# Big"},
                                           {TarEntry::Type::file, "repo/skills/big/payload", random_bytes(3670016)}});
  Reply reply{200, fakes::gzip_stored_exactly(tar, tar.size() + 1000)};
  // Without a length there is no percentage to work out, and no closing "100%" line is expected
  // either.
  reply.announce_length = false;
  reply.chunk_size = 65536;
  host.route(kArchivePath, reply);
  ASSERT_TRUE(download_tarball(ctx(), workspace(), Stop()).ok());
  std::vector<std::string> progress;
  for (const auto& line : lines())
    if (line.starts_with("Downloaded ") || line.starts_with("Download progress")) progress.push_back(line);
  EXPECT_EQ(progress, (std::vector<std::string>{"Downloaded 1 MiB", "Downloaded 2 MiB", "Downloaded 3 MiB"}));
}

TEST_F(DownloadTest, EachKindOfFailedTryAndItsText) {
  const std::string good = fakes::skills_repo_tar_gz("r", {{"a", skill_md("A")}});
  // The padding makes the announced body far longer than the 100 bytes sent, so the connection
  // ends in the middle of the body.
  Reply cut{200, good + std::string(50000, 'x')};
  cut.cut_after = 100;
  // A valid archive holding just a top-level file, with no directory to take as the repository.
  Reply files_only{200, fakes::make_tar_gz({{TarEntry::Type::file, "top.txt", "x"}})};
  host.route(kArchivePath, cut);
  host.route(kCodeloadPath, files_only);
  host.route(kLegacyPath, Reply{500, "boom"});
  auto done = download_tarball(ctx(), workspace(), Stop(), quick());
  ASSERT_FALSE(done.ok());
  std::vector<std::string> failures;
  for (const auto& line : lines())
    if (line.find(" failed: ") != std::string::npos) failures.push_back(line);
  // All three sources fail in each of the three attempts; the first attempt's texts are checked
  // below.
  ASSERT_EQ(failures.size(), 9u);
  // Only the beginning is compared, because the rest is the detail of the underlying read error.
  EXPECT_TRUE(failures[0].starts_with("GitHub archive failed: Failed to read download bytes: ")) << failures[0];
  EXPECT_EQ(failures[1], "GitHub codeload failed: Downloaded tarball did not contain a repository directory");
  EXPECT_EQ(failures[2], "legacy GitHub archive failed: Download failed with status: 500 Internal Server Error");

  // No server at all: the request never gets an answer.
  const int port = host.port();
  host.clear_routes();
  // Points both hosts at a local port where no server is expected. The new settings apply to the
  // next download, so they are read again each time.
  t.sandbox.write_file("data/skills-settings.json", R"({"codeHost": "http://127.0.0.1:1", "archiveHost": "http://localhost:1"})");
  // Empties the log so that the indexes below count from the second download: proxy line, attempt
  // line, "Downloading", then the failure.
  t.events->events.clear();
  done = download_tarball(ctx(), workspace(), Stop(), quick());
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(lines()[2].starts_with("Downloading from GitHub archive")) << lines()[2];
  EXPECT_TRUE(lines()[3].starts_with("GitHub archive failed: Failed to start download: ")) << lines()[3];
  (void)port;
}

TEST_F(DownloadTest, ShutdownEndsTheWaitAtOnce) {
  // 1 MiB in chunks of 1024 bytes with 50 ms between them takes about 51 seconds, so an end within
  // 3 seconds can only come from the signal.
  Reply slow{200, std::string(1 << 20, 'x')};
  slow.chunk_size = 1024;
  slow.chunk_pause = std::chrono::milliseconds(50);
  serve_everywhere("");
  // Routed after serve_everywhere so that the slow reply is the one in force for the first source.
  host.route(kArchivePath, slow);
  // Declared before stop, which keeps a pointer to it.
  runtime::ShutdownSignal signal;
  const Stop stop(&signal, std::nullopt);
  // Waits for the request to arrive and then 200 ms more, so the shutdown falls in the middle of
  // the body.
  std::thread raiser([&] {
    while (host.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    signal.raise();
  });
  const auto start = Clock::now();
  auto done = download_tarball(ctx(), workspace(), stop);
  // Joined before the first ASSERT: returning with the thread still joinable would terminate the
  // program.
  raiser.join();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kInterrupted);
  // Tells the shutdown apart from other reasons to stop, such as a time limit.
  EXPECT_EQ(stop.seen(), Interruption::shutdown);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(lines().back().find("failed") != std::string::npos) << "no line after the shutdown: " << lines().back();
}

// Written out as numbers so that a changed default fails here and has to be a deliberate choice.
// 67108864 is 64 x 1024 x 1024, and 1073741824 is 1024 x 1024 x 1024.
TEST(SkillsTimings, TheFixedValues) {
  EXPECT_EQ(InstallOptions{}.limit, std::chrono::seconds(420));
  EXPECT_EQ(DownloadOptions{}.timeout_secs, 240);
  EXPECT_EQ(DownloadOptions{}.pause_step, std::chrono::seconds(2));
  EXPECT_EQ(kViewerTimeoutSecs, 45);
  EXPECT_EQ(kConnectTimeoutSecs, 20);
  EXPECT_EQ(kDownloadAttempts, 3);
  EXPECT_EQ(kLargestReservation, 67108864u);
  EXPECT_EQ(UnpackLimits{}.max_bytes, 1073741824u);
  EXPECT_EQ(UnpackLimits{}.max_entries, 100000u);
}

}  // namespace
}  // namespace lumora::skills::testing
