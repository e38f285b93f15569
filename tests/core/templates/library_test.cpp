// The private template library: what makes a folder a template, its
// metadata, its main document, its revision, and the listing.
#include "core/templates/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/templates/metadata.h"
#include "tests/core/templates/fixture.h"

namespace lumora::templates {
namespace {

namespace fs = std::filesystem;
using testing::Files;
using testing::kArticle;

// Checks how folders in the private library become templates or issues, and how a template is then
// read, hashed and copied. A table of cases drives the first test: each case is written to disk as
// folder `t`, listed through the backend, and compared with either the expected fields or the
// expected issue. Later tests cover the order of the listing, the bytes that feed the revision,
// the ids and paths accepted, and the copy. The metadata parser is also tested directly, for its
// exact error texts.
struct Expected {
  std::string name;
  std::string description;
  std::string category;
  std::vector<std::string> tags;
  std::string main_file;
};

// `listed` decides which half applies. An issue is matched in one of three ways: with a tail, as
// `issue`, the folder's path and the tail joined; without one but ending in a colon and a space,
// as a prefix that some detail must follow; otherwise as the whole message.
struct LibraryCase {
  std::string label;
  Files files;
  // Either the template the folder lists as, or the issue it becomes; an
  // issue ending in "/" is followed by the folder's own path and the rest of
  // `issue_tail`.
  std::optional<Expected> listed;
  std::string issue;
  std::string issue_tail;
  // Runs after the files are written, for things that `Files` cannot express, such as links, pipes
  // and empty folders.
  std::function<void(const fs::path& folder)> extra;
};

const char kTwoMains[] = "Several main documents found; set mainFile in template.json";

LibraryCase listed(std::string label, Files files, Expected expected,
                   std::function<void(const fs::path&)> extra = nullptr) {
  return LibraryCase{std::move(label), std::move(files), std::move(expected), "", "", std::move(extra)};
}

LibraryCase refused(std::string label, Files files, std::string issue, std::string tail = "",
                    std::function<void(const fs::path&)> extra = nullptr) {
  return LibraryCase{std::move(label), std::move(files), std::nullopt, std::move(issue), std::move(tail),
                     std::move(extra)};
}

std::vector<LibraryCase> library_cases() {
  const std::string article(kArticle);
  const std::string bad_path = "mainFile must be a relative .tex path inside the template";
  const std::string invalid = "Invalid template.json: ";
  // The defaults when metadata is absent, null or blank: the name falls back to the folder's own,
  // `t`, and the category to `starter`.
  const Expected plain_a{"t", "", "starter", {}, "a.tex"};
  // The main document is settled in steps. A `mainFile` wins, even over a file with a class line,
  // as `src/paper.tex` does over `src/other.tex`. Without it, a lone .tex file is taken as it is.
  // Among several, exactly one must have a class line that is not commented out: `text %
  // \documentclass{article}` does not count, while a class line on the second line of a file with
  // CRLF endings does.
  return {
      listed("one tex file and no metadata", {{"paper.tex", "no class line\n"}}, {"t", "", "starter", {}, "paper.tex"}),
      listed("the one tex file with a class line", {{"a.tex", "text\n"}, {"b.tex", article}},
             {"t", "", "starter", {}, "b.tex"}),
      refused("two class lines", {{"a.tex", article}, {"b.tex", article}}, kTwoMains),
      refused("no class line in two files", {{"a.tex", "a\n"}, {"b.tex", "b\n"}}, kTwoMains),
      listed("a class line after a percent sign does not count",
             {{"a.tex", "text % \\documentclass{article}\n"}, {"b.tex", "x\r\n\\documentclass{book}\r\n"}},
             {"t", "", "starter", {}, "b.tex"}),
      refused("a commented class line is no candidate", {{"a.tex", "%\\documentclass{article}\n"}, {"b.tex", "b\n"}},
              kTwoMains),
      listed("capital .TEX counts as a tex file", {{"Main.TEX", article}}, {"t", "", "starter", {}, "Main.TEX"}),
      refused("mainFile spelled with other letter case",
              {{"Main.TEX", article}, {"template.json", R"({"mainFile":"main.tex"})"}},
              "mainFile must name an existing .tex file"),
      refused("mainFile naming a file that is not tex",
              {{"a.tex", "a\n"}, {"notes.txt", "x"}, {"template.json", R"({"mainFile":"notes.txt"})"}},
              "mainFile must name an existing .tex file"),
      refused("mainFile outside the template", {{"a.tex", "a\n"}, {"template.json", R"({"mainFile":"../a.tex"})"}},
              bad_path),
      refused("mainFile starting with ./", {{"a.tex", "a\n"}, {"template.json", R"({"mainFile":"./a.tex"})"}}, bad_path),
      listed("every field of template.json",
             {{"src/paper.tex", "a\n"},
              {"src/other.tex", article},
              {"template.json",
               R"({"name":"Paper","description":"A paper","category":"academic","tags":["x","y"],"mainFile":"src/paper.tex"})"}},
             {"Paper", "A paper", "academic", {"x", "y"}, "src/paper.tex"}),
      listed("null fields take their defaults",
             {{"a.tex", "a\n"}, {"template.json", R"({"name":null,"description":null,"category":null,"mainFile":null})"}},
             plain_a),
      listed("a name with spaces around it is kept", {{"a.tex", "a\n"}, {"template.json", R"({"name":"  Spaced  "})"}},
             {"  Spaced  ", "", "starter", {}, "a.tex"}),
      listed("a blank name falls back to the folder",
             {{"a.tex", "a\n"}, {"template.json", "{\"name\":\" \\u3000\\t\"}"}}, plain_a),
      refused("an unknown key", {{"a.tex", "a\n"}, {"template.json", R"({"title":"x"})"}}, invalid),
      refused("a key given twice", {{"a.tex", "a\n"}, {"template.json", R"({"name":"a","name":"b"})"}}, invalid),
      refused("tags null", {{"a.tex", "a\n"}, {"template.json", R"({"tags":null})"}}, invalid),
      refused("a tag that is no text", {{"a.tex", "a\n"}, {"template.json", R"({"tags":["a",1]})"}}, invalid),
      refused("not JSON", {{"a.tex", "a\n"}, {"template.json", "{name:"}}, invalid),
      refused("not an object", {{"a.tex", "a\n"}, {"template.json", "[]"}}, invalid),
      refused("a category in capitals", {{"a.tex", "a\n"}, {"template.json", R"({"category":"Academic"})"}},
              "Unknown category in template.json"),
      refused("no tex file", {{"notes.md", "x"}}, "Add a .tex file to this folder"),
      listed("a nested template.json is an ordinary file", {{"a.tex", "a\n"}, {"sub/template.json", "not json"}},
             plain_a),
      refused("a colon in a file name", {{"a.tex", "a\n"}, {"fig:1.png", "x"}}, bad_path),
      refused("a link inside", {{"a.tex", "a\n"}}, "Symlinks are not supported: ", "/figures/link.png",
              [](const fs::path& folder) {
                // The link sits in a subfolder, so the issue must name its path below the template
                // and not just the template itself.
                fs::create_directories(folder / "figures");
                fs::create_symlink("/etc/hostname", folder / "figures/link.png");
              }),
      refused("a named pipe inside", {{"a.tex", "a\n"}}, "Unsupported file: ", "/pipe.tex",
              [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "pipe.tex").c_str(), 0644), 0); }),
      // Shown as text both would be "x\uFFFD.txt": a project made from it would keep one.
      refused("names that differ only in bytes that are not UTF-8", {{"a.tex", "a\n"}, {"x\376.txt", "first"},
                                                                   {"x\377.txt", "second"}},
              std::string(templates::kAmbiguousNames) + "x\xEF\xBF\xBD.txt"),
      refused("folders that differ only in such bytes",
              {{"a.tex", "a\n"}, {"d\376/one.txt", "1"}, {"d\377/two.txt", "2"}},
              std::string(templates::kAmbiguousNames) + "d\xEF\xBF\xBD"),
      listed("skipped names are never looked at", {{"a.tex", "a\n"}}, plain_a, [](const fs::path& folder) {
        // A link or a pipe elsewhere in a template is refused. Here both sit under skipped names,
        // so listing the template normally proves that they are passed over before their type is
        // checked. `build.LOG` also shows that the extension is matched whatever its letter case.
        fs::create_directories(folder / "node_modules");
        fs::create_symlink("/etc", folder / "node_modules/link");
        ASSERT_EQ(::mkfifo((folder / "build.LOG").c_str(), 0644), 0);
        fs::create_symlink("/nowhere", folder / ".git");
      }),
  };
}

class Library : public testing::TemplatesTest {};

TEST_F(Library, EachFolderListsAsATemplateOrAnIssue) {
  for (const LibraryCase& c : library_cases()) {
    SCOPED_TRACE(c.label);
    // Each case reuses folder `t`, so what the last one left must go; otherwise its files would be
    // counted as part of this template.
    fs::remove_all(folder("t"));
    const fs::path made = add("t", c.files);
    if (c.extra) c.extra(made);
    const OrderedJson listing = t.ok("template_list");
    ASSERT_TRUE(listing.is_object());
    if (c.listed) {
      // Asserted before the first entry is read, and the listing is printed so that an unexpected
      // issue explains the failure.
      ASSERT_EQ(listing["issues"].size(), 0u) << listing.dump();
      ASSERT_EQ(listing["templates"].size(), 1u);
      const OrderedJson& item = listing["templates"][0];
      EXPECT_EQ(item["id"], "private:t");
      EXPECT_EQ(item["name"], c.listed->name);
      EXPECT_EQ(item["description"], c.listed->description);
      EXPECT_EQ(item["category"], c.listed->category);
      EXPECT_EQ(item["tags"], OrderedJson(c.listed->tags));
      EXPECT_EQ(item["mainFile"], c.listed->main_file);
      // Forty characters is a SHA-1 in hex. The value itself is checked in the revision test, as
      // it would differ from case to case here.
      EXPECT_EQ(item["revision"].get<std::string>().size(), 40u);
      // Collects the keys in the order they were sent, so the test fails when a field is added,
      // dropped or moved.
      std::vector<std::string> keys;
      for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "category", "tags", "mainFile", "revision"}));
    } else {
      ASSERT_EQ(listing["templates"].size(), 0u) << listing.dump();
      ASSERT_EQ(listing["issues"].size(), 1u);
      EXPECT_EQ(listing["issues"][0]["folder"], "t");
      const std::string message = listing["issues"][0]["message"];
      // The full path is built at run time because the sandbox's location is not known when the
      // table is written.
      if (!c.issue_tail.empty())
        EXPECT_EQ(message, c.issue + folder("t").native() + c.issue_tail);
      else if (c.issue.ends_with(": "))
        EXPECT_TRUE(message.starts_with(c.issue) && message.size() > c.issue.size()) << message;
      else
        EXPECT_EQ(message, c.issue);
    }
  }
}

TEST_F(Library, TheListingOrdersTemplatesAndIssuesAndIgnoresWhatIsNoTemplate) {
  // No library folder at all: an empty listing, and nothing is created.
  OrderedJson empty = t.ok("template_list");
  // The root is reported even though the folder does not exist, so a caller can still learn where
  // templates belong.
  EXPECT_EQ(empty.dump(), OrderedJson({{"root", library().native()}, {"templates", OrderedJson::array()},
                                       {"issues", OrderedJson::array()}})
                              .dump());
  EXPECT_FALSE(fs::exists(library()));

  // `apple` and `Apple` fold to the same name, so the id decides and `a-folder` comes first. This
  // one is created first, so creation order would give a different answer.
  add("b-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"apple"})"}});
  add("a-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"Apple"})"}});
  add("c-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"Banana"})"}});
  // Letters beyond ASCII fold with Unicode's rules: each pair is one name, then ordered by id.
  add("h-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"émile"})"}});
  add("d-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"Émile"})"}});
  add("f-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"Ärzte"})"}});
  add("e-folder", {{"a.tex", "a\n"}, {"template.json", R"({"name":"ärzte"})"}});
  add("zeta", {{"notes.md", "x"}});
  add("alpha", {{"a.tex", "a\n"}, {"template.json", R"({"category":"other"})"}});
  add(".hidden", {{"a.tex", "a\n"}});
  t.sandbox.write_file((library() / "loose.tex").lexically_relative(t.sandbox.root()).native(), "x");
  // A link to a valid template is reported as an issue, while `.hidden` and `loose.tex` appear in
  // neither list.
  fs::create_symlink(folder("c-folder"), folder("linked"));

  const OrderedJson listing = t.ok("template_list");
  std::vector<std::string> ids;
  for (const auto& item : listing["templates"]) ids.push_back(item["id"]);
  // After folding, the names run apple, apple, banana, ärzte, ärzte, émile, émile. Accented
  // letters sort after plain ones instead of beside their base letter, so ärzte follows banana.
  // Within each pair the id decides, which puts `d-folder` before `h-folder` although it was
  // created later.
  EXPECT_EQ(ids, (std::vector<std::string>{"private:a-folder", "private:b-folder", "private:c-folder", "private:e-folder",
                                           "private:f-folder", "private:d-folder", "private:h-folder"}));
  // Issues are ordered by folder name, not by creation: `zeta` was made before `alpha`. One bad
  // folder does not stop the others from being listed.
  EXPECT_EQ(listing["issues"].dump(),
            OrderedJson::parse(R"([{"folder":"alpha","message":"Unknown category in template.json"},
                                  {"folder":"linked","message":"Template must be a directory, not a symlink"},
                                  {"folder":"zeta","message":"Add a .tex file to this folder"}])")
                .dump());
}

TEST_F(Library, ALibraryThatIsAFileFailsTheListing) {
  // The parent must exist before a file can take the library's place. Unlike a missing library,
  // which gives an empty listing, this fails the whole command.
  fs::create_directories(library().parent_path());
  t.sandbox.write_file(library().lexically_relative(t.sandbox.root()).native(), "x");
  EXPECT_EQ(t.error("template_list"), "Not a directory");
}

TEST_F(Library, TheRevisionFollowsTheByteLayout) {
  add("golden", {{"main.tex", std::string(kArticle)}, {"sections/intro.tex", "Intro\n"},
                 {"template.json", R"({"name":"Golden"})"}});
  fs::create_directories(folder("golden") / "figures");
  // SHA-1 of, per file by path bytes, u64le(path length), path, u64le(size),
  // content, then per folder u64le(length), name: computed apart.
  EXPECT_EQ(revision("golden"), "8f4322bcbbb6d1d63cf6b2913e60bc3371fea86a");
  // The length before each path and each content keeps the boundaries fixed, so bytes cannot move
  // from a name into the content unnoticed. For `sections/intro.tex` the hash takes in 18, the
  // path, 6, then `Intro` and its newline.
  const std::string golden = revision("golden");

  struct Change {
    std::string label;
    std::function<void()> apply;
    bool changes;
  };
  // Names that the copy skips must not alter the revision, or building a template in place would
  // make it look changed. Everything else counts, including empty folders, hidden files such as
  // `.gitignore`, and `template.json`, although that file is not copied into projects.
  const std::vector<Change> changes = {
      {"a build product", [&] { write("golden", "main.aux", "x"); }, false},
      {"a node_modules folder", [&] { write("golden", "node_modules/x/index.js", "x"); }, false},
      {"a .git folder", [&] { write("golden", ".git/HEAD", "x"); }, false},
      {"an empty folder", [&] { fs::create_directories(folder("golden") / "empty"); }, true},
      {"template.json alone", [&] { write("golden", "template.json", R"({"name":"Golden!"})"); }, true},
      {"a hidden file", [&] { write("golden", ".gitignore", "*.pdf\n"); }, true},
      {"one byte of a file", [&] { write("golden", "sections/intro.tex", "Intrp\n"); }, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.label);
    // The edits pile up in one folder, so each is compared with the state just before it, not with
    // the first revision.
    const std::string before = revision("golden");
    change.apply();
    EXPECT_EQ(revision("golden") != before, change.changes);
  }
  EXPECT_NE(revision("golden"), golden);
}

TEST_F(Library, SnapshotRefusesIdsThatAreNotOneFolderName) {
  add("t", {{"a.tex", "a\n"}});
  // Two checks are at work. An id without the `private:` prefix, with nothing after it, or with
  // more than one path component is unknown. `..` and `a:b` are each a single component, so they
  // get past that and are stopped by the relative path rule, whose message mentions `mainFile`
  // even though an id is at fault. `absent` passes both and fails when the folder is opened.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"t", "Unknown private template"},
      {"builtin:t", "Unknown private template"},
      {"private:", "Unknown private template"},
      {"private:a/b", "Unknown private template"},
      {"private:/t", "Unknown private template"},
      {"private:./t", "Unknown private template"},
      {"private:..", "mainFile must be a relative .tex path inside the template"},
      {"private:a:b", "mainFile must be a relative .tex path inside the template"},
      {"private:absent", "Template is unavailable: No such file or directory"},
  };
  for (const auto& [id, text] : ids) {
    auto taken = snapshot(t.backend.config(), id);
    ASSERT_FALSE(taken.ok()) << id;
    EXPECT_EQ(taken.error(), text) << id;
  }
  // A trailing slash still names a single folder, so this id is accepted where `a/b` is not.
  EXPECT_TRUE(snapshot(t.backend.config(), "private:t/").ok());
  // The folder is valid and only the revision differs, so the error must be the one for a changed
  // template, not the one for an unknown id.
  auto stale = checked_snapshot(t.backend.config(), "private:t", std::string(40, '0'));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), kTemplateChanged);
}

TEST_F(Library, TheRelativePathRule) {
  // Doubled slashes and a `.` segment are harmless inside a path, and a trailing slash passes too.
  // The rule looks at text alone, so none of these files has to exist.
  for (std::string_view ok : {"a.tex", "a/b.tex", "a//b.tex", "a/./b.tex", ".hidden/a.tex", "a/"})
    EXPECT_TRUE(relative(ok).ok()) << ok;
  // A leading `./` is refused although `a/./b.tex` is not, and `..` is refused in any position,
  // even where the path would stay inside the template.
  for (std::string_view bad : {"", "/a.tex", "./a.tex", ".", "a/../b.tex", "..", "a\\b.tex", "c:a.tex", "//a"})
    EXPECT_EQ(relative(bad).error(), kBadRelativePath) << bad;
}

TEST_F(Library, CopyingWritesFoldersAndFilesButNotTheMetadata) {
  add("t", {{"main.tex", std::string(kArticle)}, {".latexmkrc", "x"}, {"a/b/c.tex", "c"},
            {"template.json", R"({"name":"T"})"}, {"a/template.json", "kept"}});
  fs::create_directories(folder("t") / "empty/inner");
  auto taken = take("t");
  ASSERT_TRUE(taken.ok()) << taken.error();
  const fs::path out = t.sandbox.make_dir("copy");
  // The copy is given an open directory rather than a path. `Fd` owns the descriptor and `get()`
  // only lends it, so it must outlive the call.
  Fd out_fd(::open(out.c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> seen;
  ASSERT_TRUE(copy_snapshot(*taken, out_fd.get(), CopyOptions{true, [&](std::string_view p) { seen.emplace_back(p); }}).ok());
  // Only the `template.json` at the top is left out; the one in `a/` is an ordinary file and is
  // kept. `empty/inner/` shows that folders are made even when no file needs them.
  EXPECT_EQ(testing::tree(out), (std::vector<std::string>{".latexmkrc", "a/", "a/b/", "a/b/c.tex", "a/template.json",
                                                          "empty/", "empty/inner/", "main.tex"}));
  // The callback gets files only, not folders, and in sorted path order. The creation tests rely
  // on this order to know which file has already been copied when they make their edit.
  EXPECT_EQ(seen, (std::vector<std::string>{".latexmkrc", "a/b/c.tex", "a/template.json", "main.tex"}));
  EXPECT_EQ(testing::read_file(out / "a/b/c.tex"), "c");

  // A file edited after the snapshot was taken: the copy does not pass for it.
  write("t", "a/b/c.tex", "changed");
  // A new target, as the first already holds a finished copy. The old snapshot is reused on
  // purpose: its record of `c.tex` no longer matches the file on disk.
  const fs::path again = t.sandbox.make_dir("again");
  Fd again_fd(::open(again.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(copy_snapshot(*taken, again_fd.get()).error(), kTemplateChanged);
}

TEST_F(Library, TheMainDocumentHeadAndItsEncoding) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "% line " + std::to_string(i) + "\n";
  add("t", {{"main.tex", "% !TEX program = xelatex\n" + text + "\\documentclass{article}\n"}});
  auto taken = take("t");
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken->main_is_utf8);
  auto head = main_document_head(*taken);
  ASSERT_TRUE(head.ok());
  EXPECT_TRUE(head->starts_with("% !TEX program = xelatex\n% line 1\n"));
  EXPECT_TRUE(head->ends_with("% line 19\n")) << *head;

  // In Latin-1 this byte is an accented e, but in UTF-8 it opens a three-byte sequence, and the
  // newline after it cannot continue one. Such a template still gives a snapshot; it is only
  // marked as not UTF-8.
  add("latin", {{"main.tex", "\\documentclass{article}\ncaf\xe9\n"}});
  EXPECT_FALSE(take("latin")->main_is_utf8);
  // These two bytes spell a slash in a longer form than needed, which UTF-8 forbids, so checking
  // lead and continuation bytes alone is not enough.
  add("overlong", {{"main.tex", "\\documentclass{article}\n\xc0\xaf\n"}});
  EXPECT_FALSE(take("overlong")->main_is_utf8);
  // The file ends after two bytes of a three-byte character, so the check must also notice a
  // sequence cut off by the end of the text.
  add("cut", {{"main.tex", "\\documentclass{article}\n\xe2\x82"}});
  EXPECT_FALSE(take("cut")->main_is_utf8);
}

TEST(Metadata, ReadsStrictly) {
  auto full = parse_metadata(R"({"name":"n","tags":[],"mainFile":"m.tex"})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->name, "n");
  EXPECT_EQ(full->tags, std::vector<std::string>{});
  // The parser returns the bare reason, and the listing puts `Invalid template.json: ` in front of
  // it. That is why the table of cases can match on the prefix while the full texts are fixed
  // here.
  EXPECT_EQ(parse_metadata(R"({"extra":1})").error(),
            "unknown field `extra`, expected one of `name`, `description`, `category`, `tags`, `mainFile`");
  EXPECT_EQ(parse_metadata(R"({"tags":null})").error(), "invalid type: null, expected a sequence for `tags`");
  EXPECT_EQ(parse_metadata(R"({"mainFile":"a","mainFile":"b"})").error(), "duplicate field `mainFile`");
  // The brackets are balanced, so this is valid JSON refused for its depth alone: 100 levels
  // against a limit of 64. The limit is reported ahead of the fact that the value is not an
  // object.
  EXPECT_EQ(parse_metadata(std::string(100, '[') + std::string(100, ']')).error(), "nested more than 64 levels deep");
  EXPECT_TRUE(has_visible_character(" a "));
  // The bytes after the tab are the ideographic space U+3000 and the no-break space U+00A0.
  // Trimming ASCII spaces alone would leave them, and a name made of nothing else would be shown
  // as blank.
  EXPECT_FALSE(has_visible_character(" \t\xe3\x80\x80\xc2\xa0"));
}

}  // namespace
}  // namespace lumora::templates
