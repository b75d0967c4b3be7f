#pragma once

#include <string_view>

namespace base {

// An internal fault: prints the message to standard error and ends the process at once, with no
// unwinding and no exit handlers.
[[noreturn]] void internal_fault(std::string_view message);

} // namespace base
