/*
 * Puts the "[skills] " prefix and newline on the standard error copy only; the page gets the bare
 * line.
 */
#include "core/skills/install_log.h"

#include <cstdio>
#include <string>

#include "core/skills/events.h"

namespace lumora::skills {

void emit_log(const OperationContext& ctx, std::string_view line) {
  std::string text = "[skills] ";
  text.append(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  ctx.events.emit(install_log_event(line));
}

}  // namespace lumora::skills
