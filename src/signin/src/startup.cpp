#include <shared_signin/context.hpp>
#include <shared_signin/directory.hpp>
#include <shared_signin/lock.hpp>
#include <shared_signin/url.hpp>

#include "signin/signin.hpp"

namespace signin {

namespace {

using shared_signin::NetError;

// The hand-off address, or why there is none. Runs with the device lock held by the caller.
tl::expected<std::string, StartReason> hand_off_under_lock(const shared_signin::SigninContext& context,
                                                           std::string_view start_address)
{
    auto loaded = shared_signin::load_shared_record(context);
    if (!loaded)
        return tl::unexpected(StartReason::NoVault);
    if (!*loaded)
        return tl::unexpected(StartReason::NoRecord);
    const shared_signin::SharedRecord& record = **loaded;

    auto refreshed = shared_signin::refresh_session(*context.client, record.refresh_token);
    if (!refreshed) {
        if (refreshed.error() == NetError::Refused) {
            (void)shared_signin::vault_remove(context.key);
            return tl::unexpected(StartReason::Refused);
        }
        return tl::unexpected(StartReason::Offline);
    }

    // The rotated record is stored before the ticket call: the service has now retired the old
    // refresh token, so no copy of it must remain whatever the ticket call does.
    auto rotated = shared_signin::SharedRecord::create(record.user_id, refreshed->refresh_token);
    if (!rotated)
        return tl::unexpected(StartReason::NoVault);
    if (!shared_signin::vault_store(context.key, rotated->to_json()))
        return tl::unexpected(StartReason::NoVault);

    auto ticket = shared_signin::mint_ticket(*context.client, refreshed->token);
    if (!ticket) {
        if (ticket.error() == NetError::Refused) {
            (void)shared_signin::vault_remove(context.key);
            return tl::unexpected(StartReason::Refused);
        }
        return tl::unexpected(StartReason::Offline);
    }
    return shared_signin::session_url(*ticket, shared_signin::sanitize_next_path(start_address));
}

tl::expected<std::string, StartReason> hand_off(std::string_view start_address)
{
    auto context = shared_signin::make_signin_context(shared_signin::shared_signin_dir());
    // Sign-outs made before this process started are not news to it, whatever happens next.
    LAST_SIGNED_OUT_AT.exchange(shared_signin::read_signed_out_at(context.dir));

    auto lock = shared_signin::acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock)
        return tl::unexpected(StartReason::Busy);
    auto address = hand_off_under_lock(context, start_address);
    lock->release();
    return address;
}

} // namespace

std::optional<std::string> start_shared_signin(std::string_view start_address)
{
    if (!shared_signin_enabled()) {
        signin_log("start: off");
        return std::nullopt;
    }
    auto address = hand_off(start_address);
    if (!address) {
        signin_log("start: own sign-in (" + std::string(start_reason_word(address.error())) + ")");
        return std::nullopt;
    }
    signin_log("start: shared session \u2192 ticket hand-off");
    return std::move(*address);
}

} // namespace signin
