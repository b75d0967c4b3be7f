/*
 * Checks how the shell turns its environment and arguments into a product title, a boot language,
 * a start address and init scripts. Most tests are tables: a loop runs the rows and puts a row's
 * name or input into the failure message. The locale tests read process-wide variables, so a guard
 * object replaces them for one row and puts them back before the next, which relies on no other
 * thread touching the environment meanwhile. Expected titles, hosts and the panel address come
 * from the program's own constants, so the tables follow when those change.
 */
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <settings.hpp>

#include "startup.hpp"

namespace {

// Sets the locale variables for one case and restores them afterwards.
class LocaleEnv {
public:
    explicit LocaleEnv(const std::map<std::string, std::optional<std::string>>& values)
    {
        // Names outside this list would be set below but not restored, so a case that needs
        // another variable must add it here.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            // The pointer from getenv may go stale once the environment changes, so the value is
            // copied into m_saved before unsetenv runs.
            const char* old = std::getenv(name);
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            unsetenv(name);
        }
        // A name that is left out or mapped to nullopt stays unset, while "" sets an empty
        // variable; the tables use that difference.
        for (const auto& [name, value] : values) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
        }
    }
    ~LocaleEnv()
    {
        // A variable that was absent before is removed again rather than left empty.
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

const std::string EN(settings::TITLE_EN);
const std::string FA(settings::TITLE_FA);

TEST(ProductTitle, FollowsTheDesktopLanguage)
{
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::string expected;
    };
    // The rows fix the order LC_ALL, LC_MESSAGES, LANG, with blank or non-UTF-8 values passed
    // over. LANGUAGE overrides the result only when one of those names a real locale: " : :fa"
    // with LANG=en_US skips two blank pieces and gives FA, but with LANG=C.UTF-8 it is ignored.
    const std::vector<Case> cases = {
        {"persian LANG", {{"LANG", "fa_IR.UTF-8"}}, FA},
        {"LANGUAGE first piece persian", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, FA},
        {"LANGUAGE first piece english", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en:fa"}}, EN},
        {"blank LANGUAGE pieces skipped", {{"LANG", "en_US"}, {"LANGUAGE", " : :fa"}}, FA},
        {"LANGUAGE alone is no locale", {{"LANGUAGE", "fa"}, {"LC_ALL", ""}, {"LANG", "  "}}, EN},
        {"C.UTF-8 ignores LANGUAGE", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, EN},
        {"POSIX ignores LANGUAGE", {{"LANG", "POSIX"}, {"LANGUAGE", "fa"}}, EN},
        {"blank LC_ALL falls through", {{"LC_ALL", "   "}, {"LANG", "prs_AF"}}, FA},
        {"case of the language ignored", {{"LANG", "FA-ir"}}, FA},
        {"three letters that are not persian", {{"LANG", "far"}}, EN},
        {"nothing set", {}, EN},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, FA},
        {"not UTF-8 counts as unset", {{"LC_ALL", "\xff\xfe"}, {"LANG", "fa_IR"}}, FA},
    };
    for (const auto& c : cases) {
        // Built inside the loop so that its destructor runs before the next row is set up.
        LocaleEnv env(c.env);
        EXPECT_EQ(shell::product_title(), c.expected) << c.name;
    }
}

TEST(BootLanguage, TwoBytesFromTheFirstVariableThatGivesThem)
{
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::string expected;
    };
    // Unlike the title, a value counts only if its language part is exactly two bytes long. "C"
    // has one, so the search moves on to LANG and finds "de"; " fa" has three because the space is
    // not trimmed, and with nothing further to try the result is empty.
    const std::vector<Case> cases = {
        {"persian LANG", {{"LANG", "fa_IR.UTF-8"}}, "fa"},
        {"C gives one byte, LANG wins", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "de"},
        {"lower-cased", {{"LC_MESSAGES", "EN"}}, "en"},
        {"three bytes not taken", {{"LANG", "ast_ES"}}, ""},
        {"nothing set", {}, ""},
        {"leading space counts", {{"LANG", " fa"}}, ""},
        {"at sign ends the language", {{"LANG", "sr@latin"}}, "sr"},
        {"LANGUAGE not consulted", {{"LANGUAGE", "fa"}}, ""},
    };
    for (const auto& c : cases) {
        LocaleEnv env(c.env);
        EXPECT_EQ(shell::boot_language(), c.expected) << c.name;
    }
}

TEST(QuotedString, EscapesWhatAScriptLiteralNeeds)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("nul\0", 4) + "\t\n\r", "\"nul\\0\\t\\n\\r\""},
        {"it's a space", "\"it's a space\""},
        {"\x7f", "\"\\u{7f}\""},                       // a control character
        {"\xc2\xa0", "\"\\u{a0}\""},                   // a space other than the ASCII one
        {"\xe2\x80\x8b", "\"\\u{200b}\""},             // a format character
        {"\xe2\x80\xa8", "\"\\u{2028}\""},             // the line separator
        {"e\xcc\x81", "\"e\\u{301}\""},                // a combining mark
        {"\xd8\xaa\xd9\x88\xd9\x84\xd9\x88", "\"تولو\""}, // Persian letters stand as themselves
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::quoted_string(c.input), c.expected) << c.input;
}

TEST(StartAddress, AcceptsOnlyHttpsOnThePanelHost)
{
    const std::string panel(shell::PANEL_URL);
    const std::string host(settings::APP_HOST);
    std::string upper_host = host;
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper_host)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // An accepted address comes back exactly as typed, with its upper case, port or leading
    // spaces. Only the first argument after the program name decides: in the last row it is plain
    // http, so the valid second address is not tried.
    const std::vector<Case> cases = {
        {{"prog"}, panel},
        {{"prog", "https://" + host + "/app/other?x=1"}, "https://" + host + "/app/other?x=1"},
        {{"prog", "https://" + upper_host + "/x"}, "https://" + upper_host + "/x"},
        {{"prog", "https://" + host + ":8443/x"}, "https://" + host + ":8443/x"},
        {{"prog", "HTTPS://" + host + "/x"}, "HTTPS://" + host + "/x"},
        {{"prog", "  https://" + host + "/x"}, "  https://" + host + "/x"},
        {{"prog", "http://" + host + "/x"}, panel},
        {{"prog", "https://" + std::string(settings::SECOND_HOST) + "/x"}, panel},
        {{"prog", "not an address"}, panel},
        {{"prog", "--tulve-signout=1"}, panel},
        {{"prog", "https://" + host + "/\xff"}, panel}, // not UTF-8
        {{"prog", "http://x.example", "https://" + host + "/second"}, panel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::choose_start_address(c.args), c.expected) << c.args.back();
}

TEST(BeginsWithHttp, ReadsTheTextAsTheUrlParserDoes)
{
    EXPECT_TRUE(shell::begins_with_http("https://x"));
    EXPECT_TRUE(shell::begins_with_http("HTTPS://HOST.EXAMPLE/x"));
    // URL parsing strips leading spaces and control characters, and drops tabs and line breaks
    // wherever they stand, so this row and the next still count as https.
    EXPECT_TRUE(shell::begins_with_http(" \x01https://x"));
    EXPECT_TRUE(shell::begins_with_http("ht\ttps://x"));
    EXPECT_FALSE(shell::begins_with_http("htt"));
    EXPECT_FALSE(shell::begins_with_http("file:///x"));
    EXPECT_FALSE(shell::begins_with_http(""));
}

TEST(InitScripts, NameTheStartAddressAndTheLanguage)
{
    // The quote inside the address must arrive escaped, or it would end the script's string
    // literal early. The bridge code comes last, after both variables are assigned.
    EXPECT_EQ(shell::main_init_script("https://a/\"q", "fa", "BRIDGE();"),
              "window.__TQ_PANEL_URL=\"https://a/\\\"q\";\nwindow.__TQ_BOOT_LANG=\"fa\";\nBRIDGE();");
    // This script has no language line. The address is joined in unescaped here, so the
    // expectation holds only while PANEL_URL has nothing that needs escaping.
    EXPECT_EQ(shell::extra_init_script("B"),
              "window.__TQ_PANEL_URL=\"" + std::string(shell::PANEL_URL) + "\";\nB");
}

} // namespace
