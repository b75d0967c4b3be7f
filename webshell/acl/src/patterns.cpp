#include "webshell/acl/patterns.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace webshell::acl {

Wildcard Wildcard::parse(std::string_view text, Escapes escapes)
{
    Wildcard wildcard;
    wildcard.m_runs.emplace_back();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '*') {
            wildcard.m_runs.emplace_back();
        } else if (c == '\\' && escapes == Escapes::Backslash && i + 1 < text.size()) {
            wildcard.m_runs.back().push_back(text[++i]);
        } else {
            wildcard.m_runs.back().push_back(c);
        }
    }
    return wildcard;
}

bool Wildcard::matches(std::string_view text) const
{
    if (m_runs.empty())
        return text.empty();
    const std::string& first = m_runs.front();
    if (m_runs.size() == 1)
        return text == first;

    // With stars between the runs, the first run must begin the text and the last must end it,
    // without overlapping; each run between them may then sit at its leftmost place after the
    // one before, since the stars around it absorb whatever is skipped.
    const std::string& last = m_runs.back();
    if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last))
        return false;
    std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < m_runs.size(); ++i) {
        std::size_t at = middle.find(m_runs[i]);
        if (at == std::string_view::npos)
            return false;
        middle.remove_prefix(at + m_runs[i].size());
    }
    return true;
}

bool Wildcard::matches_everything() const
{
    if (m_runs.size() < 2)
        return false;
    for (const std::string& run : m_runs) {
        if (!run.empty())
            return false;
    }
    return true;
}

WindowPattern::WindowPattern(std::string text)
    : m_text(std::move(text))
    , m_wildcard(Wildcard::parse(m_text, Wildcard::Escapes::None))
{
}

AddressParts AddressParts::of(const url::Url& address)
{
    return AddressParts{
        .scheme = address.scheme(),
        .username = address.username(),
        .password = address.password(),
        .hostname = address.host().value_or(std::string()),
        .port = address.port(),
    };
}

namespace {

// The default port of a special scheme, as the URL Standard lists them.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    struct Entry {
        std::string_view scheme;
        std::uint16_t port;
    };
    static constexpr std::array<Entry, 5> DEFAULTS{{
        {"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};
    for (const Entry& entry : DEFAULTS) {
        if (entry.scheme == scheme)
            return entry.port;
    }
    return std::nullopt;
}

std::string port_text(std::optional<std::uint16_t> port)
{
    return port ? std::to_string(*port) : std::string();
}

// Refuses pattern syntax of the URL Pattern standard that this subset does not implement, so that
// a pattern meant to use it fails when the manifest is built instead of matching literally.
// The colons of a bracketed IPv6 host are the address's own, not the start of named groups.
enum class Component { Other, Hostname };

base::Result<void> check_plain(std::string_view pattern_text, std::string_view component, Component kind)
{
    bool ipv6 = kind == Component::Hostname && component.starts_with('[');
    std::string_view unsupported = ipv6 ? "(){}+?" : ":(){}+?";
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '\\') {
            ++i;
            continue;
        }
        if (unsupported.find(component[i]) != std::string_view::npos) {
            return base::fail("url pattern `" + std::string(pattern_text) + "`: unsupported pattern syntax `" +
                              std::string(1, component[i]) + "`");
        }
    }
    return {};
}

// Whether a component holds a "*" that is not escaped.
bool has_unescaped_star(std::string_view component)
{
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '\\')
            ++i;
        else if (component[i] == '*')
            return true;
    }
    return false;
}

} // namespace

base::Result<UrlPattern> UrlPattern::create(std::string_view text)
{
    auto failure = [text](std::string_view reason) {
        return base::fail("url pattern `" + std::string(text) + "`: " + std::string(reason));
    };

    // 1. The protocol is everything before "://"; a pattern without an authority cannot name the
    //    host that an origin needs.
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return failure("no protocol and host");
    std::string protocol = base::ascii_lower(text.substr(0, scheme_end));
    std::string_view rest = text.substr(scheme_end + 3);

    // 2. The authority runs to the first "/", "?" or "#".
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    // 3. User information, when given, ends at the last "@".
    std::string username = "*";
    std::string password = "*";
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        std::size_t colon = userinfo.find(':');
        username = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            password = std::string(userinfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }

    // 4. Host and port; an IPv6 literal keeps its colons inside brackets.
    std::string_view host = authority;
    std::optional<std::string_view> port;
    std::size_t search_from = host.starts_with('[') ? host.find(']') : 0;
    if (search_from == std::string_view::npos)
        return failure("unterminated IPv6 address");
    if (std::size_t colon = host.find(':', search_from); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty())
        return failure("no host");
    for (char c : host) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return failure("the host must be written in ASCII");
    }
    std::string hostname = base::ascii_lower(host);

    // A text that names no port matches every port, as it matches every user.
    std::string port_pattern = port ? "" : "*";
    if (port && !port->empty() && !has_unescaped_star(*port)) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc() || end != port->data() + port->size() || value > 65535)
            return failure("bad port");
        if (default_port(protocol) != value)
            port_pattern = std::to_string(value);
    } else if (port) {
        port_pattern = std::string(*port);
    }

    // 5. Path, query and fragment: missing, empty or "/" paths and missing or empty queries and
    //    fragments match everything.
    std::size_t query_at = tail.find('?');
    std::size_t hash_at = tail.find('#');
    if (query_at != std::string_view::npos && hash_at != std::string_view::npos && hash_at < query_at)
        query_at = std::string_view::npos;
    std::string_view path = tail.substr(0, std::min(query_at, hash_at));
    std::string_view query = query_at == std::string_view::npos
        ? std::string_view()
        : tail.substr(query_at + 1, hash_at == std::string_view::npos ? std::string_view::npos : hash_at - query_at - 1);
    std::string_view fragment = hash_at == std::string_view::npos ? std::string_view() : tail.substr(hash_at + 1);
    auto is_wildcard = [](std::string_view part) {
        return Wildcard::parse(part, Wildcard::Escapes::Backslash).matches_everything();
    };
    // The path of a special scheme's address always begins with "/", so "/*" matches every one.
    bool slash_star = path == "/*" && (default_port(protocol).has_value() || protocol == "file");
    if (!(path.empty() || path == "/" || slash_star || is_wildcard(path)) || !(query.empty() || is_wildcard(query)) ||
        !(fragment.empty() || is_wildcard(fragment)))
        return failure("only \"*\" is supported for the path, query and fragment");

    for (std::string_view component : {std::string_view(protocol), std::string_view(username),
                                       std::string_view(password), std::string_view(port_pattern)}) {
        if (auto plain = check_plain(text, component, Component::Other); !plain)
            return tl::unexpected(plain.error());
    }
    if (auto plain = check_plain(text, hostname, Component::Hostname); !plain)
        return tl::unexpected(plain.error());

    UrlPattern pattern;
    pattern.m_text = std::string(text);
    pattern.m_protocol = Wildcard::parse(protocol, Wildcard::Escapes::Backslash);
    pattern.m_username = Wildcard::parse(username, Wildcard::Escapes::Backslash);
    pattern.m_password = Wildcard::parse(password, Wildcard::Escapes::Backslash);
    pattern.m_hostname = Wildcard::parse(hostname, Wildcard::Escapes::Backslash);
    pattern.m_port = Wildcard::parse(port_pattern, Wildcard::Escapes::Backslash);
    return pattern;
}

bool UrlPattern::matches(const AddressParts& address) const
{
    return m_protocol.matches(address.scheme) && m_username.matches(address.username) &&
           m_password.matches(address.password) && m_hostname.matches(address.hostname) &&
           m_port.matches(port_text(address.port));
}

} // namespace webshell::acl
