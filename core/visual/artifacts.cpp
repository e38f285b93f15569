/*
 * Keeps PDF builds in folders named by a hash of what went into them. capture stores the inputs
 * and a manifest and returns the id; build then compiles a scratch copy of those inputs and
 * publishes the source locations and the PDF; stored_boxes reads the locations back. The manifest
 * is written last in capture and the PDF appears last in the artifact folder, so each marks its
 * stage as complete. The backend's BuildState holds what calls share: the lock that lets one build
 * run at a time, the pins on folders in use and a few recently read location lists.
 */
#include "core/visual/artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include "core/base/crash_point.h"
#include "core/base/fd.h"
#include "core/base/files.h"
#include "core/base/os_error.h"
#include "core/base/uuid.h"
#include "core/latex/preview.h"
#include "core/latex/synctex_parser.h"
#include "core/latex/tools.h"
#include "core/projects/filters.h"
#include "core/projects/paths.h"
#include "core/projects/registry.h"
#include "core/runtime/shutdown_signal.h"
#include "core/visual/json_read.h"

namespace lumora::visual {
namespace {

namespace fs = std::filesystem;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Hyphenated (8-4-4-4-12) or simple (32 digits) text of either case. The id
// names a folder unchanged, so nothing else may pass.
Status parse_uuid(std::string_view text) {
  // Exactly 32 characters can only be the simple form, since the hyphenated one has 36; a dash
  // among them is an invalid character.
  if (text.size() == 32) {
    for (char c : text)
      if (!hex_digit(c)) return fail("invalid character in UUID: expected a hexadecimal digit");
    return {};
  }
  static constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
  std::size_t groups = 0;
  std::size_t start = 0;
  while (true) {
    // Each turn takes the text up to the next dash. After a trailing dash start equals the text's
    // size, where substr gives an empty group instead of throwing.
    const std::size_t dash = text.find('-', start);
    const std::string_view group = text.substr(start, dash == std::string_view::npos ? dash : dash - start);
    // Checks only groups followed by a dash; the last is measured once the count is known. "ab-cd"
    // fails here with expected 8, found 2, while a sixth group is left to the count check.
    if (groups < kGroups.size() && group.size() != kGroups[groups] && dash != std::string_view::npos)
      return fail("invalid group length in group " + std::to_string(groups) + ": expected " +
                  std::to_string(kGroups[groups]) + ", found " + std::to_string(group.size()));
    for (char c : group)
      if (!hex_digit(c)) return fail("invalid character in UUID: expected a hexadecimal digit");
    ++groups;
    if (dash == std::string_view::npos) {
      if (groups != kGroups.size())
        return fail("invalid group count: expected 5, found " + std::to_string(groups));
      if (group.size() != kGroups.back())
        return fail("invalid group length in group 4: expected 12, found " + std::to_string(group.size()));
      return {};
    }
    start = dash + 1;
  }
}

// The folder of `file`, opened for *at calls.
Result<Fd> open_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  return fd;
}

// Flushed, then renamed into place, then the folder flushed: a kill at any
// point leaves the old content or the whole new one, never a part.
Status write_durably(const fs::path& target, std::string_view bytes) {
  LUMORA_ASSIGN_OR_RETURN(Fd folder, open_folder(target.parent_path()));
  const int error = replace_file_at(folder.get(), target.filename().native(), bytes, nullptr, TempKind::unnamed);
  if (error != 0) return os_failure(error);
  return {};
}

// A folder that already exists is no error, so repeated and concurrent calls succeed.
Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Removes what names a damaged artifact as built, so the next capture of the
// same inputs writes them again instead of failing for ever.
void forget_artifact(const fs::path& folder) {
  std::error_code ec;
  // capture returns early while a manifest exists, so removing it is what makes the inputs get
  // written again. Files that are already gone are no error.
  fs::remove(folder / kManifestFile, ec);
  fs::remove(folder / kOutputFile, ec);
  fs::remove(folder / kOutputTemp, ec);
}

void sweep_build_folders(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed, such as one not yet made, has nothing to sweep; build meets
  // the real error later.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().native().starts_with(kBuildFolderPrefix)) continue;
    std::error_code ignored;
    // A link named so goes itself; its target is never followed.
    if (it->is_symlink(ignored)) fs::remove(it->path(), ignored);
    else fs::remove_all(it->path(), ignored);
  }
}

// Deletes the build folder whatever way the build ends.
struct BuildDirectory {
  fs::path path;
  ~BuildDirectory() {
    // An empty path means that no folder was made, so there is nothing to delete.
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

Status save_latest(const Backend& backend, std::string_view owner, std::string_view id) {
  LUMORA_ASSIGN_OR_RETURN(fs::path project, directory(backend, owner));
  // Stored as a JSON string, so the comparison below is with the id inside its quotes.
  const OrderedJson latest = std::string(id);
  // Already naming it: a repeated request costs no flush to the disk.
  if (file_holds(project / kLatestFile, latest.dump())) return {};
  return save_json(project / kLatestFile, latest);
}

// Bounds the memory held by location lists; with four remembered, a fifth pushes out the one added
// longest ago.
constexpr std::size_t kRememberedAnswers = 4;

// The file as it is now: a deleted and rebuilt artifact is another file.
std::optional<std::string> file_identity(const fs::path& file) {
  // Path, inode, size and modification time to the nanosecond, as in "/a/f|12|300|5.7". A missing
  // file has no identity, and stored_boxes then goes straight to the read, which reports the
  // error.
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return file.native() + "|" + std::to_string(status.st_ino) + "|" + std::to_string(status.st_size) + "|" +
         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

void remember_boxes(BuildState& state, std::string identity,
                    std::shared_ptr<const std::vector<latex::SourceBox>> boxes) {
  std::lock_guard lock(state.answers_mutex);
  // Two callers may have read the same file at once, so an equal entry is replaced rather than
  // doubled. Lists pushed out stay alive for callers still holding the shared pointer.
  std::erase_if(state.answers, [&](const auto& entry) { return entry.first == identity; });
  state.answers.emplace_front(std::move(identity), std::move(boxes));
  while (state.answers.size() > kRememberedAnswers) state.answers.pop_back();
}

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Copies each input the manifest lists into the scratch folder, checking its content against the
// recorded revision first, so the compiler sees only what the id stands for.
Status copy_inputs(const Manifest& manifest, const fs::path& inputs, const fs::path& build_folder) {
  for (const auto& [path, recorded] : manifest.inputs) {
    LUMORA_ASSIGN_OR_RETURN(fs::path source, projects::resolve(inputs, path));
    int error = 0;
    auto bytes = read_whole_file(source, &error);
    if (!bytes.ok()) {
      // A missing input means a damaged artifact. Other read errors keep their own text, so a
      // passing fault does not make build forget the artifact.
      if (error == ENOENT) return fail(std::string(kCorruptInput));
      return std::move(bytes).take_error();
    }
    // build compares this exact text to decide whether to call forget_artifact, so a damaged input
    // must be reported as kCorruptInput alone, without a prefix.
    if (projects::revision(*bytes) != recorded) return fail(std::string(kCorruptInput));
    LUMORA_ASSIGN_OR_RETURN(fs::path target, projects::resolve(build_folder, path));
    if (!target.has_parent_path()) return fail(std::string(kInvalidInputPath));
    LUMORA_TRY(create_folder(target.parent_path()));
    LUMORA_TRY(write_file(target, *bytes));
  }
  return {};
}

// Copies the compressed SyncTeX file beside the artifact and maps every box
// inside the build folder (whose paths are then project-relative).
Result<std::vector<latex::SourceBox>> map_synctex(const fs::path& build_folder, std::string_view main,
                                                  const fs::path& artifact_folder) {
  // For "ch/main.tex" the stem is "main": "ch/main.synctex.gz" is tried first, then
  // "main.synctex.gz" at the root of the build folder.
  const std::string stem = fs::path(std::string(main)).stem().native();
  const fs::path synctex = build_folder / (fs::path(std::string(main)).parent_path() / (stem + ".synctex.gz"));
  const fs::path beside_root = build_folder / (stem + ".synctex.gz");
  const fs::path found = fs::exists(synctex) ? synctex : beside_root;
  int error = 0;
  auto compressed = read_whole_file(found, &error);
  if (!compressed.ok()) {
    // A build without SyncTeX output is still a good build; it just has no locations.
    if (error == ENOENT) return std::vector<latex::SourceBox>{};
    return std::move(compressed).take_error();
  }
  // Unpacked before the copy is written, so a file that does not unpack is never stored beside the
  // artifact.
  LUMORA_ASSIGN_OR_RETURN(std::string text, latex::gunzip_text(*compressed));
  LUMORA_TRY(write_durably(artifact_folder / kSynctexCopy, *compressed));
  return latex::forward_synctex(text, build_folder);
}

}  // namespace

// This text is hashed by artifact_id. Renaming, adding or reordering a key gives unchanged inputs
// a new id, and capture would no longer find the artifacts already stored.
OrderedJson manifest_json(const Manifest& manifest) {
  OrderedJson out = OrderedJson::object();
  out["project"] = manifest.project;
  out["main"] = manifest.main;
  OrderedJson inputs = OrderedJson::object();
  for (const auto& [path, revision] : manifest.inputs) inputs[path] = revision;
  out["inputs"] = std::move(inputs);
  out["engine"] = manifest.engine;
  out["options"] = manifest.options;
  return out;
}

// Hashes the manifest, so equal inputs, main file, engine and options share one folder. The
// replace handler keeps a path that is not valid UTF-8 from making dump throw.
std::string artifact_id(const Manifest& manifest) {
  // Compact, keys as declared, inputs by path bytes, non-ASCII as UTF-8.
  return projects::revision(manifest_json(manifest).dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<Manifest> parse_manifest(std::string_view text) {
  LUMORA_ASSIGN_OR_RETURN(Json value, parse_json(text));
  if (!value.is_object()) return fail(invalid_type(value, kManifestExpectation));
  Manifest out;
  LUMORA_ASSIGN_OR_RETURN(out.project, string_member(value, "project"));
  LUMORA_ASSIGN_OR_RETURN(out.main, string_member(value, "main"));
  auto inputs = value.find("inputs");
  // Absent and wrongly typed inputs get different messages. Keys this function does not ask for
  // are ignored.
  if (inputs == value.end()) return fail("missing field `inputs`");
  if (!inputs->is_object()) return fail(invalid_type(*inputs, "a map"));
  for (const auto& [path, revision] : inputs->items()) {
    if (!revision.is_string()) return fail(invalid_type(revision, "a string"));
    out.inputs[path] = revision.get<std::string>();
  }
  LUMORA_ASSIGN_OR_RETURN(out.engine, string_member(value, "engine"));
  LUMORA_ASSIGN_OR_RETURN(out.options, string_member(value, "options"));
  return out;
}

Result<Manifest> read_manifest(const fs::path& artifact_folder) {
  LUMORA_ASSIGN_OR_RETURN(std::string text, read_whole_file(artifact_folder / kManifestFile));
  return parse_manifest(text);
}

// Secret paths are neither recorded nor stored. revision_map and capture must both use this test:
// an input recorded but not stored would make copy_inputs report a corrupt artifact.
bool captured_input(std::string_view path) { return !projects::secret_path(path); }

RevisionMap revision_map(const projects::Snapshot& files) {
  RevisionMap out;
  for (const auto& [path, bytes] : files)
    if (captured_input(path)) out.emplace(path, projects::revision(bytes));
  return out;
}

Result<fs::path> directory(const Backend& backend, std::string_view owner) {
  // The owner becomes a folder name below, so it is checked before any path is built.
  LUMORA_TRY(parse_uuid(owner));
  LUMORA_ASSIGN_OR_RETURN(fs::path data, projects::data_dir(backend));
  return data / kVisualFolder / std::string(owner);
}

Result<fs::path> artifact(const Backend& backend, std::string_view owner, std::string_view artifact_id) {
  // The id must be 40 hex digits before it is joined to a path, which rules out "/" and "..".
  if (artifact_id.size() != 40) return fail(ErrorCode::invalid_argument, std::string(kInvalidArtifactId));
  for (char c : artifact_id)
    if (!hex_digit(c)) return fail(ErrorCode::invalid_argument, std::string(kInvalidArtifactId));
  LUMORA_ASSIGN_OR_RETURN(fs::path project, directory(backend, owner));
  return project / std::string(artifact_id);
}

Result<std::string> capture(const Backend& backend, std::string_view owner, std::string_view main,
                            const projects::Snapshot& inputs) {
  auto main_bytes = inputs.find(main);
  // The main file must be in the snapshot and must pass the secret filter, or the later build
  // would have nothing to compile.
  if (main_bytes == inputs.end() || !captured_input(main)) return fail(std::string(kMainMissing));
  Manifest manifest;
  manifest.project = std::string(owner);
  manifest.main = std::string(main);
  manifest.inputs = revision_map(inputs);
  // The engine is chosen from the main file's text and recorded, so it takes part in the id.
  manifest.engine = std::string(latex::engine_program(latex::detect_tex_engine(utf8_lossy(main_bytes->second))));
  manifest.options = std::string(kBuildOptions);
  const std::string id = artifact_id(manifest);

  LUMORA_ASSIGN_OR_RETURN(fs::path folder, artifact(backend, owner, id));
  // The manifest is written after all inputs, so its presence means that the stored set is
  // complete.
  if (entry_exists(folder / kManifestFile)) return id;
  const fs::path stored = folder / kInputsFolder;
  LUMORA_TRY(create_folder(stored));
  // Two captures of the same inputs may write at once, and a kill may come at
  // any moment: each input appears whole or not at all. They are flushed
  // together, a batch at a time, rather than one journal commit each.
  std::map<fs::path, Fd> folders;  // open until their batch is placed
  // Optional so that place_batch can put a fresh batch in place of the finished one with emplace.
  std::optional<StagedWrites> staged(std::in_place);
  bool first = true;
  auto place_batch = [&]() -> Status {
    // The contents reach the disk before any final name points to them, and the folders are
    // flushed after the names are placed. Reversed, a crash could leave a name on an incomplete
    // file.
    if (const int error = staged->flush()) return os_failure(error);
    for (std::size_t i = 0; i < staged->size(); ++i) {
      if (const int error = staged->place(i)) return os_failure(error);
      if (first) crash_point(kVisualCrashPoints[0]);
      first = false;
    }
    if (const int error = staged->sync_folders()) return os_failure(error);
    // The old batch goes before the folder handles are closed, since it was given their raw
    // descriptors.
    staged.emplace();
    folders.clear();
    return {};
  };
  for (const auto& [path, bytes] : inputs) {
    if (!captured_input(path)) continue;
    LUMORA_ASSIGN_OR_RETURN(fs::path target, projects::resolve(stored, path));
    if (!target.has_parent_path()) return fail(std::string(kInvalidInputPath));
    // Inputs of one batch that share a folder share one open handle; after a batch the map is
    // empty and the folder is opened anew.
    auto parent = folders.find(target.parent_path());
    if (parent == folders.end()) {
      LUMORA_TRY(create_folder(target.parent_path()));
      LUMORA_ASSIGN_OR_RETURN(Fd opened, open_folder(target.parent_path()));
      parent = folders.emplace(target.parent_path(), std::move(opened)).first;
    }
    if (const int error = staged->stage(parent->second.get(), target.filename().native(), bytes, nullptr))
      return os_failure(error);
    // Placing at a fixed size limits how many staged files wait at once. Were kStagedBatch 3,
    // seven inputs would go as 3, 3 and, after the loop, 1.
    if (staged->size() >= kStagedBatch) LUMORA_TRY(place_batch());
  }
  LUMORA_TRY(place_batch());
  // Must follow the last batch: a kill before this line leaves inputs without a manifest, and the
  // next capture simply writes them again.
  LUMORA_TRY(save_json(folder / kManifestFile, manifest_json(manifest)));
  crash_point(kVisualCrashPoints[1]);
  return id;
}

OrderedJson boxes_answer(const std::vector<latex::SourceBox>& boxes) {
  OrderedJson out = OrderedJson::array();
  auto& items = out.get_ref<OrderedJson::array_t&>();
  items.reserve(boxes.size());
  for (const latex::SourceBox& box : boxes) {
    // Appended in place, without a look-up per key: the keys are distinct and
    // already in order, and a long document has tens of thousands of boxes.
    auto& fields = items.emplace_back(ordered_object(7)).get_ref<OrderedJson::object_t&>();
    using Fields = OrderedJson::object_t::Container;
    // The qualified call reaches the container beneath the ordered map and appends without
    // searching for the key. A new field must therefore be distinct, stand in alphabetical place
    // and be counted in the 7 above.
    fields.Fields::emplace_back("file", box.file);
    fields.Fields::emplace_back("h", box.h);
    fields.Fields::emplace_back("line", box.line);
    fields.Fields::emplace_back("page", box.page);
    fields.Fields::emplace_back("w", box.w);
    fields.Fields::emplace_back("x", box.x);
    fields.Fields::emplace_back("y", box.y);
  }
  return out;
}

Result<std::shared_ptr<const std::vector<latex::SourceBox>>> stored_boxes(const Backend& backend,
                                                                          const fs::path& artifact_folder) {
  BuildState& state = build_state(backend);
  const fs::path file = artifact_folder / kLocationsFile;
  // Taken before the read on purpose. If the file is replaced in between, the new content is filed
  // under an identity that no longer matches; the other order could file old content under the new
  // one.
  const std::optional<std::string> identity = file_identity(file);
  if (identity) {
    // The lock covers only the look-up, not the reading and parsing below, so a long file does not
    // hold up other callers.
    std::lock_guard lock(state.answers_mutex);
    for (const auto& [remembered, boxes] : state.answers)
      if (remembered == *identity) return boxes;
  }
  LUMORA_ASSIGN_OR_RETURN(std::string text, read_whole_file(file));
  LUMORA_ASSIGN_OR_RETURN(std::vector<latex::SourceBox> boxes, latex::parse_source_boxes(text));
  auto stored = std::make_shared<const std::vector<latex::SourceBox>>(std::move(boxes));
  if (identity) remember_boxes(state, *identity, stored);
  return stored;
}

// A cheap test for a cut-off file: it looks for the opening mark and the end mark and does not
// parse what lies between. Any failed or short read counts as not whole.
bool whole_pdf(const fs::path& pdf) {
  Fd fd(::open(pdf.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char head[5];
  if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  if (std::string_view(head, sizeof head) != "%PDF-") return false;
  const off_t size = ::lseek(fd.get(), 0, SEEK_END);
  if (size < 0) return false;
  // The end mark may be followed by a few bytes, so the last 1024 are searched: 5000 bytes are
  // read from 3976 on, a file of 300 from 0.
  const off_t tail_size = std::min<off_t>(size, 1024);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  if (::pread(fd.get(), tail.data(), tail.size(), size - tail_size) != static_cast<ssize_t>(tail.size())) return false;
  return tail.find("%%EOF") != std::string::npos;
}

BuildState& build_state(const Backend& backend) { return backend.install_state<BuildState>(); }

BuildPin::BuildPin(BuildState& state, fs::path folder) : state_(state), folder_(std::move(folder)) {
  std::lock_guard lock(state_.pins_mutex);
  // A count rather than a flag, as several requests may hold the same folder: with two pins, the
  // first to end leaves 1 and the folder stays pinned.
  ++state_.pins[folder_];
}

BuildPin::~BuildPin() {
  std::lock_guard lock(state_.pins_mutex);
  auto found = state_.pins.find(folder_);
  // Erased at zero because pinned only asks whether an entry exists.
  if (found != state_.pins.end() && --found->second == 0) state_.pins.erase(found);
}

bool pinned(BuildState& state, const fs::path& folder) {
  std::lock_guard lock(state.pins_mutex);
  return state.pins.contains(folder);
}

// Compiles the captured artifact id unless its PDF is already there, then records it as the
// owner's latest. Calls wait for one another on the state's lock, and a shutdown ends the wait.
Status build(const Backend& backend, std::string_view owner, std::string_view id) {
  LUMORA_ASSIGN_OR_RETURN(fs::path folder, artifact(backend, owner, id));
  BuildState& state = build_state(backend);
  // Pinned before waiting for the lock, so the folder counts as in use during the wait too.
  // Declared before the lock, the pin also outlives it.
  BuildPin pin(state, folder);
  const runtime::ShutdownSignal& shutdown = backend.shutdown_signal();
  if (shutdown.raised()) return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  if (!state.lock.lock_or_shutdown(shutdown)) return fail(ErrorCode::shutting_down, std::string(kShuttingDown));
  // lock_or_shutdown has already taken the lock; adopt_lock only hands its release to this guard.
  std::unique_lock held(state.lock, std::adopt_lock);
  const auto build_clock = std::chrono::steady_clock::now();

  // No other build of this process runs now: any build folder is stale.
  sweep_build_folders(folder);
  // Another request may have built the same id during the wait, so this check belongs after the
  // lock.
  if (entry_exists(folder / kOutputFile)) {
    if (whole_pdf(folder / kOutputFile)) return save_latest(backend, owner, id);
    // The damaged PDF is removed with the manifest and this call still fails; a new capture of the
    // same inputs makes the artifact buildable again.
    forget_artifact(folder);
    return fail(std::string(kCorruptOutput));
  }
  LUMORA_ASSIGN_OR_RETURN(Manifest manifest, read_manifest(folder));

  BuildDirectory scratch;
  const fs::path build_folder = folder / (std::string(kBuildFolderPrefix) + new_uuid());
  if (::mkdir(build_folder.c_str(), 0777) != 0) return os_failure(errno);
  // Set only after mkdir succeeded, so the destructor deletes just what this call made. scratch is
  // declared after the lock guard, so the folder is gone before another build may start.
  scratch.path = build_folder;
  if (Status copied = copy_inputs(manifest, folder / kInputsFolder, build_folder); !copied.ok()) {
    if (copied.error() == kCorruptInput) forget_artifact(folder);
    return copied;
  }
  LUMORA_ASSIGN_OR_RETURN(fs::path main_path, projects::resolve(build_folder, manifest.main));
  LUMORA_ASSIGN_OR_RETURN(std::string main_text, read_whole_file(main_path));
  if (!is_valid_utf8(main_text)) return fail(std::string(kInvalidUtf8));

  LUMORA_ASSIGN_OR_RETURN(std::string pdf, latex::compile_preview(build_folder, manifest.main, main_text, shutdown,
                                                                  backend.state<latex::LatexCompilerState>()));

  const auto mapping_clock = std::chrono::steady_clock::now();
  LUMORA_ASSIGN_OR_RETURN(std::vector<latex::SourceBox> boxes, map_synctex(build_folder, manifest.main, folder));
  std::fprintf(stderr, "visual-review mapping: %lldms, %zu locations\n", millis_since(mapping_clock), boxes.size());

  // Counted now because boxes is moved into the remembered answers before the final log line.
  const std::size_t box_count = boxes.size();
  LUMORA_ASSIGN_OR_RETURN(std::string locations, latex::source_boxes_text(boxes));
  // Written before the PDF gets its final name, because that name marks the artifact as built. A
  // kill in between means another build, not a PDF without locations.
  LUMORA_TRY(atomic_bytes(folder / kLocationsFile, locations));
  // The identity is read after the file is in place, so the next stored_boxes call finds the list
  // without parsing it again.
  if (auto identity = file_identity(folder / kLocationsFile))
    remember_boxes(state, std::move(*identity),
                   std::make_shared<const std::vector<latex::SourceBox>>(std::move(boxes)));
  // The full content is flushed under the temporary name first, so kOutputFile never names a
  // partly written PDF.
  LUMORA_TRY(write_durably(folder / kOutputTemp, pdf));
  crash_point(kVisualCrashPoints[2]);
  if (::rename((folder / kOutputTemp).c_str(), (folder / kOutputFile).c_str()) != 0) return os_failure(errno);
  // Flushes the rename itself; a failure is ignored because the PDF is already in place for this
  // process.
  if (auto parent = open_folder(folder); parent.ok()) ::fsync(parent->get());
  crash_point(kVisualCrashPoints[3]);
  // Last, so the latest record moves to this id only once its PDF is in place.
  LUMORA_TRY(save_latest(backend, owner, id));
  std::fprintf(stderr, "visual-review build: %lldms, %zu locations\n", millis_since(build_clock), box_count);
  return {};
}

}  // namespace lumora::visual
