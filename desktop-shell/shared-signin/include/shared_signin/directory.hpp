#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace shared_signin {

inline constexpr std::string_view SIGNIN_DIR_PREFIX = "tulve-signin-";
inline constexpr std::string_view SIGNED_OUT_FILE = "signed-out-at";

// The sign-in directory that every desktop program of the ecosystem shares for one user:
// TULVE_SIGNIN_DIR when set and not empty, else "tulve-signin-" and a hash of HOME under
// XDG_RUNTIME_DIR or the temporary directory. It creates nothing.
std::filesystem::path shared_signin_dir();

// The hash that names the directory: FNV-1a over the bytes in 32-bit arithmetic, but with the low
// 32 bits of the 64-bit offset basis and prime, as the ecosystem's other programs compute it.
std::uint32_t signin_dir_hash(std::string_view bytes);

// The stamp of the last sign-out in the directory's marker, or 0 when there is none or it cannot
// be read as a decimal signed 64-bit number.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Parses a marker's text: Unicode white space around an optional sign and ASCII digits.
std::int64_t parse_signed_out_stamp(std::string_view text);

// Writes a new sign-out stamp, always larger than the one before it. Failures are silent: a
// sign-out must not fail because the marker could not be written.
void write_signed_out_at(const std::filesystem::path& dir);

// The stamp that follows `previous` when the wall clock reads `now`.
std::int64_t next_signed_out_stamp(std::int64_t previous, std::int64_t now);

// Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
std::int64_t now_millis();

} // namespace shared_signin
