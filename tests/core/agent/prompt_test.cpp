// The project folder's path in a prompt becomes ".", only where it stands whole.
#include "core/agent/prompt.h"

#include <gtest/gtest.h>

namespace lumora::agent {
namespace {

TEST(AgentPrompt, ReplacesTheProjectPathOnlyWhereItStandsWhole) {
  const std::string root = "/Users/ana/thesis";
  struct Case {
    std::string prompt;
    std::string expected;
  };
  // What stands on either side of the path decides each case. A character that continues the name,
  // as in "thesis2", "thesis-old" or "thesisé", leaves the text alone, and so does "/srv" in
  // front, which makes it part of a longer path. A full stop can go either way: before "tex" it
  // continues the name, but at the end or before a space it belongs to the sentence, so "thesis."
  // gives ".." (the new "." and the old stop).
  const std::vector<Case> cases = {
      {"Fix /Users/ana/thesis/main.tex", "Fix ./main.tex"},
      {"/Users/ana/thesis/a.tex and /Users/ana/thesis/b.tex", "./a.tex and ./b.tex"},
      {"Look at /Users/ana/thesis2/notes.tex", "Look at /Users/ana/thesis2/notes.tex"},
      {"Copy from /srv/Users/ana/thesis/x", "Copy from /srv/Users/ana/thesis/x"},
      {"the folder /Users/ana/thesis.", "the folder .."},
      {"the folder /Users/ana/thesis. Then", "the folder .. Then"},
      {"/Users/ana/thesis.tex is another file", "/Users/ana/thesis.tex is another file"},
      {"\"/Users/ana/thesis\" (/Users/ana/thesis)", "\".\" (.)"},
      {"/Users/ana/thesis", "."},
      {"/Users/ana/thesis-old/a", "/Users/ana/thesis-old/a"},
      {"/Users/ana/thesisé/a", "/Users/ana/thesisé/a"},
      {"no path here", "no path here"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_prompt(c.prompt, root), c.expected) << c.prompt;
}

TEST(AgentPrompt, ATrailingSeparatorOrTheFilesystemRootChangeNothingElse) {
  // The root's closing slash is not swallowed with the match: "/p/q/r" becomes "./r", not ".r".
  EXPECT_EQ(rewrite_prompt("see /p/q/r", "/p/q/"), "see ./r");
  // A root of "/" would otherwise match the start of any absolute path, so it rewrites nothing,
  // like an empty root.
  EXPECT_EQ(rewrite_prompt("see /etc/hosts", "/"), "see /etc/hosts");
  EXPECT_EQ(rewrite_prompt("see /etc/hosts", ""), "see /etc/hosts");
}

}  // namespace
}  // namespace lumora::agent
