#include "core/latex/synctex_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "core/base/fd.h"
#include "core/latex/synctex_index.h"
#include "core/latex/synctex_parser.h"
#include "core/runtime/shutdown_signal.h"

namespace lumora::latex {

namespace fs = std::filesystem;

namespace {

// How often a follower looks for more of the file while the engine runs.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// The most a follower decodes between two looks at its stop flag.
constexpr std::size_t kReadPiece = std::size_t(128) << 10;

// The text size an earlier build's file gives in its gzip trailer, trusted
// only as far as SyncTeX text compresses: the index's tables are sized for it.
std::size_t expected_text_bytes(const fs::path& final_path) {
  Fd fd(::open(final_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size < 4) return 0;
  std::uint32_t trailer = 0;
  if (::pread(fd.get(), &trailer, 4, st.st_size - 4) != 4) return 0;
  return std::min({std::size_t(trailer), kMaxSynctexBytes, std::size_t(st.st_size) * 16});
}

struct Followed {
  std::shared_ptr<const std::string> bytes;
  SynctexCache::Index index;
};

}  // namespace

fs::path synctex_busy_path(const fs::path& build_dir, const std::string& stem) {
  return build_dir / (stem + ".synctex(busy)");
}

struct SynctexFollower::Pass {
  fs::path busy;
  fs::path final_path;
  std::size_t expected = 0;
  const runtime::ShutdownSignal* shutdown = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;    // the engine has ended
  bool stopped = false;   // the index is not wanted
  bool finished = false;  // the follower is done
  std::optional<std::uint64_t> ticket;  // the cache's expectation

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  }

  // Reads and indexes the busy file until the engine has ended; nothing
  // when anything is odd.
  std::optional<Followed> follow() {
    auto text = std::make_shared<std::string>();
    SynctexIndexer indexer(expected);
    GunzipLines decoder(kMaxSynctexBytes, [&](std::string_view piece) { indexer.feed(piece); });
    Fd fd;
    std::string piece(kReadPiece, '\0');
    for (;;) {
      bool ended = false;
      {
        std::lock_guard lock(mutex);
        if (stopped || shutdown->raised()) return std::nullopt;
        ended = exited;
      }
      if (!fd) {
        const int opened = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        fd = Fd(opened);
        // A pass that ends before its file was seen leaves the file to the
        // searches.
        if (!fd && (error != ENOENT || ended)) return std::nullopt;
      }
      if (fd) {
        // Everything written so far; once the engine has ended, that is all.
        for (;;) {
          const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return std::nullopt;
          if (got == 0) break;
          const std::string_view fresh(piece.data(), static_cast<std::size_t>(got));
          text->append(fresh);
          if (!decoder.push(fresh).ok()) return std::nullopt;
          std::lock_guard lock(mutex);
          if (stopped || shutdown->raised()) return std::nullopt;
        }
      }
      if (ended) break;
      std::unique_lock lock(mutex);
      changed.wait_for(lock, kPollInterval, [&] { return exited || stopped; });
    }
    if (!decoder.ended() || !decoder.finish().ok()) return std::nullopt;
    // The file read must be the one the engine left, whole: the same file
    // under the final name, holding no more than was read.
    struct stat mine, left;
    if (::fstat(fd.get(), &mine) != 0 || ::stat(final_path.c_str(), &left) != 0) return std::nullopt;
    if (mine.st_dev != left.st_dev || mine.st_ino != left.st_ino || std::size_t(left.st_size) != text->size())
      return std::nullopt;
    return Followed{std::move(text), indexer.finish()};
  }
};

SynctexFollower::SynctexFollower(SynctexCache& cache, const runtime::ShutdownSignal& shutdown, fs::path build_dir,
                                 std::string stem)
    : cache_(cache), shutdown_(shutdown), build_dir_(std::move(build_dir)), stem_(std::move(stem)) {
  // Its own thread, beside the passes' thread: it decodes the file while the
  // engine still writes it, so the index's last part is ready soon after.
  worker_ = std::thread([this] { work(); });
}

SynctexFollower::~SynctexFollower() {
  {
    std::lock_guard lock(mutex_);
    for (auto& pass : passes_) pass->stop();
  }
  join();
}

EnginePassHooks SynctexFollower::hooks() {
  return EnginePassHooks{[this] { start_pass(); }, [this](bool exited) { end_pass(exited); }};
}

void SynctexFollower::join() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    // The compile is over: a pass whose end was never told did not end well.
    for (auto& pass : passes_) {
      std::lock_guard pass_lock(pass->mutex);
      if (!pass->exited) pass->stopped = true;
      pass->changed.notify_all();
    }
  }
  if (worker_.joinable()) worker_.join();
}

void SynctexFollower::work() {
  for (std::size_t next = 0;; ++next) {
    std::shared_ptr<Pass> pass;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return next < passes_.size() || closing_; });
      if (next == passes_.size()) return;
      pass = passes_[next];
    }
    std::optional<Followed> followed;
    try {
      followed = pass->follow();
    } catch (...) {
      // Out of memory while indexing: the searches read the file themselves.
    }
    std::optional<std::uint64_t> ticket;
    {
      std::lock_guard lock(pass->mutex);
      pass->finished = true;
      ticket = pass->ticket;
    }
    if (!ticket) continue;
    if (followed)
      cache_.adopt(*ticket, std::move(followed->bytes), std::move(followed->index));
    else
      cache_.abandon(*ticket);
  }
}

void SynctexFollower::start_pass() {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  // This pass's file replaces the last one's.
  for (auto& pass : passes_) pass->stop();
  auto pass = std::make_shared<Pass>();
  pass->busy = synctex_busy_path(build_dir_, stem_);
  pass->final_path = build_dir_ / (stem_ + ".synctex.gz");
  pass->expected = expected_text_bytes(pass->final_path);
  pass->shutdown = &shutdown_;
  // A busy file that a killed engine left behind is not this pass's.
  if (::unlink(pass->busy.c_str()) != 0 && errno != ENOENT) pass->stopped = true;
  passes_.push_back(std::move(pass));
  changed_.notify_all();
}

void SynctexFollower::end_pass(bool exited) {
  std::lock_guard lock(mutex_);
  if (passes_.empty()) return;
  Pass& pass = *passes_.back();
  std::lock_guard pass_lock(pass.mutex);
  // From now on a search waits for this index rather than build its own.
  if (exited && !pass.finished && !pass.stopped && !closing_) pass.ticket = cache_.expect(pass.final_path);
  if (!exited) pass.stopped = true;
  pass.exited = true;
  pass.changed.notify_all();
}

}  // namespace lumora::latex
