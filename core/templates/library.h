// The private template library: one folder per template under
// ~/.dazazuridur/templates, read afresh on every call. A snapshot is one
// template as read now: its records, its folders and the files it holds,
// with the revision of their paths and contents. The files themselves stay on
// disk and are streamed whenever they are needed again (hashing, copying), so
// a large template never has to fit in memory; every copy is checked against
// the revision it was listed with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace lumora::templates {

inline constexpr std::string_view kIdPrefix = "private:";
inline constexpr std::string_view kMetadataFile = "template.json";

inline constexpr std::string_view kUnknownTemplate = "Unknown private template";
inline constexpr std::string_view kBadRelativePath = "mainFile must be a relative .tex path inside the template";
inline constexpr std::string_view kUnavailable = "Template is unavailable: ";
inline constexpr std::string_view kNotADirectory = "Template must be a directory, not a symlink";
inline constexpr std::string_view kSymlinksUnsupported = "Symlinks are not supported: ";
inline constexpr std::string_view kUnsupportedFile = "Unsupported file: ";
// Two names on disk that read as the same text (they differ only in bytes
// that are not UTF-8): a project made from the template would keep only one.
inline constexpr std::string_view kAmbiguousNames = "Names that differ only in bytes that are not UTF-8: ";
inline constexpr std::string_view kInvalidMetadata = "Invalid template.json: ";
inline constexpr std::string_view kMainFileMissing = "mainFile must name an existing .tex file";
inline constexpr std::string_view kNoTexFile = "Add a .tex file to this folder";
inline constexpr std::string_view kSeveralMains = "Several main documents found; set mainFile in template.json";
inline constexpr std::string_view kUnknownCategory = "Unknown category in template.json";
inline constexpr std::string_view kTemplateChanged = "Template changed. Refresh the template gallery and try again.";

// One usable template as the gallery lists it.
struct PrivateTemplate {
  std::string id;  // "private:" and the folder name
  std::string name;
  std::string description;
  std::string category;
  std::vector<std::string> tags;
  std::string main_file;
  std::string revision;  // SHA-1 of the template's paths and contents
};
void to_json(OrderedJson& json, const PrivateTemplate& item);

// A folder of the library that could not be read as a template.
struct TemplateIssue {
  std::string folder;
  std::string message;
};
void to_json(OrderedJson& json, const TemplateIssue& issue);

struct TemplateLibrary {
  std::filesystem::path root;  // as built from the home folder, not resolved
  std::vector<PrivateTemplate> templates;
  std::vector<TemplateIssue> issues;
};
void to_json(OrderedJson& json, const TemplateLibrary& library);

// One collected file: its path as text (the key the revision and the copy
// use) and as the bytes of its name on disk (what is read back).
struct TemplateFile {
  std::string path;
  std::string source;
};

struct Snapshot {
  PrivateTemplate info;
  std::filesystem::path folder;          // the template folder as built from the library
  std::vector<std::string> directories;  // sorted by their bytes
  // Ordered by the bytes of the path; holds "template.json" when the template
  // has one (counted in the revision, never copied).
  std::vector<TemplateFile> files;
  bool main_is_utf8 = false;  // the main document's bytes are valid UTF-8
};

// `.dazazuridur/templates` under the home folder.
std::filesystem::path library_folder(const BackendConfig& config);

// The rule for relative template paths (the main file, a folder name, every
// collected path): nothing, or kBadRelativePath.
Status relative(std::string_view path);

Result<Snapshot> snapshot(const BackendConfig& config, std::string_view id);
// A snapshot that must still have the revision the user saw (kTemplateChanged).
Result<Snapshot> checked_snapshot(const BackendConfig& config, std::string_view id, std::string_view revision);

// Every template of the library, and an issue for each folder that is not one.
Result<TemplateLibrary> list(const Backend& backend);

struct CopyOptions {
  bool durable = false;  // flush every file and folder written to stable storage
  // Called after each file is written, with its path (tests, crash points).
  std::function<void(std::string_view path)> after_file;
};

// Writes the snapshot's folders, then its files (not "template.json"), under
// the open folder `destination_fd`, reading each file again from the template
// without following links. The bytes copied must hash to the snapshot's
// revision, or the copy fails with kTemplateChanged; what was written stays.
Status copy_snapshot(const Snapshot& snapshot, int destination_fd, const CopyOptions& options = {});

// The first `max_lines` lines of the main document (for the TeX engine's
// magic comment), read again from the template; at most `max_bytes`.
Result<std::string> main_document_head(const Snapshot& snapshot, std::size_t max_lines = 20,
                                       std::size_t max_bytes = 1 << 20);

}  // namespace lumora::templates
