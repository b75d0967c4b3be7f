#pragma once

// The shell's use of the shared sign-in, apart from the window: the switch, the newest sign-out
// this process has seen or caused, the sign-in log, the start-up sign-in and the jobs of the
// sign-in commands.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace signin {

inline constexpr std::string_view SIGNIN_LOG_PREFIX = "[tulve-signin] ";

// Writes "[tulve-signin] ", the text and a line feed to standard error in one write. Only the
// fixed event texts go here: never a token, a ticket or an error text of the keyring or network.
void signin_log(std::string_view text);

// The shared sign-in is off only when TULVE_SHARED_SIGNIN is set, valid UTF-8, and exactly "0"
// once Unicode white space is trimmed at both ends.
bool shared_signin_enabled();

// The stamp of the newest sign-out that this process has seen or caused.
extern std::atomic<std::int64_t> LAST_SIGNED_OUT_AT;

// Takes `stamp` as the newest sign-out when it is greater than LAST_SIGNED_OUT_AT, in one
// compare-and-exchange: of several checks that see the same new stamp at once, exactly one gets
// true, so each sign-out is acted on once.
bool claim_signed_out_stamp(std::int64_t stamp);

// Why the start-up sign-in gave up, and the word its log line carries.
enum class StartReason { NoRecord, Refused, Offline, Busy, NoVault };
std::string_view start_reason_word(StartReason reason);

// The start-up sign-in: when another program of the ecosystem holds the shared sign-in, turns the
// shared record into a ticket and gives the hand-off address that signs the web view in and then
// leads to the path of `start_address`; nothing when the window should open the start address.
// It blocks for the lock, a keyring read, two service calls and a keyring write, and writes one
// log line.
std::optional<std::string> start_shared_signin(std::string_view start_address);

// The result of a sign-in command's job: a flag, or the code that the page's promise is rejected
// with.
using JobResult = tl::expected<bool, std::string>;

// Each job runs on a blocking-pool thread, takes the device lock in `dir` where it writes, and
// writes one log line.
//
// Mint: the page's access token becomes a ticket, the ticket a session, whose refresh token is
// stored as the shared record.
JobResult tulve_signin_mint_job(std::filesystem::path dir, std::string access_token);
// Share ("adopt"): the page's ticket becomes a session, stored as the shared record.
JobResult tulve_signin_share_job(std::filesystem::path dir, std::string ticket);
// Forget: the shared sign-out; the flag says whether a shared record existed.
JobResult tulve_signin_forget_job(std::filesystem::path dir);

} // namespace signin
