/*
 * Runs proposal tests on a real backend over sandbox folders, and can hand the same folders to a
 * separate lumora-invoke process that is killed or made to fail at a chosen point. The constructor
 * writes a small document, opens the backend and registers the project. The turn helpers call the
 * proposal functions directly, while service, ok and error go through the command table. Proposals
 * are passed around as copies, so saved changes are seen only through reload. After invoke the
 * backend is stopped, and restart must come before anything that uses it.
 */
#include "tests/core/proposals/fixture.h"

#include "core/history/crash.h"
#include "core/projects/registry.h"
#include "core/proposals/crash.h"
#include "core/projects/snapshot.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/turns.h"

// POSIX leaves this declaration to the program; invoke walks the array up to its null end.
extern char** environ;

namespace lumora::proposals::testing {

namespace fs = std::filesystem;

// Set-up failures throw, since no test could go on without a project. The id is kept across
// restarts, which do not register the project again.
ProposalTest::ProposalTest() {
  write("main.tex", "\\documentclass{article}\n\\begin{document}\n\\input{intro}\n\\end{document}\n");
  write("intro.tex", "Intro line one.\nIntro line two.\nIntro line three.\n");
  start();
  auto project = projects::project_register(*backend, root);
  if (!project.ok()) throw std::runtime_error(project.error());
  project_id = project->id;
}

// Stopping here runs shutdown while the sandbox, which belongs to a base class, still exists.
ProposalTest::~ProposalTest() { stop(); }

void ProposalTest::start() {
  auto made = Backend::open(
      BackendConfig{sandbox.path("data"), sandbox.path("home"), sandbox.path("temp")}, events->sink());
  if (!made.ok()) throw std::runtime_error(made.error());
  // The backend is moved to its final place before the table is built from it; a table made from
  // the local would refer to an object about to go away.
  backend.emplace(std::move(*made));
  table.emplace(core_commands(*backend));
}

void ProposalTest::stop() {
  // May be called twice: invoke stops the backend, and the restart or destructor after it finds
  // nothing left to do. The table goes before the backend it was built from.
  if (!backend) return;
  backend->shutdown();
  table.reset();
  backend.reset();
}

void ProposalTest::restart() {
  stop();
  // The log outlives each backend. Clearing it between the two drops the old one's shutdown events
  // and keeps those of the new start-up.
  clear_events();
  start();
}

dispatch::Answer ProposalTest::command(std::string name, Json args) {
  return dispatch::invoke(*table, *backend, std::move(name), std::move(args));
}

dispatch::Answer ProposalTest::service(std::string_view operation, Json args) {
  Json request = Json::object();
  request["projectId"] = project_id;
  request["operation"] = std::string(operation);
  request["args"] = std::move(args);
  return command("project_service", std::move(request));
}

OrderedJson ProposalTest::ok(std::string_view operation, Json args) {
  auto answer = service(operation, std::move(args));
  EXPECT_TRUE(answer.ok) << operation << ": " << answer.error.dump();
  // A failure is recorded but does not end the test; the caller carries on with null.
  return answer.ok ? answer.value : OrderedJson(nullptr);
}

std::string ProposalTest::error(std::string_view operation, Json args) {
  auto answer = service(operation, std::move(args));
  EXPECT_FALSE(answer.ok) << operation << " succeeded: " << answer.value.dump();
  return answer.ok ? std::string() : answer.error.get<std::string>();
}

Proposal ProposalTest::begin(std::string chat, std::optional<std::string> prompt) {
  EXPECT_TRUE(history_before_turn(*backend, project_id).ok());
  auto proposal = begin_for_chat(*backend, project_id, std::nullopt, prompt, chat);
  if (!proposal.ok()) throw std::runtime_error(proposal.error());
  return *proposal;
}

void ProposalTest::agent_write(const Proposal& proposal, std::string_view relative, std::string_view content) {
  sandbox.write_file("data/proposals/" + proposal.id + "/files/" + std::string(relative), content);
}

void ProposalTest::agent_delete(const Proposal& proposal, std::string_view relative) {
  // Removing a path that does not exist is not an error here, so a mistyped name passes unnoticed.
  fs::remove(proposal_folder(proposal) / "files" / relative);
}

Proposal ProposalTest::finish_turn(const Proposal& proposal, bool interrupted) {
  auto finished = finish(*backend, proposal.id, interrupted);
  EXPECT_TRUE(finished.ok()) << finished.error();
  // Use the returned record from here on: the argument is unchanged, and ids would send its old
  // generation.
  return reload(proposal);
}

Proposal ProposalTest::turn(std::vector<std::pair<std::string, std::string>> edits, std::string chat) {
  Proposal proposal = begin(std::move(chat));
  for (const auto& [path, content] : edits) agent_write(proposal, path, content);
  return finish_turn(proposal);
}

Proposal ProposalTest::reload(const Proposal& proposal) {
  auto loaded = load(*backend, proposal.id);
  if (!loaded.ok()) throw std::runtime_error(loaded.error());
  return *loaded;
}

Json ProposalTest::ids(const Proposal& proposal) const {
  Json args = Json::object();
  args["proposalId"] = proposal.id;
  args["generation"] = proposal.generation;
  return args;
}

fs::path ProposalTest::proposal_folder(const Proposal& proposal) const {
  return sandbox.path("data") / "proposals" / proposal.id;
}

std::string ProposalTest::request(std::string_view operation, const Json& args) const {
  Json line = Json::object();
  line["command"] = "project_service";
  line["args"] = Json{{"projectId", project_id}, {"operation", std::string(operation)}, {"args", args}};
  // Without an indent, dump gives one line and escapes newlines inside strings, so each request
  // stays a single line of input.
  return line.dump();
}

process::RunOutput ProposalTest::invoke(const std::vector<std::string>& lines, std::string_view crash_at,
                                        std::string_view fault_at) {
  stop();
  process::RunOptions options;
  options.argv = {std::string(LUMORA_BINARY_DIR) + "/bin/lumora-invoke", "--data", sandbox.path("data").native(),
                  "--home", sandbox.path("home").native(), "--temp", sandbox.path("temp").native()};
  std::vector<std::string> env;
  const std::string crash_prefix = std::string(history::kCrashVariable) + "=";
  const std::string fault_prefix = std::string(kFaultVariable) + "=";
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // Points armed in the test runner's own environment are dropped, so only those asked for here
    // take effect. The "=" in each prefix spares longer variable names that merely begin the same
    // way.
    if (!entry.starts_with(crash_prefix) && !entry.starts_with(fault_prefix)) env.emplace_back(entry);
  }
  if (!crash_at.empty()) env.push_back(crash_prefix + std::string(crash_at));
  if (!fault_at.empty()) env.push_back(fault_prefix + std::string(fault_at));
  options.env = env;
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  options.stdin_data = std::move(input);
  options.timeout = std::chrono::seconds(120);
  auto result = process::run(options);
  // A process killed by a signal still counts as a result; callers read how it ended from the
  // output.
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? *result : process::RunOutput{};
}

std::vector<BackendEvent> ProposalTest::events_named(std::string_view name) { return events->named(name); }

void ProposalTest::clear_events() {
  // The backend's sink shares this log, hence the lock.
  std::lock_guard lock(events->mutex);
  events->events.clear();
}

FileMap document(const fs::path& root) {
  auto files = projects::isolated_snapshot(root);
  EXPECT_TRUE(files.ok()) << files.error();
  // After a failed snapshot the map is empty, so a comparison with the expected files usually
  // fails as well.
  return files.ok() ? *files : FileMap{};
}

}  // namespace lumora::proposals::testing
