// Installer downloads from our loopback HTTPS server: the progress events in
// order, the free-space checks, and failures that leave no temporary file
// behind and the destination as it was.
#include "desktop/environment/download.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "core/download/fetch.h"
#include "tests/support/https_fake.h"
#include "tests/support/project_fixture.h"

namespace lumora::desktop::environment {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kGiB = 1ull << 30;

// Fixture that joins a fake HTTPS server, a download folder and a record of progress events.
// Member order matters: the sandbox and site must exist before the server starts, and destruction
// in reverse order ends the server before the sandbox.
struct Mirror {
  lumora::testing::Sandbox sandbox;
  fs::path site = sandbox.make_dir("site");
  fs::path downloads = sandbox.path("Downloads");
  lumora::testing::FakeHttpsServer server{site, sandbox.path("server")};
  // Guards events, because the test with two downloads reports progress from two threads.
  std::mutex mutex;
  std::vector<std::pair<DownloadProgress, Clock::time_point>> events;
  std::optional<DiskSpace> space;  // none: not measurable

  // The variable points certificate checks at the fake server's authority. It belongs to the whole
  // process, so two of these objects should not be alive at once.
  Mirror() { ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1); }
  ~Mirror() { ::unsetenv("SSL_CERT_FILE"); }

  // Writes a body that repeats the alphabet, so byte 26 is 'a' again and misplaced data shows up
  // in comparisons. Rules go into a file beside it, named with ".fake.json", that tells the server
  // how to answer.
  std::string publish(const std::string& name, std::size_t size, const std::string& rules = "") {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    std::ofstream(site / name, std::ios::binary) << body;
    if (!rules.empty()) std::ofstream(site / (name + ".fake.json")) << rules;
    return body;
  }
  // Both callbacks refer to this object, so it must outlive each download that uses them. The
  // measured space is whatever the test last stored, whichever path is asked about.
  DownloadEnv env() {
    DownloadEnv e;
    e.user_agent = "test";
    e.measure = [this](const fs::path&) { return space; };
    e.progress = [this](const DownloadProgress& p) {
      std::lock_guard lock(mutex);
      events.emplace_back(p, Clock::now());
    };
    return e;
  }
  // An empty destination means the same name in the download folder, and an expected size of 0
  // means the caller states none.
  Result<InstallerDownloadResult> get(const std::string& name, std::uint64_t expected = 0, const std::string& dest = "") {
    return download_installer(DownloadRequest{server.url(name), dest.empty() ? (downloads / name).native() : dest, expected},
                              env());
  }
  // The folder is not made by the fixture, so a missing one counts as empty.
  std::vector<std::string> left_in_downloads() const {
    return fs::exists(downloads) ? lumora::testing::sorted_names(downloads) : std::vector<std::string>{};
  }
};

TEST(InstallerDownload, SmallFileGivesExactlyTwoEvents) {
  Mirror m;
  const std::string body = m.publish("MacTeX.pkg", 100);
  auto got = m.get("MacTeX.pkg");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(OrderedJson(got.value()).dump(), R"({"path":")" + (m.downloads / "MacTeX.pkg").native() + R"(","bytes":100})");
  EXPECT_EQ(lumora::testing::read_file(m.downloads / "MacTeX.pkg"), body);  // the folder was made first
  // A body this small still gets one download event before the final one.
  ASSERT_EQ(m.events.size(), 2u);
  const std::string url = m.server.url("MacTeX.pkg");
  EXPECT_EQ(OrderedJson(m.events[0].first).dump(), R"({"url":")" + url + R"(","received":100,"total":100,"stage":"download"})");
  EXPECT_EQ(OrderedJson(m.events[1].first).dump(), R"({"url":")" + url + R"(","received":100,"total":100,"stage":"done"})");
  EXPECT_EQ(m.left_in_downloads(), std::vector<std::string>{"MacTeX.pkg"});
}

TEST(InstallerDownload, ProgressIsThrottledAndCarriesTheDeclaredTotal) {
  Mirror m;
  // 96 KiB in 4 KiB chunks is 24 chunks, and 40 ms each makes about 960 ms. With at least 200 ms
  // between events, only about five can come before the final one.
  m.publish("big.tar.gz", 96 * 1024, R"({"chunk": 4096, "delay_ms": 40})");
  // A chunked answer declares no length, so its total stays 0 until the download is done.
  m.publish("stream.tar.gz", 96 * 1024, R"({"chunked": true, "chunk": 4096, "delay_ms": 40})");
  for (const char* name : {"big.tar.gz", "stream.tar.gz"}) {
    SCOPED_TRACE(name);
    m.events.clear();
    const bool declared = std::string(name) == "big.tar.gz";
    ASSERT_TRUE(m.get(name).ok());
    ASSERT_GE(m.events.size(), 3u);
    ASSERT_LE(m.events.size(), 10u);  // about 1 s of transfer: a handful, not one per chunk
    // Stops before the last event, because "done" comes at once and is not held to the 200 ms gap.
    for (std::size_t i = 0; i + 1 < m.events.size(); ++i) {
      const DownloadProgress& p = m.events[i].first;
      EXPECT_EQ(p.stage, "download");
      EXPECT_EQ(p.total, declared ? 96u * 1024 : 0u);
      if (i > 0) {
        EXPECT_GE(m.events[i].second - m.events[i - 1].second, std::chrono::milliseconds(200));
        EXPECT_GT(p.received, m.events[i - 1].first.received);
      }
    }
    const DownloadProgress& done = m.events.back().first;
    EXPECT_EQ(done.stage, "done");
    EXPECT_EQ(done.received, 96u * 1024);
    EXPECT_EQ(done.total, 96u * 1024);  // the received count when nothing was declared
  }
}

TEST(InstallerDownload, FailuresLeaveNoPartFileAndTheDestinationAlone) {
  Mirror m;
  // The server stops after 70000 of the 200000 bytes, so the failure comes when part of the body
  // has already arrived.
  m.publish("cut.pkg", 200000, R"({"cut": 70000})");
  m.publish("gone.pkg.fake.json", 0);
  std::ofstream(m.site / "gone.pkg.fake.json") << R"({"status": 404})";
  std::ofstream(m.site / "plain.pkg.fake.json") << R"({"status": 302, "location": "http://127.0.0.1:9/x"})";
  fs::create_directories(m.downloads);
  // Old files at the destinations show whether a failed download replaced or removed them.
  for (const char* name : {"cut.pkg", "gone.pkg", "plain.pkg"}) std::ofstream(m.downloads / name) << "the old file";

  auto cut = m.get("cut.pkg");
  ASSERT_FALSE(cut.ok());
  // Only the start is compared, since the rest of the text depends on how the connection failed.
  EXPECT_TRUE(cut.error().starts_with("download interrupted: ")) << cut.error();
  auto gone = m.get("gone.pkg");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "mirror responded 404 for " + m.server.url("gone.pkg"));
  auto plain = m.get("plain.pkg");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "download failed: " + std::string(lumora::download::kRedirectNotHttps));

  // The exact list of names would reveal a leftover temporary file.
  EXPECT_EQ(m.left_in_downloads(), (std::vector<std::string>{"cut.pkg", "gone.pkg", "plain.pkg"}));
  for (const char* name : {"cut.pkg", "gone.pkg", "plain.pkg"}) {
    EXPECT_EQ(lumora::testing::read_file(m.downloads / name), "the old file") << name;
  }
  for (const auto& [event, when] : m.events) EXPECT_NE(event.stage, "done");
}

TEST(InstallerDownload, FreeSpaceIsCheckedBeforeAndAfterTheAnswer) {
  Mirror m;
  m.publish("install-tl-unx.tar.gz", 1000);
  // 3.5 GiB are free, and the message shows whole units rounded down, hence "3 GB".
  m.space = DiskSpace{100 * kGiB, 3 * kGiB + kGiB / 2};
  auto big = m.get("install-tl-unx.tar.gz", 8 * kGiB);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "not enough disk space: need 8 GB, 3 GB free at " + m.downloads.native());
  EXPECT_TRUE(m.server.requests().empty());  // refused before any request

  // Need and free space are 512 MiB and 100 MiB, so both print as 0 GB. The comparison must
  // therefore use bytes, not the rounded figures.
  m.space = DiskSpace{kGiB, 100 << 20};
  auto small = m.get("install-tl-unx.tar.gz", 512 << 20);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "not enough disk space: need 0 GB, 0 GB free at " + m.downloads.native());

  // The declared length does not fit: refused after the answer, nothing written.
  m.space = DiskSpace{kGiB, 500};
  // With no expected size the first check has nothing to compare, so the request goes out. The
  // answer then declares 1000 bytes against 500 free.
  auto declared = m.get("install-tl-unx.tar.gz");
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error(), "not enough disk space: need 0 GB, 0 GB free at " + m.downloads.native());
  // This one request belongs to the third attempt; the first two were refused without contacting
  // the server.
  EXPECT_EQ(m.server.requests().size(), 1u);
  EXPECT_EQ(m.left_in_downloads(), std::vector<std::string>{});

  // Unmeasurable space does not stop a download.
  m.space = std::nullopt;
  // The expected 8 GiB is far from the real 1000 bytes, yet the download succeeds, so the figure
  // serves the space check and is not compared with what arrives.
  EXPECT_TRUE(m.get("install-tl-unx.tar.gz", 8 * kGiB).ok());
}

TEST(InstallerDownload, TwoDownloadsToOneDestinationDoNotMix) {
  Mirror m;
  // 16 chunks at 20 ms each take about 320 ms, long enough for the two transfers to overlap.
  const std::string body = m.publish("same.pkg", 64 * 1024, R"({"chunk": 4096, "delay_ms": 20})");
  const std::string dest = (m.downloads / "same.pkg").native();
  // std::launch::async forces a separate thread; a deferred task would run only at get(), one
  // after the other.
  auto first = std::async(std::launch::async, [&] { return m.get("same.pkg", 0, dest); });
  auto second = std::async(std::launch::async, [&] { return m.get("same.pkg", 0, dest); });
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  EXPECT_EQ(lumora::testing::read_file(dest), body);
  // Both downloads need temporary names of their own, and neither may remain once both are done.
  EXPECT_EQ(m.left_in_downloads(), std::vector<std::string>{"same.pkg"});
}

TEST(InstallerDownload, ArgumentsAndNames) {
  Mirror m;
  DownloadEnv env = m.env();
  // A URL of only spaces and tabs counts as empty.
  EXPECT_EQ(download_installer({" \t", "/tmp/x", 0}, env).error(), kEmptyUrl);
  EXPECT_EQ(download_installer({m.server.url("x"), "relative/x.pkg", 0}, env).error(),
            std::string(kDestinationNotAbsolute) + "relative/x.pkg");
  EXPECT_EQ(download_installer({"http://127.0.0.1/x", (m.downloads / "x").native(), 0}, env).error(),
            "download failed: " + std::string(lumora::download::kHttpsOnly));
  // A plain file stands where a parent folder is needed, so creating the folder must fail.
  std::ofstream(m.sandbox.path("file")) << "x";
  auto blocked = download_installer({m.server.url("x"), m.sandbox.path("file/inside/x.pkg").native(), 0}, env);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("cannot create \"" + m.sandbox.path("file/inside").native() + "\": "))
      << blocked.error();

  // The tag goes between the full file name and ".part", which keeps downloads of the same file
  // apart. A name without an extension, like README below, gets ".download" before the tag.
  EXPECT_EQ(part_path("/d/MacTeX.pkg", "ab12"), "/d/MacTeX.pkg.ab12.part");
  EXPECT_EQ(part_path("/d/install-tl-unx.tar.gz", "ab12"), "/d/install-tl-unx.tar.gz.ab12.part");
  EXPECT_EQ(part_path("/d/README", "ab12"), "/d/README.download.ab12.part");
}

}  // namespace
}  // namespace lumora::desktop::environment
