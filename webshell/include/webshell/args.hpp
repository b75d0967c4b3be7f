#pragma once

// The argument reader: named arguments out of a call's JSON object, with the framework's
// argument errors. Optional means absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    Read<std::optional<std::string>> optional_text(std::string_view key) const;
    Read<std::optional<double>> optional_number(std::string_view key) const;
    Read<std::optional<float>> optional_f32(std::string_view key) const;
    // A JSON integer from 0 to 2^64-1.
    Read<std::optional<std::uint64_t>> optional_whole(std::string_view key) const;

private:
    // An optional argument: absent or null gives nothing, a value goes through `convert`.
    template <class T, class Convert>
    Read<std::optional<T>> optional_value(std::string_view key, Convert convert) const;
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
