// The pure text rules of the library: the hand-off address, the Persian-locale test and the
// command-line flag match.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared_signin/cli.hpp"
#include "shared_signin/locale.hpp"
#include "shared_signin/url.hpp"

using namespace shared_signin;

namespace {

// Row shared by the NextPath and PercentEncode suites. The input is a std::string so that it can
// hold a NUL byte.
struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Turns the row's name into the test name. GoogleTest takes letters, digits and underscores there
// and needs the names within a suite to differ, which new rows must respect.
std::string case_name(const testing::TestParamInfo<TextCase>& info)
{
    return info.param.name;
}

class NextPath : public testing::TestWithParam<TextCase> {};

TEST_P(NextPath, AlwaysGivesOnePathOnTheOrigin)
{
    EXPECT_EQ(sanitize_next_path(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextPath,
    testing::Values(TextCase {"panel_address", std::string(settings::PANEL_URL), "/app/dorvantel?standalone=1&sv=1.0.0.3"},
                    TextCase {"host_without_path", "https://app.example", "/"},
                    TextCase {"host_and_query", "host?q", "/?q"},
                    TextCase {"host_and_fragment", "https://h#top", "/#top"},
                    TextCase {"protocol_relative", "//x/y", "/x/y"},
                    TextCase {"many_slashes", "https://h////evil.example/p", "/evil.example/p"},
                    TextCase {"empty", "", "/"},
                    TextCase {"first_scheme_mark_anywhere", "/a?u=x://b/c", "/c"},
                    TextCase {"white_space_trimmed", " \u00a0https://h/p?q=1\n", "/p?q=1"},
                    TextCase {"path_only", "/already/a/path", "/already/a/path"}),
    case_name);

class PercentEncode : public testing::TestWithParam<TextCase> {};

TEST_P(PercentEncode, KeepsOnlyTheUnreservedSet)
{
    EXPECT_EQ(percent_encode(GetParam().input), GetParam().expected);
}

// Encoding works byte by byte: the one character U+00E9 is the UTF-8 bytes C3 A9 and gives
// "%C3%A9". A space becomes "%20", not a plus sign, and the explicit length of 3 keeps the NUL in
// the last row.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentEncode,
    testing::Values(TextCase {"empty", "", ""},
                    TextCase {"unreserved_unchanged", "AZaz09-._~", "AZaz09-._~"},
                    TextCase {"path_and_query", "/app/dorvantel?standalone=1", "%2Fapp%2Fdorvantel%3Fstandalone%3D1"},
                    TextCase {"utf8_bytes_upper_hex", "\u00e9", "%C3%A9"},
                    TextCase {"space_plus_and_nul", std::string(" +\0", 3), "%20%2B%00"}),
    case_name);

TEST(SessionUrl, IsTheOriginsHandOffPageWithBothKeysEncoded)
{
    // The path goes in as the value of next, so its own "?", "=" and "&" must be encoded; a bare
    // "&sv=" would start a third parameter of the outer address. In the ticket the plus sign
    // becomes "%2B", since servers commonly read a bare one in a query as a space.
    EXPECT_EQ(session_url("t+k/=", sanitize_next_path(settings::PANEL_URL)),
              std::string(settings::ECOSYSTEM_ORIGIN)
                  + "/api/sso/session?ticket=t%2Bk%2F%3D&next=%2Fapp%2Fdorvantel%3Fstandalone%3D1%26sv%3D1.0.0.3");
}

// A locale tag and whether its language part counts as Persian.
struct LocaleCase {
    const char* name;
    std::string tag;
    bool persian;
};

class PersianLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(PersianLocale, MatchesTheLanguagePartOnly)
{
    EXPECT_EQ(is_persian_locale(GetParam().tag), GetParam().persian);
}

// The accepted language parts are fa, fas, per, pes and prs, in either case, ended by the end of
// the text or by one of the separators shown: underscore, hyphen, dot or at sign. The part must
// match whole, so "far" and "f" fail, and "fa:en" fails because a colon does not end it. Trimming
// covers the ideographic space U+3000, while case folding is for ASCII letters.
INSTANTIATE_TEST_SUITE_P(Cases, PersianLocale,
                         testing::Values(LocaleCase {"fa_IR_utf8", "fa_IR.UTF-8", true},
                                         LocaleCase {"upper_with_dash", "FA-ir", true},
                                         LocaleCase {"prs_AF", "prs_AF", true}, LocaleCase {"pes", "pes", true},
                                         LocaleCase {"per_with_modifier", "per@latin", true},
                                         LocaleCase {"fas_with_codeset", "fas.UTF-8", true},
                                         LocaleCase {"trimmed", " \tfa\u3000", true},
                                         LocaleCase {"far_is_not_fa", "far", false},
                                         LocaleCase {"prefix_f", "f", false}, LocaleCase {"english", "en_US", false},
                                         LocaleCase {"colon_is_not_a_separator", "fa:en", false},
                                         LocaleCase {"empty", "", false}, LocaleCase {"blank", "   ", false},
                                         LocaleCase {"non_ascii_letters_not_folded", "\u0641a", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A full command line, program name included, and the mode it selects.
struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    CliMode mode;
};

class CliModeMatch : public testing::TestWithParam<ModeCase> {};

TEST_P(CliModeMatch, MatchesWholeArgumentsAndStateWins)
{
    EXPECT_EQ(cli_mode_from_args(GetParam().args), GetParam().mode);
}

// An argument must equal a flag exactly: a value after "=", capitals, a shorter prefix or a
// trailing space all give None. When both flags are present State wins in either order, so the
// result does not depend on which comes first. The last row shows that the search starts at
// element 0 and does not skip the program name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliModeMatch,
    testing::Values(ModeCase {"no_arguments", {"prog"}, CliMode::None},
                    ModeCase {"state", {"prog", "--tulve-signin-state"}, CliMode::State},
                    ModeCase {"sign_out_third", {"prog", "https://x/", "--tulve-signout"}, CliMode::SignOut},
                    ModeCase {"both_sign_out_first", {"prog", "--tulve-signout", "--tulve-signin-state"}, CliMode::State},
                    ModeCase {"both_state_first", {"prog", "--tulve-signin-state", "--tulve-signout"}, CliMode::State},
                    ModeCase {"equals_value", {"prog", "--tulve-signout=1"}, CliMode::None},
                    ModeCase {"capitals", {"prog", "--TULVE-SIGNOUT"}, CliMode::None},
                    ModeCase {"prefix", {"prog", "--tulve-signin"}, CliMode::None},
                    ModeCase {"trailing_space", {"prog", "--tulve-signout "}, CliMode::None},
                    ModeCase {"program_name_counts", {"--tulve-signout"}, CliMode::SignOut}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
