#include "core/projects/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/base64.h"
#include "core/projects/beneath.h"
#include "core/projects/filters.h"
#include "core/projects/parallel.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/projects/unlocked.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

// A resolved project path, opened for work at the point of use: the project
// folder's descriptor and the last name, so every later call is an *at() call
// that cannot be redirected by a link swapped in after `resolve`.
struct Target {
  Fd root;
  std::string parent;  // project-relative text of the containing folder
  std::string name;    // empty when the path names the project folder
};

Result<Target> locate(const fs::path& project_root, std::string_view relative) {
  LUMORA_TRY(resolve(project_root, relative));
  LUMORA_ASSIGN_OR_RETURN(auto canonical_root, resolve(project_root, ""));
  Opened root = open_root(canonical_root);
  if (!root.ok()) return os_failure(root.error);
  auto [parent, name] = split_parent(relative);
  return Target{std::move(root.fd), std::string(parent), std::string(name)};
}

Opened open_parent(const Target& target, bool create) {
  return open_folder_beneath(target.root.get(), target.parent, create);
}

// Refuses a project held by an agent turn or a pending review; the caller
// holds the registry lock, which serialises writers with each other and with
// the registry.
template <class F>
auto when_unlocked(const Backend& backend, std::string_view project_id, F&& body) -> decltype(body()) {
  if (auto unlocked = check_unlocked(backend, project_id); !unlocked.ok()) return std::move(unlocked).take_error();
  return body();
}

std::string display_relative(const std::string& raw) {
  std::string text = is_valid_utf8(raw) ? raw : utf8_lossy(raw);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Listing a tree costs one status call per file, which dominates the walk, so
// folders are listed and their files' status read on several threads; the
// result is put back together in the order of a serial depth-first walk.
constexpr std::size_t kStatusChunk = 256;  // files per task within one large folder

struct WalkEntry {
  std::string name;
  bool folder = false;
  std::size_t child = 0;  // index of the folder's node
  struct stat status {};
};

struct WalkNode {
  std::string prefix;  // raw relative path with a trailing "/", empty for the top
  std::vector<WalkEntry> entries;
  int error = 0;
  std::string failed;  // the relative path the error was met at
};

void append_number(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

std::string change_token(const struct stat& st) {
  std::string token;
  token.reserve(64);
  append_number(token, static_cast<std::uint64_t>(st.st_size));
  token.push_back(':');
  token += time_text(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  token.push_back(':');
  append_number(token, st.st_ino);
  token.push_back(':');
  token += std::to_string(st.st_ctim.tv_sec);
  token.push_back(':');
  append_number(token, static_cast<std::uint64_t>(st.st_ctim.tv_nsec));
  return token;
}

// Lists one folder beneath `top_fd`: its entries in the system's order, the
// files with their status. Never follows a link: the folder is opened
// beneath the top folder without links, entries are read with
// AT_SYMLINK_NOFOLLOW.
void list_folder(int top_fd, WalkNode& node) {
  // Until an entry is named, a failure is the folder's own.
  node.failed = node.prefix.empty() ? std::string() : node.prefix.substr(0, node.prefix.size() - 1);
  Opened folder = open_folder_beneath(top_fd, node.prefix, false);
  if (!folder.ok()) {
    node.error = folder.error;
    return;
  }
  const int fd = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    node.error = errno;
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    node.error = errno;
    ::close(fd);
    return;
  }
  const int dir_fd = ::dirfd(dir);
  std::vector<std::size_t> pending;  // entries whose status is still to read
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      node.error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const unsigned char type = entry->d_type;
    if (type == DT_DIR) {
      if (name[0] == '.' || listed_in(kLeftOutFolders, name)) continue;
      node.entries.push_back(WalkEntry{name, true});
    } else if (type == DT_REG || type == DT_UNKNOWN) {
      // A temporary file of ours, left by a writer killed before its rename.
      if (is_temp_name(name)) continue;
      pending.push_back(node.entries.size());
      node.entries.push_back(WalkEntry{name, false});
    }
    // Links, pipes, sockets and devices are not part of the listing.
  }

  if (node.error == 0) {
    std::atomic<int> failure{0};
    std::atomic<std::size_t> failed_at{0};
    auto read_status = [&](std::size_t chunk) {
      const std::size_t end = std::min(pending.size(), (chunk + 1) * kStatusChunk);
      for (std::size_t k = chunk * kStatusChunk; k < end; ++k) {
        WalkEntry& entry = node.entries[pending[k]];
        if (::fstatat(dir_fd, entry.name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
          int expected = 0;
          if (failure.compare_exchange_strong(expected, errno)) failed_at.store(pending[k]);
          return;
        }
      }
    };
    const std::size_t chunks = (pending.size() + kStatusChunk - 1) / kStatusChunk;
    if (chunks > 1) {
      parallel_for(chunks, read_status);
    } else if (chunks == 1) {
      read_status(0);
    }
    node.error = failure.load();
    if (node.error) node.failed = node.prefix + node.entries[failed_at.load()].name;
  }
  ::closedir(dir);
  if (node.error != 0) return;

  // An entry of unknown type was read with its status: sort it out now.
  std::erase_if(node.entries, [](WalkEntry& entry) {
    if (entry.folder || entry.status.st_mode == 0) return false;
    if (S_ISREG(entry.status.st_mode)) return false;
    if (!S_ISDIR(entry.status.st_mode)) return true;
    if (entry.name.front() == '.' || listed_in(kLeftOutFolders, entry.name)) return true;
    entry.folder = true;
    return false;
  });
}

// Depth first, a folder before its contents, entries in the system's order.
int assemble(std::vector<WalkNode>& nodes, std::size_t index, Listing& out) {
  WalkNode& node = nodes[index];
  if (node.error) return node.error;  // reported by walk_listing already
  for (WalkEntry& entry : node.entries) {
    if (entry.folder) {
      out.folders.push_back(display_relative(nodes[entry.child].prefix.substr(0, nodes[entry.child].prefix.size() - 1)));
      if (int code = assemble(nodes, entry.child, out)) return code;
    } else {
      out.files.push_back(ListedFile{change_token(entry.status), display_relative(node.prefix + entry.name),
                                     static_cast<std::uint64_t>(entry.status.st_size)});
    }
  }
  return 0;
}

// 0, or the errno of the first failure with the entry it was met at in `failed`.
int walk_listing(int top_fd, const std::string& prefix, Listing& out, std::string& failed) {
  std::vector<WalkNode> nodes;
  nodes.push_back(WalkNode{prefix, {}, 0, {}});
  // Breadth first, one level at a time, every folder of a level at once.
  std::vector<std::size_t> level{0};
  while (!level.empty()) {
    parallel_for(level.size(), [&](std::size_t i) {
      try {
        list_folder(top_fd, nodes[level[i]]);
      } catch (const std::bad_alloc&) {
        nodes[level[i]].error = ENOMEM;
      }
    });
    std::vector<std::size_t> next;
    for (std::size_t index : level) {
      if (nodes[index].error) {
        failed = nodes[index].failed;
        return nodes[index].error;
      }
      for (std::size_t e = 0; e < nodes[index].entries.size(); ++e) {
        WalkEntry& entry = nodes[index].entries[e];
        if (!entry.folder) continue;
        entry.child = nodes.size();
        next.push_back(nodes.size());
        nodes.push_back(WalkNode{nodes[index].prefix + entry.name + "/", {}, 0, {}});
      }
    }
    level = std::move(next);
  }
  return assemble(nodes, 0, out);
}

}  // namespace

namespace {

// Builds the entry in place: the listing of a large project makes ten
// thousands of these, and keyed insertion with its lookups and reallocations
// would cost as much as the walk.
OrderedJson file_json(std::string change_token, std::string path, std::uint64_t size) {
  OrderedJson json(OrderedJson::value_t::object);
  auto& members = json.get_ref<OrderedJson::object_t&>();
  members.reserve(3);
  members.emplace_back("changeToken", std::move(change_token));
  members.emplace_back("path", std::move(path));
  members.emplace_back("size", size);
  return json;
}

}  // namespace

void to_json(OrderedJson& json, const ListedFile& file) { json = file_json(file.change_token, file.path, file.size); }

void to_json(OrderedJson& json, const Listing& listing) { json = listing_json(Listing(listing)); }

OrderedJson listing_json(Listing&& listing) {
  OrderedJson files(OrderedJson::value_t::array);
  auto& entries = files.get_ref<OrderedJson::array_t&>();
  entries.reserve(listing.files.size());
  for (ListedFile& file : listing.files)
    entries.push_back(file_json(std::move(file.change_token), std::move(file.path), file.size));
  OrderedJson folders(OrderedJson::value_t::array);
  auto& folder_entries = folders.get_ref<OrderedJson::array_t&>();
  folder_entries.reserve(listing.folders.size());
  for (std::string& folder : listing.folders) folder_entries.emplace_back(std::move(folder));
  OrderedJson json(OrderedJson::value_t::object);
  auto& members = json.get_ref<OrderedJson::object_t&>();
  members.reserve(2);
  members.emplace_back("files", std::move(files));
  members.emplace_back("folders", std::move(folders));
  return json;
}

OrderedJson file_read_json(FileRead&& read) {
  std::string encoded = base64_encode(read.bytes);
  std::string().swap(read.bytes);
  OrderedJson json = OrderedJson::object();
  json["bytesBase64"] = std::move(encoded);
  json["revision"] = std::move(read.revision);
  return json;
}

std::string file_too_large(std::string_view path, std::uint64_t size) {
  constexpr std::uint64_t kMb = 1u << 20;
  return escape_invalid_utf8(path) + " is too large to open (" + std::to_string((size + kMb - 1) / kMb) +
         " MB; the limit is " + std::to_string(kMaxReadBytes / kMb) + " MB)";
}

std::string time_text(std::int64_t seconds, std::int64_t nanoseconds) {
  char buffer[40];
  char* end = std::to_chars(buffer, buffer + 24, seconds).ptr;
  *end++ = '.';
  // Nine digits, zero-padded: the nanoseconds within the second.
  auto fraction = static_cast<std::uint64_t>(nanoseconds < 0 ? 0 : nanoseconds % 1'000'000'000);
  for (int digit = 8; digit >= 0; --digit) {
    end[digit] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return std::string(buffer, end + 9);
}

Result<FileRead> project_read(const Backend& backend, std::string_view project_id, std::string_view path) {
  LUMORA_ASSIGN_OR_RETURN(auto project, get(backend, project_id));
  LUMORA_ASSIGN_OR_RETURN(auto target, locate(project.root, path));
  if (target.name.empty()) return os_failure(EISDIR);
  if (path.ends_with('/')) return fail(ErrorCode::invalid_argument, std::string(kFilePathEndsWithSlash));
  Opened parent = open_parent(target, false);
  if (!parent.ok()) return os_failure(parent.error);
  Fd file(::openat(parent.fd.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return os_failure(errno);
  // Checked before a byte is read: a sparse file of a terabyte costs nothing
  // on disk and everything in memory.
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return os_failure(errno);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes)
    return fail(file_too_large(path, static_cast<std::uint64_t>(st.st_size)));
  FileRead read;
  const int code = read_fd(file.get(), read.bytes, nullptr, kMaxReadBytes);
  if (code == EFBIG) return fail(file_too_large(path, kMaxReadBytes + 1));  // it grew meanwhile
  if (code != 0) return os_failure(code);
  read.revision = revision(read.bytes);
  return read;
}

Result<std::string> project_write(const Backend& backend, std::string_view project_id, std::string_view path,
                                  std::string_view bytes, const std::optional<std::string>& expected_revision) {
  return with_registry_lock(backend, [&] { return held::project_write(backend, project_id, path, bytes, expected_revision); });
}

Status project_mutate(const Backend& backend, std::string_view project_id, std::string_view path,
                      std::string_view action, const std::optional<std::string>& destination) {
  return with_registry_lock(backend, [&] { return held::project_mutate(backend, project_id, path, action, destination); });
}

namespace held {

Result<std::string> project_write(const Backend& backend, std::string_view project_id, std::string_view path,
                                  std::string_view bytes, const std::optional<std::string>& expected_revision) {
  return when_unlocked(backend, project_id, [&]() -> Result<std::string> {
    LUMORA_ASSIGN_OR_RETURN(auto project, get(backend, project_id));
    LUMORA_ASSIGN_OR_RETURN(auto target, locate(project.root, path));
    // The project folder itself is a folder, and reading a folder fails.
    if (target.name.empty()) return os_failure(EISDIR);
    // "a.tex/" names a folder; writing the file "a.tex" in its place would
    // do something the caller did not ask for.
    if (path.ends_with('/')) return fail(ErrorCode::invalid_argument, std::string(kFilePathEndsWithSlash));

    std::optional<std::string> current;
    std::optional<struct stat> current_status;
    {
      Opened parent = open_parent(target, false);
      if (!parent.ok() && parent.error != ENOENT) return os_failure(parent.error);
      if (parent.ok()) {
        std::string old_bytes;
        struct stat st;
        const int code = read_file_at(parent.fd.get(), target.name, old_bytes, &st);
        if (code != 0 && code != ENOENT) return os_failure(code);
        if (code == 0) {
          current = revision(old_bytes);
          current_status = st;
        }
      }
    }
    if (current != expected_revision) return fail(ErrorCode::changed_on_disk, std::string(kFileChangedOnDisk));

    Opened parent = open_parent(target, true);
    if (!parent.ok()) return os_failure(parent.error);
    // The rename below needs only the folder's permission: a file the user
    // made read-only, or one of another owner, must refuse as an in-place
    // write would.
    if (current_status) {
      if (int code = check_writable_at(parent.fd.get(), target.name)) return os_failure(code);
    }
    remove_stale_temp_files_at(parent.fd.get());
    // Never truncate the user's file in place: a crash, a kill or a full disk
    // midway would lose the document. The new bytes reach the disk beside it
    // and replace it in one rename.
    const int code = replace_file_at(parent.fd.get(), target.name, bytes,
                                     current_status ? &*current_status : nullptr);
    if (code != 0) return os_failure(code);
    return revision(bytes);
  });
}

Status project_mutate(const Backend& backend, std::string_view project_id, std::string_view path,
                      std::string_view action, const std::optional<std::string>& destination) {
  return when_unlocked(backend, project_id, [&]() -> Status {
    LUMORA_ASSIGN_OR_RETURN(auto project, get(backend, project_id));
    LUMORA_ASSIGN_OR_RETURN(auto target, locate(project.root, path));
    if (path.empty() || target.name.empty()) return fail(std::string(kCannotMutateRoot));

    if (action == "delete") {
      Opened parent = open_parent(target, false);
      if (!parent.ok()) return os_failure(parent.error);
      if (int code = remove_tree_at(parent.fd.get(), target.name)) return os_failure(code);
      return {};
    }
    if (action == "rename") {
      if (!destination) return fail(std::string(kMissingDestination));
      LUMORA_ASSIGN_OR_RETURN(auto to, locate(project.root, *destination));
      if (to.name.empty()) return fail(std::string(kDestinationExists));
      Opened to_parent = open_parent(to, false);
      struct stat st;
      if (to_parent.ok() && lstat_at(to_parent.fd.get(), to.name, st) == 0)
        return fail(std::string(kDestinationExists));
      Opened from_parent = open_parent(target, false);
      if (!from_parent.ok()) return os_failure(from_parent.error);
      if (!to_parent.ok()) return os_failure(to_parent.error);
      // RENAME_NOREPLACE closes the gap between the existence check and the
      // rename, in which a plain rename would replace a new entry.
      int rc = ::renameat2(from_parent.fd.get(), target.name.c_str(), to_parent.fd.get(), to.name.c_str(),
                           RENAME_NOREPLACE);
      if (rc != 0 && errno == EEXIST) return fail(std::string(kDestinationExists));
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::renameat(from_parent.fd.get(), target.name.c_str(), to_parent.fd.get(), to.name.c_str());
      }
      if (rc != 0) return os_failure(errno);
      return {};
    }
    if (action == "mkdir") {
      Opened folder = open_folder_beneath(target.root.get(), path, true);
      if (!folder.ok()) return os_failure(folder.error);
      return {};
    }
    return fail(std::string(kUnknownFileOperation));
  });
}

}  // namespace held

Result<Listing> project_list(const Backend& backend, std::string_view project_id) {
  LUMORA_ASSIGN_OR_RETURN(auto project, get(backend, project_id));
  Listing listing;
  if (auto walked = project_list_walk(project.root, project.root, listing); !walked.ok())
    return std::move(walked).take_error();
  return listing;
}

Status project_list_walk(const fs::path& root, const fs::path& folder, Listing& out) {
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  Fd root_fd(fd);
  std::string prefix;
  const fs::path relative = folder.lexically_relative(root);
  if (!relative.empty() && relative != ".") prefix = relative.native() + "/";
  std::string failed;
  if (int code = walk_listing(root_fd.get(), prefix, out, failed))
    return failed.empty() ? os_failure(code) : os_failure_at(failed, code);
  return {};
}

}  // namespace lumora::projects
