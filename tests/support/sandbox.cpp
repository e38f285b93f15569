/*
 * Gives each test its own temporary folder and a backend that lives inside it. TestBackend opens
 * the backend over that folder with an EventLog as its sink, and sends commands through the
 * dispatch table; ok and error unpack the answer for the outcome a test expects. The event list is
 * guarded by a mutex, and tests read copies of it.
 */
#include "tests/support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lumora::testing {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "lumora-test-XXXXXX").native();
  // mkdtemp replaces the X characters inside pattern itself, so afterwards pattern holds the real
  // folder name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so tests compare with the registry's canonical roots.
  root_ = fs::canonical(pattern);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before the iterator moves on and descends, so an unreadable folder can
    // be entered too. Links are skipped because fs::permissions would follow them and change a
    // folder outside the sandbox.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path Sandbox::make_dir(std::string_view relative) const {
  fs::path dir = root_ / relative;
  fs::create_directories(dir);
  return dir;
}

fs::path Sandbox::write_file(std::string_view relative, std::string_view content) const {
  fs::path file = root_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

fs::path write_script(const fs::path& path, std::string_view body) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when a test runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, static_cast<fs::perms>(0755));
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

EventSink EventLog::sink() {
  // The sink holds a plain pointer to this log, so the log must outlive whatever emits into it.
  return EventSink{[this](BackendEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }};
}

std::vector<BackendEvent> EventLog::snapshot() {
  std::lock_guard lock(mutex);
  return events;
}

std::vector<BackendEvent> EventLog::named(std::string_view name) {
  // snapshot takes the lock and returns a copy, so moving events out of it leaves the log intact.
  // Locking here as well would deadlock, since the mutex is not recursive.
  std::vector<BackendEvent> out;
  for (BackendEvent& event : snapshot())
    if (event.name == name) out.push_back(std::move(event));
  return out;
}

std::optional<std::string> history_warning(const BackendEvent& event) {
  const OrderedJson& warning = event.payload.at("warning");
  if (warning.is_null()) return std::nullopt;
  return warning.get<std::string>();
}

namespace {
Backend make_backend(const Sandbox& sandbox, EventLog& log) {
  auto backend = Backend::open(
      BackendConfig{sandbox.path("data"), sandbox.make_dir("home"), sandbox.path("temp")}, log.sink());
  if (!backend.ok()) throw std::runtime_error("backend: " + backend.error());
  return std::move(backend).value();
}
}  // namespace

// sandbox and events are declared before backend, so both are ready when this initializer uses
// them.
TestBackend::TestBackend() : backend(make_backend(sandbox, *events)) {}

// Shutdown runs before any member is destroyed, while the table, log and folder still exist.
TestBackend::~TestBackend() { backend.shutdown(); }

dispatch::Answer TestBackend::invoke(std::string name, Json args) {
  return dispatch::invoke(table, backend, std::move(name), std::move(args));
}

OrderedJson TestBackend::ok(std::string name, Json args) {
  auto answer = invoke(name, std::move(args));
  // Stops the test here, with the backend's own text: a null handed on would
  // only fail later, on whatever first reads it.
  if (!answer.ok) {
    throw std::runtime_error(name + " failed: " +
                             (answer.error.is_string() ? answer.error.get<std::string>() : answer.error.dump()));
  }
  return answer.value;
}

std::string TestBackend::error(std::string name, Json args) {
  auto answer = invoke(name, std::move(args));
  EXPECT_FALSE(answer.ok) << name << " succeeded: " << answer.value.dump();
  // EXPECT_FALSE records the failure but lets the test go on, so an empty text is returned.
  if (answer.ok) return {};
  return answer.error.is_string() ? answer.error.get<std::string>() : answer.error.dump();
}

}  // namespace lumora::testing
