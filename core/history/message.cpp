/*
 * Writes commit messages from a prompt or from file changes. For changes, `acceptance_message`
 * drops those without effect, has `describe` diff each remaining file, and joins the short
 * summaries into a subject and the details into a body. `describe` names a .tex change by the
 * headings above its hunks, which `section` finds by scanning the text from its top. Text from
 * prompts, paths, titles and changed lines passes through `collapse`, so it stays on one line, and
 * lengths are counted in characters, so a cut never splits a UTF-8 sequence.
 */
#include "core/history/message.h"

#include <vector>

#include <git2.h>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/history/git.h"

namespace lumora::history {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::size_t kSectionLimit = 48;
constexpr std::size_t kNameLimit = 80;
constexpr std::size_t kLineLimit = 160;
constexpr std::size_t kSummaryLineLimit = 56;
constexpr std::size_t kPromptLimit = kSubjectLimit - 13;  // after "docs(agent): "
constexpr std::size_t kLargeText = 2'000'000;
constexpr std::size_t kMaxSections = 3;

// Unicode's White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes valid UTF-8 (callers hand in valid text).
std::vector<char32_t> decode(std::string_view text) {
  // The lead byte gives the length and the high bits, and each later byte adds six bits: C2 A0
  // gives 2, then (2 << 6) | 0x20 = 0xA0. The length is clipped at the end of the text, so a cut
  // sequence is not read past it.
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (i + len > text.size()) len = text.size() - i;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Byte length of the UTF-8 character that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
}

// Turns each run of white space, line breaks included, into one space and drops it at both ends. A
// space is written only when another character follows, so "  a \n b " becomes "a b".
std::string collapse(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
    if (i + len > text.size()) len = text.size() - i;
    const std::string_view piece = text.substr(i, len);
    i += len;
    if (is_space(decode(piece).front())) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += piece;
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    if (!is_space(decode(text.substr(0, len)).front())) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, because a space such as
    // U+3000 takes three bytes and must be tested and removed whole.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_space(decode(text.substr(start)).front())) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view skip_spaces(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    if (!is_space(decode(text.substr(0, len)).front())) break;
    text.remove_prefix(len);
  }
  return text;
}

constexpr std::string_view kHeadings[] = {"part", "chapter", "section", "subsection", "subsubsection"};

// The title of a line that begins with a sectioning command, after leading space. A star and a
// bracketed short title are skipped, so "\section*[Short]{Long title}" gives "Long title". A
// longer command that merely starts with a listed name fails the test for '{', and a title whose
// brace closes on a later line is not found.
std::optional<std::string> heading(std::string_view line) {
  line = trim_unicode(line);
  for (std::string_view name : kHeadings) {
    if (line.size() < name.size() + 1 || line[0] != '\\' || line.substr(1, name.size()) != name) continue;
    std::string_view rest = line.substr(name.size() + 1);
    while (rest.starts_with('*')) rest.remove_prefix(1);
    rest = skip_spaces(rest);
    if (rest.starts_with('[')) {
      const auto close = rest.find(']');
      if (close == std::string_view::npos) continue;
      rest = skip_spaces(rest.substr(close + 1));
    }
    if (!rest.starts_with('{')) continue;
    const auto close = rest.find('}', 1);
    if (close == std::string_view::npos) continue;
    return compact(rest.substr(1, close - 1), kSectionLimit);
  }
  return std::nullopt;
}

// NUL is valid UTF-8, so it needs its own test to tell binary data from text.
bool is_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && is_valid_utf8(bytes);
}

std::string sizes(std::size_t before, std::size_t after) {
  return " (" + std::to_string(before) + " \xE2\x86\x92 " + std::to_string(after) + " bytes)";
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Advances by whole sequences, so the result may hold more bytes than `count`. The final clip
// covers a last sequence that is cut short.
std::string char_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
    i += sequence_length(static_cast<unsigned char>(text[i]));
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

// The ellipsis counts towards the limit: with limit 5, "abcdefg" becomes "abcd…". The limit
// applies after white space is collapsed.
std::string compact(std::string_view text, std::size_t limit) {
  std::string collapsed = collapse(text);
  if (char_count(collapsed) <= limit) return collapsed;
  return char_prefix(collapsed, limit == 0 ? 0 : limit - 1) + std::string(kEllipsis);
}

std::optional<std::string> prompt_subject(std::string_view prompt) {
  const std::string collapsed = collapse(prompt);
  if (collapsed.empty()) return std::nullopt;
  if (char_count(collapsed) <= kPromptLimit) return std::string(kAgentPrefix) + collapsed;
  std::string cut = char_prefix(collapsed, kPromptLimit - 1);
  // Drops back to the last space so that no partial word stays; a single word longer than the
  // limit is cut inside. Collapsed text has no leading space, so something always remains.
  if (const auto space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  return std::string(kAgentPrefix) + cut + std::string(kEllipsis);
}

// The last heading within the first `lines` lines, which is the one in force at that line. Libgit2
// counts lines from 1, so passing a hunk's start includes its first line, and a changed heading
// names its own section. Zero lines give nothing.
std::optional<std::string> section(std::string_view text, std::size_t lines) {
  std::optional<std::string> found;
  std::size_t start = 0;
  for (std::size_t n = 0; n < lines && start < text.size(); ++n) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto title = heading(line)) found = std::move(title);
    start = end + 1;
  }
  return found;
}

Description describe(std::string_view path, std::optional<std::string_view> before,
                     std::optional<std::string_view> after) {
  std::string verb = !before ? "add" : !after ? "remove" : "revise";
  const std::string name = compact(path, kNameLimit);
  const std::string_view old_text = before.value_or(std::string_view());
  const std::string_view new_text = after.value_or(std::string_view());

  // A missing side counts as empty text, so an added or removed file is judged by the side that
  // exists.
  const bool asset = !is_text(old_text) || !is_text(new_text);
  if (asset || old_text.size() + new_text.size() > kLargeText) {
    const std::string label = asset ? "asset" : "file";
    return {verb + " " + label + " " + name, name + ": " + verb + " " + label + sizes(old_text.size(), new_text.size())};
  }

  // These may be the first libgit2 calls in the process, and the library must be started before
  // them.
  library();
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  // Without context lines a hunk starts at its first changed line; with them, the heading search
  // would stop too early.
  options.context_lines = 0;
  git_patch* raw = nullptr;
  if (git_patch_from_buffers(&raw, old_text.data(), old_text.size(), nullptr, new_text.data(), new_text.size(),
                             nullptr, &options) != 0) {
    return {verb + " " + name, name + ": " + verb + sizes(old_text.size(), new_text.size())};
  }
  DiffPatch patch(raw);

  const bool tex = path.ends_with(".tex");
  std::vector<std::string> sections;
  std::size_t added = 0;
  std::size_t removed = 0;
  std::string first_added;
  std::string first_removed;
  const std::size_t hunks = git_patch_num_hunks(patch.get());
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t lines = 0;
    if (git_patch_get_hunk(&hunk, &lines, patch.get(), h) != 0) continue;
    if (tex) {
      std::optional<std::string> title;
      // Clamped before the cast, since a negative start would become a huge line count.
      const auto old_start = static_cast<std::size_t>(std::max(hunk->old_start, 0));
      if (hunk->new_lines > 0) {
        // The new text is asked first, so a renamed section appears under its new title. A hunk
        // that only deletes has no new lines of its own and is looked up in the old text.
        title = section(new_text, static_cast<std::size_t>(std::max(hunk->new_start, 0)));
        if (!title) title = section(old_text, old_start);
      } else {
        title = section(old_text, old_start);
      }
      if (title && sections.size() < kMaxSections && std::find(sections.begin(), sections.end(), *title) == sections.end())
        sections.push_back(std::move(*title));
    }
    for (std::size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch.get(), h, l) != 0) continue;
      if (line->origin != GIT_DIFF_LINE_ADDITION && line->origin != GIT_DIFF_LINE_DELETION) continue;
      const bool addition = line->origin == GIT_DIFF_LINE_ADDITION;
      (addition ? added : removed) += 1;
      std::string& first = addition ? first_added : first_removed;
      // A blank line compacts to nothing and leaves `first` empty, so the sample is the first
      // changed line with visible text.
      if (!first.empty()) continue;
      first = compact(utf8_lossy(std::string_view(line->content, line->content_len)), kLineLimit);
    }
  }

  // Only an edit of an existing file is refined: +3/-0 reads "extend", +0/-2 reads "remove text
  // from". Added and removed files keep their verb.
  if (verb == "revise") verb = added == 0 ? "remove text from" : removed == 0 ? "extend" : "revise";
  std::string where;
  for (const std::string& s : sections) where += (where.empty() ? "" : ", ") + s;
  const std::string sections_text = where;
  if (where.empty()) where = name;
  const std::string& first = !first_added.empty() ? first_added : first_removed;

  Description out;
  out.summary = verb + " " + where;
  if (!first.empty()) out.summary += ": " + compact(first, kSummaryLineLimit);
  out.detail = name + ": " + verb + " (+" + std::to_string(added) + "/-" + std::to_string(removed) + " lines)";
  if (!sections_text.empty()) out.detail += "\nSections: " + sections_text;
  if (!first_removed.empty()) out.detail += "\nBefore: " + first_removed;
  if (!first_added.empty()) out.detail += "\nAfter: " + first_added;
  return out;
}

std::string acceptance_message(const Contents& before, const Patch& changes) {
  std::vector<Description> descriptions;
  for (const auto& [path, content] : changes) {
    const auto old = before.find(path);
    const bool had = old != before.end();
    // Deleting a file that `before` lacks changes nothing, nor does writing the bytes it already
    // holds; neither is mentioned.
    if (!had && !content) continue;
    if (had && content && old->second == *content) continue;
    descriptions.push_back(describe(path, had ? std::optional<std::string_view>(old->second) : std::nullopt,
                                    content ? std::optional<std::string_view>(*content) : std::nullopt));
  }
  std::string summary;
  for (std::size_t i = 0; i < descriptions.size() && i < 2; ++i)
    summary += (i ? "; " : "") + descriptions[i].summary;
  // The subject names two files at most; with three, the suffix is " (+1 files)".
  const std::string suffix =
      descriptions.size() >= 3 ? " (+" + std::to_string(descriptions.size() - 2) + " files)" : std::string();
  // The suffix is ASCII, so its byte size equals its characters. Taking its 11 characters off the
  // limit beforehand means shortening hits the summary and never the file count.
  std::string message = std::string(kAgentPrefix) + compact(summary, kPromptLimit - suffix.size()) + suffix + "\n\n";
  for (std::size_t i = 0; i < descriptions.size(); ++i) message += (i ? "\n\n" : "") + descriptions[i].detail;
  return message;
}

}  // namespace lumora::history
