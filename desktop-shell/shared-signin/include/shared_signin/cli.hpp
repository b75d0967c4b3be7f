#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shared_signin {

inline constexpr std::string_view FLAG_SIGNIN_STATE = "--tulve-signin-state";
inline constexpr std::string_view FLAG_SIGNOUT = "--tulve-signout";

enum class CliMode { None, State, SignOut };

// The command-line sign-in mode of a whole command line (the program's name included): each flag
// is matched as a whole argument, byte for byte; the state flag wins when both are given.
CliMode cli_mode_from_args(std::span<const std::string> args);

// Prints "shared sign-in: signed in" or "... signed out" on standard output; exit code 0.
int cli_state_query();

// Runs the shared sign-out and prints its outcome: on standard output with exit code 0, or the
// failure line on standard error with exit code 2.
int cli_sign_out();

// Runs the mode (State or SignOut), flushes standard output and gives the exit code for the
// caller to end the process with. None prints nothing and gives nothing.
std::optional<int> run_signin_cli(CliMode mode);

} // namespace shared_signin
