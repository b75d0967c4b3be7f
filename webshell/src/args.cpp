/*
 * Turns the arguments of one command call into typed values, or into an error text that names the
 * key and the command. Public readers such as `text` or `optional_flag` pass a conversion to
 * `required_of` or `optional_of`; those find the value through `lookup`, deal with absence, and
 * let the conversion check the JSON type. Failures travel back as `tl::unexpected` strings and are
 * handed on unchanged at each level. The readers are const, so they can be called in whatever
 * order suits the command.
 */
#include "webshell/args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace webshell {

namespace {

// How the JSON reader names a value it did not expect.
std::string describe(const Json& value)
{
    // Strings go through `dump`, so they appear quoted and escaped: the text abc is reported as
    // string "abc". Arrays and objects are named by kind only, which keeps their contents out of
    // the message.
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// A double as the nearest float; one beyond the float range becomes an infinity of its sign, as
// a plain conversion gives on IEEE hardware (where C++ leaves it undefined).
float narrow_to_float(double value)
{
    // NaN fails both comparisons below and reaches the plain cast, which keeps it NaN.
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest || value < -largest) {
        // Values that round to the largest float stay finite; only those past it overflow.
        const double overflow = largest + std::ldexp(1.0, std::numeric_limits<float>::max_exponent - 25);
        // The largest float is 2^128 - 2^104 and the gap to the next step is 2^104, so `overflow`
        // is half a gap higher, 2^128 - 2^103. Anything below that rounds back to the largest
        // float; the exact midpoint and beyond become infinity, so 1e39 gives infinity.
        if (std::fabs(value) < overflow)
            return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

} // namespace

std::string ArgReader::error(std::string_view key, std::string_view reason) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) + "`: " + std::string(reason);
}

// For the value true where a u64 is wanted, the reason reads: invalid type: boolean `true`,
// expected u64. Use this for a wrong type, and `error` directly for a right type with a bad value.
std::string ArgReader::mismatch(std::string_view key, const Json& value, std::string_view expected) const
{
    return error(key, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// Has three outcomes: an error when the call carried raw bytes, a null pointer when the key is
// absent, or a pointer to the value. That pointer refers into the payload, so it must not be used
// after the payload is gone.
ArgReader::Read<const Json*> ArgReader::lookup(std::string_view key) const
{
    if (std::holds_alternative<Bytes>(m_payload)) {
        return tl::unexpected(error(key, "command " + std::string(m_command) + " expected a value for key " +
                                             std::string(key) + " but the IPC call used a bytes payload"));
    }
    const Json& args = std::get<Json>(m_payload);
    // Arguments that are not an object count as having no keys: optional readers then give
    // nothing, and required ones report a missing key.
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

ArgReader::Read<std::string> ArgReader::string_value(std::string_view key, const Json& value) const
{
    if (!value.is_string())
        return tl::unexpected(mismatch(key, value, "a string"));
    return value.get<std::string>();
}

ArgReader::Read<const Json*> ArgReader::required(std::string_view key) const
{
    // Only an absent key is missing; a null is a value of the wrong type.
    auto found = lookup(key);
    if (!found)
        return tl::unexpected(found.error());
    if (!*found)
        return tl::unexpected(error(key, "command " + std::string(m_command) + " missing required key " + std::string(key)));
    return *found;
}

ArgReader::Read<std::string> ArgReader::text(std::string_view key) const
{
    return required_of<std::string>(key, [&](const Json& value) { return string_value(key, value); });
}

// The view points at the string stored inside the JSON value, without a copy, so it is valid only
// as long as the payload. Use `text` for a value that has to live longer.
ArgReader::Read<std::string_view> ArgReader::text_view(std::string_view key) const
{
    return required_of<std::string_view>(key, [&](const Json& value) -> Read<std::string_view> {
        if (!value.is_string())
            return tl::unexpected(mismatch(key, value, "a string"));
        return std::string_view(value.get_ref<const std::string&>());
    });
}

// `T` has to be named by the caller, since it cannot be deduced from the conversion. `convert`
// must return a `Read<T>` and is never called for an absent or null value, so it need not handle
// either.
template <class T, class Convert>
ArgReader::Read<std::optional<T>> ArgReader::optional_of(std::string_view key, Convert convert) const
{
    auto found = lookup(key);
    if (!found)
        return tl::unexpected(found.error());
    if (!*found || (*found)->is_null())
        return std::nullopt;
    Read<T> value = convert(**found);
    if (!value)
        return tl::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

ArgReader::Read<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const
{
    return optional_of<std::string>(key, [&](const Json& value) { return string_value(key, value); });
}

// Integers are accepted too, so 3 reads as 3.0. Integers beyond 2^53 may be rounded to a
// neighbouring double.
ArgReader::Read<double> ArgReader::as_f64(std::string_view key, const Json& value) const
{
    if (!value.is_number())
        return tl::unexpected(mismatch(key, value, "f64"));
    return value.get<double>();
}

ArgReader::Read<bool> ArgReader::as_flag(std::string_view key, const Json& value) const
{
    if (!value.is_boolean())
        return tl::unexpected(mismatch(key, value, "a boolean"));
    return value.get<bool>();
}

// Unlike `optional_of`, this passes a null on to `convert`, whose type check then rejects it.
template <class T, class Convert>
ArgReader::Read<T> ArgReader::required_of(std::string_view key, Convert convert) const
{
    auto found = required(key);
    if (!found)
        return tl::unexpected(found.error());
    return convert(**found);
}

ArgReader::Read<std::optional<double>> ArgReader::optional_number(std::string_view key) const
{
    return optional_of<double>(key, [&](const Json& value) { return as_f64(key, value); });
}

ArgReader::Read<std::optional<float>> ArgReader::optional_f32(std::string_view key) const
{
    return optional_of<float>(key, [&](const Json& value) -> Read<float> {
        if (!value.is_number())
            return tl::unexpected(mismatch(key, value, "f32"));
        return narrow_to_float(value.get<double>());
    });
}

// A float is refused even when it has no fraction, so 5.0 is a type error, while -1 is an integer
// of the wrong value and gets the other message.
ArgReader::Read<std::optional<std::uint64_t>> ArgReader::optional_whole(std::string_view key) const
{
    return optional_of<std::uint64_t>(key, [&](const Json& value) -> Read<std::uint64_t> {
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>();
        // This test is also true for unsigned values, which have already returned above; what is
        // left is stored as signed and may still be zero or more.
        if (value.is_number_integer()) {
            std::int64_t signed_value = value.get<std::int64_t>();
            if (signed_value >= 0)
                return static_cast<std::uint64_t>(signed_value);
            return tl::unexpected(error(key, "invalid value: integer `" + value.dump() + "`, expected u64"));
        }
        return tl::unexpected(mismatch(key, value, "u64"));
    });
}

ArgReader::Read<std::optional<bool>> ArgReader::optional_flag(std::string_view key) const
{
    return optional_of<bool>(key, [&](const Json& value) { return as_flag(key, value); });
}

ArgReader::Read<double> ArgReader::number(std::string_view key) const
{
    return required_of<double>(key, [&](const Json& value) { return as_f64(key, value); });
}

ArgReader::Read<bool> ArgReader::flag(std::string_view key) const
{
    return required_of<bool>(key, [&](const Json& value) { return as_flag(key, value); });
}

// Both bounds are inclusive: with 0 and 10, both 0 and 10 pass and 11 is refused.
ArgReader::Read<std::int64_t> ArgReader::whole_in(std::string_view key, std::int64_t low, std::int64_t high) const
{
    return required_of<std::int64_t>(key, [&](const Json& value) -> Read<std::int64_t> {
        if (!value.is_number_integer())
            return tl::unexpected(mismatch(key, value, "an integer"));
        // A JSON integer past the signed range is unsigned and above every bound used here.
        bool fits = !value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
        // `fits` has to be tested first. Read as signed, 9223372036854775808 (2^63) would turn
        // negative and could slip past the check against `high`.
        if (!fits || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)
            return tl::unexpected(error(key, "invalid value: integer `" + value.dump() + "`, expected an integer from " +
                                                 std::to_string(low) + " to " + std::to_string(high)));
        return value.get<std::int64_t>();
    });
}

// One item that is not a string fails the whole read, and the message names the list's key, not
// the item's position. An empty array gives an empty vector.
ArgReader::Read<std::vector<std::string>> ArgReader::texts(std::string_view key) const
{
    return required_of<std::vector<std::string>>(key, [&](const Json& value) -> Read<std::vector<std::string>> {
        if (!value.is_array())
            return tl::unexpected(mismatch(key, value, "a sequence of strings"));
        std::vector<std::string> out;
        out.reserve(value.size());
        for (const Json& item : value) {
            if (!item.is_string())
                return tl::unexpected(mismatch(key, item, "a string"));
            out.push_back(item.get<std::string>());
        }
        return out;
    });
}

// The result is a container of raw bytes, not text: it may hold zero bytes, so its length must
// come from `size()`. The list [72, 0, 255] gives three bytes.
ArgReader::Read<std::string> ArgReader::byte_list(std::string_view key) const
{
    return required_of<std::string>(key, [&](const Json& value) -> Read<std::string> {
        if (!value.is_array())
            return tl::unexpected(mismatch(key, value, "a sequence of bytes"));
        std::string out;
        out.reserve(value.size());
        for (const Json& item : value) {
            if (!item.is_number_integer())
                return tl::unexpected(mismatch(key, item, "u8"));
            // Compared as unsigned when stored so: a JSON integer past the signed range is one.
            bool in_range = item.is_number_unsigned() ? item.get<std::uint64_t>() <= 255
                                                      : item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= 255;
            if (!in_range)
                return tl::unexpected(error(key, "invalid value: integer `" + item.dump() + "`, expected u8"));
            // In range by now, so the cast keeps all eight bits; 255 is stored as the byte 0xFF,
            // whatever the sign of `char`.
            out.push_back(static_cast<char>(item.get<std::int64_t>()));
        }
        return out;
    });
}

// A null pointer here is a successful read meaning absent or null, so callers check the result
// first and the pointer second. The pointer has the same lifetime as the one from `lookup`.
ArgReader::Read<const Json*> ArgReader::optional_value(std::string_view key) const
{
    auto found = lookup(key);
    if (!found)
        return tl::unexpected(found.error());
    if (!*found || (*found)->is_null())
        return nullptr;
    return *found;
}

} // namespace webshell
