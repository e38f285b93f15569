/*
 * Keeps one process-wide hook in an atomic pointer and calls it, when set, with the point's name.
 */
#include "core/skills/crash_points.h"

#include <atomic>

namespace lumora::skills {
namespace {
std::atomic<CrashHook> hook{nullptr};
}  // namespace

void set_crash_hook(CrashHook next) { hook.store(next); }

void crash_point(std::string_view point) {
  if (CrashHook h = hook.load()) h(point);
}

}  // namespace lumora::skills
