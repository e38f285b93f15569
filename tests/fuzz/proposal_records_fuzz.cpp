// Fuzz target for the proposal store's readers: `state.json` (the proposal
// record) and `application.json` (the application journal), both written by
// the backend and read back after any crash, and the id test that guards
// every path built from an id. The first input byte picks the reader.
//
// Property: a reader answers an error, or a record that writes out and reads
// back to the same text (nothing is lost or invented on the way). An id that
// passes the test is 36 characters of hexadecimal digits and hyphens, so it
// can never leave the proposals folder. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/proposals/ids.h"
#include "core/proposals/store.h"

namespace {

using namespace lumora::proposals;

[[noreturn]] void breach(const char* what, std::string_view input) {
  std::fprintf(stderr, "proposal record property broken: %s\n  input: \"%.*s\"\n", what,
               static_cast<int>(input.size()), input.data());
  std::abort();
}

void check_proposal(std::string_view text) {
  auto parsed = parse_proposal(text);
  if (!parsed.ok()) return;
  const std::string written = proposal_json(*parsed).dump(2);
  auto again = parse_proposal(written);
  if (!again.ok()) breach("a written record does not read back", text);
  if (proposal_json(*again).dump(2) != written) breach("a record changes on the way back", text);
}

void check_journal(std::string_view text) {
  auto parsed = parse_journal(text);
  if (!parsed.ok()) return;
  const std::string written = journal_text(*parsed);
  auto again = parse_journal(written);
  if (!again.ok()) breach("a written journal does not read back", text);
  if (journal_text(*again) != written) breach("a journal changes on the way back", text);
}

void check_id(std::string_view text) {
  if (!canonical_uuid(text)) return;
  if (text.size() != 36) breach("an accepted id of another length", text);
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) breach("an accepted id with another character", text);
  if (!check_proposal_id(text).ok() || !check_project_id(text).ok()) breach("the id checks disagree", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: check_proposal(text); break;
    case 1: check_journal(text); break;
    default: check_id(text); break;
  }
  return 0;
}
