// The history state file, ".dazazuridur/history-state.json" inside the
// project: every change is queued here with its whole content before it is
// committed, so that a pause or a crash never loses it, and the ids of
// recently committed operations stay here so none is committed twice.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/history/repository.h"

namespace lumora::history {

inline constexpr std::string_view kStateFolder = ".dazazuridur";
inline constexpr std::string_view kStateFile = "history-state.json";
// How many committed operation ids the state remembers.
inline constexpr std::size_t kCompletedLimit = 256;

// Project-relative path -> new content, or nothing to delete the file.
using Patch = std::map<std::string, std::optional<std::string>, std::less<>>;

struct Operation {
  std::string id;
  std::string branch;               // full reference name, or "HEAD"
  std::optional<std::string> head;  // 40 hex digits, or none on an unborn branch
  std::string message;              // without the trailer
  Patch patch;
};

struct State {
  bool include_prompt = false;
  std::optional<std::string> warning;
  std::vector<Operation> pending;  // oldest first
  std::vector<std::string> completed;  // oldest first, at most kCompletedLimit
};

// A missing file is the default state; an unreadable one is an error and is
// never rewritten. Both read and write beneath the project without following
// a link (project_files.h): a link, pipe or device in place of the folder or
// the file is refused.
Result<State> state(const std::filesystem::path& root);
Status save(const std::filesystem::path& root, const State& value);

// The file's text and its reader. Contents are arrays of byte values, each
// array on one line, so a queued image does not become a line per byte.
std::string state_text(const State& value);
Result<State> parse_state(std::string_view text);

// Keeps a warning for the user; never fails, and works on a poisoned lock.
void warn(const Location& location, std::string_view text);
Status set_prompt(const Location& location, bool enabled);
// False when the state cannot be read.
bool include_prompt(const std::filesystem::path& root);

}  // namespace lumora::history
