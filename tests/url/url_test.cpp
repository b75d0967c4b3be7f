// The parser on the addresses the program meets: the ecosystem's hosts written in odd ways,
// ports, credentials, internationalised names, IP addresses, hosts that must be refused, and
// relative addresses resolved against the panel's address.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <settings.hpp>

#include "url/url.hpp"

namespace {

using namespace std::string_literals;

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Table texts name the hosts as {host} (the application host), {HOST} (it in capitals) and
// {second} (the second host), so that the tests follow the build settings.
std::string expand(std::string text)
{
    const std::pair<std::string, std::string> names[] = {
        {"{host}", std::string(settings::APP_HOST)},
        {"{HOST}", upper(settings::APP_HOST)},
        {"{second}", std::string(settings::SECOND_HOST)},
    };
    for (const auto& [name, value] : names) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> href; // nothing: the parse must fail
};

void check_cases(const std::vector<Case>& cases, const char* base_text = nullptr)
{
    std::optional<url::Url> base;
    if (base_text != nullptr) {
        base = url::parse(expand(base_text));
        ASSERT_TRUE(base) << base_text;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = url::parse(expand(c.input), base ? &*base : nullptr);
        if (!c.href) {
            EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
            continue;
        }
        ASSERT_TRUE(parsed) << "failed to parse";
        EXPECT_EQ(parsed->href(), expand(*c.href));
    }
}

TEST(UrlParse, NormalisesAbsoluteAddresses)
{
    check_cases({
        {"host in capitals is lower-cased", "https://{HOST}/x", "https://{host}/x"},
        {"scheme in capitals is lower-cased", "HTTPS://{HOST}/x", "https://{host}/x"},
        {"plain http stays http", "http://{host}/", "http://{host}/"},
        {"default port is dropped", "https://{host}:443/x", "https://{host}/x"},
        {"default port with leading zeros is dropped", "https://{host}:00443/x", "https://{host}/x"},
        {"other port is kept", "https://{host}:8443/x", "https://{host}:8443/x"},
        {"http's default is not https's", "http://{host}:443/", "http://{host}:443/"},
        {"leading and trailing C0 controls and spaces go", " \x01\x1f https://{host}/x \x1f\0"s, "https://{host}/x"},
        {"tabs and newlines go anywhere", "ht\ttps://{host}/a\nb\r?c\td", "https://{host}/ab?cd"},
        {"empty path becomes /", "https://{host}", "https://{host}/"},
        {"userinfo is percent-encoded", "https://us er:pa:ss@{host}/", "https://us%20er:pa%3Ass@{host}/"},
        {"second @ belongs to the userinfo", "https://a@b@{host}/", "https://a%40b@{host}/"},
        {"empty credentials vanish", "https://:@{host}/", "https://{host}/"},
        {"German name to punycode", "https://Bücher.example/", "https://xn--bcher-kva.example/"},
        {"Persian name to punycode", "https://تولو.ir/", "https://xn--pgb6clb.ir/"},
        {"ideographic full stop is a dot", "https://تولو。ir/", "https://xn--pgb6clb.ir/"},
        {"percent-encoded UTF-8 host is decoded first", "https://%62%C3%BCcher.example/",
         "https://xn--bcher-kva.example/"},
        {"punycode in capitals is accepted", "https://XN--PGB6CLB.ir/", "https://xn--pgb6clb.ir/"},
        {"ß is kept (nontransitional)", "https://faß.de/", "https://xn--fa-hia.de/"},
        {"IPv4 with hex and short form", "http://0x7f.1/", "http://127.0.0.1/"},
        {"IPv4 as one number", "http://3232235777/", "http://192.168.1.1/"},
        {"IPv4 with octal parts", "http://0300.0250.01.1/", "http://192.168.1.1/"},
        {"IPv4 with a trailing dot", "http://127.0.0.1./", "http://127.0.0.1/"},
        {"IPv4 from percent-encoded digits", "http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
        {"IPv6 zeros compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"IPv6 first longest zero run compressed, lower case", "http://[2001:DB8:0:0:1:0:0:1]/",
         "http://[2001:db8::1:0:0:1]/"},
        {"IPv6 single zero piece not compressed", "http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
        {"IPv6 with IPv4 tail", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"dot segments, also percent-encoded", "https://{host}/a/./b/../%2E%2e/c/%2e", "https://{host}/c/"},
        {"backslash is a slash in special URLs", "https:\\\\{host}\\a\\b", "https://{host}/a/b"},
        {"invalid UTF-8 becomes U+FFFD", "https://{host}/\xff", "https://{host}/%EF%BF%BD"},
        {"quote is encoded in special queries only", "https://{host}/?a='b", "https://{host}/?a=%27b"},
        {"quote is kept in non-special queries", "sc://h/?a='b", "sc://h/?a='b"},
        {"fragment encoding", "https://{host}/#a b<c>`", "https://{host}/#a%20b%3Cc%3E%60"},
        {"non-special host keeps its case", "sc://Ab%zz/", "sc://Ab%zz/"},
        {"opaque path keeps its text", "mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"opaque path space before query is encoded", "sc:a ?b", "sc:a%20?b"},
        {"file drive letter normalised and kept by ..", "file:///C|/x/../../..", "file:///C:/"},
        {"file localhost is the empty host", "file://LOCALHOST/etc", "file:///etc"},
        {"file drive letter in the host place", "file://c:/x", "file:///c:/x"},
        {"non-special path starting with // keeps /.", "web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    });
}

TEST(UrlParse, RefusesBadAddresses)
{
    check_cases({
        {"port above 65535", "https://{host}:65536/", std::nullopt},
        {"port with letters", "https://{host}:44x/", std::nullopt},
        {"space in host", "https://app tulve.io/", std::nullopt},
        {"lone percent in host", "https://exa%mple.com/", std::nullopt},
        {"percent-encoded forbidden code point", "https://a%3Cb/", std::nullopt},
        {"forbidden code point", "https://a<b/", std::nullopt},
        {"forbidden code point in opaque host", "sc://a^b/", std::nullopt},
        {"empty host", "https://", std::nullopt},
        {"empty host after credentials", "https://user@/", std::nullopt},
        {"empty host before port", "https://:443/", std::nullopt},
        {"IPv4 part above 255", "http://1.2.3.256/", std::nullopt},
        {"IPv4 with five parts", "http://1.2.3.4.5/", std::nullopt},
        {"IPv4 number above 32 bits", "http://0x100000000/", std::nullopt},
        {"IPv4 with a non-octal digit", "http://09.0.0.1/", std::nullopt},
        {"last label a number but not IPv4", "http://foo.0x/", std::nullopt},
        {"IPv6 with two ::", "http://[1::2::3]/", std::nullopt},
        {"IPv6 unclosed", "http://[::1/", std::nullopt},
        {"IPv6 too many pieces", "http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        {"IPv6 IPv4 tail with leading zero", "http://[::1.02.3.4]/", std::nullopt},
        {"mixed-direction label (CheckBidi)", "https://aتولو.ir/", std::nullopt},
        {"zero-width joiner (CheckJoiners)", "https://a\u200Db.com/", std::nullopt},
        {"invalid punycode", "https://xn--a.com/", std::nullopt},
        {"punycode that decodes to xn--", "https://xn--xn---3ra.com/", std::nullopt},
        {"U+FFFD in a host", "https://%EF%BF%BD.com/", std::nullopt},
        {"ideographic space maps to space", "https://a\u3000b/", std::nullopt},
        {"relative text without a base", "/app/dorvantel", std::nullopt},
        {"empty text without a base", "", std::nullopt},
    });
}

TEST(UrlParse, ResolvesAgainstThePanelAddress)
{
    check_cases(
        {
            {"parent path with query and fragment", "../x?y#z", "https://{host}/x?y#z"},
            {"sibling", "x", "https://{host}/app/x"},
            {"query only keeps the path", "?q=1", "https://{host}/app/dorvantel?q=1"},
            {"fragment only keeps the query", "#f", "https://{host}/app/dorvantel?standalone=1#f"},
            {"empty text drops the fragment", "", "https://{host}/app/dorvantel?standalone=1"},
            {"scheme-relative", "//{second}/p", "https://{second}/p"},
            {"scheme-relative with backslashes", "\\\\{second}\\p", "https://{second}/p"},
            {"too many .. stop at the root", "/../../x", "https://{host}/x"},
            {"same scheme without slashes is relative", "https:x", "https://{host}/app/x"},
            {"other special scheme without slashes is absolute", "http:x", "http://x/"},
            {"absolute address ignores the base", "mailto:x", "mailto:x"},
        },
        "https://{host}/app/dorvantel?standalone=1#top");
    check_cases(
        {
            {"only a fragment resolves against an opaque path", "#f", "mailto:a@b#f"},
            {"path against an opaque path fails", "x", std::nullopt},
        },
        "mailto:a@b");
    check_cases(
        {
            {"file base keeps its drive letter for /x", "/x", "file:///C:/x"},
            {"file base, new drive letter", "D|/y", "file:///D:/y"},
        },
        "file:///C:/dir/file");
}

TEST(UrlParse, GivesComponents)
{
    const auto panel = url::parse(expand("HTTPS://u:p@{HOST}:8443/a/b?q#f"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->scheme(), "https");
    EXPECT_EQ(panel->username(), "u");
    EXPECT_EQ(panel->password(), "p");
    EXPECT_EQ(panel->host(), expand("{host}"));
    EXPECT_EQ(panel->port(), 8443);
    EXPECT_EQ(panel->host_port(), expand("{host}:8443"));
    EXPECT_EQ(panel->origin(), expand("https://{host}:8443"));
    EXPECT_EQ(panel->pathname(), "/a/b");
    EXPECT_EQ(panel->search(), "?q");
    EXPECT_EQ(panel->hash(), "#f");
    EXPECT_TRUE(panel->is_special());
    EXPECT_FALSE(panel->has_opaque_path());

    const auto default_port = url::parse(expand("https://{host}:443/"));
    ASSERT_TRUE(default_port);
    EXPECT_EQ(default_port->port(), std::nullopt);
    EXPECT_EQ(default_port->port_text(), "");

    // An empty query and fragment are present in the href but empty in the getters.
    const auto empty_parts = url::parse(expand("https://{host}/?#"));
    ASSERT_TRUE(empty_parts);
    EXPECT_EQ(empty_parts->href(), expand("https://{host}/?#"));
    EXPECT_EQ(empty_parts->search(), "");
    EXPECT_EQ(empty_parts->hash(), "");

    // A file URL has an empty host, an opaque path none, and both an opaque origin.
    const auto file = url::parse("file:///x");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host(), "");
    EXPECT_EQ(file->origin(), "null");
    const auto mail = url::parse("mailto:x");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->host(), std::nullopt);
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_FALSE(mail->is_special());
    EXPECT_EQ(mail->origin(), "null");

    // A blob URL takes the origin of the HTTP(S) URL inside it.
    const auto blob = url::parse(expand("blob:https://{host}/id"));
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->origin(), expand("https://{host}"));
}

} // namespace
