// Commit messages of agent work: the subject a proposal takes from the
// prompt of its first turn, and the full message of an accepted set of
// changes, which summarises up to two files in the subject and describes
// every changed file in the body. Pure functions: no I/O, no failure. Every
// length counts characters (Unicode scalar values), not bytes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/history/state.h"

namespace lumora::history {

inline constexpr std::string_view kAgentPrefix = "docs(agent): ";
// A subject line is at most this many characters.
inline constexpr std::size_t kSubjectLimit = 100;

using Contents = std::map<std::string, std::string, std::less<>>;

// The first `count` characters of `text`.
std::string char_prefix(std::string_view text, std::size_t count);
std::size_t char_count(std::string_view text);

// White space collapsed to single spaces, at most `limit` characters (the
// last one "…" when cut).
std::string compact(std::string_view text, std::size_t limit);

// "docs(agent): " and the prompt on one line, or nothing for a blank prompt.
std::optional<std::string> prompt_subject(std::string_view prompt);

// The title of the last LaTeX heading in the first `lines` lines.
std::optional<std::string> section(std::string_view text, std::size_t lines);

struct Description {
  std::string summary;
  std::string detail;
};

// `before` is none for a created file, `after` none for a deleted one.
Description describe(std::string_view path, std::optional<std::string_view> before,
                     std::optional<std::string_view> after);

std::string acceptance_message(const Contents& before, const Patch& changes);

}  // namespace lumora::history
