// Indexing a build's SyncTeX data while the engine writes it. TeX writes
// "<stem>.synctex(busy)" as it ships out pages and renames it to
// "<stem>.synctex.gz" when the pass ends; a follower reads the busy file as it
// grows, decodes and indexes it, reads the rest once the engine has exited
// (the rename keeps its descriptor valid) and hands the index to the cache
// with the exact bytes it read. The first jump after a compile then waits
// only for the last pages' share of the work, not for all of it.
//
// Anything odd (no busy file, a decode error, a file that is not the final
// one when the pass ends) drops the pass's index, and the searches read the
// file as usual; a search uses an adopted index only while the file on disk
// holds the bytes it was built from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/latex/passes.h"
#include "core/latex/synctex_cache.h"

namespace lumora::runtime {
class ShutdownSignal;
}

namespace lumora::latex {

// "<stem>.synctex(busy)": the name TeX writes the data under during a pass.
std::filesystem::path synctex_busy_path(const std::filesystem::path& build_dir, const std::string& stem);

// One compile's follower. Each engine pass is followed in turn on one thread
// of its own; a pass that starts stops the following of the one before, whose
// index it will replace. The cache, the signal and the folder must outlive
// the follower.
class SynctexFollower {
 public:
  SynctexFollower(SynctexCache& cache, const runtime::ShutdownSignal& shutdown, std::filesystem::path build_dir,
                  std::string stem);
  // Stops following and joins the thread.
  ~SynctexFollower();
  SynctexFollower(const SynctexFollower&) = delete;
  SynctexFollower& operator=(const SynctexFollower&) = delete;

  // The hooks to give the compile; they refer to this follower.
  EnginePassHooks hooks();
  // Blocking, once the compile is over: waits until every pass has handed
  // its index over or dropped it. Passes that start later are not followed.
  void join();

  struct Pass;

 private:
  void start_pass();
  void end_pass(bool exited);
  void work();

  SynctexCache& cache_;
  const runtime::ShutdownSignal& shutdown_;
  std::filesystem::path build_dir_;
  std::string stem_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Pass>> passes_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace lumora::latex
