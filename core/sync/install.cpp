// Cloud sync: the client of the sync service and the local side of project
// archives, links and key storage. It needs no window; the desktop adds its
// keyring, its file manager and the progress events as a SyncHost hook.
#include "core/sync/install.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/download/proxy.h"
#include "core/sync/operations.h"
#include "core/sync/text.h"

namespace lumora::sync {

namespace {

using dispatch::Answer;
using dispatch::Request;
using dispatch::Work;

// Shared by every command below: the work runs on a pool thread and takes no dispatch lock, so two
// commands can overlap and state they share needs its own protection.
constexpr dispatch::Policy kPolicy{dispatch::Thread::pool, false, dispatch::Lock::none};

Answer failure(const Error& error) { return Answer::failure_object(error_object(error)); }

// Turns an operation's result into an answer; T needs a to_json(). The error is tested first
// because a failed result has no value to dereference.
template <class T>
Answer record(const Result<T>& result) {
  if (!result.ok()) return failure(result.error_value());
  return Answer::success(result->to_json());
}

// An escaped exception still answers with the command's error object.
template <class F>
Answer guarded_work(F&& work) {
  // Covers only the work itself. Arguments are decoded before this runs, outside the try block.
  try {
    return work();
  } catch (const std::exception& e) {
    // For example, a std::runtime_error("disk") is answered as an io error reading "sync task
    // failed: disk".
    return failure(SyncError::io(std::string("sync task failed: ") + e.what()));
  }
}

// The running operations the page may cancel, by the id it gave them. An
// id is taken when the request is decoded, before a later cancel of it can
// be, so a Cancel never misses the operation it names.
class Running {
 public:
  // The environment of one operation: the shared one with its own flag.
  SyncEnv start(const SyncEnv& shared, const std::optional<std::string>& id) {
    SyncEnv env = shared;
    // A fresh flag for each operation, even one without an id, so cancelling one never stops
    // another. Without an id the flag is not entered in the map and cancel cannot reach it.
    env.cancel = std::make_shared<std::atomic<bool>>(false);
    if (id) {
      std::lock_guard lock(mutex_);
      // The map and the operation's environment share one flag. An id must name one running
      // operation at a time, since a second start with it replaces the entry and finish erases by
      // id alone.
      flags_[*id] = env.cancel;
    }
    return env;
  }
  void finish(const std::optional<std::string>& id) {
    if (!id) return;
    std::lock_guard lock(mutex_);
    flags_.erase(*id);
  }
  // Only sets the flag; the operation has to notice it. Answers false when the id was never
  // started or has already finished. The lock is held through the store so that finish cannot
  // erase the entry in between.
  bool cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = flags_.find(id);
    if (it == flags_.end()) return false;
    it->second->store(true);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, CancelFlag> flags_;
};

// The commands' shared part: the running operations and the settings made at
// install (fixed from then on). Each call adds what the host gave when it
// was decoded.
struct Shared {
  // The one member that changes after install, guarded by its own mutex; env and keys are then
  // only read and copied, without a lock.
  Running running;
  SyncEnv env;            // temporary folder and client settings
  KeyStoreSettings keys;  // the key file

  // Works on a copy, so the progress hook and proxy lookup of one call do not leak into the shared
  // settings or into another call.
  SyncEnv operation_env(const SyncHost& host, download::SystemProxyLookup system_proxy) const {
    SyncEnv out = env;
    out.emit = host.progress;
    out.client.system_proxy = std::move(system_proxy);
    return out;
  }
  // The keyring comes from the host at each call, while the key file stays the one set at install.
  KeyStoreSettings key_store(const SyncHost& host) const {
    KeyStoreSettings out = keys;
    out.keyring = host.keyring;
    return out;
  }
};

// A cancellable operation: its environment, its id given up when it ends.
struct Operation {
  // The order of these members matters: env is initialised from shared and id, so both must be
  // declared before it. The constructor's own parameters are already moved from by then.
  std::shared_ptr<Shared> shared;
  std::optional<std::string> id;
  SyncEnv env;
  Operation(std::shared_ptr<Shared> s, const Backend& backend, std::optional<std::string> op_id)
      : shared(std::move(s)),
        id(std::move(op_id)),
        env(shared->running.start(
            shared->operation_env(backend.hook<SyncHost>(), backend.hook<download::SystemProxy>().lookup), id)) {}
  // A copy's destructor would give up the id while the first operation still runs, so operations
  // are passed around by shared_ptr.
  Operation(const Operation&) = delete;
  // Runs when the last holder of the operation goes, normally the command's work. The id is
  // therefore given up on success, on error, and also if the work is dropped without being run.
  ~Operation() { shared->running.finish(id); }
};

// The state kept with the backend. Command closures hold the inner pointer themselves, so Shared
// lives as long as any of them does.
struct SyncState {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

}  // namespace

void install(dispatch::Seam& seam) {
  const BackendConfig& config = seam.backend.config();
  std::shared_ptr<Shared> shared = seam.backend.install_state<SyncState>().shared;
  // The settings are filled in before the first command is added, so no command can see them half
  // set.
  shared->env.temp_dir = config.temp_dir;
  shared->env.client = client_settings_from_environment();
  shared->keys.file = config.data_dir / kKeyFileName;
  // Called while a request is decoded, not inside the returned work: this is what registers the id
  // early enough for a later cancel.
  const auto operation = [shared](const Request& r) {
    return std::make_shared<Operation>(shared, r.backend, r.args.optional_text("operationId"));
  };
  dispatch::CommandTable& table = seam.commands;

  // An unknown or finished id is a successful answer of false, not an error, as an operation may
  // end just before its cancel arrives.
  table.add("scrivora_cancel_sync", kPolicy, [shared](const Request& r) -> Work {
    std::string id = r.args.text("operationId");
    return [shared, id] { return Answer::success(shared->running.cancel(id)); };
  });

  table.add("scrivora_list_projects", kPolicy, [operation](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey");
    auto op = operation(r);
    // Capturing op keeps the id registered until the work is gone. The strings are copied because
    // the work runs after decoding, when the request need not exist any more.
    return [op, url, key] {
      return guarded_work([&] {
        Result<std::vector<ScrivoraProject>> projects = list_projects(op->env, url, key);
        if (!projects.ok()) return failure(projects.error_value());
        // Made an array up front so that no projects answers as an empty array and not as null.
        OrderedJson out = OrderedJson::array();
        for (const ScrivoraProject& p : *projects) out.push_back(p.to_json());
        return Answer::success(std::move(out));
      });
    };
  });

  table.add("scrivora_sync_meta", kPolicy, [](const Request& r) -> Work {
    std::string root = r.args.text("projectRoot");
    return [root] {
      return guarded_work([&] {
        std::optional<SyncMeta> meta = sync_meta(root);
        // A project without sync metadata answers null, which is a success.
        return Answer::success(meta ? meta->to_json() : OrderedJson(nullptr));
      });
    };
  });

  table.add("scrivora_sync_warnings", kPolicy, [](const Request& r) -> Work {
    std::string root = r.args.text("projectRoot");
    return [root] {
      return guarded_work([&] {
        OrderedJson out = OrderedJson::array();
        for (const std::string& journal : sync_warnings(root)) out.push_back(journal);
        return Answer::success(std::move(out));
      });
    };
  });

  table.add("scrivora_local_changes", kPolicy, [](const Request& r) -> Work {
    std::string root = r.args.text("projectRoot");
    return [root] {
      return guarded_work([&] {
        const std::optional<bool> changed = local_changes(root);
        // Three answers are possible: true, false, or null when local_changes has no verdict.
        return Answer::success(changed ? OrderedJson(*changed) : OrderedJson(nullptr));
      });
    };
  });

  table.add("scrivora_show_kept", kPolicy, [](const Request& r) -> Work {
    std::string root = r.args.text("projectRoot"), which = r.args.text("which");
    // The reveal function is copied at decoding, so the work does not read the host's hook from a
    // pool thread.
    return [reveal = r.backend.hook<SyncHost>().reveal, root, which] {
      return guarded_work([&] {
        // The folder is resolved first, so its error is the one answered even when there is also
        // no file manager.
        Result<std::filesystem::path> folder = kept_copies_folder(root, which);
        if (!folder.ok()) return failure(folder.error_value());
        if (!reveal) return failure(SyncError::io("no file manager to show the kept copies"));
        // The host reports plain text, wrapped here so that the page gets the same kind of error
        // object as from the other commands.
        if (Status shown = reveal(*folder); !shown.ok()) return failure(SyncError::io(shown.error()));
        return Answer::success(nullptr);
      });
    };
  });

  table.add("scrivora_unlink_project", kPolicy, [](const Request& r) -> Work {
    std::string root = r.args.text("projectRoot");
    return [root] {
      return guarded_work([&] {
        Result<bool> removed = unlink_project(root);
        if (!removed.ok()) return failure(removed.error_value());
        // False is a success too: the call went through but removed nothing.
        return Answer::success(*removed);
      });
    };
  });

  table.add("scrivora_find_local_copies", kPolicy, [](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), id = r.args.text("projectId"), name = r.args.text("projectName");
    std::string destination = r.args.text("destinationDir");
    std::vector<std::string> search = r.args.text_list("searchDirs");
    return [url, id, name, destination, search] {
      return guarded_work([&] {
        OrderedJson out = OrderedJson::array();
        // The id is trimmed and the URL brought to its normal form before the search, while the
        // name and folders go in as given. This command makes no Operation, so it cannot be
        // cancelled.
        for (const LocalCandidate& c :
             find_local_candidates(trim_unicode(id), name, normalize_base_url(url), destination, search)) {
          out.push_back(c.to_json());
        }
        return Answer::success(std::move(out));
      });
    };
  });

  table.add("scrivora_download_project", kPolicy, [operation](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), id = r.args.text("projectId");
    std::string destination = r.args.text("destinationDir");
    auto op = operation(r);
    return [op, url, key, id, destination] {
      // The whole call, including turning the record into JSON, stays inside guarded_work, so an
      // exception from either becomes an error answer.
      return guarded_work([&] { return record(download_project(op->env, url, key, id, destination)); });
    };
  });

  table.add("scrivora_upload_project", kPolicy, [operation](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), id = r.args.text("projectId");
    // Read as a 64-bit integer: a value such as 1700000000000 would not fit in 32 bits.
    std::int64_t base = r.args.integer("baseLastModified");
    std::string root = r.args.text("projectRoot");
    auto op = operation(r);
    return [op, url, key, id, base, root] {
      return guarded_work([&] { return record(upload_project(op->env, url, key, id, base, root)); });
    };
  });

  table.add("scrivora_create_project", kPolicy, [operation](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), name = r.args.text("name");
    std::string root = r.args.text("projectRoot");
    auto op = operation(r);
    return [op, url, key, name, root] {
      return guarded_work([&] { return record(create_project(op->env, url, key, name, root)); });
    };
  });

  table.add("scrivora_redownload_project", kPolicy, [operation](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), id = r.args.text("projectId");
    // Takes the root of a project folder, where the plain download takes a destination folder.
    std::string root = r.args.text("projectRoot");
    auto op = operation(r);
    return [op, url, key, id, root] {
      return guarded_work([&] { return record(redownload_project(op->env, url, key, id, root)); });
    };
  });

  table.add("scrivora_save_api_key", kPolicy, [shared](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey");
    // The key commands make no Operation and so have no id to cancel. The settings are copied with
    // the keyring the host has at decoding.
    return [keys = shared->key_store(r.backend.hook<SyncHost>()), url, key] {
      return guarded_work([&] {
        Status saved = save_api_key(keys, url, key);
        if (!saved.ok()) return failure(saved.error_value());
        return Answer::success(nullptr);
      });
    };
  });

  table.add("scrivora_load_api_key", kPolicy, [shared](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl");
    return [keys = shared->key_store(r.backend.hook<SyncHost>()), url] {
      return guarded_work([&] {
        Result<std::optional<std::string>> key = load_api_key(keys, url);
        if (!key.ok()) return failure(key.error_value());
        // The first dereference opens the result, the second the optional. Null means no key was
        // found; a store that cannot be read has already answered an error above.
        return Answer::success(*key ? OrderedJson(**key) : OrderedJson(nullptr));
      });
    };
  });

  table.add("scrivora_remove_api_key", kPolicy, [shared](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl");
    return [keys = shared->key_store(r.backend.hook<SyncHost>()), url] {
      return guarded_work([&] {
        Result<bool> removed = remove_api_key(keys, url);
        if (!removed.ok()) return failure(removed.error_value());
        // True when a key was removed from the keyring, the file or both.
        return Answer::success(*removed);
      });
    };
  });
}

}  // namespace lumora::sync
