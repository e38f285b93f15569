// Fuzz target for `resolve`. The first input byte picks the project root (the
// folder itself, or a link to it); the rest is the project-relative text.
//
// Property: `resolve` answers a path inside the canonical root, with no link
// on the way down from the root, whose nearest existing folder is inside the
// root, and which the link-refusing opener reaches as the same file; or it
// answers an error. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/projects/beneath.h"
#include "core/projects/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora::projects;

struct Tree {
  fs::path top;
  fs::path root;   // canonical project folder
  fs::path alias;  // a link to it

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "lumora-resolve-fuzz-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) std::abort();
    top = fs::canonical(pattern);
    root = top / "proj";
    alias = top / "alias";
    fs::create_directories(root / "a/c");
    fs::create_directories(top / "outside");
    std::ofstream(root / "main.tex") << "main";
    std::ofstream(root / "a/b.tex") << "b";
    std::ofstream(top / "outside/secret") << "secret";
    fs::create_directory_symlink("a", root / "in_link");
    fs::create_symlink("main.tex", root / "file_link");
    fs::create_directory_symlink("../outside", root / "out_link");
    fs::create_directory_symlink("..", root / "a/up");
    fs::create_directory_symlink("/etc", root / "a/c/abs_link");
    fs::create_symlink("missing", root / "dangling");
    fs::create_directory_symlink(root, alias);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

[[noreturn]] void breach(const char* what, std::string_view relative, const fs::path& answer) {
  std::fprintf(stderr, "resolve property broken: %s\n  relative: \"%.*s\"\n  answer: %s\n", what,
               static_cast<int>(relative.size()), relative.data(), answer.c_str());
  std::abort();
}

bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

void check(const fs::path& root, std::string_view relative) {
  const Tree& t = tree();
  auto resolved = resolve(root, relative);
  if (!resolved.ok()) return;
  const fs::path& answer = *resolved;
  const std::string& text = answer.native();
  const std::string& base = t.root.native();

  if (!inside(text, base)) breach("outside the canonical root", relative, answer);
  if (text.find('\0') != std::string::npos) breach("a NUL byte in the answer", relative, answer);

  // Walk down from the root: no ".." and no link on the way.
  std::string prefix = base;
  const std::string rest = text.substr(base.size());
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") breach("a parent component", relative, answer);
    prefix += "/" + component;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) breach("a link on the way", relative, answer);
  }

  // The nearest existing folder, with links followed, is still inside.
  fs::path ancestor = answer;
  struct stat st;
  while (::stat(ancestor.c_str(), &st) != 0) ancestor = ancestor.parent_path();
  std::error_code ec;
  const fs::path real = fs::canonical(ancestor, ec);
  if (ec || !inside(real.native(), base)) breach("the nearest existing folder is outside", relative, answer);

  // The link-refusing opener reaches the same entry.
  struct stat direct;
  if (::lstat(text.c_str(), &direct) == 0 && text != base) {
    Opened opened_root = open_root(t.root);
    if (!opened_root.ok()) breach("the root cannot be opened", relative, answer);
    const std::string below = rest.substr(1);
    auto [parent, name] = split_parent(below);
    Opened folder = open_folder_beneath(opened_root.fd.get(), parent, false);
    if (!folder.ok()) breach("the opener refuses an accepted path", relative, answer);
    struct stat beneath;
    if (lstat_at(folder.fd.get(), std::string(name), beneath) != 0 || beneath.st_ino != direct.st_ino ||
        beneath.st_dev != direct.st_dev)
      breach("the opener reaches another entry", relative, answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const Tree& t = tree();
  const fs::path& root = (data[0] & 1) ? t.alias : t.root;
  check(root, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
