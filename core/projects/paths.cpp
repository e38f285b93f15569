#include "core/projects/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include <openssl/evp.h>

#include "core/base/os_error.h"

namespace lumora::projects {
namespace {

namespace fs = std::filesystem;

Result<fs::path> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return os_failure(errno);
  return fs::path(real.get());
}

bool is_symlink_at(const fs::path& path) {
  struct stat st;
  // A prefix that cannot be read (missing, or below a file) is no link.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Component-wise: "/a/bc" is not inside "/a/b".
bool is_inside(const std::string& candidate, const std::string& root) {
  if (candidate.size() < root.size() || candidate.compare(0, root.size(), root) != 0) return false;
  if (candidate.size() == root.size()) return true;
  return root.back() == '/' || candidate[root.size()] == '/';
}

}  // namespace

bool is_relative_text(std::string_view relative) {
  // A NUL byte would cut the path short in every system call: the call would
  // check one path and touch another.
  if (relative.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  if (!relative.empty() && relative.front() == '/') return false;
  // An explicit splitter: std::filesystem's iteration keeps empty and "."
  // components in ways that differ between library versions.
  bool first = true;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view component = relative.substr(start, end - start);
    if (component == "..") return false;
    if (component == "." && first) return false;
    if (!component.empty()) first = false;
    start = end + 1;
  }
  return true;
}

Result<fs::path> resolve(const fs::path& root, std::string_view relative) {
  if (!is_relative_text(relative)) return fail(std::string(kExpectedRelativePath));

  LUMORA_ASSIGN_OR_RETURN(auto canonical_root, canonical_path(root));
  const fs::path& base = canonical_root;
  if (relative.empty()) return base;

  // The candidate keeps the caller's text unchanged behind the root.
  const fs::path candidate = base / fs::path(std::string(relative));

  // Every prefix below the root, one component at a time, must not be a link,
  // even one that points back inside the project.
  {
    std::string prefix = base.native();
    std::size_t start = 0;
    while (start <= relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string_view::npos) end = relative.size();
      const std::string_view component = relative.substr(start, end - start);
      if (!component.empty() && component != ".") {
        if (prefix.back() != '/') prefix.push_back('/');
        prefix.append(component);
        if (is_symlink_at(prefix)) return fail(std::string(kSymlinkUnsupported));
      }
      start = end + 1;
    }
  }

  fs::path ancestor = candidate;
  while (!path_exists(ancestor)) {
    if (!ancestor.has_relative_path()) return fail(std::string(kInvalidPath));
    ancestor = ancestor.parent_path();
  }
  LUMORA_ASSIGN_OR_RETURN(auto canonical_ancestor, canonical_path(ancestor));
  if (!is_inside(canonical_ancestor.native(), base.native())) return fail(std::string(kPathEscapes));

  if (is_symlink_at(candidate)) return fail(std::string(kSymlinkUnsupported));
  return candidate;
}

std::string revision(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace lumora::projects
