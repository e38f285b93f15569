// The template folder on disk: the walk that collects its folders and files,
// and the streaming reads and writes of the files. Everything starts from an
// open folder and walks down with *at() calls that never follow a link, so a
// link swapped in after a check is refused, not followed; pipes and devices
// are refused by their type and never opened for reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fd.h"
#include "core/base/result.h"

namespace lumora::templates {

struct WalkedTree {
  // The relative path as text -> the bytes of its name on disk.
  std::map<std::string, std::string> files;
  std::vector<std::string> directories;  // as text, in the order walked
  std::set<std::string> seen;            // every path as text, files and folders
};

// Collects the template folder open on `folder_fd` (`folder` names it in
// error texts). Skips the names the library leaves out; the first link,
// special file, unreadable folder or two names that read as the same text
// (kAmbiguousNames) end the walk with its text.
Status walk_template(int folder_fd, const std::filesystem::path& folder, WalkedTree& out);

// A regular file of the template, open for reading, and its size then.
struct OpenedFile {
  Fd fd;
  std::uint64_t size = 0;
};

// Opens `source` (relative bytes) beneath `folder_fd` without following a link
// on the way; `shown` names the file in error texts. A file that is not there
// is an error of kind not_found.
Result<OpenedFile> open_template_file(int folder_fd, const std::string& source, const std::filesystem::path& shown);

// Reads the whole file in chunks. A file that is not exactly as long as it
// was when opened changed while it was read: kTemplateChanged.
Status read_chunks(OpenedFile& file, const std::filesystem::path& shown,
                   const std::function<Status(std::string_view chunk)>& chunk);

// The folder `relative` (text; "/"-separated) beneath `root_fd`, made with its
// missing parents (mode 0777 before the umask), never through a link.
Result<Fd> make_folders(int root_fd, std::string_view relative);

}  // namespace lumora::templates
