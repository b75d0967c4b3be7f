#include "shared_signin/url.hpp"

#include "base/text.hpp"

namespace shared_signin {

std::string session_url(std::string_view ticket, std::string_view next_path)
{
    std::string out(ECOSYSTEM_ORIGIN);
    out += "/api/sso/session?ticket=";
    out += percent_encode(ticket);
    out += "&next=";
    out += percent_encode(next_path);
    return out;
}

std::string percent_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string sanitize_next_path(std::string_view address)
{
    std::string_view text = base::trim_unicode_space(address);
    if (auto scheme_end = text.find("://"); scheme_end != std::string_view::npos)
        text.remove_prefix(scheme_end + 3);
    auto start = text.find_first_of("/?#");
    if (start == std::string_view::npos)
        return "/";
    text.remove_prefix(start);
    if (text.front() == '?' || text.front() == '#')
        return "/" + std::string(text);
    // A path that starts with several slashes keeps one, so that it stays on the same origin.
    while (text.size() >= 2 && text[1] == '/')
        text.remove_prefix(1);
    return std::string(text);
}

} // namespace shared_signin
