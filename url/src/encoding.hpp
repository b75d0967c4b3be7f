#pragma once

// Byte-level helpers of the URL parser: ASCII classes, UTF-8 decoding with replacement and the
// percent-encode sets of https://url.spec.whatwg.org/#percent-encoded-bytes.
//
// The parser works on UTF-8 bytes rather than on code points. Every decision of the state
// machine compares against an ASCII character, and every non-ASCII code point is in every
// percent-encode set, so handling a multi-byte sequence one byte at a time gives the same
// result as handling its code point, provided the text is valid UTF-8 (to_valid_utf8 sees to it).

#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Whether a byte of UTF-8 text is to be percent-encoded in `set`. Bytes of 0x80 and above belong
// to non-ASCII code points, which every set contains.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` (valid UTF-8) to `out`, percent-encoding the bytes in `set` as "%XX".
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);
void append_percent_encoded(std::string& out, char byte, EncodeSet set);

// https://url.spec.whatwg.org/#percent-decode: "%XX" with two hex digits becomes that byte,
// every other byte is kept.
std::string percent_decode(std::string_view text);

// Decodes UTF-8 as the Encoding Standard's decoder does: each maximal ill-formed subsequence
// becomes U+FFFD. Never fails.
std::u32string utf8_decode(std::string_view bytes);
std::string utf8_encode(std::u32string_view code_points);

// The input rewritten as valid UTF-8, ill-formed sequences replaced by U+FFFD. Callers hand the
// parser arbitrary bytes; a web page would have done this conversion before the parser ran.
std::string to_valid_utf8(std::string_view bytes);

bool is_ascii(std::string_view text);

} // namespace url::detail
