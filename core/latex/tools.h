// Finding the TeX distribution's programs, the search path their children
// get, the engine a document asks for, the bibliography tool its first pass
// calls for, and the report of what TeX installation the machine has.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::latex {

enum class Engine { unspecified, pdflatex, xelatex, lualatex };
enum class BibTool { none, bibtex, biber };

// "pdflatex" for an unspecified engine.
std::string_view engine_program(Engine engine);
std::string_view bib_tool_program(BibTool tool);
// "TeX Live/" and the engine's program name.
std::string engine_label(Engine engine);

inline constexpr std::string_view kNotFoundSuffix =
    " not found. Install TeX Live and add its bin directory to PATH. On Ubuntu, install "
    "texlive-latex-extra texlive-xetex texlive-luatex texlive-bibtex-extra texlive-fonts-recommended "
    "texlive-publishers biber.";
inline constexpr std::string_view kCannotReadAux = "Cannot read bibliography auxiliary file: ";

// The only names the lookup asks a login shell about: the text handed to the
// shell never comes from a user.
inline constexpr std::string_view kTexPrograms[] = {"pdflatex", "xelatex", "lualatex", "bibtex", "biber"};

// Where a program is looked for after PATH and before the login shell.
struct ToolLookup {
  std::string path_value;                       // the search path (PATH)
  std::vector<std::filesystem::path> folders;   // fixed folders, in order
  std::optional<std::string> login_shell;       // nullopt: no shell step
  std::chrono::milliseconds shell_timeout{5000};
};

// The process's PATH, the fixed folders (with every TeX Live year installed
// under /usr/local/texlive) and the user's login shell.
ToolLookup default_tool_lookup();
std::vector<std::filesystem::path> fixed_program_folders();

Result<std::filesystem::path> find_texlive_binary(std::string_view name);
Result<std::filesystem::path> find_texlive_binary(std::string_view name, const ToolLookup& lookup);

// PATH for a TeX child: the program's folder in front of ours unless ours
// already mentions it.
std::string texlive_env_path(const std::filesystem::path& program);
std::string texlive_env_path(const std::filesystem::path& program, std::string_view current_path);

// The `% !TEX program = ...` line among the first 20 lines.
Engine detect_tex_engine(std::string_view source);

// Biber when the first pass left a control file, else BibTeX when an
// auxiliary file reachable through \@input declares bibliography data.
Result<BibTool> generated_bib_tool(const std::filesystem::path& work_dir, std::string_view stem);

// What the tool reads, as text that changes whenever its result may: for
// Biber the control file and the data sources it names, for BibTeX the
// citation, database and style lines of the auxiliary files and the
// databases and style themselves (those in the working folder; the
// distribution's own do not change between compiles).
Result<std::string> bib_tool_inputs(const std::filesystem::path& work_dir, std::string_view stem, BibTool tool);

struct TexliveStatus {
  bool available = false;
  std::vector<std::string> engines;
  std::optional<std::string> version;
};
void to_json(OrderedJson& json, const TexliveStatus& status);

TexliveStatus detect_texlive();
TexliveStatus detect_texlive(const ToolLookup& lookup);

// (program name, path) for the engine, "bibtex" and "biber"; the tools may
// be missing, the engine may not.
struct ToolchainEntry {
  std::string name;
  std::optional<std::filesystem::path> path;
};
Result<std::vector<ToolchainEntry>> preview_toolchain(std::string_view source);

}  // namespace lumora::latex
