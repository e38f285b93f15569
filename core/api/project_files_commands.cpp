/*
 * Turns the page's file requests into calls on the projects and discovery modules, and their
 * results into JSON answers. Each handler first takes its arguments out of the request, then works
 * in a body passed to guarded, where a failed read, write or listing is answered with the callee's
 * own error. The handlers keep no state between calls.
 */
#include "core/api/commands.h"
#include "core/discovery/discovery.h"
#include "core/projects/files.h"

namespace lumora::dispatch {
namespace {

// Copies by iterator range, so the length comes from the vector and zero bytes survive: {0x41,
// 0x00, 0x42} gives a string of size 3.
std::string as_bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

void register_project_files_commands(CommandTable& table) {
  // Asynchronous: the dispatcher runs the body on the task pool, so the file
  // work stays off the caller's thread.
  table.add("project_read", Mode::async, [](const Request& r) {
    auto id = r.args.text("projectId");
    auto path = r.args.text("path");
    // The body captures the locals by reference, so it must finish before this handler returns and
    // must not be stored for later.
    return guarded(r.backend, [&] {
      auto read = projects::project_read(r.backend, id, path);
      if (!read.ok()) return Answer::failure(read.error());
      return Answer::success(projects::file_read_json(*read));
    });
  });
  table.add("project_write", Mode::sync, [](const Request& r) {
    auto id = r.args.text("projectId");
    auto path = r.args.text("path");
    auto bytes = as_bytes(r.args.bytes("bytes"));
    auto expected = r.args.optional_text("expectedRevision");
    return guarded(r.backend, [&] {
      auto written = projects::project_write(r.backend, id, path, bytes, expected);
      if (!written.ok()) return Answer::failure(written.error());
      return Answer::success(OrderedJson(*written));
    });
  });
  table.add("project_mutate", Mode::sync, [](const Request& r) {
    auto id = r.args.text("projectId");
    auto path = r.args.text("path");
    auto action = r.args.text("action");
    auto destination = r.args.optional_text("destination");
    return guarded(r.backend, [&] { return answer(projects::project_mutate(r.backend, id, path, action, destination)); });
  });
  table.add("project_list", Mode::async, [](const Request& r) {
    auto id = r.args.text("projectId");
    return guarded(r.backend, [&] {
      auto listing = projects::project_list(r.backend, id);
      if (!listing.ok()) return Answer::failure(listing.error());
      // Reached only with a listing present; it is moved from here, so nothing may read it
      // afterwards.
      return Answer::success(projects::listing_json(std::move(*listing)));
    });
  });
  table.add("list_default_projects", Mode::sync, [](const Request& r) {
    return guarded(r.backend, [&] { return answer_record(discovery::list_default_projects(r.backend)); });
  });
  // Where the home screen tells a new user to keep projects.
  table.add("default_project_folders", Mode::sync, [](const Request& r) {
    return guarded(r.backend, [&] {
      // Starting as an array makes the answer [] rather than null when there are no folders.
      OrderedJson folders = OrderedJson::array();
      for (const auto& folder : discovery::product_folders(r.backend.config().home_dir)) {
        folders.push_back(path_text_lossy(folder));
      }
      return Answer::success(std::move(folders));
    });
  });
}

}  // namespace lumora::dispatch
