/*
 * Exercises ArgReader, which is built from a command name and a Payload and then looks up typed
 * values by key. A lookup yields a result holding either the value or an error string, and the
 * checks pin both sides. Expected errors are compared as whole strings, so any change to the
 * wording, the quoting or the order of key and command in ArgReader shows up here. The payload is
 * kept in a named variable or table entry that outlives its reader, since text views point into
 * it.
 */
#include <gtest/gtest.h>

#include <limits>

#include <webshell/args.hpp>

namespace {

using webshell::ArgReader;
using webshell::Bytes;
using webshell::Json;
using webshell::Payload;

TEST(ArgReader, ReadsRequiredAndOptionalText)
{
    // `lang` is present but null and `extra` is never read, so this also shows that unrelated keys
    // don't disturb a lookup.
    Payload payload = Json{{"text", "hi"}, {"lang", nullptr}, {"extra", 1}};
    ArgReader args("tts_speak", payload);
    EXPECT_EQ(args.text("text").value(), "hi");
    // In place: the view points into the payload itself.
    EXPECT_EQ(args.text_view("text").value().data(), std::get<Json>(payload)["text"].get_ref<const std::string&>().data());
    EXPECT_EQ(args.optional_text("lang").value(), std::nullopt);   // null means absent
    EXPECT_EQ(args.optional_text("absent").value(), std::nullopt);
}

TEST(ArgReader, ErrorsNameTheKeyAndTheCommand)
{
    // `read` turns calls with different result types into one signature by returning just the
    // error string, so a single loop can run them all.
    struct Case {
        const char* name;
        Payload payload;
        std::function<std::string(const ArgReader&)> read;
        std::string expected;
    };
    // A missing key and a null one fail differently for required text. For whole numbers, -1 is an
    // integer outside u64 and gives "invalid value", while 1.5 is not an integer at all and gives
    // "invalid type". A bytes payload has no keys, so even an optional read fails instead of
    // returning nullopt.
    const std::vector<Case> cases = {
        {"missing required", Json::object(), [](const ArgReader& a) { return a.text("text").error(); },
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"required but null", Json{{"text", nullptr}}, [](const ArgReader& a) { return a.text("text").error(); },
         "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
        {"in place, missing", Json::object(), [](const ArgReader& a) { return a.text_view("text").error(); },
         "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"in place, wrong type", Json{{"text", 1}}, [](const ArgReader& a) { return a.text_view("text").error(); },
         "invalid args `text` for command `tts_speak`: invalid type: integer `1`, expected a string"},
        {"text of the wrong type", Json{{"rate", "fast"}}, [](const ArgReader& a) { return a.optional_f32("rate").error(); },
         "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected f32"},
        {"negative whole number", Json{{"total", -1}}, [](const ArgReader& a) { return a.optional_whole("total").error(); },
         "invalid args `total` for command `tts_speak`: invalid value: integer `-1`, expected u64"},
        {"fractional whole number", Json{{"total", 1.5}}, [](const ArgReader& a) { return a.optional_whole("total").error(); },
         "invalid args `total` for command `tts_speak`: invalid type: floating point `1.5`, expected u64"},
        {"bytes payload", Bytes{"raw"}, [](const ArgReader& a) { return a.optional_text("lang").error(); },
         "invalid args `lang` for command `tts_speak`: command tts_speak expected a value for key lang but the IPC "
         "call used a bytes payload"},
        {"number expected", Json{{"width", true}}, [](const ArgReader& a) { return a.optional_number("width").error(); },
         "invalid args `width` for command `tts_speak`: invalid type: boolean `true`, expected f64"},
    };
    for (const auto& c : cases) {
        ArgReader args("tts_speak", c.payload);
        EXPECT_EQ(c.read(args), c.expected) << c.name;
    }
}

TEST(ArgReader, WholeNumbersSpanTheUnsigned64BitRange)
{
    // The maximum is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
    // exactly, so the reader must take it as unsigned. Zero is a real value and must stay distinct
    // from null.
    Payload payload = Json::parse(R"({"max": 18446744073709551615, "zero": 0, "none": null})");
    ArgReader args("tulve_update_begin", payload);
    EXPECT_EQ(args.optional_whole("max").value(), UINT64_MAX);
    EXPECT_EQ(args.optional_whole("zero").value(), 0u);
    EXPECT_EQ(args.optional_whole("none").value(), std::nullopt);
}

TEST(ArgReader, NumbersReadAsTheirWidth)
{
    // 1e300 fits a double but not a float, so `width` is read both ways below to show that the
    // accessor decides the width, not the stored number.
    Payload payload = Json{{"rate", 0.1}, {"width", 1e300}, {"low", -1e300}, {"edge", 3.4028235e38}};
    ArgReader args("x", payload);
    EXPECT_EQ(args.optional_f32("rate").value(), 0.1f);
    EXPECT_EQ(args.optional_number("width").value(), 1e300);
    // Past the float range a rate overflows to an infinity of its sign; the largest float stays.
    EXPECT_EQ(args.optional_f32("width").value(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(args.optional_f32("low").value(), -std::numeric_limits<float>::infinity());
    // 3.4028235e38 lies slightly above the largest float, but by less than half a step, so it
    // rounds down to that maximum rather than to infinity.
    EXPECT_EQ(args.optional_f32("edge").value(), std::numeric_limits<float>::max());
}

TEST(ArgReader, BoundedWholeNumbersBytesAndTextLists)
{
    Payload payload = Json::parse(R"({"w": 7, "big": 18446744073709551615, "neg": -3, "half": 2.5,
                                     "bytes": [0, 255, 7], "texts": ["a", ""], "flag": false})");
    ArgReader args("plugin:image|new", payload);
    // Both bounds are inclusive: 7 passes with an upper limit of 7, and -3 passes with a lower
    // limit of -3.
    EXPECT_EQ(args.whole_in("w", 1, 7).value(), 7);
    EXPECT_EQ(args.whole_in("neg", -3, 0).value(), -3);
    // The explicit length of 3 is needed because the first byte is zero; without it the string
    // would be built empty.
    EXPECT_EQ(args.byte_list("bytes").value(), std::string("\x00\xff\x07", 3));
    EXPECT_EQ(args.texts("texts").value(), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(args.flag("flag").value(), false);
    EXPECT_EQ(args.optional_flag("absent").value(), std::nullopt);
    EXPECT_EQ(args.optional_value("absent").value(), nullptr);

    const std::string head = "invalid args `";
    // Every call here must fail, as its error is taken while the vector is built. Reading `big`
    // must report the full unsigned number, not a wrapped negative one. List errors keep the
    // list's key but describe the offending element, such as "a" in `texts`, unless the value
    // isn't a list at all, as with `w`.
    const std::vector<std::pair<std::string, std::string>> errors = {
        {args.whole_in("w", 1, 6).error(), "w` for command `plugin:image|new`: invalid value: integer `7`, expected an "
                                           "integer from 1 to 6"},
        {args.whole_in("big", 0, 100).error(), "big` for command `plugin:image|new`: invalid value: integer "
                                               "`18446744073709551615`, expected an integer from 0 to 100"},
        {args.whole_in("half", 0, 100).error(), "half` for command `plugin:image|new`: invalid type: floating point "
                                                "`2.5`, expected an integer"},
        {args.byte_list("texts").error(), "texts` for command `plugin:image|new`: invalid type: string \"a\", expected u8"},
        {args.byte_list("w").error(), "w` for command `plugin:image|new`: invalid type: integer `7`, expected a sequence "
                                      "of bytes"},
        {args.texts("bytes").error(), "bytes` for command `plugin:image|new`: invalid type: integer `0`, expected a "
                                      "string"},
        {args.flag("absent").error(), "absent` for command `plugin:image|new`: command plugin:image|new missing "
                                      "required key absent"},
        {args.number("flag").error(), "flag` for command `plugin:image|new`: invalid type: boolean `false`, expected "
                                      "f64"},
    };
    for (const auto& [got, expected] : errors)
        EXPECT_EQ(got, head + expected);

    // 1 is accepted and 256 is one past the byte maximum of 255, so the elements after the first
    // are checked too, and the value is refused rather than wrapped to 0.
    Payload bytes_payload = Json{{"bytes", Json::array({1, 256})}};
    EXPECT_EQ(ArgReader("c", bytes_payload).byte_list("bytes").error(),
              "invalid args `bytes` for command `c`: invalid value: integer `256`, expected u8");
}

} // namespace
