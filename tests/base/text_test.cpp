// Unicode lower-casing, which the start-up language and the launch's name test share.
#include <string>

#include <gtest/gtest.h>

#include <base/text.hpp>

namespace {

// Full lower-casing can change the length of a text and can depend on a letter's neighbours, so a
// byte-by-byte conversion would fail here.
TEST(UnicodeLower, FullLowerCasingByTheRootRules)
{
    struct Case {
        const char* label;
        std::string text;
        std::string lower;
    };
    // In the sigma row the first sigma gets the ordinary small form and the last one the form for
    // the end of a word. "A\xFF" "B" is split because B is a hex digit and would otherwise join
    // the escape.
    const Case cases[] = {
        {"ASCII", "/opt/TULVE Tools/Run", "/opt/tulve tools/run"},
        {"dotted capital I becomes i and a combining dot", "\xC4\xB0", "i\xCC\x87"},
        {"capital I stays without a dot", "I", "i"},
        {"final sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
        {"Persian has no case", "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88", "\xD8\xAA\xD9\x88\xD9\x84\xD9\x88"},
        {"full-width letters", "\xEF\xBC\xB4", "\xEF\xBD\x94"},
        {"an invalid byte is replaced", "A\xFF" "B", "a\xEF\xBF\xBD" "b"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(base::unicode_lower(c.text), c.lower);
    }
}

} // namespace
