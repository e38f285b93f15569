// Work that must stay bounded whatever the agent sends or writes.
//
// The stream reader: a long line through a pipe (not JSON, so only the line
// splitting counts) against a plain loop that reads the same pipe and looks
// for line ends with memchr; then a line over the reader's limit, which must
// end the connection without holding much more than the limit in memory.
//
// The proposal listing: a proposal whose agent added a file of zeros, listed
// through `proposal_list`, against reading the file once with `cat`; the
// answer's size is printed beside the file's.
//
//   bounded-work-bench --dir <scratch folder> [--line-mb 60] [--over-mb 200] [--zeros-mb 100] [--runs 3]
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "core/agent/connection.h"
#include "core/agent/reader.h"
#include "core/agent/texts.h"
#include "core/api/install.h"
#include "core/backend.h"
#include "core/projects/registry.h"
#include "core/proposals/events.h"
#include "core/proposals/history_steps.h"
#include "core/proposals/store.h"
#include "core/proposals/turns.h"
#include "core/services/router.h"

using namespace bench;

namespace {

// Writes `bytes` into a new pipe from a thread of its own; the caller reads
// the returned end. A reader that stops early makes the writer give up.
struct Feed {
  int read_end = -1;
  std::thread writer;

  explicit Feed(const std::string& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) die("pipe");
    read_end = ends[0];
    writer = std::thread([fd = ends[1], &bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
  }
  ~Feed() { writer.join(); }
};

// Peak resident size of this process so far, in MiB.
double peak_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One pass of the real reader over `bytes`, until it ends the connection.
void read_with_reader(const lumora::Backend& backend, const std::string& bytes) {
  Feed feed(bytes);
  auto connection = std::make_shared<lumora::agent::Connection>();
  lumora::agent::read_stream(lumora::process::UniqueFd(feed.read_end), connection, backend);
}

// The baseline: the same pipe read 8 KiB at a time, memchr over each chunk.
std::size_t read_plainly(const std::string& bytes) {
  Feed feed(bytes);
  char chunk[8 * 1024];
  std::size_t lines = 0;
  for (;;) {
    const ssize_t got = ::read(feed.read_end, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (const char* at = chunk; (at = static_cast<const char*>(std::memchr(at, '\n', chunk + got - at))); ++at)
      ++lines;
  }
  ::close(feed.read_end);
  return lines;
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int line_mb = 60;
  int over_mb = 200;
  int zeros_mb = 100;
  int runs = 3;
  const fs::path dir = fs::canonical(read_options(
      argc, argv, {{"--line-mb", &line_mb}, {"--over-mb", &over_mb}, {"--zeros-mb", &zeros_mb}, {"--runs", &runs}}));
  ::signal(SIGPIPE, SIG_IGN);

  using namespace lumora;
  std::string last_close_error;
  auto made = Backend::open(
      BackendConfig{dir / "data", dir / "home", dir / "temp"}, EventSink{[&](BackendEvent event) {
        if (event.name != proposals::kCodexEvent.name ||
            event.payload.value("method", "") != agent::kConnectionClosedEvent)
          return;
        last_close_error = event.payload["params"].value("error", "");
      }});
  if (!made.ok()) die(made.error());
  Backend backend = *made;
  const auto table = core_commands(backend);

  // The line over the limit first, so the peak size it leaves is its own.
  {
    const std::string over(static_cast<std::size_t>(over_mb) << 20, 'a');
    const double before = peak_mib();
    const auto start = Clock::now();
    read_with_reader(backend, over);
    const double ms = elapsed_ms(start);
    if (last_close_error != agent::kAgentLineTooLong) die("the long line did not end the connection");
    std::printf("over_limit_line_mb: %d\n", over_mb);
    std::printf("over_limit_line_ms: %.2f\n", ms);
    std::printf("over_limit_peak_growth_mib: %.1f\n", peak_mib() - before);
    std::printf("line_limit_mib: %zu\n", agent::kMaxAgentLineBytes >> 20);
  }
  {
    std::string input(static_cast<std::size_t>(line_mb) << 20, 'a');
    input += "\n{\"method\":\"x/after\",\"params\":{}}\n";
    double reader_ms = 1e300;
    double plain_ms = 1e300;
    for (int i = 0; i < runs; ++i) {
      last_close_error = "unset";
      auto start = Clock::now();
      read_with_reader(backend, input);
      reader_ms = std::min(reader_ms, elapsed_ms(start));
      if (!last_close_error.empty()) die("the reader refused a line under the limit: " + last_close_error);
      start = Clock::now();
      if (read_plainly(input) != 2) die("the plain reader miscounted");
      plain_ms = std::min(plain_ms, elapsed_ms(start));
    }
    std::printf("long_line_mb: %d\n", line_mb);
    std::printf("long_line_reader_ms: %.2f\n", reader_ms);
    std::printf("long_line_plain_ms: %.2f\n", plain_ms);
    std::printf("long_line_ratio: %.2f\n", reader_ms / plain_ms);
  }

  // A proposal whose agent wrote a file of zeros.
  const fs::path root = dir / "project";
  fs::create_directories(root);
  { std::ofstream(root / "main.tex") << "\\documentclass{article}\\begin{document}x\\end{document}\n"; }
  auto project = projects::project_register(backend, root);
  if (!project.ok()) die(project.error());
  if (auto ready = proposals::history_before_turn(backend, project->id); !ready.ok()) die(ready.error());
  auto proposal = proposals::begin_for_chat(backend, project->id, std::nullopt, std::string("Add the data"), "chat-1");
  if (!proposal.ok()) die(proposal.error());
  auto workspace = proposals::root(backend, *proposal);
  if (!workspace.ok()) die(workspace.error());
  const fs::path zeros = *workspace / "data.bin";
  {
    std::ofstream out(zeros, std::ios::binary);
    const std::string mib(std::size_t(1) << 20, '\0');
    for (int i = 0; i < zeros_mb; ++i) out << mib;
  }
  const fs::path copy = dir / "zeros.bin";
  fs::copy_file(zeros, copy);
  if (auto ended = proposals::finish(backend, proposal->id, false); !ended.ok()) die(ended.error());

  std::size_t answer_bytes = 0;
  const double list_ms = best_ms(runs, [&] {
    auto listed = services::project_service(backend, project->id, "proposal_list", Json::object());
    if (!listed.ok()) die(listed.error());
    answer_bytes = listed->dump().size();
  });
  const double cat_ms = best_ms(runs, [&] { run({"cat", copy.native()}, dir, {}); });
  backend.shutdown();

  std::printf("zeros_mb: %d\n", zeros_mb);
  std::printf("list_ms: %.2f\n", list_ms);
  std::printf("cat_ms: %.2f\n", cat_ms);
  std::printf("list_ratio: %.2f\n", list_ms / cat_ms);
  std::printf("list_answer_bytes: %zu\n", answer_bytes);
  std::printf("list_answer_ratio: %.6f\n", static_cast<double>(answer_bytes) / (static_cast<double>(zeros_mb) * 1048576.0));
  return 0;
}
