// The commit-message composer: golden strings at the wrap boundaries, long
// words, LaTeX sections, verbs and several files.
#include "core/history/message.h"

#include <gtest/gtest.h>

namespace lumora::history {
namespace {

// One character in three UTF-8 bytes, so it takes one place in a character limit but three in
// `size()`.
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(PromptSubject, CollapsesWhiteSpaceAndRefusesBlankPrompts) {
  // A prompt with nothing but white space gives no subject at all, not a bare "docs(agent): "
  // prefix.
  EXPECT_EQ(prompt_subject("  \n\t \r\n"), std::nullopt);
  EXPECT_EQ(prompt_subject(" fix\tthe\n intro  please\n"), "docs(agent): fix the intro please");
  // A no-break space and an ideographic space are white space too.
  EXPECT_EQ(prompt_subject("a\xC2\xA0\xE3\x80\x80" "b"), "docs(agent): a b");
}

TEST(PromptSubject, WrapsAtTheSubjectLimit) {
  // The prefix "docs(agent): " is 13 characters, so 87 are left for the prompt within the limit of
  // 100.
  const std::string exact(87, 'p');
  EXPECT_EQ(prompt_subject(exact), "docs(agent): " + exact);
  EXPECT_EQ(char_count(*prompt_subject(exact)), 100u);

  // 88 characters: cut to 86, then before the last space.
  const std::string over = std::string(80, 'a') + " " + std::string(7, 'b');
  // The first 86 characters are the 80 a's, the space and 5 b's. Dropping the broken word leaves
  // 13 + 80 + 1 = 94 characters, so a wrapped subject can end short of the limit.
  EXPECT_EQ(prompt_subject(over), "docs(agent): " + std::string(80, 'a') + kEllipsis);

  // One long word: cut at 86 characters.
  EXPECT_EQ(prompt_subject(std::string(120, 'x')), "docs(agent): " + std::string(86, 'x') + kEllipsis);

  // Characters, not bytes: 87 two-byte letters fit.
  std::string accents;
  for (int i = 0; i < 87; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(prompt_subject(accents), "docs(agent): " + accents);
  // One letter more makes 88, and with no space to go back to the cut stays at 86: 13 + 86 + 1 for
  // the ellipsis is 100.
  EXPECT_EQ(char_count(*prompt_subject(accents + "\xC3\xA9")), 100u);
}

TEST(Compact, CutsAtCharacterBoundaries) {
  const std::string title48(48, 't');
  EXPECT_EQ(compact(title48, 48), title48);
  // The limit includes the ellipsis: 49 characters against 48 leave 47 of the text plus one for
  // the mark. Text of exactly 48 is returned as it is.
  EXPECT_EQ(compact(title48 + "u", 48), std::string(47, 't') + kEllipsis);
  std::string greek;
  for (int i = 0; i < 49; ++i) greek += "\xCE\xB1";
  std::string expected;
  for (int i = 0; i < 47; ++i) expected += "\xCE\xB1";
  EXPECT_EQ(compact(greek, 48), expected + kEllipsis);
  // The cut may leave a space before the ellipsis.
  EXPECT_EQ(compact("abc def", 5), "abc " + kEllipsis);
}

TEST(Section, FindsTheNearestHeadingAbove) {
  const std::string text =
      "\\documentclass{article}\n\\section{Intro}\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n"
      "  \\subsection*{Setup}\nline 10\nline 11\nline 12\n";
  EXPECT_EQ(section(text, 12), "Setup");
  EXPECT_EQ(section(text, 5), "Intro");
  EXPECT_EQ(section(text, 1), std::nullopt);
  EXPECT_EQ(section(text, 0), std::nullopt);

  // A heading on the asked line itself counts, and the title comes from the braces, not from the
  // optional short form.
  EXPECT_EQ(section("\\section[Short]{The long title}\n", 1), "The long title");
  EXPECT_EQ(section("\\chapter {Spaced}\r\n", 1), "Spaced");
  EXPECT_EQ(section("\\part**  [x]  {Starred}\n", 1), "Starred");
  // A command that only begins with a heading name is not a heading.
  EXPECT_EQ(section("\\sectionmark{Not a heading}\n", 1), std::nullopt);
  EXPECT_EQ(section("\\section{Unclosed\n", 1), std::nullopt);
  // The title ends at the first closing brace; nested braces are not matched.
  EXPECT_EQ(section("\\section{Outer {inner} rest}\n", 1), "Outer {inner");
  // Titles go through the same cut as `compact` with 48: 49 letters become 47 and the ellipsis.
  EXPECT_EQ(section("\\section{" + std::string(49, 'w') + "}\n", 1), std::string(47, 'w') + kEllipsis);
}

// One row of the table. A `before` of nullopt stands for a file that is being added, an `after` of
// nullopt for one that is being removed.
struct DescribeCase {
  const char* name;
  std::string path;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::string summary;
  std::string detail;
};

TEST(Describe, Table) {
  // The length is given because the data holds NUL bytes; without it the string would end after 8
  // bytes and the expected size of 10 would be wrong.
  const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  const std::string big(3'000'000, 'a');
  // Counts include blank lines, while the excerpt is the first line with text: "appended lines"
  // adds an empty line, one of two spaces and "B", which gives +3 and the excerpt "B".
  const DescribeCase cases[] = {
      {"new image", "figures/plot.png", std::nullopt, png, "add asset figures/plot.png",
       "figures/plot.png: add asset (0 \xE2\x86\x92 10 bytes)"},
      {"large text", "data.csv", std::nullopt, big, "add file data.csv",
       "data.csv: add file (0 \xE2\x86\x92 3000000 bytes)"},
      {"invalid UTF-8", "notes.txt", std::string("ok\n"), std::string("\xFF\n"), "revise asset notes.txt",
       "notes.txt: revise asset (3 \xE2\x86\x92 2 bytes)"},
      {"appended lines", "main.tex", std::string("\\section{Intro}\nA\n"), std::string("\\section{Intro}\nA\n\n  \nB\n"),
       "extend Intro: B", "main.tex: extend (+3/-0 lines)\nSections: Intro\nAfter: B"},
      {"deleted lines", "main.tex", std::string("\\section{Intro}\nA\nB\n"), std::string("\\section{Intro}\nA\n"),
       "remove text from Intro: B", "main.tex: remove text from (+0/-1 lines)\nSections: Intro\nBefore: B"},
      {"revised line", "main.tex", std::string("\\section{Intro}\nold text\n"),
       std::string("\\section{Intro}\nnew text\n"), "revise Intro: new text",
       "main.tex: revise (+1/-1 lines)\nSections: Intro\nBefore: old text\nAfter: new text"},
      {"deleted file", "notes.md", std::string("\n  \nFirst line\nSecond\n"), std::nullopt,
       "remove notes.md: First line", "notes.md: remove (+0/-4 lines)\nBefore: First line"},
      {"new file", "ch1.tex", std::nullopt, std::string("\\chapter{One}\ntext\n"), "add One: \\chapter{One}",
       "ch1.tex: add (+2/-0 lines)\nSections: One\nAfter: \\chapter{One}"},
      {"not a .tex path", "main.TEX", std::string("\\section{Intro}\nA\n"), std::string("\\section{Intro}\nA\nB\n"),
       "extend main.TEX: B", "main.TEX: extend (+1/-0 lines)\nAfter: B"},
  };
  for (const DescribeCase& c : cases) {
    // The view points into the row's own string, which outlives the call. A missing side stays
    // nullopt, which differs from an empty file.
    const auto before = c.before ? std::optional<std::string_view>(*c.before) : std::nullopt;
    const auto after = c.after ? std::optional<std::string_view>(*c.after) : std::nullopt;
    const Description d = describe(c.path, before, after);
    EXPECT_EQ(d.summary, c.summary) << c.name;
    EXPECT_EQ(d.detail, c.detail) << c.name;
  }
}

TEST(Describe, NamesAtMostThreeSectionsInHunkOrder) {
  std::string before;
  std::string after;
  for (const char* name : {"One", "Two", "Three", "Four", "Five"}) {
    // The unchanged lines keep the five replaced lines apart, so each is a change under its own
    // heading.
    before += std::string("\\section{") + name + "}\nold\nkeep\nkeep\n";
    after += std::string("\\section{") + name + "}\nnew\nkeep\nkeep\n";
  }
  const Description d = describe("paper.tex", before, after);
  EXPECT_EQ(d.summary, "revise One, Two, Three: new");
  // All five replacements are counted although only three sections are named.
  EXPECT_EQ(d.detail, "paper.tex: revise (+5/-5 lines)\nSections: One, Two, Three\nBefore: old\nAfter: new");
}

TEST(AcceptanceMessage, SeveralFilesAndTheSuffix) {
  Contents before{{"same.txt", "s"}};
  Patch changes;
  for (const char* path : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) changes[path] = std::string("x\n");
  // The content equals the one in `before`, so this entry must appear neither in the subject nor
  // in the details, nor in the count of further files.
  changes["same.txt"] = std::string("s");
  // Two files are named and the rest counted: 5 changed files less 2 gives "+3 files". The details
  // below still list all five.
  std::string expected = "docs(agent): add a.txt: x; add b.txt: x (+3 files)\n\n";
  for (const char* path : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    expected += std::string(path == std::string("a.txt") ? "" : "\n\n") + path + ": add (+1/-0 lines)\nAfter: x";
  EXPECT_EQ(acceptance_message(before, changes), expected);

  Patch two{{"a.txt", std::string("x\n")}, {"gone.txt", std::nullopt}};
  Contents had{{"gone.txt", "bye\n"}};
  EXPECT_EQ(acceptance_message(had, two),
            "docs(agent): add a.txt: x; remove gone.txt: bye\n\na.txt: add (+1/-0 lines)\nAfter: x\n\n"
            "gone.txt: remove (+0/-1 lines)\nBefore: bye");

  EXPECT_EQ(acceptance_message({}, {}), "docs(agent): \n\n");
  // Deleting a file that did not exist before changes nothing, so the message is the same as for
  // an empty patch.
  EXPECT_EQ(acceptance_message({}, Patch{{"never.txt", std::nullopt}}), "docs(agent): \n\n");
}

TEST(AcceptanceMessage, TheSubjectWrapsAtOneHundredCharacters) {
  std::string line;
  for (int i = 0; i < 10; ++i) line += "alpha ";
  Patch changes{{"a.txt", line + "\n"}, {"b.txt", line + "\n"}};
  const std::string message = acceptance_message({}, changes);
  const std::string subject = message.substr(0, message.find('\n'));
  // The excerpt of 60 characters is cut to 56: nine times "alpha " is 54, then "a" and the
  // ellipsis.
  const std::string cut = "alpha alpha alpha alpha alpha alpha alpha alpha alpha a" + kEllipsis;
  // 13 for the prefix, 11 for "add a.txt: " and 56 for the excerpt make 80; "; add b.txt: alpha "
  // adds 19 and the ellipsis 1, which is exactly 100.
  EXPECT_EQ(subject, "docs(agent): add a.txt: " + cut + "; add b.txt: alpha " + kEllipsis);
  EXPECT_EQ(char_count(subject), 100u);
}

}  // namespace
}  // namespace lumora::history
