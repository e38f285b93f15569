// The environment report: a golden report of a whole fake machine (a login
// shell that prints a banner, fake codex, node and npm), the rules as small
// cases, and one run on this computer.
#include "desktop/environment/report.h"

#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/latex/tools.h"
#include "tests/support/sandbox.h"

namespace lumora::desktop::environment {
namespace {

namespace fs = std::filesystem;
using lumora::testing::Sandbox;
using lumora::testing::write_script;

// The 64-bit type is needed because the sizes below, such as 500 * kGiB, do not fit in 32 bits.
constexpr std::uint64_t kGiB = 1ull << 30;

// A complete machine without TeX but with a working agent, node and npm. Tests change its scripts,
// files or disk space first and then pass machine() to build_report, so a case only spells out
// what differs.
struct FakeComputer {
  Sandbox sandbox;
  fs::path home = sandbox.make_dir("home");
  fs::path tools = sandbox.make_dir("tools");
  std::vector<fs::path> measured;
  // Total first, then free: 100 GiB and 3.5 GiB. TeX needs 6 GiB, so a test that leaves this alone
  // and has no TeX gets the diskLow issue.
  std::optional<DiskSpace> space = DiskSpace{100 * kGiB, 3 * kGiB + kGiB / 2};

  FakeComputer() {
    write_script(tools / "codex", "echo 'codex-cli 0.171.0'\n");
    write_script(tools / "node", "echo v20.11.1\n");
    // npm is asked two questions, and the script tells them apart by its first argument: "config"
    // gets the registry, anything else the version.
    write_script(tools / "npm", "if [ \"$1\" = config ]; then echo 'https://registry.npmmirror.com/'; else echo 10.2.4; fi\n");
  }

  // The TeX folders named here do not exist until a test creates them, so by default no engine is
  // found through them.
  Machine machine(const std::string& search_path) {
    Machine m;
    m.platform = "linux";
    m.arch = "x86_64";
    m.os_version = "Debian GNU/Linux 12 (bookworm)";
    m.home = home;
    m.downloads = home / "Downloads";
    m.search = ToolSearch{search_path, home, nullptr, std::chrono::seconds(5)};
    m.engine_folders = {sandbox.path("texbin")};
    m.texlive_root = sandbox.path("texlive");
    m.codex_folders = {home / ".local/bin", home / ".codex/bin"};
    // The lambda keeps a pointer to this object, so the FakeComputer must outlive the Machine and
    // stay in place. It reads space when called, so a change made after machine() still counts.
    m.measure = [this](const fs::path& path) {
      measured.push_back(path);
      return space;
    };
    return m;
  }
};

// The path as the merged search path gives it: from a login shell whose
// profile greets the user first.
std::string login_shell_path(FakeComputer& c) {
  // The greeting contains a path in the middle of a line, so the report only finds its tools if
  // the banner is told apart from the real path.
  const fs::path shell = write_script(c.sandbox.path("bin/fakesh"),
                                "echo 'Last login: Mon Dec 14 on pts/0 from 10.0.0.1'\n"
                                "echo 'Have a lot of fun... (see /etc/motd)'\n"
                                "printf '%s' '" + c.tools.native() + "'\n");
  PathInputs inputs;
  inputs.home = c.home;
  inputs.shell = shell;
  // With our own PATH empty, the tools folder can only come from the shell's answer.
  inputs.process_path = "";
  inputs.texlive_root = c.sandbox.path("texlive");
  inputs.machine = "x86_64";
  const std::string path = compute_effective_path(inputs);
  // Only the start is checked, because folders that exist on the real computer may follow.
  EXPECT_TRUE(path.starts_with(c.tools.native())) << path;
  return path;
}

// Each round searches from the beginning again, so the value must not contain the name and the
// name must not be empty, or the loop would not end. With $HOME as /tmp/h, "$HOME/Downloads"
// becomes "/tmp/h/Downloads".
std::string substitute(std::string text, const std::string& name, const std::string& value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

// Pins the whole JSON text, including key order, indentation and the nulls for missing values. A
// changed field or mirror has to be changed here too.
TEST(EnvironmentReport, GoldenReportOfAFakeMachine) {
  FakeComputer c;
  fs::create_directories(c.home / ".codex");
  // There is a config file but no auth.json. The report then says configured but not logged in,
  // and raises no loggedOut issue.
  std::ofstream(c.home / ".codex/config.toml") << "model = \"x\"\n";
  const EnvironmentReport report = build_report(c.machine(login_shell_path(c)), std::nullopt);
  // The sandbox folders differ from run to run, so they stand as $HOME and $TOOLS until
  // substituted. The disk numbers follow from the fake machine: 3.5 GiB free is 3758096384 bytes,
  // less than the 6442450944 (6 GiB) that TeX needs. The agent is installed and so adds 0.
  const std::string golden = substitute(substitute(R"json({
  "os": {
    "platform": "linux",
    "arch": "x86_64",
    "version": "Debian GNU/Linux 12 (bookworm)",
    "homeDir": "$HOME",
    "downloadsDir": "$HOME/Downloads"
  },
  "tex": {
    "installed": false,
    "distribution": null,
    "engines": [],
    "version": null,
    "binDir": null,
    "cmSuper": null
  },
  "codex": {
    "installed": true,
    "path": "$TOOLS/codex",
    "version": "codex-cli 0.171.0",
    "loggedIn": false,
    "configured": true,
    "configPath": "$HOME/.codex/config.toml",
    "nodeVersion": "v20.11.1",
    "npmVersion": "10.2.4",
    "npmRegistry": "https://registry.npmmirror.com/",
    "nodePath": "$TOOLS/node",
    "npmPath": "$TOOLS/npm"
  },
  "disk": {
    "path": "$HOME",
    "freeBytes": 3758096384,
    "totalBytes": 107374182400,
    "requiredBytes": 6442450944,
    "sufficient": false
  },
  "mirrors": [
    {
      "id": "tuna",
      "label": "清华大学 TUNA",
      "region": "cn",
      "mactexUrl": "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/mac/mactex/MacTeX.pkg",
      "texliveInstallerUrl": "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz",
      "miktexUrl": "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/win32/miktex/setup/windows-x64/",
      "npmRegistry": "https://registry.npmmirror.com",
      "nodeDistUrl": "https://npmmirror.com/mirrors/node/"
    },
    {
      "id": "ustc",
      "label": "中国科学技术大学 USTC",
      "region": "cn",
      "mactexUrl": "https://mirrors.ustc.edu.cn/CTAN/systems/mac/mactex/MacTeX.pkg",
      "texliveInstallerUrl": "https://mirrors.ustc.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz",
      "miktexUrl": "https://mirrors.ustc.edu.cn/CTAN/systems/win32/miktex/setup/windows-x64/",
      "npmRegistry": "https://registry.npmmirror.com",
      "nodeDistUrl": "https://npmmirror.com/mirrors/node/"
    },
    {
      "id": "official",
      "label": "CTAN / npm (official)",
      "region": "global",
      "mactexUrl": "https://ctan.org/tex-archive/systems/mac/mactex",
      "texliveInstallerUrl": "https://mirror.ctan.org/systems/texlive/tlnet/install-tl-unx.tar.gz",
      "miktexUrl": "https://miktex.org/download",
      "npmRegistry": "https://registry.npmjs.org",
      "nodeDistUrl": "https://nodejs.org/dist/"
    }
  ],
  "texRequiredBytes": 6442450944,
  "codexRequiredBytes": 0,
  "issues": [
    "texMissing",
    "diskLow"
  ]
})json",
                                                   "$HOME", c.home.native()),
                                        "$TOOLS", c.tools.native());
  // OrderedJson keeps keys in the order they were added, which makes comparing text with text
  // possible.
  EXPECT_EQ(OrderedJson(report).dump(2), golden);
}

// Any engine makes TeX count as installed, but version, folder and distribution are read from
// pdflatex only.
TEST(EnvironmentReport, TexDetailsComeFromPdflatexAlone) {
  FakeComputer c;
  // A TeX Live of its own, on no search path: found through its year folder.
  const fs::path texbin = c.sandbox.path("texlive/2024/bin/x86_64-linux");
  // The second line must not reach the version, which is the first line of the output alone.
  write_script(texbin / "pdflatex", "printf 'pdfTeX 3.141592653-2.6-1.40.26 (TeX Live 2024)\\nkpathsea version 6.4.0\\n'\n");
  write_script(texbin / "lualatex", "echo lualatex\n");
  // A second, older year without programs must not keep the 2024 engines from being found.
  fs::create_directories(c.sandbox.path("texlive/2023/bin/x86_64-linux"));
  TexInfo tex = build_report(c.machine(c.tools.native()), std::nullopt).tex;
  EXPECT_TRUE(tex.installed);
  EXPECT_EQ(tex.engines, (std::vector<std::string>{"pdflatex", "lualatex"}));
  EXPECT_EQ(tex.version, "pdfTeX 3.141592653-2.6-1.40.26 (TeX Live 2024)");
  // The folder is the one that holds pdflatex, although that folder is on no search path.
  EXPECT_EQ(tex.bin_dir, texbin.native());
  EXPECT_EQ(tex.distribution, "texlive");

  // Only tectonic: installed, but nothing to tell the details from.
  FakeComputer t;
  write_script(t.tools / "tectonic", "echo tectonic 0.15\n");
  EnvironmentReport only = build_report(t.machine(t.tools.native()), std::nullopt);
  EXPECT_TRUE(only.tex.installed);
  EXPECT_EQ(only.tex.engines, std::vector<std::string>{"tectonic"});
  EXPECT_EQ(only.tex.version, std::nullopt);
  EXPECT_EQ(only.tex.bin_dir, std::nullopt);
  EXPECT_EQ(only.tex.distribution, std::nullopt);
  // Tectonic alone is enough to need no further space for TeX.
  EXPECT_EQ(only.tex_required_bytes, 0u);
}

// The T1 fonts are looked up with the kpsewhich beside pdflatex: missing, they are an issue to fix.
TEST(EnvironmentReport, TheT1FontsAreChecked) {
  // Three answers are kept apart: found, not found, and unknown because there is no kpsewhich to
  // ask. Only a definite "not found" becomes an issue. The first script answers to sfrm1200.pfb
  // alone, so asking for another file would fail the case.
  const struct {
    const char* kpsewhich;  // script body, or none
    std::optional<bool> cm_super;
    bool issue;
  } cases[] = {
      {"[ \"$1\" = sfrm1200.pfb ] && echo /usr/share/texmf/fonts/type1/public/cm-super/sfrm1200.pfb\n", true, false},
      {"exit 1\n", false, true},
      {nullptr, std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakeComputer computer;
    const fs::path texbin = computer.sandbox.path("texbin");
    write_script(texbin / "pdflatex", "echo 'pdfTeX 3.14 (TeX Live 2022/Debian)'\n");
    if (c.kpsewhich) write_script(texbin / "kpsewhich", c.kpsewhich);
    const EnvironmentReport report = build_report(computer.machine(computer.tools.native()), std::nullopt);
    // A null char pointer must not be streamed, so the case without a script gets a text of its
    // own.
    EXPECT_EQ(report.tex.cm_super, c.cm_super) << (c.kpsewhich ? c.kpsewhich : "no kpsewhich");
    // The list is searched instead of compared whole, because this machine has no login files and
    // so reports loggedOut as well.
    const bool issue = std::find(report.issues.begin(), report.issues.end(), "cmSuperMissing") != report.issues.end();
    EXPECT_EQ(issue, c.issue) << (c.kpsewhich ? c.kpsewhich : "no kpsewhich");
  }
}

// The path can settle the distribution without a version. For a path like /usr/bin that says
// nothing, the version text has to name TeX Live, and where neither helps the answer stays empty.
TEST(EnvironmentReport, DistributionRules) {
  const struct {
    const char* path;
    std::optional<std::string> version;
    std::optional<std::string> distribution;
  } cases[] = {
      {"/usr/local/texlive/2024/bin/x86_64-linux/pdflatex", std::nullopt, "texlive"},
      {"/opt/MiKTeX/bin/pdflatex", std::nullopt, "miktex"},
      {"/Library/TeX/texbin/pdflatex", std::nullopt, "mactex"},
      {"/usr/bin/pdflatex", "pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian) (preloaded format=pdflatex)", "texlive"},
      {"/usr/bin/pdflatex", "pdfTeX 3.14 (some other TeX)", std::nullopt},
      {"/usr/bin/pdflatex", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tex_distribution(c.path, c.version), c.distribution) << c.path;
}

// Each block builds its own machine, so files and scripts changed in one case cannot leak into the
// next.
TEST(EnvironmentReport, AgentNodeAndDiskRules) {
  {
    // No agent: its space is needed; nothing logged in is no separate issue.
    FakeComputer c;
    fs::remove(c.tools / "codex");
    fs::remove(c.tools / "node");
    // npm prints the word "undefined" for a setting that has no value. It must become a missing
    // registry, not a registry of that name.
    write_script(c.tools / "npm", "if [ \"$1\" = config ]; then echo undefined; else echo 10.2.4; fi\n");
    c.space = std::nullopt;  // not measurable
    EnvironmentReport r = build_report(c.machine(c.tools.native()), std::string());
    // The order of the issues is part of the check. There is no loggedOut here even though no
    // login file exists, since without an agent there is nothing to log in to.
    EXPECT_EQ(r.issues, (std::vector<std::string>{"texMissing", "codexMissing", "nodeMissing"}));
    EXPECT_EQ(r.codex_required_bytes, kCodexBytes);
    // Both TeX and the agent are missing, so their needs are added up.
    EXPECT_EQ(r.disk.required_bytes, kTexBytesOther + kCodexBytes);
    EXPECT_EQ(r.codex.npm_registry, std::nullopt);
    EXPECT_EQ(r.codex.npm_version, "10.2.4");
    // An unmeasurable disk reports 0 bytes free but still counts as sufficient, so no diskLow
    // warning comes from a failed measurement.
    EXPECT_EQ(r.disk.free_bytes, 0u);
    EXPECT_TRUE(r.disk.sufficient);
    EXPECT_EQ(r.disk.path, c.home.native());  // an empty baseDir is the home folder
  }
  {
    // The agent outside the search path, in a usual folder; neither login file.
    FakeComputer c;
    write_script(c.home / ".codex/bin/codex", "echo codex 1\n");
    fs::remove(c.tools / "codex");
    c.space = DiskSpace{500 * kGiB, 400 * kGiB};
    // Neither this file nor its folder exists. The path is reported and handed to the measuring
    // function unchanged.
    const std::string base = c.sandbox.path("new/Installer.pkg").native();
    EnvironmentReport r = build_report(c.machine(c.tools.native()), base);
    EXPECT_EQ(r.codex.path, (c.home / ".codex/bin/codex").native());
    EXPECT_EQ(r.issues, (std::vector<std::string>{"texMissing", "loggedOut"}));
    EXPECT_EQ(r.disk.path, base);
    // Comparing the whole list also shows that the disk is measured exactly once.
    EXPECT_EQ(c.measured, std::vector<fs::path>{base});
    EXPECT_TRUE(r.disk.sufficient);
  }
  {
    // Logged in: no login issue; a node that fails is missing although found.
    FakeComputer c;
    fs::create_directories(c.home / ".codex");
    std::ofstream(c.home / ".codex/auth.json") << "{}";
    // This replaces the working script. The path of node stays in the report, but without a
    // version it is treated as missing.
    write_script(c.tools / "node", "exit 3\n");
    EnvironmentReport r = build_report(c.machine(c.tools.native()), std::nullopt);
    EXPECT_TRUE(r.codex.logged_in);
    EXPECT_EQ(r.codex.node_path, (c.tools / "node").native());
    EXPECT_EQ(r.codex.node_version, std::nullopt);
    // The disk was left at its default of 3.5 GiB, hence diskLow at the end.
    EXPECT_EQ(r.issues, (std::vector<std::string>{"texMissing", "nodeMissing", "diskLow"}));
  }
}

// PRETTY_NAME wins over NAME even when it comes later in the text, and NAME is the fallback.
TEST(EnvironmentReport, DistributionNameFromOsRelease) {
  EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_name("NAME=Fedora\n"), "Fedora");
  // As file text the value is 'Say \"hi\"'. The outer quotes go, and the backslashes are removed
  // even within single quotes.
  EXPECT_EQ(os_release_name("PRETTY_NAME='Say \\\"hi\\\"'\n"), "Say \"hi\"");
  EXPECT_EQ(os_release_name("# nothing\n"), std::nullopt);
}

TEST(EnvironmentReport, MirrorsAreHttps) {
  const auto& mirrors = mirror_table();
  ASSERT_EQ(mirrors.size(), 3u);
  for (const Mirror& m : mirrors) {
    // The braces build a temporary list of string copies that lives for the whole loop, so the
    // reference stays valid.
    for (const std::string& url : {m.mactex_url, m.texlive_installer_url, m.miktex_url, m.npm_registry, m.node_dist_url})
      EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(m.texlive_installer_url.ends_with("/systems/texlive/tlnet/install-tl-unx.tar.gz"));
  }
}

// This computer: Linux, and Debian's TeX Live when it is installed.
TEST(EnvironmentReport, RealRunOnThisComputer) {
  Sandbox sandbox;
  // HOME may be unset, and a null pointer cannot be turned into a path or string, so an empty one
  // takes its place.
  const char* home = std::getenv("HOME");
  const EnvironmentReport report = build_report(this_machine(home ? home : "", nullptr), std::nullopt);
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(report.os.platform, "linux");
  EXPECT_EQ(report.os.arch, names.machine);
  EXPECT_FALSE(report.os.version.empty());
  EXPECT_GT(report.disk.total_bytes, 0u);
  // The skip comes after the general checks, so a computer without TeX still tests its system and
  // disk values. It leaves the test here.
  if (!latex::find_texlive_binary("pdflatex").ok()) GTEST_SKIP() << "no TeX here";
  EXPECT_TRUE(report.tex.installed);
  EXPECT_EQ(report.tex.distribution, "texlive");
  // This has to be an ASSERT: the next line reads through the optional, which must hold a value.
  ASSERT_TRUE(report.tex.version);
  EXPECT_NE(report.tex.version->find("TeX Live"), std::string::npos);
  // The set-up installs the T1 fonts (scripts/install-deps.sh).
  EXPECT_EQ(report.tex.cm_super, true);
}

}  // namespace
}  // namespace lumora::desktop::environment
