/*
 * Compares each point a thread reaches, plain or prefixed with its current scope, with one name
 * read from the environment once per process.
 */
#include "core/base/crash_point.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace lumora {
namespace {

thread_local std::string_view current_scope;

const std::string& armed() {
  static const std::string value = [] {
    const char* text = std::getenv(std::string(kCrashVariable).c_str());
    return std::string(text ? text : "");
  }();
  return value;
}

}  // namespace

void crash_point(std::string_view name) {
  const std::string& point = armed();
  if (point.empty()) return;
  // Matches "scope:name" piecewise without building a string: "a:bc" needs size 1 + 1 + 2.
  const bool scoped = !current_scope.empty() && point.size() == current_scope.size() + 1 + name.size() &&
                      point.starts_with(current_scope) && point[current_scope.size()] == ':' && point.ends_with(name);
  if (point == name || scoped) ::kill(::getpid(), SIGKILL);
}

// Only a view is kept, so the scope's text must outlive this object.
CrashScope::CrashScope(std::string_view scope) : outer_(current_scope) { current_scope = scope; }

CrashScope::~CrashScope() { current_scope = outer_; }

}  // namespace lumora
