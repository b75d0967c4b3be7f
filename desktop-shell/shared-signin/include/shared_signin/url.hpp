#pragma once

#include <string>
#include <string_view>

#include <settings.hpp>

namespace shared_signin {

// The sign-in service's origin: "https://" and the ecosystem's application host, no trailing "/".
inline constexpr std::string_view ECOSYSTEM_ORIGIN = settings::ECOSYSTEM_ORIGIN;

// The hand-off page that redeems `ticket` in the web view and then sends it to `next_path` on the
// same origin.
std::string session_url(std::string_view ticket, std::string_view next_path);

// Percent-encodes every byte outside RFC 3986's unreserved set, as two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, reduced so that it always begins with exactly one
// "/": the hand-off can then only lead to a path on the ecosystem's origin.
std::string sanitize_next_path(std::string_view address);

} // namespace shared_signin
