// A project under a real backend, with the history's Git fixture at hand,
// and the steps of an agent turn as the agent bridge takes them: begin the
// chat's proposal, let the agent write in its workspace, finish the turn.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/api/install.h"
#include "core/backend.h"
#include "core/dispatch/dispatch.h"
#include "core/process/process.h"
#include "core/proposals/store.h"
#include "tests/core/history/fixture.h"
#include "tests/support/sandbox.h"

namespace lumora::proposals::testing {

class ProposalTest : public history::testing::HistoryTest {
 public:
  ProposalTest();
  ~ProposalTest() override;

  // A fresh backend on the same folders, as after a restart: its install
  // runs the start-up recovery.
  void restart();
  void stop();

  // project_service through the command table.
  dispatch::Answer service(std::string_view operation, Json args = Json::object());
  OrderedJson ok(std::string_view operation, Json args = Json::object());
  std::string error(std::string_view operation, Json args = Json::object());
  dispatch::Answer command(std::string name, Json args);

  // A turn of the chat: the history is prepared and the proposal begun.
  Proposal begin(std::string chat = "chat-1", std::optional<std::string> prompt = "Tidy the introduction");
  // The agent's work inside the workspace.
  void agent_write(const Proposal& proposal, std::string_view relative, std::string_view content);
  void agent_delete(const Proposal& proposal, std::string_view relative);
  // The turn's end; returns the record as saved.
  Proposal finish_turn(const Proposal& proposal, bool interrupted = false);
  // begin, write each (path, content), finish.
  Proposal turn(std::vector<std::pair<std::string, std::string>> edits, std::string chat = "chat-1");

  Proposal reload(const Proposal& proposal);
  Json ids(const Proposal& proposal) const;
  std::filesystem::path proposal_folder(const Proposal& proposal) const;

  // One request line of lumora-invoke for a project operation.
  std::string request(std::string_view operation, const Json& args) const;
  // Runs a backend process (lumora-invoke) on the test's folders, with this
  // process's backend stopped first, as two instances never share them.
  // `crash_at` and `fault_at` arm its crash and fault points.
  process::RunOutput invoke(const std::vector<std::string>& lines, std::string_view crash_at = {},
                            std::string_view fault_at = {});

  // Events of the current backend by name.
  std::vector<BackendEvent> events_named(std::string_view name);
  void clear_events();

  std::shared_ptr<lumora::testing::EventLog> events = std::make_shared<lumora::testing::EventLog>();
  std::optional<Backend> backend;
  std::optional<dispatch::CommandTable> table;
  std::string project_id;

 protected:
  void start();
};

// The project's files as the isolated snapshot sees them.
FileMap document(const std::filesystem::path& root);

}  // namespace lumora::proposals::testing
