/*
 * Looks schemes up in one constant table, which both the special-scheme test and the default-port
 * query search through the same function.
 */
#pragma once

// The special schemes and their default ports, https://url.spec.whatwg.org/#special-scheme.

#include <cstdint>
#include <optional>
#include <string_view>

namespace url::detail {

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

inline constexpr SpecialScheme SPECIAL_SCHEMES[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// The comparison is exact, so "HTTP" finds nothing: pass the scheme in lower case. The result
// points into the static table.
inline const SpecialScheme* find_special_scheme(std::string_view scheme)
{
    for (const SpecialScheme& special : SPECIAL_SCHEMES) {
        if (special.name == scheme)
            return &special;
    }
    return nullptr;
}

inline bool is_special_scheme(std::string_view scheme) { return find_special_scheme(scheme) != nullptr; }

// Empty both for "file" and for a scheme outside the table; is_special_scheme tells them apart.
inline std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    const SpecialScheme* special = find_special_scheme(scheme);
    return special != nullptr ? special->default_port : std::nullopt;
}

} // namespace url::detail
