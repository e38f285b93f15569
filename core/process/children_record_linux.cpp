// Records of running children and the start-up sweep over them. A record is
// the text "<boot id>\n<group> <session> <start time>\n": the boot id tells a
// record of an earlier boot (nothing of it runs), the session and the start
// time in clock ticks since boot tell our processes from unrelated ones that
// got a reused id.
#include "core/process/children_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/process/process.h"

namespace lumora::process {
namespace {

namespace fs = std::filesystem;

std::mutex record_mutex;
fs::path record_folder;  // under record_mutex

std::string boot_id() {
  static const std::string id = [] {
    auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
    std::string value = text.ok() ? *text : std::string();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }();
  return id;
}

struct ProcStat {
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long long start = 0;  // clock ticks since boot
};

// Fields 5, 6 and 22 of /proc/<pid>/stat, counted after the command name,
// which may hold spaces and parentheses itself.
std::optional<ProcStat> proc_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After ") ": state(3) ppid(4) pgrp(5) session(6) ... starttime(22).
  std::string_view rest = text.substr(close + 1);
  ProcStat out;
  int field = 2;
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    std::size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string value(rest.substr(at, end - at));
    ++field;
    if (field == 5) out.pgrp = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
    if (field == 6) out.session = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
    if (field == 22) {
      out.start = std::strtoull(value.c_str(), nullptr, 10);
      return out;
    }
    at = end;
  }
  return std::nullopt;
}

struct Record {
  std::string boot;
  pid_t group = 0;
  pid_t session = 0;
  unsigned long long start = 0;
};

std::optional<Record> parse_record(const std::string& text) {
  Record record;
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  record.boot = text.substr(0, newline);
  long long group = 0, session = 0;
  if (std::sscanf(text.c_str() + newline + 1, "%lld %lld %llu", &group, &session, &record.start) != 3) return std::nullopt;
  if (group <= 1) return std::nullopt;
  record.group = static_cast<pid_t>(group);
  record.session = static_cast<pid_t>(session);
  return record;
}

// Kills what is left of the recorded group. While the leader lives it must
// be the very process recorded (same start time); once it is gone, a group
// id cannot be handed out again while members remain, and members are our
// leader's descendants: in its session, started no earlier than it.
void end_group(const Record& record) {
  if (auto leader = proc_stat(record.group)) {
    if (leader->pgrp == record.group && leader->start == record.start) ::kill(-record.group, SIGKILL);
    return;
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 1 || !end || *end != '\0') continue;
    auto member = proc_stat(static_cast<pid_t>(pid));
    if (member && member->pgrp == record.group && member->session == record.session && member->start >= record.start)
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::closedir(proc);
}

}  // namespace

void record_children_in(const fs::path& folder) {
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  std::lock_guard lock(record_mutex);
  record_folder = folder;
}

fs::path children_record_folder() {
  std::lock_guard lock(record_mutex);
  return record_folder;
}

void end_recorded_children(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    auto text = read_state_file(file);
    if (text.ok() && *text) {
      auto record = parse_record(**text);
      if (record && record->boot == boot_id() && !boot_id().empty()) end_group(*record);
    }
    ::unlink(file.c_str());
  }
}

namespace detail {

std::string record_child(pid_t pid) {
  const fs::path folder = children_record_folder();
  if (folder.empty()) return {};
  const auto stat = proc_stat(pid);
  if (!stat) return {};
  const fs::path file = folder / std::to_string(pid);
  char line[128];
  std::snprintf(line, sizeof line, "\n%d %d %llu\n", static_cast<int>(pid), static_cast<int>(stat->session), stat->start);
  // Not flushed to disk: after a power loss nothing recorded still runs.
  if (!write_file(file, boot_id() + line).ok()) return {};
  return file.native();
}

void forget_child(const std::string& record) {
  if (!record.empty()) ::unlink(record.c_str());
}

}  // namespace detail
}  // namespace lumora::process
