/*
 * Turns the command line and the system's folders into the values the host starts from.
 * parse_options makes a data folder override absolute, resolve_backend_config chooses between it
 * and the default, and the last two functions derive an application id and a storage folder from a
 * data folder. Everything is computed from the arguments, without reading the environment or the
 * disk.
 */
#include "desktop/options.h"

#include <cstdint>
#include <cstdio>

namespace lumora::desktop {

namespace fs = std::filesystem;

Result<Options> parse_options(const std::vector<std::string>& args, const fs::path& cwd) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> data_dir;
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--data-dir") {
      if (i + 1 >= args.size()) return fail("--data-dir needs a folder");
      // Takes the next argument whatever it looks like: `--data-dir --help` names a folder called
      // --help.
      data_dir = args[++i];
    } else if (arg.starts_with("--data-dir=")) {
      data_dir = arg.substr(std::string_view("--data-dir=").size());
    } else {
      return fail("Unknown option: " + arg);
    }
    if (data_dir) {
      // Both spellings meet here, so an empty value fails alike for each. With cwd /w, `x/../d`
      // becomes /w/d; a repeated option overwrites the earlier one.
      if (data_dir->empty()) return fail("--data-dir needs a folder");
      const fs::path path(*data_dir);
      options.data_dir = (path.is_absolute() ? path : cwd / path).lexically_normal();
    }
  }
  return options;
}

Result<BackendConfig> resolve_backend_config(const std::optional<fs::path>& data_dir_override,
                                             const fs::path& user_data_dir, const fs::path& home,
                                             const fs::path& temp) {
  if (home.empty()) return fail(std::string(kNoHomeDirectory));
  BackendConfig config;
  if (data_dir_override) {
    config.data_dir = *data_dir_override;
  } else {
    const fs::path base = user_data_dir.empty() ? home / ".local" / "share" : user_data_dir;
    config.data_dir = base / std::string(kApplicationId);
  }
  config.home_dir = home;
  config.temp_dir = temp;
  return config;
}

std::string application_id(const fs::path& data_dir, const fs::path& default_data_dir) {
  // With one trailing separator, so "/a/b" and "/a/b/" are one folder.
  const auto key = [](const fs::path& path) { return (path.lexically_normal() / "").native(); };
  if (key(data_dir) == key(default_data_dir)) return std::string(kApplicationId);
  // FNV-1a: stable across runs and builds, which std::hash need not be.
  std::uint64_t hash = 14695981039346656037ull;
  // unsigned char keeps bytes above 0x7f from being sign-extended into the hash.
  for (unsigned char c : key(data_dir)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kApplicationId) + ".d" + digits;
}

fs::path web_data_dir(const BackendConfig& config) { return config.data_dir / "webkit"; }

}  // namespace lumora::desktop
