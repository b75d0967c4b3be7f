#pragma once

#include <tl/expected.hpp>

#include "shared_signin/context.hpp"

namespace shared_signin {

// Ends the sign-in that the ecosystem's desktop programs share: under the device lock, logs the
// record's refresh token out everywhere, removes the record and writes a new signed-out stamp.
// Gives whether a record existed, or Busy (lock not taken) or NoVault (keyring read or removal
// failed). It logs nothing.
tl::expected<bool, SigninError> shared_sign_out(const SigninContext& context);

} // namespace shared_signin
