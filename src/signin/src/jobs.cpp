#include <base/text.hpp>
#include <shared_signin/context.hpp>
#include <shared_signin/lock.hpp>
#include <shared_signin/signout.hpp>

#include "signin/signin.hpp"

namespace signin {

namespace {

using shared_signin::NetError;
using shared_signin::SigninContext;
using shared_signin::SigninError;

SigninError from_net_error(NetError error)
{
    switch (error) {
    case NetError::Refused: return SigninError::refused();
    case NetError::Unavailable: return SigninError::other("unavailable");
    case NetError::BadReply: return SigninError::other("bad-reply");
    }
    return SigninError::other("unavailable");
}

// How the page's sign-in reaches the shared record: by an access token that is first turned into
// a ticket (mint), or by a ticket that the page already holds (share).
enum class Handover { Mint, Share };

// Stores the session that `ticket` redeems to as the shared record, under the lock.
tl::expected<bool, SigninError> store_redeemed(const SigninContext& context, std::string_view ticket)
{
    auto session = shared_signin::redeem_ticket(*context.client, ticket);
    if (!session)
        return tl::unexpected(from_net_error(session.error()));
    // The redeemed access token is the page's business; only the refresh token is shared.
    auto record = shared_signin::SharedRecord::create(session->user_id, session->refresh_token);
    if (!record)
        return tl::unexpected(SigninError::no_vault());
    if (!shared_signin::vault_store(context.key, record->to_json()))
        return tl::unexpected(SigninError::no_vault());
    return true;
}

tl::expected<bool, SigninError> hand_over(std::filesystem::path dir, Handover kind, const std::string& secret)
{
    SigninContext context = shared_signin::make_signin_context(std::move(dir));
    // Blankness is judged on the trimmed text; the secret itself is sent exactly as given.
    if (base::trim_unicode_space(secret).empty())
        return tl::unexpected(SigninError::other(kind == Handover::Mint ? "bad-token" : "bad-ticket"));
    auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock)
        return tl::unexpected(SigninError::busy());
    tl::expected<bool, SigninError> stored;
    if (kind == Handover::Mint) {
        auto ticket = shared_signin::mint_ticket(*context.client, secret);
        stored = ticket ? store_redeemed(context, *ticket) : tl::unexpected(from_net_error(ticket.error()));
    } else {
        stored = store_redeemed(context, secret);
    }
    lock->release();
    return stored;
}

JobResult logged(std::string_view event, std::string_view success_text, const tl::expected<bool, SigninError>& outcome)
{
    if (!outcome) {
        std::string code = outcome.error().code();
        signin_log(std::string(event) + ": " + code);
        return tl::unexpected(std::move(code));
    }
    signin_log(std::string(event) + ": " + std::string(success_text));
    return *outcome;
}

} // namespace

JobResult tulve_signin_mint_job(std::filesystem::path dir, std::string access_token)
{
    return logged("mint", "shared record written", hand_over(std::move(dir), Handover::Mint, access_token));
}

JobResult tulve_signin_share_job(std::filesystem::path dir, std::string ticket)
{
    return logged("adopt", "shared record written", hand_over(std::move(dir), Handover::Share, ticket));
}

JobResult tulve_signin_forget_job(std::filesystem::path dir)
{
    tl::expected<bool, SigninError> outcome;
    {
        SigninContext context = shared_signin::make_signin_context(std::move(dir));
        outcome = shared_signin::shared_sign_out(context);
    }
    return logged("forget", outcome && *outcome ? "record removed" : "no record", outcome);
}

} // namespace signin
