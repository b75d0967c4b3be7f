#pragma once

#include <string_view>

// The program's two ways to end: one when its work is done, one for an internal fault. Nothing
// else in the program ends the process.
namespace base {

// The end of a finished run, with `code` as the exit status: flushes the standard streams, runs
// the handlers registered with at_quick_exit and ends the process at once. Static destructors and
// atexit handlers do not run: WebKit's and GLib's threads may still use what they would destroy.
// In a build with LeakSanitizer the leak check runs first, as it would at a normal exit.
[[noreturn]] void exit_done(int code);

// An internal fault: prints the message to standard error and ends the process at once with
// abort, with no unwinding and no exit handlers.
[[noreturn]] void internal_fault(std::string_view message);

} // namespace base
