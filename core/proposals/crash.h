// Named points of the application of a proposal, for the crash tests: with
// LUMORA_CRASH_AT set to a point's name the process kills itself there (the
// history's mechanism, history/crash.h). The history's own points of the
// recording transaction lie between the file writes and "proposal-applied".
//
// A fault point makes a step fail instead, with LUMORA_FAULT_AT naming it:
// the first time the process reaches it, or every time when the name ends
// in ":always". How the tests reach the failure paths of writing a document
// (a full disk, a folder that refuses the file) that a crash cannot.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace lumora::proposals {

inline constexpr std::string_view kFaultVariable = "LUMORA_FAULT_AT";
inline constexpr std::string_view kInjectedFault = "Injected failure at ";
inline constexpr std::string_view kFaultAlways = ":always";

// In the order an application reaches them (the file points repeat, one per
// file written: "proposal-file-1", "proposal-file-2", ...).
inline constexpr std::string_view kJournalWritten = "proposal-journal-written";
inline constexpr std::string_view kMarkedApplying = "proposal-applying";
inline constexpr std::string_view kFileWrittenPrefix = "proposal-file-";
inline constexpr std::string_view kMarkedApplied = "proposal-applied";
inline constexpr std::string_view kParentSuperseded = "proposal-parent-superseded";
inline constexpr std::string_view kWorkspacesReleased = "proposal-cleaned";
inline constexpr std::string_view kJournalDeleted = "proposal-journal-deleted";

// The creation of a proposal by a turn start, in order: its workspace
// written, its first baseline written, its record saved, then the turn's
// baseline written before the record says "running".
inline constexpr std::array<std::string_view, 4> kCreationCrashPoints = {
    "proposal-workspace-copied", "proposal-baseline-written", "proposal-created", "proposal-turn-baseline-written"};

// The name of the point after the n-th file (from 1).
std::string file_written_point(std::size_t n);

void crash_point(std::string_view name);
// Fails with kInjectedFault and the name when armed for `name`.
Status fault_point(std::string_view name);

}  // namespace lumora::proposals
