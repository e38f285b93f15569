// The files the history reads and writes inside a project (its state, the
// restore journal, `.gitignore`) and those Git reads its ignore rules from.
//
// A project folder may come from someone else: a link in place of one of
// them would lead the history outside the project, and a named pipe or a
// device would stall every read. So they are reached beneath the project
// without following a link (core/projects/beneath.h), and only a regular file
// is ever read (`read_state_file_at`, size-capped); anything else is refused
// with a text that names it.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/result.h"
#include "core/history/git.h"

namespace lumora::history {

inline constexpr std::string_view kNotAFolder = "History refuses a link or file in place of its folder: ";
inline constexpr std::string_view kRuleFileNotRegular = "Git ignore file is not a regular file: ";

// The project folder itself, canonical and opened for *at() use.
Result<Fd> open_project(const std::filesystem::path& root);

// `relative` (a folder of the project) opened beneath `root` without
// following a link; with `create` it is made when missing, otherwise a
// missing folder gives nothing.
Result<std::optional<Fd>> open_project_folder(const std::filesystem::path& root, std::string_view relative,
                                              bool create);

// The project-relative file `relative`, read whole if it is a regular file;
// nothing when it (or its folder) does not exist.
Result<std::optional<std::string>> read_project_file(const std::filesystem::path& root, std::string_view relative);

// Replaces `name` inside the project folder `folder` whole (made when
// missing), never through a link; an existing file keeps its mode.
Status write_project_file(const std::filesystem::path& root, std::string_view folder, std::string_view name,
                          std::string_view bytes, Flush flush = Flush::durable);

// Removes `name` inside the project folder `folder`; a missing one is fine.
Status remove_project_file(const std::filesystem::path& root, std::string_view folder, std::string_view name);

// Git reads its ignore rules from `info/exclude` of the repository and from
// the `.gitignore` of every folder between the work tree's top and a path,
// following links and waiting on a pipe. Before the history asks whether a
// path is ignored, each of those files must be absent or a regular file;
// folders already checked are remembered for the object's life.
class RuleFiles {
 public:
  explicit RuleFiles(git_repository* repo) : repo_(repo) {}
  // `repository_path` is relative to the work tree.
  Status check(std::string_view repository_path);
  // The check, then Git's answer.
  Result<bool> ignored(std::string_view repository_path);

 private:
  Status check_file(const std::filesystem::path& file);

  git_repository* repo_;
  bool exclude_checked_ = false;
  std::set<std::string, std::less<>> folders_;
};

}  // namespace lumora::history
