#include <gtest/gtest.h>

#include "message.hpp"

namespace {

using webshell::Json;
using webshell::PageMessage;
using webshell::read_page_message;

// What the JSON reader makes of the same text: the oracle for every text below.
std::optional<PageMessage> by_json_reader(std::string_view text)
{
    Json whole = Json::parse(text, nullptr, false);
    if (!whole.is_object())
        return std::nullopt;
    PageMessage message;
    auto text_member = [&](const char* name) -> std::optional<std::string> {
        auto it = whole.find(name);
        return it != whole.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    message.key = text_member("k");
    message.document = text_member("d");
    message.address = text_member("u");
    message.command = text_member("c");
    message.bytes = text_member("b");
    message.large = text_member("x");
    if (auto args = whole.find("a"); args != whole.end())
        message.args = *args;
    message.registration = whole.contains("r");
    return message;
}

TEST(PageMessage, ReadsWhatTheJsonReaderReads)
{
    const std::vector<std::string> texts = {
        R"({"k":"0123456789abcdef0123456789abcdef","d":"feed","u":"https://app.example/p?q=1#x","c":"tts_stop","a":{}})",
        R"({"k":"key","d":"doc","u":"https://app.example/\"quoted\"\\back\/slash","c":"tts_speak","a":{"text":"h\u00e9llo \ud83d\ude00","rate":1.5}})",
        R"({"k":"key","d":"doc","u":"u","r":1})",
        R"({"k":"key","c":"x","a":{"t":"}{,][\"","n":[1,{"m":null}],"b":true}})",
        R"({"k":"key","c":"x","b":"AAEC"})",
        R"({"k":"key","c":"tulve_kavsen_chunk","a":{"total":null},"x":"data"})",
        R"( { "k" : "key" , "c" : "spaced" , "a" : { } } )",
        R"({"k":1,"c":["not","text"],"d":null,"u":{"o":1}})",
        R"({"c":"first","c":"second","a":{"v":1},"a":[2]})",
        R"({"k":"key","a":"text args","zz":[{"deep":[[]]}]})",
        R"({})",
        R"({"c":"tab\there\nnewline\u0000nul"})",
        // Malformed: each is no message.
        R"({"k":"key")",
        R"({"k":"key"} trailing)",
        R"({"k":"key",})",
        R"({"k":"lone \ud800 surrogate"})",
        R"({"k":"lone low \udc00"})",
        R"({"k":"bad \x escape"})",
        "{\"k\":\"raw control \x01 char\"}",
        "{\"k\":\"not UTF-8 \xff\"}",
        "{\"c\":\"x\",\"u\":\"cut \xe2\x82\"}",
        R"({"k":"key","a":{"unclosed":[1,2}})",
        R"({"k":"key","a":})",
        R"(["k","key"])",
        R"("just text")",
        "",
    };
    for (const auto& text : texts) {
        auto expected = by_json_reader(text);
        auto read = read_page_message(text);
        ASSERT_EQ(read.has_value(), expected.has_value()) << text;
        if (!read)
            continue;
        EXPECT_EQ(read->key, expected->key) << text;
        EXPECT_EQ(read->document, expected->document) << text;
        EXPECT_EQ(read->address, expected->address) << text;
        EXPECT_EQ(read->command, expected->command) << text;
        EXPECT_EQ(read->bytes, expected->bytes) << text;
        EXPECT_EQ(read->large, expected->large) << text;
        EXPECT_EQ(read->args, expected->args) << text;
        EXPECT_EQ(read->registration, expected->registration) << text;
    }
}

} // namespace
