/*
 * Tables of a pattern, an input and the expected verdict drive the matching of window labels and
 * of web addresses. The label and wildcard tests build their patterns directly, while
 * UrlPattern::create can refuse a text, so its result is tested before it is used. Addresses are
 * put together by hand as AddressParts, which keeps a URL parser out of these tests.
 */
#include <gtest/gtest.h>

#include <webshell/acl/patterns.hpp>

namespace {

using webshell::acl::AddressParts;
using webshell::acl::UrlPattern;
using webshell::acl::Wildcard;
using webshell::acl::WindowPattern;

struct LabelCase {
    const char* pattern;
    const char* label;
    bool matches;
};

TEST(WindowPattern, MatchesWholeLabelCaseSensitively)
{
    // In the row ab*ba against aba, the prefix ab takes the first two bytes and the suffix ba
    // would need the second byte again, so the shortest label that matches has four bytes. In
    // a*b*c against acb the label ends in b, so the closing c has no place.
    const LabelCase cases[] = {
        {"main", "main", true},
        {"main", "mainx", false},          // no prefix match
        {"main", "xmain", false},          // no suffix match
        {"main", "MAIN", false},           // case-sensitive
        {"main", "", false},
        {"battle-*", "battle-7", true},
        {"battle-*", "battle-", true}, // the star may match nothing
        {"battle-*", "battle", false},
        {"battle-*", "x-battle-7", false},
        {"private-*", "private-", true},
        {"*", "", true},
        {"*", "anything", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "acb", false},
        {"ab*ba", "aba", false},           // prefix and suffix may not share a byte
        {"*-*-*", "a--", true},
        {"a\\*", "a\\x", true},            // labels know no escapes: "\" is literal
        {"a\\*", "a*", false},
    };
    for (const LabelCase& c : cases) {
        EXPECT_EQ(WindowPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

TEST(Wildcard, BackslashEscapesTheStar)
{
    // The C++ literal stands for the four characters a\*b. With Backslash escapes the star is an
    // ordinary character, unlike in window labels, where the backslash itself is matched.
    Wildcard escaped = Wildcard::parse("a\\*b", Wildcard::Escapes::Backslash);
    EXPECT_TRUE(escaped.matches("a*b"));
    EXPECT_FALSE(escaped.matches("axb"));
    // Two bare stars are no narrower than one. An escaped star matches just a star, and an empty
    // pattern has no star at all, so neither may be taken for a pattern that matches everything.
    EXPECT_TRUE(Wildcard::parse("**", Wildcard::Escapes::Backslash).matches_everything());
    EXPECT_FALSE(Wildcard::parse("\\*", Wildcard::Escapes::Backslash).matches_everything());
    EXPECT_FALSE(Wildcard::parse("", Wildcard::Escapes::Backslash).matches_everything());
}

// An empty port stands for an address that names none, which is different from one that names its
// scheme's default port.
AddressParts https(std::string host, std::optional<std::uint16_t> port = std::nullopt)
{
    return AddressParts{.scheme = "https", .username = "", .password = "", .hostname = std::move(host), .port = port};
}

struct OriginCase {
    const char* name;
    const char* pattern;
    AddressParts address;
    bool matches;
};

TEST(UrlPattern, MatchesSchemeHostAndPort)
{
    // A pattern without a port takes 8443 as well, while one that names 8443 refuses an address
    // without a port. Naming 443 still matches an https address without a port, because that is
    // the default of the scheme. A leading *. needs the dot and something before it:
    // a.b.example.io passes, example.io does not.
    const OriginCase cases[] = {
        {"exact host", "https://app.example.io", https("app.example.io"), true},
        {"other host", "https://app.example.io", https("play.example.io"), false},
        {"host is a suffix only", "https://app.example.io", https("xapp.example.io"), false},
        {"http refused", "https://app.example.io", {"http", "", "", "app.example.io", std::nullopt}, false},
        {"no host", "https://app.example.io", {"https", "", "", "", std::nullopt}, false},
        {"any port when none is named", "https://app.example.io", https("app.example.io", 8443), true},
        {"user info ignored", "https://app.example.io", {"https", "u", "p", "app.example.io", std::nullopt}, true},
        {"named user info kept", "https://u@app.example.io", {"https", "v", "", "app.example.io", std::nullopt}, false},
        {"pattern host lower-cased", "https://APP.Example.IO", https("app.example.io"), true},
        {"subdomain", "https://*.example.io", https("a.example.io"), true},
        {"deep subdomain", "https://*.example.io", https("a.b.example.io"), true},
        {"bare domain refused", "https://*.example.io", https("example.io"), false},
        {"domain as a label prefix", "https://*.example.io", https("example.io.evil.com"), false},
        {"domain without the dot", "https://*.example.io", https("evilexample.io"), false},
        {"any port", "https://app.example.io:*", https("app.example.io", 8443), true},
        {"named port", "https://app.example.io:8443", https("app.example.io", 8443), true},
        {"named port needs it", "https://app.example.io:8443", https("app.example.io"), false},
        {"default port named", "https://app.example.io:443", https("app.example.io"), true},
        {"any scheme", "*://app.example.io", {"wss", "", "", "app.example.io", std::nullopt}, true},
        {"path slash", "https://app.example.io/", https("app.example.io"), true},
        {"wildcard path and query", "https://app.example.io/*?*#*", https("app.example.io"), true},
        {"empty query and fragment", "https://app.example.io/?#", https("app.example.io"), true},
        {"IPv6 host", "https://[::1]", https("[::1]"), true},
    };
    for (const OriginCase& c : cases) {
        auto pattern = UrlPattern::create(c.pattern);
        ASSERT_TRUE(pattern) << c.name << ": " << pattern.error().message;
        EXPECT_EQ(pattern->matches(c.address), c.matches) << c.name;
        // The text comes back as it was written, even where matching works on a lower-cased host,
        // as for APP.Example.IO.
        EXPECT_EQ(pattern->text(), c.pattern) << c.name;
    }
}

TEST(UrlPattern, RefusesTextsItCannotHonour)
{
    // Refusing these texts at creation matters because a pattern that silently dropped a path or a
    // group would match more addresses than its text says.
    const char* refused[] = {
        "app.example.io",                 // no scheme and authority
        "://app.example.io",
        "https://",                     // no host
        "https://:443",
        "https://app.example.io:99999",   // port out of range
        "https://app.example.io:44x",
        "https://app.example.io/app/*",   // path restrictions are not supported
        "https://app.example.io?x=1",
        "https://app.example.io#top",
        "https://:sub.example.io",        // named groups
        "https://(a|b).example.io",       // regular-expression groups
        "https://{a,b}.example.io",
        "https://app+.example.io",
        "https://[::1",
        "https://\xC3\xA4.example.io",    // a non-ASCII host would need domain to ASCII
    };
    for (const char* text : refused) {
        auto pattern = UrlPattern::create(text);
        // EXPECT lets the loop go on to the next text, so the error is read only after testing
        // that there is one.
        EXPECT_FALSE(pattern) << text;
        if (!pattern) {
            EXPECT_TRUE(pattern.error().message.starts_with("url pattern `")) << pattern.error().message;
        }
    }
}

} // namespace
