// Shared pieces of the compile subsystem's tests: a folder of fake TeX tools,
// environment overrides, and polling helpers.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "core/projects/paths.h"
#include "core/latex/tools.h"
#include "tests/support/sandbox.h"

namespace lumora::testing {

inline std::filesystem::path source_dir() { return LUMORA_SOURCE_DIR; }

// A folder holding the fake TeX tools and Ghostscript under their real names.
struct FakeTexBin {
  explicit FakeTexBin(const Sandbox& sandbox) : dir(sandbox.make_dir("fake-bin")) {
    for (const char* name : {"pdflatex", "xelatex", "lualatex", "bibtex", "biber", "makeindex"})
      std::filesystem::create_symlink(source_dir() / "tests/fakes/tex/fake_tex.sh", dir / name);
    std::filesystem::create_symlink(source_dir() / "tests/fakes/tex/fake_gs.sh", dir / "gs");
  }
  // A lookup that finds only the fakes: no fixed folders, no login shell.
  latex::ToolLookup lookup() const { return latex::ToolLookup{dir.native(), {}, std::nullopt}; }

  std::filesystem::path dir;
};

// The bytes of a compile's PDF: {pdfBase64, revision} as the host answers it,
// base64 text, or a JSON array of byte values.
inline std::string bytes_of(const OrderedJson& value) {
  if (value.is_object()) {
    std::string bytes = base64_decode(value.at("pdfBase64").get<std::string>()).value_or(std::string());
    EXPECT_EQ(value.at("revision"), projects::revision(bytes));
    return bytes;
  }
  if (value.is_string()) return base64_decode(value.get<std::string>()).value_or(std::string());
  std::string out;
  out.reserve(value.size());
  for (const auto& byte : value) out += static_cast<char>(byte.get<int>());
  return out;
}

// A project_service call, as the page makes it.
inline dispatch::Answer service(const dispatch::CommandTable& table, const Backend& backend, const std::string& id,
                                const std::string& operation, Json args) {
  return dispatch::invoke(table, backend, "project_service",
                          Json{{"projectId", id}, {"operation", operation}, {"args", std::move(args)}});
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls until `done` holds; generous, for a loaded machine.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The text compressed as a gzip member, as the engine writes ".synctex.gz".
inline std::string gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline bool file_contains(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str().find(text) != std::string::npos;
}

}  // namespace lumora::testing
