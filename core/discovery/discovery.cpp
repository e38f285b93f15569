/*
 * Finds LaTeX projects one level below the default folders. `list_default_projects` walks the
 * paths from `default_folders`, keeps each visible subfolder that `holds_latex_document` accepts,
 * dates it with `last_activity` and sorts the result, newest first. A default folder that does not
 * exist is skipped, but one that exists and cannot be opened fails the whole listing. A candidate
 * that cannot be listed merely counts as having no entries.
 */
#include "core/discovery/discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/base/os_error.h"

namespace lumora::discovery {
namespace {

namespace fs = std::filesystem;

// Whole milliseconds since the epoch; nothing for a time before it.
std::optional<std::uint64_t> millis(const struct timespec& time) {
  // A negative time cast to unsigned would become a huge number and sort as the newest. 2 s and
  // 345,678,901 ns give 2345.
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

// `stat` follows links, so a link to a regular file counts as one.
bool is_regular(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
  std::string name;
  bool regular = false;  // its own type, not following a link
};

// The top level of a folder; nothing when it cannot be listed.
std::vector<Entry> top_level(const fs::path& folder) {
  std::vector<Entry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems leave the type out of the listing. The lookup does not follow links, so a
    // link is not regular here either, as with `DT_REG`.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    out.push_back(Entry{std::move(name), regular});
  }
  ::closedir(dir);
  return out;
}

bool is_latex_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".tex" is refused, "Paper.TEX" accepted,
  // and "notes.tex.bak" fails on "bak".
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == "tex" || extension == "ltx";
}

bool holds_latex_document(const fs::path& folder) {
  // The two usual names spare a listing of the folder. They may be links, while the scan below
  // takes regular files only: a linked "main.tex" qualifies the folder, a linked "paper.tex" alone
  // does not.
  if (is_regular(folder / "main.tex") || is_regular(folder / "document.tex")) return true;
  const auto entries = top_level(folder);
  return std::any_of(entries.begin(), entries.end(),
                     [](const Entry& entry) { return entry.regular && is_latex_name(entry.name); });
}

// The newest modification time among the folder, the markers and its top-level regular files, or 0
// when none can be read. The folder's own time moves when entries come or go, not when a file is
// edited in place, so the files are looked at as well.
std::uint64_t last_activity(const fs::path& folder) {
  std::uint64_t newest = 0;
  auto consider = [&newest](const fs::path& path, bool follow) {
    struct stat st;
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return;
    if (auto ms = millis(st.st_mtim)) newest = std::max(newest, *ms);
  };
  consider(folder, true);
  // Most markers lie deeper than the top level, which the loop below does not reach. Missing ones
  // are ignored.
  for (std::string_view marker : kActivityMarkers) consider(folder / marker, true);
  for (const Entry& entry : top_level(folder))
    if (entry.regular) consider(folder / entry.name, false);
  return newest;
}

}  // namespace

std::vector<fs::path> product_folders(const fs::path& home) {
  std::vector<fs::path> out;
  for (const fs::path& documents : documents_folders(home)) out.push_back(documents / kProductFolderName);
  return out;
}

std::vector<fs::path> default_folders(const fs::path& home) {
  // Two documents folders give eight paths: two product folders, then three former names in each.
  // The order matters, since the first path to reach a folder is the one it is listed under.
  std::vector<fs::path> out = product_folders(home);
  for (const fs::path& documents : documents_folders(home)) {
    for (std::string_view name : kFormerFolderNames) out.push_back(documents / name);
  }
  return out;
}

void to_json(OrderedJson& json, const ProjectCandidate& candidate) {
  // `OrderedJson` keeps insertion order, so these assignments fix the order of the keys.
  json = OrderedJson::object();
  json["path"] = candidate.path;
  json["name"] = candidate.name;
  json["last_modified"] = candidate.last_modified;
  json["has_main_tex"] = candidate.has_main_tex;
}

Result<std::vector<ProjectCandidate>> list_default_projects(const Backend& backend) {
  std::vector<ProjectCandidate> found;
  // Device and inode identify a folder whatever path led to it, so one reached through a link is
  // also listed once.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const fs::path& folder : default_folders(backend.config().home_dir)) {
    if (!is_folder(folder)) continue;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return fail(os_error(errno));
    // On a volume that ignores letter case "codex-lumora" and
    // "Codex-Lumora" are one folder: list it once.
    if (!seen.insert({st.st_dev, st.st_ino}).second) continue;

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail(std::string(kFailedToReadDefaultDirectory) + os_error(errno));
    // Names are gathered first, so this directory is closed before the checks below open each
    // candidate's own.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(std::move(name));
    }
    ::closedir(dir);

    for (const std::string& name : names) {
      const fs::path candidate = folder / name;
      // Hidden folders are passed over; a link to a folder is accepted, because `is_folder`
      // follows it.
      if (name.front() == '.' || !is_folder(candidate)) continue;
      if (!holds_latex_document(candidate)) continue;
      found.push_back(ProjectCandidate{
          path_text_lossy(candidate),
          utf8_lossy(name),
          last_activity(candidate),
          is_regular(candidate / "main.tex") || is_regular(candidate / "document.tex"),
      });
    }
  }
  // Stable, so candidates with equal times, including those at 0, keep the order in which they
  // were found.
  std::stable_sort(found.begin(), found.end(), [](const ProjectCandidate& a, const ProjectCandidate& b) {
    return a.last_modified > b.last_modified;
  });
  return found;
}

}  // namespace lumora::discovery
