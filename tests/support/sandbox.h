// Test fixtures: a temporary folder removed afterwards, and a backend over
// temporary data, home and temp folders with the core's command table.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/api/install.h"
#include "core/dispatch/dispatch.h"
#include "core/events/events.h"

namespace lumora::testing {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const { return root_ / relative; }
  std::filesystem::path make_dir(std::string_view relative) const;
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& path);

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A shell script at `path` ("#!/bin/sh" and `body`), executable, its folders
// made: a fake program for a test.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

// Collects every event the backend emits.
struct EventLog {
  std::mutex mutex;
  std::vector<BackendEvent> events;
  EventSink sink();
  std::vector<BackendEvent> snapshot();
  // The events named `name`, in the order emitted.
  std::vector<BackendEvent> named(std::string_view name);
};

// The warning of a "project-history" event (null in its payload when none).
std::optional<std::string> history_warning(const BackendEvent& event);

class TestBackend {
 public:
  TestBackend();
  ~TestBackend();  // shuts the backend down

  Sandbox sandbox;                      // data/, home/, temp/ and anything a test adds
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  Backend backend;
  dispatch::CommandTable table = core_commands(backend);

  dispatch::Answer invoke(std::string name, Json args = Json::object());
  // The value of a successful call; otherwise ends the test at once, with the
  // call's error text (an exception that GoogleTest reports).
  OrderedJson ok(std::string name, Json args = Json::object());
  // The error text of a failed call; fails the test when the call succeeded.
  std::string error(std::string name, Json args = Json::object());
  std::filesystem::path home() const { return sandbox.path("home"); }
};

}  // namespace lumora::testing
