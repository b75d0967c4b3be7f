#include <gtest/gtest.h>

#include "reply_channel.hpp"

namespace {

using webshell::CommandResult;
using webshell::Json;

// The envelope is the text the page script parses: the value or the message intact, and text
// that is not UTF-8 replaced rather than making the reply unreadable.
TEST(Envelope, CarriesTheValueOrTheMessageAsJsonText)
{
    struct Case {
        const char* name;
        CommandResult result;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"null", Json(nullptr), R"({"ok":true,"value":null})"},
        {"number", Json(2097152), R"({"ok":true,"value":2097152})"},
        {"object with quotes", Json{{"path", "/tmp/a \"b\""}}, R"({"ok":true,"value":{"path":"/tmp/a \"b\""}})"},
        {"value not UTF-8", Json("a\xff"), "{\"ok\":true,\"value\":\"a\xef\xbf\xbd\"}"},
        {"message", webshell::command_error("no download in progress"), R"({"ok":false,"error":"no download in progress"})"},
        {"message not UTF-8", webshell::command_error("bad \xc3"), "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd\"}"},
    };
    for (const auto& c : cases) {
        std::string text = webshell::envelope_text(c.result);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << c.name;
    }
}

} // namespace
