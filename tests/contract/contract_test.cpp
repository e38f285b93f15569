// The contract with the page's fake host: every request of requests.json, in
// order, against the real core through the headless harness (and the desktop
// host's own commands with a stub window host). web/src/api/contract.test.ts
// runs the same table against the fake host.
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/agent/state.h"
#include "core/services/router.h"
#include "tests/fakes/code_host/code_host.h"
#include "tests/fakes/code_host/skills_repository.h"
#include "tests/fakes/code_host/tarball.h"
#include "tests/support/sandbox.h"

#ifdef LUMORA_CONTRACT_DESKTOP
#include "desktop/environment/commands.h"
#include "desktop/integration.h"
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Ordered, so that the shapes keep the key order they are written in.
OrderedJson load_table() {
  // A table that does not parse throws here, inside the fixture's constructor. The test then fails
  // with the parser's message instead of looping over no requests and passing.
  auto text = testing::read_file(fs::path(LUMORA_SOURCE_DIR) / "tests/contract/requests.json");
  auto parsed = parse_ordered_json(text);
  if (!parsed.ok()) throw std::runtime_error("requests.json: " + parsed.error());
  return *parsed;
}

// "$name" placeholders inside every string of a value.
struct Places {
  // Descending order puts a name before its own prefixes. With ID and ID2 both known, "$ID2" is
  // replaced first; the other way round, "$ID" would eat its start and leave a stray "2".
  std::map<std::string, std::string, std::greater<>> values;  // longest names first

  // The search goes on behind the inserted text, so a value that contains its own placeholder is
  // not expanded again and the loop ends. Names later in the order can still be replaced inside
  // that inserted text.
  std::string text(std::string s) const {
    for (const auto& [name, value] : values) {
      const std::string key = "$" + name;
      for (std::size_t at = 0; (at = s.find(key, at)) != std::string::npos; at += value.size())
        s.replace(at, key.size(), value);
    }
    return s;
  }
  // Walks the value and returns a copy with its strings expanded. Object keys stay as written and
  // in their order, because shape_mismatch compares key order; numbers, booleans and null pass
  // through unchanged.
  OrderedJson value(const OrderedJson& v) const {
    if (v.is_string()) return text(v.get<std::string>());
    if (v.is_array()) {
      OrderedJson out = OrderedJson::array();
      for (const OrderedJson& e : v) out.push_back(value(e));
      return out;
    }
    if (v.is_object()) {
      OrderedJson out = OrderedJson::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = value(it.value());
      return out;
    }
    return v;
  }
};

// Why `actual` does not have `shape`, or "" when it does (see "about" in the table).
std::string shape_mismatch(const OrderedJson& shape, const OrderedJson& actual, const std::string& at) {
  // The path grows with the recursion, so a deep mismatch is reported as, for example, "the
  // value.items[2].id is 7, not <string>".
  const std::string here = at.empty() ? "the value" : at;
  if (shape.is_string()) {
    const std::string s = shape.get<std::string>();
    // Builds the message from the placeholder itself. A string that is none of the placeholders
    // below falls through to the plain comparison at the end, so ordinary text in the table must
    // match exactly.
    auto is = [&](bool ok) { return ok ? std::string() : here + " is " + actual.dump() + ", not " + s; };
    if (s == "<any>") return "";
    if (s == "<string>") return is(actual.is_string());
    if (s == "<number>") return is(actual.is_number());
    if (s == "<boolean>") return is(actual.is_boolean());
    if (s == "<string|null>") return is(actual.is_string() || actual.is_null());
    if (s == "<number|null>") return is(actual.is_number() || actual.is_null());
    if (s == "<boolean|null>") return is(actual.is_boolean() || actual.is_null());
    if (s == "<uuid>") {
      // Accepts a lowercase version 4 UUID and nothing around it, since regex_match needs the
      // whole string. It is static so that the pattern is compiled once, not for each id.
      static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
      return is(actual.is_string() && std::regex_match(actual.get<std::string>(), uuid));
    }
  }
  // "$array" and "$unordered" have to be looked for before the general object case, which would
  // take them for literal keys. Here each element must have the one given shape; an empty array
  // passes.
  if (shape.is_object() && shape.contains("$array")) {
    if (!actual.is_array()) return here + " is " + actual.dump() + ", not an array";
    for (std::size_t i = 0; i < actual.size(); ++i)
      if (auto why = shape_mismatch(shape["$array"], actual[i], here + "[" + std::to_string(i) + "]"); !why.empty()) return why;
    return "";
  }
  if (shape.is_object() && shape.contains("$unordered")) {
    const OrderedJson& wanted = shape["$unordered"];
    // Equal sizes together with the `used` marks make this a one-to-one match: [1, 1] does not
    // accept [1, 2], because the second 1 finds its partner taken.
    if (!actual.is_array() || actual.size() != wanted.size())
      return here + " is " + actual.dump() + ", not " + std::to_string(wanted.size()) + " elements of " + wanted.dump();
    std::vector<bool> used(actual.size(), false);
    for (const OrderedJson& want : wanted) {
      bool found = false;
      // Each wanted shape takes the first free element that fits and keeps it. Specific shapes
      // therefore go before loose ones in the table: ["<any>", 1] rejects [1, 2], while [1,
      // "<any>"] accepts it.
      for (std::size_t i = 0; i < actual.size() && !found; ++i)
        if (!used[i] && shape_mismatch(want, actual[i], "").empty()) used[i] = found = true;
      if (!found) return here + " has no element like " + want.dump() + ": " + actual.dump();
    }
    return "";
  }
  if (shape.is_object()) {
    if (!actual.is_object()) return here + " is " + actual.dump() + ", not an object";
    // Keys are compared as ordered lists, so a missing, an extra or a moved key is a mismatch:
    // {"a", "b"} differs from {"b", "a"}. Checking this first also makes the lookup
    // actual[it.key()] below valid, since a const object must hold the key it is asked for.
    std::vector<std::string> wanted_keys, actual_keys;
    for (auto it = shape.begin(); it != shape.end(); ++it) wanted_keys.push_back(it.key());
    for (auto it = actual.begin(); it != actual.end(); ++it) actual_keys.push_back(it.key());
    if (wanted_keys != actual_keys) return here + " has the keys of " + actual.dump() + ", not those of " + shape.dump();
    for (auto it = shape.begin(); it != shape.end(); ++it)
      if (auto why = shape_mismatch(it.value(), actual[it.key()], here + "." + it.key()); !why.empty()) return why;
    return "";
  }
  if (shape.is_array()) {
    // A plain array in the table is a fixed-length list, compared position by position; "$array"
    // is the form for a list of unknown length.
    if (!actual.is_array() || actual.size() != shape.size()) return here + " is " + actual.dump() + ", not " + shape.dump();
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (auto why = shape_mismatch(shape[i], actual[i], here + "[" + std::to_string(i) + "]"); !why.empty()) return why;
    return "";
  }
  return shape == actual ? "" : here + " is " + actual.dump() + ", not " + shape.dump();
}

// Fixture that builds the world the table speaks of: its files, a code host, no agent and, in a
// desktop build, stub windows. gtest makes a new one for each test, so saved placeholders do not
// pass from one test to another.
class Contract : public ::testing::Test {
 protected:
  Contract() : table(load_table()) {
    // canonical() needs an existing path, so the folder is made first. "$SANDBOX" then stands for
    // the path with symbolic links resolved.
    root = fs::canonical(t.sandbox.make_dir("contract"));
    for (auto it = table["files"].begin(); it != table["files"].end(); ++it)
      t.sandbox.write_file("contract/" + it.key(), it.value().get<std::string>());
    places.values["SANDBOX"] = root.native();
    // No agent on this machine, whatever PATH or the login shell hold: the
    // fake host answers as the host does without one.
    agent::AgentSettings no_agent = agent::settings(t.backend);
    // The lookup fields alone are emptied; the other settings keep what the backend already had.
    no_agent.path_value = "";
    no_agent.login_shell = "";
    no_agent.fixed_candidates = std::vector<fs::path>{};
    agent::configure(t.backend, no_agent);
    places.values["HOME"] = t.home().native();
    serve_skills_repository();
#ifdef LUMORA_CONTRACT_DESKTOP
    // The stubs succeed without touching a real desktop and give fixed answers: an empty
    // clipboard, a light colour scheme, version 0.0.0. The answers thus do not depend on the
    // session in which the test runs.
    desktop::IntegrationHost host;
    host.create_window = [] { return Status{}; };
    host.set_theme = [](const std::string&, bool) { return Status{}; };
    host.clipboard_uris = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
    host.write_clipboard = [](const std::string&) { return Status{}; };
    host.desktop_color_scheme = [] { return std::string("light"); };
    host.scope = std::make_shared<desktop::ScopeState>(desktop::default_scope(t.home(), {}));
    host.home = t.home();
    host.app_version = "0.0.0";
    host.write_log = [](std::string_view) {};
    host.launch = [](const std::vector<std::string>&) { return Status{}; };
    host.path_value = [] { return std::string(); };
    host.login_paths = [] { return desktop::LoginShellPaths{}; };
    // Registered in the same command table as the core's commands, so a desktop build makes
    // CoversEveryCommandAndOperation ask for these too.
    desktop::register_integration_commands(t.table, host);
    // The environment commands look at a bare machine: no tools, no disk figures.
    desktop::environment::EnvironmentHost environment;
    environment.home = t.home();
    environment.emit_to_all = [](std::string, OrderedJson) {};
    environment.reveal = [](const fs::path&) { return Status{}; };
    environment.app_version = "0.0.0";
    // `home` is captured by value because the function is kept and called after this constructor
    // has returned. Each call builds a new Machine and passes on the shutdown signal it was given.
    environment.machine = [home = t.home()](const runtime::ShutdownSignal* shutdown) {
      desktop::environment::Machine m;
      m.platform = "linux";
      m.arch = "x86_64";
      m.os_version = "Debian GNU/Linux 12 (bookworm)";
      m.home = home;
      m.downloads = home / "Downloads";
      m.search = desktop::environment::ToolSearch{"", home, shutdown};
      m.texlive_root = home / "no-texlive";
      return m;
    };
    desktop::environment::register_environment_commands(t.table, environment);
#endif
  }

  // The skills repository of the table, as the code host serves it: the
  // archive of its main branch and each file raw.
  void serve_skills_repository() {
    // The archive holds its files under one top folder, while the raw addresses use the bare key.
    // A key "a/b.md" becomes "scientific-agent-skills-main/a/b.md" in the archive and "/a/b.md"
    // behind kRawFiles.
    const std::string top = "scientific-agent-skills-main/";
    std::vector<fakes::TarEntry> entries{{fakes::TarEntry::Type::folder, top}};
    for (auto it = table["skillsRepository"].begin(); it != table["skillsRepository"].end(); ++it) {
      const std::string text = it.value().get<std::string>();
      entries.push_back({fakes::TarEntry::Type::file, top + it.key(), text});
      code_host.route(std::string(fakes::kRawFiles) + "/" + it.key(), fakes::Reply{200, text});
    }
    const fakes::Reply archive{200, fakes::make_tar_gz(entries)};
    // The same bytes answer at three addresses, so the download works whichever of them is asked
    // for.
    for (const char* path : {fakes::kArchivePath, fakes::kCodeloadPath, fakes::kLegacyPath}) code_host.route(path, archive);
    fakes::clear_proxy_variables();
    fakes::point_settings_at(code_host, t.sandbox.path("data"));
    places.values["CODE_HOST"] = code_host.base("127.0.0.1");
  }

  testing::TestBackend t;
  fakes::FakeCodeHost code_host;
  OrderedJson table;
  fs::path root;
  Places places;
};

#ifdef LUMORA_CONTRACT_DESKTOP
// A constant rather than another #ifdef lets the test below compile its skipping code in both
// builds.
constexpr bool kWithDesktop = true;
#else
constexpr bool kWithDesktop = false;
#endif

// A request without a "host" member counts as one for the core.
bool desktop_request(const OrderedJson& request) { return request.value("host", "") == "desktop"; }

// Runs the table as one story on one backend: later requests may rely on the state and the saved
// placeholders that earlier ones left. Moving a request can therefore change the answers after it.
TEST_F(Contract, EveryRequestAnswersAsWritten) {
  if (!kWithDesktop) std::cout << "[ contract ] without the desktop host: its requests are skipped\n";
  for (const OrderedJson& request : table["requests"]) {
    const std::string name = request["name"];
    if (!kWithDesktop && desktop_request(request)) continue;
    // Placeholders are filled in just before the call, so values saved by the previous request are
    // already known. The dump and parse turn the ordered value into the plain Json passed to
    // invoke.
    const auto answer = t.invoke(request["command"], Json::parse(places.value(request["args"]).dump()));
    if (request.contains("error")) {
      // A request that succeeds or fails against the table ends the test, since those after it may
      // depend on its effect. A wrong shape is merely recorded, and the loop goes on.
      ASSERT_FALSE(answer.ok) << name << ": answered " << answer.value.dump();
      // Cloud-sync commands fail with an error object, the others with a text.
      if (request["error"].is_object()) {
        EXPECT_EQ(shape_mismatch(places.value(request["error"]), answer.error, "the error"), "") << name;
      } else {
        // Text errors are compared whole after the placeholders are filled in; shapes such as
        // "<string>" have no meaning here.
        EXPECT_EQ(answer.error, places.text(request["error"])) << name;
      }
      // The kind the page branches on, where the request names one.
      if (request.contains("kind")) {
        EXPECT_EQ(error_kind_name(answer.kind), request["kind"].get<std::string>()) << name;
      }
      continue;
    }
    ASSERT_TRUE(answer.ok) << name << ": " << answer.error.dump();
    EXPECT_EQ(shape_mismatch(places.value(request["ok"]), answer.value, ""), "") << name;
    if (request.contains("save")) {
      // "save" maps a placeholder name to a top-level string member of the answer: {"PROJECT":
      // "id"} makes "$PROJECT" stand for the returned id from the next request on.
      for (auto it = request["save"].begin(); it != request["save"].end(); ++it)
        places.values[it.key()] = answer.value[it.value().get<std::string>()].get<std::string>();
    }
  }
}

// Every command of the real host and every operation is in the table, so a
// new one cannot skip the contract (nor the fake host's answer to it).
TEST_F(Contract, CoversEveryCommandAndOperation) {
  // Collected without running anything, and including desktop requests in a build without the
  // desktop. Those extra names do no harm, because the checks go from the registered names to the
  // table and not back.
  std::set<std::string> commands;
  std::set<std::string> operations;
  for (const OrderedJson& request : table["requests"]) {
    commands.insert(request["command"].get<std::string>());
    if (request["command"] == "project_service" && request["args"].contains("operation"))
      operations.insert(request["args"]["operation"].get<std::string>());
  }
  for (const std::string& command : t.table.names()) EXPECT_TRUE(commands.contains(command)) << command;
  // This local name hides the fixture's `table` from here on; the JSON has been read by now.
  const services::OperationTable& table = services::operations(t.backend);
  for (const std::string& operation : table.names()) EXPECT_TRUE(operations.contains(operation)) << operation;
  // A family is a name prefix, not a full operation, so one operation in the table that starts
  // with it is enough.
  for (const std::string& family : table.families()) {
    bool covered = false;
    for (const std::string& operation : operations) covered = covered || operation.starts_with(family);
    EXPECT_TRUE(covered) << family;
  }
}

}  // namespace
}  // namespace lumora
