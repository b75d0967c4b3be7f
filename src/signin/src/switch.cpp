#include <cstdio>

#include <base/text.hpp>

#include "signin/signin.hpp"

namespace signin {

std::atomic<std::int64_t> LAST_SIGNED_OUT_AT {0};

void signin_log(std::string_view text)
{
    std::string line;
    line.reserve(SIGNIN_LOG_PREFIX.size() + text.size() + 1);
    line.append(SIGNIN_LOG_PREFIX).append(text).push_back('\n');
    // One write, so that lines of several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool shared_signin_enabled()
{
    auto value = base::env_utf8("TULVE_SHARED_SIGNIN");
    return !value || base::trim_unicode_space(*value) != "0";
}

bool claim_signed_out_stamp(std::int64_t stamp)
{
    std::int64_t seen = LAST_SIGNED_OUT_AT.load();
    while (stamp > seen) {
        // On failure `seen` becomes the value another check stored meanwhile; the loop ends as
        // soon as that is the same stamp or a newer one.
        if (LAST_SIGNED_OUT_AT.compare_exchange_weak(seen, stamp))
            return true;
    }
    return false;
}

std::string_view start_reason_word(StartReason reason)
{
    switch (reason) {
    case StartReason::NoRecord: return "no-record";
    case StartReason::Refused: return "refused";
    case StartReason::Offline: return "offline";
    case StartReason::Busy: return "busy";
    case StartReason::NoVault: return "no-vault";
    }
    return "no-vault";
}

} // namespace signin
