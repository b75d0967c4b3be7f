// The sign-in service's four calls over real HTTPS, against the scripted stand-in that
// with-signin-host.sh puts behind the ecosystem's own host name (trusted through the system CA
// bundle, as on a user's desktop).

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shared_signin/net.hpp"
#include "support.hpp"

using namespace shared_signin;
using namespace std::chrono;
using signin_test::Stub;
using json = nlohmann::json;

namespace {

// Builds one scripted reply. Both delays are in seconds: the first holds back the headers, the
// second the body after them.
json reply(int status, const std::string& body, double delay_headers = 0, double delay_body = 0)
{
    return {{"status", status}, {"body", body}, {"delay_headers", delay_headers}, {"delay_body", delay_body}};
}

class Service : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Stub::available()) << "run under with-signin-host.sh";
        Stub::reset();
        client = signin_http_client();
    }

    // Returns the single recorded request. It uses EXPECT because ASSERT needs a function
    // returning void; with nothing recorded it returns an empty object instead of indexing an
    // empty array.
    json only_request()
    {
        json requests = Stub::requests();
        EXPECT_EQ(requests.size(), 1u) << requests.dump();
        return requests.empty() ? json::object() : requests[0];
    }

    std::shared_ptr<SigninHttpClient> client;
};

TEST_F(Service, RefreshSendsItsBodyAndReadsBothTokens)
{
    // The extra member and the order of the two tokens must not matter to the reader.
    Stub::script({{std::string(PATH_REFRESH), reply(200, R"({"refreshToken":"new-rt","token":"at","other":[1]})")}});
    auto tokens = refresh_session(*client, "old/rt+=");
    ASSERT_TRUE(tokens) << static_cast<int>(tokens.error());
    EXPECT_EQ(tokens->token, "at");
    EXPECT_EQ(tokens->refresh_token, "new-rt");

    json request = only_request();
    EXPECT_EQ(request["path"], PATH_REFRESH);
    // Compared as text, not as parsed JSON, so spacing or an escaped slash would fail here.
    EXPECT_EQ(request["body"], R"({"refreshToken":"old/rt+="})");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    EXPECT_EQ(request["headers"]["user-agent"], SIGNIN_USER_AGENT);
    // This call proves itself with the token in its body, so no bearer may go along.
    EXPECT_FALSE(request["headers"].contains("authorization"));
}

TEST_F(Service, TicketCarriesTheBearerAndThePanel)
{
    Stub::script({{std::string(PATH_TICKET), reply(200, R"({"ticket":"0123456789abcdef"})")}});
    auto ticket = mint_ticket(*client, "access.token-1");
    ASSERT_TRUE(ticket);
    EXPECT_EQ(*ticket, "0123456789abcdef");

    json request = only_request();
    EXPECT_EQ(request["path"], PATH_TICKET);
    EXPECT_EQ(request["body"], R"({"panel":"vudo-desktop"})");
    EXPECT_EQ(request["headers"]["authorization"], "Bearer access.token-1");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
}

TEST_F(Service, BearerThatIsNoHeaderValueIsNotSent)
{
    // The scripted reply is a good one, so an error below can only come from the client's own
    // check.
    Stub::script({{std::string(PATH_TICKET), reply(200, R"({"ticket":"0123456789abcdef"})")}});
    // The line break would end the header and start a second one, so the value cannot be sent as
    // it stands.
    auto ticket = mint_ticket(*client, "at\r\nX-Injected: 1");
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
    // An error alone would not be enough: the value has to be turned down before a request leaves.
    EXPECT_TRUE(Stub::requests().empty());
}

TEST_F(Service, RedeemReadsTheUserAndBothTokens)
{
    // The access token is empty here and the reply still counts as good. A missing one is a bad
    // reply, as the member checks further down show.
    Stub::script({{std::string(PATH_CLIENT_SESSION),
                   reply(200, R"({"user":{"id":"u-42","name":"x"},"token":"","refreshToken":"rt"})")}});
    auto session = redeem_ticket(*client, "ticket/with?odd&chars");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "u-42");
    EXPECT_EQ(session->token, "");
    EXPECT_EQ(session->refresh_token, "rt");
    // The ticket travels in a JSON body, not in a URL, so the question mark and the ampersand stay
    // as they are.
    EXPECT_EQ(only_request()["body"], R"({"ticket":"ticket/with?odd&chars"})");
}

TEST_F(Service, LogoutListsEverywhereFirstAndIgnoresTheReply)
{
    // An error status with a body that is not JSON: the call has no result to check, so what
    // counts is the request it sent.
    Stub::script({{std::string(PATH_LOGOUT), reply(500, "oops")}});
    logout_everywhere(*client, "rt-1");
    json request = only_request();
    EXPECT_EQ(request["path"], PATH_LOGOUT);
    EXPECT_EQ(request["body"], R"({"everywhere":true,"refreshToken":"rt-1"})");
}

struct StatusCase {
    const char* name;
    int status;
    std::string body;
    NetError error;
};

// Adds the table row to the Service fixture, whose SetUp therefore runs before each row.
class ServiceReply : public Service, public testing::WithParamInterface<StatusCase> {};

TEST_P(ServiceReply, MapsToItsError)
{
    const auto& c = GetParam();
    // The body of a refusal or an error status is not read: a body that would take seconds to
    // arrive must not hold the call.
    double delay_body = c.status == 200 ? 0 : 3;
    Stub::script({{std::string(PATH_REFRESH), reply(c.status, c.body, 0, delay_body)}});
    auto start = steady_clock::now();
    auto tokens = refresh_session(*client, "rt");
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), c.error);
    // For a status other than 200 the body comes 3 s after the headers, so a call that waited for
    // it would break this 2.5 s bound.
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
}

// The status decides first: 401 is a refusal although its body holds two usable tokens. 401 and
// 403 are Refused, the other error statuses are Unavailable, and a 200 whose body cannot be used
// is BadReply.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceReply,
    testing::Values(StatusCase {"unauthorized", 401, R"({"token":"a","refreshToken":"b"})", NetError::Refused},
                    StatusCase {"forbidden", 403, "", NetError::Refused},
                    StatusCase {"bad_request", 400, "{}", NetError::Unavailable},
                    StatusCase {"not_found", 404, "{}", NetError::Unavailable},
                    StatusCase {"too_many_requests", 429, "{}", NetError::Unavailable},
                    StatusCase {"server_error", 500, "{}", NetError::Unavailable},
                    StatusCase {"empty_body", 200, "", NetError::BadReply},
                    StatusCase {"not_json", 200, "<html></html>", NetError::BadReply},
                    StatusCase {"json_null", 200, "null", NetError::BadReply},
                    StatusCase {"not_an_object", 200, R"([{"token":"a","refreshToken":"b"}])", NetError::BadReply},
                    StatusCase {"refresh_token_missing", 200, R"({"token":"a"})", NetError::BadReply},
                    StatusCase {"token_not_a_string", 200, R"({"token":1,"refreshToken":"b"})", NetError::BadReply}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Service, TicketAndSessionMembersAreChecked)
{
    struct Case {
        std::string_view path;
        std::string body;
        bool ok;
    };
    // A ticket must be a string of at least 16 bytes; the number has 19 digits, so it fails for
    // its type and not its length. The user id must be a non-empty string inside a user object,
    // and the access token must be present.
    const std::vector<Case> cases = {
        {PATH_TICKET, R"({"ticket":"0123456789abcde"})", false}, // 15 bytes
        {PATH_TICKET, R"({"ticket":"0123456789abcdef"})", true}, // 16 bytes
        {PATH_TICKET, R"({"ticket":1234567890123456789})", false},
        {PATH_CLIENT_SESSION, R"({"user":{"id":42},"token":"t","refreshToken":"r"})", false},
        {PATH_CLIENT_SESSION, R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
        {PATH_CLIENT_SESSION, R"({"user":"u-1","token":"t","refreshToken":"r"})", false},
        {PATH_CLIENT_SESSION, R"({"user":{"id":"u"},"refreshToken":"r"})", false},
        {PATH_CLIENT_SESSION, R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})", true},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        Stub::script({{std::string(c.path), reply(200, c.body)}});
        // Stays empty when the call succeeds, which lets two calls with different result types
        // share the check at the end.
        std::optional<NetError> error;
        if (c.path == PATH_TICKET) {
            auto ticket = mint_ticket(*client, "at");
            if (!ticket)
                error = ticket.error();
        } else {
            auto session = redeem_ticket(*client, "0123456789abcdef");
            if (!session)
                error = session.error();
        }
        if (c.ok)
            EXPECT_FALSE(error);
        else
            EXPECT_EQ(error, NetError::BadReply);
    }
}

TEST_F(Service, CertificateNoCaVouchesForIsUnavailable)
{
    // The reply would be accepted over a good connection, so the certificate is the one thing left
    // to make the call fail.
    Stub::script({{std::string(PATH_REFRESH), reply(200, R"({"token":"a","refreshToken":"b"})")}});
    Stub::rogue_cert(true);
    auto tokens = refresh_session(*client, "rt");
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), NetError::Unavailable);
    Stub::rogue_cert(false);
}

// The three time limits run side by side, on clients of their own, to keep this to one slow run:
// 8 s until the reply's headers, then 8 s more for its body, so a reply whose headers and body
// each take 5 s still arrives, while a reply that never comes and a body that never comes do not.
TEST_F(Service, ReplyAndBodyEachHaveEightSeconds)
{
    const std::string tokens = R"({"token":"a","refreshToken":"b"})";
    // The first reply takes 5 s and 5 s, 10 s in all: one 8 s limit over the whole call would cut
    // it off. The 30 s delays lie far beyond the limit, so those calls end by giving up.
    Stub::script({{"/api/auth/refresh", reply(200, tokens, 5, 5)},
                  {"/api/sso/ticket", reply(200, R"({"ticket":"0123456789abcdef"})", 30)},
                  {"/api/sso/client-session", reply(200, R"({"user":{"id":"u"},"token":"t","refreshToken":"r"})", 0, 30)}});
    auto timed = [](auto call) {
        // The launch policy matters: a deferred call would run inside get(), one after another,
        // and the waits would add up. The call is captured by copy because the thread outlives
        // this function.
        return std::async(std::launch::async, [call] {
            auto own = signin_http_client();
            auto start = steady_clock::now();
            bool ok = call(*own);
            return std::make_pair(ok, duration_cast<milliseconds>(steady_clock::now() - start));
        });
    };
    auto slow_both = timed([](SigninHttpClient& c) { return bool(refresh_session(c, "rt")); });
    // The worker threads write these and the test reads them after get(), which orders the two.
    // They are declared before the futures that use them, so they outlive the threads: such a
    // future waits for its thread when destroyed.
    std::optional<NetError> no_reply_error, no_body_error;
    auto no_reply = timed([&](SigninHttpClient& c) {
        auto r = mint_ticket(c, "at");
        no_reply_error = r ? std::nullopt : std::optional(r.error());
        return bool(r);
    });
    auto no_body = timed([&](SigninHttpClient& c) {
        auto r = redeem_ticket(c, "0123456789abcdef");
        no_body_error = r ? std::nullopt : std::optional(r.error());
        return bool(r);
    });

    auto [both_ok, both_time] = slow_both.get();
    EXPECT_TRUE(both_ok) << "took " << both_time.count() << " ms";
    // Shows that both delays really took place; 500 ms are allowed for timing slack.
    EXPECT_GE(both_time, milliseconds(9500));

    auto [reply_ok, reply_time] = no_reply.get();
    EXPECT_FALSE(reply_ok);
    // Without headers there is no answer at all, hence Unavailable. The call below did get its 200
    // and lacks just the body, hence BadReply.
    EXPECT_EQ(no_reply_error, NetError::Unavailable);
    EXPECT_GE(reply_time, milliseconds(8000));
    // Leaves 3 s above the limit for connecting and a slow machine, still far from the scripted 30
    // s.
    EXPECT_LT(reply_time, milliseconds(11000));

    auto [body_ok, body_time] = no_body.get();
    EXPECT_FALSE(body_ok);
    EXPECT_EQ(no_body_error, NetError::BadReply);
    EXPECT_GE(body_time, milliseconds(8000));
    EXPECT_LT(body_time, milliseconds(11000));
}

// A server that accepts the connection but never completes TLS: 4 s to connect.
TEST_F(Service, ConnectionThatNeverStandsGivesUpAfterFourSeconds)
{
    Stub::script({{std::string(PATH_REFRESH), reply(200, R"({"token":"a","refreshToken":"b"})")}});
    Stub::tls_stall(true);
    auto start = steady_clock::now();
    auto tokens = refresh_session(*client, "rt");
    auto took = steady_clock::now() - start;
    // Switched off before the checks, because a failed ASSERT leaves the test at once and would
    // skip it.
    Stub::tls_stall(false);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), NetError::Unavailable);
    EXPECT_GE(took, milliseconds(4000));
    // The upper bound lies below the 8 s allowed for a reply, so it tells the connect limit apart
    // from that one.
    EXPECT_LT(took, milliseconds(6500));
}

} // namespace
