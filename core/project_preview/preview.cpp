/*
 * Merges the project's listed files with the regular files at the top of its build folder, then
 * draws two ordered lists from that one set: LaTeX sources and PDFs. The sources are collected
 * first because their stems decide how a PDF ranks. A failure to look up or list the project ends
 * the call with that error, while a single PDF that cannot be resolved or examined is just left
 * out.
 */
#include "core/project_preview/preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include "core/base/os_error.h"
#include "core/projects/files.h"
#include "core/projects/filters.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"

namespace lumora::project_preview {
namespace {

namespace fs = std::filesystem;

struct PdfCandidate {
  std::string path;
  struct timespec modified {};
  // Lower sorts first: 0 in the build folder, 1 named like a LaTeX source, 2 any other at the top,
  // 3 any other in a subfolder.
  int rank = 0;
  std::string revision;
};

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_pdf(std::string_view path) {
  // Without this guard the unsigned subtraction below would wrap and substr would throw.
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".pdf";
}

// The regular files at the top of the persistent build folder, which the
// listing leaves out because its name starts with a dot.
Status add_build_files(const fs::path& root, std::vector<std::string>& candidates) {
  auto build = projects::resolve(root, kBuildFolder);
  if (!build.ok()) return {};
  struct stat st;
  // A project without a build folder is no error; the candidates stay as they were.
  if (::stat(build->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  DIR* dir = ::opendir(build->c_str());
  if (!dir) return os_failure(errno);
  Status result;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result = os_failure(errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type here. The status is then read without following
    // links, so a link is left out just as one reported as DT_LNK is.
    if (entry->d_type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = os_failure(errno);
        // Leaves the loop rather than the function, so that the folder is still closed.
        break;
      }
      regular = S_ISREG(st.st_mode);
    }
    if (regular) candidates.push_back(std::string(kBuildFolder) + "/" + utf8_lossy(name));
  }
  ::closedir(dir);
  return result;
}

}  // namespace

Result<OrderedJson> discover(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto project, projects::get(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto listing, projects::project_list(backend, project_id));

  std::vector<std::string> candidates;
  candidates.reserve(listing.files.size());
  for (projects::ListedFile& file : listing.files) candidates.push_back(std::move(file.path));
  if (auto added = add_build_files(project.root, candidates); !added.ok()) return std::move(added).take_error();

  std::vector<std::string> tex_files;
  for (const std::string& path : candidates) {
    const std::string_view name = last_component(path);
    if (!projects::has_name_extension(name)) continue;
    const std::string_view extension = projects::name_extension(name);
    if (extension == "tex" || extension == "ltx") tex_files.push_back(path);
  }
  // The whole path is compared, so only files at the top are favoured: main.tex, document.tex,
  // a.tex, chapters/main.tex is a sorted result.
  auto priority = [](const std::string& path) { return path == "main.tex" ? 0 : path == "document.tex" ? 1 : 2; };
  std::stable_sort(tex_files.begin(), tex_files.end(), [&](const std::string& a, const std::string& b) {
    return std::make_tuple(priority(a), std::string_view(a)) < std::make_tuple(priority(b), std::string_view(b));
  });
  // The set holds views, not copies, so tex_files must not change while it is in use.
  std::set<std::string_view, std::less<>> tex_stems;
  for (const std::string& path : tex_files) tex_stems.insert(projects::name_stem(last_component(path)));

  std::vector<PdfCandidate> pdfs;
  for (const std::string& path : candidates) {
    if (!is_pdf(path)) continue;
    auto resolved = projects::resolve(project.root, path);
    if (!resolved.ok()) continue;
    struct stat st;
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    int rank = 2;
    // Tested first, so a build PDF that also shares a source's stem gets 0, not 1. The added slash
    // keeps a sibling such as ".lumora/build-old/x.pdf" from matching.
    if (std::string_view(path).starts_with(std::string(kBuildFolder) + "/")) {
      rank = 0;
    } else if (tex_stems.contains(projects::name_stem(last_component(path)))) {
      // Folders are ignored in the match: out/thesis.pdf goes with src/thesis.tex.
      rank = 1;
    } else if (path.find('/') != std::string::npos) {
      rank = 3;
    }
    // Made from the status alone, without reading the file: 2048 bytes modified at second
    // 1700000000 and 5 ns gives "2048:1700000000.000000005".
    std::string revision = std::to_string(st.st_size) + ":" + projects::time_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    pdfs.push_back(PdfCandidate{path, st.st_mtim, rank, std::move(revision)});
  }
  // Newest first within a rank; the path then breaks ties, so the order does not depend on how the
  // folders were read.
  std::sort(pdfs.begin(), pdfs.end(), [](const PdfCandidate& a, const PdfCandidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    if (a.path != b.path) return a.path < b.path;
    return a.revision < b.revision;
  });

  OrderedJson reply = OrderedJson::object();
  if (auto created = created_at(project.root)) {
    reply["createdAt"] = *created;
  } else {
    // The key is present either way, with null for an unknown time.
    reply["createdAt"] = nullptr;
  }
  OrderedJson pdf_list = OrderedJson::array();
  for (const PdfCandidate& pdf : pdfs) {
    OrderedJson entry = OrderedJson::object();
    entry["path"] = pdf.path;
    entry["revision"] = pdf.revision;
    pdf_list.push_back(std::move(entry));
  }
  reply["pdfs"] = std::move(pdf_list);
  reply["texFiles"] = tex_files;
  return reply;
}

}  // namespace lumora::project_preview
