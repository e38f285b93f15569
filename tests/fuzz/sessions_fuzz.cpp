// Fuzz target for the reader of "sessions.json".
//
// Property: any input is either refused with a text or read as a list that,
// written the way the file is written, reads back the same. Any breach aborts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/agent/sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = agent::parse_sessions(text);
  if (!list.ok()) {
    if (list.error().empty()) std::abort();
    return 0;
  }
  OrderedJson array = OrderedJson::array();
  for (const agent::Session& session : *list) array.push_back(session);
  auto written = dump_pretty(array);
  if (!written.ok()) std::abort();
  auto again = agent::parse_sessions(*written);
  if (!again.ok() || again->size() != list->size()) std::abort();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& a = (*list)[i];
    const auto& b = (*again)[i];
    if (a.project_id != b.project_id || a.id != b.id || a.title != b.title) std::abort();
  }
  return 0;
}
