/*
 * Registers the project sync commands, linking the page's named arguments to the functions that do
 * the syncing. Each handler works in two steps: it reads its arguments from the request, then
 * returns a closure that owns copies of them and does the work later. The closure turns the
 * outcome into an Answer, with errors sent as JSON objects. The closures share one host and one
 * environment, which are set up once at registration and kept alive by the shared pointers they
 * capture.
 */
#include "desktop/sync/commands.h"

#include <memory>

#include "desktop/sync/operations.h"
#include "desktop/sync/text.h"

namespace lumora::sync {

namespace {

using dispatch::Answer;
using dispatch::Request;
using dispatch::Work;

// Used for every command here: the work runs on the pool and takes no dispatch lock, so commands
// may overlap and must not rely on one another's order.
constexpr dispatch::Policy kPolicy{dispatch::Thread::pool, false, dispatch::Lock::none};

// For operations whose value has its own to_json; the other commands build their answer by hand
// and use failure() below for errors.
template <class T>
Answer record(const SyncResult<T>& result) {
  if (!result.ok()) return Answer::failure_object(OrderedJson(result.error().to_json()));
  return Answer::success(result->to_json());
}

Answer failure(const SyncError& error) { return Answer::failure_object(OrderedJson(error.to_json())); }

// An escaped exception still answers with the command's error object.
template <class F>
Answer guarded_work(F&& work) {
  // Covers only the work itself. Arguments are read before this point, so a bad argument is
  // reported by the dispatcher and not as a sync error.
  try {
    return work();
  } catch (const std::exception& e) {
    return failure(SyncError::io(std::string("sync task failed: ") + e.what()));
  }
}

}  // namespace

void register_sync_commands(dispatch::CommandTable& table, SyncHost host_value) {
  // The closures run after this function has returned, so the host moves into shared ownership;
  // const because several workers may read it at once.
  auto host = std::make_shared<const SyncHost>(std::move(host_value));
  auto env = std::make_shared<SyncEnv>();
  env->temp_dir = host->temp_dir;
  env->client = host->client;
  // With no way to reach the windows, `emit` stays unset. Otherwise the callback holds the host
  // itself, so it stays valid as long as the environment does.
  if (host->emit_to_all) {
    env->emit = [host](const SyncProgress& progress) {
      host->emit_to_all(std::string(kProgressEvent), progress.to_json());
    };
  }

  table.add("scrivora_list_projects", kPolicy, [env](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey");
    // Captures by value: the request is only a reference and may be gone when the pool runs this.
    return [env, url, key] {
      return guarded_work([&] {
        SyncResult<std::vector<ScrivoraProject>> projects = list_projects(*env, url, key);
        if (!projects.ok()) return failure(projects.error());
        OrderedJson out = OrderedJson::array();
        // A server without projects gives an empty array, not null.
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
        // A folder with no sync record answers null as a success, so the page can tell "not
        // linked" from a failure.
        return Answer::success(meta ? meta->to_json() : OrderedJson(nullptr));
      });
    };
  });

  table.add("scrivora_unlink_project", kPolicy, [](const Request& r) -> Work {
    std::string root = r.args.text("projectRoot");
    return [root] {
      return guarded_work([&] {
        SyncResult<bool> removed = unlink_project(root);
        if (!removed.ok()) return failure(removed.error());
        // False is a normal answer here; only an error from the operation becomes a failure.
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
        // The id is trimmed and the address normalised before the comparison, while the name and
        // the folders are passed as the page gave them.
        for (const LocalCandidate& c :
             find_local_candidates(trim_unicode(id), name, normalize_base_url(url), destination, search)) {
          out.push_back(c.to_json());
        }
        return Answer::success(std::move(out));
      });
    };
  });

  table.add("scrivora_download_project", kPolicy, [env](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), id = r.args.text("projectId");
    std::string destination = r.args.text("destinationDir");
    return [env, url, key, id, destination] {
      // Progress goes out through env->emit while this runs; the answer carries only the final
      // record.
      return guarded_work([&] { return record(download_project(*env, url, key, id, destination)); });
    };
  });

  table.add("scrivora_upload_project", kPolicy, [env](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), id = r.args.text("projectId");
    // Passed to the upload unchanged, beside the project id, as the state the page's copy is based
    // on.
    std::int64_t base = r.args.integer("baseLastModified");
    std::string root = r.args.text("projectRoot");
    return [env, url, key, id, base, root] {
      return guarded_work([&] { return record(upload_project(*env, url, key, id, base, root)); });
    };
  });

  table.add("scrivora_create_project", kPolicy, [env](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), name = r.args.text("name");
    std::string root = r.args.text("projectRoot");
    return [env, url, key, name, root] {
      // Takes a name where upload takes an id, as the project has none yet; the page gets the
      // resulting record back.
      return guarded_work([&] { return record(create_project(*env, url, key, name, root)); });
    };
  });

  // Works on the project folder the page names, where the download command takes a destination
  // folder instead.
  table.add("scrivora_redownload_project", kPolicy, [env](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey"), id = r.args.text("projectId");
    std::string root = r.args.text("projectRoot");
    return [env, url, key, id, root] {
      return guarded_work([&] { return record(redownload_project(*env, url, key, id, root)); });
    };
  });

  // The key commands capture the host and not the environment, because the key store is reached
  // through host->keys.
  table.add("scrivora_save_api_key", kPolicy, [host](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl"), key = r.args.text("apiKey");
    return [host, url, key] {
      return guarded_work([&] {
        SyncStatus saved = save_api_key(host->keys, url, key);
        if (!saved.ok()) return failure(saved.error());
        return Answer::success(nullptr);
      });
    };
  });

  table.add("scrivora_load_api_key", kPolicy, [host](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl");
    return [host, url] {
      return guarded_work([&] {
        SyncResult<std::optional<std::string>> key = load_api_key(host->keys, url);
        if (!key.ok()) return failure(key.error());
        // Two layers are unwrapped: the result, checked above, and the optional inside it. No
        // stored key is therefore a null success, and a store that fails is an error.
        return Answer::success(*key ? OrderedJson(**key) : OrderedJson(nullptr));
      });
    };
  });

  table.add("scrivora_remove_api_key", kPolicy, [host](const Request& r) -> Work {
    std::string url = r.args.text("serverUrl");
    return [host, url] {
      return guarded_work([&] {
        SyncResult<bool> removed = remove_api_key(host->keys, url);
        if (!removed.ok()) return failure(removed.error());
        // Answers the operation's own true or false, as unlinking does.
        return Answer::success(*removed);
      });
    };
  });
}

}  // namespace lumora::sync
