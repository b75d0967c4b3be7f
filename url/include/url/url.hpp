#pragma once

// A URL parser after the WHATWG URL Standard (https://url.spec.whatwg.org/): the basic URL parser
// with base resolution, host parsing (domain to ASCII by UTS #46, IPv4, IPv6, opaque hosts) and
// serialisation. It is the program's one parser of addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

class Url {
public:
    // The scheme without its ':' (always lower case).
    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    // The serialised host (a domain in lower case, an IPv4 address in dotted form, an IPv6
    // address in brackets, an opaque host, or "" for an empty host), or nothing when the URL has
    // no host.
    const std::optional<std::string>& host() const { return m_host; }
    // The port, or nothing when absent or the scheme's default.
    std::optional<std::uint16_t> port() const { return m_port; }

    // The getters of the Standard's URL API.
    std::string href() const;      // the serialisation
    std::string origin() const;    // the ASCII serialisation of the origin, "null" when opaque
    std::string protocol() const;  // scheme + ":"
    std::string host_port() const; // the "host" getter: host, and ":port" when a port is set
    std::string hostname() const;  // the host, or "" when there is none
    std::string port_text() const; // the "port" getter: digits or ""
    std::string pathname() const;
    std::string search() const;    // "?query" or ""
    std::string hash() const;      // "#fragment" or ""

    bool has_opaque_path() const { return m_opaque_path.has_value(); }
    bool is_special() const;

private:
    friend class Parser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::vector<std::string> m_path;
    std::optional<std::string> m_opaque_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// Parses `input` against an optional `base`. Nothing means failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

} // namespace url
