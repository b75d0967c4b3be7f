#include "startup.hpp"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <base/text.hpp>
#include <settings.hpp>
#include <shared_signin/locale.hpp>
#include <url/url.hpp>

namespace shell {

const std::string_view PANEL_URL = settings::PANEL_URL;

namespace {

bool is_c0_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// The first non-blank piece of LANGUAGE, trimmed, when there is one.
std::optional<std::string> language_tag()
{
    auto language = base::env_utf8("LANGUAGE");
    if (!language)
        return std::nullopt;
    std::string_view rest = base::trim_unicode_space(*language);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view piece = base::trim_unicode_space(rest.substr(0, colon));
        if (!piece.empty())
            return std::string(piece);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool needs_unicode_escape(UChar32 c)
{
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
        return true;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    case U_SPACE_SEPARATOR:
        return c != ' ';
    default:
        return false;
    }
}

} // namespace

bool begins_with_http(std::string_view text)
{
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    std::string prefix;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        prefix += c;
        if (prefix.size() == 4)
            break;
    }
    return base::ascii_lower(prefix) == "http";
}

std::string choose_start_address(std::span<const std::string> args)
{
    std::string panel(PANEL_URL);
    if (args.size() < 2 || !base::is_utf8(args[1]))
        return panel;
    auto candidate = url::parse(args[1]);
    auto reference = url::parse(PANEL_URL);
    if (!candidate || !reference || candidate->scheme() != "https")
        return panel;
    if (!candidate->host() || !reference->host() || *candidate->host() != *reference->host())
        return panel;
    return args[1];
}

std::string product_title()
{
    const std::string english(settings::TITLE_EN);
    const std::string persian(settings::TITLE_FA);

    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = base::env_utf8(name);
        if (!value)
            continue;
        std::string_view trimmed = base::trim_unicode_space(*value);
        if (!trimmed.empty()) {
            locale = std::string(trimmed);
            break;
        }
    }
    if (!locale)
        return english;
    if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C."))
        return english;

    std::string tag = language_tag().value_or(*locale);
    if (shared_signin::is_persian_locale(tag))
        return persian;
    if (base::trim_unicode_space(english).empty())
        return persian;
    return english;
}

std::string boot_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = base::env_utf8(name);
        if (!value)
            continue;
        std::string_view head(*value);
        head = head.substr(0, head.find_first_of("_.-@"));
        std::string lower = base::unicode_lower(head);
        if (lower.size() == 2)
            return lower;
    }
    return "";
}

std::string quoted_string(std::string_view value)
{
    std::string out = "\"";
    int32_t at = 0;
    const auto length = static_cast<int32_t>(value.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    while (at < length) {
        int32_t start = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) {
            // Not UTF-8: stands for U+FFFD, as a lossy decoding would read it.
            out += "\\u{fffd}";
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case 0: out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        if (needs_unicode_escape(c)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out.append(value.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        }
    }
    out += '"';
    return out;
}

std::string main_init_script(std::string_view start_address, std::string_view boot_lang, std::string_view bridge)
{
    std::string script = "window.__TQ_PANEL_URL=" + quoted_string(start_address) + ";\n";
    script += "window.__TQ_BOOT_LANG=" + quoted_string(boot_lang) + ";\n";
    script += bridge;
    return script;
}

std::string extra_init_script(std::string_view bridge)
{
    std::string script = "window.__TQ_PANEL_URL=" + quoted_string(PANEL_URL) + ";\n";
    script += bridge;
    return script;
}

} // namespace shell
