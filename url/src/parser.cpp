// The basic URL parser, https://url.spec.whatwg.org/#concept-basic-url-parser, without state
// override (the program never uses the setters) and with UTF-8 as the only encoding.
//
// The state machine walks the UTF-8 bytes of the input (see encoding.hpp for why that matches
// walking code points). `c` is the byte at the pointer, or END past the last byte; the
// pointer is signed because several states step it back to -1 before the loop advances it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "encoding.hpp"
#include "host.hpp"
#include "scheme.hpp"
#include "url/url.hpp"

namespace url {

using detail::EncodeSet;

namespace {

constexpr int END = -1;

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && detail::is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    const char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (detail::ascii_lower(a[i]) != detail::ascii_lower(b[i]))
            return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e")
        || equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// The preprocessing of steps 1-2 of the basic URL parser: leading and trailing C0 controls and
// spaces go, and so does every tab and newline.
std::string preprocess(std::string_view raw)
{
    std::string text = detail::to_valid_utf8(raw);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            out += text[i];
    }
    return out;
}

} // namespace

class Parser {
public:
    Parser(std::string input, const Url* base) : m_input(std::move(input)), m_base(base) {}

    std::optional<Url> run();

private:
    int c() const
    {
        if (m_pointer < 0 || static_cast<std::size_t>(m_pointer) >= m_input.size())
            return END;
        return static_cast<unsigned char>(m_input[static_cast<std::size_t>(m_pointer)]);
    }
    // The text after the pointer.
    std::string_view remaining() const
    {
        const auto next = static_cast<std::size_t>(m_pointer + 1);
        return next >= m_input.size() ? std::string_view() : std::string_view(m_input).substr(next);
    }
    // The text from the pointer on.
    std::string_view from_pointer() const
    {
        const auto here = static_cast<std::size_t>(m_pointer);
        return here >= m_input.size() ? std::string_view() : std::string_view(m_input).substr(here);
    }
    bool special() const { return detail::is_special_scheme(m_url.m_scheme); }
    // Whether c ends an authority, host or port: END, '/', '?', '#', or '\' in a special URL.
    bool ends_authority(int ch) const
    {
        return ch == END || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
    }
    std::optional<std::string> parse_host(std::string_view input) const
    {
        return detail::parse_host(input, special() ? detail::HostKind::Domain : detail::HostKind::Opaque);
    }
    void copy_authority_from_base()
    {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
    }
    void shorten_path();

    // Each state's steps; false is failure.
    bool scheme_start_state(int ch);
    bool scheme_state(int ch);
    bool no_scheme_state(int ch);
    void special_relative_or_authority_state(int ch);
    void path_or_authority_state(int ch);
    void relative_state(int ch);
    void relative_slash_state(int ch);
    void special_authority_slashes_state(int ch);
    void special_authority_ignore_slashes_state(int ch);
    bool authority_state(int ch);
    bool host_state(int ch);
    bool port_state(int ch);
    void file_state(int ch);
    void file_slash_state(int ch);
    bool file_host_state(int ch);
    void path_start_state(int ch);
    void path_state(int ch);
    void opaque_path_state(int ch);
    void query_state(int ch);
    void fragment_state(int ch);

    std::string m_input;
    const Url* m_base;
    Url m_url;
    State m_state = State::SchemeStart;
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    std::ptrdiff_t m_pointer = 0;
};

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path()
{
    auto& path = m_url.m_path;
    if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty())
        path.pop_back();
}

std::optional<Url> Parser::run()
{
    // https://url.spec.whatwg.org/#concept-basic-url-parser, step 8: run the state machine until
    // the pointer passes the end.
    while (true) {
        const int ch = c();
        bool ok = true;
        switch (m_state) {
        case State::SchemeStart:
            ok = scheme_start_state(ch);
            break;
        case State::Scheme:
            ok = scheme_state(ch);
            break;
        case State::NoScheme:
            ok = no_scheme_state(ch);
            break;
        case State::SpecialRelativeOrAuthority:
            special_relative_or_authority_state(ch);
            break;
        case State::PathOrAuthority:
            path_or_authority_state(ch);
            break;
        case State::Relative:
            relative_state(ch);
            break;
        case State::RelativeSlash:
            relative_slash_state(ch);
            break;
        case State::SpecialAuthoritySlashes:
            special_authority_slashes_state(ch);
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            special_authority_ignore_slashes_state(ch);
            break;
        case State::Authority:
            ok = authority_state(ch);
            break;
        case State::Host:
            ok = host_state(ch);
            break;
        case State::Port:
            ok = port_state(ch);
            break;
        case State::File:
            file_state(ch);
            break;
        case State::FileSlash:
            file_slash_state(ch);
            break;
        case State::FileHost:
            ok = file_host_state(ch);
            break;
        case State::PathStart:
            path_start_state(ch);
            break;
        case State::Path:
            path_state(ch);
            break;
        case State::OpaquePath:
            opaque_path_state(ch);
            break;
        case State::Query:
            query_state(ch);
            break;
        case State::Fragment:
            fragment_state(ch);
            break;
        }
        if (!ok)
            return std::nullopt;
        if (m_pointer >= 0 && static_cast<std::size_t>(m_pointer) >= m_input.size())
            break;
        ++m_pointer;
    }
    return std::move(m_url);
}

// https://url.spec.whatwg.org/#scheme-start-state
bool Parser::scheme_start_state(int ch)
{
    // 1. A letter starts a scheme.
    if (ch != END && detail::is_ascii_alpha(static_cast<char>(ch))) {
        m_buffer += detail::ascii_lower(static_cast<char>(ch));
        m_state = State::Scheme;
        return true;
    }
    // 2. Anything else is a URL without a scheme.
    m_state = State::NoScheme;
    --m_pointer;
    return true;
}

// https://url.spec.whatwg.org/#scheme-state
bool Parser::scheme_state(int ch)
{
    // 1. Letters, digits, '+', '-' and '.' continue the scheme.
    if (ch != END && (detail::is_ascii_alphanumeric(static_cast<char>(ch)) || ch == '+' || ch == '-' || ch == '.')) {
        m_buffer += detail::ascii_lower(static_cast<char>(ch));
        return true;
    }
    // 3. Anything but ':' means there was no scheme: start over.
    if (ch != ':') {
        m_buffer.clear();
        m_state = State::NoScheme;
        m_pointer = -1;
        return true;
    }
    // 2.2-2.4. The scheme is complete.
    m_url.m_scheme = std::move(m_buffer);
    m_buffer.clear();
    if (m_url.m_scheme == "file") {
        // 2.5. File URLs have their own states.
        m_state = State::File;
    } else if (special() && m_base != nullptr && m_base->m_scheme == m_url.m_scheme) {
        // 2.6. A special URL with the base's scheme may be relative to it.
        m_state = State::SpecialRelativeOrAuthority;
    } else if (special()) {
        // 2.7.
        m_state = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
        // 2.8.
        m_state = State::PathOrAuthority;
        ++m_pointer;
    } else {
        // 2.9. A non-special URL without a slash has an opaque path.
        m_url.m_opaque_path = std::string();
        m_state = State::OpaquePath;
    }
    return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool Parser::no_scheme_state(int ch)
{
    // 1. Without a scheme there must be a base, and a base with an opaque path can only take a
    // fragment.
    if (m_base == nullptr || (m_base->has_opaque_path() && ch != '#'))
        return false;
    if (m_base->has_opaque_path()) {
        // 2. Only the fragment changes.
        m_url.m_scheme = m_base->m_scheme;
        m_url.m_opaque_path = m_base->m_opaque_path;
        m_url.m_query = m_base->m_query;
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    } else if (m_base->m_scheme != "file") {
        // 3.
        m_state = State::Relative;
        --m_pointer;
    } else {
        // 4.
        m_state = State::File;
        --m_pointer;
    }
    return true;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
void Parser::special_relative_or_authority_state(int ch)
{
    if (ch == '/' && remaining().starts_with('/')) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        ++m_pointer;
    } else {
        m_state = State::Relative;
        --m_pointer;
    }
}

// https://url.spec.whatwg.org/#path-or-authority-state
void Parser::path_or_authority_state(int ch)
{
    if (ch == '/') {
        m_state = State::Authority;
    } else {
        m_state = State::Path;
        --m_pointer;
    }
}

// https://url.spec.whatwg.org/#relative-state
void Parser::relative_state(int ch)
{
    // 2. The base gives the scheme.
    m_url.m_scheme = m_base->m_scheme;
    if (ch == '/') {
        // 3.
        m_state = State::RelativeSlash;
    } else if (special() && ch == '\\') {
        // 4.
        m_state = State::RelativeSlash;
    } else {
        // 5. Everything up to the path comes from the base.
        copy_authority_from_base();
        m_url.m_path = m_base->m_path;
        m_url.m_query = m_base->m_query;
        if (ch == '?') {
            m_url.m_query = std::string();
            m_state = State::Query;
        } else if (ch == '#') {
            m_url.m_fragment = std::string();
            m_state = State::Fragment;
        } else if (ch != END) {
            m_url.m_query.reset();
            shorten_path();
            m_state = State::Path;
            --m_pointer;
        }
    }
}

// https://url.spec.whatwg.org/#relative-slash-state
void Parser::relative_slash_state(int ch)
{
    if (special() && (ch == '/' || ch == '\\')) {
        // 1.
        m_state = State::SpecialAuthorityIgnoreSlashes;
    } else if (ch == '/') {
        // 2.
        m_state = State::Authority;
    } else {
        // 3. A path relative to the base's root.
        copy_authority_from_base();
        m_state = State::Path;
        --m_pointer;
    }
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
void Parser::special_authority_slashes_state(int ch)
{
    if (ch == '/' && remaining().starts_with('/')) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        ++m_pointer;
    } else {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        --m_pointer;
    }
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
void Parser::special_authority_ignore_slashes_state(int ch)
{
    if (ch != '/' && ch != '\\') {
        m_state = State::Authority;
        --m_pointer;
    }
}

// https://url.spec.whatwg.org/#authority-state
bool Parser::authority_state(int ch)
{
    if (ch == '@') {
        // 1. What came before is userinfo; a second '@' belongs to it too.
        if (m_at_sign_seen)
            m_buffer.insert(0, "%40");
        m_at_sign_seen = true;
        for (char code_unit : m_buffer) {
            if (code_unit == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            std::string& target = m_password_token_seen ? m_url.m_password : m_url.m_username;
            detail::append_percent_encoded(target, code_unit, EncodeSet::Userinfo);
        }
        m_buffer.clear();
        return true;
    }
    if (ends_authority(ch)) {
        // 2. The authority ends: an '@' with nothing after it is a missing host. Otherwise go
        // back to the start of the host and parse it.
        if (m_at_sign_seen && m_buffer.empty())
            return false;
        m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::Host;
        return true;
    }
    // 3.
    m_buffer += static_cast<char>(ch);
    return true;
}

// https://url.spec.whatwg.org/#host-state
bool Parser::host_state(int ch)
{
    if (ch == ':' && !m_inside_brackets) {
        // 2. A port follows.
        if (m_buffer.empty())
            return false;
        auto host = parse_host(m_buffer);
        if (!host)
            return false;
        m_url.m_host = std::move(host);
        m_buffer.clear();
        m_state = State::Port;
        return true;
    }
    if (ends_authority(ch)) {
        // 3. The host ends the authority; special URLs need a non-empty host.
        --m_pointer;
        if (special() && m_buffer.empty())
            return false;
        auto host = parse_host(m_buffer);
        if (!host)
            return false;
        m_url.m_host = std::move(host);
        m_buffer.clear();
        m_state = State::PathStart;
        return true;
    }
    // 4. Brackets keep an IPv6 address's colons in the host.
    if (ch == '[')
        m_inside_brackets = true;
    if (ch == ']')
        m_inside_brackets = false;
    m_buffer += static_cast<char>(ch);
    return true;
}

// https://url.spec.whatwg.org/#port-state
bool Parser::port_state(int ch)
{
    if (ch != END && detail::is_ascii_digit(static_cast<char>(ch))) {
        // 1.
        m_buffer += static_cast<char>(ch);
        return true;
    }
    if (!ends_authority(ch))
        return false; // 3. Anything else in a port is a failure.
    // 2. The port ends; the scheme's default port is not kept.
    if (!m_buffer.empty()) {
        std::uint32_t port = 0;
        for (char digit : m_buffer) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535)
                return false;
        }
        const auto value = static_cast<std::uint16_t>(port);
        if (detail::default_port(m_url.m_scheme) == value)
            m_url.m_port.reset();
        else
            m_url.m_port = value;
        m_buffer.clear();
    }
    m_state = State::PathStart;
    --m_pointer;
    return true;
}

// https://url.spec.whatwg.org/#file-state
void Parser::file_state(int ch)
{
    // 1-2.
    m_url.m_scheme = "file";
    m_url.m_host = std::string();
    if (ch == '/' || ch == '\\') {
        // 3.
        m_state = State::FileSlash;
    } else if (m_base != nullptr && m_base->m_scheme == "file") {
        // 4. Relative to a file base.
        m_url.m_host = m_base->m_host;
        m_url.m_path = m_base->m_path;
        m_url.m_query = m_base->m_query;
        if (ch == '?') {
            m_url.m_query = std::string();
            m_state = State::Query;
        } else if (ch == '#') {
            m_url.m_fragment = std::string();
            m_state = State::Fragment;
        } else if (ch != END) {
            m_url.m_query.reset();
            if (!starts_with_windows_drive_letter(from_pointer()))
                shorten_path();
            else
                m_url.m_path.clear();
            m_state = State::Path;
            --m_pointer;
        }
    } else {
        // 5.
        m_state = State::Path;
        --m_pointer;
    }
}

// https://url.spec.whatwg.org/#file-slash-state
void Parser::file_slash_state(int ch)
{
    if (ch == '/' || ch == '\\') {
        // 1.
        m_state = State::FileHost;
        return;
    }
    // 2. A path from the root of the base's host, keeping the base's drive letter.
    if (m_base != nullptr && m_base->m_scheme == "file") {
        m_url.m_host = m_base->m_host;
        if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->m_path.empty()
            && is_normalized_windows_drive_letter(m_base->m_path[0]))
            m_url.m_path.push_back(m_base->m_path[0]);
    }
    m_state = State::Path;
    --m_pointer;
}

// https://url.spec.whatwg.org/#file-host-state
bool Parser::file_host_state(int ch)
{
    if (ch != END && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
        // 2.
        m_buffer += static_cast<char>(ch);
        return true;
    }
    // 1.
    --m_pointer;
    if (is_windows_drive_letter(m_buffer)) {
        // 1.1. "file://C:/" is a drive letter, not a host; the path state uses the buffer.
        m_state = State::Path;
    } else if (m_buffer.empty()) {
        // 1.2.
        m_url.m_host = std::string();
        m_state = State::PathStart;
    } else {
        // 1.3. "localhost" is the empty host.
        auto host = parse_host(m_buffer);
        if (!host)
            return false;
        if (*host == "localhost")
            host->clear();
        m_url.m_host = std::move(host);
        m_buffer.clear();
        m_state = State::PathStart;
    }
    return true;
}

// https://url.spec.whatwg.org/#path-start-state
void Parser::path_start_state(int ch)
{
    if (special()) {
        // 1.
        m_state = State::Path;
        if (ch != '/' && ch != '\\')
            --m_pointer;
    } else if (ch == '?') {
        // 2.
        m_url.m_query = std::string();
        m_state = State::Query;
    } else if (ch == '#') {
        // 3.
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    } else if (ch != END) {
        // 4.
        m_state = State::Path;
        if (ch != '/')
            --m_pointer;
    }
}

// https://url.spec.whatwg.org/#path-state
void Parser::path_state(int ch)
{
    const bool slash = ch == '/' || (special() && ch == '\\');
    if (!(ch == END || slash || ch == '?' || ch == '#')) {
        // 2. Part of the segment.
        detail::append_percent_encoded(m_buffer, static_cast<char>(ch), EncodeSet::Path);
        return;
    }
    // 1. The segment ends.
    if (is_double_dot_segment(m_buffer)) {
        // 1.2. ".." removes the last segment, and leaves a trailing slash at the end.
        shorten_path();
        if (!slash)
            m_url.m_path.emplace_back();
    } else if (is_single_dot_segment(m_buffer)) {
        // 1.3. "." is dropped, leaving a trailing slash at the end.
        if (!slash)
            m_url.m_path.emplace_back();
    } else {
        // 1.4. A drive letter as the first segment of a file URL is normalised to "X:".
        if (m_url.m_scheme == "file" && m_url.m_path.empty() && is_windows_drive_letter(m_buffer))
            m_buffer[1] = ':';
        m_url.m_path.push_back(std::move(m_buffer));
    }
    m_buffer.clear();
    if (ch == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
    } else if (ch == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    }
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
void Parser::opaque_path_state(int ch)
{
    if (ch == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
    } else if (ch == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    } else if (ch == ' ') {
        // A space just before the query or fragment is encoded, so that the serialisation
        // parses back to the same path.
        const std::string_view rest = remaining();
        if (rest.starts_with('?') || rest.starts_with('#'))
            *m_url.m_opaque_path += "%20";
        else
            *m_url.m_opaque_path += ' ';
    } else if (ch != END) {
        detail::append_percent_encoded(*m_url.m_opaque_path, static_cast<char>(ch), EncodeSet::C0Control);
    }
}

// https://url.spec.whatwg.org/#query-state. The Standard collects the query in a buffer and
// encodes it at the end; with UTF-8 as the only encoding, encoding byte by byte is the same.
void Parser::query_state(int ch)
{
    if (ch == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    } else if (ch != END) {
        detail::append_percent_encoded(*m_url.m_query, static_cast<char>(ch),
                                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
}

// https://url.spec.whatwg.org/#fragment-state
void Parser::fragment_state(int ch)
{
    if (ch != END)
        detail::append_percent_encoded(*m_url.m_fragment, static_cast<char>(ch), EncodeSet::Fragment);
}

std::optional<Url> parse(std::string_view input, const Url* base)
{
    return Parser(preprocess(input), base).run();
}

} // namespace url
