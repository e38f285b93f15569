// Shared pieces of the sync tests: raw zip archives written byte by byte
// (hostile names included), folder trees as maps, and a fixture with a fresh
// fake sync service on loopback TLS, a private temporary folder and the
// progress events of the operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sync/error.h"
#include "core/sync/service.h"
#include "tests/fakes/sync/fake_sync_service.h"
#include "tests/support/sandbox.h"

namespace lumora::sync {

// The error object the page would get for a failed result.
template <class R>
OrderedJson failure(const R& result) {
  return error_object(result.error_value());
}

}  // namespace lumora::sync

namespace lumora::sync::testing {

struct RawEntry {
  RawEntry(std::string entry_name, std::string bytes, bool deflated = false)
      : name(std::move(entry_name)), data(std::move(bytes)), deflate(deflated) {}
  std::string name;  // stored bytes, NUL or backslashes included
  std::string data;
  bool deflate = false;
  std::uint16_t flags = 0;
  std::uint16_t method_override = 0xFFFF;  // an unknown method, say
  std::optional<std::uint32_t> crc_override;
};

std::string make_zip(const std::vector<RawEntry>& entries);
// Stored entries from path -> bytes, in map order.
std::string make_zip_files(const std::map<std::string, std::string>& files);

using Tree = std::map<std::string, std::string>;  // relative path -> bytes; folders end in "/"

// Every entry under `root` ("/"-separated), links as "-> target".
Tree read_tree(const std::filesystem::path& root, bool with_hidden_state = true);
void write_tree(const std::filesystem::path& root, const Tree& files);
// The tree without the entries under these top-level names.
Tree without(Tree tree, const std::vector<std::string>& top_names);

// The files of a zip archive (read with our own reader), name -> bytes.
Tree unzip(const std::string& zip);

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture();

  lumora::testing::Sandbox sandbox;
  std::filesystem::path temp_dir;
  std::unique_ptr<fakes::FakeSyncService> service;
  SyncEnv env;
  std::string key = "key-1234567890";

  std::vector<SyncProgress> events();
  void clear_events();
  // Files left in the private temporary folder.
  std::vector<std::string> temp_files() const;
  std::filesystem::path folder(const std::string& name, const Tree& files = {});

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<SyncProgress>> events_ = std::make_shared<std::vector<SyncProgress>>();
};

}  // namespace lumora::sync::testing
