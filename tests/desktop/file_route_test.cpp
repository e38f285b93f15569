/*
 * Exercises the route that serves local images to the page, from decoding the URL path to the
 * scope check and the response. The fixture builds a small tree with one granted folder and things
 * around it that must stay unreachable, and its helper turns a path into a route. Dropped files
 * share the same scope object: granting one changes what the route serves next. The payload that
 * reports a drag is checked on its own, without the tree.
 */
#include "desktop/file_route.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/file_drop.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop {
namespace {

namespace fs = std::filesystem;

// project/            granted folder
//   fig/big plot.png  an image
//   notes.txt         not an image
//   .hidden/a.png     hidden: not covered
//   escape.png -> ../outside/secret.png
// outside/secret.png, outside/drop.png
class FileRouteTest : public ::testing::Test {
 protected:
  // The root is made canonical first, so a symlink in the temporary folder's own path cannot make
  // the string comparisons below fail.
  void SetUp() override {
    root = fs::canonical(sandbox.root());
    // The explicit length 6 covers the signature-like start; with 3 << 20 filler bytes the file is
    // 3,145,734 bytes long.
    sandbox.write_file("project/fig/big plot.png", std::string("\x89PNG\r\n", 6) + std::string(3 << 20, 'x'));
    sandbox.write_file("project/notes.txt", "n");
    sandbox.write_file("project/.hidden/a.png", "h");
    sandbox.write_file("outside/secret.png", "s");
    sandbox.write_file("outside/drop.png", "d");
    sandbox.make_dir("outside/folder");
    // A relative link target is resolved from the link's own folder, project/, so this one leads
    // to root/outside/secret.png.
    fs::create_symlink("../outside/secret.png", root / "project/escape.png");
    scope.allow_folder(root / "project");
  }

  // Drops the prefix's last character because an absolute path brings its own leading slash. Only
  // spaces are escaped, so a path with a percent sign would need more than this helper does.
  std::string route(const fs::path& path) const {
    std::string out(kFileRoutePrefix.substr(0, kFileRoutePrefix.size() - 1));
    for (char c : path.string()) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }

  lumora::testing::Sandbox sandbox;
  fs::path root;
  ScopeState scope;
};

TEST_F(FileRouteTest, ServesALargeImageInsideTheScope) {
  const RouteResponse response = serve_file_route(route(root / "project/fig/big plot.png"), scope);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 6u + (3u << 20));
  EXPECT_EQ(response.headers.front(), (std::pair<std::string, std::string>{"Content-Type", "image/png"}));
  bool sandboxed = false;
  // The headers are searched by name because only Content-Type has a fixed place, the front. The
  // policy value has to end in "sandbox".
  for (const auto& [name, value] : response.headers) sandboxed |= name == "Content-Security-Policy" && value.ends_with("sandbox");
  EXPECT_TRUE(sandboxed);
}

TEST_F(FileRouteTest, RefusesWhatIsNotAnImageInsideTheScope) {
  // Each way out gets the same 404: wrong type, hidden folder, symlink, a path outside, a path
  // that leaves through "..", a missing file and a folder.
  for (const fs::path& path : {root / "project/notes.txt", root / "project/.hidden/a.png", root / "project/escape.png",
                               root / "outside/secret.png", root / "project/../outside/secret.png",
                               root / "project/missing.png", root / "project/fig"}) {
    EXPECT_EQ(serve_file_route(route(path), scope).status, 404) << path;
  }
}

TEST_F(FileRouteTest, DecodesThePathStrictly) {
  // An escaped slash, %2F, decodes to a real separator, so "c%2Fd.png" becomes two path elements.
  EXPECT_EQ(file_route_path("/__file/home/a%20b/c%2Fd.png").value(), fs::path("/home/a b/c/d.png"));
  // An escape cut short, one with non-hex digits, an encoded NUL and a path without the prefix are
  // each an error, not passed on as literal text.
  EXPECT_FALSE(file_route_path("/__file/a%2").ok());
  EXPECT_FALSE(file_route_path("/__file/a%zz").ok());
  EXPECT_FALSE(file_route_path("/__file/a%00.png").ok());
  EXPECT_FALSE(file_route_path("/index.html").ok());
}

TEST_F(FileRouteTest, DroppedFilesAreGrantedAloneAndFoldersNot) {
  const std::string drop = (root / "outside/drop.png").string();
  EXPECT_EQ(serve_file_route(route(drop), scope).status, 404);
  // Only what was really granted comes back: the folder and the file that does not exist are left
  // out without failing the call.
  const std::vector<std::string> granted =
      grant_import_files(scope, {drop, (root / "outside/folder").string(), (root / "outside/none.png").string()});
  EXPECT_EQ(granted, std::vector<std::string>{drop});
  EXPECT_TRUE(scope.check(drop).ok());
  EXPECT_FALSE(scope.check(root / "outside/secret.png").ok());  // its neighbour stays out
  EXPECT_FALSE(scope.check(root / "outside/folder/x.png").ok());
  EXPECT_EQ(serve_file_route(route(drop), scope).status, 200);
}

TEST(FileDragPayload, CarriesTypePathsAndPosition) {
  // The integer 12 comes out as 12.0, since positions are written as floating-point numbers.
  EXPECT_EQ(file_drag_payload("drop", {"/a/b.png"}, 12, 30.5).dump(),
            R"({"type":"drop","paths":["/a/b.png"],"position":{"x":12.0,"y":30.5}})");
}

}  // namespace
}  // namespace lumora::desktop
