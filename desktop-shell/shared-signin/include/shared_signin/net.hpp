#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <base/result.hpp>

namespace shared_signin {

// The kind of a failed call to the sign-in service.
enum class NetError : std::uint8_t {
    Refused = 0,     // HTTP 401 or 403
    Unavailable = 1, // no usable reply: not sent, a time limit, another status outside 2xx
    BadReply = 2,    // the body unreadable or not JSON, or a member relied on missing or wrong
};

inline constexpr std::string_view SIGNIN_USER_AGENT = "TulveDesktop-Signin/0.1.0";
inline constexpr std::string_view SIGNIN_PANEL_ID = "vudo-desktop";
inline constexpr std::size_t TICKET_MIN = 16;

inline constexpr std::string_view PATH_REFRESH = "/api/auth/refresh";
inline constexpr std::string_view PATH_TICKET = "/api/sso/ticket";
inline constexpr std::string_view PATH_CLIENT_SESSION = "/api/sso/client-session";
inline constexpr std::string_view PATH_LOGOUT = "/api/auth/logout";

struct HttpClientConfig {
    // Until the connection (TLS included) stands; nothing means the HTTP library's own default.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // From the start of the request until the reply's status and headers have arrived, and then
    // again from there until the whole body is read.
    std::chrono::milliseconds request_timeout {8000};
    std::optional<std::string> user_agent;
};

inline const HttpClientConfig SIGNIN_CLIENT_CONFIG {std::chrono::milliseconds(4000), std::chrono::milliseconds(8000),
                                                    std::string(SIGNIN_USER_AGENT)};
// What is used when the configured client cannot be made: the HTTP library's defaults and the
// usual whole-request limit of 30 s.
inline const HttpClientConfig FALLBACK_CLIENT_CONFIG {std::nullopt, std::chrono::milliseconds(30000), std::nullopt};

// A reply as far as it was read: the body is absent when it was not read (an error status) or
// could not be read in time.
struct HttpReply {
    long status = 0;
    std::optional<std::string> body;
};

// One blocking HTTPS client on the sign-in service's origin. It keeps its connection between calls;
// calls from several threads are taken one at a time.
class SigninHttpClient {
public:
    static base::Result<std::unique_ptr<SigninHttpClient>> create(const HttpClientConfig& config);
    ~SigninHttpClient();
    SigninHttpClient(const SigninHttpClient&) = delete;
    SigninHttpClient& operator=(const SigninHttpClient&) = delete;

    // POSTs `body` as application/json to ECOSYSTEM_ORIGIN + `path`. A bearer token is sent in the
    // Authorization header and is never logged. Unavailable when no reply could be had.
    tl::expected<HttpReply, NetError> post_json(std::string_view path, std::string_view body,
                                                std::optional<std::string_view> bearer = std::nullopt);

    const HttpClientConfig& config() const { return m_config; }

private:
    struct Handles;
    SigninHttpClient(HttpClientConfig config, std::unique_ptr<Handles> handles);

    HttpClientConfig m_config;
    std::mutex m_mutex;
    std::unique_ptr<Handles> m_handles;
};

// The client every sign-in context uses: 4 s to connect, 8 s to the reply, the sign-in user agent;
// the fallback client when that cannot be made; an internal fault when neither can.
std::shared_ptr<SigninHttpClient> signin_http_client();

// The JSON value of a reply, or why there is none.
tl::expected<nlohmann::json, NetError> read_json_reply(const HttpReply& reply);

// Whether a text can be sent as an HTTP header value: visible ASCII, space and tab only.
bool is_valid_header_value(std::string_view value);

// The compact request body: an object with its members in byte order of their names.
std::string request_body(const nlohmann::json& object);

struct RefreshedTokens {
    std::string token;
    std::string refresh_token;
};

struct RedeemedSession {
    std::string user_id;
    std::string token;
    std::string refresh_token;
};

tl::expected<RefreshedTokens, NetError> refresh_session(SigninHttpClient& client, std::string_view refresh_token);
tl::expected<std::string, NetError> mint_ticket(SigninHttpClient& client, std::string_view access_token);
tl::expected<RedeemedSession, NetError> redeem_ticket(SigninHttpClient& client, std::string_view ticket);
// Logs the refresh token out on every device. The outcome is dropped: a sign-out goes on anyway.
void logout_everywhere(SigninHttpClient& client, std::string_view refresh_token);

} // namespace shared_signin
