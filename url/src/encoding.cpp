/*
 * Converts URL text between raw bytes, percent-encoded form and code points. Encoding works byte
 * by byte: the string overload hands each byte to the single-byte one, which asks in_encode_set
 * whether to escape it. Repair of ill-formed UTF-8 chains utf8_decode, which substitutes U+FFFD,
 * with utf8_encode, which checks nothing itself. No state survives between calls, so order does
 * not matter.
 */
#include "encoding.hpp"

#include <string_view>

namespace url::detail {

namespace {

bool contains(std::string_view set, unsigned char byte)
{
    return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

} // namespace

// https://url.spec.whatwg.org/#c0-control-percent-encode-set and the sets built on it: each is
// the C0 control percent-encode set (C0 controls and everything above '~') plus the characters
// listed for it.
bool in_encode_set(unsigned char byte, EncodeSet set)
{
    if (byte < 0x20 || byte > 0x7E)
        return true;
    // '%' is in none of these lists, so an existing "%20" passes through instead of turning into
    // "%2520".
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return contains(" \"<>`", byte);
    case EncodeSet::Query:
        return contains(" \"#<>", byte);
    case EncodeSet::SpecialQuery:
        return contains(" \"#<>'", byte);
    case EncodeSet::Path:
        return contains(" \"#<>?`{}", byte);
    case EncodeSet::Userinfo:
        return contains(" \"#<>?^`{}/:;=@[\\]|", byte);
    }
    return true;
}

void append_percent_encoded(std::string& out, char byte, EncodeSet set)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Where char is signed, a byte such as 0xC3 is negative and would index outside HEX; unsigned,
    // it gives "%C3".
    const auto b = static_cast<unsigned char>(byte);
    if (in_encode_set(b, set)) {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    } else {
        out += byte;
    }
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set)
{
    for (char c : text)
        append_percent_encoded(out, c, set);
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound ensures both digits exist, so a cut-off "%4" at the end stays literal.
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1])
            && is_ascii_hex_digit(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skipping the digits means output is not decoded again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// https://encoding.spec.whatwg.org/#utf-8-decoder
std::u32string utf8_decode(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it, for the second
    // byte only.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b <= 0x7F) {
                out += static_cast<char32_t>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // After E0, a second byte below A0 would be an overlong form of a code point under
                // U+0800.
                if (b == 0xE0)
                    lower = 0xA0;
                // After ED, a second byte above 9F would encode a surrogate.
                if (b == 0xED)
                    upper = 0x9F;
                needed = 2;
                code_point = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within
                // U+10FFFF.
                if (b == 0xF0)
                    lower = 0x90;
                if (b == 0xF4)
                    upper = 0x8F;
                needed = 3;
                code_point = b & 0x07;
            } else {
                out += U'\uFFFD';
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it starts the next sequence.
            code_point = 0;
            needed = 0;
            seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += U'\uFFFD';
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = U+00E9.
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            out += code_point;
            code_point = 0;
            needed = 0;
            seen = 0;
        }
    }
    // Input that ends inside a sequence yields one U+FFFD for the whole unfinished part.
    if (needed != 0)
        out += U'\uFFFD';
    return out;
}

// Expects code points up to U+10FFFF without surrogates, as utf8_decode produces. U+20AC becomes
// E2 82 AC.
std::string utf8_encode(std::u32string_view code_points)
{
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes)
{
    // The common case, plain ASCII, needs no decoding round trip.
    if (is_ascii(bytes))
        return std::string(bytes);
    // Valid text survives the round trip unchanged; a lone FF comes back as EF BF BD.
    return utf8_encode(utf8_decode(bytes));
}

} // namespace url::detail
