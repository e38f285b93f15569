/*
 * Locates TeX Live programs, reads the engine a document asks for, and works out from a first
 * pass's output which bibliography tool is needed and what it would read. Program lookups share a
 * ToolLookup, either passed in or built by default_tool_lookup, and end in find_texlive_binary.
 * The bibliography half rests on walk_aux_lines, which feeds auxiliary lines to a callback:
 * generated_bib_tool stops at the first match, while bib_tool_inputs reads to the end and adds
 * file digests. Both are meaningful only after a LaTeX pass has written its files into the working
 * folder.
 */
#include "core/latex/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>

#include "core/latex/file_io.h"
#include "core/latex/reruns.h"
#include "core/process/login_shell.h"
#include "core/process/process.h"
#include "core/projects/paths.h"
#include "core/base/text.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links, so a link to a regular file counts; a folder, a missing path or a failed
// stat gives false.
bool is_plain_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_fixed_tex_program(std::string_view name) {
  return std::find(std::begin(kTexPrograms), std::end(kTexPrograms), name) != std::end(kTexPrograms);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view engine_program(Engine engine) {
  switch (engine) {
    case Engine::xelatex: return "xelatex";
    case Engine::lualatex: return "lualatex";
    case Engine::pdflatex:
    case Engine::unspecified: break;
  }
  return "pdflatex";
}

// Gives an empty name for none, so a caller has to rule that case out before looking the program
// up.
std::string_view bib_tool_program(BibTool tool) {
  switch (tool) {
    case BibTool::bibtex: return "bibtex";
    case BibTool::biber: return "biber";
    case BibTool::none: break;
  }
  return "";
}

std::string engine_label(Engine engine) { return "TeX Live/" + std::string(engine_program(engine)); }

std::vector<fs::path> fixed_program_folders() {
  // Kept newest first and free of duplicates. The two seeded years are listed even when absent
  // from the disk: finding 2026 and 2023 there gives 2026, 2025, 2024, 2023.
  std::set<int, std::greater<>> years = {2025, 2024};
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop, which leaves the seeded years and
  // whatever was read before the error.
  for (auto it = fs::directory_iterator("/usr/local/texlive", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Requiring exactly four ASCII digits skips names such as "texmf-local" and means std::stoi
    // can neither throw nor overflow.
    if (name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      years.insert(std::stoi(name));
  }
  std::vector<fs::path> folders = {"/Library/TeX/texbin", "/usr/local/texlive/2025/bin/universal-darwin",
                                   "/usr/local/texlive/2024/bin/universal-darwin"};
  for (int year : years) folders.push_back("/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux");
  folders.push_back("/opt/homebrew/bin");
  folders.push_back("/usr/bin");
  return folders;
}

ToolLookup default_tool_lookup() {
  ToolLookup lookup;
  const char* path = std::getenv("PATH");
  // An unset PATH becomes empty text, because a string must not be built from a null pointer.
  lookup.path_value = path ? path : "";
  lookup.folders = fixed_program_folders();
  lookup.login_shell = process::login_shell().native();
  return lookup;
}

Result<fs::path> find_texlive_binary(std::string_view name) { return find_texlive_binary(name, default_tool_lookup()); }

Result<fs::path> find_texlive_binary(std::string_view name, const ToolLookup& lookup) {
  // Without a login shell in the lookup, or for a name outside kTexPrograms, the shell step stays
  // empty and only PATH and the fixed folders are searched.
  process::ProgramSearch search{lookup.path_value, lookup.folders, std::nullopt};
  // Only the fixed names reach the shell: the text handed to it never comes from a user.
  if (lookup.login_shell && is_fixed_tex_program(name))
    search.login_shell = process::ShellQuery{.shell = *lookup.login_shell, .flags = {"-lc"}, .timeout = lookup.shell_timeout};
  if (auto found = process::find_program(name, search)) return *found;
  return fail(std::string(name) + std::string(kNotFoundSuffix));
}

std::string texlive_env_path(const fs::path& program) {
  const char* path = std::getenv("PATH");
  // A PATH that is unset or not valid UTF-8 is treated as empty.
  std::string current = path && is_valid_utf8(path) ? path : "";
  return texlive_env_path(program, current);
}

std::string texlive_env_path(const fs::path& program, std::string_view current_path) {
  const std::string dir = path_text_lossy(program.parent_path());
  if (current_path.find(dir) != std::string_view::npos) return std::string(current_path);
  // In front, so that the program's sibling tools are found before others of the same name:
  // /Library/TeX/texbin/pdflatex with "/usr/bin:/bin" gives "/Library/TeX/texbin:/usr/bin:/bin".
  return dir + ":" + std::string(current_path);
}

// Peels one expected token at a time and trims between them, so spacing is free. "%!TEX
// program=XeLaTeX" shrinks to "!TEX program=XeLaTeX", "program=XeLaTeX", "=XeLaTeX", and is then
// lowercased to "xelatex". The tokens before the value are matched case-sensitively.
Engine detect_tex_engine(std::string_view source) {
  std::size_t start = 0;
  // Blank lines and ordinary text use up the 20 lines too.
  for (int index = 0; index < 20 && start < source.size(); ++index) {
    auto end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    // For a last line without a newline this lies one past the size, and the loop condition then
    // ends the scan.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim(line);
    if (!starts_with(line, "%")) continue;
    line = trim(line.substr(1));
    if (!starts_with(line, "!TEX")) continue;
    line = trim(line.substr(4));
    if (!starts_with(line, "program")) continue;
    line = trim(line.substr(7));
    if (!starts_with(line, "=")) continue;
    std::string value(trim(line.substr(1)));
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "pdflatex" || value == "latex") return Engine::pdflatex;
    if (value == "xelatex") return Engine::xelatex;
    if (value == "lualatex") return Engine::lualatex;
    // The first complete program line decides, even with an unknown value; later ones are not
    // consulted.
    return Engine::unspecified;
  }
  return Engine::unspecified;
}

namespace {

// Visits the lines of "<stem>.aux" and of every auxiliary file reachable from
// it through "\\@input{...aux}", each file once; `visit` returns true to stop.
Status walk_aux_lines(const fs::path& work_dir, std::string_view stem,
                      const std::function<bool(std::string_view line)>& visit) {
  // Used last in, first out: a main file that inputs a.aux and then b.aux is walked as main, b, a.
  // Names are stored as owned strings because the views into a file's text die with that text.
  std::vector<std::string> stack = {std::string(stem) + ".aux"};
  std::set<std::string> visited;
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    // Also what ends the walk when auxiliary files input each other in a circle.
    if (!visited.insert(name).second) continue;
    auto path = projects::resolve(work_dir, name);
    if (!path.ok()) return fail(path.error());
    // Auxiliary files may carry bytes of any encoding; only ASCII prefixes matter.
    int error = 0;
    auto text = read_whole_file(*path, &error);
    if (!text.ok()) {
      // An absent file counts as having no lines, and that includes the first "<stem>.aux"; other
      // read errors end the walk with a failure.
      if (error == ENOENT) continue;
      return fail(std::string(kCannotReadAux) + text.error());
    }
    for (std::string_view raw : split_lines(*text)) {
      std::string_view line = trim(raw);
      // The visitor sees a line before its input is followed, and stopping here also drops the
      // files still on the stack.
      if (visit(line)) return {};
      constexpr std::string_view kInput = "\\@input{";
      if (starts_with(line, kInput)) {
        std::string_view rest = line.substr(kInput.size());
        rest = rest.substr(0, rest.find('}'));
        if (rest.size() >= 4 && rest.substr(rest.size() - 4) == ".aux") stack.emplace_back(rest);
      }
    }
  }
  return {};
}

// The names inside "\\name{a,b}" at the start of `line`, or nothing.
std::optional<std::vector<std::string>> braced_list(std::string_view line, std::string_view command) {
  if (!starts_with(line, command)) return std::nullopt;
  std::string_view rest = line.substr(command.size());
  rest = rest.substr(0, rest.find('}'));
  std::vector<std::string> names;
  // For "\\bibdata{refs, extra,}" the rest is "refs, extra,", which yields "refs" and "extra"; the
  // empty piece after a trailing comma adds nothing.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view name = trim(rest.substr(0, comma));
    if (!name.empty()) names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

// The file's digest when it lies in the working folder under a plain
// relative name; a file the distribution supplies is left out.
void add_file_digest(const fs::path& work_dir, const std::string& name, std::string& inputs) {
  auto relative = work_relative(name);
  if (!relative) return;
  auto bytes = read_whole_file(work_dir / *relative);
  // An unreadable or missing file adds no line, so the inputs text changes once that file appears.
  if (!bytes.ok()) return;
  inputs += "file " + *relative + " " + projects::revision(*bytes) + "\n";
}

}  // namespace

// The control file is checked first, so Biber wins even if the auxiliary files also hold a
// \bibdata line.
Result<BibTool> generated_bib_tool(const fs::path& work_dir, std::string_view stem) {
  auto control = projects::resolve(work_dir, std::string(stem) + ".bcf");
  if (!control.ok()) return fail(control.error());
  if (is_plain_file(*control)) return BibTool::biber;
  bool bibdata = false;
  LUMORA_TRY(walk_aux_lines(work_dir, stem, [&](std::string_view line) {
    // Overwriting the flag on each line is fine because the walk stops as soon as it turns true.
    bibdata = starts_with(line, "\\bibdata{");
    return bibdata;
  }));
  return bibdata ? BibTool::bibtex : BibTool::none;
}

// Builds text meant to be compared between passes. The order of lines and files is part of it, so
// a mere reordering also counts as a change.
Result<std::string> bib_tool_inputs(const fs::path& work_dir, std::string_view stem, BibTool tool) {
  std::string inputs;
  if (tool == BibTool::biber) {
    auto control = projects::resolve(work_dir, std::string(stem) + ".bcf");
    if (!control.ok()) return fail(control.error());
    auto text = read_whole_file(*control);
    // Unlike an absent auxiliary file, a missing control file is an error here.
    if (!text.ok()) return fail(std::string(kCannotReadAux) + text.error());
    inputs = "bcf " + projects::revision(*text) + "\n";
    constexpr std::string_view kOpen = "<bcf:datasource", kClose = "</bcf:datasource>";
    const std::string_view bcf = *text;
    // Takes the text between the end of the opening tag, whatever its attributes, and the closing
    // tag: <bcf:datasource type="file">refs.bib</bcf:datasource> gives "refs.bib". An incomplete
    // element ends the loop but keeps the digests already added.
    for (auto at = bcf.find(kOpen); at != std::string_view::npos; at = bcf.find(kOpen, at + 1)) {
      const auto start = bcf.find('>', at);
      const auto end = bcf.find(kClose, at);
      if (start == std::string_view::npos || end == std::string_view::npos || end < start) break;
      add_file_digest(work_dir, std::string(trim(bcf.substr(start + 1, end - start - 1))), inputs);
    }
    return inputs;
  }
  // BibTeX reads the citations, the databases and the style named in the
  // auxiliary files.
  std::vector<std::string> files;
  LUMORA_TRY(walk_aux_lines(work_dir, stem, [&](std::string_view line) {
    if (starts_with(line, "\\citation{") || starts_with(line, "\\bibdata{") || starts_with(line, "\\bibstyle{")) {
      // Copied, since the line is a view that is valid only during this call.
      inputs += line;
      inputs += '\n';
    }
    if (auto names = braced_list(line, "\\bibdata{"))
      for (const std::string& name : *names) files.push_back(name + ".bib");
    if (auto names = braced_list(line, "\\bibstyle{"))
      for (const std::string& name : *names) files.push_back(name + ".bst");
    // Never stops early: citations may stand in any of the reachable files.
    return false;
  }));
  // The names got their extensions above, so "\\bibdata{refs}" leads to the digest of refs.bib.
  for (const std::string& file : files) add_file_digest(work_dir, file, inputs);
  return inputs;
}

void to_json(OrderedJson& json, const TexliveStatus& status) {
  json = OrderedJson::object();
  json["available"] = status.available;
  json["engines"] = status.engines;
  // The key is kept with a null value when no version is known.
  json["version"] = status.version ? OrderedJson(*status.version) : OrderedJson(nullptr);
}

TexliveStatus detect_texlive() { return detect_texlive(default_tool_lookup()); }

TexliveStatus detect_texlive(const ToolLookup& lookup) {
  TexliveStatus status;
  // Each engine is looked up separately, so a partial installation lists just what was found.
  for (std::string_view engine : {"pdflatex", "xelatex", "lualatex"})
    if (find_texlive_binary(engine, lookup).ok()) status.engines.emplace_back(engine);
  if (auto pdflatex = find_texlive_binary("pdflatex", lookup); pdflatex.ok()) {
    process::RunOptions options;
    options.argv = {pdflatex->native(), "--version"};
    // Answered on the caller's thread: a wedged program must not hang it.
    options.timeout = std::chrono::seconds(10);
    options.max_output_bytes = 1 << 20;
    if (auto run = process::run(options); run.ok() && !run->out.empty()) {
      std::string_view out = run->out;
      std::string_view first = out.substr(0, out.find('\n'));
      if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
      // Only the first line of output is kept, with invalid UTF-8 replaced so that it can go into
      // JSON.
      status.version = utf8_lossy(first);
    }
  }
  // Depends on the engines alone; a failed or silent version query leaves TeX available with no
  // version.
  status.available = !status.engines.empty();
  return status;
}

Result<std::vector<ToolchainEntry>> preview_toolchain(std::string_view source) {
  const Engine engine = detect_tex_engine(source);
  // One lookup serves all three programs, so the folders are listed and the environment read once.
  const ToolLookup lookup = default_tool_lookup();
  auto engine_path = find_texlive_binary(engine_program(engine), lookup);
  if (!engine_path.ok()) return fail(engine_path.error());
  std::vector<ToolchainEntry> entries;
  entries.push_back({std::string(engine_program(engine)), *engine_path});
  for (std::string_view tool : {"bibtex", "biber"}) {
    auto path = find_texlive_binary(tool, lookup);
    // A missing bibliography tool keeps its entry with an empty path, whereas a missing engine has
    // already failed the call.
    entries.push_back({std::string(tool), path.ok() ? std::optional<fs::path>(*path) : std::nullopt});
  }
  return entries;
}

}  // namespace lumora::latex
