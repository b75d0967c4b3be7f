#include "base/fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace base {

void internal_fault(std::string_view message)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace base
