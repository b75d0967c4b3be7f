#include "transfer/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace transfer {

namespace {

// Per-byte classes of the careful path: values 0 to 63 are alphabet digits.
constexpr std::uint8_t SKIP = 0x40;
constexpr std::uint8_t END = 0x41;
constexpr std::uint8_t BAD = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = BAD;
    for (int i = 0; i < 26; ++i) {
        table[static_cast<std::size_t>('A' + i)] = static_cast<std::uint8_t>(i);
        table[static_cast<std::size_t>('a' + i)] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[static_cast<std::size_t>('0' + i)] = static_cast<std::uint8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['\t'] = SKIP;
    table['\n'] = SKIP;
    table['\r'] = SKIP;
    table[' '] = SKIP;
    table['='] = END;
    return table;
}

constexpr std::array<std::uint8_t, 256> VALUES = make_values();

// The fast path decodes four digits at once: each position has a table holding its six bits
// already shifted to their place in a 24-bit big-endian group, and every byte that is not a
// digit (a skipped blank, '=', or a bad byte) sets bit 31, so one test of the OR of the four
// lookups tells whether the group needs the careful path.
constexpr std::uint32_t NOT_DIGIT = 0x80000000u;

constexpr std::array<std::uint32_t, 256> make_position(int shift)
{
    std::array<std::uint32_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        const std::uint8_t v = VALUES[c];
        table[c] = v < 64 ? static_cast<std::uint32_t>(v) << shift : NOT_DIGIT;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> POS0 = make_position(18);
constexpr std::array<std::uint32_t, 256> POS1 = make_position(12);
constexpr std::array<std::uint32_t, 256> POS2 = make_position(6);
constexpr std::array<std::uint32_t, 256> POS3 = make_position(0);

} // namespace

base::Result<Bytes> decode_base64(std::string_view text)
{
    // One reservation from the input length: a quarter of it, times three, plus three. The
    // three spare bytes also let the fast path store a whole 32-bit word for its three bytes.
    const std::size_t capacity = text.size() / 4 * 3 + 3;
    Bytes out(capacity);
    std::uint8_t* const start = out.data();
    std::uint8_t* dst = start;

    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::uint32_t accumulator = 0;
    unsigned pending_bits = 0;

    while (i < n) {
        // Whole groups while no bits are pending: the common case of a chunk without blanks.
        // A group here needs four digits from i, and the output so far is three quarters of
        // the digits consumed, so the 4-byte store stays inside the reservation.
        if (pending_bits == 0) {
            while (i + 4 <= n) {
                const std::uint32_t group = POS0[src[i]] | POS1[src[i + 1]] | POS2[src[i + 2]] | POS3[src[i + 3]];
                if (group & NOT_DIGIT)
                    break;
                // Put the group's three bytes first in memory order.
                std::uint32_t word = group << 8;
                if constexpr (std::endian::native == std::endian::little)
                    word = __builtin_bswap32(word);
                std::memcpy(dst, &word, sizeof word);
                dst += 3;
                i += 4;
            }
            if (i >= n)
                break;
        }

        // The careful path, one byte at a time, until the groups line up again.
        const std::uint8_t value = VALUES[src[i++]];
        if (value < 64) {
            accumulator = (accumulator << 6) | value;
            pending_bits += 6;
            if (pending_bits >= 8) {
                pending_bits -= 8;
                *dst++ = static_cast<std::uint8_t>(accumulator >> pending_bits);
            }
            accumulator &= (1u << pending_bits) - 1;
        } else if (value == SKIP) {
            continue;
        } else if (value == END) {
            break;
        } else {
            return base::fail(std::string(BAD_BASE64));
        }
    }

    out.resize(static_cast<std::size_t>(dst - start));
    return out;
}

} // namespace transfer
