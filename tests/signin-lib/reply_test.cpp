// Reading the sign-in service's replies and writing its request bodies, without a network.

#include <gtest/gtest.h>

#include "shared_signin/net.hpp"

using namespace shared_signin;

namespace {

// One row of the table. A reply whose body is std::nullopt stands for a body that was not or could
// not be read, which differs from an empty string.
struct ReplyCase {
    const char* name;
    HttpReply reply;
    std::optional<NetError> error; // nothing: a JSON value is expected
};

class JsonReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(JsonReply, MapsStatusAndBody)
{
    auto value = read_json_reply(GetParam().reply);
    if (GetParam().error) {
        // Must stop the test here, because the next line asks for an error that a parsed reply
        // does not hold.
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), *GetParam().error);
    } else {
        ASSERT_TRUE(value);
        // Compares parsed trees, so spacing in the body does not matter. Reading the body without
        // a check holds because the rows without an error all carry one.
        EXPECT_EQ(*value, nlohmann::json::parse(*GetParam().reply.body));
    }
}

// The status is judged before the body: 401 is Refused although its body parses, and 403 is
// Refused, not BadReply, although it has no body. BadReply is expected just for the 200 rows whose
// body is absent, empty, not JSON or followed by a second value.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReply,
    testing::Values(ReplyCase {"ok_object", {200, "{\"a\":1}"}, std::nullopt},
                    ReplyCase {"ok_any_json_kind", {201, "[1,2]"}, std::nullopt},
                    ReplyCase {"ok_null_is_a_value", {200, "null"}, std::nullopt},
                    ReplyCase {"unauthorized_with_body", {401, "{\"token\":\"x\"}"}, NetError::Refused},
                    ReplyCase {"forbidden_body_not_read", {403, std::nullopt}, NetError::Refused},
                    ReplyCase {"bad_request", {400, "{}"}, NetError::Unavailable},
                    ReplyCase {"not_found", {404, "{}"}, NetError::Unavailable},
                    ReplyCase {"too_many", {429, std::nullopt}, NetError::Unavailable},
                    ReplyCase {"server_error", {500, "{}"}, NetError::Unavailable},
                    ReplyCase {"redirect", {302, std::nullopt}, NetError::Unavailable},
                    ReplyCase {"body_unreadable", {200, std::nullopt}, NetError::BadReply},
                    ReplyCase {"body_empty", {200, ""}, NetError::BadReply},
                    ReplyCase {"body_not_json", {200, "<html>"}, NetError::BadReply},
                    ReplyCase {"body_two_values", {200, "{} {}"}, NetError::BadReply}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RequestBody, IsCompactWithMembersInByteOrder)
{
    nlohmann::json logout = {{"refreshToken", "r/t=="}, {"everywhere", true}};
    EXPECT_EQ(request_body(logout), R"({"everywhere":true,"refreshToken":"r/t=="})");
    // The JSON library reads a list of pairs that start with a string as an object, so this is one
    // member and not a nested array.
    EXPECT_EQ(request_body({{"panel", "vudo-desktop"}}), R"({"panel":"vudo-desktop"})");
    // Upper case sorts before lower case in byte order.
    EXPECT_EQ(request_body({{"b", 1}, {"B", 2}, {"a", "\"q\""}}), R"({"B":2,"a":"\"q\"","b":1})");
}

TEST(HeaderValue, RefusesControlsAndNonAscii)
{
    // Tab is the one control character accepted, here between x and z.
    EXPECT_TRUE(is_valid_header_value("eyJhbGciOi.J9-_~+/= x\tz"));
    EXPECT_TRUE(is_valid_header_value(""));
    EXPECT_FALSE(is_valid_header_value("a\r\nX-Injected: 1"));
    EXPECT_FALSE(is_valid_header_value("a\nb"));
    // The explicit length keeps the bytes after the NUL; without it the string would be plain "a",
    // which is valid.
    EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
    // DEL is below 0x80 yet still a control character, so a bare ASCII check would let it through.
    EXPECT_FALSE(is_valid_header_value("a\x7f"));
    EXPECT_FALSE(is_valid_header_value("t\xc3\xa9"));
}

} // namespace
