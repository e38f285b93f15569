// The merge on real documents nobody here wrote (the KOMA-Script manual's
// sources that TeX Live ships), against `git merge-file` on the same three
// versions: a disjoint pair of edits must merge to exactly git's result, and
// an edit of the same line on both sides must conflict where git does,
// keeping the user's file whole.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/process/process.h"
#include "core/proposals/merge.h"
#include "tests/support/sandbox.h"

namespace lumora::proposals {
namespace {

namespace fs = std::filesystem;

const fs::path kManualSources = "/usr/share/texlive/texmf-dist/source/latex/koma-script/doc";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

std::string with_line(std::vector<std::string> lines, std::size_t at, const std::string& text) {
  lines[at] = text;
  return joined(lines);
}

// git merge-file -p: the merged text and whether it conflicted.
std::pair<std::string, bool> git_merge(const lumora::testing::Sandbox& sandbox, const std::string& ours,
                                       const std::string& base, const std::string& theirs) {
  const fs::path a = sandbox.write_file("ours", ours), o = sandbox.write_file("base", base),
                 b = sandbox.write_file("theirs", theirs);
  process::RunOptions options;
  options.argv = {"git", "merge-file", "-p", a.native(), o.native(), b.native()};
  auto result = process::run(options);
  EXPECT_TRUE(result.ok()) << result.error();
  if (!result.ok()) return {};
  EXPECT_EQ(result->ending, process::Ending::exited);
  return {result->out, result->exit_code != 0};
}

TEST(MergeReference, RealManualSourcesMergeAsGitDoes) {
  if (!fs::is_directory(kManualSources)) GTEST_SKIP() << "TeX Live's KOMA-Script sources are not installed";
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(kManualSources))
    if (entry.path().extension() == ".tex" && entry.file_size() > 20000) sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  if (sources.size() > 12) sources.resize(12);
  ASSERT_FALSE(sources.empty());

  lumora::testing::Sandbox sandbox;
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.filename().native());
    const std::string base = lumora::testing::read_file(source);
    const std::vector<std::string> lines = lines_of(base);
    ASSERT_GT(lines.size(), 100u);
    const std::size_t early = lines.size() / 5, late = lines.size() * 4 / 5;
    const std::string path = "doc/" + source.filename().native();

    // The agent edits a late line, the user an early one.
    const std::string agent = with_line(lines, late, "% revised by the agent\n");
    const std::string user = with_line(lines, early, "% revised by the user\n");
    auto disjoint = merge({{path, base}}, {{path, agent}}, {{path, user}});
    ASSERT_TRUE(disjoint.ok()) << disjoint.error();
    const auto [expected, git_conflicted] = git_merge(sandbox, user, base, agent);
    ASSERT_FALSE(git_conflicted);
    EXPECT_TRUE(disjoint->conflicts.empty());
    EXPECT_EQ(disjoint->merged.at(path), expected);

    // Both edit the same line: a conflict, and the user's file stays whole.
    const std::string clash = with_line(lines, early, "% the agent's version\n");
    auto same = merge({{path, base}}, {{path, clash}}, {{path, user}});
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_TRUE(git_merge(sandbox, user, base, clash).second);
    EXPECT_EQ(same->conflicts, std::vector<std::string>{path});
    EXPECT_EQ(same->merged.at(path), user);
  }
}

}  // namespace
}  // namespace lumora::proposals
