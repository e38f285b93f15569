// Build step: compresses every file of a folder with Brotli and writes a C++
// source holding the path-keyed table (desktop/assets.h). The streams go into
// files beside the source and are pulled in with `.incbin`, which keeps a
// 10 MB WebAssembly module from becoming a giant array initialiser.
//
//   lumora-asset-gen --input DIR [--fallback DIR] --output FILE.cpp
//                    --blob-dir DIR --symbol NAME [--quality Q]
//
// With --fallback, an input without index.html is replaced by the fallback
// folder (the developer placeholder page). The output depends only on the
// files' paths and bytes: sorted keys, fixed qualities, identical content
// stored once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/brotli.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path fallback;
  fs::path output;
  fs::path blob_dir;
  std::string symbol;
  int quality = 11;
};

// Brotli's best quality costs about a second per megabyte; beyond this size
// (the PDF engine) a slightly lower one keeps the build quick.
constexpr std::uintmax_t kLargeFile = 2u << 20;
constexpr int kLargeFileQuality = 9;

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

// Writes only when the bytes differ, so unchanged outputs keep their times
// and nothing downstream rebuilds.
bool write_if_changed(const fs::path& path, const std::string& bytes) {
  std::string current;
  if (fs::exists(path) && read_file(path, current) && current == bytes) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);  // octal stops after three digits
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A path inside `.incbin "..."`, escaped for the assembler and then for the
// C++ string literal that carries the directive.
std::string asm_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += "\\\\\\\"";
    else if (c == '\\') out += "\\\\\\\\";
    else out += c;
  }
  return out;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--input") options.input = value;
    else if (arg == "--fallback") options.fallback = value;
    else if (arg == "--output") options.output = value;
    else if (arg == "--blob-dir") options.blob_dir = value;
    else if (arg == "--symbol") options.symbol = value;
    else if (arg == "--quality") options.quality = std::stoi(value);
    else return false;
  }
  return !options.input.empty() && !options.output.empty() && !options.blob_dir.empty() &&
         !options.symbol.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: lumora-asset-gen --input DIR [--fallback DIR] --output FILE.cpp --blob-dir DIR "
                 "--symbol NAME [--quality Q]\n";
    return 2;
  }
  fs::path source = options.input;
  if (!options.fallback.empty() && !fs::is_regular_file(source / "index.html")) {
    std::cerr << "lumora-asset-gen: " << source.string()
              << " has no index.html; embedding the developer placeholder page from "
              << options.fallback.string() << "\n";
    source = options.fallback;
  }
  if (!fs::is_directory(source)) {
    std::cerr << "lumora-asset-gen: not a folder: " << source.string() << "\n";
    return 1;
  }

  std::map<std::string, fs::path> files;  // key -> file, sorted by key bytes
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + fs::relative(entry.path(), source).generic_string();
    files.emplace(std::move(key), entry.path());
  }

  struct Blob {
    std::string compressed;
    std::size_t original_size = 0;
  };
  std::vector<Blob> blobs;
  std::map<std::string, std::size_t> blob_of_content;
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (const auto& [key, path] : files) {
    std::string bytes;
    if (!read_file(path, bytes)) {
      std::cerr << "lumora-asset-gen: cannot read " << path.string() << "\n";
      return 1;
    }
    auto [it, inserted] = blob_of_content.emplace(bytes, blobs.size());
    if (inserted) {
      const int quality = bytes.size() > kLargeFile ? std::min(options.quality, kLargeFileQuality) : options.quality;
      blobs.push_back(Blob{lumora::desktop::brotli_compress(bytes, quality), bytes.size()});
    }
    entries.emplace_back(key, it->second);
  }

  fs::create_directories(options.blob_dir);
  std::ostringstream cpp;
  cpp << "// Generated by lumora-asset-gen from " << source.filename().string()
      << "; do not edit.\n#include \"desktop/assets.h\"\n\n";
  if (!blobs.empty()) {
    cpp << "__asm__(\n\"  .section .rodata\\n\"\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const fs::path blob_path = fs::absolute(options.blob_dir / ("blob-" + std::to_string(i) + ".br"));
      if (!write_if_changed(blob_path, blobs[i].compressed)) {
        std::cerr << "lumora-asset-gen: cannot write " << blob_path.string() << "\n";
        return 1;
      }
      const std::string name = "lumora_" + options.symbol + "_" + std::to_string(i);
      char hash[32];
      std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(blobs[i].compressed)));
      cpp << "  // content " << hash << "\n"
          << "\"  .balign 16\\n\"\n"
          << "\"  .globl " << name << "\\n\"\n"
          << "\"  .hidden " << name << "\\n\"\n"
          << "\"" << name << ":\\n\"\n"
          << "\"  .incbin \\\"" << asm_string(blob_path.string()) << "\\\"\\n\"\n";
    }
    cpp << "\"  .previous\\n\");\n\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      cpp << "extern \"C\" const unsigned char lumora_" << options.symbol << "_" << i << "[];\n";
    }
  }
  cpp << "\nnamespace lumora::desktop {\n\nnamespace {\n";
  if (entries.empty()) {
    cpp << "const AssetEntry* const kEntries = nullptr;\nconstexpr std::size_t kCount = 0;\n";
  } else {
    cpp << "const AssetEntry kEntries[] = {\n";
    for (const auto& [key, index] : entries) {
      cpp << "    {" << cpp_string(key) << ", lumora_" << options.symbol << "_" << index << ", "
          << blobs[index].compressed.size() << ", " << blobs[index].original_size << "},\n";
    }
    cpp << "};\nconstexpr std::size_t kCount = " << entries.size() << ";\n";
  }
  cpp << "}  // namespace\n\nAssetTable " << options.symbol << "() {\n"
      << "  return AssetTable{std::span<const AssetEntry>(kEntries, kCount)};\n}\n\n"
      << "}  // namespace lumora::desktop\n";

  // Always written, even when unchanged: the build tool compares its time
  // with the inputs' to know that this step is done.
  std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
  out << cpp.str();
  out.close();
  if (!out) {
    std::cerr << "lumora-asset-gen: cannot write " << options.output.string() << "\n";
    return 1;
  }
  std::size_t total = 0;
  for (const Blob& blob : blobs) total += blob.compressed.size();
  std::cerr << "lumora-asset-gen: " << entries.size() << " files, " << blobs.size() << " streams, " << total
            << " compressed bytes -> " << options.output.filename().string() << "\n";
  return 0;
}
