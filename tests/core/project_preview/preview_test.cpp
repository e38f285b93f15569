/*
 * Checks the JSON reply that discover() gives for a project: which PDFs and TeX sources it lists,
 * in what order and with what stamps. Each test lays out real files in a fixture's project folder
 * and fixes modification times where the result depends on them. The later tests cover what is
 * passed over, such as empty files and links, and the errors for a project that is unknown or
 * whose folder is gone.
 */
#include "core/project_preview/preview.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/projects/files.h"
#include "tests/support/project_fixture.h"

namespace lumora::project_preview {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFixture;

// UTIME_OMIT leaves the access time alone, and the zero nanoseconds make the stamps exact. A
// failed assertion returns from this helper only, so the calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> pdf_paths(const OrderedJson& reply) {
  std::vector<std::string> out;
  for (const auto& pdf : reply.at("pdfs")) out.push_back(pdf.at("path").get<std::string>());
  return out;
}

std::vector<std::string> tex_files(const OrderedJson& reply) { return reply.at("texFiles").get<std::vector<std::string>>(); }

TEST(ProjectPreview, RanksPdfsAndSources) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::int64_t>> files;  // path, modification time ("" content for size 0)
    std::vector<std::string> pdfs;
    std::vector<std::string> tex;
  };
  // Place outranks time: in the first case the build folder's PDF at 200 comes before main.pdf at
  // 300. In the last case paper.TEX is missing from the expected sources, so their extension has
  // to be in small letters, whereas REPORT.PDF does count as a PDF.
  const Case cases[] = {
      {"the build folder's PDF first, then the one beside its source, whatever their times",
       {{"main.tex", 100}, {"main.pdf", 300}, {".lumora/build/main.pdf", 200}},
       {".lumora/build/main.pdf", "main.pdf"},
       {"main.tex"}},
      {"a top-level PDF before a nested one, whatever their times",
       {{"figures/plot.pdf", 500}, {"slides.pdf", 100}},
       {"slides.pdf", "figures/plot.pdf"},
       {}},
      {"two top-level PDFs without sources: the newer first",
       {{"a.pdf", 100}, {"b.pdf", 200}},
       {"b.pdf", "a.pdf"},
       {}},
      {"equal times: by path",
       {{"b.pdf", 100}, {"a.pdf", 100}},
       {"a.pdf", "b.pdf"},
       {}},
      {"a PDF named in capitals counts; its source's stem ranks it",
       {{"REPORT.PDF", 100}, {"REPORT.tex", 100}, {"other.pdf", 900}},
       {"REPORT.PDF", "other.pdf"},
       {"REPORT.tex"}},
      {"sources: main, document, then by path, the build folder's copies among them",
       {{"intro.tex", 1}, {"main.tex", 1}, {"document.tex", 1}, {"chapters/a.tex", 1}, {".lumora/build/main.tex", 1},
        {"paper.TEX", 1}, {"notes.ltx", 1}},
       {},
       {"main.tex", "document.tex", ".lumora/build/main.tex", "chapters/a.tex", "intro.tex", "notes.ltx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new project for each case, so files from one cannot turn up in the next one's lists.
    ProjectFixture p;
    for (const auto& [path, time] : c.files) {
      p.write(path, "%PDF-1.5 content");
      set_mtime(p.path(path), time);
    }
    auto reply = discover(p.t.backend, p.id);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(pdf_paths(*reply), c.pdfs);
    EXPECT_EQ(tex_files(*reply), c.tex);
  }
}

TEST(ProjectPreview, PassesOverEmptyAndLinkedPdfsAndStampsTheRest) {
  ProjectFixture p;
  p.write("empty.pdf", "");
  p.write("good.pdf", "12345");
  set_mtime(p.path("good.pdf"), 1'700'000'000);
  fs::create_directory(p.path("folder"));
  // Named like a PDF but leading to a folder; together with the link to a good file below, it
  // shows that the link itself is passed over, whatever it points to.
  fs::create_directory_symlink("folder", p.path("linked.pdf"));
  fs::create_symlink("good.pdf", p.path("alias.pdf"));

  auto reply = discover(p.t.backend, p.id);
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->at("pdfs").size(), 1u);
  // The revision is the size in bytes, then the modification time in seconds with nine digits of
  // nanoseconds, so a change of either gives a new one.
  EXPECT_EQ(reply->at("pdfs")[0].dump(), "{\"path\":\"good.pdf\",\"revision\":\"5:1700000000.000000000\"}");
  EXPECT_EQ(reply->dump().rfind("{\"createdAt\":", 0), 0u) << "keys in the order createdAt, pdfs, texFiles";

  struct statx st {};
  ASSERT_EQ(::statx(AT_FDCWD, p.root.c_str(), 0, STATX_BTIME | STATX_MTIME, &st), 0);
  // Not every filesystem records a birth time; the mask says whether it was filled in, and the
  // modification time stands in otherwise.
  const auto& time = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  // Milliseconds, with the rest cut off: 1700000000 s and 123456789 ns give 1700000000123.
  EXPECT_EQ(reply->at("createdAt").get<std::uint64_t>(),
            static_cast<std::uint64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000);
}

TEST(ProjectPreview, WithoutABuildFolderOrAProject) {
  ProjectFixture p;
  p.write("main.tex", "x");
  auto reply = discover(p.t.backend, p.id);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->at("pdfs").empty());
  EXPECT_EQ(tex_files(*reply), std::vector<std::string>{"main.tex"});

  // A build folder reached through a link is not looked into.
  p.t.sandbox.write_file("elsewhere/secret.pdf", "%PDF");
  fs::create_directory(p.path(".lumora"));
  fs::create_directory_symlink(p.t.sandbox.path("elsewhere"), p.path(".lumora/build"));
  auto linked = discover(p.t.backend, p.id);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_TRUE(linked->at("pdfs").empty());

  // An id that was never registered gets the project error, while a known project whose folder has
  // been removed gets the system's own text.
  EXPECT_EQ(discover(p.t.backend, "0f8fad5b-d9cb-469f-a165-70867728950e").error(), projects::kUnknownProject);
  fs::remove_all(p.root);
  EXPECT_EQ(discover(p.t.backend, p.id).error(), testing::os_text(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace lumora::project_preview
