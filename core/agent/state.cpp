#include "core/agent/state.h"

#include "core/proposals/legacy_review.h"
#include "core/proposals/lock.h"
#include "core/proposals/turns.h"

namespace lumora::agent {

ProposalLinks default_links() {
  ProposalLinks links;
  // A review left by an earlier version: its turn start is confirmed when the
  // agent announces the turn, and it is closed when the turn or thread ends.
  links.confirm_review_start = [](const Backend& backend, const std::string& project_id) {
    return proposals::confirm_review_start(backend, project_id);
  };
  links.finish_review = [](const Backend& backend, const std::string& project_id) {
    return proposals::finish_review(backend, project_id);
  };
  links.finish_turn = [](const Backend& backend, const std::string& project, const std::string& thread,
                         const std::optional<std::string>& turn) {
    return proposals::finish_turn(backend, project, thread, turn);
  };
  links.finish_thread = [](const Backend& backend, const std::string& project, const std::string& thread,
                           bool interrupted) { return proposals::finish_thread(backend, project, thread, interrupted); };
  links.cancel_thread = [](const Backend& backend, const std::string& project, const std::string& thread) {
    return proposals::cancel_thread(backend, project, thread);
  };
  // A legacy review file, a live proposal or a lease taken on the project.
  links.assert_unlocked = [](const Backend& backend, const std::string& project_id) {
    return proposals::assert_unlocked(backend, project_id);
  };
  return links;
}

AgentState& state(const Backend& backend) { return backend.state<AgentState>(); }

namespace {

// The settings and links are read by every command and replaced by tests;
// each is copied whole under the settings lock.
template <class T>
T copy_locked(const Backend& backend, T AgentState::*field) {
  AgentState& agent = state(backend);
  std::lock_guard lock(agent.settings_mutex);
  return agent.*field;
}

template <class T>
void replace_locked(const Backend& backend, T AgentState::*field, T value) {
  AgentState& agent = state(backend);
  std::lock_guard lock(agent.settings_mutex);
  agent.*field = std::move(value);
}

}  // namespace

AgentSettings settings(const Backend& backend) { return copy_locked(backend, &AgentState::settings); }
void configure(const Backend& backend, AgentSettings settings) {
  replace_locked(backend, &AgentState::settings, std::move(settings));
}
ProposalLinks links(const Backend& backend) { return copy_locked(backend, &AgentState::links); }
void set_links(const Backend& backend, ProposalLinks links) {
  replace_locked(backend, &AgentState::links, std::move(links));
}

}  // namespace lumora::agent
