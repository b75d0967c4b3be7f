#include "transfer/text.hpp"

#include <cstdint>
#include <system_error>

namespace transfer {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `i`, or the length of the maximal
// subpart to replace (at least 1) with `valid` false.
std::size_t sequence_length(std::string_view s, std::size_t i, bool& valid)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    valid = true;
    if (lead < 0x80)
        return 1;

    // The range allowed for the second byte depends on the lead (Table 3-7 of the Standard);
    // every later byte is 80..BF.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        valid = false;
        return 1;
    }

    std::size_t k = 1;
    for (; k < length; ++k) {
        if (i + k >= s.size()) {
            valid = false;
            return k;
        }
        const std::uint8_t b = byte(i + k);
        const bool in_range = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!in_range) {
            valid = false;
            return k;
        }
    }
    return length;
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool valid = true;
        const std::size_t length = sequence_length(bytes, i, valid);
        if (valid)
            out.append(bytes.substr(i, length));
        else
            out.append(REPLACEMENT);
        i += length;
    }
    return out;
}

std::string path_text(const std::filesystem::path& path)
{
    return lossy_utf8(path.native());
}

std::string system_error_text(int error_number)
{
    return std::generic_category().message(error_number);
}

} // namespace transfer
