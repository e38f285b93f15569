/*
 * Lists, reads, imports and removes skills on disk, and fetches a skill's text over the network
 * when no local folder has it. Operations that swap or remove skills hold the `folders` lock of
 * `SkillsState` and give up with the shutdown message if the shutdown comes while they wait.
 * Listing and checking try that lock only once, to clear leftovers, and then read without it. An
 * import works like the installer: it stages everything beside the target and swaps at the end, so
 * a bad skill is found before anything is replaced.
 */
#include "core/skills/manage.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/base/unicode_text.h"
#include "core/skills/copy_tree.h"
#include "core/skills/http_client.h"
#include "core/skills/replace.h"
#include "core/skills/settings.h"
#include "core/skills/state.h"
#include "core/skills/transient_names.h"
#include "core/skills/unpack.h"

namespace lumora::skills {
namespace {

namespace fs = std::filesystem;

// Answers false for a dangling link and also when the status can't be read, so such a folder is
// treated as absent instead of raising an error.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Accepts only what can name a direct child: "plot" and "a..b" pass, while "..", "a/b" and the
// empty name don't. A NUL is refused because system calls would end the path there.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Clears a crash's leftovers when no change to the folder runs; a listing
// never waits for one.
void recover_if_idle(const Backend& backend, const fs::path& dir) {
  // The lock is released on return, so the caller reads the folder without holding it.
  auto& folders = backend.state<SkillsState>().folders;
  if (!folders.try_lock()) return;
  std::lock_guard lock(folders, std::adopt_lock);
  recover_skills_folder(dir);
}

// The folder of the skill named `name` in `dir`: the direct child, else the
// first collected skill folder of that name.
std::optional<fs::path> find_local_skill_md(const fs::path& dir, const std::string& name) {
  if (auto direct = find_skill_md(dir / name)) return direct;
  std::vector<fs::path> found;
  collect_skill_dirs(dir, found);
  // Compares the last path component byte for byte, so case matters wherever the folder lies.
  for (const fs::path& skill : found)
    if (skill.filename().native() == name) return find_skill_md(skill);
  return std::nullopt;
}

Result<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::error_code(errno, std::generic_category()).message());
  // A local file with invalid UTF-8 is an error, whereas `fetch_remote` converts such a body with
  // `utf8_lossy`.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// Tries both spellings of the file name at each source in order and answers the first 2xx body.
// Two sources thus mean up to four requests. Only the last failure is reported.
Result<std::string> fetch_remote(const Backend& backend, const std::string& skill_folder) {
  auto settings = load_skills_settings(backend.config().data_dir);
  if (!settings.ok()) return fail("Failed to create GitHub client: " + settings.error());
  auto client = build_skills_http_client(backend, kViewerTimeoutSecs, nullptr, *settings);
  if (!client.ok()) return fail("Failed to create GitHub client: " + client.error());
  // This `Stop` has no deadline, so an interruption below can only mean the shutdown. The time
  // limit comes from the client and applies to each request, not to the whole search.
  const Stop stop(&backend.shutdown_signal(), std::nullopt);
  const std::uint64_t cap = UnpackLimits{}.max_bytes;

  std::string last;
  for (const std::string& base : raw_sources(*settings)) {
    for (const char* file : {"SKILL.md", "skill.md"}) {
      const std::string url = base + "/" + percent_encode(skill_folder) + "/" + file;
      // Both strings are new for each request; otherwise the partial body of a failed one would
      // end up in front of the next.
      std::string body;
      std::string refusal;
      HttpHandlers handlers;
      handlers.on_head = [&](const HttpHead& head) {
        // Refusing at the head skips the body of an error page. The reason is kept in `refusal`,
        // as `http_get` returns no text for a handler's refusal.
        if (head.status >= 200 && head.status <= 299) return true;
        refusal = url + ": HTTP " + status_text(head.status);
        return false;
      };
      handlers.on_chunk = [&](std::string_view chunk) {
        // Subtracting avoids an overflowing sum, and `body` never exceeds `cap`, so the difference
        // can't wrap. With a cap of 100 and 90 bytes held, a chunk of 10 is taken and one of 11 is
        // refused.
        if (chunk.size() > cap - body.size()) {
          refusal = url + ": failed to read response: the response is larger than " + std::to_string(cap) + " bytes";
          return false;
        }
        body.append(chunk);
        return true;
      };
      const HttpOutcome outcome = http_get(*client, url, kViewerAgent, handlers, stop);
      // Success and shutdown end the search; the other outcomes only record their reason and let
      // the loop go on to the next address.
      switch (outcome.failure) {
        case HttpFailure::none: return utf8_lossy(body);
        case HttpFailure::interrupted: return fail(std::string(kShuttingDown));
        case HttpFailure::send: last = url + ": " + outcome.error; break;
        case HttpFailure::body: last = url + ": failed to read response: " + outcome.error; break;
        case HttpFailure::by_handler: last = refusal; break;
      }
    }
  }
  return fail("Skill '" + skill_folder + "' not found. Last error: " + last);
}

}  // namespace

void to_json(OrderedJson& out, const SkillsStatus& status) {
  out = OrderedJson::object();
  out["installed"] = status.installed;
  out["skill_count"] = status.skill_count;
  out["location"] = status.location;
}

// Works on bytes, not characters: a space becomes "%20", a slash "%2F", and "é" in UTF-8 becomes
// "%C3%A9".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: with a signed char, one from 0x80 up would be negative and `c >>
  // 4` would index outside `kHex`.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<SkillInfo> list_installed_skills(const Backend& backend, const std::optional<std::string>& project_path) {
  const fs::path dir = skills_dir(backend, project_path);
  // A missing folder means no skills, not an error.
  if (!exists_following_links(dir)) return {};
  recover_if_idle(backend, dir);
  return list_skills(dir);
}

SkillsStatus check_skills_installed(const Backend& backend, const std::optional<std::string>& project_path) {
  const fs::path dir = skills_dir(backend, project_path);
  SkillsStatus status;
  // Set before the existence check, so the answer names the folder even when it isn't there yet.
  status.location = path_text_lossy(dir);
  if (!exists_following_links(dir)) return status;
  recover_if_idle(backend, dir);
  std::vector<fs::path> found;
  collect_skill_dirs(dir, found);
  status.skill_count = found.size();
  status.installed = !found.empty();
  return status;
}

// Looks in the project's folder first, then the global one, then the network, so a project's skill
// hides a global one of the same name.
Result<std::string> get_skill_content(const Backend& backend, const std::string& skill_folder,
                                      const std::optional<std::string>& project_path) {
  // The name is joined to folders and put in an address: one plain name only.
  if (!is_plain_name(skill_folder)) return fail(std::string(kSkillFolderNotPlainName));
  std::vector<fs::path> dirs;
  if (project_path) dirs.push_back(skills_dir(backend, project_path));
  dirs.push_back(skills_dir(backend, std::nullopt));
  for (const fs::path& dir : dirs) {
    if (auto file = find_local_skill_md(dir, skill_folder)) {
      auto text = read_text(*file);
      // A file that exists but can't be read ends the search; falling through would answer with
      // another copy and hide the problem.
      if (!text.ok()) return fail("Failed to read SKILL.md: " + text.error());
      return text;
    }
  }
  return fetch_remote(backend, skill_folder);
}

// All or nothing up to the swap: one skill with a bad name, a failed copy or an unreadable
// description abandons the whole import. The source is checked before the lock is taken, so a
// wrong choice is refused without waiting.
Result<std::vector<SkillInfo>> import_skill_from_folder(const Backend& backend, const std::string& source_path) {
  const fs::path source(source_path);
  std::error_code ec;
  if (!fs::is_directory(fs::status(source, ec))) return fail(std::string(kNotAFolder));
  const std::vector<fs::path> dirs = sorted_skill_dirs(source);
  if (dirs.empty()) return fail(std::string(kNoSkillsInFolder));
  const fs::path target = global_skills_dir(backend.config().home_dir);
  fs::create_directories(target, ec);
  if (ec) return fail("Failed to create skills dir " + path_text_lossy(target) + ": " + ec.message());
  const fs::path chosen = fs::canonical(source, ec);
  if (ec) return fail("Failed to resolve selected skill folder: " + ec.message());

  auto& folders = backend.state<SkillsState>().folders;
  if (!folders.lock_or_shutdown(backend.shutdown_signal())) return fail(std::string(kShuttingDown));
  std::lock_guard lock(folders, std::adopt_lock);
  // Has to run before this import stages anything.
  recover_skills_folder(target);

  const fs::path staging = staging_path(target, new_transient_id());
  // Failures inside the loop leave through here, so the staged copies go with them. It uses its
  // own error code, and a failed removal doesn't replace the reason given to the user.
  const auto abandon = [&](std::string text) -> Error {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(std::move(text));
  };
  std::vector<SkillInfo> records;
  std::vector<std::string> names;
  for (const fs::path& dir : dirs) {
    const std::string own = dir.filename().native();
    // A name that isn't UTF-8 is turned into an empty one and so shares the refusal of names that
    // sanitizing leaves empty.
    const std::string name = is_valid_utf8(own) ? sanitize_skill_folder_name(own) : std::string();
    if (name.empty()) return abandon(std::string(kInvalidSkillName));
    const fs::path canonical_source = fs::canonical(dir, ec);
    if (ec) return abandon("Failed to resolve selected skill folder: " + ec.message());
    const fs::path destination = target / name;
    // The chosen skill may already be the installed one, for example when the global skills folder
    // itself is picked. Comparing resolved paths detects this through links too. Such a skill is
    // only read and reported, as swapping it in would replace the folder with a copy of itself.
    if (exists_following_links(destination)) {
      const fs::path canonical_destination = fs::canonical(destination, ec);
      if (ec) return abandon("Failed to resolve existing skill folder: " + ec.message());
      if (canonical_destination == canonical_source) {
        auto info = parse_skill_md(destination);
        if (!info) return abandon(std::string(kUnreadableInPlace));
        records.push_back(std::move(*info));
        continue;
      }
    }
    // A second skill of the same name replaces the first one's staged copy.
    const fs::path staged = staging / name;
    fs::remove_all(staged, ec);
    if (auto copied = copy_dir_recursive(dir, staged, CopyRules{chosen}); !copied.ok())
      return abandon(copied.error());
    // Parses the staged copy, not the source, so a skill whose description didn't survive the copy
    // is refused before the swap.
    auto info = parse_skill_md(staged);
    if (!info) return abandon(std::string(kUnreadableImported));
    records.push_back(std::move(*info));
    // `records` gains an entry for each source folder, but `names` holds a name once, because two
    // sources with the same sanitized name share one staged folder.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Every skill was already in place, so nothing was staged and there is nothing to swap.
  if (names.empty()) return records;
  auto installed = install_staged(staging, names, target);
  if (!installed.ok()) return fail(installed.error());
  return records;
}

// The name is never joined to a path. It is compared with the folder names found under the root,
// so "../x" matches nothing and gets the "not installed" answer.
Status delete_installed_skill(const Backend& backend, const std::string& skill_folder) {
  // Trimming serves only this check for a blank name; the match below uses the name as given.
  if (trim_unicode(skill_folder).empty()) return fail(std::string(kEmptySkillFolder));
  auto& folders = backend.state<SkillsState>().folders;
  if (!folders.lock_or_shutdown(backend.shutdown_signal())) return fail(std::string(kShuttingDown));
  std::lock_guard lock(folders, std::adopt_lock);

  const fs::path target = global_skills_dir(backend.config().home_dir);
  if (!exists_following_links(target)) return fail(std::string(kNoGlobalSkillsDir));
  std::error_code ec;
  // The root is resolved first because `is_within` below compares it with a resolved skill path;
  // an unresolved link in it would make skills inside look outside.
  const fs::path root = fs::canonical(target, ec);
  if (ec) return fail("Failed to resolve global skills directory: " + ec.message());
  std::vector<fs::path> found;
  collect_skill_dirs(root, found);
  const auto skill = std::find_if(found.begin(), found.end(),
                                  [&](const fs::path& p) { return p.filename().native() == skill_folder; });
  if (skill == found.end()) return fail("Skill '" + skill_folder + "' is not installed");
  // If the skill folder is a link, this is its target. A target outside the root is refused, and
  // one inside is what gets deleted.
  const fs::path canonical = fs::canonical(*skill, ec);
  if (ec) return fail("Failed to resolve skill folder: " + ec.message());
  if (!is_within(canonical, root)) return fail(std::string(kOutsideSkillsDir));
  fs::remove_all(canonical, ec);
  if (ec) return fail("Failed to delete skill " + skill_folder + ": " + ec.message());
  return {};
}

Status uninstall_scientific_skills(const Backend& backend, const std::optional<std::string>& project_path) {
  auto& folders = backend.state<SkillsState>().folders;
  if (!folders.lock_or_shutdown(backend.shutdown_signal())) return fail(std::string(kShuttingDown));
  std::lock_guard lock(folders, std::adopt_lock);
  const fs::path dir = skills_dir(backend, project_path);
  // Nothing to remove counts as success, so uninstalling twice is fine.
  if (!exists_following_links(dir)) return {};
  std::error_code ec;
  // A folder that is a link goes as a link; its target is left alone.
  fs::remove_all(dir, ec);
  if (ec) return fail("Failed to remove skills: " + ec.message());
  return {};
}

}  // namespace lumora::skills
