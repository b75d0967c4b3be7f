/*
 * Checks the stored sign-in record from both ends: building one from a user id and a token,
 * writing it as JSON and reading it back. Two tables drive the create and parse tests, each row
 * pairing an input with the outcome expected. Plain tests cover the character check, the time
 * stamp and the escaping. Reading applies the user id and token rules again, so a well-formed text
 * with a bad value is still rejected. The tests share constants only and can run in any order.
 */
#include <string>

#include <gtest/gtest.h>

#include "shared_signin/directory.hpp"
#include "shared_signin/record.hpp"

using shared_signin::parse_shared_record;
using shared_signin::SharedRecord;

namespace {

// This is the shortest length allowed, so rows that append a character to it fail for that
// character and not for the length. It has to stay above the constants built from it, which are
// initialised in order of definition.
const std::string TOKEN = "abcdefghijklmnop"; // 16 bytes

struct CreateCase {
    const char* name;
    std::string user_id;
    std::string token;
    bool accepted;
};

class RecordCreate : public testing::TestWithParam<CreateCase> {};

TEST_P(RecordCreate, EnforcesUserIdAndTokenRules)
{
    const auto& c = GetParam();
    auto record = SharedRecord::create(c.user_id, c.token);
    EXPECT_EQ(record.has_value(), c.accepted);
    if (record) {
        // The version is not passed in; create sets it.
        EXPECT_EQ(record->v, 1);
        EXPECT_EQ(record->user_id, c.user_id);
        EXPECT_EQ(record->refresh_token, c.token);
    }
}

// The length rows sit on both sides of each limit: 64 and 65 for the user id, 15 and 16 as well as
// 4096 and 4097 for the token. A dot is allowed in a token but not in a user id. The full-set
// token repeats its first characters to reach 17 bytes, as the set itself would be too short at
// 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordCreate,
    testing::Values(CreateCase {"user_64_letters", std::string(64, 'u'), TOKEN, true},
                    CreateCase {"user_65_letters", std::string(65, 'u'), TOKEN, false},
                    CreateCase {"user_empty", "", TOKEN, false},
                    CreateCase {"user_with_dot", "a.b", TOKEN, false},
                    CreateCase {"user_with_space", "a b", TOKEN, false},
                    CreateCase {"user_all_classes", "Az09_-", TOKEN, true},
                    CreateCase {"token_15", "u", std::string(15, 't'), false},
                    CreateCase {"token_16", "u", std::string(16, 't'), true},
                    CreateCase {"token_4096", "u", std::string(4096, 't'), true},
                    CreateCase {"token_4097", "u", std::string(4097, 't'), false},
                    CreateCase {"token_full_set", "u", "aZ09+-./=_~aZ09+-", true},
                    CreateCase {"token_space", "u", TOKEN + " ", false},
                    CreateCase {"token_percent", "u", TOKEN + "%", false},
                    CreateCase {"token_non_ascii", "u", TOKEN + "\xc3\xa9", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Record, TokenBadCharIsFalseForEmptyAndTrueOutsideTheSet)
{
    // An empty token has no bad character; its length is a separate rule.
    EXPECT_FALSE(shared_signin::token_has_bad_char(""));
    EXPECT_FALSE(shared_signin::token_has_bad_char("AZaz09+-./=_~"));
    EXPECT_TRUE(shared_signin::token_has_bad_char("a\"b"));
    // The explicit length keeps the zero byte and the letter after it. From the bare literal the
    // string would end at the zero and hold just a good "a".
    EXPECT_TRUE(shared_signin::token_has_bad_char(std::string("a\0b", 3)));
    // This byte is negative where char is signed, so the check must not take it for a small value.
    EXPECT_TRUE(shared_signin::token_has_bad_char("\x80"));
}

TEST(Record, NewRecordIsStampedNowAndWrittenCompactlyInMemberOrder)
{
    // Two readings around the call bracket the stamp, since its exact value cannot be known
    // beforehand.
    auto before = shared_signin::now_millis();
    auto record = SharedRecord::create("user-1", "tok/en+=~._-0123");
    auto after = shared_signin::now_millis();
    ASSERT_TRUE(record);
    EXPECT_GE(record->updated_at, before);
    EXPECT_LE(record->updated_at, after);
    // The expected text is put together by hand to pin the member order, the lack of spaces and
    // the unescaped slash. The stamp comes from the record itself because it differs on each run.
    EXPECT_EQ(record->to_json(), "{\"v\":1,\"user_id\":\"user-1\",\"refresh_token\":\"tok/en+=~._-0123\",\"updated_at\":"
                                     + std::to_string(record->updated_at) + "}");
    EXPECT_EQ(parse_shared_record(record->to_json()), record);
}

TEST(Record, WriterEscapesWhatItIsHanded)
{
    // Filling the members directly goes around create, which would turn these characters down. The
    // writer must still produce valid JSON: the quote and the backslash gain a backslash, and the
    // line break becomes a backslash and an n.
    SharedRecord odd {1, "a\"b", "c\\d\n", -5};
    EXPECT_EQ(odd.to_json(), R"({"v":1,"user_id":"a\"b","refresh_token":"c\\d\n","updated_at":-5})");
}

// An empty expected value means the text must be rejected.
struct ParseCase {
    const char* name;
    std::string text;
    std::optional<SharedRecord> expected;
};

const SharedRecord STORED {1, "u1", TOKEN, 42};
// A record without a time reads as time 0, not as an error.
const SharedRecord STORED_NO_TIME {1, "u1", TOKEN, 0};

class RecordParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RecordParse, ReadsOnlyWellFormedValidRecords)
{
    // Compares the whole optional, so one check covers both rejection and the value of every
    // member compared by the record.
    EXPECT_EQ(parse_shared_record(GetParam().text), GetParam().expected);
}

// The token with its JSON quotes, ready to be spliced into the texts below.
const std::string T = "\"" + TOKEN + "\"";

// A record may be an object or an array in the order version, user id, token, time, with the time
// optional in both. Unknown members are skipped whole, so a "v" nested inside one does not count
// as a repeat, whereas a known member given twice is rejected even with equal values. The version
// must be the integer 1: neither 1.0 nor "1" will do. The time 9223372036854775808 is one more
// than a signed 64-bit integer can hold. White space may follow the record, another value may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordParse,
    testing::Values(
        ParseCase {"compact", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + ",\"updated_at\":42}", STORED},
        ParseCase {"any_order_and_white_space",
                   " \n{ \"updated_at\" : 42 ,\t\"refresh_token\":" + T + ", \"user_id\":\"u1\" ,\"v\":1 }\r\n", STORED},
        ParseCase {"updated_at_absent", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + "}", STORED_NO_TIME},
        ParseCase {"updated_at_negative", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + ",\"updated_at\":-3}",
                   SharedRecord {1, "u1", TOKEN, -3}},
        ParseCase {"unknown_members_skipped",
                   "{\"x\":{\"y\":[1,{\"v\":9}]},\"v\":1,\"n\":null,\"user_id\":\"u1\",\"refresh_token\":" + T
                       + ",\"b\":true,\"f\":1.5,\"x\":2,\"updated_at\":42}",
                   STORED},
        ParseCase {"positional_four", "[1,\"u1\"," + T + ",42]", STORED},
        ParseCase {"positional_three", "[1, \"u1\", " + T + "]", STORED_NO_TIME},
        ParseCase {"positional_two", "[1,\"u1\"]", std::nullopt},
        ParseCase {"positional_five", "[1,\"u1\"," + T + ",42,0]", std::nullopt},
        ParseCase {"version_2", "{\"v\":2,\"user_id\":\"u1\",\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"version_256", "{\"v\":256,\"user_id\":\"u1\",\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"version_string", "{\"v\":\"1\",\"user_id\":\"u1\",\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"version_float", "{\"v\":1.0,\"user_id\":\"u1\",\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"version_repeated", "{\"v\":1,\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"token_repeated",
                   "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + ",\"refresh_token\":" + T + "}",
                   std::nullopt},
        ParseCase {"token_missing", "{\"v\":1,\"user_id\":\"u1\"}", std::nullopt},
        ParseCase {"user_id_number", "{\"v\":1,\"user_id\":7,\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"user_id_object", "{\"v\":1,\"user_id\":{},\"refresh_token\":" + T + "}", std::nullopt},
        ParseCase {"updated_at_string", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + ",\"updated_at\":\"4\"}",
                   std::nullopt},
        ParseCase {"updated_at_past_i64",
                   "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + ",\"updated_at\":9223372036854775808}",
                   std::nullopt},
        ParseCase {"trailing_value", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + "} {}", std::nullopt},
        ParseCase {"short_stored_token", "{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"short\"}", std::nullopt},
        ParseCase {"stored_user_id_with_dot", "{\"v\":1,\"user_id\":\"u.1\",\"refresh_token\":" + T + "}",
                   std::nullopt},
        ParseCase {"not_json", "signed-in", std::nullopt}, ParseCase {"empty", "", std::nullopt},
        ParseCase {"top_level_string", "\"{}\"", std::nullopt}, ParseCase {"json_null", "null", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
