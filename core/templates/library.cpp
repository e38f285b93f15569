/*
 * Turns template folders on disk into snapshots, and reads or copies those snapshots again later.
 * snapshot() checks the id, walks the folder, hashes every file and folder name through
 * read_files(), then settles the main document and the metadata defaults. list() runs it for each
 * candidate folder and turns failures into issues, while checked_snapshot() compares the fresh
 * revision with an expected one. copy_snapshot() and main_document_head() take a finished snapshot
 * and open the folder anew. read_files() and copy_snapshot() must feed the digest the same
 * sequence, or every copy would count as changed.
 */
#include "core/templates/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/base/unicode_text.h"
#include "core/templates/metadata.h"
#include "core/templates/streams.h"
#include "core/templates/tree.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;

// template.json is a few lines; anything larger is no metadata file.
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;

// Changes just the bytes A to Z, so UTF-8 sequences pass through intact: "MAIN.TEX" becomes
// "main.tex", while "É" keeps its bytes.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lowered;
}

bool is_tex(std::string_view path) { return ascii_lower(path).ends_with(".tex"); }

// A path read component by component: a leading "/" is one component ("/"),
// empty components are dropped, and so is "." unless it comes first.
std::vector<std::string_view> components(std::string_view text) {
  // The parts are views into `text`, which must outlive them. "a//./b/" gives "a" and "b", "./a"
  // gives "." and "a", and "/a" gives "/" and "a".
  std::vector<std::string_view> parts;
  if (text.starts_with('/')) parts.push_back("/");
  std::size_t start = 0;
  // `start` may equal the size, as after a trailing slash; substr() then yields an empty part,
  // which is dropped. The last round sets `start` past the size and ends the loop.
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

Error not_a_directory() { return fail(std::string(kNotADirectory)); }

// Opens the template folder itself, refusing a link put in its place.
Result<Fd> open_template_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // Which of the two codes a link gives with O_DIRECTORY and O_NOFOLLOW depends on the system, so
  // both get the same message as a plain file.
  if (errno == ELOOP || errno == ENOTDIR) return not_a_directory();
  return fail(std::string(kUnavailable) + os_error(errno));
}

// What the pass over the files learns of each .tex file.
struct TexFacts {
  bool documentclass = false;
  bool utf8 = false;
};

// What one pass over the files yields, so that snapshot() need not open them again. An empty
// `metadata` means there is no template.json; a present but empty string means the file has no
// bytes, which goes to the parser.
struct Collected {
  std::string revision;
  std::optional<std::string> metadata;  // the bytes of template.json
  bool metadata_too_large = false;
  std::map<std::string, TexFacts, std::less<>> tex;  // in file-map order
};

// Reads every file once, in the order of the revision, and feeds the digest.
Result<Collected> read_files(int folder_fd, const fs::path& folder, const std::vector<TemplateFile>& files,
                             const std::vector<std::string>& directories) {
  Collected out;
  // Each path and each content goes in behind its length, so neighbouring fields cannot run
  // together: file "a" holding "bc" and file "ab" holding "c" give different input.
  Sha1Stream digest;
  for (const TemplateFile& file : files) {
    const fs::path shown = folder / file.source;
    LUMORA_ASSIGN_OR_RETURN(OpenedFile opened, open_template_file(folder_fd, file.source, shown));
    digest.update_length(file.path.size());
    digest.update(file.path);
    digest.update_length(opened.size);

    const bool metadata = file.path == kMetadataFile;
    const bool tex = is_tex(file.path);
    // An oversized file still sets `metadata`, so snapshot() can refuse it instead of taking it as
    // absent. Its bytes are hashed but not kept. Exactly 1048576 bytes is still accepted.
    if (metadata) {
      out.metadata_too_large = opened.size > kMaxMetadataBytes;
      out.metadata.emplace();
    }
    // Both live outside the callback, so one instance sees all chunks of a file and can follow a
    // command or a character split between two chunks.
    DocumentclassScan scan;
    Utf8Check utf8;
    LUMORA_TRY(read_chunks(opened, shown, [&](std::string_view chunk) -> Status {
      digest.update(chunk);
      if (metadata && !out.metadata_too_large) out.metadata->append(chunk);
      if (tex) {
        scan.update(chunk);
        utf8.update(chunk);
      }
      return {};
    }));
    if (tex) out.tex.emplace(file.path, TexFacts{scan.found(), utf8.valid()});
  }
  // Folder names follow all the files, so adding or removing an empty folder changes the revision
  // too.
  for (const std::string& directory : directories) {
    digest.update_length(directory.size());
    digest.update(directory);
  }
  out.revision = digest.hex();
  return out;
}

Result<std::string> main_document(const Metadata& metadata, const Collected& collected) {
  // A named main file wins over any guess. It must match a key of `tex` exactly, so an existing
  // file without the .tex ending is refused as missing.
  if (metadata.main_file) {
    LUMORA_TRY(relative(*metadata.main_file));
    if (!collected.tex.contains(*metadata.main_file)) return fail(std::string(kMainFileMissing));
    return *metadata.main_file;
  }
  // Without a named file, a single hit for the document class decides: main.tex with it and
  // chapter.tex without it gives main.tex. Failing that, a lone .tex file is taken even without a
  // hit. Two files with no hit, or with two, end in kSeveralMains.
  std::vector<std::string> candidates;
  for (const auto& [path, facts] : collected.tex)
    if (facts.documentclass) candidates.push_back(path);
  if (candidates.size() == 1) return candidates.front();
  if (collected.tex.size() == 1) return collected.tex.begin()->first;
  if (collected.tex.empty()) return fail(std::string(kNoTexFile));
  return fail(std::string(kSeveralMains));
}

}  // namespace

void to_json(OrderedJson& json, const PrivateTemplate& item) {
  json = OrderedJson::object();
  json["id"] = item.id;
  json["name"] = item.name;
  json["description"] = item.description;
  json["category"] = item.category;
  json["tags"] = item.tags;
  json["mainFile"] = item.main_file;
  json["revision"] = item.revision;
}

void to_json(OrderedJson& json, const TemplateIssue& issue) {
  json = OrderedJson::object();
  json["folder"] = issue.folder;
  json["message"] = issue.message;
}

void to_json(OrderedJson& json, const TemplateLibrary& library) {
  json = OrderedJson::object();
  // JSON text has to be UTF-8, while a path may hold any bytes, hence the lossy form. It is for
  // display and may not lead back to the folder.
  json["root"] = path_text_lossy(library.root);
  json["templates"] = library.templates;
  json["issues"] = library.issues;
}

fs::path library_folder(const BackendConfig& config) { return config.home_dir / ".dazazuridur" / "templates"; }

Status relative(std::string_view path) {
  const auto refused = [] { return fail(std::string(kBadRelativePath)); };
  if (path.empty() || path.find_first_of("\\:") != std::string_view::npos) return refused();
  const auto parts = components(path);
  if (parts.empty() || parts.front() == "/" || parts.front() == ".") return refused();
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return refused();
  return {};
}

Result<Snapshot> snapshot(const BackendConfig& config, std::string_view id) {
  if (!id.starts_with(kIdPrefix)) return fail(std::string(kUnknownTemplate));
  const std::string_view rest = id.substr(kIdPrefix.size());
  // The id must name one folder directly in the library: "private:letter" passes, "private:a/b"
  // has two components and is unknown. "private:.." is one component too, so relative() has to
  // refuse it before a path is built from it.
  const auto parts = components(rest);
  if (rest.empty() || parts.size() != 1) return fail(std::string(kUnknownTemplate));
  LUMORA_TRY(relative(rest));
  const std::string name(parts.front());

  Snapshot out;
  out.folder = library_folder(config) / name;
  struct stat st;
  // lstat() looks at the entry itself, so a link is reported as one instead of being followed.
  // open_template_folder() refuses a link again, as the entry may change between the two calls;
  // from there on the files are reached through the descriptor.
  if (::lstat(out.folder.c_str(), &st) != 0) return fail(std::string(kUnavailable) + os_error(errno));
  if (!S_ISDIR(st.st_mode)) return not_a_directory();
  LUMORA_ASSIGN_OR_RETURN(Fd folder_fd, open_template_folder(out.folder));

  WalkedTree tree;
  LUMORA_TRY(walk_template(folder_fd.get(), out.folder, tree));
  out.directories = std::move(tree.directories);
  // The order of the walk must not reach the digest, or the same folders could give two revisions.
  std::sort(out.directories.begin(), out.directories.end());
  for (auto& [path, source] : tree.files) out.files.push_back(TemplateFile{path, std::move(source)});
  LUMORA_ASSIGN_OR_RETURN(const Collected collected,
                          read_files(folder_fd.get(), out.folder, out.files, out.directories));

  Metadata metadata;
  // Without template.json, `metadata` stays empty and the defaults below apply. It is judged only
  // after read_files(), which has already hashed it as part of the revision.
  if (collected.metadata) {
    if (collected.metadata_too_large) return fail(std::string(kInvalidMetadata) + "larger than 1 MiB");
    auto parsed = parse_metadata(*collected.metadata);
    if (!parsed.ok()) return fail(std::string(kInvalidMetadata) + parsed.error());
    metadata = std::move(parsed).value();
  }
  LUMORA_ASSIGN_OR_RETURN(std::string main_file, main_document(metadata, collected));
  // The category is checked after the main document, so when both are wrong the user first sees
  // the message about the main document.
  const std::string category = metadata.category.value_or("starter");
  if (!known_category(category)) return fail(std::string(kUnknownCategory));

  // The lookup cannot miss, because main_document() returns only keys of `tex`. It has to come
  // before `main_file` is moved from below.
  out.main_is_utf8 = collected.tex.find(main_file)->second.utf8;
  // The values follow the field order of PrivateTemplate. A name that is absent or all white space
  // falls back to the folder name.
  out.info = PrivateTemplate{
      std::string(kIdPrefix) + name,
      metadata.name && has_visible_character(*metadata.name) ? *metadata.name : name,
      metadata.description.value_or(""),
      category,
      metadata.tags.value_or(std::vector<std::string>{}),
      std::move(main_file),
      collected.revision,
  };
  return out;
}

Result<Snapshot> checked_snapshot(const BackendConfig& config, std::string_view id, std::string_view revision) {
  // Takes a whole new snapshot, so each check reads and hashes all files of the template again.
  LUMORA_ASSIGN_OR_RETURN(Snapshot taken, snapshot(config, id));
  if (taken.info.revision != revision) return fail(ErrorCode::conflict, std::string(kTemplateChanged));
  return taken;
}

Result<TemplateLibrary> list(const Backend& backend) {
  TemplateLibrary library;
  library.root = library_folder(backend.config());
  DIR* opened = ::opendir(library.root.c_str());
  if (!opened) {
    // A library folder that does not exist yet is an empty library; any other failure to open it
    // fails the whole listing.
    if (errno == ENOENT) return library;
    return os_failure(errno);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, &::closedir);
  for (;;) {
    // readdir() returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return os_failure(errno);
      break;
    }
    const std::string raw = entry->d_name;
    const std::string name = utf8_lossy(raw);
    // Passes over "." and ".." as well as hidden entries.
    if (name.starts_with('.')) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    // Plain files are ignored without a word. Links are kept, so that snapshot() refuses them and
    // the user finds them among the issues.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    // A template that fails costs only its own entry: the error becomes an issue under the folder
    // name and the loop goes on.
    auto taken = snapshot(backend.config(), std::string(kIdPrefix) + name);
    if (taken.ok())
      library.templates.push_back(std::move(taken->info));
    else
      library.issues.push_back(TemplateIssue{name, taken.error()});
  }
  // By the names lower-cased with Unicode's rules, so that "Émile" and
  // "émile" sort together as "Zeta" and "zeta" do; then by id.
  std::stable_sort(library.templates.begin(), library.templates.end(),
                   [](const PrivateTemplate& a, const PrivateTemplate& b) {
                     const std::string la = lower_unicode(a.name);
                     const std::string lb = lower_unicode(b.name);
                     return la != lb ? la < lb : a.id < b.id;
                   });
  std::stable_sort(library.issues.begin(), library.issues.end(),
                   [](const TemplateIssue& a, const TemplateIssue& b) { return a.folder < b.folder; });
  return library;
}

Status copy_snapshot(const Snapshot& snapshot, int destination_fd, const CopyOptions& options) {
  LUMORA_ASSIGN_OR_RETURN(Fd folder_fd, open_template_folder(snapshot.folder));
  // The empty string stands for the destination folder itself, which must be flushed as well when
  // the copy is durable.
  std::set<std::string> written_folders{""};
  // Folders are made before the files, so those without any file exist in the copy too.
  for (const std::string& directory : snapshot.directories) {
    LUMORA_TRY(make_folders(destination_fd, directory));
    written_folders.insert(directory);
  }

  Sha1Stream digest;
  for (const TemplateFile& file : snapshot.files) {
    const fs::path shown = snapshot.folder / file.source;
    auto opened = open_template_file(folder_fd.get(), file.source, shown);
    // Gone since the snapshot: the template changed while it was copied.
    if (!opened.ok() && opened.error_kind() == ErrorCode::not_found)
      return fail(ErrorCode::conflict, std::string(kTemplateChanged));
    if (!opened.ok()) return std::move(opened).take_error();
    OpenedFile& source = *opened;
    digest.update_length(file.path.size());
    digest.update(file.path);
    digest.update_length(source.size);

    // Stays empty for template.json, whose bytes must enter the digest to match the revision but
    // are not written.
    Fd target;
    if (file.path != kMetadataFile) {
      // "chapters/one.tex" splits into "chapters" and "one.tex"; "main.tex" has an empty parent
      // and goes straight into the destination.
      const auto slash = file.path.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : file.path.substr(0, slash);
      Fd parent_fd;
      if (!parent.empty()) {
        LUMORA_ASSIGN_OR_RETURN(parent_fd, make_folders(destination_fd, parent));
        written_folders.insert(parent);
      }
      const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
      // O_NOFOLLOW guards just the last component of a path, so the file is opened by its bare
      // name from its parent's descriptor. An existing file of that name is emptied and
      // overwritten.
      target = Fd(::openat(parent.empty() ? destination_fd : parent_fd.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!target) return os_failure(errno);
    }
    LUMORA_TRY(read_chunks(source, shown, [&](std::string_view chunk) -> Status {
      digest.update(chunk);
      if (target) {
        if (int code = write_all(target.get(), chunk)) return os_failure(code);
      }
      return {};
    }));
    if (target) {
      if (options.durable && fsync_retrying(target.get()) != 0) return os_failure(errno);
      // close() is where some file systems report a failed write.
      if (::close(target.release()) != 0) return os_failure(errno);
      if (options.after_file) options.after_file(file.path);
    }
  }
  for (const std::string& directory : snapshot.directories) {
    digest.update_length(directory.size());
    digest.update(directory);
  }
  // The verdict comes after everything is written, since the files are hashed while they are
  // copied. On a conflict the caller is left with a partial or mixed copy to discard.
  if (digest.hex() != snapshot.info.revision) return fail(ErrorCode::conflict, std::string(kTemplateChanged));

  if (options.durable) {
    // Flushing a file does not secure its name; that needs a flush of the folder holding it, done
    // here once all entries exist.
    for (const std::string& folder : written_folders) {
      Fd fd(::openat(destination_fd, folder.empty() ? "." : folder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd || fsync_retrying(fd.get()) != 0) return os_failure(errno);
    }
  }
  return {};
}

Result<std::string> main_document_head(const Snapshot& snapshot, std::size_t max_lines, std::size_t max_bytes) {
  const auto found = std::find_if(snapshot.files.begin(), snapshot.files.end(),
                                  [&](const TemplateFile& file) { return file.path == snapshot.info.main_file; });
  if (found == snapshot.files.end()) return fail(std::string(kMainFileMissing));
  LUMORA_ASSIGN_OR_RETURN(Fd folder_fd, open_template_folder(snapshot.folder));
  const fs::path shown = snapshot.folder / found->source;
  LUMORA_ASSIGN_OR_RETURN(OpenedFile file, open_template_file(folder_fd.get(), found->source, shown));
  std::string head;
  std::size_t lines = 0;
  char buffer[16384];
  // Both limits are tested again for each byte, so the result stops exactly at them: two lines of
  // "a\nb\nc" give "a\nb\n". The byte limit may cut a character in half. A file that ends early is
  // returned whole.
  while (lines < max_lines && head.size() < max_bytes) {
    const ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_text_lossy(shown) + ": " + os_error(errno));
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n && lines < max_lines && head.size() < max_bytes; ++i) {
      head.push_back(buffer[i]);
      if (buffer[i] == '\n') ++lines;
    }
  }
  return head;
}

}  // namespace lumora::templates
