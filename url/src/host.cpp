#include "host.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unicode/uidna.h>

#include "encoding.hpp"

namespace url::detail {

namespace {

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values above this are out of range for every IPv4 part, so the number parser saturates here
// instead of overflowing on long digit runs.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    // 1. An empty part is not a number.
    if (input.empty())
        return std::nullopt;
    // 2-4. A "0x"/"0X" prefix means hexadecimal, a lone leading zero octal.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 5. "0x" and "0" alone are zero.
    if (input.empty())
        return 0;
    // 6-7. Every remaining character must be a digit of the radix.
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > IPV4_NUMBER_CAP)
            value = IPV4_NUMBER_CAP;
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input)
{
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    // 1-3. A trailing dot is tolerated once.
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    // 4. At most four parts.
    if (parts.size() > 4)
        return std::nullopt;
    // 5-6. Every part must be a number.
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    // 7-9. Every part but the last is one byte; the last fills the remaining bytes.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    const std::size_t count = numbers.size();
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    // 10-13. Assemble the address.
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialise_ipv4(std::uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out += '.';
    }
    return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    const auto c = [&] { return at(pointer); };
    constexpr int END = -1;

    // 5. A leading "::".
    if (c() == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. The pieces.
    while (c() != END) {
        if (piece_index == 8)
            return std::nullopt;
        if (c() == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != END && is_ascii_hex_digit(static_cast<char>(c()))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return std::nullopt;
            pointer -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (c() != END) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (c() == END || !is_ascii_digit(static_cast<char>(c())))
                    return std::nullopt;
                while (c() != END && is_ascii_digit(static_cast<char>(c()))) {
                    const auto number = static_cast<unsigned>(c() - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (c() == ':') {
            ++pointer;
            if (c() == END)
                return std::nullopt;
        } else if (c() != END) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 7-8. Move the pieces after "::" to the end, or insist on eight pieces.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer, without the brackets.
std::string serialise_ipv6(const Ipv6Address& address)
{
    // 2. The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // The piece in lower-case hexadecimal without leading zeros.
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out += HEX[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
    }
    std::string out;
    append_percent_encoded(out, input, EncodeSet::C0Control);
    return out;
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 processor with the options the URL Standard asks for: CheckBidi, CheckJoiners,
// nontransitional processing, and no STD3 rules. ICU has no switch for CheckHyphens or
// VerifyDnsLength; their errors are masked out below instead. A const UIDNA is safe to share
// between threads.
const UIDNA* uts46()
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> made(uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    return idna.get();
}

// The errors of checks that the URL Standard turns off: CheckHyphens=false (leading, trailing
// and third/fourth-position hyphens) and VerifyDnsLength=false (empty labels, label and name
// lengths).
constexpr std::uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

std::u16string to_utf16(std::u32string_view code_points)
{
    std::u16string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Runs one ICU conversion (whole name or one label) into a growable buffer; nothing when ICU
// reports a hard error or an IDNA error that the URL Standard does not turn off.
template <class Convert>
std::optional<std::u16string> run_idna(std::u16string_view input, Convert convert)
{
    std::u16string output(input.size() * 2 + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = convert(input.data(), static_cast<int32_t>(input.size()), output.data(),
                                       static_cast<int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0)
            return std::nullopt;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return std::nullopt;
}

bool starts_with_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n'
        && label[2] == '-' && label[3] == '-';
}

// With CheckHyphens off, UTS #46 still forbids a label that begins with "xn--" after decoding
// (validity criterion 3 of section 4.1). ICU reports that only as a third/fourth-position hyphen
// error, which is masked out above with the rest of CheckHyphens, so each "xn--" label of ICU's
// output is decoded here and its decoded form checked.
bool ace_labels_are_valid(const UIDNA* idna, std::string_view ascii)
{
    for (std::string_view label : split_on_dots(ascii)) {
        if (!starts_with_ace_prefix(label))
            continue;
        const std::u16string wide(label.begin(), label.end());
        const auto decoded = run_idna(wide, [idna](const UChar* src, int32_t len, UChar* dest, int32_t cap,
                                                   UIDNAInfo* info, UErrorCode* status) {
            return uidna_labelToUnicode(idna, src, len, dest, cap, info, status);
        });
        if (!decoded)
            return false;
        const std::string_view prefix = "xn--";
        bool ace_again = decoded->size() >= prefix.size();
        for (std::size_t i = 0; ace_again && i < prefix.size(); ++i)
            ace_again = ((*decoded)[i] < 0x80) && ascii_lower(static_cast<char>((*decoded)[i])) == prefix[i];
        if (ace_again)
            return false;
    }
    return true;
}

} // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    bool has_ace_label = false;
    for (std::string_view label : split_on_dots(domain))
        has_ace_label = has_ace_label || starts_with_ace_prefix(label);
    if (is_ascii(domain) && !has_ace_label) {
        // 1. For an ASCII domain without "xn--" labels, UTS #46 processing with these options
        // amounts to lower-casing.
        result.reserve(domain.size());
        for (char c : domain)
            result += ascii_lower(c);
    } else {
        // 2. UTS #46 ToASCII.
        const UIDNA* idna = uts46();
        if (idna == nullptr)
            return std::nullopt;
        const std::u16string input = to_utf16(utf8_decode(domain));
        const auto output = run_idna(input, [idna](const UChar* src, int32_t len, UChar* dest, int32_t cap,
                                                   UIDNAInfo* info, UErrorCode* status) {
            return uidna_nameToASCII(idna, src, len, dest, cap, info, status);
        });
        if (!output)
            return std::nullopt;
        for (char16_t unit : *output) {
            if (unit >= 0x80)
                return std::nullopt;
            result += static_cast<char>(unit);
        }
        if (!ace_labels_are_valid(idna, result))
            return std::nullopt;
    }
    // 3-4. An empty result, or one with a forbidden domain code point, is a failure.
    if (result.empty())
        return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_code_point(c))
            return std::nullopt;
    }
    return result;
}

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<std::string> parse_host(std::string_view input, HostKind kind)
{
    // 1. An IPv6 address in brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return "[" + serialise_ipv6(*address) + "]";
    }
    // 2. Non-special schemes keep an opaque host.
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input);
    // 4. Percent-decode, then decode UTF-8 with replacement (U+FFFD then fails in IDNA).
    const std::string domain = to_valid_utf8(percent_decode(input));
    // 5-6. Domain to ASCII.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    // 7. A domain whose last label is a number must be an IPv4 address.
    if (ends_in_a_number(*ascii_domain)) {
        const auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return serialise_ipv4(*address);
    }
    return ascii_domain;
}

} // namespace url::detail
