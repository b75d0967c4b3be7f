#include "url/url.hpp"

#include "scheme.hpp"

namespace url {

bool Url::is_special() const { return detail::is_special_scheme(m_scheme); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const
{
    // 1.
    std::string out = m_scheme + ":";
    // 2. The authority.
    if (m_host) {
        out += "//";
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty())
                out += ":" + m_password;
            out += "@";
        }
        out += *m_host;
        if (m_port)
            out += ":" + std::to_string(*m_port);
    }
    // 3. Without a host, a path starting with an empty segment would read back as an authority
    // ("//x"), so "/." keeps it a path.
    if (!m_host && !m_opaque_path && m_path.size() > 1 && m_path[0].empty())
        out += "/.";
    // 4-6.
    out += pathname();
    if (m_query)
        out += "?" + *m_query;
    if (m_fragment)
        out += "#" + *m_fragment;
    return out;
}

// https://url.spec.whatwg.org/#concept-url-origin and
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const
{
    if (m_scheme == "blob") {
        // A blob URL's origin is that of the URL in its path, when that is an HTTP(S) URL.
        const auto inner = parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return "null";
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss")
        return m_scheme + "://" + host_port();
    // file and every non-special scheme have an opaque origin.
    return "null";
}

std::string Url::protocol() const { return m_scheme + ":"; }

std::string Url::host_port() const
{
    if (!m_host)
        return {};
    if (!m_port)
        return *m_host;
    return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host.value_or(std::string()); }

std::string Url::port_text() const { return m_port ? std::to_string(*m_port) : std::string(); }

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const
{
    if (m_opaque_path)
        return *m_opaque_path;
    std::string out;
    for (const std::string& segment : m_path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const
{
    if (!m_query || m_query->empty())
        return {};
    return "?" + *m_query;
}

std::string Url::hash() const
{
    if (!m_fragment || m_fragment->empty())
        return {};
    return "#" + *m_fragment;
}

} // namespace url
