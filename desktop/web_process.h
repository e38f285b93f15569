// What the window's page process gets from us: a small WebKit extension,
// loaded into each page process, that makes JavaScriptCore's thread
// suspension keep errno. JavaScriptCore's collector stops the page's threads,
// the main thread among them, with a signal whose handler ends in sigsuspend
// and so leaves errno at EINTR in whatever the thread was doing. Skia checks
// errno after parsing each number of the shaders it builds while painting,
// so one such stop at the wrong instant failed a built-in shader ("integer is
// too large: 255") and Skia aborted the page's process.
#pragma once

#include <filesystem>

namespace lumora::desktop {

// The variable JavaScriptCore reads for the signal it suspends threads with.
inline constexpr const char* kSuspendSignalVariable = "JSC_SIGNAL_FOR_GC";

// That signal: SIGUSR1 unless `configured` (the variable's value, or null)
// names another, read as JavaScriptCore reads it.
int thread_suspend_signal(const char* configured);

// Puts a wrapper around the handler installed for `signal` that restores
// errno when the handler returns, keeping its mask and flags. False when no
// handler taking siginfo is installed or it is already wrapped; only one
// signal can be wrapped per process.
bool keep_errno_across(int signal);

// Has a fatal signal (a fault, an abort) write, before it ends the process,
// which signal it was, in which thread, and that thread's backtrace to
// standard error, between a line starting "[web process] fatal signal" and
// "[web process] end of backtrace": WebKit's page process otherwise dies
// without a word. A handler already installed for such a signal keeps the
// first say: JavaScriptCore's turns faults in WebAssembly memory into
// exceptions, and puts the default action back for the ones it does not
// handle. False when it could not be installed for every signal.
bool report_fatal_signals();

// The folder the extension is installed in, beside the executable
// (empty when the executable's own path cannot be read).
std::filesystem::path web_extension_folder();

}  // namespace lumora::desktop
