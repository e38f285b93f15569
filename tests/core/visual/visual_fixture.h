// A project with proposals under a real backend, plus what the visual builds
// need around it: a stand-in `pdflatex` first on PATH that counts its runs
// and can be held at a gate before it hands over to the real engine, and
// review files written as the review writers would.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proposals/review.h"
#include "core/visual/record.h"
#include "tests/core/proposals/fixture.h"

namespace lumora::visual::testing {

class VisualTest : public proposals::testing::ProposalTest {
 public:
  VisualTest();
  ~VisualTest() override;

  std::filesystem::path data() const { return sandbox.path("data"); }
  std::filesystem::path owner_folder(std::string_view owner) const { return data() / "visual-reviews" / owner; }

  // How many compiles the stand-in engine saw (each runs its passes in a
  // folder of its own); while the gate is closed, a pass waits before it
  // starts.
  int compiles() const;
  void close_gate() const;
  void open_gate() const;
  bool engine_waiting() const;

  // The project's legacy review file, in the stored form, with `visual`.
  void write_review(const std::optional<VisualReview>& record, bool active = false,
                    const std::optional<VisualReview>& previous = std::nullopt) const;
  std::filesystem::path review_file() const;

  // The project's current files captured as an artifact.
  std::string capture_project() const;

 private:
  std::string saved_path_;
};

bool tex_available();
using lumora::testing::read_file;
void write_file(const std::filesystem::path& path, std::string_view content);
// Runs a program and returns its standard output ("" when it fails).
std::string run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace lumora::visual::testing
