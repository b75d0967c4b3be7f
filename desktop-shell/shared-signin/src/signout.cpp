#include "shared_signin/signout.hpp"

#include "shared_signin/directory.hpp"
#include "shared_signin/lock.hpp"

namespace shared_signin {

tl::expected<bool, SigninError> shared_sign_out(const SigninContext& context)
{
    auto lock = acquire_device_lock(context.dir, context.lock_timeout);
    if (!lock)
        return tl::unexpected(SigninError::busy());

    // From here on the lock is released on every return, by the holder going out of scope.
    bool existed = false;
    {
        auto record = load_shared_record(context);
        if (!record)
            return tl::unexpected(SigninError::no_vault());
        if (*record) {
            existed = true;
            logout_everywhere(*context.client, (*record)->refresh_token);
        }
    }
    if (!vault_remove(context.key))
        return tl::unexpected(SigninError::no_vault());
    write_signed_out_at(context.dir);
    lock->release();
    return existed;
}

} // namespace shared_signin
