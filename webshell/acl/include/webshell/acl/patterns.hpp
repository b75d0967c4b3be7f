#pragma once

// The two kinds of pattern that a grant is made of: window-label patterns and the origin a
// calling page must have.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/result.hpp>
#include <url/url.hpp>

namespace webshell::acl {

// A "*" wildcard over a whole text: "*" matches any run of bytes, the empty run included, and
// every other byte matches itself (case-sensitively).
class Wildcard {
public:
    enum class Escapes {
        None,      // every byte but "*" is literal
        Backslash, // "\x" stands for a literal x, so "\*" is a literal star
    };

    static Wildcard parse(std::string_view text, Escapes escapes);

    bool matches(std::string_view text) const;
    // Whether the pattern matches every text ("*", "**", ...).
    bool matches_everything() const;

private:
    // The literal runs between the stars: one more run than there are stars, any of them empty.
    std::vector<std::string> m_runs;
};

// A shell-style pattern over window (or web-view) labels, matched against the whole label.
class WindowPattern {
public:
    explicit WindowPattern(std::string text);

    bool matches(std::string_view label) const { return m_wildcard.matches(label); }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    Wildcard m_wildcard;
};

// The parts of a page's address that an origin pattern looks at, in the form the URL parser
// gives them: the scheme and the host in lower case, the port only when it is not the scheme's
// default. Path, query and fragment are absent because no origin pattern may restrict them.
struct AddressParts {
    std::string scheme;
    std::string username;
    std::string password;
    std::string hostname; // "" when the address has no host
    std::optional<std::uint16_t> port;

    static AddressParts of(const url::Url& address);
};

// An origin pattern: the subset of the URL Pattern standard (https://urlpattern.spec.whatwg.org/)
// that origin texts such as "https://app.example.io" and "https://*.example.io" need.
//
// Each of the components protocol, username, password, hostname and port is a pattern in which
// "*" matches any run of characters and "\" escapes the next character; the other pattern syntax
// of the standard (named groups, regular-expression groups, modifiers) is refused. The text is
// made into components as the standard does for a constructor string, except that a missing,
// empty or "/" path and a missing or empty query or fragment become "*". Path, query and
// fragment must end up as "*": a pattern text that restricts them is refused, since matching them
// needs more of the address than the check reads.
//
// A text that names no port gets the port pattern "*", and one that names no user information
// gets "*" for username and password, so neither the port nor user information in a page's
// address changes the outcome unless the text names them (the standard gives an unnamed port
// the pattern "", the default port only; the check here compares scheme and host alone). A
// named port equal to the scheme's default is written as "", as the parser writes it. The hostname is compared in ASCII lower case, the form in
// which the URL parser gives a domain.
class UrlPattern {
public:
    static base::Result<UrlPattern> create(std::string_view text);

    bool matches(const AddressParts& address) const;
    const std::string& text() const { return m_text; }

private:
    UrlPattern() = default;

    std::string m_text;
    Wildcard m_protocol;
    Wildcard m_username;
    Wildcard m_password;
    Wildcard m_hostname;
    Wildcard m_port;
};

// Where a grant's caller may be: the framework's own local content, or a remote page whose
// address matches a URL pattern.
class CallerOrigin {
public:
    static CallerOrigin local() { return CallerOrigin(std::nullopt); }
    static CallerOrigin remote(UrlPattern pattern) { return CallerOrigin(std::move(pattern)); }

    bool is_local() const { return !m_remote.has_value(); }
    // The pattern of a remote origin, or null for Local.
    const UrlPattern* remote_pattern() const { return m_remote ? &*m_remote : nullptr; }

private:
    explicit CallerOrigin(std::optional<UrlPattern> remote) : m_remote(std::move(remote)) {}

    // Absent for Local.
    std::optional<UrlPattern> m_remote;
};

} // namespace webshell::acl
