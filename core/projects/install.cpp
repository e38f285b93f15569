// The projects subsystem: the registry and file commands, the lock on
// projects and, until the review subsystem installs its own, the holder for
// legacy review files.
#include "core/projects/install.h"

#include "core/projects/files.h"
#include "core/projects/registry.h"
#include "core/projects/root_identity.h"
#include "core/projects/unlocked.h"

namespace lumora::projects {
namespace {

using dispatch::Answer;
using dispatch::Lock;
using dispatch::Policy;
using dispatch::Request;
using dispatch::Thread;
using dispatch::Work;

// Changes to the registry or to a project's files hold the registry lock.
constexpr Policy kWrites{.thread = Thread::pool, .guarded = true, .lock = Lock::registry};
// Reads take no registry lock, so one can run while a write is under way. A write puts its
// finished file in place by rename, and the revision returned with a read lets a later save notice
// the change.
constexpr Policy kReads{.thread = Thread::pool, .guarded = true, .lock = Lock::none};

}  // namespace

// Each handler works in two steps: the outer lambda copies the arguments out of the request, and
// the Work it returns makes the call when run. The Work keeps `r` by reference to reach the
// backend, so the request must outlive it.
void install(dispatch::Seam& seam) {
  install_leases(seam.backend);
  install_root_identities(seam.backend);
  seam.backend.add_hook("legacy review", LeaseHolder{&legacy_review_holds});

  dispatch::CommandTable& commands = seam.commands;
  commands.add("project_register", kWrites, [](const Request& r) -> Work {
    auto root = r.args.text("root");
    // The `held::` form is needed under kWrites: the policy has already taken the registry lock.
    return [&r, root] { return dispatch::answer_record(held::project_register(r.backend, root)); };
  });
  commands.add("project_relocate", kWrites, [](const Request& r) -> Work {
    auto id = r.args.text("projectId");
    auto root = r.args.text("root");
    return [&r, id, root] { return dispatch::answer_record(held::project_relocate(r.backend, id, root)); };
  });
  commands.add("project_rename", kWrites, [](const Request& r) -> Work {
    auto id = r.args.text("projectId");
    auto name = r.args.text("name");
    return [&r, id, name] { return dispatch::answer_record(held::project_rename(r.backend, id, name)); };
  });
  commands.add("project_write", kWrites, [](const Request& r) -> Work {
    auto id = r.args.text("projectId");
    auto path = r.args.text("path");
    auto bytes = r.args.base64("bytesBase64");
    // Left absent, the write succeeds only if the file does not exist yet; given, it must equal
    // the revision of the file on disk.
    auto expected = r.args.optional_text("expectedRevision");
    // The bytes are a whole file, so they are moved into the Work, not copied.
    return [&r, id, path, bytes = std::move(bytes), expected] {
      auto written = held::project_write(r.backend, id, path, bytes, expected);
      if (!written.ok()) return Answer::failure(written);
      // The answer is the new revision, which the page can send as `expectedRevision` with its
      // next save.
      return Answer::success(OrderedJson(*written));
    };
  });
  commands.add("project_mutate", kWrites, [](const Request& r) -> Work {
    auto id = r.args.text("projectId");
    auto path = r.args.text("path");
    auto action = r.args.text("action");
    // Only "rename" uses a destination, so its absence is not an error here.
    auto destination = r.args.optional_text("destination");
    return [&r, id, path, action, destination] {
      return dispatch::answer(held::project_mutate(r.backend, id, path, action, destination));
    };
  });
  commands.add("project_read", kReads, [](const Request& r) -> Work {
    auto id = r.args.text("projectId");
    auto path = r.args.text("path");
    return [&r, id, path] {
      auto read = project_read(r.backend, id, path);
      if (!read.ok()) return Answer::failure(read);
      // Moving matters for size: 256 MB of bytes become about 341 MB of base64, and a copy would
      // add another 256 MB.
      return Answer::success(file_read_json(std::move(read).value()));
    };
  });
  commands.add("project_list", kReads, [](const Request& r) -> Work {
    auto id = r.args.text("projectId");
    return [&r, id] {
      auto listing = project_list(r.backend, id);
      // A walk that fails part-way answers with its error alone, not a partial tree.
      if (!listing.ok()) return Answer::failure(listing);
      return Answer::success(listing_json(std::move(*listing)));
    };
  });
}

}  // namespace lumora::projects
