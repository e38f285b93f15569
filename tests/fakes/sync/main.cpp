// The fake sync service as a program, for the benchmark and the end-to-end
// tests: prints "url: ..." and "ca: ..." and serves until its standard input
// closes. A line "hang" on standard input makes the next archive download or
// upload hang (the request is read, no answer ever comes); "ok" is printed
// once it is in place.
//
//   fake-sync-server --dir DIR [--plain] [--key KEY]... [--project NAME=ZIP]...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/fakes/sync/fake_sync_service.h"

int main(int argc, char** argv) {
  using namespace lumora::fakes;
  std::filesystem::path dir = "fake-sync";
  FakeOptions options;
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, std::string>> projects;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--dir") dir = next();
    else if (arg == "--plain") options.tls = false;
    else if (arg == "--key") keys.push_back(next());
    else if (arg == "--project") {
      const std::string value = next();
      const auto eq = value.find('=');
      projects.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      std::cerr << "usage: fake-sync-server --dir DIR [--plain] [--key KEY]... [--project NAME=ZIP]...\n";
      return 2;
    }
  }
  FakeSyncService service(options, dir);
  for (const std::string& key : keys) service.add_key(key);
  for (const auto& [name, file] : projects) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::cout << "project: " << service.add_project(name, bytes.str()) << " " << name << "\n";
  }
  std::cout << "url: " << service.url() << "\n";
  if (options.tls) std::cout << "ca: " << service.ca_file().native() << "\n";
  std::cout << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "hang") {
      Scripted hang("", "/api/sync/project/", 200);
      hang.hang = true;
      service.script(hang);
      std::cout << "ok" << std::endl;
    }
  }
  return 0;
}
