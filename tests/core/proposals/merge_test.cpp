// The three-way merge, one table of situations: base (B), the proposal's
// result (T) and the document now (M) for the path that matters, with what
// the merged document holds and whether the path conflicts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/proposals/merge.h"

namespace lumora::proposals {
namespace {

using Side = std::optional<std::string>;

// One row of the table. An empty Side means that the path does not exist in that version, which
// differs from a file with no content.
struct Case {
  std::string name;
  std::string path;
  Side base, proposal, main;
  Side merged;  // what the merged map holds for `path`
  bool conflict;
};

// Adds the path only when there is content, so nullopt becomes a missing key and the merge sees a
// deletion or a file not yet added.
FileMap with(FileMap files, const std::string& path, const Side& content) {
  if (content) files[path] = *content;
  return files;
}

// Seven lines leave five untouched ones between edits of "one" and "seven", so those two count as
// disjoint, while "four" serves for edits that collide.
const std::string kLines = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";

// Changes the first match only. `from` must occur in the text: otherwise find returns npos and
// std::string::replace throws.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Puts a carriage return before each newline, so "one\n" becomes "one\r\n". The input must use
// bare newlines, or existing carriage returns would be doubled.
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Merge, EachSituationAsATable) {
  // The length is given because the text ends in NUL bytes: 8 bytes and 3 NULs make 11. Without it
  // the string would stop at the first NUL.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0", 11);
  const std::string ours_first = replace(kLines, "one", "ONE (user)");
  const std::string theirs_last = replace(kLines, "seven", "SEVEN (agent)");
  // The result expected from a clean merge: the user's first line and the agent's last line in one
  // text.
  const std::string both = replace(ours_first, "seven", "SEVEN (agent)");
  // In each conflicting row the merged value equals the main column, even when that is a missing
  // file: the user's side wins whole. The last two rows use edits that would merge as disjoint,
  // but a NUL byte or the byte 0xff, never valid in UTF-8, rules out a line merge, so they
  // conflict.
  const Case cases[] = {
      {"unchanged by the proposal, whatever main holds", "a.tex", kLines, kLines, "user's", "user's", false},
      {"deleted by the proposal and by main", "a.tex", kLines, std::nullopt, std::nullopt, std::nullopt, false},
      {"deleted by the proposal, unchanged in main", "a.tex", kLines, std::nullopt, kLines, std::nullopt, false},
      {"deleted by the proposal, edited in main", "a.tex", kLines, std::nullopt, ours_first, ours_first, true},
      {"both sides agree", "a.tex", kLines, theirs_last, theirs_last, theirs_last, false},
      {"added by the proposal", "new.tex", std::nullopt, "new\n", std::nullopt, "new\n", false},
      {"added on both sides, the same bytes", "new.tex", std::nullopt, "new\n", "new\n", "new\n", false},
      {"added on both sides, different bytes", "new.tex", std::nullopt, "agent\n", "user\n", "user\n", true},
      {"changed by the proposal, deleted in main", "a.tex", kLines, theirs_last, std::nullopt, std::nullopt, true},
      {"changed by the proposal alone", "a.tex", kLines, theirs_last, kLines, theirs_last, false},
      {"disjoint edits merge", "a.tex", kLines, theirs_last, ours_first, both, false},
      {"the same lines edited on both sides", "a.tex", kLines, replace(kLines, "four", "agent four"),
       replace(kLines, "four", "user four"), replace(kLines, "four", "user four"), true},
      {"CRLF file, disjoint edits", "w.tex", crlf(kLines), crlf(theirs_last), crlf(ours_first), crlf(both), false},
      {"CRLF file, the same line on both sides", "w.tex", crlf(kLines), crlf(replace(kLines, "two", "agent")),
       crlf(replace(kLines, "two", "user")), crlf(replace(kLines, "two", "user")), true},
      {"binary changed by the proposal alone", "img.png", binary, binary + "x", binary, binary + "x", false},
      {"binary changed on both sides", "img.png", binary, binary + "agent", binary + "user", binary + "user", true},
      {"text gaining a NUL byte on one side", "a.tex", kLines, theirs_last, ours_first + std::string(1, '\0'),
       ours_first + std::string(1, '\0'), true},
      {"invalid UTF-8 on one side", "a.tex", kLines, theirs_last + "\xff", ours_first, ours_first, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bystander, the same in all three versions, that must come through whatever happens to the
    // path under test.
    const FileMap other{{"other.tex", "untouched"}};
    auto result = merge(with(other, c.path, c.base), with(other, c.path, c.proposal), with(other, c.path, c.main));
    ASSERT_TRUE(result.ok()) << result.error();
    auto found = result->merged.find(c.path);
    // Turns a missing key into an empty Side, so a deleted path can be compared with the table's
    // nullopt.
    const Side merged = found == result->merged.end() ? Side() : Side(found->second);
    EXPECT_EQ(merged, c.merged);
    if (merged && merged->find("<<<<<<<") != std::string::npos) ADD_FAILURE() << "conflict markers";
    EXPECT_EQ(result->conflicts, c.conflict ? std::vector<std::string>{c.path} : std::vector<std::string>{});
    EXPECT_EQ(result->merged.at("other.tex"), "untouched");
  }
}

TEST(Merge, AFileTheUserRenamedMeanwhileConflictsAndKeepsTheRename) {
  // The user renamed intro.tex to chapters/intro.tex while the agent edited it.
  const FileMap base{{"intro.tex", kLines}, {"main.tex", "\\input{intro}\n"}};
  const FileMap proposal{{"intro.tex", replace(kLines, "two", "TWO")}, {"main.tex", "\\input{intro}\n"}};
  // Seen path by path, main deleted intro.tex and added chapters/intro.tex. The agent's edit of
  // intro.tex therefore meets a deletion and conflicts under the old name; it is not carried over
  // to the new one.
  const FileMap main{{"chapters/intro.tex", kLines}, {"main.tex", "\\input{chapters/intro}\n"}};
  auto result = merge(base, proposal, main);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->conflicts, std::vector<std::string>{"intro.tex"});
  EXPECT_EQ(result->merged, main);  // nothing of the proposal, no resurrected old name
}

TEST(Merge, FilesAndFoldersOfTheSameName) {
  // The proposal adds a file inside F while main has a plain file F.
  auto inside = merge({}, {{"F/new.tex", "x"}}, {{"F", "main's file"}});
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->conflicts, std::vector<std::string>{"F/new.tex"});
  // A path cannot be both a file and a folder on disk, so the added file is left out and main's F
  // stays.
  EXPECT_EQ(inside->merged, (FileMap{{"F", "main's file"}}));

  // The proposal adds F while main has a folder F: the clean merge of a path
  // inside it is reverted too.
  auto above = merge({{"F/a.tex", "a"}}, {{"F/a.tex", "a2"}, {"F", "agent's file"}}, {{"F/a.tex", "a"}});
  ASSERT_TRUE(above.ok());
  // Checks only that F is reported; whether F/a.tex is listed as well is left open.
  EXPECT_THAT(above->conflicts, ::testing::Contains("F"));
  // On its own F/a.tex would merge cleanly to "a2", since main still has the base text "a". The
  // clash over F takes it back to "a".
  EXPECT_EQ(above->merged, (FileMap{{"F/a.tex", "a"}}));

  // A proposal that changes nothing leaves main as it is.
  const FileMap main{{"x.tex", "user"}, {"y/z.tex", "z"}};
  // main differs from the base in x.tex and has y/z.tex besides, which neither other version
  // knows; both must survive.
  auto nothing = merge({{"x.tex", "base"}}, {{"x.tex", "base"}}, main);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->merged, main);
  EXPECT_TRUE(nothing->conflicts.empty());
}

TEST(Merge, ConflictsComeBackSortedOnce) {
  // Both files differ from the base on each side, so both conflict; b.tex is given first, yet
  // a.tex must be reported first.
  auto result = merge({{"b.tex", "b"}, {"a.tex", "a"}}, {{"b.tex", "B"}, {"a.tex", "A"}},
                      {{"b.tex", "user b"}, {"a.tex", "user a"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->conflicts, (std::vector<std::string>{"a.tex", "b.tex"}));
}

}  // namespace
}  // namespace lumora::proposals
