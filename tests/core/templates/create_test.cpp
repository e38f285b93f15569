// Creating a project from a private template: the destinations refused and
// what they leave, the copy, and a template that changes while it is copied.
#include "core/templates/create.h"

#include <sys/stat.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/projects/registry.h"
#include "core/templates/destination.h"
#include "core/templates/staging.h"
#include "tests/core/templates/fixture.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;
using testing::kArticle;

// Runs project creation inside the test process, through the backend command or by calling
// create_project directly, and checks both the answer and the files left behind. The fixture adds
// one template and records its revision, which each valid request must send back. Successful runs
// are compared with the exact tree expected; refused or failed ones must leave no destination and
// no staging folder or marker. The last test needs no backend: it checks the path segment helpers
// used to compare destinations.
class Create : public testing::TemplatesTest {
 protected:
  Create() {
    add("paper", {{"main.tex", std::string(kArticle)}, {"refs.bib", "@book{a}\n"}, {"sections/intro.tex", "Intro\n"},
                  {"template.json", R"({"name":"Paper","mainFile":"main.tex"})"}});
    fs::create_directories(folder("paper") / "figures");
    // Read after `figures` is made, since adding an empty folder changes the revision and requests
    // carrying the older one would be refused.
    rev = revision("paper");
  }

  Json args(const fs::path& destination) const {
    return Json{{"id", "private:paper"}, {"revision", rev}, {"destination", destination.native()}};
  }

  // No staging folder is left beside `dir`, nor any marker of one.
  void expect_no_staging(const fs::path& dir) const {
    // The iterator throws when `dir` does not exist, so callers pass a folder that the creation,
    // or the test itself, has made.
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_FALSE(entry.path().filename().native().starts_with(kStagingPrefix)) << entry.path();
    const fs::path markers = t.sandbox.path("data") / kStagingMarkers;
    // The marker folder may be absent or empty. Markers are not tied to `dir`, so one left for a
    // staging folder anywhere fails this check.
    if (fs::exists(markers)) {
      EXPECT_TRUE(fs::is_empty(markers));
    }
  }

  void expect_complete(const fs::path& project) const {
    // The list is exact: `figures/` shows that empty folders are copied, and the absence of
    // `template.json` shows that the template's metadata stays out of the project.
    EXPECT_EQ(testing::tree(project),
              (std::vector<std::string>{"figures/", "main.tex", "refs.bib", "sections/", "sections/intro.tex"}));
    EXPECT_EQ(testing::read_file(project / "main.tex"), kArticle);
  }

  std::string rev;
};

TEST_F(Create, MakesTheParentsCopiesAndRegisters) {
  const fs::path destination = t.sandbox.path("Documents/Lumora/new paper");
  const OrderedJson created = t.ok("template_create_project", args(destination));
  ASSERT_TRUE(created.is_object());
  expect_complete(destination);
  // Registering the same folder again must give back the id that the creation reported, which
  // proves the creation had already registered it.
  auto registered = projects::project_register(t.backend, destination);
  ASSERT_TRUE(registered.ok());
  // Comparing the dumped text of ordered JSON fixes the order of the keys as well as their values.
  // The project's name is the last part of the destination.
  EXPECT_EQ(created.dump(), OrderedJson({{"project", {{"id", registered->id}, {"root", destination.native()},
                                                       {"name", "new paper"}}},
                                         {"mainFile", "main.tex"}})
                                .dump());
  expect_no_staging(destination.parent_path());

  // The root is the resolved destination.
  fs::create_symlink(t.sandbox.path("Documents"), t.sandbox.path("docs-link"));
  // Both the link and the `./` must be gone from the reported root, so `docs-link/./second` comes
  // back as `Documents/second`.
  const OrderedJson linked = t.ok("template_create_project", args(t.sandbox.path("docs-link/./second")));
  EXPECT_EQ(linked["project"]["root"], t.sandbox.path("Documents/second").native());
}

TEST_F(Create, RefusedDestinationsLeaveNothingBehind) {
  fs::create_directories(t.sandbox.path("existing"));
  t.sandbox.write_file("loose.txt", "x");
  fs::create_symlink(library(), t.sandbox.path("library-link"));
  // This link points one level above the library, so a path through it enters the library only
  // with its next segment, `templates`.
  fs::create_symlink(library().parent_path(), t.sandbox.path("state-link"));
  struct Refusal {
    std::string label;
    std::string destination;
    std::string error;
    // For destinations with missing parents this names the topmost folder that would have been
    // created, such as `a` for `library-link/a/b/new`. An empty path skips the check.
    fs::path absent;  // must not exist afterwards
  };
  const std::string lib = library().native();
  const std::string home = t.home().native();
  // The library rows reach the same folder by different spellings: extra `./`, doubled slashes,
  // and links at or above it. Comparing the raw text with the library's path would miss several of
  // them, so each must be refused after the path is resolved. An existing folder is refused even
  // when it is empty.
  const std::vector<Refusal> refusals = {
      {"relative", "projects/new", std::string(kDestinationNotAbsolute), t.sandbox.path("projects")},
      {"dot dot", t.sandbox.path("a/../new").native(), std::string(kDestinationNotAbsolute), t.sandbox.path("a")},
      {"inside the library", lib + "/new", std::string(kInsideLibrary), library() / "new"},
      {"the library itself", lib, std::string(kInsideLibrary), {}},
      {"inside, written with ./", home + "/.dazazuridur/./templates/new", std::string(kInsideLibrary), library() / "new"},
      {"inside, written with //", home + "//.dazazuridur/templates//x/y", std::string(kInsideLibrary), library() / "x"},
      {"inside through a link", t.sandbox.path("library-link/new").native(), std::string(kInsideLibrary),
       library() / "new"},
      {"inside through a link, parents missing", t.sandbox.path("library-link/a/b/new").native(),
       std::string(kInsideLibrary), library() / "a"},
      {"inside through a link above", t.sandbox.path("state-link/templates/new").native(), std::string(kInsideLibrary),
       library() / "new"},
      {"the root", "/", std::string(kInvalidDestination), {}},
      {"an existing empty folder", t.sandbox.path("existing").native(),
       std::string(kDestinationExists) + "File exists", {}},
      {"an existing file", t.sandbox.path("loose.txt").native(), std::string(kDestinationExists) + "File exists", {}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    // Taken anew for each row. It lists names under the whole sandbox, so a stray parent, staging
    // folder or marker shows up wherever it was made.
    const auto before = testing::tree(t.sandbox.root());
    Json request = args(r.destination);
    EXPECT_EQ(t.error("template_create_project", request), r.error);
    if (!r.absent.empty()) {
      EXPECT_FALSE(fs::exists(r.absent));
    }
    EXPECT_EQ(testing::tree(t.sandbox.root()), before);
  }
  EXPECT_TRUE(fs::is_empty(t.sandbox.path("existing")));
}

TEST_F(Create, TheTemplateIsCheckedFirst) {
  const fs::path destination = t.sandbox.path("out/new");
  EXPECT_EQ(t.error("template_create_project", Json{{"id", "private:paper"}, {"revision", std::string(40, 'a')},
                                                     {"destination", destination.native()}}),
            kTemplateChanged);
  // Both the id and the destination are bad here, and the error is about the id, which shows that
  // the template is looked up before the destination is judged.
  EXPECT_EQ(t.error("template_create_project",
                    Json{{"id", "paper"}, {"revision", rev}, {"destination", "relative"}}),
            "Unknown private template");
  EXPECT_FALSE(fs::exists(t.sandbox.path("out")));
}

TEST_F(Create, ATemplateEditedWhileItIsCopiedLeavesNoDestination) {
  struct Edit {
    std::string label;
    std::function<void()> apply;
  };
  const std::vector<Edit> edits = {
      {"a copied file changes", [&] { write("paper", "main.tex", "\\documentclass{book}\n"); }},
      {"a file is added", [&] { write("paper", "sections/added.tex", "x"); }},
      {"a file is removed", [&] { fs::remove(folder("paper") / "sections/intro.tex"); }},
      {"a folder is added", [&] { fs::create_directories(folder("paper") / "new-folder"); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.label);
    // The folder is rebuilt from the same contents because the previous edit changed it. The
    // revision depends on paths and bytes, not on file times, so `rev` from the constructor
    // matches again at the start of each round.
    fs::remove_all(folder("paper"));
    add("paper", {{"main.tex", std::string(kArticle)}, {"refs.bib", "@book{a}\n"}, {"sections/intro.tex", "Intro\n"},
                  {"template.json", R"({"name":"Paper","mainFile":"main.tex"})"}});
    fs::create_directories(folder("paper") / "figures");
    const fs::path destination = t.sandbox.path("edited/new");
    bool edited = false;
    CopyOptions options;
    options.after_file = [&](std::string_view) {
      // `std::exchange` returns the old value, so the edit runs after the first copied file and
      // not again. Files are copied in path order, so `main.tex` is already copied when the first
      // case changes it; noticing that takes a check after its copy, not just before.
      if (!std::exchange(edited, true)) edit.apply();
    };
    auto created = create_project(t.backend, "private:paper", rev, destination, options);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), kTemplateChanged);
    EXPECT_FALSE(fs::exists(destination));
    expect_no_staging(destination.parent_path());
  }
}

TEST_F(Create, TwoCreationsOfOneDestinationMakeOneProject) {
  const fs::path destination = t.sandbox.path("race/new");
  // Each thread writes only its own element and the vector is not resized, so no lock is needed;
  // the results are read after every thread has been joined.
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < errors.size(); ++i)
    threads.emplace_back([&, i] {
      auto created = create_project(t.backend, "private:paper", rev, destination);
      errors[i] = created.ok() ? "" : created.error();
    });
  for (auto& thread : threads) thread.join();
  // An empty string stands for success. Exactly one thread may win, and the other three must
  // report the destination as existing, not some error from a half-finished step.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), ""), 1);
  for (const std::string& error : errors)
    if (!error.empty()) {
      EXPECT_EQ(error, std::string(kDestinationExists) + "File exists");
    }
  expect_complete(destination);
  expect_no_staging(destination.parent_path());
}

TEST_F(Create, AStagingFolderLeftByACrashIsRemovedByTheNextCreation) {
  // What a crash mid-copy leaves: a marker naming a half-filled folder that
  // nobody holds.
  const fs::path parent = t.sandbox.make_dir("elsewhere");
  // The stale folder lies under `elsewhere` while the new project goes under `fresh`, so it can be
  // found through its marker but not by looking beside the new destination.
  const fs::path stale = parent / (std::string(kStagingPrefix) + "00000000-0000-4000-8000-000000000000");
  t.sandbox.write_file((stale / "main.tex").lexically_relative(t.sandbox.root()).native(), "half");
  t.sandbox.write_file((t.sandbox.path("data") / kStagingMarkers / "00000000-0000-4000-8000-000000000000.staging")
                           .lexically_relative(t.sandbox.root())
                           .native(),
                       stale.native());
  // A marker naming something not ours is dropped, the thing left alone.
  const fs::path foreign = t.sandbox.make_dir("foreign-folder");
  t.sandbox.write_file((t.sandbox.path("data") / kStagingMarkers / "1.staging").lexically_relative(t.sandbox.root()).native(),
                       foreign.native());

  ASSERT_TRUE(t.ok("template_create_project", args(t.sandbox.path("fresh/new"))).is_object());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(foreign));
  // Also requires the marker folder to be empty or gone, so the marker naming the foreign folder
  // must have been dropped along with the stale one.
  expect_no_staging(parent);
}

TEST(Destination, SegmentsAreComparedWhole) {
  EXPECT_EQ(path_segments("/a//b/./c/"), (Segments{"a", "b", "c"}));
  EXPECT_TRUE(at_or_under(Segments{"a", "b"}, Segments{"a", "b"}));
  EXPECT_TRUE(at_or_under(Segments{"a", "b", "c"}, Segments{"a", "b"}));
  // `bc` begins with `b` as text but is a different folder, so a plain prefix test on the path
  // would wrongly place it under `/a/b`.
  EXPECT_FALSE(at_or_under(Segments{"a", "bc"}, Segments{"a", "b"}));
  EXPECT_FALSE(at_or_under(Segments{"a"}, Segments{"a", "b"}));
  EXPECT_EQ(destination_segments("relative").error(), kDestinationNotAbsolute);
  EXPECT_EQ(destination_segments("/a/../b").error(), kDestinationNotAbsolute);
  EXPECT_EQ(destination_segments("/a/..").error(), kDestinationNotAbsolute);
  // Only a segment that is exactly `..` is refused; a name that merely starts with two dots is an
  // ordinary folder.
  EXPECT_EQ(*destination_segments("/a/..b"), (Segments{"a", "..b"}));
  // The second argument is how many leading segments to join: one of `a`, `b` gives `/a`, and none
  // gives the root.
  EXPECT_EQ(segments_path(Segments{"a", "b"}, 1), fs::path("/a"));
  EXPECT_EQ(segments_path(Segments{"a"}, 0), fs::path("/"));
}

}  // namespace
}  // namespace lumora::templates
