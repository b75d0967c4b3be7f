#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The value of an environment variable, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> env_utf8(const char* name);

// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end. Invalid UTF-8
// is left as it stands.
std::string_view trim_unicode_space(std::string_view text);

// ASCII lower-casing: A to Z become a to z, every other byte is unchanged.
std::string ascii_lower(std::string_view text);

// Full Unicode lower-casing (one character may become several), the same whatever the user's
// locale. Invalid UTF-8 sequences come back as U+FFFD.
std::string unicode_lower(std::string_view text);

} // namespace base
