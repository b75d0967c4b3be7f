#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.hpp>

#include "shared_signin/net.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/vault.hpp"

namespace shared_signin {

inline constexpr std::chrono::seconds SIGNIN_LOCK_TIMEOUT {3};

// What every shared sign-in operation works with. Its builder owns it; the client may be shared.
struct SigninContext {
    VaultKey key;
    std::filesystem::path dir;
    std::chrono::nanoseconds lock_timeout = SIGNIN_LOCK_TIMEOUT;
    std::shared_ptr<SigninHttpClient> client;
};

// The context on `dir` with the shared entry's key, the 3 s lock timeout and a new sign-in
// client.
SigninContext make_signin_context(std::filesystem::path dir);

// The error of the sign-in operations and its code word.
struct SigninError {
    enum class Kind { Busy, Refused, NoVault, Other };
    Kind kind = Kind::Other;
    std::string text; // for Other only

    static SigninError busy() { return {Kind::Busy, {}}; }
    static SigninError refused() { return {Kind::Refused, {}}; }
    static SigninError no_vault() { return {Kind::NoVault, {}}; }
    static SigninError other(std::string text) { return {Kind::Other, std::move(text)}; }

    // "busy", "refused", "no-vault", or the text of Other.
    std::string code() const;
    friend bool operator==(const SigninError&, const SigninError&) = default;
};

// The shared record of the context's entry (see the VaultKey overload).
base::Result<std::optional<SharedRecord>> load_shared_record(const SigninContext& context);

} // namespace shared_signin
