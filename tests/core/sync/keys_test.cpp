// The API key store: the owner-only file, the keyring (Secret Service) on a
// private session bus, and the key found nowhere else in the clear after the
// commands have used it.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "core/process/process.h"
#include "core/sync/keys.h"
#include "desktop/sync/host.h"
#include "core/sync/text.h"
#include "tests/core/sync/sync_fixture.h"

namespace lumora::sync {
namespace {

namespace fs = std::filesystem;

// The same server in two spellings: tests save under the first, with its final slash, and look in
// the file or the keyring for the second, under which the key is really stored.
constexpr const char* kServer = "https://sync.example.org/";
constexpr const char* kNormalized = "https://sync.example.org";

// lstat does not follow a link, so a link in place of the key file would show its own mode. The
// mask drops the file type and keeps the permission and special bits. A missing file gives 0,
// which can never equal the expected 0600.
unsigned mode_of(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(KeyFile, SavesLoadsAndRemovesByServer) {
  lumora::testing::Sandbox sandbox;
  // The empty second member means no keyring, so keys go to the file alone.
  const KeyStoreSettings settings{sandbox.path("data/sync-keys.json"), {}};
  fs::create_directories(settings.file.parent_path());
  // A store that does not exist yet is a normal state: the load succeeds and holds no key.
  EXPECT_EQ(load_api_key(settings, kServer).value(), std::nullopt);
  // Spaces around a key are cut off before it is stored, as the load and the raw file content
  // below both show.
  ASSERT_TRUE(save_api_key(settings, kServer, "  key-one  ").ok());
  ASSERT_TRUE(save_api_key(settings, "other.example.org", "key-two").ok());
  EXPECT_EQ(mode_of(settings.file), 0600u);
  // Looked up by the normalised URL, whichever way it is written.
  EXPECT_EQ(load_api_key(settings, "sync.example.org").value(), "key-one");
  EXPECT_EQ(load_api_key(settings, "https://other.example.org//").value(), "key-two");
  const Json stored = Json::parse(lumora::testing::read_file(settings.file));
  EXPECT_EQ(stored["keys"][kNormalized], "key-one");
  // Saving again replaces the key, and the mode is checked once more because a rewrite must not
  // loosen it.
  ASSERT_TRUE(save_api_key(settings, kServer, "key-three").ok());
  EXPECT_EQ(load_api_key(settings, kServer).value(), "key-three");
  EXPECT_EQ(mode_of(settings.file), 0600u);

  // The value tells whether there was a key to remove: true the first time, false the second, with
  // no error either way. The other server's key has to survive both calls.
  EXPECT_TRUE(remove_api_key(settings, kServer).value());
  EXPECT_FALSE(remove_api_key(settings, kServer).value());
  EXPECT_EQ(load_api_key(settings, kServer).value(), std::nullopt);
  EXPECT_EQ(load_api_key(settings, "other.example.org").value(), "key-two");
  // Nothing left beside the file (no temporary copy of a key).
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.file.parent_path()), fs::directory_iterator()), 1);
}

// The order matters: the refused calls come first and must not create the file, and only then is a
// foreign file put in its place.
TEST(KeyFile, Refusals) {
  lumora::testing::Sandbox sandbox;
  const KeyStoreSettings settings{sandbox.path("sync-keys.json"), {}};
  EXPECT_EQ(failure(save_api_key(settings, kServer, " \t")), error_object(SyncError::auth(std::string(kNoApiKey))));
  // Only slashes and spaces are given, so no server is left after normalising, and the save is
  // refused although the key itself is fine.
  EXPECT_EQ(failure(save_api_key(settings, " // ", "k"))["kind"], "invalidResponse");
  EXPECT_EQ(failure(load_api_key(settings, ""))["kind"], "invalidResponse");
  EXPECT_FALSE(fs::exists(settings.file));
  // A file that is not ours is left alone, not overwritten.
  sandbox.write_file("sync-keys.json", "[1, 2]");
  EXPECT_EQ(failure(save_api_key(settings, kServer, "k"))["kind"], "io");
  EXPECT_EQ(lumora::testing::read_file(settings.file), "[1, 2]");
}

// The keyring tests need a Secret Service: tests/core/sync/keyring.sh runs them on
// a private session bus with its own keyring daemon and sets this.
bool keyring_run() {
  // The null check has to come first, since a string_view must not be built from a null pointer.
  // Any value other than "1" leaves the keyring tests off.
  const char* flag = std::getenv("LUMORA_TEST_KEYRING");
  return flag && std::string_view(flag) == "1";
}

// Asks the keyring through a separate program, so the check does not depend on the store's own
// reading code. A key that is not found and a tool that fails both give an empty string, which is
// why the test below first looks up a key that must be there.
std::string secret_tool_lookup(const std::string& server) {
  process::RunOptions options;
  options.argv = {"secret-tool", "lookup", std::string(kKeyAttribute), server};
  options.timeout = std::chrono::seconds(30);
  Result<process::RunOutput> run = process::run(options);
  return run.ok() && run->success() ? run->out : std::string();
}

TEST(Keyring, HoldsTheKeyByServer) {
  if (!keyring_run()) GTEST_SKIP() << "runs under tests/core/sync/keyring.sh";
  lumora::testing::Sandbox sandbox;
  // Both places are set here, the file and the keyring. The first save below leaves the keyring
  // out on purpose, to put an older key into the file.
  const KeyStoreSettings settings{sandbox.path("sync-keys.json"), desktop::secret_service_keyring()};
  // An older copy in the file moves into the keyring.
  ASSERT_TRUE(save_api_key(KeyStoreSettings{settings.file, {}}, kServer, "old-file-key").ok());
  ASSERT_TRUE(save_api_key(settings, kServer, "keyring-key-42").ok());
  EXPECT_EQ(secret_tool_lookup(kNormalized), "keyring-key-42");
  EXPECT_EQ(load_api_key(settings, kServer).value(), "keyring-key-42");
  // The old key must be gone from the file once the new one is in the keyring, or a stale copy
  // would stay readable on disk.
  EXPECT_EQ(lumora::testing::read_file(settings.file).find("old-file-key"), std::string::npos);
  EXPECT_TRUE(remove_api_key(settings, kServer).value());
  EXPECT_EQ(secret_tool_lookup(kNormalized), "");
  EXPECT_EQ(load_api_key(settings, kServer).value(), std::nullopt);
}

// Every file under `root` whose bytes hold `needle`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code a missing root gives an empty list instead of an exception. An error
  // during the walk ends it, and what was found so far is returned.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, so links need their own test; otherwise a file outside the
    // root could be counted as lying within it.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    if (lumora::testing::read_file(it->path()).find(needle) != std::string::npos) {
      found.push_back(it->path().lexically_relative(root).generic_string());
    }
  }
  return found;
}

// The commands run in lumora-invoke as the application runs them: the key is
// saved, loaded and used for every kind of request; afterwards it is in the
// keyring (or, without one, in the owner-only key file) and nowhere else.
class KeyInTheClear : public testing::SyncFixture {};

TEST_F(KeyInTheClear, OnlyWhereItBelongs) {
  // The process number makes the text distinctive, so a hit in the searches below comes from this
  // run and not from some unrelated content.
  const std::string secret = "k3y-" + std::to_string(::getpid()) + "-never-in-the-clear";
  service->add_key(secret);
  const std::string id = service->add_project("Paper", testing::make_zip_files({{"main.tex", "x"}}));
  // Data, home, projects and temporary files are separate folders, so each can be searched by
  // itself and only the data folder may hold the key.
  const fs::path data = sandbox.make_dir("data"), home = sandbox.make_dir("home");
  const fs::path projects = sandbox.make_dir("projects");
  const fs::path draft = folder("projects/draft", {{"main.tex", "d"}});
  // One request is one line of JSON, and the answers come back in the same way, one line each and
  // in the same order.
  const auto request = [&](const std::string& command, Json args) {
    Json line = {{"command", command}, {"args", std::move(args)}};
    return line.dump() + "\n";
  };
  const std::string url = service->url();
  std::string input;
  // The order of the requests is fixed: upload and re-download work on the Paper folder that the
  // download creates, and the checks below pick answers by position, 1 for the load and 7 for the
  // last list.
  input += request("scrivora_save_api_key", {{"serverUrl", url}, {"apiKey", secret}});
  input += request("scrivora_load_api_key", {{"serverUrl", url}});
  input += request("scrivora_list_projects", {{"serverUrl", url}, {"apiKey", secret}});
  input += request("scrivora_download_project",
                   {{"serverUrl", url}, {"apiKey", secret}, {"projectId", id}, {"destinationDir", projects.native()}});
  input += request("scrivora_create_project",
                   {{"serverUrl", url}, {"apiKey", secret}, {"name", "Draft"}, {"projectRoot", draft.native()}});
  // The base is read from the service while the input is put together, before anything runs. It
  // still holds at upload time because the earlier requests do not change this project.
  input += request("scrivora_upload_project", {{"serverUrl", url},
                                               {"apiKey", secret},
                                               {"projectId", id},
                                               {"baseLastModified", service->project(id)->last_modified},
                                               {"projectRoot", (projects / "Paper").native()}});
  input += request("scrivora_redownload_project", {{"serverUrl", url},
                                                   {"apiKey", secret},
                                                   {"projectId", id},
                                                   {"projectRoot", (projects / "Paper").native()}});
  // The wrong key contains the real one, so an error message that repeated the given key would be
  // caught by the search through the answers.
  input += request("scrivora_list_projects", {{"serverUrl", url}, {"apiKey", "wrong-" + secret}});

  process::RunOptions options;
  options.argv = {LUMORA_INVOKE, "--data", data.native(), "--home", home.native(), "--temp", temp_dir.native()};
  // This local list hides the fixture's member of the same name, which other tests pass to the
  // sync commands.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.native(),
                                  std::string(kCaFileSetting) + "=" + service->ca_file().native()};
  const bool keyring = keyring_run();
  // The session bus is handed on only in a keyring run. Otherwise the program must fall back to
  // the key file, even on a desktop where a keyring is running.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name); keyring && value) env.push_back(std::string(name) + "=" + value);
  }
  options.env = env;
  options.stdin_data = input;
  options.timeout = std::chrono::seconds(120);
  Result<process::RunOutput> run = process::run(options);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->success()) << run->err;

  std::vector<Json> answers;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) answers.push_back(Json::parse(line));
  ASSERT_EQ(answers.size(), 8u) << run->out;
  // The first seven requests must succeed, or the searches below would prove little: a request
  // that failed early might never have used the key.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(answers[i]["ok"].get<bool>()) << i << ": " << answers[i].dump();
  EXPECT_EQ(answers[1]["value"], secret);
  EXPECT_EQ(answers[7]["error"]["kind"], "auth");

  // The load answer is the one place the key travels back, to the page.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(answers[i].dump().find(secret), std::string::npos) << i;
  }
  EXPECT_EQ(run->err.find(secret), std::string::npos) << run->err;
  EXPECT_EQ(files_holding(projects, secret), std::vector<std::string>{});
  EXPECT_EQ(files_holding(temp_dir, secret), std::vector<std::string>{});
  EXPECT_EQ(files_holding(home, secret), std::vector<std::string>{});
  const std::vector<std::string> in_data = files_holding(data, secret);
  // The two runs expect opposite things of the data folder: nothing at all with a keyring, and
  // exactly the one key file, readable and writable by its owner alone, without one.
  if (keyring) {
    EXPECT_EQ(in_data, std::vector<std::string>{});
    EXPECT_EQ(secret_tool_lookup(url), secret);
  } else {
    EXPECT_EQ(in_data, std::vector<std::string>{std::string(kKeyFileName)});
    EXPECT_EQ(mode_of(data / kKeyFileName), 0600u);
  }
}

}  // namespace
}  // namespace lumora::sync
