// Indexing the SyncTeX data while the engine writes it: with the real TeX
// Live the index is held when the compile returns and answers as an index
// built afterwards does; a busy file that is truncated, replaced or deleted
// leaves the searches to read the file themselves; an adopted index never
// answers once the file holds other bytes.
#include "core/latex/synctex_follow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/latex/pipeline.h"
#include "core/latex/state.h"
#include "core/latex/synctex_forward.h"
#include "core/latex/synctex_index.h"
#include "core/latex/tools.h"
#include "core/runtime/shutdown_signal.h"
#include "tests/core/latex/latex_fixture.h"

namespace lumora::latex {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// A SyncTeX text of `pages` pages whose lines name `main`.
std::string synctex_text(const fs::path& main, int pages, int line_shift = 0) {
  std::string text = "SyncTeX Version:1\nInput:1:" + main.native() + "\nOutput:pdf\nMagnification:1000\nUnit:1\n"
                     "X Offset:0\nY Offset:0\nContent:\n";
  for (int page = 1; page <= pages; ++page) {
    text += "{" + std::to_string(page) + "\n[1,1:0,0:100,100,0\n";
    for (int line = 1; line <= 20; ++line) {
      const std::string head = "1," + std::to_string(line + line_shift);
      text += "(" + head + ":100," + std::to_string(line * 1000) + ":5000,800,200\nx" + head + ":150," +
              std::to_string(line * 1000) + "\n)\n";
    }
    text += "]\n}" + std::to_string(page) + "\n";
  }
  return text + "Postamble:\nCount:1\n";
}

// One engine pass played by the test: it writes the busy file in pieces and
// renames it as TeX does.
struct FollowedFolder {
  Sandbox sandbox;
  fs::path build = sandbox.make_dir("build");
  fs::path busy = synctex_busy_path(build, "main");
  fs::path final_path = build / "main.synctex.gz";
  fs::path main = sandbox.write_file("build/main.tex", "");
  runtime::ShutdownSignal shutdown;
  SynctexCache cache;
  SynctexFollower follower{cache, shutdown, build, "main"};
  EnginePassHooks hooks = follower.hooks();
};

void write_bytes(const fs::path& path, std::string_view bytes, bool append) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Waits until the follower, a thread of this process, holds `path` open. A
// follower that first looks after the rename leaves the file to the searches
// by design; on a loaded machine a fixed pause does not give it its turn.
void wait_until_followed(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
      std::error_code unreadable;
      if (fs::read_symlink(entry.path(), unreadable) == path) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the follower never opened " << path;
}

TEST(SynctexFollow, APassWrittenInPiecesIsAdoptedAndAnEditLaterIsNeverAnsweredByIt) {
  FollowedFolder f;
  const std::string gz = testing::gzip(synctex_text(f.main, 400));
  f.hooks.started();
  pause();
  write_bytes(f.busy, gz.substr(0, gz.size() / 3), false);
  wait_until_followed(f.busy);
  write_bytes(f.busy, gz.substr(gz.size() / 3), true);
  fs::rename(f.busy, f.final_path);
  f.hooks.ended(true);
  // Expected from the engine's exit on: a search waits for this index.
  EXPECT_TRUE(f.cache.holds(f.final_path));
  f.follower.join();
  EXPECT_TRUE(f.cache.holds(f.final_path));
  auto adopted = f.cache.load(f.final_path, true);
  ASSERT_TRUE(adopted.ok()) << adopted.error();
  const auto plain = index_synctex(synctex_text(f.main, 400));
  for (std::uint32_t line : {1u, 7u, 20u})
    EXPECT_EQ(forward_box(**adopted, f.build, f.build, "main.tex", line),
              forward_box(*plain, f.build, f.build, "main.tex", line));
  const double k = synctex_factor(1000, 1);
  for (std::uint32_t page : {1u, 200u, 400u}) {
    auto a = synctex_index_edit(**adopted, page, 160 * k, 7000 * k);
    auto b = synctex_index_edit(*plain, page, 160 * k, 7000 * k);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->line, 7u);
    EXPECT_EQ(a->line, b->line);
  }

  // The file changes (a later build without a follower): the adopted index
  // no longer answers, though its size is the same.
  std::string edited = testing::gzip(synctex_text(f.main, 400, 1));
  write_bytes(f.final_path, edited, false);
  auto fresh = f.cache.load(f.final_path, true);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_NE(*fresh, *adopted);
  auto moved = synctex_index_edit(**fresh, 1, 160 * k, 7000 * k);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->line, 8u);
}

// Each case ends one pass oddly; the follower drops its index and a search
// reads the file as before.
TEST(SynctexFollow, OddFilesAreDroppedAndTheSearchesReadTheFileThemselves) {
  struct Case {
    const char* name;
    // Plays the engine's pass after started() and before ended().
    void (*pass)(FollowedFolder& f, const std::string& gz);
    bool exited = true;
  };
  const Case cases[] = {
      {"no busy file at all", [](FollowedFolder&, const std::string&) {}},
      {"truncated",
       [](FollowedFolder& f, const std::string& gz) {
         write_bytes(f.busy, gz.substr(0, gz.size() / 2), false);
         fs::rename(f.busy, f.final_path);
       }},
      {"replaced after the pass",
       [](FollowedFolder& f, const std::string& gz) {
         write_bytes(f.busy, gz, false);
         pause();
         fs::rename(f.busy, f.final_path);
         write_bytes(f.build / "other", gz, false);
         fs::rename(f.build / "other", f.final_path);
       }},
      {"deleted",
       [](FollowedFolder& f, const std::string& gz) {
         write_bytes(f.busy, gz, false);
         pause();
         fs::remove(f.busy);
       }},
      {"not gzip",
       [](FollowedFolder& f, const std::string&) {
         write_bytes(f.busy, "SyncTeX Version:1\n", false);
         fs::rename(f.busy, f.final_path);
       }},
      {"stopped by the time limit",
       [](FollowedFolder& f, const std::string& gz) { write_bytes(f.busy, gz.substr(0, gz.size() / 2), false); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowedFolder f;
    const std::string gz = testing::gzip(synctex_text(f.main, 50));
    // A busy file a killed engine left is not this pass's.
    write_bytes(f.busy, "stale", false);
    f.hooks.started();
    pause();
    c.pass(f, gz);
    f.hooks.ended(c.exited);
    f.follower.join();
    EXPECT_FALSE(f.cache.holds(f.final_path));
    if (!fs::exists(f.final_path)) continue;
    // The search gets what the file on disk gives.
    const std::string bytes = testing::read_file(f.final_path);
    SynctexCache::Failure failure = SynctexCache::Failure::none;
    auto loaded = f.cache.load(f.final_path, true, &failure);
    auto direct = index_synctex_gz(bytes);
    EXPECT_EQ(loaded.ok(), direct.ok());
    if (!loaded.ok()) {
      EXPECT_EQ(loaded.error(), direct.error());
    }
  }
}

TEST(SynctexFollow, ShutdownAndANewPassStopAFollowerPromptly) {
  FollowedFolder f;
  const std::string gz = testing::gzip(synctex_text(f.main, 50));
  f.hooks.started();
  write_bytes(f.busy, gz.substr(0, gz.size() / 2), false);
  pause();
  // The next pass replaces this one's index before this one ended.
  f.hooks.started();
  f.shutdown.raise();
  const auto start = std::chrono::steady_clock::now();
  f.follower.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  f.hooks.ended(true);
  EXPECT_FALSE(f.cache.holds(f.final_path));
}

// A document of a dozen pages whose references take a second pass.
std::string document(std::string_view program, std::string_view opening) {
  std::string body = "% !TEX program = " + std::string(program) + "\n\\documentclass{article}\n\\begin{document}\n" +
                     std::string(opening) + "\n\\tableofcontents\n";
  for (int s = 1; s <= 40; ++s) {
    body += "\\section{Part " + std::to_string(s) + "}\\label{s" + std::to_string(s) + "}\n";
    for (int p = 0; p < 6; ++p)
      body += "Paragraph " + std::to_string(p) + " of section " + std::to_string(s) +
              " says a little about the subject, see section~\\ref{s1} on page~\\pageref{s1}, and goes on.\n\n";
  }
  return body + "\\end{document}\n";
}

// Every engine writes "<stem>.synctex(busy)" and renames it at the end of
// the pass; the second pdflatex compile follows over the first one's file
// after an edit.
TEST(SynctexFollow, ARealCompileReturnsWithItsIndexHeldAndAnsweringAsTheWarmUpDoes) {
  struct Case {
    const char* program;
    int compiles;
  };
  int engines = 0;
  for (const Case c : {Case{"pdflatex", 2}, Case{"xelatex", 1}, Case{"lualatex", 1}}) {
    if (!find_texlive_binary(c.program).ok()) continue;
    ++engines;
    SCOPED_TRACE(c.program);
    Sandbox sandbox;
    const fs::path root = sandbox.make_dir("doc");
    LatexCompilerState state;
    runtime::ShutdownSignal shutdown;
    const fs::path build = persistent_build_dir(root);
    const fs::path gz = build / "main.synctex.gz";
    for (int compile = 0; compile < c.compiles; ++compile) {
      SCOPED_TRACE(compile);
      sandbox.write_file("doc/main.tex", document(c.program, compile == 0 ? "" : "An edit moves every line.\n\n"));
      SynctexFollower follower(state.synctex, shutdown, build, "main");
      const EnginePassHooks hooks = follower.hooks();
      auto pdf = compile_latex(state, shutdown, root.native(), "main.tex", kDefaultCompileTimeLimit, &hooks);
      ASSERT_TRUE(pdf.ok()) << pdf.error();
      EXPECT_TRUE(state.synctex.holds(gz));
      follower.join();
      // Held without any search having read the file: adopted.
      ASSERT_TRUE(state.synctex.holds(gz));
      auto adopted = state.synctex.load(gz, true);
      ASSERT_TRUE(adopted.ok()) << adopted.error();
      auto warmed = index_synctex_gz(testing::read_file(gz));
      ASSERT_TRUE(warmed.ok()) << warmed.error();
      int found = 0;
      for (std::uint32_t line : {5u, 6u, 30u, 100u, 200u}) {
        auto a = forward_box(**adopted, build, root, "main.tex", line);
        EXPECT_EQ(a, forward_box(**warmed, build, root, "main.tex", line)) << line;
        found += a.has_value();
        if (!a) continue;
        auto back = synctex_index_edit(**adopted, a->page, a->x + a->w / 2, a->y + a->h / 2);
        auto expected = synctex_index_edit(**warmed, a->page, a->x + a->w / 2, a->y + a->h / 2);
        ASSERT_TRUE(back && expected);
        EXPECT_EQ(back->file, expected->file);
        EXPECT_EQ(back->line, expected->line);
      }
      EXPECT_GE(found, 4);
    }
  }
  if (engines == 0) GTEST_SKIP() << "TeX Live is not installed";
}

}  // namespace
}  // namespace lumora::latex
