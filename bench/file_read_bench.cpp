// A large file read and written as the page asks for it: project_read and
// project_write through the command table, the answer written out as the
// JSON line the host sends, against `base64` over the same file (the least
// any transport of these bytes as text costs). Also the peak memory of the
// whole run as a multiple of the file's size.
//
//   file-read-bench --dir <scratch folder> [--mb 100] [--runs 3]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "core/api/install.h"
#include "core/backend.h"
#include "core/base/base64.h"
#include "core/dispatch/dispatch.h"
#include "core/projects/files.h"

using namespace bench;

int main(int argc, char** argv) {
  int mb = 100;
  int runs = 3;
  const fs::path dir = read_options(argc, argv, {{"--mb", &mb}, {"--runs", &runs}});
  const fs::path root = dir / "project";
  fs::create_directories(root);
  const std::size_t size = static_cast<std::size_t>(mb) << 20;
  {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
    std::ofstream out(root / "figure.bin", std::ios::binary);
    for (int i = 0; i < mb; ++i) out << block;
  }

  auto backend = lumora::Backend::open(
      lumora::BackendConfig{dir / "data", dir / "home", dir / "temp"}, lumora::EventSink::discard());
  if (!backend.ok()) die(backend.error());
  const auto table = lumora::core_commands(*backend);
  auto registered = lumora::dispatch::invoke(table, *backend, "project_register", lumora::Json{{"root", root.native()}});
  if (!registered.ok) die(registered.error.dump());
  const std::string id = registered.value["id"].get<std::string>();

  std::string encoded;
  std::string revision;
  const double read_ms = best_ms(runs, [&] {
    auto answer = lumora::dispatch::invoke(table, *backend, "project_read",
                                           lumora::Json{{"projectId", id}, {"path", "figure.bin"}});
    if (!answer.ok) die(answer.error.dump());
    auto line = lumora::dump_compact(answer.value);
    if (!line.ok()) die(line.error());
    encoded = answer.value["bytesBase64"].get<std::string>();
    revision = answer.value["revision"].get<std::string>();
  });
  if (lumora::base64_decode(encoded).value_or("").size() != size) die("the read did not carry the whole file");
  // Where the time of a read goes: the file layer, the JSON value, the line.
  const double file_ms = best_ms(runs, [&] {
    if (!lumora::projects::project_read(*backend, id, "figure.bin").ok()) die("read failed");
  });
  const double answer_ms = best_ms(runs, [&] {
    auto read = lumora::projects::project_read(*backend, id, "figure.bin");
    lumora::OrderedJson value = lumora::projects::file_read_json(std::move(read).value());
    if (!lumora::dump_compact(value).ok()) die("dump failed");
  });

  const double write_ms = best_ms(runs, [&] {
    auto answer = lumora::dispatch::invoke(
        table, *backend, "project_write",
        lumora::Json{{"projectId", id}, {"path", "figure.bin"}, {"bytesBase64", encoded}, {"expectedRevision", revision}});
    if (!answer.ok) die(answer.error.dump());
    revision = answer.value.get<std::string>();
  });
  backend->shutdown();

  const double base64_ms = best_ms(runs, [&] { run({"base64", "-w0", (root / "figure.bin").native()}, root, {}); });
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;

  std::printf("file_mb: %d\n", mb);
  std::printf("read_ms: %.1f\n", read_ms);
  std::printf("read_file_layer_ms: %.1f\n", file_ms);
  std::printf("read_without_dispatch_ms: %.1f\n", answer_ms);
  std::printf("write_ms: %.1f\n", write_ms);
  std::printf("base64_tool_ms: %.1f\n", base64_ms);
  std::printf("read_ratio: %.2f\n", read_ms / base64_ms);
  std::printf("write_ratio: %.2f\n", write_ms / base64_ms);
  std::printf("peak_memory_mb: %.0f\n", peak_mb);
  std::printf("peak_memory_per_file_size: %.2f\n", peak_mb / mb);
  return 0;
}
