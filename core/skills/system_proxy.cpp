/*
 * Holds one process-wide lookup function behind a mutex, so that threads may replace it and call
 * it at the same time.
 */
#include "core/skills/system_proxy.h"

#include <memory>
#include <mutex>

namespace lumora::skills {
namespace {

std::mutex lookup_mutex;
std::shared_ptr<const SystemProxyLookup> installed;

}  // namespace

void set_system_proxy_lookup(SystemProxyLookup lookup) {
  auto next = lookup ? std::make_shared<const SystemProxyLookup>(std::move(lookup)) : nullptr;
  std::lock_guard lock(lookup_mutex);
  installed = std::move(next);
}

std::optional<std::string> system_proxy_for(const std::string& url) {
  std::shared_ptr<const SystemProxyLookup> lookup;
  {
    std::lock_guard lock(lookup_mutex);
    // The copied pointer keeps the function alive after unlocking, so the lookup runs without
    // holding the lock.
    lookup = installed;
  }
  if (!lookup) return std::nullopt;
  return (*lookup)(url);
}

}  // namespace lumora::skills
