// A project with a pending legacy review, as an earlier version left it:
// history set up from the original document, then the agent's changes on
// disk (intro.tex edited, new.tex created, chapters/old.tex deleted) and the
// review file naming both sides, written by our own writer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/proposals/review.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::proposals::testing {

inline constexpr std::string_view kIntroBefore = "Intro line one.\nIntro line two.\nIntro line three.\n";
inline constexpr std::string_view kIntroAfter = "Intro line one.\nIntro line two, by the agent.\nIntro line three.\n";
inline constexpr std::string_view kNewFile = "A section the agent wrote.\n";
inline constexpr std::string_view kOldFile = "A section the agent deleted.\n";

class LegacyReviewTest : public ProposalTest {
 public:
  LegacyReviewTest();

  // Both sides as whole snapshots of the project (the default policy).
  Review pending_review() const;
  // The agent's changes on disk again, no review, no intent.
  void reset_project();
  void save_review(const Review& review);
  void write_intent(const AcceptanceIntent& intent);
  std::filesystem::path review_file() const;
  std::filesystem::path intent_file() const;

  FileMap original;
  FileMap changed;
};

}  // namespace lumora::proposals::testing
