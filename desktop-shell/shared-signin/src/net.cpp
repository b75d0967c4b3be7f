#include "shared_signin/net.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

#include "base/fault.hpp"
#include "shared_signin/url.hpp"

namespace shared_signin {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the transfer callbacks see of one request.
struct Transfer {
    CURL* easy = nullptr;
    bool headers_done = false;
    bool error_status = false;
    Clock::time_point headers_done_at {};
    std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (line != "\r\n" && line != "\n")
        return length;
    // A blank line ends one header block; interim (1xx) blocks and a proxy's CONNECT reply (whose
    // code is not the response code) are followed by the real one.
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return length;
    transfer->headers_done = true;
    transfer->headers_done_at = Clock::now();
    // The body of an error status is never read: stop the transfer here.
    if (status > 299) {
        transfer->error_status = true;
        return 0;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    transfer->body.append(data, size * count);
    return size * count;
}

bool set_options(CURL* easy, const HttpClientConfig& config)
{
    bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // The request carries bearer tokens and refresh tokens: libcurl must never print it.
    ok = ok && curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L) == CURLE_OK;
    if (config.connect_timeout)
        ok = ok
            && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout->count()))
                == CURLE_OK;
    if (config.user_agent)
        ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent->c_str()) == CURLE_OK;
    return ok;
}

template <class T>
tl::expected<T, NetError> bad_reply()
{
    return tl::unexpected(NetError::BadReply);
}

const nlohmann::json* member(const nlohmann::json& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* name)
{
    const nlohmann::json* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

tl::expected<nlohmann::json, NetError> call(SigninHttpClient& client, std::string_view path, const nlohmann::json& body,
                                            std::optional<std::string_view> bearer = std::nullopt)
{
    auto reply = client.post_json(path, request_body(body), bearer);
    if (!reply)
        return tl::unexpected(reply.error());
    auto value = read_json_reply(*reply);
    if (!value)
        return tl::unexpected(value.error());
    if (!value->is_object())
        return tl::unexpected(NetError::BadReply);
    return value;
}

} // namespace

struct SigninHttpClient::Handles {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
};

SigninHttpClient::SigninHttpClient(HttpClientConfig config, std::unique_ptr<Handles> handles)
    : m_config(std::move(config))
    , m_handles(std::move(handles))
{
}

SigninHttpClient::~SigninHttpClient() = default;

base::Result<std::unique_ptr<SigninHttpClient>> SigninHttpClient::create(const HttpClientConfig& config)
{
    global_init_once();
    auto handles = std::make_unique<Handles>();
    handles->easy.reset(curl_easy_init());
    handles->multi.reset(curl_multi_init());
    if (!handles->easy || !handles->multi)
        return base::fail("cannot create an HTTP client");
    if (!set_options(handles->easy.get(), config))
        return base::fail("cannot configure the HTTP client");
    return std::unique_ptr<SigninHttpClient>(new SigninHttpClient(config, std::move(handles)));
}

tl::expected<HttpReply, NetError> SigninHttpClient::post_json(std::string_view path, std::string_view body,
                                                              std::optional<std::string_view> bearer)
{
    std::lock_guard lock(m_mutex);
    CURL* easy = m_handles->easy.get();
    CURLM* multi = m_handles->multi.get();

    // A reset keeps the live connection and the TLS session for the next call.
    curl_easy_reset(easy);
    if (!set_options(easy, m_config))
        return tl::unexpected(NetError::Unavailable);

    curl_slist* raw_headers = nullptr;
    auto append = [&](const std::string& header) {
        curl_slist* next = curl_slist_append(raw_headers, header.c_str());
        if (next)
            raw_headers = next;
        return next != nullptr;
    };
    bool ok = append("Content-Type: application/json");
    // An empty Expect header keeps libcurl from waiting for "100 Continue" on larger bodies.
    ok = ok && append("Expect:");
    if (bearer) {
        if (!is_valid_header_value(*bearer)) {
            SlistPtr discard(raw_headers);
            return tl::unexpected(NetError::Unavailable);
        }
        ok = ok && append("Authorization: Bearer " + std::string(*bearer));
    }
    SlistPtr headers(raw_headers);
    if (!ok)
        return tl::unexpected(NetError::Unavailable);

    std::string url = std::string(ECOSYSTEM_ORIGIN) + std::string(path);
    Transfer transfer;
    transfer.easy = easy;
    ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!ok || curl_multi_add_handle(multi, easy) != CURLM_OK)
        return tl::unexpected(NetError::Unavailable);

    // Two limits of the same length: one until the reply's headers are in, then a fresh one for
    // reading the body. libcurl's own CURLOPT_TIMEOUT covers the whole transfer at once, so the
    // transfer is driven here and each limit is checked between polls.
    auto start = Clock::now();
    bool timed_out = false;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        bool finished = false;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished)
            break;
        auto deadline = (transfer.headers_done ? transfer.headers_done_at : start) + m_config.request_timeout;
        auto now = Clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
        wait = std::min(wait, std::chrono::milliseconds(1000));
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    curl_multi_remove_handle(multi, easy);

    if (!transfer.headers_done)
        return tl::unexpected(NetError::Unavailable);
    HttpReply reply;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    if (!transfer.error_status && !timed_out && result == CURLE_OK)
        reply.body = std::move(transfer.body);
    return reply;
}

std::shared_ptr<SigninHttpClient> signin_http_client()
{
    if (auto client = SigninHttpClient::create(SIGNIN_CLIENT_CONFIG))
        return std::move(*client);
    if (auto client = SigninHttpClient::create(FALLBACK_CLIENT_CONFIG))
        return std::move(*client);
    base::internal_fault("shared sign-in: cannot create an HTTP client");
}

tl::expected<nlohmann::json, NetError> read_json_reply(const HttpReply& reply)
{
    if (reply.status == 401 || reply.status == 403)
        return tl::unexpected(NetError::Refused);
    if (reply.status < 200 || reply.status > 299)
        return tl::unexpected(NetError::Unavailable);
    if (!reply.body)
        return tl::unexpected(NetError::BadReply);
    auto value = nlohmann::json::parse(*reply.body, nullptr, false);
    if (value.is_discarded())
        return tl::unexpected(NetError::BadReply);
    return value;
}

bool is_valid_header_value(std::string_view value)
{
    // RFC 9110 field values: visible ASCII, space and tab. obs-text (bytes 0x80 and up) is
    // obsolete and is refused with the control characters, CR and LF among them.
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c < 0x7F);
    });
}

std::string request_body(const nlohmann::json& object)
{
    // nlohmann's object is a std::map, so its members come out in byte order of their names.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

tl::expected<RefreshedTokens, NetError> refresh_session(SigninHttpClient& client, std::string_view refresh_token)
{
    auto value = call(client, PATH_REFRESH, {{"refreshToken", std::string(refresh_token)}});
    if (!value)
        return tl::unexpected(value.error());
    auto token = string_member(*value, "token");
    auto refreshed = string_member(*value, "refreshToken");
    if (!token || !refreshed)
        return bad_reply<RefreshedTokens>();
    return RefreshedTokens {std::move(*token), std::move(*refreshed)};
}

tl::expected<std::string, NetError> mint_ticket(SigninHttpClient& client, std::string_view access_token)
{
    auto value = call(client, PATH_TICKET, {{"panel", std::string(SIGNIN_PANEL_ID)}}, access_token);
    if (!value)
        return tl::unexpected(value.error());
    auto ticket = string_member(*value, "ticket");
    if (!ticket || ticket->size() < TICKET_MIN)
        return bad_reply<std::string>();
    return std::move(*ticket);
}

tl::expected<RedeemedSession, NetError> redeem_ticket(SigninHttpClient& client, std::string_view ticket)
{
    auto value = call(client, PATH_CLIENT_SESSION, {{"ticket", std::string(ticket)}});
    if (!value)
        return tl::unexpected(value.error());
    const nlohmann::json* user = member(*value, "user");
    if (!user || !user->is_object())
        return bad_reply<RedeemedSession>();
    auto user_id = string_member(*user, "id");
    auto token = string_member(*value, "token");
    auto refreshed = string_member(*value, "refreshToken");
    if (!user_id || user_id->empty() || !token || !refreshed)
        return bad_reply<RedeemedSession>();
    return RedeemedSession {std::move(*user_id), std::move(*token), std::move(*refreshed)};
}

void logout_everywhere(SigninHttpClient& client, std::string_view refresh_token)
{
    nlohmann::json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
    (void)client.post_json(PATH_LOGOUT, request_body(body));
}

} // namespace shared_signin
