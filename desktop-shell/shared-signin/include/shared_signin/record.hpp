#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

// The sign-in that the ecosystem's desktop programs of one user share: who is signed in and the
// refresh token that keeps the session alive. It lives only as the secret of one keyring entry.
struct SharedRecord {
    std::uint8_t v = 1;
    std::string user_id;
    std::string refresh_token;
    std::int64_t updated_at = 0;

    // A new record stamped now, or nothing when the user id or the token breaks the record's rules.
    static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

    // The keyring secret: compact JSON with the members v, user_id, refresh_token, updated_at in
    // that order.
    std::string to_json() const;

    friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

inline constexpr std::uint8_t RECORD_VERSION = 1;
inline constexpr std::size_t USER_ID_MAX = 64;
inline constexpr std::size_t TOKEN_MIN = 16;
inline constexpr std::size_t TOKEN_MAX = 4096;

// True as soon as one byte lies outside the refresh token's character set (letters, digits and
// "+-./=_~"); false for an empty token.
bool token_has_bad_char(std::string_view token);

// Whether a user id obeys the record's rules: 1 to 64 letters, digits, "_" or "-".
bool is_valid_user_id(std::string_view user_id);

// Reads a stored secret: a JSON object (members in any order, unknown members skipped) or the
// positional array form, then checks the record's rules. Any text that is not a valid record
// gives nothing; that is never an error.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

} // namespace shared_signin
