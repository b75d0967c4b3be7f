#pragma once

// The argument reader: named arguments out of a call's JSON object, with the framework's
// argument errors. Optional means absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "webshell/invocation.hpp"

namespace webshell {

class ArgReader {
public:
    template <class T>
    using Read = tl::expected<T, std::string>;

    ArgReader(std::string_view command, const Payload& payload) : m_command(command), m_payload(payload) {}
    explicit ArgReader(const Invocation& call) : ArgReader(call.command(), call.payload()) {}

    Read<std::string> text(std::string_view key) const;
    // The same text in place, without a copy: valid while the call's payload lives.
    Read<std::string_view> text_view(std::string_view key) const;
    Read<std::optional<std::string>> optional_text(std::string_view key) const;
    Read<std::optional<double>> optional_number(std::string_view key) const;
    Read<std::optional<float>> optional_f32(std::string_view key) const;
    // A JSON integer from 0 to 2^64-1.
    Read<std::optional<std::uint64_t>> optional_whole(std::string_view key) const;
    Read<std::optional<bool>> optional_flag(std::string_view key) const;

    // Required values: an absent key is missing, a null is of the wrong type.
    Read<double> number(std::string_view key) const;
    // A whole number from `low` to `high`.
    Read<std::int64_t> whole_in(std::string_view key, std::int64_t low, std::int64_t high) const;
    Read<bool> flag(std::string_view key) const;
    // A sequence of strings.
    Read<std::vector<std::string>> texts(std::string_view key) const;
    // A sequence of whole numbers from 0 to 255, or a byte buffer's JSON form; gives the bytes.
    Read<std::string> byte_list(std::string_view key) const;
    // Any value; nothing when the key is absent or null.
    Read<const Json*> optional_value(std::string_view key) const;

private:
    // An optional argument: absent or null gives nothing, a value goes through `convert`.
    template <class T, class Convert>
    Read<std::optional<T>> optional_of(std::string_view key, Convert convert) const;
    // A required value: missing when absent, otherwise it goes through `convert`.
    template <class T, class Convert>
    Read<T> required_of(std::string_view key, Convert convert) const;
    Read<const Json*> required(std::string_view key) const;
    Read<double> as_f64(std::string_view key, const Json& value) const;
    Read<bool> as_flag(std::string_view key, const Json& value) const;
    Read<std::string> string_value(std::string_view key, const Json& value) const;
    // The value under `key` (a JSON null included): null when absent, or the error of a bytes
    // payload.
    Read<const Json*> lookup(std::string_view key) const;
    std::string error(std::string_view key, std::string_view reason) const;
    std::string mismatch(std::string_view key, const Json& value, std::string_view expected) const;

    std::string_view m_command;
    const Payload& m_payload;
};

} // namespace webshell
