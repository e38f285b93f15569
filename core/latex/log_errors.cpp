#include "core/latex/log_errors.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/text.h"

namespace lumora::latex {
namespace {

// TeX Live breaks log lines at this many characters (max_print_line): pdfTeX
// counts bytes, XeTeX and LuaTeX characters.
constexpr std::size_t kLogLineWidth = 79;
// The longest help text after an error that is passed over before the
// nesting is read again, and how far after its "!" line an error's "l.<n>"
// may stand (LaTeX's errors put their help first).
constexpr std::size_t kMaxHelpLines = 20;
constexpr std::size_t kMaxLocationDistance = 12;

constexpr std::string_view kEmergencyStop = "Emergency stop";
constexpr std::string_view kFatalSummary = "!  ==>";

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The log's lines with those TeX broke at its line width joined again, so a
// file name or message cut in two reads whole.
std::vector<std::string> logical_lines(std::string_view log) {
  std::vector<std::string> out;
  std::string pending;
  bool continued = false;
  for (std::string_view line : split_lines(log)) {
    if (continued) {
      pending += line;
    } else {
      pending.assign(line);
    }
    continued = line.size() == kLogLineWidth || characters(line) == kLogLineWidth;
    if (!continued) out.push_back(std::move(pending));
  }
  if (continued) out.push_back(std::move(pending));
  return out;
}

bool is_error_line(std::string_view line) { return line.starts_with('!') && !line.starts_with(kFatalSummary); }

// "(inputenc)   not set up for use with LaTeX." continues a package's error.
std::optional<std::string_view> package_continuation(std::string_view line) {
  if (!line.starts_with('(')) return std::nullopt;
  const auto close = line.find(')');
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  for (char c : line.substr(1, close - 1))
    if (c == ' ' || c == '(') return std::nullopt;
  if (close + 1 >= line.size() || line[close + 1] != ' ') return std::nullopt;
  return trim(line.substr(close + 1));
}

// "l.12 text before the error point".
std::optional<std::pair<std::uint32_t, std::string_view>> location(std::string_view line) {
  if (!line.starts_with("l.")) return std::nullopt;
  std::uint32_t number = 0;
  const char* begin = line.data() + 2;
  const char* end = line.data() + line.size();
  auto [rest, ec] = std::from_chars(begin, end, number);
  if (ec != std::errc() || rest == begin || number == 0) return std::nullopt;
  if (rest != end && *rest != ' ') return std::nullopt;
  return std::pair{number, rest == end ? std::string_view() : std::string_view(rest + 1, end - rest - 1)};
}

bool is_control_word_end(std::string_view text) {
  std::size_t i = text.size();
  while (i > 0 && ((text[i - 1] >= 'a' && text[i - 1] <= 'z') || (text[i - 1] >= 'A' && text[i - 1] <= 'Z'))) --i;
  return i < text.size() && i > 0 && text[i - 1] == '\\';
}

// The two halves TeX shows at "l.<n>", split at the error point, as the line
// read: TeX swallowed the blank between a control word and a letter (none can
// stand there without one), and marks the line's end "^^M".
std::string excerpt_of(std::string_view before, std::string_view after) {
  std::string_view rest = trim(after);
  if (rest.ends_with("^^M")) rest.remove_suffix(3);
  std::string out(before);
  const bool letter = !rest.empty() && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'));
  if (letter && is_control_word_end(before)) out += ' ';
  out += rest;
  return std::string(trim(out));
}

// A name after "(" that TeX opened as a file: a path, or a name with an
// extension that starts with a letter ("(1.5pt" is none).
bool looks_like_file(std::string_view name) {
  if (name.starts_with("./") || name.starts_with("../") || name.starts_with('/')) return true;
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || (slash != std::string_view::npos && dot < slash)) return false;
  if (dot + 1 >= name.size()) return false;
  const char first = name[dot + 1];
  return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}

// Files open at the end of a line: "(" opens a file or a parenthesis that is
// none (kept as "", so its ")" closes it and not a file), ")" closes.
void follow_nesting(std::string_view line, std::vector<std::string>& open) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ')') {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (line[i] != '(') continue;
    std::size_t start = i + 1;
    std::size_t end = start;
    std::string name;
    if (start < line.size() && line[start] == '"') {
      end = line.find('"', start + 1);
      if (end == std::string_view::npos) end = line.size();
      name = line.substr(start + 1, end - start - 1);
    } else {
      while (end < line.size() && line[end] != ' ' && line[end] != '(' && line[end] != ')') ++end;
      name = line.substr(start, end - start);
    }
    open.push_back(looks_like_file(name) ? name : std::string());
  }
}

std::string current_file(const std::vector<std::string>& open) {
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (it->empty()) continue;
    std::string_view file = *it;
    if (file.starts_with("./")) file.remove_prefix(2);
    return std::string(file);
  }
  return {};
}

// Lines after `from` up to the next empty one (at most kMaxHelpLines) or the
// next error: the help text TeX writes after an error.
std::size_t after_help(const std::vector<std::string>& lines, std::size_t from) {
  std::size_t i = from;
  for (std::size_t seen = 0; i < lines.size() && seen < kMaxHelpLines; ++i, ++seen) {
    if (lines[i].empty()) return i + 1;
    if (is_error_line(lines[i])) return i;
  }
  return i;
}

std::string lowercase_stem(std::string_view name) {
  const auto slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  for (std::string_view extension : {".sty", ".cls", ".tex", ".clo", ".def"}) {
    if (base.ends_with(extension)) {
      name.remove_suffix(extension.size());
      break;
    }
  }
  return std::string(name);
}

}  // namespace

std::vector<LogError> log_errors(std::string_view log) {
  const std::vector<std::string> lines = logical_lines(log);
  std::vector<std::string> open;
  std::vector<LogError> errors;
  for (std::size_t i = 0; i < lines.size();) {
    std::string_view line = lines[i];
    if (is_error_line(line)) {
      LogError error;
      error.file = current_file(open);
      error.message = trim(line.substr(1));
      std::size_t next = i + 1;
      for (; next < lines.size(); ++next) {
        auto more = package_continuation(lines[next]);
        if (!more) break;
        error.message += ' ';
        error.message += *more;
      }
      std::size_t end = next;
      for (std::size_t k = next; k < lines.size() && k < next + kMaxLocationDistance && !is_error_line(lines[k]); ++k) {
        if (lines[k].starts_with("*** (") && error.message.starts_with(kEmergencyStop)) {
          std::string_view why = trim(std::string_view(lines[k]).substr(4));
          if (why.size() > 2) error.message += " " + std::string(why);
        }
        if (auto at = location(lines[k])) {
          error.line = at->first;
          error.excerpt = excerpt_of(at->second, k + 1 < lines.size() ? std::string_view(lines[k + 1]) : "");
          end = after_help(lines, k + 2);
          break;
        }
      }
      if (error.line == 0) end = after_help(lines, next);
      errors.push_back(std::move(error));
      i = std::max(end, i + 1);
      continue;
    }
    // Box warnings quote the typeset text, whose parentheses are the document's.
    if (line.starts_with("Overfull \\") || line.starts_with("Underfull \\")) {
      i = after_help(lines, i + 1);
      continue;
    }
    follow_nesting(line, open);
    ++i;
  }

  // An emergency stop after an error is that error's end, not another one.
  std::vector<LogError> out;
  for (LogError& error : errors) {
    if (!out.empty() && error.message.starts_with(kEmergencyStop)) {
      LogError& cause = out.back();
      if (cause.line == 0) {
        cause.line = error.line;
        cause.excerpt = error.excerpt;
        if (cause.file.empty()) cause.file = error.file;
      }
      continue;
    }
    out.push_back(std::move(error));
  }
  return out;
}

void place_missing_files(std::vector<LogError>& errors, const SourceReader& read) {
  constexpr std::string_view kOpen = "LaTeX Error: File `";
  constexpr std::string_view kClose = "' not found";
  constexpr std::array kRequests{"\\usepackage", "\\RequirePackage", "\\documentclass", "\\LoadClass",
                                 "\\input",      "\\include",        "\\subfile"};
  for (LogError& error : errors) {
    const auto open = error.message.find(kOpen);
    if (open == std::string::npos || error.file.empty() || !read) continue;
    const auto start = open + kOpen.size();
    const auto close = error.message.find(kClose, start);
    if (close == std::string::npos) continue;
    const std::string stem = lowercase_stem(std::string_view(error.message).substr(start, close - start));
    if (stem.empty()) continue;
    const std::optional<std::string> text = read(error.file);
    if (!text) continue;
    const std::vector<std::string_view> source = split_lines(*text);
    std::size_t from = error.line == 0 ? source.size() : std::min<std::size_t>(error.line, source.size());
    for (std::size_t n = from; n >= 1; --n) {
      std::string_view candidate = source[n - 1];
      const auto comment = candidate.find('%');
      if (comment != std::string_view::npos) candidate = candidate.substr(0, comment);
      const bool asks = std::any_of(kRequests.begin(), kRequests.end(),
                                    [&](std::string_view request) { return candidate.find(request) != std::string_view::npos; });
      if (asks && candidate.find(stem) != std::string_view::npos) {
        error.line = static_cast<std::uint32_t>(n);
        error.excerpt = std::string(trim(source[n - 1]));
        break;
      }
    }
  }
}

std::string errors_section(const std::vector<LogError>& errors) {
  if (errors.empty()) return {};
  std::string out(kErrorsHeading);
  for (const LogError& error : errors) {
    out += '\n';
    if (!error.file.empty() && error.line > 0) {
      out += error.file;
      out += ':';
      out += std::to_string(error.line);
      out += ": ";
    }
    out += error.message;
    if (!error.excerpt.empty()) {
      out += "\n    ";
      out += error.excerpt;
    }
  }
  return out;
}

}  // namespace lumora::latex
