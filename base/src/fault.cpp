#include "base/fault.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace base {

void exit_done(int code)
{
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // quick_exit skips the end-of-process leak check, which runs from an atexit handler.
    __lsan_do_leak_check();
#endif
    std::quick_exit(code);
}

void internal_fault(std::string_view message)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace base
