/*
 * Validates, trims and lower-cases text, with GLib stepping through UTF-8 and ICU doing the full
 * case mapping. is_utf8 is the gate for env_utf8 and trim_unicode_space, while the two
 * lower-casing functions take any bytes.
 */
#include "base/text.hpp"

#include <cstdlib>

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace base {

namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(gunichar c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

std::optional<std::string> env_utf8(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    std::string text(value);
    if (!is_utf8(text))
        return std::nullopt;
    return text;
}

bool is_utf8(std::string_view text)
{
    // Given an explicit length, GLib also rejects NUL bytes, so text with an embedded NUL counts
    // as invalid.
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string_view trim_unicode_space(std::string_view text)
{
    if (!is_utf8(text))
        return text;
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end) {
        if (!is_white_space(g_utf8_get_char(begin)))
            break;
        begin = g_utf8_next_char(begin);
    }
    // Stops at `begin`, so text of white space alone gives an empty view.
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !is_white_space(g_utf8_get_char(prev)))
            break;
        end = prev;
    }
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through intact.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string unicode_lower(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale maps 'I' to 'i', where a Turkish locale would give a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace base
