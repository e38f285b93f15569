/*
 * Installs uv in one pass: run_install hands the work to install_steps, which downloads the
 * archive and its checksum, compares digests, unpacks the programs in memory, stages them beside
 * their final names, tries the new uv and only then renames. That order must be kept: nothing is
 * unpacked before the digests agree, and nothing is renamed before the staged uv has run. Failures
 * come back as Result values, with shutdown under its own error code, until run_install turns them
 * into a last reported line and false.
 */
#include "core/uv/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/base/fd.h"
#include "core/base/json.h"
#include "core/base/os_error.h"
#include "core/base/posix.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/download/fetch.h"
#include "core/process/process.h"
#include "core/uv/find.h"

namespace lumora::uv {

namespace fs = std::filesystem;

namespace {

// A checksum file is one short line, so 65,536 bytes is ample; fetch_whole refuses a longer answer
// instead of collecting it.
constexpr std::uint64_t kMaxChecksumBytes = 64 * 1024;
constexpr std::string_view kUserAgent = "Lumora-Desktop";

// A SHA-256 digest is 32 bytes, hence exactly 64 hex digits; either case passes here and
// parse_checksum lowers it afterwards.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Changes ASCII letters only, whatever the locale: 'A' is 65 and 65 + 32 is 97, 'a'.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// A running digest, fed piece by piece with add. hex() finalises the context, so it is called
// once, after the last add.
struct Sha256 {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
      // The high half of the byte comes first: 0xAF gives 10 and 15, so "af".
      out += kDigits[digest[i] >> 4];
      out += kDigits[digest[i] & 15];
    }
    return out;
  }
};

// One release file, whole, in memory (the archive is some tens of MiB).
Result<std::string> fetch_whole(const std::string& url, std::uint64_t limit, const Backend& backend, Sha256* digest) {
  std::string body;
  download::FetchOptions options;
  options.url = url;
  options.user_agent = std::string(kUserAgent);
  options.shutdown = &backend.shutdown_signal();
  options.system_proxy = backend.hook<download::SystemProxy>().lookup;
  download::FetchHandlers handlers;
  handlers.on_head = [&](const download::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299)
      return fail("the server responded " + std::to_string(head.status) + " for " + url);
    // A declared length over the limit ends the download before any body is collected. The length
    // may be absent, so on_chunk counts as well.
    if (head.length && *head.length > limit) return fail(url + " is larger than expected");
    return {};
  };
  handlers.on_chunk = [&](std::string_view chunk) -> Status {
    // Tested before appending, so body never grows past limit; a body of exactly limit bytes is
    // still accepted.
    if (body.size() + chunk.size() > limit) return fail(url + " is larger than expected");
    body.append(chunk);
    // Hashing the chunks as they arrive spares a second pass over the finished archive.
    if (digest) digest->add(chunk);
    return {};
  };
  download::Fetched fetched = download::fetch(options, handlers);
  if (fetched.ok()) return body;
  const download::FetchError& error = *fetched.error;
  // Shutdown keeps its own error code so that callers can tell quitting from a failed download; a
  // refusal's text is passed on without a prefix.
  switch (error.stage) {
    case download::Stage::refused: return fail(error.text);
    case download::Stage::shutdown: return fail(ErrorCode::shutting_down, error.text);
    case download::Stage::body: return fail("the download of " + url + " broke off: " + error.text);
    case download::Stage::request: break;
  }
  return fail("cannot download " + url + ": " + error.text);
}

// A program staged beside its final name: created afresh (never through a
// link), 0755, flushed to disk before anything renames it into place.
struct Staged {
  fs::path temp;
  fs::path target;
};

Result<Staged> stage_program(const fs::path& bin_dir, std::string_view name, std::string_view bytes) {
  // The temporary file lies in the target's own folder, because rename replaces atomically only
  // within one file system. The uuid keeps two installations from sharing a name.
  Staged staged{bin_dir / ("." + std::string(name) + "." + new_uuid() + ".tmp"), bin_dir / std::string(name)};
  Fd fd(::open(staged.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd) return fail("cannot write " + path_text_lossy(staged.temp) + ": " + os_error(errno));
  // The error code is passed in as a value because unlink may overwrite errno before the message
  // is built.
  auto abandon = [&](int code) -> Error {
    ::unlink(staged.temp.c_str());
    return fail("cannot write " + path_text_lossy(staged.temp) + ": " + os_error(code));
  };
  if (int code = write_all(fd.get(), bytes)) return abandon(code);
  // The mode given to open is narrowed by the umask; fchmod is not, so the program ends up 0755
  // under any umask.
  if (::fchmod(fd.get(), 0755) != 0) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  // Closed here rather than by the destructor so that a late write error is seen. Linux also
  // refuses to execute a file still open for writing, and install_steps runs this one next.
  if (::close(fd.release()) != 0) return abandon(errno);
  return staged;
}

void discard(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) ::unlink(s.temp.c_str());
}

// Runs the program with --version and returns its trimmed output. It serves both the staged copy
// and the installed one, so its messages say "it" and the caller adds the context.
Result<std::string> version_of(const fs::path& program, const Backend& backend) {
  process::RunOptions options;
  options.argv = {program.native(), "--version"};
  options.timeout = kQueryLimit;
  options.shutdown = &backend.shutdown_signal();
  options.max_output_bytes = 64 * 1024;
  Result<process::RunOutput> run = process::run(options);
  if (!run.ok()) return std::move(run).take_error();
  if (run->ending == process::Ending::shutdown) return fail(ErrorCode::shutting_down, std::string(download::kStoppedAtShutdown));
  if (run->ending == process::Ending::timed_out) return fail("it did not answer within " + std::to_string(kQueryLimit.count()) + " seconds");
  if (!run->success()) {
    // Only an ordinary exit carries the error output: status 2 with "bad option" reads "it exited
    // with status 2: bad option".
    const std::string detail(trim(utf8_lossy(run->err)));
    return fail(run->ending == process::Ending::signaled ? "it was ended by signal " + std::to_string(run->signal)
                                                         : "it exited with status " + std::to_string(run->exit_code) +
                                                               (detail.empty() ? "" : ": " + detail));
  }
  return std::string(trim(utf8_lossy(run->out)));
}

Result<std::string> install_steps(const InstallPlan& plan, const Backend& backend,
                                  const std::function<void(std::string)>& line) {
  LUMORA_ASSIGN_OR_RETURN(const std::string asset, release_asset_name(plan.machine));
  const std::string archive_url = plan.release_url + "/" + asset;
  const std::string checksum_url = archive_url + ".sha256";

  line("Downloading " + archive_url);
  Sha256 digest;
  LUMORA_ASSIGN_OR_RETURN(const std::string archive, fetch_whole(archive_url, kMaxArchiveBytes, backend, &digest));
  line("Downloaded " + std::to_string(archive.size()) + " bytes");
  line("Downloading " + checksum_url);
  LUMORA_ASSIGN_OR_RETURN(const std::string record, fetch_whole(checksum_url, kMaxChecksumBytes, backend, nullptr));
  LUMORA_ASSIGN_OR_RETURN(const std::string expected, parse_checksum(record, asset));
  const std::string actual = digest.hex();
  // A plain comparison is enough, as both sides are lower-case: hex() writes only lower-case
  // digits and parse_checksum lowers the published ones.
  if (actual != expected) {
    return fail("the archive's SHA-256 digest " + actual + " does not match the published " + expected);
  }
  line("Checksum verified: sha256 " + actual);

  // The archive's folder is the asset name without its suffix:
  // "uv-x86_64-unknown-linux-gnu.tar.gz" gives "uv-x86_64-unknown-linux-gnu".
  const std::string folder = asset.substr(0, asset.size() - std::string_view(".tar.gz").size());
  LUMORA_ASSIGN_OR_RETURN(const ReleasePrograms programs, extract_programs(archive, folder));

  std::vector<Staged> staged;
  LUMORA_ASSIGN_OR_RETURN(Staged uv, stage_program(plan.bin_dir, "uv", programs.uv));
  staged.push_back(uv);
  if (programs.uvx) {
    Result<Staged> uvx = stage_program(plan.bin_dir, "uvx", *programs.uvx);
    if (!uvx.ok()) {
      // The uv staged a moment ago would otherwise stay behind as a hidden temporary file.
      discard(staged);
      return std::move(uvx).take_error();
    }
    staged.push_back(uvx.value());
  }
  // The new uv must run here before it replaces anything.
  if (Result<std::string> trial = version_of(uv.temp, backend); !trial.ok()) {
    discard(staged);
    if (trial.error_kind() == ErrorCode::shutting_down) return std::move(trial).take_error();
    return fail("the downloaded uv does not run: " + trial.error());
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) != 0) {
      // Saved first, since the unlink calls in discard can change errno. Only entries from i on
      // still have a temporary file; the earlier ones were renamed.
      const int code = errno;
      discard(std::vector<Staged>(staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()));
      return fail("cannot install " + path_text_lossy(staged[i].target) + ": " + os_error(code));
    }
  }
  // Flushing the folder makes the renames themselves durable. This is best effort: a folder that
  // cannot be opened does not fail the installation.
  if (Fd dir(::open(plan.bin_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  line("Installed " + path_text_lossy(uv.target) + (programs.uvx ? " and uvx" : ""));

  // Asked again under the final name; this answer is the version that run_install reports.
  Result<std::string> version = version_of(uv.target, backend);
  if (!version.ok()) {
    if (version.error_kind() == ErrorCode::shutting_down) return std::move(version).take_error();
    return fail("uv --version failed after the installation: " + version.error());
  }
  return version;
}

}  // namespace

// Maps the spellings of uname to those of the release files: "arm64" becomes "aarch64", and i386
// to i686 all share "i686". An unlisted machine is an error, not a guess.
Result<std::string> release_asset_name(std::string_view machine) {
  std::string arch;
  if (machine == "x86_64" || machine == "amd64") arch = "x86_64";
  else if (machine == "aarch64" || machine == "arm64") arch = "aarch64";
  else if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") arch = "i686";
  else if (machine == "ppc64le") arch = "powerpc64le";
  else if (machine == "s390x") arch = "s390x";
  else return fail("uv publishes no release for this computer's processor (" + std::string(machine) + ")");
  return "uv-" + arch + "-unknown-linux-gnu.tar.gz";
}

std::string machine_name() {
  struct utsname names {};
  // The word "unknown" matches no processor in release_asset_name, so a failed uname ends there
  // with a readable error.
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

Result<std::string> parse_checksum(std::string_view text, std::string_view asset) {
  // Only the first line counts. Without a newline find returns npos, and min then takes the whole
  // text.
  std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
  line = trim(line);
  const std::size_t space = line.find_first_of(" \t");
  const std::string_view digest = line.substr(0, std::min(space, line.size()));
  if (!is_hex_digest(digest)) return fail("the published checksum holds no SHA-256 digest");
  // A bare digest without a name is accepted. With "<digest>  *uv-x.tar.gz" the rest is trimmed,
  // loses its '*' and must equal asset.
  if (space != std::string_view::npos) {
    std::string_view name = trim(line.substr(space));
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);  // sha256sum's binary mark
    if (!name.empty() && name != asset) {
      return fail("the published checksum is for " + std::string(name) + ", not " + std::string(asset));
    }
  }
  return lower(digest);
}

Result<ReleasePrograms> extract_programs(std::string_view archive, std::string_view folder) {
  struct Free {
    void operator()(struct archive* a) const { archive_read_free(a); }
  };
  // Only gzip and tar are enabled, so an archive in another format fails to open or read. The
  // reader works on the caller's bytes, which must outlive it.
  std::unique_ptr<struct archive, Free> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return fail(std::string("the release archive cannot be read: ") + archive_error_string(reader.get()));
  }
  std::optional<std::string> uv;
  std::optional<std::string> uvx;
  const std::string prefix = std::string(folder) + "/";
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still yields a usable entry; any other status apart from the end stops the
    // extraction.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return fail(std::string("the release archive is damaged: ") + archive_error_string(reader.get()));
    }
    std::string_view path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // With folder "f", the paths "./f/uv", "f/uv" and "uv" all become "uv", while "f/sub/uv"
    // becomes "sub/uv" and is skipped.
    if (path.starts_with("./")) path.remove_prefix(2);
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    // If a name occurs twice, the later regular file replaces the earlier one.
    std::optional<std::string>* slot = path == "uv" ? &uv : path == "uvx" ? &uvx : nullptr;
    // A link or a device named uv is not a program to install.
    if (!slot || archive_entry_filetype(entry) != AE_IFREG) continue;
    // Read as it comes, never sized by the header's claim.
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (n < 0) return fail(std::string("the release archive is damaged: ") + archive_error_string(reader.get()));
      if (n == 0) break;
      // The limit is applied again to the unpacked bytes, for each program, because a small gzip
      // stream can unpack to far more than its own size.
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxArchiveBytes) {
        return fail("the release archive's " + std::string(path) + " is too large");
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // Where the header states a size, the bytes read must match it, so a shortened program is
    // never returned.
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) != bytes.size()) {
      return fail("the release archive ends inside " + std::string(path));
    }
    *slot = std::move(bytes);
  }
  if (!uv) return fail("the release archive holds no uv program");
  return ReleasePrograms{std::move(*uv), std::move(uvx)};
}

Result<std::string> release_url(const std::optional<std::string>& given) {
  std::string url(given ? trim(*given) : std::string_view());
  if (url.empty()) url = std::string(kDefaultReleaseUrl);
  if (!download::is_https(url)) return fail(ErrorCode::invalid_argument, std::string(kReleaseNotHttps) + url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Turns the Result of install_steps into a flag. The last line reported is either the version or
// kInstallFailed with the reason.
bool run_install(const InstallPlan& plan, const Backend& backend, const std::function<void(std::string)>& line) {
  line("Installing uv into " + path_text_lossy(plan.bin_dir) + " from " + plan.release_url);
  Result<std::string> version = install_steps(plan, backend, line);
  if (!version.ok()) {
    line(std::string(kInstallFailed) + version.error());
    return false;
  }
  line(version.value());
  return true;
}

}  // namespace lumora::uv
