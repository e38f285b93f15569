// Fuzz target for settling a project folder's sync journal: any bytes as
// ".lumora/sync-journal.json" of a received project, beside a folder planted
// under a staging name and a kept set holding a file.
//
// Property: settling never changes anything outside the project, never
// removes or changes a file of the project (outside ".lumora"), and leaves
// no journal behind. Any breach aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/sync/folder_state.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path& root, const fs::path& skip) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(root).native();
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).native();
    } else if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct World {
  fs::path top;
  World() {
    std::string pattern = (fs::temp_directory_path() / "lumora-sync-journal-fuzz-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) std::abort();
    top = fs::canonical(pattern);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const World& w = world();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(w.top)) fs::remove_all(entry.path(), ec);
  const fs::path project = w.top / "Documents/Lumora/Received";
  write(w.top / "home/notes.txt", "notes");
  write(w.top / "Documents/Lumora/Other/main.tex", "other");
  write(project / "main.tex", "mine");
  write(project / "chapters/one.tex", "one");
  write(project / ".scrivora-staging-1/x", "planted");
  write(project / ".lumora/sync-replaced/20240101-000000-000/main.tex", "kept");
  write(project / ".lumora/sync-journal.json", std::string(reinterpret_cast<const char*>(data), size));
  const Tree around = snapshot(w.top, project);
  const Tree inside = snapshot(project, project / ".lumora");

  (void)lumora::sync::settle_folder(project);

  if (snapshot(w.top, project) != around) std::abort();
  if (snapshot(project, project / ".lumora") != inside) std::abort();
  if (fs::exists(fs::symlink_status(project / ".lumora/sync-journal.json"))) std::abort();
  return 0;
}
