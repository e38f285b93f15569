// Cloud sync against the command-line tools on a generated 2,000-file,
// 200 MB project, both sides talking TLS to the same fake sync service in
// this process: a download (`scrivora_download_project`: fetch, extract,
// link) against `curl -o` + `unzip`, and an upload (`scrivora_upload_project`:
// pack, send, relink) against `zip -r` + `curl -F`. The best of several runs
// counts; the goals are ratios of at most 1.3.
//
//   sync-bench --dir <scratch folder> [--files 2000] [--megabytes 200] [--runs 3]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/sync/operations.h"
#include "tests/fakes/sync/fake_sync_service.h"

using namespace bench;

namespace {

// Half the files are text (letters, which deflate well), half are figures
// (random bytes, which do not), spread over chapters.
void generate_project(const fs::path& root, int count, std::uint64_t total_bytes) {
  std::mt19937 random(20241214);
  const std::uint64_t each = total_bytes / static_cast<std::uint64_t>(count);
  std::string data;
  for (int i = 0; i < count; ++i) {
    const bool figure = i % 2 == 1;
    const fs::path folder = root / ("chapter-" + std::to_string(i % 20)) / (figure ? "figs" : "");
    fs::create_directories(folder);
    data.resize(each);
    for (char& c : data) c = figure ? static_cast<char>(random()) : static_cast<char>('a' + random() % 26);
    std::ofstream(folder / ("file-" + std::to_string(i) + (figure ? ".png" : ".tex")), std::ios::binary) << data;
  }
}

double timed_ms(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of `runs` timed runs after one warm-up; `reset` runs untimed
// before each.
double best_of(int runs, const std::function<void()>& reset, const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i <= runs; ++i) {
    reset();
    const double ms = timed_ms(body);
    if (i > 0) best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int count = 2000;
  std::uint64_t megabytes = 200;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dir") dir = argv[i + 1];
    else if (key == "--files") count = std::atoi(argv[i + 1]);
    else if (key == "--megabytes") megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (key == "--runs") runs = std::atoi(argv[i + 1]);
    else die("unknown option " + key);
  }
  if (dir.empty()) die("--dir is required");
  dir = fs::canonical(fs::absolute(dir));
  const fs::path project = dir / "project";
  generate_project(project, count, megabytes << 20);

  lumora::fakes::FakeSyncService service(lumora::fakes::FakeOptions{}, dir / "tls");
  const std::string key = "bench-key";
  service.add_key(key);
  const std::string ca = service.ca_file().native();
  lumora::sync::SyncEnv env;
  env.temp_dir = dir / "tmp";
  env.client.ca_file = service.ca_file();
  fs::create_directories(env.temp_dir);
  const std::string auth = "Authorization: Bearer " + key;

  // The project on the server, packed by the baseline zip so neither side
  // downloads its own archive.
  const fs::path baseline_zip = dir / "baseline.zip";
  run({"zip", "-r", "-q", baseline_zip.native(), "."}, project, {});
  std::string zip_bytes;
  {
    std::ifstream in(baseline_zip, std::ios::binary);
    zip_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string id = service.add_project("Bench", zip_bytes);
  const std::string project_url = service.url() + "/api/sync/project/" + id;

  const fs::path ours_dl = dir / "ours-download", theirs_dl = dir / "theirs-download";
  const auto clear = [](const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  };
  const double download_ms = best_of(runs, [&] { clear(ours_dl); }, [&] {
    auto result = lumora::sync::download_project(env, service.url(), key, id, ours_dl.native());
    if (!result.ok()) die(result.error());
  });
  const fs::path fetched = dir / "fetched.zip";
  const double curl_unzip_ms = best_of(runs, [&] { clear(theirs_dl); fs::remove(fetched); }, [&] {
    run({"curl", "-s", "-f", "--cacert", ca, "-H", auth, "-H", "Accept: application/json", "-o", fetched.native(),
         project_url + "/download"},
        dir, {});
    run({"unzip", "-q", fetched.native(), "-d", theirs_dl.native()}, dir, {});
  });

  // Uploads always name the server's current stamp, so none is refused.
  const auto current = [&] { return service.project(id)->last_modified; };
  const double upload_ms = best_of(runs, [] {}, [&] {
    auto result = lumora::sync::upload_project(env, service.url(), key, id, current(), project.native());
    if (!result.ok()) die(result.error());
  });
  const fs::path packed = dir / "packed.zip";
  const double zip_curl_ms = best_of(runs, [&] { fs::remove(packed); }, [&] {
    run({"zip", "-r", "-q", packed.native(), "."}, project, {});
    run({"curl", "-s", "-f", "--cacert", ca, "-H", auth, "-H", "Accept: application/json", "-H",
         "X-Base-LastModified: " + std::to_string(current()), "-F",
         "zip=@" + packed.native() + ";type=application/zip;filename=project.zip", project_url + "/upload"},
        dir, {});
  });

  std::printf("files: %d\n", count);
  std::printf("megabytes: %llu\n", static_cast<unsigned long long>(megabytes));
  std::printf("download_ms: %.1f\n", download_ms);
  std::printf("curl_unzip_ms: %.1f\n", curl_unzip_ms);
  std::printf("download_ratio: %.2f\n", download_ms / curl_unzip_ms);
  std::printf("upload_ms: %.1f\n", upload_ms);
  std::printf("zip_curl_ms: %.1f\n", zip_curl_ms);
  std::printf("upload_ratio: %.2f\n", upload_ms / zip_curl_ms);
  return 0;
}
