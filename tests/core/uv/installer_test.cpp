// Installing uv from a release page: names, checksum records and archives as
// data, then whole installations from our fake release page on loopback
// (HTTPS with a test CA): success, and every way it must fail with nothing
// installed.
#include "core/uv/installer.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process/process.h"
#include "core/uv/find.h"
#include "tests/core/uv/uv_fixture.h"
#include "tests/support/https_fake.h"
#include "tests/support/project_fixture.h"

namespace lumora::uv {
namespace {

namespace fs = std::filesystem;
using testing::UvFixture;

// The processor's name goes into the asset name unchanged except for ppc64le, which the releases
// spell powerpc64le.
TEST(UvRelease, AssetNameFollowsTheProcessor) {
  const struct {
    const char* machine;
    const char* asset;
  } cases[] = {
      {"x86_64", "uv-x86_64-unknown-linux-gnu.tar.gz"},
      {"aarch64", "uv-aarch64-unknown-linux-gnu.tar.gz"},
      {"i686", "uv-i686-unknown-linux-gnu.tar.gz"},
      {"ppc64le", "uv-powerpc64le-unknown-linux-gnu.tar.gz"},
      {"s390x", "uv-s390x-unknown-linux-gnu.tar.gz"},
  };
  for (const auto& c : cases) {
    auto name = release_asset_name(c.machine);
    ASSERT_TRUE(name.ok()) << c.machine;
    EXPECT_EQ(name.value(), c.asset);
  }
  // An unknown processor is an error that names it, so no address is made up for an asset that is
  // not published.
  auto unknown = release_asset_name("mips");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "uv publishes no release for this computer's processor (mips)");
}

TEST(UvRelease, ChecksumRecords) {
  const std::string asset = "uv-x86_64-unknown-linux-gnu.tar.gz";
  const std::string digest(64, 'a');
  // Accepted are the two line forms of sha256sum, with two spaces or with " *" before the name,
  // and a digest standing alone. Capital digits are accepted too and come back in lower case,
  // since each good row is compared with the same digest of 64 "a". A digest for another asset is
  // refused although it is well formed, and 63 digits are one too few.
  const struct {
    std::string text;
    const char* error;  // null: the digest
  } cases[] = {
      {digest + "  " + asset + "\n", nullptr},
      {digest + " *" + asset + "\n", nullptr},
      {digest + "\n", nullptr},
      {std::string(64, 'A') + "  " + asset, nullptr},
      {digest + "  uv-aarch64-unknown-linux-gnu.tar.gz\n",
       "the published checksum is for uv-aarch64-unknown-linux-gnu.tar.gz, not uv-x86_64-unknown-linux-gnu.tar.gz"},
      {std::string(63, 'a') + "  " + asset, "the published checksum holds no SHA-256 digest"},
      {"<html>Not Found</html>", "the published checksum holds no SHA-256 digest"},
      {"", "the published checksum holds no SHA-256 digest"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_checksum(c.text, asset);
    if (!c.error) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed.value(), digest);
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(UvRelease, ReleaseAddressIsHttpsWithUvsOwnPageByDefault) {
  EXPECT_EQ(release_url(std::nullopt).value(), kDefaultReleaseUrl);
  // Blanks alone count as no address given.
  EXPECT_EQ(release_url(std::string("  ")).value(), kDefaultReleaseUrl);
  // The closing slash is dropped, so that adding "/" and an asset name gives a single slash.
  EXPECT_EQ(release_url(std::string("https://mirror.example/uv/")).value(), "https://mirror.example/uv");
  auto plain = release_url(std::string("http://mirror.example/uv"));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), std::string(kReleaseNotHttps) + "http://mirror.example/uv");
}

// Builds a tar.gz from `files` (relative path -> content; a value starting
// with "->" makes a symbolic link) with the tar program.
std::string make_archive(const fs::path& work, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path tree = work / "tree";
  // Starting from an empty tree matters beyond tidiness: a link left by an earlier call would be
  // followed when a file of the same name is written, and the content would land in the link's
  // target.
  fs::remove_all(tree);
  fs::create_directories(tree);
  std::vector<std::string> argv{"tar", "-C", tree.native(), "-czf", (work / "out.tar.gz").native()};
  for (const auto& [path, content] : files) {
    fs::create_directories((tree / path).parent_path());
    if (content.starts_with("->")) fs::create_symlink(content.substr(2), tree / path);
    else std::ofstream(tree / path) << content;
    // Files are named one by one and relative to the tree, so the archive's entries carry exactly
    // the names given in `files`.
    argv.push_back(path);
  }
  process::RunOptions options;
  options.argv = argv;
  auto run = process::run(options);
  EXPECT_TRUE(run.ok() && run->success());
  return lumora::testing::read_file(work / "out.tar.gz");
}

TEST(UvRelease, OnlyRegularUvAndUvxAreTaken) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = "uv-x86_64-unknown-linux-gnu";
  // The README lies in the right folder under another name, and "uvx-not" only begins like a
  // program and lies outside the folder. Neither may end up in the result.
  auto taken = extract_programs(make_archive(sandbox.root(), {{folder + "/uv", "UV"},
                                                              {folder + "/uvx", "UVX"},
                                                              {folder + "/README", "other"},
                                                              {"uvx-not", "x"}}),
                                folder);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->uv, "UV");
  EXPECT_EQ(taken->uvx, "UVX");

  // A link named uv is no program; without a regular uv nothing is taken.
  auto linked = extract_programs(make_archive(sandbox.root(), {{folder + "/uv", "->/bin/sh"}}), folder);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "the release archive holds no uv program");
  // uv in a folder other than the release's is not taken either.
  auto elsewhere = extract_programs(make_archive(sandbox.root(), {{"other/uv", "UV"}}), folder);
  EXPECT_FALSE(elsewhere.ok());
  // An archive cut inside uv: refused, whatever its header claimed.
  const std::string whole = make_archive(sandbox.root(), {{folder + "/uv", std::string(200000, 'u')}});
  // The cut is made in the compressed bytes. The 200000 bytes of uv are nearly all of the content,
  // so half the archive still has uv's header but not all of its data.
  auto cut = extract_programs(std::string_view(whole).substr(0, whole.size() / 2), folder);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().starts_with("the release archive")) << cut.error();
  auto garbage = extract_programs("this is not a tar.gz archive", folder);
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().starts_with("the release archive")) << garbage.error();
}

// A release page of ours: the fake uv release built by make_release.sh.
struct ReleasePage : UvFixture {
  // The members build on each other in this order: the release folder lies inside the served root,
  // and the server is started on that root. The sandbox comes from the base class and so exists
  // before them.
  fs::path root = t.sandbox.make_dir("site");
  fs::path release = root / "release";
  std::string asset = release_asset_name(machine_name()).value();
  lumora::testing::FakeHttpsServer server{root, t.sandbox.path("server")};
  fs::path bin = t.home() / ".local/bin";

  // Builds the release first, then names the server's own CA in SSL_CERT_FILE. Without that the
  // test certificate would not be accepted and every download would fail before the case under
  // test is reached.
  ReleasePage() {
    process::RunOptions options;
    options.argv = {(testing::source_dir() / "tests/fakes/uv/make_release.sh").native(), release.native()};
    auto run = process::run(options);
    EXPECT_TRUE(run.ok() && run->success()) << (run.ok() ? run->err : run.error());
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  }
  // The variable belongs to the whole process and would outlast the sandbox that holds the CA
  // file.
  ~ReleasePage() { ::unsetenv("SSL_CERT_FILE"); }

  // Puts a rules file beside a served file, named after it with ".fake.json" added, to change how
  // the server answers for that one file: cut short, stalled or redirected.
  void sidecar(const std::string& file, const std::string& rules) {
    std::ofstream(release / (file + ".fake.json")) << rules;
  }
  // The command itself answers null as soon as the installation is accepted; success or failure
  // comes later through the window's events, which outcome() collects. The address is sent with a
  // closing slash, while the expected lines show it without.
  Outcome install() {
    auto answer = call("install_uv", Json{{"releaseUrl", server.url("release/")}});
    EXPECT_TRUE(answer.ok) << answer.error.dump();
    EXPECT_EQ(answer.value, nullptr);
    return outcome();
  }
  // Nothing of ours in ~/.local/bin: no uv, no uvx, no temporary file.
  void expect_nothing_installed() {
    // A missing folder and an empty one both pass, because an installation may fail before or
    // after it creates the folder.
    if (fs::exists(bin)) {
      EXPECT_EQ(lumora::testing::sorted_names(bin), std::vector<std::string>{});
    }
  }
};

TEST(UvInstall, FromTheReleasePageVerifiedAndReady) {
  ReleasePage page;
  auto before = page.call("check_uv_status");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value, (OrderedJson{{"installed", false}, {"binary_path", nullptr}, {"version", nullptr}}));

  auto done = page.install();
  ASSERT_EQ(done.complete, true) << ::testing::PrintToString(done.lines);
  const std::string base = page.server.url("release");
  // The whole list is compared, so the order counts too: the checksum is fetched after the
  // archive, and the match is reported before anything is installed.
  EXPECT_EQ(done.lines, (std::vector<std::string>{
                            "Installing uv into " + page.bin.native() + " from " + base,
                            "Downloading " + base + "/" + page.asset,
                            "Downloaded " + std::to_string(fs::file_size(page.release / page.asset)) + " bytes",
                            "Downloading " + base + "/" + page.asset + ".sha256",
                            "Checksum verified: sha256 " + lumora::testing::read_file(page.release / (page.asset + ".sha256")).substr(0, 64),
                            "Installed " + (page.bin / "uv").native() + " and uvx",
                            "uv 0.0.0 (fake)",
                        }));
  for (const char* name : {"uv", "uvx"}) {
    const fs::path program = page.bin / name;
    ASSERT_TRUE(fs::is_regular_file(program)) << name;
    // The mask keeps the read, write and execute bits, which must be exactly 0755 and so must not
    // depend on the umask or on the mode stored in the archive.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << name;
    // The fake release carries the same program under both names.
    EXPECT_EQ(lumora::testing::read_file(program), lumora::testing::read_file(testing::fake_uv()));
  }
  // Temporary files used on the way must be gone as well.
  EXPECT_EQ(lumora::testing::sorted_names(page.bin), (std::vector<std::string>{"uv", "uvx"}));
  auto after = page.call("check_uv_status");
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.value, (OrderedJson{{"installed", true},
                                      {"binary_path", (page.bin / "uv").native()},
                                      {"version", "uv 0.0.0 (fake)"}}));
}

// Each failure ends with "uv-install-complete" false, its reason as the last
// line, and nothing installed.
TEST(UvInstall, FailuresInstallNothing) {
  const struct {
    const char* name;
    // Runs after the page is built and before the installation, so each case starts from a working
    // release and spoils one thing.
    std::function<void(ReleasePage&)> arrange;
    std::string reason;  // the last line begins with kInstallFailed and this
  } cases[] = {
      {"digest mismatch",
       [](ReleasePage& p) {
         std::ofstream(p.release / (p.asset + ".sha256")) << std::string(64, '0') << "  " << p.asset << "\n";
       },
       "the archive's SHA-256 digest "},
      {"record of another archive",
       [](ReleasePage& p) {
         const std::string digest = lumora::testing::read_file(p.release / (p.asset + ".sha256")).substr(0, 64);
         std::ofstream(p.release / (p.asset + ".sha256")) << digest << "  uv-other.tar.gz\n";
       },
       "the published checksum is for uv-other.tar.gz"},
      {"archive missing (404)", [](ReleasePage& p) { fs::remove(p.release / p.asset); }, "the server responded 404 for "},
      {"checksum missing (404)",
       [](ReleasePage& p) { fs::remove(p.release / (p.asset + ".sha256")); },
       "the server responded 404 for "},
      {"cut transfer", [](ReleasePage& p) { p.sidecar(p.asset, R"({"cut": 300})"); }, "the download of "},
      {"redirect to plain HTTP",
       [](ReleasePage& p) { p.sidecar(p.asset, R"({"status": 302, "location": "http://127.0.0.1:1/x"})"); },
       "cannot download "},
      {"uv that does not run",
       [](ReleasePage& p) {
         ::setenv("FAKE_UV_VERSION_EXIT", "3", 1);
         (void)p;
       },
       "the downloaded uv does not run: it exited with status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case, with its own sandbox and server, so that no damage carries over to
    // the next.
    ReleasePage page;
    c.arrange(page);
    // Waits for the end of the installation, so the downloaded uv has already run when the
    // variable is cleared. Clearing it before the assertions keeps a failed one, which leaves the
    // test at once, from passing it on to later tests.
    auto done = page.install();
    ::unsetenv("FAKE_UV_VERSION_EXIT");
    ASSERT_EQ(done.complete, false);
    ASSERT_FALSE(done.lines.empty());
    // Only the beginning is compared, since several reasons go on with an address or digests that
    // differ from run to run.
    EXPECT_TRUE(done.lines.back().starts_with(std::string(kInstallFailed) + c.reason)) << done.lines.back();
    page.expect_nothing_installed();
    EXPECT_EQ(page.call("check_uv_status").value["installed"], false);
  }
}

TEST(UvInstall, ShutdownDuringTheDownloadReportsFalseFirst) {
  ReleasePage page;
  // Holds the archive's transfer back, so that the shutdown finds the download still under way.
  page.sidecar(page.asset, R"({"stall": 200})");
  // Calls the command directly because page.install() would wait for the outcome, and the shutdown
  // has to come before it.
  auto answer = page.call("install_uv", Json{{"releaseUrl", page.server.url("release")}});
  ASSERT_TRUE(answer.ok);
  // Wait for the download to begin, then quit.
  for (int i = 0; i < 500 && page.server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  // Must stop the stalled transfer and not sit it out, which the limit on the next line checks.
  page.t.backend.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Shutdown waited for the task: its end is already reported.
  auto done = page.outcome(std::chrono::seconds(0));
  EXPECT_EQ(done.complete, false);
  // Quitting is reported like any other failure, with its reason as the last line.
  EXPECT_EQ(done.lines.back(), std::string(kInstallFailed) + "stopped because Lumora is quitting");
  page.expect_nothing_installed();
}

TEST(UvInstall, RefusedBeforeAnythingStarts) {
  ReleasePage page;
  // Plain HTTP is refused in the command's own answer, unlike a failure during the installation,
  // which is reported through events.
  auto plain = page.call("install_uv", Json{{"releaseUrl", "http://127.0.0.1/release"}});
  ASSERT_FALSE(plain.ok);
  EXPECT_EQ(plain.error, std::string(kReleaseNotHttps) + "http://127.0.0.1/release");
  // A number where text is expected fails the call as well; only the failure is checked here, not
  // its wording.
  auto bad = page.call("install_uv", Json{{"releaseUrl", 7}});
  EXPECT_FALSE(bad.ok);
  page.t.backend.shutdown();
  auto late = page.call("install_uv", Json{{"releaseUrl", page.server.url("release")}});
  ASSERT_FALSE(late.ok);
  EXPECT_EQ(late.error, std::string(kShuttingDown));
  // Looks back over all three refused calls: no event reached the window, no request reached the
  // server, and the target folder was not even created.
  EXPECT_TRUE(page.window->snapshot().empty());
  EXPECT_TRUE(page.server.requests().empty());
  EXPECT_FALSE(fs::exists(page.bin));
}

}  // namespace
}  // namespace lumora::uv
